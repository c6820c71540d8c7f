/*
 * Checks 4x4 inversion, product, transpose and identity against results reached another way: a
 * rigid transform's inverse from its transpose, a product from plain sums. Where inputs are small
 * integers or powers of two the match must be exact; the rigid inverses get a tolerance suited to
 * double or float. Calls that write over their own input are held to exact results too.
 */
#include "numerics/matrix4_inverse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// A rigid transform [R | t; 0 0 0 1] with R a rotation about z by 30 degrees.
template <class T>
void rigidTransform(T* m) {
    const T c = T(std::cos(0.5235987755982988)), s = T(std::sin(0.5235987755982988));
    const T values[16] = {c, -s, 0, T(1.5), s, c, 0, T(-2), 0, 0, 1, T(0.25), 0, 0, 0, 1};
    std::copy(values, values + 16, m);
}

template <class T>
void expectRigidInverse(const T* m, const T* inv, double tol) {
    // [Rᵀ | −Rᵀt; 0 0 0 1]
    for (int r = 0; r < 3; ++r) {
        T t = 0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(inv[4 * r + c], m[4 * c + r], tol);
            // Accumulates row r of −Rᵀt. For r = 0 this is −(0.866·1.5 + 0.5·(−2)), about −0.299.
            t -= m[4 * c + r] * m[4 * c + 3];
        }
        EXPECT_NEAR(inv[4 * r + 3], t, tol);
    }
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(inv[12 + c], c == 3 ? 1.0 : 0.0, tol);
}

TEST(Matrix4Inverse, IdentityAndRigidTransforms) {
    double I[16], inv[16];
    std::fill(I, I + 16, 0.0);
    I[0] = I[5] = I[10] = I[15] = 1.0;
    ASSERT_TRUE(tryInvertMatrix4x4(I, inv));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inv[i], I[i]);

    double m[16];
    rigidTransform(m);
    ASSERT_TRUE(tryInvertMatrix4x4(m, inv));
    expectRigidInverse(m, inv, 1e-15);

    float mf[16], invf[16];
    rigidTransform(mf);
    ASSERT_TRUE(tryInvertMatrix4x4(mf, invf));
    expectRigidInverse(mf, invf, 1e-6);
}

TEST(Matrix4Inverse, InPlace) {
    double m[16], expected[16];
    rigidTransform(m);
    // The determinant stays well away from 0, at about 0.963.
    m[12] = 0.125;  // not affine
    ASSERT_TRUE(tryInvertMatrix4x4(m, expected));
    ASSERT_TRUE(tryInvertMatrix4x4(m, m));
    // Both calls do the same arithmetic, so any difference would mean an input was read after it
    // had been overwritten.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], expected[i]);

    // The entries not set here are zero by default, and the diagonal holds powers of two, so the
    // reciprocals are exact.
    matrix4<double> a;
    a(0, 0) = 2;
    a(1, 1) = 4;
    a(2, 2) = 8;
    a(3, 3) = 0.5;
    ASSERT_TRUE(tryInvertMatrix4x4(a, a));
    EXPECT_EQ(a(0, 0), 0.5);
    EXPECT_EQ(a(2, 2), 0.125);
    EXPECT_EQ(a(3, 3), 2.0);
}

TEST(Matrix4Inverse, SingularIsReportedAndOutputUntouched) {
    double m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 1, 0, 1};  // rows 0 and 2 equal
    double out[16];
    // The fill value shows up any write made before the singular case is detected.
    std::fill(out, out + 16, 42.0);
    EXPECT_FALSE(tryInvertMatrix4x4(m, out));
    for (double v : out)
        EXPECT_EQ(v, 42.0);
    float mf[16], outf[16];
    std::copy(m, m + 16, mf);
    std::fill(outf, outf + 16, 42.0f);
    EXPECT_FALSE(tryInvertMatrix4x4(mf, outf));
    for (float v : outf)
        EXPECT_EQ(v, 42.0f);
}

TEST(Matrix4Inverse, NearlySingularIsStillInverted) {
    double m[16] = {};
    // The cofactors are about 1e-225, still normal doubles, so each diagonal entry of the inverse
    // is 1e-225 / 1e-300 = 1e75.
    m[0] = m[5] = m[10] = m[15] = 1e-75;  // determinant 1e-300
    double inv[16];
    ASSERT_TRUE(tryInvertMatrix4x4(m, inv));
    EXPECT_NEAR(inv[0] / 1e75, 1.0, 1e-12);
    EXPECT_NEAR(inv[15] / 1e75, 1.0, 1e-12);
}

TEST(Matrix4Inverse, ProductAndTransposeMayWriteOverTheirInputs) {
    double a[16], b[16], ab[16];
    for (int i = 0; i < 16; ++i) {
        // Products and sums of such small integers are exact, so the order of summation cannot
        // matter.
        a[i] = i + 1;
        b[i] = (i % 5) - 2.0;
    }
    multiplyMatrix4x4(a, b, ab);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * r + k] * b[4 * k + c];
            EXPECT_EQ(ab[4 * r + c], s);
        }
    double left[16], right[16];
    std::copy(a, a + 16, left);
    std::copy(b, b + 16, right);
    multiplyMatrix4x4(left, b, left);
    multiplyMatrix4x4(a, right, right);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(left[i], ab[i]);
        EXPECT_EQ(right[i], ab[i]);
    }

    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = float(i);
    transposeMatrix4x4(f, f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(f[4 * r + c], float(4 * c + r));

    // f still holds the transposed values, so the zeros have to be written as well as the ones at
    // 0, 5, 10 and 15.
    identityMatrix4x4(f);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(f[i], i % 5 == 0 ? 1.0f : 0.0f);
}

}  // namespace
