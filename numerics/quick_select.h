#pragma once

// Selection of the k-th smallest float without sorting (Hoare quickselect), over the values
// themselves or over an index array that points into them.

#include <cstdint>

// Reorders indices[0 .. count - 1] so that values[indices[k]] is the (k + 1)-th smallest of the
// values they point to, every index before position k points to a value not greater and every
// index after it to a value not smaller. Hoare quickselect with a median-of-three pivot, in
// place and without allocation; the order within each side is otherwise unspecified. Nothing
// happens when count < 2 or k is outside [0, count). Every index must be a valid position in
// values. NaN values end up on an arbitrary side.
void quickSelectByValue(const float* values, std::int32_t* indices, int count, int k);

// The k-th smallest (0-based) of count floats, reordering them in place by the same selection:
// afterwards no value before k is greater than values[k] and none after it is smaller. Expected
// linear time, no extra memory. k is clamped to [0, count - 1]; 0 for count < 1.
float quickSelect(float* values, int count, int k);
