/*
 * Row-major matrix and vector arithmetic on caller-supplied arrays, with element (i, j) of a
 * four-column matrix at index 4 * i + j and no state kept between calls.
 */
#include "document/tie_points/small_geometry.h"

#include <cmath>

#include "numerics/geometry/projection.h"

double* matrixProduct3x4(const double* A, const double* B, double* C) {
    // The helper takes the 3x4 factor before the 3x3 one, the reverse of their order in the
    // product.
    multiply3x3By3x4(const_cast<double*>(B), A, C);
    return C;
}

float* transformPoint4(const float* M, const float* v, float* r) {
    for (int i = 0; i < 4; ++i)
        r[i] = M[4 * i] * v[0] + M[4 * i + 1] * v[1] + M[4 * i + 2] * v[2] + M[4 * i + 3] * v[3];
    return r;
}

float* projectPoint(const float* M, const float* p, float* r) {
    const float w = M[12] * p[0] + M[13] * p[1] + M[14] * p[2] + M[15];
    // Every row reads p again, so writing r[0] over p[0] would spoil the next two rows.
    for (int i = 0; i < 3; ++i)
        r[i] = (M[4 * i] * p[0] + M[4 * i + 1] * p[1] + M[4 * i + 2] * p[2] + M[4 * i + 3]) / w;
    return r;
}

float* transformDirection3x4(const float* M, const float* d, float* r) {
    for (int i = 0; i < 3; ++i)
        r[i] = M[4 * i] * d[0] + M[4 * i + 1] * d[1] + M[4 * i + 2] * d[2];
    return r;
}

float* normalizeVector3(const float* v, float* r) {
    // Reading all components before the first write is what allows r to be v.
    const double x = v[0], y = v[1], z = v[2];
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length < 1e-20) {
        r[0] = r[1] = r[2] = 0;
        return r;
    }
    r[0] = static_cast<float>(x / length);
    r[1] = static_cast<float>(y / length);
    r[2] = static_cast<float>(z / length);
    return r;
}

float* toFloatMatrix4(const double* M, float* r) {
    for (int i = 0; i < 16; ++i)
        r[i] = static_cast<float>(M[i]);
    return r;
}
