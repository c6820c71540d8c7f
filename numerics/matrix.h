#pragma once

// Fixed-size vectors, matrices and boxes shared by all geometric code, with
// the value operations on them. Matrices are stored row by row and act on
// column vectors. Everything here is straight-line code on stack values.

#include <array>
#include <cmath>
#include <limits>

template <class T>
struct vector3 {
    T x{}, y{}, z{};

    constexpr vector3() = default;
    constexpr vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    friend vector3 operator+(const vector3& a, const vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend vector3 operator-(const vector3& a, const vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend vector3 operator*(T s, const vector3& a) { return {s * a.x, s * a.y, s * a.z}; }
    friend bool operator==(const vector3& a, const vector3& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
};

template <class T>
T dot(const vector3<T>& a, const vector3<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
vector3<T> cross(const vector3<T>& a, const vector3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Nine elements row by row; a default-constructed matrix is all zero.
template <class T>
struct matrix3 {
    T m[9]{};

    T& operator()(int r, int c) { return m[3 * r + c]; }
    const T& operator()(int r, int c) const { return m[3 * r + c]; }
    T& operator[](int i) { return m[i]; }
    const T& operator[](int i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }
};

// Sixteen elements row by row; a default-constructed matrix is all zero. As a
// transform the translation is the last column.
template <class T>
struct matrix4 {
    T m[16]{};

    T& operator()(int r, int c) { return m[4 * r + c]; }
    const T& operator()(int r, int c) const { return m[4 * r + c]; }
    T& operator[](int i) { return m[i]; }
    const T& operator[](int i) const { return m[i]; }
    T* data() { return m; }
    const T* data() const { return m; }
};

// Axis-aligned box: min x, y, z then max x, y, z. Empty when min > max on an axis.
template <class T>
struct box3 {
    vector3<T> min, max;

    // The box that accumulation starts from: expanding it with any box gives that box.
    static box3 empty() {
        const T big = std::numeric_limits<T>::max();
        return {{big, big, big}, {-big, -big, -big}};
    }
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
};

// The oriented box of the document model: fifteen doubles in this order. The columns of the
// rotation are the box's axes; size holds the full extents along them.
struct Region {
    matrix3<double> rotation;
    vector3<double> center;
    vector3<double> size;

    // All three sizes exactly 0 (a NaN size is not 0): the region limits nothing.
    bool isNull() const { return size.x == 0 && size.y == 0 && size.z == 0; }
    // Whether the point lies in the box, bounds included. Axis by axis (x, y, z), the distance
    // from the centre along the box axis must not exceed half the size; a NaN distance or size
    // does not fail the test.
    bool contains(const vector3<double>& point) const;
};
static_assert(sizeof(Region) == 15 * sizeof(double), "Region is fifteen packed doubles");

using vector3d = vector3<double>;
// A homogeneous point (x, y, z, w) or a plane (a, b, c, d).
using vector4d = std::array<double, 4>;
using vector3f = vector3<float>;
using matrix3d = matrix3<double>;
using matrix3f = matrix3<float>;
using matrix4d = matrix4<double>;
using matrix4f = matrix4<float>;
using box3d = box3<double>;
using box3f = box3<float>;

// ---- Products and vector transforms ----

// Returned by value, so the result may be assigned over A or B.
template <class T>
matrix3<T> multiplyMatrix3x3(const matrix3<T>& A, const matrix3<T>& B) {
    matrix3<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = A(i, 0) * B(0, j) + A(i, 1) * B(1, j) + A(i, 2) * B(2, j);
    return r;
}

template <class T>
matrix4<T> multiplyMatrix4x4(const matrix4<T>& A, const matrix4<T>& B) {
    matrix4<T> r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r(i, j) = A(i, 0) * B(0, j) + A(i, 1) * B(1, j) + A(i, 2) * B(2, j) + A(i, 3) * B(3, j);
    return r;
}

template <class T>
matrix3<T> transposeMatrix3x3(const matrix3<T>& A) {
    matrix3<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = A(j, i);
    return r;
}

// M becomes op(A)·M, op(A) = Aᵀ when transposeA is set.
template <class T>
void premultiplyMatrix3x3(matrix3<T>& M, const matrix3<T>& A, bool transposeA) {
    M = multiplyMatrix3x3(transposeA ? transposeMatrix3x3(A) : A, M);
}

// M becomes M·op(A).
template <class T>
void postmultiplyMatrix3x3(matrix3<T>& M, const matrix3<T>& A, bool transposeA) {
    M = multiplyMatrix3x3(M, transposeA ? transposeMatrix3x3(A) : A);
}

// out = op(M)·v; out may be v.
template <class T>
void transformVector3(const matrix3<T>& M, const vector3<T>& v, bool transposed, vector3<T>& out) {
    vector3<T> r;
    for (int i = 0; i < 3; ++i)
        r[i] = transposed ? M(0, i) * v.x + M(1, i) * v.y + M(2, i) * v.z
                          : M(i, 0) * v.x + M(i, 1) * v.y + M(i, 2) * v.z;
    out = r;
}

// (X/W, Y/W, Z/W) of M·(p, 1). W is not tested: W = 0 gives non-finite values.
template <class T>
vector3<T> transformPointProjective(const matrix4<T>& M, const vector3<T>& p) {
    T h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

template <class T>
void identityMatrix3x3(matrix3<T>& M) {
    M = matrix3<T>();
    M(0, 0) = M(1, 1) = M(2, 2) = T(1);
}

// [v]×, so that crossProductMatrix(v)·w = v × w.
template <class T>
matrix3<T> crossProductMatrix(const vector3<T>& v) {
    matrix3<T> r;
    r(0, 1) = -v.z;
    r(0, 2) = v.y;
    r(1, 0) = v.z;
    r(1, 2) = -v.x;
    r(2, 0) = -v.y;
    r(2, 1) = v.x;
    return r;
}

// ---- Inverses ----

// Adjugate of A; returns det(A) expanded along the first row.
template <class T>
T adjugateMatrix3x3(const matrix3<T>& A, matrix3<T>& adj) {
    const T c00 = A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1);
    const T c01 = A(1, 2) * A(2, 0) - A(1, 0) * A(2, 2);
    const T c02 = A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0);
    adj(0, 0) = c00;
    adj(0, 1) = A(0, 2) * A(2, 1) - A(0, 1) * A(2, 2);
    adj(0, 2) = A(0, 1) * A(1, 2) - A(0, 2) * A(1, 1);
    adj(1, 0) = c01;
    adj(1, 1) = A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0);
    adj(1, 2) = A(0, 2) * A(1, 0) - A(0, 0) * A(1, 2);
    adj(2, 0) = c02;
    adj(2, 1) = A(0, 1) * A(2, 0) - A(0, 0) * A(2, 1);
    adj(2, 2) = A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0);
    return A(0, 0) * c00 + A(0, 1) * c01 + A(0, 2) * c02;
}

// Adjugate over determinant; the zero matrix when det(A) is exactly 0.
template <class T>
matrix3<T> invertMatrix3x3(const matrix3<T>& A) {
    matrix3<T> adj;
    const T det = adjugateMatrix3x3(A, adj);
    const T f = det == T(0) ? T(0) : T(1) / det;
    for (T& e : adj.m)
        e *= f;
    return adj;
}

// False with out untouched when det(A) is exactly 0; out may be A.
template <class T>
bool tryInvertMatrix3x3(const matrix3<T>& A, matrix3<T>& out) {
    matrix3<T> adj;
    const T det = adjugateMatrix3x3(A, adj);
    if (det == T(0))
        return false;
    const T f = T(1) / det;
    for (T& e : adj.m)
        e *= f;
    out = adj;
    return true;
}

// The same on nine doubles row by row, for callers holding plain arrays.
inline bool tryInvertMatrix3x3(const double* in, double* out) {
    matrix3<double> a, r;
    for (int i = 0; i < 9; ++i)
        a[i] = in[i];
    if (!tryInvertMatrix3x3(a, r))
        return false;
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
    return true;
}

// Adjugate of the 4x4 matrix a (16 values row by row) from the 2x2 minors of
// rows 0-1 and rows 2-3; returns the determinant. adj must not alias a.
template <class T>
T adjugateMatrix4x4(const T* a, T* adj) {
    const T s0 = a[0] * a[5] - a[1] * a[4];
    const T s1 = a[0] * a[6] - a[2] * a[4];
    const T s2 = a[0] * a[7] - a[3] * a[4];
    const T s3 = a[1] * a[6] - a[2] * a[5];
    const T s4 = a[1] * a[7] - a[3] * a[5];
    const T s5 = a[2] * a[7] - a[3] * a[6];
    const T c0 = a[8] * a[13] - a[9] * a[12];
    const T c1 = a[8] * a[14] - a[10] * a[12];
    const T c2 = a[8] * a[15] - a[11] * a[12];
    const T c3 = a[9] * a[14] - a[10] * a[13];
    const T c4 = a[9] * a[15] - a[11] * a[13];
    const T c5 = a[10] * a[15] - a[11] * a[14];

    adj[0] = a[5] * c5 - a[6] * c4 + a[7] * c3;
    adj[1] = -a[1] * c5 + a[2] * c4 - a[3] * c3;
    adj[2] = a[13] * s5 - a[14] * s4 + a[15] * s3;
    adj[3] = -a[9] * s5 + a[10] * s4 - a[11] * s3;
    adj[4] = -a[4] * c5 + a[6] * c2 - a[7] * c1;
    adj[5] = a[0] * c5 - a[2] * c2 + a[3] * c1;
    adj[6] = -a[12] * s5 + a[14] * s2 - a[15] * s1;
    adj[7] = a[8] * s5 - a[10] * s2 + a[11] * s1;
    adj[8] = a[4] * c4 - a[5] * c2 + a[7] * c0;
    adj[9] = -a[0] * c4 + a[1] * c2 - a[3] * c0;
    adj[10] = a[12] * s4 - a[13] * s2 + a[15] * s0;
    adj[11] = -a[8] * s4 + a[9] * s2 - a[11] * s0;
    adj[12] = -a[4] * c3 + a[5] * c1 - a[6] * c0;
    adj[13] = a[0] * c3 - a[1] * c1 + a[2] * c0;
    adj[14] = -a[12] * s3 + a[13] * s1 - a[14] * s0;
    adj[15] = a[8] * s3 - a[9] * s1 + a[10] * s0;

    return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// The inverse; the zero matrix when det(A) is exactly 0.
template <class T>
matrix4<T> invertMatrix4x4(const matrix4<T>& A) {
    matrix4<T> r;
    const T det = adjugateMatrix4x4(A.m, r.m);
    const T f = det == T(0) ? T(0) : T(1) / det;
    for (T& e : r.m)
        e *= f;
    return r;
}

// ---- Conversions ----

template <class T>
matrix4<T> matrix3x3ToMatrix4x4(const matrix3<T>& A) {
    matrix4<T> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = A(i, j);
    r(3, 3) = T(1);
    return r;
}

// [[rotation, centre], [0, 0, 0, 1]]; the size is not used.
matrix4<double> transformToMatrix4x4(const Region& region);

// Rotation the identity, centre and size zero.
void setIdentityTransform(Region& region);

// Lengths of the three columns of the upper-left 3x3 block A: the square roots
// of the diagonal of AᵀA where positive, the value itself otherwise.
vector3<double> matrixColumnLengths(const matrix4<double>& M);

// The upper-left 3x3 block with each column divided by its length; a column of
// length exactly 0 stays zero. For a similarity this is its rotation.
matrix3<double> rotationWithoutScale(const matrix4<double>& M);

// sqrt(trace(AᵀA) / 3) of the upper-left 3x3 block A, the root mean square of its
// column lengths; 0 when that mean is not positive. For a similarity its scale.
double matrixScale(const matrix4<double>& M);

// Grows box to the union with other; an empty other changes nothing.
template <class T>
void expandBoundingBox(box3<T>& box, const box3<T>& other) {
    if (other.isEmpty())
        return;
    for (int i = 0; i < 3; ++i) {
        if (other.min[i] < box.min[i])
            box.min[i] = other.min[i];
        if (other.max[i] > box.max[i])
            box.max[i] = other.max[i];
    }
}

// Grows box so that it contains point (a NaN coordinate leaves its axis alone).
template <class T>
void extendBox(box3<T>& box, const vector3<T>& point) {
    for (int i = 0; i < 3; ++i) {
        if (point[i] < box.min[i])
            box.min[i] = point[i];
        if (point[i] > box.max[i])
            box.max[i] = point[i];
    }
}

// ---- Geometry ----

// Ray o + t·d against triangle ABC, in single precision. Returns 1 on a hit with
// o + t·d = (1 − u − v)·A + u·B + v·C, else 0. t may be negative (the triangle
// behind the origin counts); u and v may be written even when there is no hit.
int intersectRayTriangle(const vector3<float>& o, const vector3<float>& d, const vector3<float>& A,
                         const vector3<float>& B, const vector3<float>& C, float& t, float& u, float& v);

// ---- 2D homogeneous builders: each premultiplies M in place ----

void applyTranslation2D(matrix3<double>& M, double tx, double ty);
void applyScale2D(matrix3<double>& M, double sx, double sy);
// Premultiplies by [[cos, sin, 0], [−sin, cos, 0], [0, 0, 1]].
void applyRotation2D(matrix3<double>& M, double angle);
void applyFlip2D(matrix3<double>& M, bool flipX, bool flipY);
