#include "processing/sfm/bundle_adjuster.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/dense_solvers.h"
#include "numerics/rotation.h"

namespace SFM {
namespace {

// A problem of additive parameters whose terms are plain functions of their blocks' values,
// with exact Jacobians where a term gives them and central differences otherwise.
// jacobianScale misstates a term's Jacobian on purpose: a factor s makes every step go 1/s of
// the way, so a run keeps updating at a known rate.
class TestProblem : public Problem {
public:
    using Residual = std::function<void(const std::vector<const double*>& blocks, double* r)>;
    struct Term {
        std::vector<std::uint64_t> blocks;
        std::uint64_t rows = 1;
        Residual residual;  // predicted − measured, weighted
        Residual jacobian;  // optional: rows x parameters, column by column
        double jacobianScale = 1.0;
    };

    std::uint64_t R = 0;
    std::vector<std::vector<double>> values;  // per block
    std::vector<Term> constraints;
    std::vector<std::vector<Term>> observations;  // per point
    std::vector<std::vector<double>> trialSteps;  // every step totalError was asked about
    std::atomic<int> structuralCalls{0};

    std::uint64_t reducedBlockCount() override { return R; }
    std::uint64_t pointBlockCount() override { return observations.size(); }
    std::uint64_t blockSize(std::uint64_t b) override {
        ++structuralCalls;
        return b < values.size() ? values[b].size() : 0;
    }
    std::uint64_t constraintSize(std::uint64_t id) override { return constraints[id].rows; }
    std::uint64_t observationSize(std::uint64_t p, std::uint64_t id) override {
        return observations[p][id].rows;
    }
    void listConstraints(std::vector<std::uint64_t>& ids) override { listIds(constraints.size(), ids); }
    void listObservations(std::uint64_t p, std::vector<std::uint64_t>& ids) override {
        listIds(observations[p].size(), ids);
    }
    void constraintBlocks(std::uint64_t id, std::vector<std::uint64_t>& blocks) override {
        blocks = constraints[id].blocks;
    }
    void observationBlocks(std::uint64_t p, std::uint64_t id, std::vector<std::uint64_t>& blocks) override {
        blocks = observations[p][id].blocks;
    }
    void evaluateConstraint(std::uint64_t id, double* error, double* residual, double* jacobian) override {
        evaluate(constraints[id], values, error, residual, jacobian);
    }
    void evaluateObservation(std::uint64_t p, std::uint64_t id, double* error, double* residual,
                             double* jacobian) override {
        evaluate(observations[p][id], values, error, residual, jacobian);
    }
    double totalError(const double* step) override {
        std::vector<std::vector<double>> at = values;
        if (step != nullptr) {
            std::lock_guard<std::mutex> lock(mutex);
            trialSteps.emplace_back(step, step + parameterCount());
            addStep(at, step);
        }
        double sum = 0.0;
        for (const Term& t : constraints)
            sum += termError(t, at);
        for (const auto& point : observations)
            for (const Term& t : point)
                sum += termError(t, at);
        return sum;
    }
    void applyStep(const double* step) override { addStep(values, step); }

    std::uint64_t parameterCount() const {
        std::uint64_t n = 0;
        for (const auto& v : values)
            n += v.size();
        return n;
    }

private:
    static void listIds(std::size_t n, std::vector<std::uint64_t>& ids) {
        ids.clear();
        for (std::size_t i = 0; i < n; ++i)
            ids.push_back(i);
    }
    static void addStep(std::vector<std::vector<double>>& at, const double* step) {
        for (auto& block : at)
            for (double& v : block)
                v += *step++;
    }
    static void residualAt(const Term& t, const std::vector<std::vector<double>>& at, double* r) {
        std::vector<const double*> blocks;
        for (std::uint64_t b : t.blocks)
            blocks.push_back(at[b].data());
        t.residual(blocks, r);
    }
    static double termError(const Term& t, const std::vector<std::vector<double>>& at) {
        std::vector<double> r(t.rows);
        residualAt(t, at, r.data());
        double e = 0.0;
        for (double v : r)
            e += 0.5 * v * v;
        return e;
    }
    static void evaluate(const Term& t, const std::vector<std::vector<double>>& values, double* error,
                         double* residual, double* jacobian) {
        std::vector<double> r(t.rows);
        residualAt(t, values, r.data());
        if (error != nullptr)
            *error = termError(t, values);
        if (residual != nullptr)
            for (std::uint64_t i = 0; i < t.rows; ++i)
                residual[i] = -r[i];
        if (jacobian == nullptr)
            return;
        if (t.jacobian) {
            std::vector<const double*> blocks;
            for (std::uint64_t b : t.blocks)
                blocks.push_back(values[b].data());
            t.jacobian(blocks, jacobian);
            std::uint64_t columns = 0;
            for (std::uint64_t b : t.blocks)
                columns += values[b].size();
            for (std::uint64_t k = 0; k < t.rows * columns; ++k)
                jacobian[k] *= t.jacobianScale;
            return;
        }
        // Differences on copies of the term's own blocks only.
        std::vector<std::vector<double>> local;
        for (std::uint64_t b : t.blocks)
            local.push_back(values[b]);
        std::vector<const double*> blocks;
        for (const auto& v : local)
            blocks.push_back(v.data());
        std::vector<double> plus(t.rows), minus(t.rows);
        const double h = 1e-5;
        for (auto& block : local) {
            for (double& v : block) {
                const double keep = v;
                v = keep + h;
                t.residual(blocks, plus.data());
                v = keep - h;
                t.residual(blocks, minus.data());
                v = keep;
                for (std::uint64_t i = 0; i < t.rows; ++i)
                    *jacobian++ = t.jacobianScale * (plus[i] - minus[i]) / (2 * h);
            }
        }
    }

    std::mutex mutex;
};

class RecordingProgress : public Progress {
public:
    void progress(double percent) override { values.push_back(percent); }
    void status(const char*) override {}
    std::vector<double> values;
};

std::string text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

// One term r = x − target on a one-value block.
TestProblem::Term offsetTerm(std::uint64_t block, double target, double jacobianScale = 1.0) {
    TestProblem::Term t;
    t.blocks = {block};
    t.residual = [target](const std::vector<const double*>& b, double* r) { r[0] = b[0][0] - target; };
    t.jacobian = [](const std::vector<const double*>&, double* J) { J[0] = 1.0; };
    t.jacobianScale = jacobianScale;
    return t;
}

// A reduced block drawn to 0 by a constraint and a point block (touching no reduced block)
// drawn to 0 by its observation, each with a misstated Jacobian, so steps go halfway (reduced)
// and a tenth of the way (point) and the run never stops by itself.
void makeSlow(TestProblem& p) {
    p.R = 1;
    p.values = {{1.0}, {1.0}};
    p.constraints = {offsetTerm(0, 0.0, 2.0)};
    p.observations = {{offsetTerm(1, 0.0, 10.0)}};
}

TEST(BundleAdjuster, CurveFitOfConstraintsReachesTheTruth) {
    // y = a·exp(b·t) + c with a, b and c in three reduced blocks and no point blocks.
    TestProblem p;
    p.R = 3;
    p.values = {{1.0}, {0.0}, {0.0}};
    for (int k = 0; k < 12; ++k) {
        const double t = 0.25 * k;
        const double y = 2.0 * std::exp(-0.5 * t) + 0.3;
        TestProblem::Term term;
        term.blocks = {0, 1, 2};
        term.residual = [t, y](const std::vector<const double*>& b, double* r) {
            r[0] = b[0][0] * std::exp(b[1][0] * t) + b[2][0] - y;
        };
        p.constraints.push_back(term);
    }
    BundleAdjuster ba(p);
    ba.verbosity = 0;
    ba.maxIterations = 50;
    EXPECT_TRUE(ba.bundle_adjust(nullptr));
    EXPECT_NEAR(p.values[0][0], 2.0, 1e-8);
    EXPECT_NEAR(p.values[1][0], -0.5, 1e-8);
    EXPECT_NEAR(p.values[2][0], 0.3, 1e-8);
}

// Camera 0 at the origin looking along +z is fixed; camera 1 (angle-axis rotation and
// centre in one reduced block) and `points` points are free in p; a constraint on camera 1's x fixes
// the scale. The true camera and points go to `truth`.
void twoCalibratedCameras(TestProblem& p, std::uint64_t points, double trueCamera[6],
                          std::vector<std::vector<double>>& truth) {
    const double focal = 500.0;
    auto project = [focal](const double* w, const double* centre, const double* X, double* uv) {
        matrix3<double> Rm;
        angleAxisToRotation(w, Rm, nullptr);
        const double d[3] = {X[0] - centre[0], X[1] - centre[1], X[2] - centre[2]};
        double c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = Rm(i, 0) * d[0] + Rm(i, 1) * d[1] + Rm(i, 2) * d[2];
        uv[0] = focal * c[0] / c[2];
        uv[1] = focal * c[1] / c[2];
    };
    const double camera[6] = {0.02, -0.1, 0.03, 1.0, 0.1, -0.2};
    std::copy(camera, camera + 6, trueCamera);
    const double zero[3] = {0, 0, 0};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> lateral(-2.0, 2.0), depth(4.0, 8.0), noise(-0.2, 0.2);

    p.R = 1;
    p.values.push_back({0.0, 0.0, 0.0, 1.0, 0.3, 0.1});
    truth.clear();
    for (std::uint64_t k = 0; k < points; ++k) {
        const std::vector<double> X = {lateral(rng), lateral(rng), depth(rng)};
        truth.push_back(X);
        p.values.push_back({X[0] + noise(rng), X[1] + noise(rng), X[2] + noise(rng)});
        double seen0[2], seen1[2];
        project(zero, zero, X.data(), seen0);
        project(trueCamera, trueCamera + 3, X.data(), seen1);
        TestProblem::Term fixedView;
        fixedView.rows = 2;
        fixedView.blocks = {1 + k};
        fixedView.residual = [=](const std::vector<const double*>& b, double* r) {
            project(zero, zero, b[0], r);
            r[0] -= seen0[0];
            r[1] -= seen0[1];
        };
        TestProblem::Term freeView;
        freeView.rows = 2;
        freeView.blocks = {0, 1 + k};
        freeView.residual = [=](const std::vector<const double*>& b, double* r) {
            project(b[0], b[0] + 3, b[1], r);
            r[0] -= seen1[0];
            r[1] -= seen1[1];
        };
        p.observations.push_back({fixedView, freeView});
    }
    TestProblem::Term scale;
    scale.blocks = {0};
    scale.residual = [](const std::vector<const double*>& b, double* r) { r[0] = 100.0 * (b[0][3] - 1.0); };
    p.constraints.push_back(scale);
}

TEST(BundleAdjuster, TwoCalibratedCamerasWithPointsReachTheTruth) {
    double trueCamera[6];
    std::vector<std::vector<double>> truth;
    TestProblem p;
    twoCalibratedCameras(p, 150, trueCamera, truth);
    BundleAdjuster ba(p);
    ba.verbosity = 0;
    ba.maxIterations = 30;
    ba.tolerance = 1e-9;
    EXPECT_TRUE(ba.bundle_adjust(nullptr));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(p.values[0][i], trueCamera[i], 1e-7) << i;
    for (std::uint64_t k = 0; k < truth.size(); ++k)
        for (int i = 0; i < 3; ++i)
            ASSERT_NEAR(p.values[1 + k][i], truth[k][i], 1e-6) << k;
    EXPECT_EQ(ba.singularPointCount(), 0u);
}

// Small adjustments run on one thread and large ones on several; either way the solution has the
// same bits at any thread count. Sixteen threads, more than a test gets processors, finish slabs of
// the reduced system out of order and wait for free accumulators, whose merges keep slab order.
TEST(BundleAdjuster, SameBitsAtAnyThreadCountSmallAndLarge) {
    const int saved = omp_get_max_threads();
    for (std::uint64_t points : {150u, 2500u}) {
        std::vector<std::vector<double>> reference;
        for (int threads : {1, 4, 16}) {
            omp_set_num_threads(threads);
            double trueCamera[6];
            std::vector<std::vector<double>> truth;
            TestProblem p;
            twoCalibratedCameras(p, points, trueCamera, truth);
            BundleAdjuster ba(p);
            ba.verbosity = 0;
            ba.maxIterations = 10;
            ba.tolerance = 1e-9;
            EXPECT_TRUE(ba.bundle_adjust(nullptr));
            if (reference.empty()) {
                reference = p.values;
                continue;
            }
            ASSERT_EQ(p.values.size(), reference.size());
            for (std::size_t b = 0; b < reference.size(); ++b)
                ASSERT_EQ(std::memcmp(p.values[b].data(), reference[b].data(),
                                      reference[b].size() * sizeof(double)),
                          0)
                    << points << " points, " << threads << " threads, block " << b;
        }
    }
    omp_set_num_threads(saved);
}

// The first `singular` term evaluations hand out a zero Jacobian, so the reduced systems they
// build are singular and raise the damping.
class SingularFirstProblem : public TestProblem {
public:
    explicit SingularFirstProblem(int singular) : singular(singular) {}
    void evaluateConstraint(std::uint64_t id, double* error, double* residual, double* jacobian) override {
        TestProblem::evaluateConstraint(id, error, residual, jacobian);
        clearFirst(constraints[id], jacobian);
    }
    void evaluateObservation(std::uint64_t p, std::uint64_t id, double* error, double* residual,
                             double* jacobian) override {
        TestProblem::evaluateObservation(p, id, error, residual, jacobian);
        clearFirst(observations[p][id], jacobian);
    }
    int singular;
    std::atomic<int> calls{0};

private:
    void clearFirst(const Term& t, double* jacobian) {
        if (jacobian == nullptr || calls++ >= singular)
            return;
        for (std::uint64_t b : t.blocks)
            for (std::size_t k = 0; k < t.rows * values[b].size(); ++k)
                *jacobian++ = 0.0;
    }
};

// A linear problem r = A·x − b over blocks of 2, 1 and 3 (reduced) and 3, 2, 1 and 3 (points),
// with constraints and observations coupling them; point 3 touches no reduced block. Fills the
// dense normal matrix N and right-hand side g = Aᵀb of the whole system.
void makeLinear(TestProblem& p, std::vector<std::uint64_t>& start, std::vector<double>& N,
                std::vector<double>& g) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    p.R = 3;
    const std::vector<std::uint64_t> sizes = {2, 1, 3, 3, 2, 1, 3};
    start = {0};
    for (std::uint64_t s : sizes) {
        p.values.push_back(std::vector<double>(s, 0.0));
        start.push_back(start.back() + s);
    }
    const std::uint64_t n = start.back();
    N.assign(n * n, 0.0);
    g.assign(n, 0.0);
    auto linearTerm = [&](std::vector<std::uint64_t> blocks, std::uint64_t m) {
        TestProblem::Term t;
        t.blocks = blocks;
        t.rows = m;
        std::vector<std::vector<double>> A(m);
        std::vector<double> b(m);
        for (std::uint64_t i = 0; i < m; ++i) {
            std::vector<double> row(n, 0.0);
            for (std::uint64_t blk : blocks)
                for (std::uint64_t j = 0; j < sizes[blk]; ++j)
                    A[i].push_back(row[start[blk] + j] = value(rng));
            b[i] = value(rng);
            for (std::uint64_t q = 0; q < n; ++q) {
                g[q] += row[q] * b[i];
                for (std::uint64_t k = 0; k < n; ++k)
                    N[q * n + k] += row[q] * row[k];
            }
        }
        const std::uint64_t columns = A[0].size();
        std::vector<std::uint64_t> blockSizes;
        for (std::uint64_t blk : blocks)
            blockSizes.push_back(sizes[blk]);
        t.residual = [A, b, m, blockSizes](const std::vector<const double*>& x, double* r) {
            for (std::uint64_t i = 0; i < m; ++i) {
                double s = -b[i];
                std::uint64_t k = 0;
                for (std::size_t q = 0; q < x.size(); ++q)
                    for (std::uint64_t j = 0; j < blockSizes[q]; ++j)
                        s += A[i][k++] * x[q][j];
                r[i] = s;
            }
        };
        t.jacobian = [A, m, columns](const std::vector<const double*>&, double* J) {
            for (std::uint64_t k = 0; k < columns; ++k)
                for (std::uint64_t i = 0; i < m; ++i)
                    *J++ = A[i][k];
        };
        return t;
    };
    p.constraints = {linearTerm({0, 1}, 2), linearTerm({2}, 2), linearTerm({0, 2}, 1)};
    p.observations = {
        {linearTerm({0, 3}, 2), linearTerm({1, 2, 3}, 2)},
        {linearTerm({2, 4}, 2), linearTerm({0, 4}, 1)},
        {linearTerm({1, 5}, 2)},
        {linearTerm({6}, 2), linearTerm({6}, 2)},
    };
}

// On a linear problem the first iteration that solves lands on the solution of the whole
// system with its diagonal multiplied by 1 + λ, which checks the Schur complement, its
// right-hand side, the damping of every diagonal block and the back-substitution against the
// dense normal equations; the point that touches no reduced block gets V⁻¹·gp.
TEST(BundleAdjuster, AStepSolvesTheDampedNormalEquations) {
    struct Case {
        int singularBuilds;
        double d;
    };
    for (const Case& c : {Case{0, 1.0}, Case{1, 1.001}}) {
        SingularFirstProblem p(0);
        std::vector<std::uint64_t> start;
        std::vector<double> N, g;
        makeLinear(p, start, N, g);
        std::uint64_t terms = p.constraints.size();
        for (const auto& point : p.observations)
            terms += point.size();
        p.singular = c.singularBuilds * static_cast<int>(terms);
        const std::uint64_t n = start.back();
        for (std::uint64_t i = 0; i < n; ++i)
            N[i * n + i] *= c.d;
        std::vector<double> expected(n);
        ASSERT_TRUE(choleskySolve(N.data(), g.data(), expected.data(), static_cast<int>(n)));

        BundleAdjuster ba(p);
        ba.verbosity = 0;
        ba.maxIterations = c.singularBuilds + 1;
        testing::internal::CaptureStdout();  // the zeroed points report singular matrices
        EXPECT_TRUE(ba.bundle_adjust(nullptr));
        testing::internal::GetCapturedStdout();
        for (std::uint64_t blk = 0; blk + 1 < start.size(); ++blk)
            for (std::uint64_t j = 0; j < start[blk + 1] - start[blk]; ++j)
                EXPECT_NEAR(p.values[blk][j], expected[start[blk] + j], 1e-10)
                    << c.d << " " << blk << " " << j;
    }
}

TEST(BundleAdjuster, NoIterationsPrintsEqualFiguresAndReportsDoneOnce) {
    TestProblem p;
    makeSlow(p);
    const double perPoint = std::sqrt(p.totalError(nullptr) / 2);
    BundleAdjuster ba(p);
    ba.verbosity = 2;
    ba.maxIterations = 0;
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ba.bundle_adjust(&progress));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LM start, error " + text(perPoint) + " per point\nLM end, error " + text(perPoint) +
                  " per point\nbundle_adjust: " + text(perPoint) + " -> " + text(perPoint) + "\n");
    EXPECT_EQ(progress.values, std::vector<double>{100.0});
    EXPECT_EQ(p.values, (std::vector<std::vector<double>>{{1.0}, {1.0}}));
}

TEST(BundleAdjuster, ProgressAndToleranceTable) {
    // Reduced steps are 0.5^(i+1) and point steps 0.1·0.9^i: a tolerance ends the run only
    // once both are below it.
    struct Case {
        int maxIterations;
        double tolerance;
        int iterations;
    };
    for (const Case& c : {Case{5, 0.0, 5}, Case{100, 1e-3, 45}, Case{100, 0.2, 3}}) {
        TestProblem p;
        makeSlow(p);
        BundleAdjuster ba(p);
        ba.verbosity = 0;
        ba.maxIterations = c.maxIterations;
        ba.tolerance = c.tolerance;
        RecordingProgress progress;
        EXPECT_TRUE(ba.bundle_adjust(&progress));
        std::vector<double> expected;
        for (int i = 0; i < c.iterations; ++i)
            expected.push_back(i * 100.0 / c.maxIterations);
        expected.push_back(100.0);
        EXPECT_EQ(progress.values, expected) << c.tolerance;
        EXPECT_DOUBLE_EQ(p.values[0][0], std::pow(0.5, c.iterations)) << c.tolerance;
        EXPECT_NEAR(p.values[1][0], std::pow(0.9, c.iterations), 1e-12) << c.tolerance;
    }
}

TEST(BundleAdjuster, DampingAfterSingularSystems) {
    // The full step of r = x − 1 is (1 − x)/(1 + λ), so each first trial step shows λ.
    struct Case {
        int singular;
        std::string marks;
        std::vector<double> lambdas;  // λ of the iterations that solved
    };
    const std::vector<Case> cases = {
        {0, "x-", {0.0}},
        {1, "!xx", {0.001, 0.0001}},
        {2, "!!xxx", {0.01, 0.001, 0.0001}},
    };
    for (const Case& c : cases) {
        SingularFirstProblem p(c.singular);
        p.R = 1;
        p.values = {{3.0}};
        p.constraints = {offsetTerm(0, 1.0)};
        const double initial = std::sqrt(2 * p.totalError(nullptr));
        BundleAdjuster ba(p);
        ba.maxIterations = static_cast<int>(c.marks.size());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ba.bundle_adjust(nullptr));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "adjusting: " + c.marks + " " + text(initial) + " -> " +
                               text(std::sqrt(2 * p.totalError(nullptr))) + "\n");
        ASSERT_EQ(p.trialSteps.size(), c.lambdas.size()) << c.singular;
        double x = 3.0;
        for (std::size_t k = 0; k < c.lambdas.size(); ++k) {
            const double step = p.trialSteps[k][0];
            EXPECT_NEAR((1.0 - x) / step - 1.0, c.lambdas[k], 1e-9) << c.singular << " " << k;
            x += step;
        }
    }
}

TEST(BundleAdjuster, ASkipEndsTheRunWithTheLastAcceptedValues) {
    // r = x − 1 is solved by the first step; the next step is 0 and cannot lower the error.
    TestProblem p;
    p.R = 1;
    p.values = {{3.0}};
    p.constraints = {offsetTerm(0, 1.0)};
    BundleAdjuster ba(p);
    ba.maxIterations = 10;
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ba.bundle_adjust(&progress));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "adjusting: x- " + text(2.0) + " -> 0\n");
    EXPECT_EQ(progress.values, (std::vector<double>{0, 10, 100}));
    EXPECT_EQ(p.values[0][0], 1.0);
    // The zero step was never tried.
    EXPECT_EQ(p.trialSteps.size(), 1u);
}

// Reports an error just below the current one for every trial step, by less than the line
// search's margin.
class BarelyLowerProblem : public TestProblem {
public:
    double totalError(const double* step) override {
        const double f = TestProblem::totalError(step);
        return step == nullptr ? f : TestProblem::totalError(nullptr) * (1 - 1e-15);
    }
};

TEST(BundleAdjuster, StepsThatCannotLowerTheErrorAreRefusedUntilTheyPromiseNothing) {
    // A Jacobian of the wrong sign points every trial uphill; a trial that is lower by less
    // than the margin is refused as well, so nothing is applied either way. The line search
    // fails first; then whole damped steps are tried, λ starting at 0.001 and multiplied by
    // 2, 4, 8 … after each refusal, until the saving the model promises, about |g|²/λ, falls
    // below 1e-10 of the error.
    const std::vector<double> lambdas = {0.001,  0.002,    0.008,      0.064,        1.024,
                                         32.768, 2097.152, 268435.456, 68719476.736, 35184372088.832};
    for (bool barely : {false, true}) {
        std::unique_ptr<TestProblem> p(barely ? new BarelyLowerProblem : new TestProblem);
        p->R = 1;
        p->values = {{3.0}};
        p->constraints = {offsetTerm(0, 1.0, barely ? 1.0 : -1.0)};
        BundleAdjuster ba(*p);
        ba.maxIterations = 100;
        RecordingProgress progress;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(ba.bundle_adjust(&progress));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "adjusting: " + std::string(11, '-') + " 2 -> 2\n")
            << barely;
        // The line search's trials at α = 1 down to 2⁻³³, then one whole step per iteration.
        ASSERT_EQ(p->trialSteps.size(), 34u + lambdas.size()) << barely;
        const double whole = p->trialSteps.front()[0];
        EXPECT_EQ(p->trialSteps[33][0], whole / 8589934592.0) << barely;
        for (std::size_t k = 0; k < lambdas.size(); ++k)
            EXPECT_NEAR(whole / p->trialSteps[34 + k][0] - 1.0, lambdas[k], 1e-9 * lambdas[k])
                << barely << " " << k;
        EXPECT_EQ(p->values, (std::vector<std::vector<double>>{{3.0}})) << barely;
        std::vector<double> expected;
        for (int i = 0; i <= 10; ++i)
            expected.push_back(i);
        expected.push_back(100);
        EXPECT_EQ(progress.values, expected) << barely;
    }
}

TEST(BundleAdjuster, LinesOfAVerboseRun) {
    TestProblem p;
    p.R = 1;
    p.values = {{3.0}};
    p.constraints = {offsetTerm(0, 1.0)};
    BundleAdjuster ba(p);
    ba.verbosity = 3;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ba.bundle_adjust(nullptr));
    std::istringstream printed(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "LM start, error 1.41421 per point");
    // No point blocks: db is 0/0.
    EXPECT_TRUE(lines[1] == "LM update, f=0, df=1.41421, da=2, db=-nan, alpha=1, dot=4, grad=4" ||
                lines[1] == "LM update, f=0, df=1.41421, da=2, db=nan, alpha=1, dot=4, grad=4")
        << lines[1];
    double total = -1, S = -1, dpa = -1, dpb = -1, line = -1;
    char close = 0;
    EXPECT_EQ(std::sscanf(lines[2].c_str(), "time: %lf sec (S: %lf dpa: %lf dpb: %lf line: %lf%c", &total, &S,
                          &dpa, &dpb, &line, &close),
              6)
        << lines[2];
    EXPECT_EQ(close, ')');
    EXPECT_GE(total, S + dpa + dpb + line);
    EXPECT_GE(std::min({S, dpa, dpb, line}), 0.0);
    EXPECT_EQ(lines[3], "LM skip, f=0, df=0");
    EXPECT_EQ(lines[4], "LM end, error 0 per point");
    EXPECT_EQ(lines[5], "bundle_adjust: 1.41421 -> 0");
}

TEST(BundleAdjuster, NoBlocksFailsSilently) {
    TestProblem p;
    BundleAdjuster ba(p);
    ba.verbosity = 3;
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ba.bundle_adjust(&progress));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(progress.values.empty());
    EXPECT_EQ(p.structuralCalls.load(), 0);
}

// Free blocks with no term at all (a block whose filtering removed every point): the error per
// term would be 0 / 0, printed as "-nan" before; the run says so in its one line and changes nothing.
TEST(BundleAdjuster, BlocksWithoutTermsFailWithOneLineAndNoFigure) {
    for (const auto& [verbosity, line] : {std::pair{1, "adjusting: no observations\n"},
                                          std::pair{2, "LM start, no observations\n"}, std::pair{0, ""}}) {
        SCOPED_TRACE(verbosity);
        TestProblem p;
        p.R = 2;
        p.values = {{3.0}, {5.0}};
        BundleAdjuster ba(p);
        ba.verbosity = verbosity;
        RecordingProgress progress;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ba.bundle_adjust(&progress));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        EXPECT_TRUE(progress.values.empty());
        EXPECT_EQ(p.values, (std::vector<std::vector<double>>{{3.0}, {5.0}}));
    }
}

TEST(BundleAdjuster, AnUntouchedBlockFailsOnceDampingReachesItsCeiling) {
    // Block 1 is free but no term sees it, so S is singular whatever the damping.
    TestProblem p;
    p.R = 2;
    p.values = {{3.0}, {5.0}};
    p.constraints = {offsetTerm(0, 1.0)};
    BundleAdjuster ba(p);
    ba.maxIterations = 1000;
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ba.bundle_adjust(&progress));
    // λ = 0.001 after the first singular system, then 36 tenfold raises, the last clamped at
    // 1e32 (0.001·10³⁵ falls a hair short of it); the next singular system ends the run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "adjusting: " + std::string(38, '!') + " " + text(2.0) + " -> " + text(2.0) + "\n");
    EXPECT_EQ(progress.values.size(), 39u);
    EXPECT_EQ(p.values, (std::vector<std::vector<double>>{{3.0}, {5.0}}));
    EXPECT_TRUE(p.trialSteps.empty());
}

TEST(BundleAdjuster, ASingularPointIsHeldFixed) {
    // The point (two values) is seen only through their sum, so its normal matrix is
    // singular. Held fixed, it leaves (a + 3 − 10)² + (a − 5)² to the reduced block a, whose
    // minimum is at 6; its un-inverted matrix taken as the inverse would give 8.
    TestProblem p;
    p.R = 1;
    p.values = {{0.0}, {1.0, 2.0}};
    TestProblem::Term sum;
    sum.blocks = {0, 1};
    sum.residual = [](const std::vector<const double*>& b, double* r) {
        r[0] = b[0][0] + b[1][0] + b[1][1] - 10.0;
    };
    sum.jacobian = [](const std::vector<const double*>&, double* J) { J[0] = J[1] = J[2] = 1.0; };
    p.observations = {{sum}};
    p.constraints = {offsetTerm(0, 5.0)};
    BundleAdjuster ba(p);
    ba.verbosity = 0;
    ba.maxIterations = 1;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ba.bundle_adjust(nullptr));
    // Once while building S, once in the back-substitution.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "matrix_invert: singular matrix\nmatrix_invert: singular matrix\n");
    EXPECT_EQ(ba.singularPointCount(), 1u);
    EXPECT_NEAR(p.values[0][0], 6.0, 1e-12);
    EXPECT_EQ(p.values[1], (std::vector<double>{1.0, 2.0}));
}

}  // namespace
}  // namespace SFM
