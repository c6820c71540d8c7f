/*
 * Builds 3x4 camera matrices from their parts, splits them again and rewrites them in another
 * scale or coordinate frame. Most operations go through decompose, which yields K, R and C with
 * fixed signs, and then compose, which multiplies the parts back together. Both work on local
 * copies, so a matrix can be decomposed and then overwritten in place. A singular left block has
 * no finite centre; the finiteCenter flag carries that case to the code that must not rebuild the
 * last column.
 */
#include "numerics/geometry/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

matrix3<double> leftBlock(const double* P) {
    matrix3<double> M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M(r, c) = P[4 * r + c];
    return M;
}

matrix3<double> load3x3(const double* a) {
    matrix3<double> M;
    std::copy(a, a + 9, M.m);
    return M;
}

// C = −M⁻¹·p; false (C left alone) when M is singular.
bool centerOf(const double* P, vector3<double>& C) {
    matrix3<double> inv;
    if (!tryInvertMatrix3x3(leftBlock(P), inv))
        return false;
    const vector3<double> p(P[3], P[7], P[11]);
    transformVector3(inv, p, false, C);
    C = -1.0 * C;
    return true;
}

vector3<double> notANumberPoint() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan, nan};
}

// When finiteCenter is false, C holds NaN and must not be used to rebuild a last column; K and R
// are still filled in.
struct Decomposition {
    matrix3<double> K, R;
    vector3<double> C;
    bool finiteCenter = false;
};

Decomposition decompose(const double* P) {
    Decomposition d;
    rqDecompose3x3(leftBlock(P), d.K, d.R);
    d.finiteCenter = centerOf(P, d.C);
    if (!d.finiteCenter)
        d.C = notANumberPoint();

    // Positive diagonal of K, one column at a time; each step keeps K·R.
    for (int j = 0; j < 3; ++j) {
        if (d.K(j, j) < 0.0) {
            // K is upper triangular, so column j has nothing to negate below row j. Negating
            // column j of K and row j of R cancels in the product.
            for (int i = 0; i <= j; ++i)
                d.K(i, j) = -d.K(i, j);
            for (int c = 0; c < 3; ++c)
                d.R(j, c) = -d.R(j, c);
        }
    }
    // R must be a proper rotation; K takes the sign instead.
    matrix3<double> unused;
    // Only the sign of the returned determinant matters here; the adjugate itself is discarded.
    // Negating a 3x3 matrix flips its determinant, so negating R makes it a proper rotation, and
    // negating K as well keeps K·R.
    if (adjugateMatrix3x3(d.R, unused) < 0.0) {
        for (int i = 0; i < 9; ++i) {
            d.R[i] = -d.R[i];
            d.K[i] = -d.K[i];
        }
    }
    return d;
}

// P = K·R·[I | −d].
void compose(double* P, const matrix3<double>& K, const matrix3<double>& R, const vector3<double>& d) {
    // K·R·(X − d) expands to M·X − M·d, hence M on the left and the negated product in the last
    // column.
    const matrix3<double> M = multiplyMatrix3x3(K, R);
    vector3<double> p;
    transformVector3(M, d, false, p);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            P[4 * r + c] = M(r, c);
        P[4 * r + 3] = -p[r];
    }
}

void storeVector(const vector3<double>& v, double* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Writes Pi as Ki·(Ri·R1ᵀ)·[I | −R1·(Ci − C1)].
void moveToFrameOfFirst(double* Pi, const Decomposition& first) {
    // With X = R1ᵀ·X' + C1, the term Ri·(X − Ci) becomes Ri·R1ᵀ·(X' − R1·(Ci − C1)). Those are the
    // rotation and centre passed to compose, while Ki is unchanged.
    const Decomposition di = decompose(Pi);
    vector3<double> d;
    transformVector3(first.R, di.C - first.C, false, d);
    compose(Pi, di.K, multiplyMatrix3x3(di.R, transposeMatrix3x3(first.R)), d);
}

void writeFirstCanonical(double* P1, const Decomposition& first) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            P1[4 * r + c] = first.K(r, c);
        P1[4 * r + 3] = 0.0;
    }
}

}  // namespace

bool composeProjectionMatrix(double* P, const double* K, const double* R, const double* C) {
    if (!P)
        return false;
    matrix3<double> Km, Rm;
    if (K)
        Km = load3x3(K);
    else
        identityMatrix3x3(Km);
    if (R)
        Rm = load3x3(R);
    else
        identityMatrix3x3(Rm);
    vector3<double> Cv;
    if (C)
        Cv = vector3<double>(C[0], C[1], C[2]);
    compose(P, Km, Rm, Cv);
    return true;
}

bool decomposeProjectionMatrix(const double* P, double* K, double* R, double* C) {
    const Decomposition d = decompose(P);
    std::copy(d.K.m, d.K.m + 9, K);
    std::copy(d.R.m, d.R.m + 9, R);
    storeVector(d.C, C);
    return true;
}

bool normalizeProjectionMatrix(double* P) {
    Decomposition d = decompose(P);
    const double k22 = d.K(2, 2);
    // Dividing by k22 also removes its sign: for k22 = −0.25 the factor is −4, so a negated K
    // turns positive again. A zero k22 leaves the scale as it is.
    const double f = k22 != 0.0 ? 1.0 / k22 : 1.0;
    if (k22 != 0.0)
        for (double& e : d.K.m)
            e *= f;
    if (d.finiteCenter) {
        compose(P, d.K, d.R, d.C);
        return true;
    }
    // No finite centre to recompose the last column from: scale it with the
    // same factor rather than overwrite it.
    const double p[3] = {P[3] * f, P[7] * f, P[11] * f};
    // This call overwrites the last column too, which is why the scaled values were saved in p
    // beforehand and are put back afterwards.
    compose(P, d.K, d.R, vector3<double>());
    P[3] = p[0];
    P[7] = p[1];
    P[11] = p[2];
    return true;
}

bool projectionMatrixCenter(const double* P, double* C) {
    vector3<double> c;
    if (!centerOf(P, c))
        c = notANumberPoint();
    storeVector(c, C);
    return true;
}

bool canonicalizeCameraPair(double* P1, double* P2) {
    // P1 must be decomposed before it is overwritten; the other camera is then expressed relative
    // to this copy.
    const Decomposition first = decompose(P1);
    moveToFrameOfFirst(P2, first);
    writeFirstCanonical(P1, first);
    return true;
}

bool canonicalizeCameraTriple(double* P1, double* P2, double* P3) {
    const Decomposition first = decompose(P1);
    moveToFrameOfFirst(P2, first);
    moveToFrameOfFirst(P3, first);
    writeFirstCanonical(P1, first);
    return true;
}

void multiply3x3By3x4(double* B, const double* A, double* out) {
    double r[12];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = A[3 * i] * B[j] + A[3 * i + 1] * B[4 + j] + A[3 * i + 2] * B[8 + j];
    // The copy comes after all twelve elements are formed, because each one reads a whole column
    // of B.
    std::copy(r, r + 12, out ? out : B);
}

void multiply3x4By4x4(double* P, const double* T, double* out) {
    double r[12];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = P[4 * i] * T[j] + P[4 * i + 1] * T[4 + j] + P[4 * i + 2] * T[8 + j] +
                           P[4 * i + 3] * T[12 + j];
    std::copy(r, r + 12, out ? out : P);
}
