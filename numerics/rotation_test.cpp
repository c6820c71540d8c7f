/*
 * Checks the rotation conversions mainly by round trips: build a matrix from known angles or a
 * known axis, convert it back, and compare either the parameters or the matrix rebuilt from them.
 * Parameters are compared where they are unique; at half turns and gimbal lock the rebuilt matrix
 * decides as well, because several parameter sets describe one rotation. Two tables of axis orders
 * drive the Euler tests, one composing products left to right and the other in acting order.
 * Derivatives are compared with central differences, and the triangular split with a product of
 * known factors.
 */
#include "numerics/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const double kPi = std::acos(-1.0);

// Compares the nine elements by linear index; a tolerance of 0 asks for equal values.
void expectNear(const matrix3<double>& a, const matrix3<double>& b, double tol) {
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

matrix3<double> rotationOf(double x, double y, double z) {
    matrix3<double> R;
    const double w[3] = {x, y, z};
    angleAxisToRotation(w, R, nullptr);
    return R;
}

TEST(AngleAxis, ZeroVectorGivesIdentityAndGenerators) {
    const double w[3] = {0, 0, 0};
    matrix3<double> R;
    double D[27];
    // Zero length takes the early return of angleAxisToRotation, so this is the test that covers
    // its separate derivative code.
    angleAxisToRotation(w, R, D);
    matrix3<double> I;
    identityMatrix3x3(I);
    expectNear(R, I, 0);
    // Nine values per component of w, row by row. The 1 at position 11 is element (0, 2) of the
    // second block, the sine position of a rotation about y.
    const double expected[27] = {0, 0,  0, 0, 0, -1, 0,  1, 0,   // [e0]×
                                 0, 0,  1, 0, 0, 0,  -1, 0, 0,   // [e1]×
                                 0, -1, 0, 1, 0, 0,  0,  0, 0};  // [e2]×
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(D[i], expected[i]) << i;
}

TEST(AngleAxis, HalfTurnAboutX) {
    matrix3<double> expected;
    expected(0, 0) = 1;
    expected(1, 1) = expected(2, 2) = -1;
    // Not compared with tolerance 0, since the sine of the rounded π is about 1e-16, not 0.
    expectNear(rotationOf(kPi, 0, 0), expected, 1e-15);
}

TEST(AngleAxis, DerivativesMatchCentralDifferences) {
    // A general vector, a short one of length about 0.0024 where the derivative factors subtract
    // nearly equal numbers, one of angle about 2.8, and one along a single axis.
    const double vectors[][3] = {{0.3, -0.2, 0.5}, {1e-3, 2e-3, -1e-3}, {2.5, 1.0, -0.7}, {0, 0, 3.0}};
    // The truncation error of a central difference grows with step², about 1e-12 here, and the
    // rounding error with 1e-16 / step, about 1e-10; both stay well under the tolerance of 1e-8.
    const double step = 1e-6;
    for (const auto& w : vectors) {
        SCOPED_TRACE(testing::Message() << w[0] << ", " << w[1] << ", " << w[2]);
        matrix3<double> R;
        double D[27];
        angleAxisToRotation(w, R, D);
        for (int i = 0; i < 3; ++i) {
            double wp[3] = {w[0], w[1], w[2]}, wm[3] = {w[0], w[1], w[2]};
            wp[i] += step;
            wm[i] -= step;
            matrix3<double> Rp, Rm;
            angleAxisToRotation(wp, Rp, nullptr);
            angleAxisToRotation(wm, Rm, nullptr);
            for (int e = 0; e < 9; ++e)
                EXPECT_NEAR(D[9 * i + e], (Rp[e] - Rm[e]) / (2 * step), 1e-8)
                    << "d/dw" << i << " element " << e;
        }
    }
}

TEST(AngleAxis, RoundTripsThroughTheMatrix) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 50; ++trial) {
        double axis[3] = {u(rng), u(rng), u(rng)};
        const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // The angle runs from about 0.031 to 3.109. Staying below π keeps the vector unique, since
        // at π both signs of the axis give the same matrix, and keeps the sine large enough for
        // the regular branch of rotationToAngleAxis.
        const double angle = (trial + 0.5) / 50.0 * (kPi - 1e-3);
        const double w[3] = {axis[0] / norm * angle, axis[1] / norm * angle, axis[2] / norm * angle};
        matrix3<double> R = rotationOf(w[0], w[1], w[2]);
        double back[3];
        rotationToAngleAxis(R, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], w[i], 1e-9);

        // Any scale is removed by the decomposition.
        for (double& e : R.m)
            e *= 2.0;
        rotationToAngleAxis(R, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], w[i], 1e-9);
    }

    matrix3<double> I;
    identityMatrix3x3(I);
    double w[3];
    rotationToAngleAxis(I, w);
    // Exact comparison works because the small-angle branch assigns zeros and computes nothing.
    EXPECT_EQ(w[0], 0.0);
    EXPECT_EQ(w[1], 0.0);
    EXPECT_EQ(w[2], 0.0);
}

TEST(AngleAxis, HalfTurnsKeepTheirAxis) {
    const double s2 = 1 / std::sqrt(2.0), s3 = 1 / std::sqrt(3.0);
    // Several axes have a zero x component or components of opposite sign, where the signs of the
    // others can be settled only relative to a non-zero component.
    const double axes[][3] = {{1, 0, 0},    {0, 1, 0},    {0, 0, 1},     {0, s2, -s2},  {0, s2, s2},
                              {s2, 0, -s2}, {s2, -s2, 0}, {-s3, s3, s3}, {s3, -s3, s3}, {0.6, 0, -0.8}};
    for (const auto& k : axes) {
        SCOPED_TRACE(testing::Message() << k[0] << ", " << k[1] << ", " << k[2]);
        const matrix3<double> R = rotationOf(kPi * k[0], kPi * k[1], kPi * k[2]);
        double w[3];
        rotationToAngleAxis(R, w);
        // The axis comes back up to its overall sign (a half turn either way is the same rotation).
        const double sign = (w[0] * k[0] + w[1] * k[1] + w[2] * k[2]) < 0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(sign * w[i], kPi * k[i], 1e-7);
        // This comparison needs no sign correction, as both directions of the axis rebuild the
        // same matrix.
        expectNear(rotationOf(w[0], w[1], w[2]), R, 1e-7);
    }
}

using EulerFactor = void (*)(const matrix3<double>&, double&, double&, double&);

// One row per factorisation under test, tying the function to the product it must invert; axes is
// read by product, middleAngle and lastAngle.
struct EulerOrder {
    const char* name;
    EulerFactor factor;
    char axes[3];  // the product, left to right
};

const EulerOrder kOrders[] = {
    {"XYZ", eulerFactorXYZ, {'x', 'y', 'z'}}, {"XZY", eulerFactorXZY, {'x', 'z', 'y'}},
    {"YXZ", eulerFactorYXZ, {'y', 'x', 'z'}}, {"YZX", eulerFactorYZX, {'y', 'z', 'x'}},
    {"ZXY", eulerFactorZXY, {'z', 'x', 'y'}}, {"ZYX", eulerFactorZYX, {'z', 'y', 'x'}},
};

matrix3<double> product(const EulerOrder& order, double x, double y, double z) {
    matrix3<double> M;
    identityMatrix3x3(M);
    for (char axis : order.axes) {
        matrix3<double> R;
        if (axis == 'x')
            rotationMatrixX(R, x);
        else if (axis == 'y')
            rotationMatrixY(R, y);
        else
            rotationMatrixZ(R, z);
        // Multiplying on the right keeps the axes in reading order: YXZ gives Ry(y)·Rx(x)·Rz(z).
        // The angle is picked by axis letter, not by position.
        M = multiplyMatrix3x3(M, R);
    }
    return M;
}

// Returns a reference to the caller's variable, so the tests can overwrite the middle angle as
// well as read it. For YZX this is z.
double& middleAngle(const EulerOrder& order, double& x, double& y, double& z) {
    return order.axes[1] == 'x' ? x : (order.axes[1] == 'y' ? y : z);
}

// The angle that a factorisation sets to 0 at gimbal lock: for YZX this is x.
double& lastAngle(const EulerOrder& order, double& x, double& y, double& z) {
    return order.axes[2] == 'x' ? x : (order.axes[2] == 'y' ? y : z);
}

TEST(Euler, AllOrdersRoundTrip) {
    std::mt19937 rng(4);
    // The outer angles stay inside ±π, the range of atan2, and the middle one inside ±π/2, the
    // range of asin. Beyond these a different but equivalent triple would come back and the
    // comparison would fail.
    std::uniform_real_distribution<double> full(-3.0, 3.0), half(-1.5, 1.5);
    for (const EulerOrder& order : kOrders) {
        SCOPED_TRACE(order.name);
        for (int trial = 0; trial < 20; ++trial) {
            double in[3] = {full(rng), full(rng), full(rng)};
            // Replaces the third of the wide draws that belongs to the middle axis.
            middleAngle(order, in[0], in[1], in[2]) = half(rng);
            double x, y, z;
            order.factor(product(order, in[0], in[1], in[2]), x, y, z);
            EXPECT_NEAR(x, in[0], 1e-12);
            EXPECT_NEAR(y, in[1], 1e-12);
            EXPECT_NEAR(z, in[2], 1e-12);
        }
    }
}

TEST(Euler, GimbalLockStillReproducesTheMatrix) {
    for (const EulerOrder& order : kOrders) {
        for (double middle : {kPi / 2, -kPi / 2}) {
            SCOPED_TRACE(testing::Message() << order.name << " middle " << middle);
            double in[3] = {0.4, -0.7, 1.1};
            middleAngle(order, in[0], in[1], in[2]) = middle;
            matrix3<double> M = product(order, in[0], in[1], in[2]);
            // Make the gimbal element exactly ±1, as a clean pose produces it.
            for (double& e : M.m)
                if (std::fabs(std::fabs(e) - 1.0) < 1e-15)
                    e = e > 0 ? 1.0 : -1.0;
            double x, y, z;
            order.factor(M, x, y, z);
            // The factorisations detect the lock by exact comparison, so without the snapping
            // above a rounded element could take the regular branch, and this angle need not be 0.
            EXPECT_EQ(lastAngle(order, x, y, z), 0.0);
            EXPECT_NEAR(std::fabs(middleAngle(order, x, y, z)), kPi / 2, 1e-15);
            // The input angles need not return: for XYZ with y = π/2, x = 0.4 and z = 1.1 come
            // back as x = 1.5 and z = 0. The matrix is what must agree, and it also settles the
            // sign that fabs ignores above.
            expectNear(product(order, x, y, z), M, 1e-12);
        }
    }
}

TEST(RqDecompose, FactorsAreExactlyTriangularAndOrthogonal) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-2, 2);
    for (int trial = 0; trial < 20; ++trial) {
        matrix3<double> T;  // upper triangular
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j)
                T(i, j) = u(rng);
        // A triangular matrix times a rotation has a known split, so the result can be held
        // against T.
        const matrix3<double> M = multiplyMatrix3x3(T, rotationOf(u(rng), u(rng), u(rng)));
        matrix3<double> K, Q;
        ASSERT_TRUE(rqDecompose3x3(M, K, Q));
        // Compared exactly because rqDecompose3x3 assigns these zeros; the product below has
        // rounding and gets a tolerance.
        EXPECT_EQ(K(1, 0), 0.0);
        EXPECT_EQ(K(2, 0), 0.0);
        EXPECT_EQ(K(2, 1), 0.0);
        expectNear(multiplyMatrix3x3(K, Q), M, 1e-12);
        matrix3<double> I;
        identityMatrix3x3(I);
        expectNear(multiplyMatrix3x3(Q, transposeMatrix3x3(Q)), I, 1e-14);
        // The triangular factor agrees with T up to the signs of its columns.
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(std::fabs(K(j, j)), std::fabs(T(j, j)), 1e-12);
    }
}

}  // namespace

namespace {

// Returns the matrix by value so that it can stand directly inside a product; a letter other than
// x or y is taken as z.
matrix3<double> elementary(char axis, double angle) {
    matrix3<double> R;
    if (axis == 'x')
        rotationMatrixX(R, angle);
    else if (axis == 'y')
        rotationMatrixY(R, angle);
    else
        rotationMatrixZ(R, angle);
    return R;
}

// One acting order: the rotation named first acts first on a vector, so it stands last in the
// product.
struct ActingOrder {
    // Lower case matters: the tests turn a letter into a component by subtracting 'x', which gives
    // 0, 1 and 2 for x, y and z.
    const char* axes;
    vector3<double> (*fromMatrix)(const matrix3<double>&);
};

const ActingOrder kActingOrders[] = {
    {"xyz", eulerXYZFromMatrix}, {"xzy", eulerXZYFromMatrix}, {"yxz", eulerYXZFromMatrix},
    {"yzx", eulerYZXFromMatrix}, {"zxy", eulerZXYFromMatrix}, {"zyx", eulerZYXFromMatrix},
};

matrix3<double> acting(const ActingOrder& order, const vector3<double>& angles) {
    matrix3<double> R;
    identityMatrix3x3(R);
    for (int k = 0; k < 3; ++k) {
        const char axis = order.axes[k];
        // Multiplying on the left puts later rotations further left, the opposite of product
        // above: "xyz" builds Rz·Ry·Rx.
        R = multiplyMatrix3x3(elementary(axis, angles[axis - 'x']), R);
    }
    return R;
}

TEST(EulerFromMatrix, RecoversKnownAnglesInEveryOrder) {
    // Angles in acting order: first, middle (inside ±90 degrees), last.
    const vector3<double> cases[] = {{0.3, -0.7, 1.1}, {-2.5, 1.2, -0.4}, {3.0, 0.0, -3.0}, {0, 0, 0}};
    for (const ActingOrder& order : kActingOrders) {
        for (const vector3<double>& turns : cases) {
            vector3<double> in;
            for (int k = 0; k < 3; ++k)
                in[order.axes[k] - 'x'] = turns[k];
            SCOPED_TRACE(testing::Message() << order.axes << " " << in.x << " " << in.y << " " << in.z);
            const vector3<double> out = order.fromMatrix(acting(order, in));
            EXPECT_NEAR(out.x, in.x, 1e-12);
            EXPECT_NEAR(out.y, in.y, 1e-12);
            EXPECT_NEAR(out.z, in.z, 1e-12);
        }
    }
}

// At ±90 degrees about the middle axis only the sum or difference of the outer angles is
// defined: the angle acting first comes back 0 and the others still reproduce the rotation, for
// both signs.
TEST(EulerFromMatrix, GimbalLockReproducesTheRotationForBothSigns) {
    for (const ActingOrder& order : kActingOrders) {
        // Component numbers of the two axes that matter at the lock: for "zxy" middle is 0 and
        // first is 2.
        const int middle = order.axes[1] - 'x', first = order.axes[0] - 'x';
        for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << order.axes << " middle " << sign * 90);
            vector3<double> in(0.4, -0.7, 1.1);
            in[middle] = sign * kPi / 2;
            matrix3<double> M = acting(order, in);
            // The product can miss ±1 by a rounding step, which would send the exact comparison in
            // the factorisation to its regular branch.
            for (double& e : M.m)
                if (std::fabs(std::fabs(e) - 1.0) < 1e-15)
                    e = e > 0 ? 1.0 : -1.0;
            const vector3<double> out = order.fromMatrix(M);
            EXPECT_EQ(out[first], 0.0);
            // The sign is compared too. For "xyz" at +90 degrees, x = 0.4 and z = 1.1 come back as
            // x = 0 and z = 0.7; at -90 degrees z is 1.5.
            EXPECT_NEAR(out[middle], sign * kPi / 2, 1e-15);
            expectNear(acting(order, out), M, 1e-12);
        }
    }
}

}  // namespace
