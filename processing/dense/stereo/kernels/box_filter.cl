// One pass of the box filter of a 16-bit cost volume, two costs per 32-bit word: a running sum
// over 2r + 1 words along a line, border words repeated. Work item (i, j): word lane i of line j.
__kernel void boxFilter(__global const uint* usSource, __global uint* usDest, int pitch_x,
                        int pitch_y, int size_x, int size_y, int d, int r) {
  const int i = get_global_id(0);
  const int j = get_global_id(1);
  if (i >= d || j >= size_y)
    return;
  __global const uint* v = usSource + (ulong)j * pitch_y + i;
  __global uint* out = usDest + (ulong)j * pitch_y + i;
  uint t = v[0] * (uint)r;
  for (int x = 0; x <= r; ++x)
    t += v[(ulong)x * pitch_x];
  out[0] = t;
  for (int x = 1; x <= r; ++x) {
    t += v[(ulong)(x + r) * pitch_x] - v[0];
    out[(ulong)x * pitch_x] = t;
  }
  for (int x = r + 1; x <= size_x - r - 1; ++x) {
    t += v[(ulong)(x + r) * pitch_x] - v[(ulong)(x - r - 1) * pitch_x];
    out[(ulong)x * pitch_x] = t;
  }
  for (int x = max(size_x - r, r + 1); x < size_x; ++x) {
    t += v[(ulong)(size_x - 1) * pitch_x] - v[(ulong)(x - r - 1) * pitch_x];
    out[(ulong)x * pitch_x] = t;
  }
}
