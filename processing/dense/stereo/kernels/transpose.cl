// Pixel-major cost volume to disparity-major rows, slice (tile row) after slice. A 16 x 16 work
// group moves a block of 32 tile columns x 32 disparities through a local array with one spare
// word per row, so the column-wise reads of the second phase fall in different banks.
__kernel void transpose(__global const uint* data0, int step0, __global uint* data1, int step1,
                        int width, int height, int slices) {
  __local uint block[32 * 17];
  const int lx = get_local_id(0);
  const int ly = get_local_id(1);
  const int x0 = get_group_id(0) * 32;  // first tile column of the block
  const int k0 = get_group_id(1) * 32;  // first disparity of the block
  for (int s = 0; s < slices; ++s) {
    for (int r = ly; r < 32; r += 16)
      block[r * 17 + lx] = x0 + r < width ? data0[(ulong)(x0 + r) * step0 + k0 / 2 + lx] : 0u;
    barrier(CLK_LOCAL_MEM_FENCE);
    // Source word ly of a column holds disparities k0 + 2 ly (low) and k0 + 2 ly + 1 (high);
    // output word lx of a row holds columns x0 + 2 lx (low) and x0 + 2 lx + 1 (high).
    const uint a = block[(2 * lx) * 17 + ly];
    const uint b = block[(2 * lx + 1) * 17 + ly];
    const int k = k0 + 2 * ly;
    if (x0 + 2 * lx < width) {
      if (k < height)
        data1[(ulong)k * step1 + x0 / 2 + lx] = (a & 0xFFFFu) | (b << 16);
      if (k + 1 < height)
        data1[(ulong)(k + 1) * step1 + x0 / 2 + lx] = (a >> 16) | (b & 0xFFFF0000u);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    data0 += (ulong)step0 * width;
    data1 += (ulong)step1 * height;
  }
}
