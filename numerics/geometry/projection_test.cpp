/*
 * Tests the projection matrix functions on random cameras whose K, R and C are known in advance.
 * Composed matrices are decomposed, normalised or moved to another frame, then compared with the
 * known parts or by the image points they produce. Fixed cases cover absent arguments, a singular
 * left block and products written over their own operand.
 */
#include "numerics/geometry/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "numerics/rotation.h"

namespace {

struct Camera {
    double K[9], R[9], C[3], P[12];
};

// Both focal entries stay positive (700 to 900 and 690 to 890) and K[8] is 1, so det(K·R) > 0.
// That makes the generated K and R the very pair that decomposition must return, with no sign left
// open.
Camera randomCamera(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    Camera cam;
    const double K[9] = {800 + 100 * u(rng),
                         0.5 * u(rng),
                         320 + 10 * u(rng),
                         0,
                         790 + 100 * u(rng),
                         240 + 10 * u(rng),
                         0,
                         0,
                         1};
    std::copy(K, K + 9, cam.K);
    const double w[3] = {u(rng), u(rng), u(rng)};
    matrix3<double> R;
    angleAxisToRotation(w, R, nullptr);
    std::copy(R.m, R.m + 9, cam.R);
    for (double& c : cam.C)
        c = 5 * u(rng);
    composeProjectionMatrix(cam.P, cam.K, cam.R, cam.C);
    return cam;
}

// Inhomogeneous image point of X under P.
void project(const double* P, const double* X, double* x) {
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = P[4 * r] * X[0] + P[4 * r + 1] * X[1] + P[4 * r + 2] * X[2] + P[4 * r + 3];
    x[0] = h[0] / h[2];
    x[1] = h[1] / h[2];
}

TEST(Projection, ComposeDefaults) {
    double P[12];
    ASSERT_TRUE(composeProjectionMatrix(P, nullptr, nullptr, nullptr));
    const double expected[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The last column is formed by negation and may be −0.0, which still compares equal to 0.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(P[i], expected[i]);
    EXPECT_FALSE(composeProjectionMatrix(nullptr, nullptr, nullptr, nullptr));
}

TEST(Projection, DecomposeRecoversTheParts) {
    std::mt19937 rng(21);
    for (int trial = 0; trial < 20; ++trial) {
        const Camera cam = randomCamera(rng);
        double K[9], R[9], C[3];
        ASSERT_TRUE(decomposeProjectionMatrix(cam.P, K, R, C));
        for (int i = 0; i < 9; ++i) {
            // The tolerance for K is looser because its entries reach about 900, while those of R
            // stay within 1 and those of C within 5.
            EXPECT_NEAR(K[i], cam.K[i], 1e-9);
            EXPECT_NEAR(R[i], cam.R[i], 1e-12);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(C[i], cam.C[i], 1e-12);
        double center[3];
        ASSERT_TRUE(projectionMatrixCenter(cam.P, center));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(center[i], cam.C[i], 1e-12);

        // −P: the same rotation and centre, K negated.
        double negP[12];
        for (int i = 0; i < 12; ++i)
            negP[i] = -cam.P[i];
        // Negating a 3x3 block flips its determinant, so the sign must end up in K for R to stay a
        // rotation.
        ASSERT_TRUE(decomposeProjectionMatrix(negP, K, R, C));
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(K[i], -cam.K[i], 1e-9);
            EXPECT_NEAR(R[i], cam.R[i], 1e-12);
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(C[i], cam.C[i], 1e-12);
    }
}

TEST(Projection, NormalizeMakesPAndMinusPAgree) {
    std::mt19937 rng(22);
    const Camera cam = randomCamera(rng);
    double scaled[12], negated[12];
    for (int i = 0; i < 12; ++i) {
        // cam.K has 1 at the bottom right, so cam.P is already the normalised form. The two inputs
        // need the factors 1/3.5 and −4 to return to it.
        scaled[i] = 3.5 * cam.P[i];
        negated[i] = -0.25 * cam.P[i];
    }
    ASSERT_TRUE(normalizeProjectionMatrix(scaled));
    ASSERT_TRUE(normalizeProjectionMatrix(negated));
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(scaled[i], cam.P[i], 1e-9 * (1 + std::fabs(cam.P[i])));
        EXPECT_NEAR(negated[i], cam.P[i], 1e-9 * (1 + std::fabs(cam.P[i])));
    }
    double K[9], R[9], C[3];
    decomposeProjectionMatrix(negated, K, R, C);
    EXPECT_NEAR(K[8], 1.0, 1e-15);
}

TEST(Projection, SingularLeftBlockHasNoFiniteCentre) {
    // Row 0 of M is zero: the centre lies at infinity.
    double P[12] = {0, 0, 0, 2, 0, 3, 1, 4, 0, 1, 2, 6};
    double K[9], R[9], C[3];
    ASSERT_TRUE(decomposeProjectionMatrix(P, K, R, C));
    for (double c : C)
        EXPECT_TRUE(std::isnan(c));
    // Normalising keeps the last column, scaled with the rest, instead of
    // rebuilding it from the missing centre.
    const double k22 = K[8];
    // Row 2 of M is k22 times the last row of R, so the size of k22 is √(1 + 4), about 2.236. The
    // expected values below divide by it and would mean nothing if it were 0.
    ASSERT_NE(k22, 0.0);
    double normalized[12];
    std::copy(P, P + 12, normalized);
    ASSERT_TRUE(normalizeProjectionMatrix(normalized));
    // Covers the last column as well: 2, 4 and 6 must be divided by the same k22 as the left
    // block.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(normalized[i], P[i] / k22, 1e-12) << i;
}

TEST(Projection, CanonicalCamerasKeepTheImages) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> u(-3, 3);
    for (int trial = 0; trial < 10; ++trial) {
        const Camera c1 = randomCamera(rng), c2 = randomCamera(rng), c3 = randomCamera(rng);
        double P1[12], P2[12], P3[12];
        std::copy(c1.P, c1.P + 12, P1);
        std::copy(c2.P, c2.P + 12, P2);
        std::copy(c3.P, c3.P + 12, P3);
        ASSERT_TRUE(canonicalizeCameraTriple(P1, P2, P3));
        // Exact comparison holds because these entries are assigned as 0.0 rather than computed.
        EXPECT_EQ(P1[3], 0.0);
        EXPECT_EQ(P1[7], 0.0);
        EXPECT_EQ(P1[11], 0.0);

        double Q1[12], Q2[12];
        std::copy(c1.P, c1.P + 12, Q1);
        std::copy(c2.P, c2.P + 12, Q2);
        ASSERT_TRUE(canonicalizeCameraPair(Q1, Q2));
        for (int i = 0; i < 12; ++i) {
            // Pair and triple decompose the same first camera in the same way, so this result must
            // match to the last bit.
            EXPECT_EQ(Q1[i], P1[i]);
            EXPECT_NEAR(Q2[i], P2[i], 1e-9);
        }

        // The matrices may change, but the images may not: the old camera applied to X and the new
        // one applied to the moved point Xc must give the same pixel. The same Xc serves all three
        // cameras, since they share the first one's frame.
        for (int n = 0; n < 10; ++n) {
            const double X[3] = {u(rng), u(rng), u(rng)};
            // X' = R1·(X − C1)
            double Xc[3];
            for (int r = 0; r < 3; ++r)
                Xc[r] = c1.R[3 * r] * (X[0] - c1.C[0]) + c1.R[3 * r + 1] * (X[1] - c1.C[1]) +
                        c1.R[3 * r + 2] * (X[2] - c1.C[2]);
            const double* before[3] = {c1.P, c2.P, c3.P};
            const double* after[3] = {P1, P2, P3};
            for (int v = 0; v < 3; ++v) {
                double a[2], b[2];
                project(before[v], X, a);
                project(after[v], Xc, b);
                // Points near a camera's focal plane project far out: compare relatively.
                EXPECT_NEAR(a[0], b[0], 1e-9 * (1 + std::fabs(a[0])));
                EXPECT_NEAR(a[1], b[1], 1e-9 * (1 + std::fabs(a[1])));
            }
        }
    }
}

TEST(Projection, ProductsMayReplaceTheirOperand) {
    // The entries are small integers (B from −5 to 6, A within ±2, T within ±3), so every product
    // and sum is exact in double and EXPECT_EQ is justified.
    double B[12], A[9], T[16];
    for (int i = 0; i < 12; ++i)
        B[i] = i - 5.0;
    for (int i = 0; i < 9; ++i)
        A[i] = (i * 7) % 5 - 2.0;
    for (int i = 0; i < 16; ++i)
        T[i] = (i * 3) % 7 - 3.0;

    double AB[12], copy[12];
    multiply3x3By3x4(B, A, AB);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(AB[4 * r + c], A[3 * r] * B[c] + A[3 * r + 1] * B[4 + c] + A[3 * r + 2] * B[8 + c]);
    std::copy(B, B + 12, copy);
    // The null output makes the product replace its own operand, which goes wrong if elements are
    // written before all are computed.
    multiply3x3By3x4(copy, A, nullptr);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(copy[i], AB[i]);

    double PT[12];
    multiply3x4By4x4(B, T, PT);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(PT[4 * r + c], B[4 * r] * T[c] + B[4 * r + 1] * T[4 + c] + B[4 * r + 2] * T[8 + c] +
                                         B[4 * r + 3] * T[12 + c]);
    std::copy(B, B + 12, copy);
    // Here the operand is replaced by naming it as the output instead of passing null.
    multiply3x4By4x4(copy, T, copy);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(copy[i], PT[i]);
}

}  // namespace
