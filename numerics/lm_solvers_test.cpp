#include "numerics/lm_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

// ---- Problems with known truths ------------------------------------------------------------

using Projection = std::array<double, 12>;  // 3 x 4, row-major

// K [R | -R C] with f = 800, principal point (320, 240) and R a small rotation about y.
Projection camera(double cx, double cy, double cz, double yaw) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    const double R[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    const double C[3] = {cx, cy, cz};
    const double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    Projection P{};
    for (int i = 0; i < 3; ++i) {
        double row[4] = {0, 0, 0, 0};
        for (int j = 0; j < 3; ++j) {
            row[j] = R[i * 3 + j];
            row[3] -= R[i * 3 + j] * C[j];
        }
        for (int r = 0; r < 3; ++r)
            for (int j = 0; j < 4; ++j)
                P[r * 4 + j] += K[r * 3 + i] * row[j];
    }
    return P;
}

// Pixel of X, and its 2 x 3 derivative when d is given.
void project(const Projection& P, const double* X, double* uv, double* d = nullptr) {
    double x[3];
    for (int r = 0; r < 3; ++r)
        x[r] = P[r * 4] * X[0] + P[r * 4 + 1] * X[1] + P[r * 4 + 2] * X[2] + P[r * 4 + 3];
    uv[0] = x[0] / x[2];
    uv[1] = x[1] / x[2];
    if (d == nullptr)
        return;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 3; ++j)
            d[k * 3 + j] = (P[k * 4 + j] * x[2] - x[k] * P[8 + j]) / (x[2] * x[2]);
}

// One point seen by three cameras: the dense solver's three parameters.
class PointFromProjections : public DenseLMSolver<PointFromProjections> {
public:
    std::vector<Projection> cameras;
    std::vector<std::array<double, 2>> pixels;

    double cost(const double* X) {
        double sum = 0.0;
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            double uv[2];
            project(cameras[i], X, uv);
            sum += (uv[0] - pixels[i][0]) * (uv[0] - pixels[i][0]) +
                   (uv[1] - pixels[i][1]) * (uv[1] - pixels[i][1]);
        }
        return sum;
    }
    void linearize(const double* X) {
        std::fill(A.begin(), A.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            double uv[2], J[6];
            project(cameras[i], X, uv, J);
            const double r[2] = {uv[0] - pixels[i][0], uv[1] - pixels[i][1]};
            for (int a = 0; a < 3; ++a) {
                for (int b = a; b < 3; ++b)  // the upper triangle is enough
                    A[a * 3 + b] += J[a] * J[b] + J[3 + a] * J[3 + b];
                g[a] -= J[a] * r[0] + J[3 + a] * r[1];
            }
        }
    }
};

TEST(DenseLMSolver, PointFromThreeProjectionsReachesTheTruth) {
    const double truth[3] = {0.3, -0.2, 6.0};
    PointFromProjections problem;
    problem.cameras = {camera(0, 0, 0, 0.0), camera(1, 0, 0, -0.1), camera(-1, 0.5, 0, 0.15)};
    for (const Projection& P : problem.cameras) {
        std::array<double, 2> uv;
        project(P, truth, uv.data());
        problem.pixels.push_back(uv);
    }
    problem.init(3, 10, 0.0, 0);
    problem.p = {0.0, 0.0, 4.0};
    EXPECT_TRUE(problem.solve());
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(problem.p[i], truth[i], 1e-9) << i;
}

// Five free markers X_k and a similarity T(X) = exp(s)·R(w)·X + t over them (seven globals:
// t, w, s). Each marker has a world reference T_true(X_k) and projections into two fixed
// cameras of the chunk. Derivatives by central differences.
class SimilarityWithMarkers : public SparseLMSolver<SimilarityWithMarkers> {
public:
    static constexpr int kResiduals = 7;  // 3 reference + 2 x 2 pixels
    std::vector<std::array<double, 3>> references;
    std::vector<std::array<double, 4>> pixels;
    std::vector<Projection> cameras = {camera(0, 0, 0, 0.0), camera(2, 0, 0, -0.2)};

    void residuals(const double* G, const double* X, int k, double* r) const {
        matrix3<double> R;
        angleAxisToRotation(G + 3, R, nullptr);
        const double scale = std::exp(G[6]);
        for (int i = 0; i < 3; ++i)
            r[i] = scale * (R(i, 0) * X[0] + R(i, 1) * X[1] + R(i, 2) * X[2]) + G[i] - references[k][i];
        for (int c = 0; c < 2; ++c) {
            double uv[2];
            project(cameras[c], X, uv);
            r[3 + 2 * c] = uv[0] - pixels[k][2 * c];
            r[4 + 2 * c] = uv[1] - pixels[k][2 * c + 1];
        }
    }

    double cost(const double* G, const double* B) {
        double sum = 0.0;
        for (std::size_t k = 0; k < blockCount; ++k) {
            double r[kResiduals];
            residuals(G, B + 3 * k, static_cast<int>(k), r);
            for (double v : r)
                sum += v * v;
        }
        return sum;
    }

    void linearize(const double* G, const double* B) {
        for (auto* v : {&U, &V, &W, &g, &h})
            std::fill(v->begin(), v->end(), 0.0);
        const std::size_t n = globalCount;
        for (std::size_t k = 0; k < blockCount; ++k) {
            double r[kResiduals];
            residuals(G, B + 3 * k, static_cast<int>(k), r);
            // Columns 0..6 globals, 7..9 the marker.
            double J[kResiduals][10];
            std::vector<double> Gp(G, G + n);
            double Xp[3] = {B[3 * k], B[3 * k + 1], B[3 * k + 2]};
            for (int c = 0; c < 10; ++c) {
                double& x = c < 7 ? Gp[c] : Xp[c - 7];
                const double keep = x, step = 1e-6 * std::max(1.0, std::abs(x));
                double rp[kResiduals], rm[kResiduals];
                x = keep + step;
                residuals(Gp.data(), Xp, static_cast<int>(k), rp);
                x = keep - step;
                residuals(Gp.data(), Xp, static_cast<int>(k), rm);
                x = keep;
                for (int i = 0; i < kResiduals; ++i)
                    J[i][c] = (rp[i] - rm[i]) / (2.0 * step);
            }
            for (int i = 0; i < kResiduals; ++i) {
                for (std::size_t a = 0; a < n; ++a) {
                    for (std::size_t b = a; b < n; ++b)
                        U[a * n + b] += J[i][a] * J[i][b];
                    for (std::size_t j = 0; j < 3; ++j)
                        W[k * n * 3 + a * 3 + j] += J[i][a] * J[i][7 + j];
                    g[a] -= J[i][a] * r[i];
                }
                for (std::size_t a = 0; a < 3; ++a) {
                    for (std::size_t b = 0; b < 3; ++b)
                        V[k * 9 + a * 3 + b] += J[i][7 + a] * J[i][7 + b];
                    h[k * 3 + a] -= J[i][7 + a] * r[i];
                }
            }
        }
    }
};

TEST(SparseLMSolver, SimilarityWithFiveFreeMarkersReachesTheTruth) {
    const double truthGlobals[7] = {1.0, -2.0, 0.5, 0.1, -0.2, 0.3, std::log(1.5)};
    const double truthMarkers[5][3] = {
        {0.5, 0.2, 6.0}, {-0.8, 0.4, 7.0}, {1.2, -0.6, 5.5}, {0.0, 1.0, 8.0}, {-0.4, -0.9, 6.5}};
    SimilarityWithMarkers problem;
    problem.init(7, 5, 20, 0.0, 0);
    for (int k = 0; k < 5; ++k) {
        std::array<double, 3> reference{};
        std::array<double, 4> uv{};
        problem.references.push_back(reference);
        problem.pixels.push_back(uv);
        // Measurements from the truth: the residuals there are zero.
        double r[SimilarityWithMarkers::kResiduals];
        problem.residuals(truthGlobals, truthMarkers[k], k, r);
        for (int i = 0; i < 3; ++i)
            problem.references[k][i] = r[i];
        for (int i = 0; i < 4; ++i)
            problem.pixels[k][i] = r[3 + i];
        for (int i = 0; i < 3; ++i)
            problem.blocks[3 * k + i] = truthMarkers[k][i] + 0.05 * (i - 1);
    }
    EXPECT_TRUE(problem.solve());
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(problem.globals[i], truthGlobals[i], 1e-8) << "global " << i;
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(problem.blocks[3 * k + i], truthMarkers[k][i], 1e-8) << "marker " << k;
}

// ---- Scripted problems: the scheme itself --------------------------------------------------

// One parameter with the normal equation curvature·step = slope at every linearisation, and
// costs read from a script; the trials and the linearisations before each are recorded.
struct Script {
    std::vector<double> costs;
    std::size_t next = 0;
    int linearizations = 0;
    std::vector<double> trials;
    std::vector<int> linearizedBefore;
    double curvature = 1.0;
    double slope = 1.0;

    double scripted(double x) {
        if (next > 0) {
            trials.push_back(x);
            linearizedBefore.push_back(linearizations);
        }
        return costs[std::min(next++, costs.size() - 1)];
    }
};

class ScriptedDense : public DenseLMSolver<ScriptedDense>, public Script {
public:
    ScriptedDense(int limit, double threshold, int verbose, double start) {
        init(1, limit, threshold, verbose);
        p[0] = start;
    }
    double parameter() const { return p[0]; }
    double cost(const double* x) { return scripted(x[0]); }
    void linearize(const double*) {
        ++linearizations;
        A[0] = curvature;
        g[0] = slope;
    }
};

// The same through the sparse solver: one global and one block of three whose own equations
// are the identity and carry no slope, so the block stays where it is.
class ScriptedSparse : public SparseLMSolver<ScriptedSparse>, public Script {
public:
    ScriptedSparse(int limit, double threshold, int verbose, double start) {
        init(1, 1, limit, threshold, verbose);
        globals[0] = start;
    }
    double parameter() const { return globals[0]; }
    double cost(const double* x, const double*) { return scripted(x[0]); }
    void linearize(const double*, const double*) {
        ++linearizations;
        U[0] = curvature;
        g[0] = slope;
        for (int i = 0; i < 3; ++i)
            V[i * 3 + i] = curvature;
    }
};

template <class P>
std::string solveCaptured(P& problem) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(problem.solve());
    return testing::internal::GetCapturedStdout();
}

template <class P>
void checkReports() {
    struct Case {
        int verbosity;
        int limit;
        double threshold;
        double start;
        std::vector<double> costs;
        const char* output;
    };
    const Case cases[] = {
        // Two updates, then an equal error is refused and the limit is reached.
        {1, 3, 0.0, 1.0, {4, 2, 1, 1}, "LM sparse: xx- 4 -> 1\n"},
        {2,
         3,
         0.0,
         1.0,
         {4, 2, 1, 1},
         "LM start, error 4\nLM update, error 2 change 0.999001\nLM update, error 1 change 0.5002\n"
         "LM skip, error 1\nLM end, error 1\nLM sparse: 4 -> 1\n"},
        {0, 3, 0.0, 1.0, {4, 2, 1, 1}, ""},
        // The second change, 0.5002, is below the threshold: that update is the last.
        {1, 10, 0.6, 1.0, {4, 2, 1, 0.5}, "LM sparse: xx 4 -> 1\n"},
        // From 0 the first change is infinite, which never ends a run; the second is 1.0009.
        {1, 10, 1.001, 0.0, {4, 2, 1, 0.5}, "LM sparse: xx 4 -> 1\n"},
        {1, 10, 1.0008, 0.0, {4, 2, 1, 0.5, 0.25}, "LM sparse: xxx 4 -> 0.5\n"},
    };
    for (const Case& c : cases) {
        P problem(c.limit, c.threshold, c.verbosity, c.start);
        problem.costs = c.costs;
        EXPECT_EQ(solveCaptured(problem), c.output)
            << "verbosity " << c.verbosity << ", threshold " << c.threshold;
    }
}

TEST(LMSolvers, ReportTexts) {
    checkReports<ScriptedDense>();
    checkReports<ScriptedSparse>();
}

template <class P>
void checkRefusedAttemptReusesTheLinearisation() {
    P problem(10, 0.0, 0, 1.0);
    problem.costs = {4, 5, 2, 3, 3, 3};
    solveCaptured(problem);
    ASSERT_GE(problem.trials.size(), 2u);
    // Attempt 1 at λ = 0.001 is refused; attempt 2 reuses its linearisation at λ = 0.01.
    EXPECT_NEAR(problem.trials[0] - 1.0, 1.0 / 1.001, 1e-14);
    EXPECT_NEAR(problem.trials[1] - 1.0, 1.0 / 1.01, 1e-14);
    EXPECT_EQ(problem.linearizedBefore[0], 1);
    EXPECT_EQ(problem.linearizedBefore[1], 1);
    // Accepted: linearised afresh, λ back to 0.001.
    ASSERT_GE(problem.trials.size(), 3u);
    EXPECT_EQ(problem.linearizedBefore[2], 2);
    EXPECT_NEAR(problem.trials[2] - problem.trials[1], 1.0 / 1.001, 1e-14);
}

TEST(LMSolvers, RefusedAttemptReusesTheLinearisationWithTenfoldDamping) {
    checkRefusedAttemptReusesTheLinearisation<ScriptedDense>();
    checkRefusedAttemptReusesTheLinearisation<ScriptedSparse>();
}

// Without residuals the normal equations are zero, and multiplicative damping keeps them so:
// every attempt is singular, up to the limit or, with a larger limit, until an attempt at the
// damping's ceiling of 1e32, after which nothing could change. Tenfold steps from 0.001 fall
// just short of 1e32 after 35, so the ceiling is reached at the 37th attempt.
template <class P>
void checkWithoutResiduals() {
    struct Case {
        int limit;
        std::size_t singular;
    };
    for (const Case& c : {Case{10, 10}, Case{100, 37}}) {
        P problem(c.limit, 0.0, 1, 2.5);
        problem.curvature = 0.0;
        problem.slope = 0.0;
        problem.costs = {0.0};
        EXPECT_EQ(solveCaptured(problem), "LM sparse: " + std::string(c.singular, '!') + " 0 -> 0\n");
        EXPECT_EQ(problem.parameter(), 2.5);
        EXPECT_TRUE(problem.trials.empty()) << "costed a trial";
        EXPECT_EQ(problem.linearizations, 1);
    }
}

TEST(LMSolvers, ProblemWithoutResidualsSpendsItsAttemptsSingular) {
    checkWithoutResiduals<ScriptedDense>();
    checkWithoutResiduals<ScriptedSparse>();
}

// A zero slope gives a step of zero: the trial is the parameters themselves, is counted and
// reported as refused without being costed, and ends the run.
template <class P>
void checkUnchangedTrial() {
    P problem(10, 0.0, 1, 3.0);
    problem.slope = 0.0;
    problem.costs = {4.0};
    EXPECT_EQ(solveCaptured(problem), "LM sparse: - 4 -> 4\n");
    EXPECT_TRUE(problem.trials.empty());
    EXPECT_EQ(problem.parameter(), 3.0);

    P verbose(10, 0.0, 2, 3.0);
    verbose.slope = 0.0;
    verbose.costs = {4.0};
    EXPECT_EQ(solveCaptured(verbose),
              "LM start, error 4\nLM skip, error 4\nLM end, error 4\nLM sparse: 4 -> 4\n");
}

TEST(LMSolvers, TrialEqualToTheParametersEndsTheRunUncosted) {
    checkUnchangedTrial<ScriptedDense>();
    checkUnchangedTrial<ScriptedSparse>();
}

// A block whose damped matrix is singular makes the sparse attempt singular, as does a reduced
// system that is not positive definite.
TEST(SparseLMSolver, SingularBlockOrReducedSystemIsASingularAttempt) {
    ScriptedSparse healthy(3, 0.0, 1, 1.0);
    healthy.costs = {4, 2};
    healthy.linearize(nullptr, nullptr);
    std::vector<double> H, S, dg, db;
    const SparseLMArrays arrays{1, 1, healthy.U, healthy.V, healthy.W, healthy.g, healthy.h};
    ASSERT_TRUE(sparseDampedStep(arrays, 0.001, H, S, dg, db));
    EXPECT_NEAR(dg[0], 1.0 / 1.001, 1e-15);

    std::vector<double> V = {1, 0, 0, 0, 1, 0, 0, 0, 0};  // damping keeps a zero diagonal zero
    const SparseLMArrays rankOne{1, 1, healthy.U, V, healthy.W, healthy.g, healthy.h};
    EXPECT_FALSE(sparseDampedStep(rankOne, 0.001, H, S, dg, db));

    // W couples the global to the block so strongly that the Schur complement is negative.
    std::vector<double> W = {3.0, 0.0, 0.0};
    const SparseLMArrays indefinite{1, 1, healthy.U, healthy.V, W, healthy.g, healthy.h};
    EXPECT_FALSE(sparseDampedStep(indefinite, 0.001, H, S, dg, db));
}

}  // namespace
