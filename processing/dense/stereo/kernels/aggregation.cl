// Semi-global aggregation of a tile's cost volume (pixel-major, D 16-bit costs per pixel).
//
// Per direction the P2 map holds each pixel's large penalty: P2 divided by the intensity change
// from the pixel's predecessor on its path, at least P1 + 1. The path kernels then follow every
// path of the direction and add its path costs into the accumulator:
//   v(d) = min(L(d), min(L(d - 1), L(d + 1)) + P1), m = min over d of L(d),
//   L(d) = min(v(d) - m, P2 map) + cost(d), accumulator(d) += L(d), all in 16 bits.

#define SMOOTH_KERNEL(NAME, T, SCALE)                                                            \
  __kernel void NAME(__global const T* im, __global uint* costs, int width, int height, int P1,   \
                     int P2, int di0, int di1, int dj0, int dj1, int bi, int bj, int im_offs,     \
                     int im_step, int cn) {                                                       \
    const int i = get_global_id(0);                                                               \
    const int j = get_global_id(1);                                                               \
    if (i >= width || j >= height)                                                                \
      return;                                                                                     \
    const bool odd = ((i & bi) + (j & bj)) != 0;                                                  \
    int qi = i - (odd ? di0 : di1);                                                               \
    int qj = j - (odd ? dj0 : dj1);                                                               \
    if (qi < 0 || qi >= width)                                                                    \
      qi = i;                                                                                     \
    if (qj < 0 || qj >= height)                                                                   \
      qj = j;                                                                                     \
    __global const T* p = im + im_offs + j * im_step + i * cn;                                    \
    __global const T* q = im + im_offs + qj * im_step + qi * cn;                                  \
    SCALE                                                                                         \
  }

#define SMOOTH_8U                                                                                 \
  int g = 0;                                                                                      \
  for (int c = 0; c < cn; ++c)                                                                    \
    g = max(g, (int)abs((int)p[c] - (int)q[c]));                                                       \
  const int dist = max(g / 4, 1);                                                                 \
  costs[j * width + i] = (uint)max(P2 / dist, P1 + 1);

#define SMOOTH_32F                                                                                \
  float g = 0.0f;                                                                                 \
  for (int c = 0; c < cn; ++c)                                                                    \
    g = fmax(g, fabs(p[c] - q[c]));                                                               \
  const int dist = max((int)(g * 64.0f), 1);                                                      \
  costs[j * width + i] = (uint)max(P2 / dist, P1 + 1);

SMOOTH_KERNEL(smooth8u, uchar, SMOOTH_8U)
SMOOTH_KERNEL(smooth32f, float, SMOOTH_32F)

// Fixed-width path kernels: each 32-wide row of a 32 x 2 work group follows one path of the
// four-integer table (start offset, length, first step, second step); work item l keeps the
// disparities l, l + 32, ... of the row's path costs in local memory.
#define AGGREGATE_FIXED(NAME, D)                                                                  \
  __kernel void NAME(__global const ushort* dsi, __global ushort* sum, __global const uint* P2,   \
                     __global const int* paths, int P1) {                                         \
    __local ushort L[2][D];                                                                       \
    __local int reduce[2][32];                                                                    \
    __local int lengths[2];                                                                       \
    const int l = get_local_id(0);                                                                \
    const int r = get_local_id(1);                                                                \
    __global const int* path = paths + 4 * get_global_id(1);                                      \
    const int length = path[1];                                                                   \
    if (l == 0)                                                                                   \
      lengths[r] = length;                                                                        \
    for (int b = 0; b < D / 32; ++b)                                                              \
      L[r][l + 32 * b] = 0;                                                                       \
    barrier(CLK_LOCAL_MEM_FENCE);                                                                 \
    const int steps = max(lengths[0], lengths[1]);                                                \
    int o = path[0];                                                                              \
    ushort v[D / 32];                                                                             \
    for (int s = 0; s < steps; ++s) {                                                             \
      const bool active = s < length;                                                             \
      int m = 65535;                                                                              \
      for (int b = 0; b < D / 32; ++b) {                                                          \
        const int d = l + 32 * b;                                                                 \
        const int below = d > 0 ? L[r][d - 1] : 32767;                                            \
        const int above = d < D - 1 ? L[r][d + 1] : 32767;                                        \
        v[b] = (ushort)min((int)L[r][d], min(below, above) + P1);                                 \
        m = min(m, (int)L[r][d]);                                                                 \
      }                                                                                           \
      reduce[r][l] = m;                                                                           \
      barrier(CLK_LOCAL_MEM_FENCE);                                                               \
      for (int span = 16; span > 0; span >>= 1) {                                                 \
        if (l < span)                                                                             \
          reduce[r][l] = min(reduce[r][l], reduce[r][l + span]);                                  \
        barrier(CLK_LOCAL_MEM_FENCE);                                                             \
      }                                                                                           \
      m = reduce[r][0];                                                                           \
      if (active) {                                                                               \
        const int p2 = (int)P2[o];                                                                \
        __global const ushort* c = dsi + (ulong)o * D;                                            \
        __global ushort* acc = sum + (ulong)o * D;                                                \
        for (int b = 0; b < D / 32; ++b) {                                                        \
          const int d = l + 32 * b;                                                               \
          const ushort value = (ushort)(min((int)v[b] - m, p2) + c[d]);                           \
          L[r][d] = value;                                                                        \
          acc[d] = (ushort)(acc[d] + value);                                                      \
        }                                                                                         \
        o += (s & 1) ? path[3] : path[2];                                                         \
      }                                                                                           \
      barrier(CLK_LOCAL_MEM_FENCE);                                                               \
    }                                                                                             \
  }

AGGREGATE_FIXED(aggregate64, 64)
AGGREGATE_FIXED(aggregate128, 128)
AGGREGATE_FIXED(aggregate192, 192)
AGGREGATE_FIXED(aggregate256, 256)

// Block path kernels: one work group per path of the six-integer table (start column, start row,
// first and second column step, first and second row step), walking while inside the tile. Work
// item l serves disparities l + b h of the nblocks blocks (h the group size).
#define AGGREGATE_MAX_BLOCKS 32

inline void aggregateBlocks(__global const ushort* dsi, __global ushort* sum,
                            __global const uint* P2, __global const int* path, __local ushort* L,
                            __local int* reduce, int width, int height, int P1, int D,
                            int nblocks) {
  const int l = get_local_id(0);
  const int h = get_local_size(0);
  const int r = min(h, 256);
  int i = path[0];
  int j = path[1];
  for (int b = 0; b < nblocks; ++b)
    if (l + b * h < D)
      L[l + b * h] = 0;
  barrier(CLK_LOCAL_MEM_FENCE);
  ushort v[AGGREGATE_MAX_BLOCKS];
  for (int s = 0; i >= 0 && i < width && j >= 0 && j < height; ++s) {
    for (int b = 0; b < nblocks; ++b) {
      const int d = l + b * h;
      if (d < D) {
        const int below = d > 0 ? L[d - 1] : 32767;
        const int above = d < D - 1 ? L[d + 1] : 32767;
        v[b] = (ushort)min((int)L[d], min(below, above) + P1);
      }
    }
    if (l < r) {
      int m = 65535;
      for (int d = l; d < D; d += r)
        m = min(m, (int)L[d]);
      reduce[l] = m;
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int span = 128; span > 0; span >>= 1) {
      if (l < span && l + span < r)
        reduce[l] = min(reduce[l], reduce[l + span]);
      barrier(CLK_LOCAL_MEM_FENCE);
    }
    const int m = reduce[0];
    const ulong o = (ulong)j * width + i;
    const int p2 = (int)P2[o];
    for (int b = 0; b < nblocks; ++b) {
      const int d = l + b * h;
      if (d < D) {
        const ushort value = (ushort)(min((int)v[b] - m, p2) + dsi[o * D + d]);
        L[d] = value;
        sum[o * D + d] = (ushort)(sum[o * D + d] + value);
      }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    i += (s & 1) ? path[3] : path[2];
    j += (s & 1) ? path[5] : path[4];
  }
}

__kernel void aggregate_b1(__global const ushort* dsi, __global ushort* sum,
                           __global const uint* P2, __global const int* paths, __local ushort* L,
                           int width, int height, int P1) {
  __local int reduce[256];
  aggregateBlocks(dsi, sum, P2, paths + 6 * get_group_id(1), L, reduce, width, height, P1,
                  get_local_size(0), 1);
}

__kernel void aggregate_bn(__global const ushort* dsi, __global ushort* sum,
                           __global const uint* P2, __global const int* paths,
                           __local ushort* ldata, int width, int height, int P1, int disp_num,
                           int nblocks) {
  __local int reduce[256];
  aggregateBlocks(dsi, sum, P2, paths + 6 * get_group_id(1), ldata, reduce, width, height, P1,
                  disp_num, nblocks);
}
