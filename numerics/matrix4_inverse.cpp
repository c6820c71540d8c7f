/*
 * Inverts, multiplies and transposes 4x4 matrices held as sixteen plain values row by row. Double
 * and float overloads forward to shared templates, which finish their result in a local array
 * before writing it, so out may be an input.
 */
#include "numerics/matrix4_inverse.h"

#include <algorithm>

namespace {

template <class T>
bool tryInvert(const T* a, T* out) {
    T adj[16];
    const T det = adjugateMatrix4x4(a, adj);
    // Only an exact zero is refused, leaving out untouched; a tiny determinant still yields an
    // inverse, possibly with huge elements.
    if (det == T(0))
        return false;
    const T f = T(1) / det;
    for (int i = 0; i < 16; ++i)
        out[i] = adj[i] * f;
    return true;
}

template <class T>
void multiply(const T* a, const T* b, T* out) {
    // Each input element is read for four results, so writing straight to out would corrupt later
    // sums when it aliases a or b.
    T r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] +
                           a[4 * i + 3] * b[12 + j];
    std::copy(r, r + 16, out);
}

template <class T>
void transpose(const T* a, T* out) {
    T r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[4 * j + i];
    std::copy(r, r + 16, out);
}

}  // namespace

bool tryInvertMatrix4x4(const double* a, double* out) {
    return tryInvert(a, out);
}
bool tryInvertMatrix4x4(const float* a, float* out) {
    return tryInvert(a, out);
}

void multiplyMatrix4x4(const double* a, const double* b, double* out) {
    multiply(a, b, out);
}
void multiplyMatrix4x4(const float* a, const float* b, float* out) {
    multiply(a, b, out);
}

void transposeMatrix4x4(const double* a, double* out) {
    transpose(a, out);
}
void transposeMatrix4x4(const float* a, float* out) {
    transpose(a, out);
}

void identityMatrix4x4(float* out) {
    std::fill(out, out + 16, 0.0f);
    // Diagonal element i sits at 4 * i + i, hence steps of five.
    out[0] = out[5] = out[10] = out[15] = 1.0f;
}
