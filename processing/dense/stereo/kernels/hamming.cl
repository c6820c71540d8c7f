// Hamming cost of a tile: work item (lane, x, y) fills disparity indices lane, lane + 32, ... of
// tile pixel (x, y); a match column outside the strip costs match_max.
__kernel void hamming(__global const uint* src_l, __global const uint* src_r, __global ushort* dst,
                      int col0, int row0, int ncols, int nrows, int width, int height, int nbuffs,
                      int disp_min, int disp_num, int match_max) {
  const int lane = get_global_id(0);
  const int x = get_global_id(1);
  const int y = get_global_id(2);
  if (x >= ncols || y >= nrows)
    return;
  const ulong plane = (ulong)width * (ulong)height;
  const int xl = col0 + x;
  const ulong row = (ulong)(row0 + y) * width;
  __global ushort* out = dst + ((ulong)y * ncols + x) * disp_num;
  for (int block = 0; block < disp_num; block += 32) {
    const int k = block + lane;
    const int xr = xl - disp_min - k;
    int cost = match_max;
    if (xr >= 0 && xr < width) {
      cost = 0;
      for (int p = 0; p < nbuffs; ++p)
        cost += popcount(src_l[p * plane + row + xl] ^ src_r[p * plane + row + xr]);
    }
    out[k] = (ushort)min(cost, match_max);
  }
}
