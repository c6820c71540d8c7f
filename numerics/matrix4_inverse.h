#pragma once

// Closed-form routines on 4x4 matrices held as 16 values row by row (element
// (r, c) at index 4r + c), for double and float; arithmetic stays in the
// element type.

#include "numerics/matrix.h"

// True and out = a⁻¹, or false with out untouched when the determinant is
// exactly 0 (no tolerance: a nearly singular matrix is inverted). out may be a.
bool tryInvertMatrix4x4(const double* a, double* out);
bool tryInvertMatrix4x4(const float* a, float* out);

template <class T>
bool tryInvertMatrix4x4(const matrix4<T>& a, matrix4<T>& out) {
    return tryInvertMatrix4x4(a.m, out.m);
}

// out = a·b; every input is read before the first write, so out may be a or b.
void multiplyMatrix4x4(const double* a, const double* b, double* out);
void multiplyMatrix4x4(const float* a, const float* b, float* out);

// out = aᵀ; out may be a.
void transposeMatrix4x4(const double* a, double* out);
void transposeMatrix4x4(const float* a, float* out);

void identityMatrix4x4(float* out);
