/*
 * Turns oriented boxes into 4x4 transforms and tests points against them, measures and removes the
 * scale of a 4x4 matrix, intersects a ray with a triangle and composes 2D homogeneous transforms.
 * No state is kept between calls. The 2D builders multiply from the left, so the one called last
 * acts last on a point.
 */
#include "numerics/matrix.h"

#include <cmath>

matrix4<double> transformToMatrix4x4(const Region& region) {
    matrix4<double> r = matrix3x3ToMatrix4x4(region.rotation);
    r(0, 3) = region.center.x;
    r(1, 3) = region.center.y;
    r(2, 3) = region.center.z;
    return r;
}

bool Region::contains(const vector3<double>& point) const {
    const vector3<double> d = point - center;
    for (int axis = 0; axis < 3; ++axis) {
        // Dot product with column `axis`, the coordinate of d along that box axis; it is a true
        // distance only if the columns have unit length.
        const double along = rotation(0, axis) * d.x + rotation(1, axis) * d.y + rotation(2, axis) * d.z;
        const double half = size[axis] / 2;
        // Phrased as a rejection because comparisons with NaN are false; testing for "inside"
        // instead would turn NaN into a failure.
        if (along < -half || along > half)
            return false;
    }
    return true;
}

void setIdentityTransform(Region& region) {
    identityMatrix3x3(region.rotation);
    region.center = vector3<double>();
    region.size = vector3<double>();
}

vector3<double> matrixColumnLengths(const matrix4<double>& M) {
    vector3<double> lengths;
    for (int j = 0; j < 3; ++j) {
        const double sq = M(0, j) * M(0, j) + M(1, j) * M(1, j) + M(2, j) * M(2, j);
        lengths[j] = sq > 0 ? std::sqrt(sq) : sq;
    }
    return lengths;
}

matrix3<double> rotationWithoutScale(const matrix4<double>& M) {
    const vector3<double> lengths = matrixColumnLengths(M);
    matrix3<double> r;
    for (int j = 0; j < 3; ++j) {
        // The zero factor keeps a collapsed column from becoming NaN. Lengths carry no sign, so a
        // mirroring matrix stays mirroring.
        const double f = lengths[j] == 0 ? 0.0 : 1.0 / lengths[j];
        for (int i = 0; i < 3; ++i)
            r(i, j) = M(i, j) * f;
    }
    return r;
}

double matrixScale(const matrix4<double>& M) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            sum += M(i, j) * M(i, j);
    // A uniform scale of 2 gives sum 12, mean 4 and result 2.
    const double mean = sum / 3.0;
    return mean > 0.0 ? std::sqrt(mean) : 0.0;
}

int intersectRayTriangle(const vector3<float>& o, const vector3<float>& d, const vector3<float>& A,
                         const vector3<float>& B, const vector3<float>& C, float& t, float& u, float& v) {
    const vector3<float> e1 = B - A;
    const vector3<float> e2 = C - A;
    const vector3<float> p = cross(d, e2);
    const float det = dot(e1, p);
    // Near zero when the ray is parallel to the triangle's plane or the triangle has no area. Both
    // signs pass, so either face can be hit.
    if (det > -1e-20f && det < 1e-20f)
        return 0;
    const vector3<float> s = o - A;
    u = dot(s, p) / det;
    if (u < 0.0f || u > 1.0f)
        return 0;
    const vector3<float> q = cross(s, e1);
    v = dot(d, q) / det;
    // With u = 0.7 and v = 0.5 each is in range, but the sum 1.2 lies beyond edge BC.
    if (v < 0.0f || u + v > 1.0f)
        return 0;
    t = dot(e2, q) / det;
    return 1;
}

namespace {

void premultiply(matrix3<double>& M, const matrix3<double>& A) {
    M = multiplyMatrix3x3(A, M);
}

}  // namespace

void applyTranslation2D(matrix3<double>& M, double tx, double ty) {
    matrix3<double> T;
    identityMatrix3x3(T);
    T(0, 2) = tx;
    T(1, 2) = ty;
    premultiply(M, T);
}

void applyScale2D(matrix3<double>& M, double sx, double sy) {
    matrix3<double> S;
    S(0, 0) = sx;
    S(1, 1) = sy;
    S(2, 2) = 1.0;
    // After a translation by tx = 1, scaling by 2 also doubles the offset: x = 3 goes to 4, then
    // 8.
    premultiply(M, S);
}

void applyRotation2D(matrix3<double>& M, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    matrix3<double> R;
    R(0, 0) = c;
    // With this sign a positive angle turns (1, 0) towards negative y.
    R(0, 1) = s;
    R(1, 0) = -s;
    R(1, 1) = c;
    R(2, 2) = 1.0;
    premultiply(M, R);
}

void applyFlip2D(matrix3<double>& M, bool flipX, bool flipY) {
    matrix3<double> F;
    F(0, 0) = flipX ? -1.0 : 1.0;
    F(1, 1) = flipY ? -1.0 : 1.0;
    F(2, 2) = 1.0;
    premultiply(M, F);
}
