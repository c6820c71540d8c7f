/*
 * Converts between rotation matrices, Euler angles and angle-axis vectors, and splits a 3x3 matrix
 * into a triangular and an orthogonal factor. The functions share no mutable state. The six that
 * return Euler angles as a vector go through one template to the factorisation with the reversed
 * axis order, so a change to a factorisation shows under two names. Angle-axis vectors are
 * expanded with Rodrigues' formula; the way back first replaces the matrix by an orthogonal one
 * from its SVD, then reads angle and axis. The triangular split applies three Givens rotations
 * whose order matters.
 */
#include "numerics/rotation.h"

#include <algorithm>
#include <cmath>

#include "numerics/svd.h"

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTinyAngle = 2.220446049250313e-16;  // 2^-52

}  // namespace

void rotationMatrixX(matrix3<double>& R, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    // Just the five non-zero elements are written below, so R is cleared first; this counts on a
    // new matrix3 being all zero. A positive angle turns y towards z.
    R = matrix3<double>();
    R(0, 0) = 1.0;
    R(1, 1) = c;
    R(1, 2) = -s;
    R(2, 1) = s;
    R(2, 2) = c;
}

void rotationMatrixY(matrix3<double>& R, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    R = matrix3<double>();
    R(0, 0) = c;
    // The positive sine is above the diagonal here, unlike for x and z, because a positive angle
    // turns z towards x.
    R(0, 2) = s;
    R(1, 1) = 1.0;
    R(2, 0) = -s;
    R(2, 2) = c;
}

void rotationMatrixZ(matrix3<double>& R, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    R = matrix3<double>();
    R(0, 0) = c;
    R(0, 1) = -s;
    R(1, 0) = s;
    R(1, 1) = c;
    R(2, 2) = 1.0;
}

// In each factorisation the element holding the sine of the middle angle
// selects the regular case or one of the two gimbal cases, by exact comparison.

void eulerFactorXYZ(const matrix3<double>& R, double& x, double& y, double& z) {
    // In Rx·Ry·Rz this element is sin y. The tests at ±1 come first because rounding can push it
    // slightly past 1, where asin returns NaN. At y = -π/2 only x - z is determined: x = 0.4, z =
    // 1.1 come back as x = -0.7, z = 0.
    const double e = R(0, 2);
    if (e <= -1.0) {
        y = -kHalfPi;
        x = -std::atan2(R(1, 0), R(1, 1));
        z = 0.0;
    } else if (e >= 1.0) {
        y = kHalfPi;
        x = std::atan2(R(1, 0), R(1, 1));
        z = 0.0;
    } else {
        y = std::asin(e);
        // Both arguments carry the factor cos y, positive for y inside ±π/2, so it drops out of
        // atan2 without changing the quadrant: -R(1, 2) = sin x·cos y and R(2, 2) = cos x·cos y.
        x = std::atan2(-R(1, 2), R(2, 2));
        z = std::atan2(-R(0, 1), R(0, 0));
    }
}

void eulerFactorXZY(const matrix3<double>& R, double& x, double& y, double& z) {
    // This element is -sin z, so -1 means z = +π/2, the reverse of the XYZ case.
    const double e = R(0, 1);
    if (e <= -1.0) {
        z = kHalfPi;
        x = std::atan2(R(2, 0), R(2, 2));
        y = 0.0;
    } else if (e >= 1.0) {
        z = -kHalfPi;
        x = std::atan2(-R(2, 0), R(2, 2));
        y = 0.0;
    } else {
        z = std::asin(-e);
        x = std::atan2(R(2, 1), R(1, 1));
        y = std::atan2(R(0, 2), R(0, 0));
    }
}

void eulerFactorYXZ(const matrix3<double>& R, double& x, double& y, double& z) {
    // This element is -sin x, hence the swapped signs of x in the two locked cases.
    const double e = R(1, 2);
    if (e <= -1.0) {
        x = kHalfPi;
        y = -std::atan2(-R(0, 1), R(0, 0));
        z = 0.0;
    } else if (e >= 1.0) {
        x = -kHalfPi;
        y = std::atan2(-R(0, 1), R(0, 0));
        z = 0.0;
    } else {
        x = std::asin(-e);
        y = std::atan2(R(0, 2), R(2, 2));
        z = std::atan2(R(1, 0), R(1, 1));
    }
}

void eulerFactorYZX(const matrix3<double>& R, double& x, double& y, double& z) {
    // This element is +sin z. At z = π/2 with x set to 0, R(2, 1) = sin y and R(2, 2) = cos y,
    // which gives y directly.
    const double e = R(1, 0);
    if (e <= -1.0) {
        z = -kHalfPi;
        y = -std::atan2(R(2, 1), R(2, 2));
        x = 0.0;
    } else if (e >= 1.0) {
        z = kHalfPi;
        y = std::atan2(R(2, 1), R(2, 2));
        x = 0.0;
    } else {
        z = std::asin(e);
        y = std::atan2(-R(2, 0), R(0, 0));
        x = std::atan2(-R(1, 2), R(1, 1));
    }
}

void eulerFactorZXY(const matrix3<double>& R, double& x, double& y, double& z) {
    // This element is +sin x, so the locked cases keep the sign of e.
    const double e = R(2, 1);
    if (e <= -1.0) {
        x = -kHalfPi;
        z = -std::atan2(R(0, 2), R(0, 0));
        y = 0.0;
    } else if (e >= 1.0) {
        x = kHalfPi;
        z = std::atan2(R(0, 2), R(0, 0));
        y = 0.0;
    } else {
        x = std::asin(e);
        z = std::atan2(-R(0, 1), R(1, 1));
        y = std::atan2(-R(2, 0), R(2, 2));
    }
}

void eulerFactorZYX(const matrix3<double>& R, double& x, double& y, double& z) {
    // This element is -sin y, so the locked cases take the opposite sign of e.
    const double e = R(2, 0);
    if (e <= -1.0) {
        y = kHalfPi;
        z = std::atan2(R(1, 2), R(1, 1));
        x = 0.0;
    } else if (e >= 1.0) {
        y = -kHalfPi;
        z = std::atan2(-R(1, 2), R(1, 1));
        x = 0.0;
    } else {
        y = std::asin(-e);
        z = std::atan2(R(1, 0), R(0, 0));
        x = std::atan2(R(2, 1), R(2, 2));
    }
}

// The acting order is the reverse of the product order of the factorisations above.
namespace {

template <void (*factor)(const matrix3<double>&, double&, double&, double&)>
vector3<double> anglesOf(const matrix3<double>& R) {
    vector3<double> angles;
    // The factorisations return angles by axis, not by place in the product, so x, y and z need no
    // reordering for any order.
    factor(R, angles.x, angles.y, angles.z);
    return angles;
}

}  // namespace

vector3<double> eulerXYZFromMatrix(const matrix3<double>& R) {
    // The rotation about x acts first and so stands rightmost in Rz·Ry·Rx, which is the ZYX
    // product; the other wrappers reverse their letters likewise.
    return anglesOf<eulerFactorZYX>(R);
}
vector3<double> eulerXZYFromMatrix(const matrix3<double>& R) {
    return anglesOf<eulerFactorYZX>(R);
}
vector3<double> eulerYXZFromMatrix(const matrix3<double>& R) {
    return anglesOf<eulerFactorZXY>(R);
}
vector3<double> eulerYZXFromMatrix(const matrix3<double>& R) {
    return anglesOf<eulerFactorXZY>(R);
}
vector3<double> eulerZXYFromMatrix(const matrix3<double>& R) {
    return anglesOf<eulerFactorYXZ>(R);
}
vector3<double> eulerZYXFromMatrix(const matrix3<double>& R) {
    return anglesOf<eulerFactorXYZ>(R);
}

void angleAxisToRotation(const double* w, matrix3<double>& R, double* derivatives) {
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // Returns before the divisions by theta, which would give NaN for the zero vector.
    if (theta < kTinyAngle) {
        identityMatrix3x3(R);
        if (derivatives) {
            // The generators [e_i]×.
            for (int i = 0; i < 3; ++i) {
                vector3<double> e;
                e[i] = 1.0;
                const matrix3<double> g = crossProductMatrix(e);
                std::copy(g.m, g.m + 9, derivatives + 9 * i);
            }
        }
        return;
    }
    const double c = std::cos(theta), s = std::sin(theta);
    const vector3<double> k(w[0] / theta, w[1] / theta, w[2] / theta);
    const matrix3<double> kx = crossProductMatrix(k);
    // Rodrigues' formula, cosθ·I + sinθ·[k]× + (1 - cosθ)·k·kᵀ. For w = (0, 0, π/2), up to
    // rounding, R(0, 1) = -1, R(1, 0) = 1 and R(2, 2) = 0 + 0 + 1 = 1.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            R(a, b) = (a == b ? c : 0.0) + s * kx(a, b) + (1.0 - c) * k[a] * k[b];
    if (!derivatives)
        return;

    // The product rule applied to the formula above, with ∂θ/∂wi = ki and ∂k/∂wi = (ei - ki·k)/θ.
    // The four factors collect the terms in ki·k·kᵀ, ei·kᵀ + k·eiᵀ, ki·[k]× and [ei]×; a change to
    // the formula for R must be carried into them.
    const double a1 = s - 2.0 * (1.0 - c) / theta;
    const double a2 = (1.0 - c) / theta;
    const double a3 = c - s / theta;
    const double a4 = s / theta;
    for (int i = 0; i < 3; ++i) {
        vector3<double> e;
        e[i] = 1.0;
        const matrix3<double> ex = crossProductMatrix(e);
        const double ki = k[i];
        double* D = derivatives + 9 * i;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                D[3 * a + b] = a1 * ki * k[a] * k[b] - (a == b ? s * ki : 0.0) +
                               a2 * (e[a] * k[b] + k[a] * e[b]) + a3 * ki * kx(a, b) + a4 * ex(a, b);
    }
}

void rotationToAngleAxis(const matrix3<double>& M, double* w) {
    // The orthogonal matrix nearest to M: R = Uᵀ·V with the factors as rows.
    double a[9], sv[3], U[9], V[9], work[6];
    std::copy(M.m, M.m + 9, a);
    computeSvd(a, 3, 3, 3, sv, U, 3, V, 3, work);
    matrix3<double> R;
    // The singular values in sv are left out of this product, which is what removes scale and
    // stretch.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = U[r] * V[c] + U[3 + r] * V[3 + c] + U[6 + r] * V[6 + c];

    // For a rotation these differences are 2·sinθ times the axis. A quarter turn about z gives dz
    // = 2, sinTheta = 1, cosTheta = 0 and f = π/4, so w[2] = π/2.
    const double dx = R(2, 1) - R(1, 2), dy = R(0, 2) - R(2, 0), dz = R(1, 0) - R(0, 1);
    const double sinTheta = std::sqrt((dx * dx + dy * dy + dz * dz) / 4.0);
    // The trace is 1 + 2·cosθ; the clamp keeps rounding from taking acos outside its domain.
    const double cosTheta = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(cosTheta);

    if (sinTheta >= 1e-5) {
        const double f = theta / (2.0 * sinTheta);
        w[0] = dx * f;
        w[1] = dy * f;
        w[2] = dz * f;
        return;
    }
    // The sine is small near both 0 and π, and the sign of the cosine tells them apart. Near 0 the
    // result is the exact zero vector.
    if (cosTheta > 0.0) {
        w[0] = w[1] = w[2] = 0.0;
        return;
    }
    // Near π, R ≈ 2·k·kᵀ − I. Take the largest axis component from its diagonal
    // term as positive; the symmetric off-diagonal sums 4·kp·kq give the signs
    // of the others. Signs taken relative to x alone are lost when kx is 0.
    int p = 0;
    for (int i = 1; i < 3; ++i)
        if (R(i, i) > R(p, p))
            p = i;
    double k[3];
    for (int i = 0; i < 3; ++i) {
        // The diagonal term is 2·ki² - 1; max stops a rounding error below -1 from reaching sqrt.
        // For the axis (0, 0.707, -0.707) with p = 1, the sum R(1, 2) + R(2, 1) is -2, so k[2]
        // becomes negative.
        const double magnitude = std::sqrt(std::max(0.0, (R(i, i) + 1.0) / 2.0));
        k[i] = (i != p && R(p, i) + R(i, p) < 0.0) ? -magnitude : magnitude;
    }
    w[0] = theta * k[0];
    w[1] = theta * k[1];
    w[2] = theta * k[2];
}

bool rqDecompose3x3(const matrix3<double>& M, matrix3<double>& K, matrix3<double>& Q) {
    // M is not read after this copy, so K or Q may be the same object as M.
    matrix3<double> A = M;

    // Mixes columns 1 and 2 to clear (2, 1). With a last row of (0, 3, 4), d = 5, c = -0.8 and s =
    // 0.6: the element becomes 3·(-0.8) + 4·0.6 = 0 and (2, 2) becomes -5.
    double d = std::sqrt(A(2, 1) * A(2, 1) + A(2, 2) * A(2, 2));
    double c = -A(2, 2) / d, s = A(2, 1) / d;
    matrix3<double> Qx;
    Qx(0, 0) = 1.0;
    Qx(1, 1) = c;
    Qx(1, 2) = -s;
    Qx(2, 1) = s;
    Qx(2, 2) = c;
    A = multiplyMatrix3x3(A, Qx);
    // Rounding can leave a tiny residue, while callers are promised an exact 0.
    A(2, 1) = 0.0;

    // Mixes columns 0 and 2 to clear (2, 0). Column 1 is untouched, so the zero at (2, 1)
    // survives.
    d = std::sqrt(A(2, 0) * A(2, 0) + A(2, 2) * A(2, 2));
    c = A(2, 2) / d;
    s = A(2, 0) / d;
    matrix3<double> Qy;
    Qy(0, 0) = c;
    Qy(0, 2) = s;
    Qy(1, 1) = 1.0;
    Qy(2, 0) = -s;
    Qy(2, 2) = c;
    A = multiplyMatrix3x3(A, Qy);
    A(2, 0) = 0.0;

    // Must come last: it mixes columns 0 and 1, whose last-row elements are both 0 by now, so the
    // last row stays as it is.
    d = std::sqrt(A(1, 0) * A(1, 0) + A(1, 1) * A(1, 1));
    c = -A(1, 1) / d;
    s = A(1, 0) / d;
    matrix3<double> Qz;
    Qz(0, 0) = c;
    Qz(0, 1) = -s;
    Qz(1, 0) = s;
    Qz(1, 1) = c;
    Qz(2, 2) = 1.0;
    A = multiplyMatrix3x3(A, Qz);
    A(1, 0) = 0.0;

    K = A;
    // A is now M·Qx·Qy·Qz, so M = K·Qzᵀ·Qyᵀ·Qxᵀ: the transposes appear in the reverse order of
    // application.
    Q = multiplyMatrix3x3(multiplyMatrix3x3(transposeMatrix3x3(Qz), transposeMatrix3x3(Qy)),
                          transposeMatrix3x3(Qx));
    return true;
}
