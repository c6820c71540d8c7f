// Winner selection per tile pixel on the disparity-major volume: the first index of least cost
// among those whose match lies in the strip, rejected at the ends of the range or of the strip
// and, with lr_check, when the left pixels matching the same right pixel prefer an index more
// than one away. A winner replaces the stored result only when its cost is lower; the disparity
// is refined by the sub-pixel offset of the cost's neighbours.
__kernel void wta(__global const ushort* dsi, int dsi_step, __global float* disp,
                  __global float* conf, int ncols, int nrows, int col0, int width, int disp_min,
                  int disp_num, int lr_check) {
  const int i = get_global_id(0);
  const int j = get_global_id(1);
  if (i >= ncols || j >= nrows)
    return;
  __global const ushort* rows = dsi + (ulong)j * disp_num * dsi_step;
  int best = 65535;
  int v = 0;
  for (int k = 0; k < disp_num; ++k) {
    const int xr = col0 + i - disp_min - k;
    if (xr < 0 || xr >= width)
      continue;
    const int cost = rows[(ulong)k * dsi_step + i];
    if (cost < best) {
      best = cost;
      v = k;
    }
  }
  const int xv = col0 + i - disp_min - v;
  if (xv == 0 || xv == width - 1 || v == disp_num - 1)
    v = 0;
  if (lr_check && v != 0) {
    int lowest = best;
    int other = v;
    for (int k = 0; k < disp_num; ++k) {
      const int xl = i + k - v;
      if (xl < 0 || xl >= ncols)
        continue;
      const int cost = rows[(ulong)k * dsi_step + xl];
      if (cost < lowest) {
        lowest = cost;
        other = k;
      }
    }
    if (abs(other - v) > 1)
      v = 0;
  }
  const ulong p = (ulong)j * ncols + i;
  if (v == 0 || !((float)best < conf[p]))
    return;
  const float l = (float)rows[(ulong)(v - 1) * dsi_step + i] - (float)best;
  const float r = (float)rows[(ulong)(v + 1) * dsi_step + i] - (float)best;
  float delta = 0.0f;
  if (l + r > 0.01f) {
    if (l < r) {
      const float x = l / r;
      delta = (x * x + x - 2.0f) / 4.0f;
    } else {
      const float x = r / l;
      delta = (2.0f - x - x * x) / 4.0f;
    }
  }
  conf[p] = (float)best;
  disp[p] = (float)(disp_min + v) + delta;
}
