// Census transform of one strip image into plane-major descriptors: word k of pixel (x, y) at
// k * width * height + y * width + x. Each 16 x 16 work group first copies its block and the
// window border (all channels) into local memory, zero outside the image. Bits enter each word
// from the low end, one per window pixel and channel, set when the sample is below the centre's.
#define CENSUS_KERNEL(NAME, T, CH)                                                              \
  __kernel void NAME(__global const T* src, __global uint* dst, int src_step, int width,       \
                     int height, int radius, int lstep, int lheight, int wsize,                \
                     __local T* ldata) {                                                       \
    const int lx = get_local_id(0);                                                            \
    const int ly = get_local_id(1);                                                            \
    const int gx = get_group_id(0) * 16;                                                       \
    const int gy = get_group_id(1) * 16;                                                       \
    const int side = lheight;                                                                  \
    for (int i = ly * 16 + lx; i < side * side; i += 256) {                                    \
      const int px = i % side;                                                                 \
      const int py = i / side;                                                                 \
      const int sx = gx + px - radius;                                                         \
      const int sy = gy + py - radius;                                                         \
      const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;                    \
      for (int c = 0; c < CH; ++c)                                                             \
        ldata[py * lstep + px * CH + c] = inside ? src[sy * src_step + sx * CH + c] : (T)0;    \
    }                                                                                          \
    barrier(CLK_LOCAL_MEM_FENCE);                                                              \
    const int x = gx + lx;                                                                     \
    const int y = gy + ly;                                                                     \
    if (x >= width || y >= height)                                                             \
      return;                                                                                  \
    T centre[CH];                                                                              \
    for (int c = 0; c < CH; ++c)                                                               \
      centre[c] = ldata[(ly + radius) * lstep + (lx + radius) * CH + c];                       \
    const ulong plane = (ulong)width * (ulong)height;                                          \
    __global uint* out = dst + (ulong)y * width + x;                                           \
    uint word = 0;                                                                             \
    int pixels = 0;                                                                            \
    ulong k = 0;                                                                               \
    for (int wy = 0; wy < wsize; ++wy) {                                                       \
      for (int wx = 0; wx < wsize; ++wx) {                                                     \
        __local const T* s = ldata + (ly + wy) * lstep + (lx + wx) * CH;                       \
        for (int c = 0; c < CH; ++c)                                                           \
          word = (word << 1) | (s[c] < centre[c] ? 1u : 0u);                                   \
        if (++pixels == 32 / CH) {                                                             \
          out[k++ * plane] = word;                                                             \
          word = 0;                                                                            \
          pixels = 0;                                                                          \
        }                                                                                      \
      }                                                                                        \
    }                                                                                          \
    if (pixels > 0)                                                                            \
      out[k * plane] = word;                                                                   \
  }

CENSUS_KERNEL(census8u_c1, uchar, 1)
CENSUS_KERNEL(census8u_c3, uchar, 3)
CENSUS_KERNEL(census32f_c1, float, 1)
CENSUS_KERNEL(census32f_c3, float, 3)
