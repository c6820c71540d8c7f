/*
 * Checks the epipolar routines on configurations whose answer is known beforehand. Random two-view
 * scenes supply a pose and essential matrix, from which cameras or an F with chosen focal lengths
 * are built and then recovered. Small hand-made point sets pin down the inlier rules: strict
 * threshold, mask values and change count. Matrices are compared up to scale wherever a routine
 * leaves the scale open.
 */
#include "numerics/geometry/epipolar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/two_view_test_scene.h"

namespace {

// F = K2⁻ᵀ·E·K1⁻¹ for Kk = diag(fk, fk, 1).
void fundamentalOfFocals(const double* E, double f1, double f2, double* F) {
    // The diagonals of the inverse calibration matrices; the last entry is 1 because the principal
    // point is the origin, as focalLengthsFromFundamental requires. For f1 = f2 = 800, F[0]
    // becomes E[0] / 640000 while F[8] stays E[8].
    const double d1[3] = {1 / f1, 1 / f1, 1}, d2[3] = {1 / f2, 1 / f2, 1};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            F[3 * i + j] = d2[i] * E[3 * i + j] * d1[j];
}

// Cameras [I | 0] and [R | t] without intrinsics, so that their fundamental matrix is the
// essential matrix up to scale.
void cameraPair(const TwoViewScene& s, double* P1, double* P2) {
    for (int i = 0; i < 12; ++i)
        P1[i] = 0.0;
    P1[0] = P1[5] = P1[10] = 1.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            P2[4 * r + c] = s.R[3 * r + c];
        P2[4 * r + 3] = s.t[r];
    }
}

TEST(Epipolar, FundamentalFromCamerasIsTheEssentialMatrix) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 10; ++trial) {
        const TwoViewScene s = makeTwoViewScene(rng, 20);
        double P1[12], P2[12], F[9], E[9];
        cameraPair(s, P1, P2);
        fundamentalFromCameras(F, P1, P2);
        essentialFromTranslationRotation(E, s.R, s.t);
        EXPECT_LT(distanceUpToScale(F, E), 1e-12);
        // Both satisfy the constraint of the projected points.
        for (int i = 0; i < s.size(); ++i) {
            double l[3];
            // F carries the first point to a line in the second image, and the transposed E
            // carries the second point back to a line in the first, so both mapping helpers and
            // both directions are exercised.
            mapPoint(F, s.x1[2 * i], s.x1[2 * i + 1], l);
            EXPECT_NEAR(s.x2[2 * i] * l[0] + s.x2[2 * i + 1] * l[1] + l[2], 0.0, 1e-12);
            mapPointTransposed(E, s.x2[2 * i], s.x2[2 * i + 1], l);
            EXPECT_NEAR(s.x1[2 * i] * l[0] + s.x1[2 * i + 1] * l[1] + l[2], 0.0, 1e-12);
        }
        // Twenty residuals of at most about 1e-12 add up to some 2e-23, well under this limit.
        EXPECT_LT(algebraicEpipolarError(F, s.x1.data(), s.x2.data(), s.size(), nullptr), 1e-20);
    }
}

TEST(Epipolar, EpipolesAndCanonicalCamerasReproduceF) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 10; ++trial) {
        // Only the pose and E of the scene are used here, so one point is enough.
        const TwoViewScene s = makeTwoViewScene(rng, 1);
        double F[9];
        // The first focal length runs from 700 to 1150 over the ten trials, keeping the two
        // cameras different except at 900.
        fundamentalOfFocals(s.E, 700 + 50 * trial, 900, F);
        double e1[3], e2[3];
        epipoles(F, e1, e2);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(F[3 * r] * e1[0] + F[3 * r + 1] * e1[1] + F[3 * r + 2] * e1[2], 0.0, 1e-12);
            EXPECT_NEAR(e2[0] * F[r] + e2[1] * F[3 + r] + e2[2] * F[6 + r], 0.0, 1e-12);
        }
        // A zero vector would pass the null checks above, so the length is tested as well.
        EXPECT_NEAR(std::hypot(std::hypot(e1[0], e1[1]), e1[2]), 1.0, 1e-12);

        double P1[12], P2[12], G[9];
        canonicalCamerasFromFundamental(F, P1, P2);
        // Round trip from F to cameras and back. For a unit e with eᵀ·F = 0, [e]×[e]×F = -F, so F
        // returns up to a factor.
        fundamentalFromCameras(G, P1, P2);
        EXPECT_LT(distanceUpToScale(F, G), 1e-9);
    }
}

TEST(Epipolar, FocalLengthsFromFundamentalAreExact) {
    std::mt19937 rng(7);
    // One equal pair and two unequal ones, with the longer focal length on either side, so that
    // exchanged outputs would be noticed.
    const double focals[][2] = {{800, 800}, {500, 1200}, {2000, 650}};
    for (const auto& f : focals) {
        const TwoViewScene s = makeTwoViewScene(rng, 1);
        double F[9];
        fundamentalOfFocals(s.E, f[0], f[1], F);
        double f1 = 0, f2 = 0;
        ASSERT_TRUE(focalLengthsFromFundamental(F, &f1, &f2));
        // The tolerance is relative: 0.0008 for a focal length of 800.
        EXPECT_NEAR(f1, f[0], 1e-6 * f[0]);
        EXPECT_NEAR(f2, f[1], 1e-6 * f[1]);
        // A null output must skip only the write, not change the verdict.
        EXPECT_TRUE(focalLengthsFromFundamental(F, nullptr, &f2));
    }
}

TEST(Epipolar, FocalLengthsFailWithoutWritingForUndeterminedEpipoles) {
    // Forward motion: both epipoles sit at the image origin.
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // With no rotation and t along z, both epipoles are (0, 0, ±1), whose distance from the origin
    // is zero.
    const double t[3] = {0, 0, 1};
    double E[9];
    essentialFromTranslationRotation(E, R, t);
    // A square root cannot yield -1, so any write would show.
    double f1 = -1, f2 = -1;
    EXPECT_FALSE(focalLengthsFromFundamental(E, &f1, &f2));
    EXPECT_EQ(f1, -1);
    EXPECT_EQ(f2, -1);
}

// Sideways motion along x: the epipolar lines are the rows y = y1 in both
// images, and a correspondence's distance from its lines is |y2 − y1|.
class MarkInliers : public ::testing::Test {
protected:
    // Maps (x, y, 1) to the line (0, -1, y). Its normal has length 1 in both images, so the
    // residual y1 - y2 is already a distance.
    double F[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    std::vector<double> x1 = {0, 0, 10, 5, -3, 2, 4, 4};
    // These offsets are exact in binary, so the case where the distance equals the threshold does
    // not depend on rounding.
    std::vector<double> x2 = {7, 0, 2, 5.25, 1, 2.5, 4, 5};  // offsets 0, 0.25, 0.5, 1
};

TEST_F(MarkInliers, StrictThresholdAndChangeCount) {
    struct Case {
        double threshold;
        unsigned char before[4];
        unsigned char after[4];
        int changed;
    };
    const Case cases[] = {
        {0.5, {0, 0, 0, 0}, {1, 1, 0, 0}, 2},  // distance exactly t is out
        {0.5, {2, 2, 2, 2}, {1, 1, 0, 0}, 2},  // 2 kept as an inlier is no change
        {0.75, {1, 0, 1, 0}, {1, 1, 1, 0}, 1},
        {0.0, {1, 1, 1, 1}, {0, 0, 0, 0}, 4},  // nothing passes a zero threshold
        {1e-9, {0, 0, 0, 0}, {1, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        // The marker overwrites its mask, so each case works on a copy of its starting values.
        unsigned char mask[4];
        std::copy(c.before, c.before + 4, mask);
        EXPECT_EQ(markEpipolarInliers(F, x1.data(), x2.data(), 4, mask, c.threshold), c.changed)
            << "threshold " << c.threshold;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(mask[i], c.after[i]) << "threshold " << c.threshold << " entry " << i;
        // A second run over its own output must report no change, because the verdict depends on
        // the points and not on the old mask.
        EXPECT_EQ(markEpipolarInliers(F, x1.data(), x2.data(), 4, mask, c.threshold), 0);
    }
}

TEST_F(MarkInliers, FromCamerasAndAlgebraicError) {
    const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // The second camera sits one unit along x, which gives the fixture's F up to scale.
    const double P2[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
    unsigned char mask[4] = {0, 0, 0, 0};
    // A threshold of 0.3 lets offsets 0 and 0.25 through and stops 0.5 and 1.
    EXPECT_EQ(markEpipolarInliersFromCameras(P1, P2, x1.data(), x2.data(), 4, mask, 0.3), 2);
    EXPECT_EQ(mask[1], 1);
    EXPECT_EQ(mask[2], 0);
    // (y2 − y1)² summed over the used entries.
    const unsigned char used[4] = {1, 1, 0, 1};
    // Entry 2 is masked out, so its 0.5² = 0.25 is absent here and appears only in the sum with a
    // null mask.
    EXPECT_DOUBLE_EQ(algebraicEpipolarError(F, x1.data(), x2.data(), 4, used), 0.0625 + 1.0);
    EXPECT_DOUBLE_EQ(algebraicEpipolarError(F, x1.data(), x2.data(), 4, nullptr), 0.0625 + 0.25 + 1.0);
}

// Three cameras side by side; the last two triples have their third image
// moved off the point's true image.
TEST(Epipolar, MarkTrifocalInliersFromCameras) {
    const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const double P2[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
    // This camera is displaced along y, so the three centres do not lie on one line.
    const double P3[12] = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0};
    const double X[5][3] = {{0, 0, 2}, {1, 1, 4}, {-1, 0.5, 3}, {0.5, -0.5, 5}, {0.2, 0.3, 2.5}};
    // Shifts along x in the third image, across its vertical epipolar lines from the first view.
    // They are 20 and 5 times the threshold of 0.01 used below.
    const double shift[5] = {0, 0, 0, 0.2, -0.05};
    std::vector<double> x1, x2, x3;
    for (int i = 0; i < 5; ++i) {
        const double* p = X[i];
        x1.insert(x1.end(), {p[0] / p[2], p[1] / p[2]});
        // Projection by hand: the point (1, 1, 4) lands at (0.25, 0.25), (0, 0.25) and (0.25, 0)
        // in the three images.
        x2.insert(x2.end(), {(p[0] - 1) / p[2], p[1] / p[2]});
        x3.insert(x3.end(), {p[0] / p[2] + shift[i], (p[1] - 1) / p[2]});
    }
    const std::vector<unsigned char> expected = {1, 1, 1, 0, 0};
    std::vector<unsigned char> mask(5, 0);
    EXPECT_EQ(
        markTrifocalInliersFromCameras(P1, P2, P3, x1.data(), x2.data(), x3.data(), 5, mask.data(), 0.01), 3);
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(
        markTrifocalInliersFromCameras(P1, P2, P3, x1.data(), x2.data(), x3.data(), 5, mask.data(), 0.01), 0);
    // Starting from 2, the three inliers stay non-zero and do not count as changes; only the two
    // outliers do. The stored values still become exactly 1 and 0.
    std::vector<unsigned char> set(5, 2);
    EXPECT_EQ(
        markTrifocalInliersFromCameras(P1, P2, P3, x1.data(), x2.data(), x3.data(), 5, set.data(), 0.01), 2);
    EXPECT_EQ(set, expected);
}

}  // namespace
