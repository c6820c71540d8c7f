/*
 * Runs the five-point solvers on random synthetic two-view scenes and on one degenerate sample.
 * The helper check passes each returned matrix to constraintViolation and keeps the worst
 * violation together with the smallest distance to the true matrix, because a sample can have
 * several valid solutions of which the true motion is one. The generators have fixed seeds, so a
 * failing trial can be reproduced from its number. Output buffers hold 90 doubles, the ten
 * matrices of nine that a solver may write.
 */
#include "numerics/geometry/five_point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/geometry/two_view_test_scene.h"

namespace {

// Largest violation, relative to the size of E, of the five epipolar equations
// and of the cubic constraints det(E) = 0 and 2·E·Eᵀ·E − trace(E·Eᵀ)·E = 0.
double constraintViolation(const double* E, const double* q1, const double* q2, int dim) {
    // The solvers return matrices of arbitrary scale; dividing by the Frobenius norm lets one
    // tolerance serve for all of them.
    double norm = 0.0;
    for (int k = 0; k < 9; ++k)
        norm += E[k] * E[k];
    norm = std::sqrt(norm);
    double e[9];
    for (int k = 0; k < 9; ++k)
        e[k] = E[k] / norm;
    double worst = 0.0;
    for (int i = 0; i < 5; ++i) {
        // With dim 2 the third coordinate is 1, as the solver assumes; with dim 3 it is read from
        // the ray.
        const double a[3] = {q1[dim * i], q1[dim * i + 1], dim == 3 ? q1[dim * i + 2] : 1.0};
        const double b[3] = {q2[dim * i], q2[dim * i + 1], dim == 3 ? q2[dim * i + 2] : 1.0};
        double r = 0.0;
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v)
                r += b[u] * e[3 * u + v] * a[v];
        worst = std::fmax(worst, std::fabs(r));
    }
    const double det = e[0] * (e[4] * e[8] - e[5] * e[7]) - e[1] * (e[3] * e[8] - e[5] * e[6]) +
                       e[2] * (e[3] * e[7] - e[4] * e[6]);
    worst = std::fmax(worst, std::fabs(det));
    double EEt[9], trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            EEt[3 * i + j] = e[3 * i] * e[3 * j] + e[3 * i + 1] * e[3 * j + 1] + e[3 * i + 2] * e[3 * j + 2];
            if (i == j)
                trace += EEt[3 * i + j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double m = EEt[3 * i] * e[j] + EEt[3 * i + 1] * e[3 + j] + EEt[3 * i + 2] * e[6 + j];
            worst = std::fmax(worst, std::fabs(2 * m - trace * e[3 * i + j]));
        }
    return worst;
}

struct Outcome {
    int count;
    double worstViolation;
    double bestDistance;
};

Outcome check(const double* out, int count, const double* trueE, const double* q1, const double* q2,
              int dim) {
    // With count 0 the distance stays at 1e300, which no accuracy bound accepts.
    Outcome o{count, 0.0, 1e300};
    for (int k = 0; k < count; ++k) {
        o.worstViolation = std::fmax(o.worstViolation, constraintViolation(out + 9 * k, q1, q2, dim));
        o.bestDistance = std::fmin(o.bestDistance, distanceUpToScale(out + 9 * k, trueE));
    }
    return o;
}

TEST(FivePoint, RandomConfigurationsYieldTheTrueMatrix) {
    std::mt19937 rng(29);
    for (int trial = 0; trial < 100; ++trial) {
        const TwoViewScene s = makeTwoViewScene(rng, 5);
        double points[90], rays[90];
        const int np = fivePointEssential(points, s.x1.data(), s.x2.data());
        const int nr = fivePointEssentialRays(rays, s.r1.data(), s.r2.data());
        for (const Outcome& o : {check(points, np, s.E, s.x1.data(), s.x2.data(), 2),
                                 check(rays, nr, s.E, s.r1.data(), s.r2.data(), 3)}) {
            ASSERT_GE(o.count, 1) << "trial " << trial;
            ASSERT_LE(o.count, 10) << "trial " << trial;
            EXPECT_LT(o.worstViolation, 1e-6) << "trial " << trial;
            EXPECT_LT(o.bestDistance, 1e-8) << "trial " << trial;
        }
    }
}

TEST(FivePoint, BothVariantsAgreeOnUnitDepthRays) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 20; ++trial) {
        const TwoViewScene s = makeTwoViewScene(rng, 5);
        std::vector<double> h1, h2;
        for (int i = 0; i < 5; ++i) {
            h1.insert(h1.end(), {s.x1[2 * i], s.x1[2 * i + 1], 1.0});
            h2.insert(h2.end(), {s.x2[2 * i], s.x2[2 * i + 1], 1.0});
        }
        double a[90], b[90];
        const int na = essentialFivePoint(a, s.x1.data(), s.x2.data());
        const int nb = essentialFivePointRays(b, h1.data(), h2.data());
        ASSERT_EQ(na, nb);
        // Exact equality, without a tolerance: rays with z = 1 have to go through the same
        // arithmetic as points, and in the same order of solutions.
        for (int k = 0; k < 9 * na; ++k)
            EXPECT_EQ(a[k], b[k]);
    }
}

// Five copies of one correspondence give five identical equations, so E is far from determined.
// The test accepts whatever count the solver reports as long as it fits the ten matrices of out,
// and does not look at the matrices.
TEST(FivePoint, CoincidentPointsGiveNoUsableMatrix) {
    const double p[10] = {0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2};
    double out[90];
    const int count = fivePointEssential(out, p, p);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 10);
}

}  // namespace
