/*
 * Checks the flag rules of ChunkTransform, the way a matrix is split into its three parts, and the
 * angle conversions in both directions. Fixed matrices pin the signs and the order of the
 * products, which round trips alone would miss if a builder and its inverse changed together. The
 * pole cases compare either the folded angles or the rebuilt matrix, since the input angles cannot
 * be recovered there.
 */
#include "document/records/chunk_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const double kCos30 = std::sqrt(3.0) / 2.0;

void expectMatrix(const matrix3d& M, const double (&rows)[3][3], double tolerance) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(M(i, j), rows[i][j], tolerance) << "element " << i << ", " << j;
}

// Components are compared as plain numbers with no wrapping, so 0 and 360 degrees count as
// different.
void expectAngles(const vector3d& angles, double a, double b, double c, double tolerance = 1e-9) {
    EXPECT_NEAR(angles.x, a, tolerance);
    EXPECT_NEAR(angles.y, b, tolerance);
    EXPECT_NEAR(angles.z, c, tolerance);
}

TEST(ChunkTransform, UnsetPartsAreNeutralWhateverIsStored) {
    ChunkTransform t;
    // The fields are filled directly and the flags stay off, so the exact comparisons below show
    // that stored numbers alone have no effect.
    t.storedTranslation = {1, 2, 3};
    t.storedScale = 5.0;
    t.storedRotation = matrixFromYawPitchRoll(30, 0, 0);
    EXPECT_EQ(t.translation(), vector3d());
    EXPECT_EQ(t.scale(), 1.0);
    const matrix4d M = t.matrix();
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(M(i, j), i == j ? 1.0 : 0.0);

    // Each flag brings in its own part only.
    t.scaleSet = true;
    EXPECT_EQ(t.matrix()(0, 0), 5.0);
    EXPECT_EQ(t.matrix()(0, 3), 0.0);
    t.translationSet = true;
    EXPECT_EQ(t.matrix()(2, 3), 3.0);
    EXPECT_EQ(t.matrix()(0, 1), 0.0);
    t.rotationSet = true;
    // Yaw 30 gives R01 = sin(30°) = 0.5, which the scale of 5 turns into 2.5.
    EXPECT_NEAR(t.matrix()(0, 1), 5.0 * 0.5, 1e-15);
}

TEST(ChunkTransform, SetMatrixRoundTripAndScaleRules) {
    // Three nonzero angles fill the whole block, so a swapped row, column or sign would show in
    // the round trip.
    const matrix3d R = matrixFromYawPitchRoll(40, -20, 10);
    matrix4d M;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M(i, j) = 2.0 * R(i, j);
    M(0, 3) = 1;
    M(1, 3) = 2;
    M(2, 3) = 3;
    M(3, 3) = 1;

    ChunkTransform t;
    EXPECT_DOUBLE_EQ(t.setMatrix(M), 2.0);
    EXPECT_TRUE(t.translationSet && t.rotationSet && t.scaleSet);
    EXPECT_DOUBLE_EQ(t.scale(), 2.0);
    EXPECT_EQ(t.translation(), vector3d(1, 2, 3));
    const matrix4d back = t.matrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(back[i], M[i], 1e-14) << i;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(t.rotation()[i], R[i], 1e-15) << i;

    // M33 = 2 halves the translation, not the rotation or scale.
    M(3, 3) = 2.0;
    t.setMatrix(M);
    EXPECT_EQ(t.translation(), vector3d(0.5, 1, 1.5));
    EXPECT_DOUBLE_EQ(t.scale(), 2.0);
    EXPECT_NEAR(t.rotation()(0, 0), R(0, 0), 1e-15);

    // A zero block gives scale 0 and a zero rotation.
    EXPECT_EQ(t.setMatrix(matrix4d()), 0.0);
    // The call above also turned rotationSet on, so rotation() returns the stored zero matrix and
    // not the identity.
    EXPECT_EQ(t.rotation()(1, 1), 0.0);
}

TEST(RotationAngles, YawPitchRollMatrices) {
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Yaw 90 is Rz(−90): the x axis goes to −y, so column 0 is (0, −1, 0).
    const double yaw90[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const double pitch30[3][3] = {{1, 0, 0}, {0, kCos30, -0.5}, {0, 0.5, kCos30}};
    expectMatrix(matrixFromYawPitchRoll(0, 0, 0), identity, 0);
    expectMatrix(matrixFromYawPitchRoll(90, 0, 0), yaw90, 1e-15);
    expectMatrix(matrixFromYawPitchRoll(0, 30, 0), pitch30, 1e-15);
}

TEST(RotationAngles, YawPitchRollFromMatrix) {
    struct Case {
        double in[3];
        double out[3];
        // Degrees. Only the last case widens it: just past the limit the fold is approximate, and
        // yaw comes out near 10.02 instead of 10.
        double tolerance = 1e-9;
    } cases[] = {
        {{90, 0, 0}, {90, 0, 0}},
        {{270, 0, 0}, {270, 0, 0}},
        {{-90, 0, 0}, {270, 0, 0}},  // yaw is never negative
        {{0, 0, 0}, {0, 0, 0}},
        {{30, 10, -5}, {30, 10, -5}},
        {{359, 45, 170}, {359, 45, 170}},
        // Pitch at ±90 degrees: the whole turn about the vertical goes into yaw.
        {{30, 90, 20}, {10, 90, 0}},
        {{30, -90, 20}, {50, -90, 0}},
        // Just inside the 0.999 limit the angles come back; just past it roll folds into yaw
        // and pitch snaps to 90.
        {{30, 87.4, 20}, {30, 87.4, 20}},
        {{30, 87.5, 20}, {10, 90, 0}, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in[0] << ", " << c.in[1] << ", " << c.in[2]);
        const vector3d angles = yawPitchRollFromMatrix(matrixFromYawPitchRoll(c.in[0], c.in[1], c.in[2]));
        expectAngles(angles, c.out[0], c.out[1], c.out[2], c.tolerance);
        // A yaw a hair below 0 would pass the tolerance above, so the range is tested on its own.
        EXPECT_GE(angles.x, 0.0);
        EXPECT_LT(angles.x, 360.0);
    }
}

TEST(RotationAngles, OmegaPhiKappaAndPhiOmegaKappaRoundTrips) {
    // The middle value is phi in the first convention and omega in the second. It stays within ±90
    // because asin returns nothing outside that range, while the outer two may lie anywhere in a
    // full turn.
    const double cases[][3] = {{10, 20, 30}, {-170, -45, 100}, {45, -30, -120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
        expectAngles(omegaPhiKappaFromMatrix(matrixFromOmegaPhiKappa(c[0], c[1], c[2])), c[0], c[1], c[2]);
        expectAngles(phiOmegaKappaFromMatrix(matrixFromPhiOmegaKappa(c[0], c[1], c[2])), c[0], c[1], c[2]);
    }
    // The products as named: omega-phi-kappa is the transpose of Rx(omega)·Ry(phi)·Rz(kappa), so
    // a lone omega turns the other way; phi-omega-kappa applies phi first.
    const double omega90[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    expectMatrix(matrixFromOmegaPhiKappa(90, 0, 0), omega90, 1e-15);
    const matrix3d opk = matrixFromOmegaPhiKappa(10, 20, 30);
    // Both calls use omega 10, phi 20 and kappa 30; only the argument order and the order of the
    // product differ.
    const matrix3d pok = matrixFromPhiOmegaKappa(20, 10, 30);
    EXPECT_GT(std::fabs(opk(0, 2) - pok(0, 2)), 1e-3);
}

TEST(RotationAngles, GimbalCasesOfTheOtherConventions) {
    // phi = 90 degrees: R20 = 1, omega becomes 0 and the rest goes into kappa.
    const vector3d opk = omegaPhiKappaFromMatrix(matrixFromOmegaPhiKappa(25, 90, 40));
    // Exact, because the pole branch assigns 0 and does not compute it.
    EXPECT_EQ(opk.x, 0.0);
    EXPECT_NEAR(opk.y, 90.0, 1e-6);
    // The angles themselves differ, as omega 25 and kappa 40 come back as 0 and 65, so the test
    // compares the rotations they build.
    const matrix3d back = matrixFromOmegaPhiKappa(opk.x, opk.y, opk.z);
    const matrix3d original = matrixFromOmegaPhiKappa(25, 90, 40);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(back[i], original[i], 1e-6) << i;

    // Entries rounded just past ±1 are clamped before asin instead of giving NaN.
    matrix3d R;
    // Doubles just above 1 are about 2.2e-16 apart, so this sum does not round back to 1.
    R(2, 0) = 1.0 + 4e-16;
    R(0, 1) = R(1, 2) = 1.0;
    const vector3d clamped = omegaPhiKappaFromMatrix(R);
    EXPECT_DOUBLE_EQ(clamped.y, 90.0);
    matrix3d S;
    S(2, 1) = -1.0 - 4e-16;
    S(0, 0) = S(1, 2) = 1.0;
    const vector3d clamped2 = phiOmegaKappaFromMatrix(S);
    // R21 near −1 gives an asin of −90 degrees, and the function negates it to omega = +90.
    EXPECT_DOUBLE_EQ(clamped2.y, 90.0);
    EXPECT_EQ(clamped2.x, 0.0);
    EXPECT_FALSE(std::isnan(clamped2.z));
}

}  // namespace
