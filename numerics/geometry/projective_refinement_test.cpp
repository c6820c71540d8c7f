#include "numerics/geometry/projective_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/epipolar.h"
#include "numerics/geometry/fundamental.h"
#include "numerics/geometry/triangulation.h"
#include "numerics/geometry/two_view_test_scene.h"
#include "numerics/svd.h"

namespace {

// Pixel correspondences of a two-view scene (both cameras f = 800, principal
// point (320, 240)) with Gaussian noise, and their exact F.
struct PixelPairs {
    double F[9];
    std::vector<double> p1, p2;
    int n = 0;
};

PixelPairs makePixelPairs(std::mt19937& rng, int n, double noise) {
    const TwoViewScene s = makeTwoViewScene(rng, n);
    const double f = 800, cx = 320, cy = 240;
    const double Ki[9] = {1 / f, 0, -cx / f, 0, 1 / f, -cy / f, 0, 0, 1};
    PixelPairs p;
    p.n = n;
    // F = K⁻ᵀ·E·K⁻¹.
    double EKi[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EKi[3 * i + j] = s.E[3 * i] * Ki[j] + s.E[3 * i + 1] * Ki[3 + j] + s.E[3 * i + 2] * Ki[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p.F[3 * i + j] = Ki[i] * EKi[j] + Ki[3 + i] * EKi[3 + j] + Ki[6 + i] * EKi[6 + j];
    std::normal_distribution<double> g(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        p.p1.push_back(f * s.x1[2 * i] + cx + noise * g(rng));
        p.p1.push_back(f * s.x1[2 * i + 1] + cy + noise * g(rng));
        p.p2.push_back(f * s.x2[2 * i] + cx + noise * g(rng));
        p.p2.push_back(f * s.x2[2 * i + 1] + cy + noise * g(rng));
    }
    return p;
}

double singularValueRatio(const double* F) {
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

// The geometric error of F: the sum of the squared distances by which the
// correspondences must move to satisfy it exactly.
double geometricError(const double* F, const PixelPairs& p) {
    double P1[12], P2[12];
    canonicalCamerasFromFundamental(F, P1, P2);
    double total = 0.0;
    for (int i = 0; i < p.n; ++i) {
        const double* x[2] = {&p.p1[2 * i], &p.p2[2 * i]};
        double X[4];
        triangulateOptimalTwoViews(X, P1, P2, x[0], x[1]);
        const double* cams[2] = {P1, P2};
        for (int v = 0; v < 2; ++v) {
            double ghs[3];
            for (int r = 0; r < 3; ++r)
                ghs[r] = cams[v][4 * r] * X[0] + cams[v][4 * r + 1] * X[1] + cams[v][4 * r + 2] * X[2] +
                         cams[v][4 * r + 3] * X[3];
            const double dx = ghs[0] / ghs[2] - x[v][0], dy = ghs[1] / ghs[2] - x[v][1];
            total += dx * dx + dy * dy;
        }
    }
    return total;
}

// Exact correspondences: F comes back scaled to unit norm. Correspondences
// masked out, however wrong, play no part.
TEST(RefineFundamentalGoldStandard, ExactCorrespondencesKeepF) {
    std::mt19937 rng(4);
    PixelPairs p = makePixelPairs(rng, 30, 0.0);
    std::vector<unsigned char> mask(p.n, 1);
    for (int i = 0; i < p.n; i += 6) {
        mask[i] = 0;
        p.p2[2 * i + 1] += 80.0;
    }
    double F[9];
    for (int k = 0; k < 9; ++k)
        F[k] = 3.0 * p.F[k];
    EXPECT_TRUE(refineFundamentalGoldStandard(F, p.p1.data(), p.p2.data(), p.n, mask.data(), 1e-6, 20));
    EXPECT_NEAR(frobeniusNorm(F), 1.0, 1e-12);
    EXPECT_LT(distanceUpToScale(F, p.F), 1e-8);
}

// A linear estimate from noisy points: the refinement lowers its geometric
// error and keeps rank 2.
TEST(RefineFundamentalGoldStandard, ReducesTheErrorOfANoisyEstimate) {
    std::mt19937 rng(17);
    const PixelPairs p = makePixelPairs(rng, 80, 1.0);
    double F[9];
    ASSERT_EQ(fundamentalEightPoint(F, p.p1.data(), p.p2.data(), p.n, nullptr), p.n);
    const double before = geometricError(F, p);
    EXPECT_TRUE(refineFundamentalGoldStandard(F, p.p1.data(), p.p2.data(), p.n, nullptr, 1e-6, 20));
    const double after = geometricError(F, p);
    EXPECT_LT(after, before);
    EXPECT_LT(after, geometricError(p.F, p));
    EXPECT_LT(singularValueRatio(F), 1e-12);
    EXPECT_NEAR(frobeniusNorm(F), 1.0, 1e-12);
}

// A full-rank start is not a fundamental matrix; the refined one still has
// rank 2.
TEST(RefineFundamentalGoldStandard, ResultHasRankTwo) {
    std::mt19937 rng(8);
    const PixelPairs p = makePixelPairs(rng, 25, 0.5);
    double F[9];
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double scale = frobeniusNorm(p.F);
    for (int k = 0; k < 9; ++k)
        F[k] = p.F[k] + 0.01 * scale * u(rng);
    ASSERT_GT(singularValueRatio(F), 1e-4);
    EXPECT_TRUE(refineFundamentalGoldStandard(F, p.p1.data(), p.p2.data(), p.n, nullptr, 1e-6, 20));
    EXPECT_LT(singularValueRatio(F), 1e-12);
}

// A correspondence that no point can explain (here a coordinate that is not a
// number) is left out instead of spoiling the whole problem.
TEST(RefineFundamentalGoldStandard, UnplaceableCorrespondenceIsLeftOut) {
    std::mt19937 rng(12);
    const PixelPairs exact = makePixelPairs(rng, 30, 0.0);
    PixelPairs withBad = exact;
    withBad.p1.insert(withBad.p1.end(), {300.0, 200.0});
    withBad.p2.insert(withBad.p2.end(), {NAN, 210.0});
    ++withBad.n;
    double F[9];
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 9; ++k)
        F[k] = exact.F[k] * (1.0 + 0.01 * u(rng));
    const double before = geometricError(F, exact);
    EXPECT_TRUE(
        refineFundamentalGoldStandard(F, withBad.p1.data(), withBad.p2.data(), withBad.n, nullptr, 1e-9, 50));
    EXPECT_LT(geometricError(F, exact), 1e-9 * before);
}

// A zero matrix has no camera pair; F stays as it was rather than become NaN.
TEST(RefineFundamentalGoldStandard, ZeroMatrixIsRefused) {
    std::mt19937 rng(2);
    const PixelPairs p = makePixelPairs(rng, 10, 0.0);
    double F[9] = {};
    EXPECT_FALSE(refineFundamentalGoldStandard(F, p.p1.data(), p.p2.data(), p.n, nullptr, 1e-6, 20));
    for (double v : F)
        EXPECT_EQ(v, 0.0);
}

}  // namespace
