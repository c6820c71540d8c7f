/*
 * Checks the fundamental-matrix estimators against synthetic pixel scenes whose true matrix is
 * known. makePixelScene turns a calibrated scene into pixels, and the tests compare results
 * through distanceUpToScale because F has no fixed scale or sign. Rank and norm are tested
 * separately through smallestSingularValueRatio and frobeniusNorm. Noise-free scenes test
 * accuracy, while noisy ones show that the constraints hold even when the data do not fit exactly.
 */
#include "numerics/geometry/fundamental.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/two_view_test_scene.h"
#include "numerics/matrix.h"
#include "numerics/svd.h"

namespace {

// A pixel scene: K = [[f, 0, cx], [0, f, cy], [0, 0, 1]] in both images, F its
// fundamental matrix and p1, p2 the pixel points, optionally with noise.
struct PixelScene {
    double F[9];
    std::vector<double> p1, p2;
};

PixelScene makePixelScene(std::mt19937& rng, int n, double noise) {
    const TwoViewScene s = makeTwoViewScene(rng, n);
    const double f = 800, cx = 320, cy = 240;
    // The inverse of K: pixel x = 1120 becomes 1120/800 − 320/800 = 1.
    const double Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    PixelScene p;
    double EKi[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EKi[3 * i + j] = s.E[3 * i] * Ki[j] + s.E[3 * i + 1] * Ki[3 + j] + s.E[3 * i + 2] * Ki[6 + j];
    // F = K⁻ᵀ·E·K⁻¹, so the pixel points below satisfy the epipolar equation that the calibrated
    // points satisfy with E.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.F[3 * i + j] = Ki[i] * EKi[j] + Ki[3 + i] * EKi[3 + j] + Ki[6 + i] * EKi[6 + j];
    // The distribution requires a positive deviation, so a noise-free scene passes 1 and then
    // never draws from it.
    std::normal_distribution<double> g(0.0, noise > 0 ? noise : 1.0);
    for (int i = 0; i < n; ++i) {
        p.p1.push_back(f * s.x1[2 * i] + cx + (noise > 0 ? g(rng) : 0.0));
        p.p1.push_back(f * s.x1[2 * i + 1] + cy + (noise > 0 ? g(rng) : 0.0));
        p.p2.push_back(f * s.x2[2 * i] + cx + (noise > 0 ? g(rng) : 0.0));
        p.p2.push_back(f * s.x2[2 * i + 1] + cy + (noise > 0 ? g(rng) : 0.0));
    }
    return p;
}

// Close to 0 for a matrix of rank 2 and independent of its scale, as both singular values grow
// alike.
double smallestSingularValueRatio(const double* F) {
    double A[9], w[3], work[6];
    for (int k = 0; k < 9; ++k)
        A[k] = F[k];
    computeSvd(A, 3, 3, 3, w, nullptr, 3, nullptr, 3, work);
    return w[2] / w[0];
}

double frobeniusNorm(const double* F) {
    double s = 0.0;
    for (int k = 0; k < 9; ++k)
        s += F[k] * F[k];
    return std::sqrt(s);
}

TEST(FundamentalSevenPoint, OneSolutionIsTheTrueMatrix) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial) {
        const PixelScene s = makePixelScene(rng, 7, 0.0);
        double F[27];
        const int count = fundamentalSevenPoint(F, s.p1.data(), s.p2.data());
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 3);
        // Up to three matrices fit seven points exactly and their order carries no meaning, so the
        // closest one counts.
        double best = 1e300;
        for (int k = 0; k < count; ++k) {
            // The solver stores this element as the literal 1.0 rather than a quotient, which
            // makes exact comparison possible.
            EXPECT_EQ(F[9 * k + 8], 1.0);
            best = std::fmin(best, distanceUpToScale(F + 9 * k, s.F));
        }
        EXPECT_LT(best, 1e-5) << "trial " << trial;
    }
}

TEST(FundamentalEightPoint, RankTwoUnitNormAndExact) {
    std::mt19937 rng(13);
    for (int trial = 0; trial < 10; ++trial) {
        const PixelScene exact = makePixelScene(rng, 8, 0.0);
        double F[9];
        ASSERT_EQ(fundamentalEightPoint(F, exact.p1.data(), exact.p2.data(), 8, nullptr), 8);
        EXPECT_LT(distanceUpToScale(F, exact.F), 1e-7);

        // With noise, the linear solution generally has rank 3, so the ratio below tests the
        // rank-2 step and not just the data.
        const PixelScene noisy = makePixelScene(rng, 50, 0.5);
        ASSERT_EQ(fundamentalEightPoint(F, noisy.p1.data(), noisy.p2.data(), 50, nullptr), 50);
        EXPECT_LT(smallestSingularValueRatio(F), 1e-12);
        EXPECT_NEAR(frobeniusNorm(F), 1.0, 1e-12);
    }
}

TEST(FundamentalEightPoint, RefusesTooFewOrCoincidentPoints) {
    std::mt19937 rng(17);
    const PixelScene s = makePixelScene(rng, 8, 0.0);
    // The value 7 marks elements that were never written: both refused calls must leave F alone.
    double F[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    // One of eight correspondences is switched off, leaving seven, one short of the minimum.
    const unsigned char oneOff[8] = {1, 1, 1, 0, 1, 1, 1, 1};
    EXPECT_EQ(fundamentalEightPoint(F, s.p1.data(), s.p2.data(), 8, oneOff), 0);
    // Eight copies of (3, 3) have a mean distance of 0 from their centroid, so no normalising
    // scale exists.
    const std::vector<double> same(16, 3.0);
    EXPECT_EQ(fundamentalEightPoint(F, same.data(), s.p2.data(), 8, nullptr), 0);
    for (double v : F)
        EXPECT_EQ(v, 7.0);
}

TEST(FundamentalEightPoint, InvariantToASimilarityOfOneImage) {
    std::mt19937 rng(19);
    const PixelScene s = makePixelScene(rng, 40, 1.0);
    double F[9];
    ASSERT_EQ(fundamentalEightPoint(F, s.p1.data(), s.p2.data(), 40, nullptr), 40);

    // x1' = H·x1 with H a rotation by 0.3 rad, scale 2.5 and a shift; then F' ∝ F·H⁻¹.
    const double c = 2.5 * std::cos(0.3), sn = 2.5 * std::sin(0.3);
    const double H[9] = {c, -sn, 100, sn, c, -40, 0, 0, 1};
    std::vector<double> moved(s.p1.size());
    for (int i = 0; i < 40; ++i) {
        double q[3];
        // The last row of H is (0, 0, 1), so the third coordinate is 1 and q needs no division.
        mapPoint(H, s.p1[2 * i], s.p1[2 * i + 1], q);
        moved[2 * i] = q[0];
        moved[2 * i + 1] = q[1];
    }
    double G[9];
    ASSERT_EQ(fundamentalEightPoint(G, moved.data(), s.p2.data(), 40, nullptr), 40);
    double Hinv[9];
    ASSERT_TRUE(tryInvertMatrix3x3(H, Hinv));
    // From x2ᵀ·F·x1 = x2ᵀ·F·H⁻¹·x1'. The agreement is this close, despite the noise, because
    // centring and scaling remove the shift and the factor 2.5, and a rotation leaves the
    // algebraic least-squares problem unchanged.
    double expected[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected[3 * i + j] =
                F[3 * i] * Hinv[j] + F[3 * i + 1] * Hinv[3 + j] + F[3 * i + 2] * Hinv[6 + j];
    EXPECT_LT(distanceUpToScale(G, expected), 1e-9);
}

TEST(RefineFundamentalAlgebraic, MovesAPerturbedEpipoleBackToTheData) {
    std::mt19937 rng(23);
    const PixelScene s = makePixelScene(rng, 30, 0.0);
    // Start from the true matrix with its first-image epipole moved off.
    double e1[3];
    epipoles(s.F, e1, nullptr);
    // The constant 0.01 moves the epipole even if its third coordinate is 0.
    e1[0] += 0.05 * std::fabs(e1[2]) + 0.01;
    std::vector<double> rows;
    for (int i = 0; i < 30; ++i) {
        const double x1 = s.p1[2 * i], y1 = s.p1[2 * i + 1], x2 = s.p2[2 * i], y2 = s.p2[2 * i + 1];
        // Has to list the products in the element order of F, row by row, as
        // fundamentalWithEpipole expects.
        const double a[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1};
        rows.insert(rows.end(), a, a + 9);
    }
    double F[9];
    // The best F for the displaced epipole: it already has rank 2 and unit norm, so only the
    // epipole is left to correct.
    fundamentalWithEpipole(rows.data(), 30, e1, F);
    const double before = algebraicEpipolarError(F, s.p1.data(), s.p2.data(), 30, nullptr);

    ASSERT_TRUE(refineFundamentalAlgebraic(F, s.p1.data(), s.p2.data(), 30, nullptr, 1e-14, 100));
    const double after = algebraicEpipolarError(F, s.p1.data(), s.p2.data(), 30, nullptr);
    EXPECT_LT(after, 1e-6 * before);
    EXPECT_LT(distanceUpToScale(F, s.F), 1e-6);
    EXPECT_NEAR(frobeniusNorm(F), 1.0, 1e-12);
    EXPECT_LT(smallestSingularValueRatio(F), 1e-12);

    // Nothing used: F stays as it is.
    double G[9];
    std::copy(F, F + 9, G);
    // A mask of zeros differs from a null mask, which would use all 30 points. The call still
    // returns true, and G must keep the same bits.
    const std::vector<unsigned char> none(30, 0);
    EXPECT_TRUE(refineFundamentalAlgebraic(G, s.p1.data(), s.p2.data(), 30, none.data(), 1e-14, 100));
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(G[k], F[k]);
}

}  // namespace
