// Clears size 32-bit words, each work item every global-size-th word.
__kernel void memzero(__global uint* sum, int size) {
  const int stride = get_global_size(0);
  for (int g = get_global_id(0); g < size; g += stride)
    sum[g] = 0u;
}
