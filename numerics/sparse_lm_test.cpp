/*
 * Runs the sparse optimiser on small synthetic least-squares problems whose answer, error or
 * printed text is known in advance. The problem structs own the parameter and measurement vectors
 * and hand out a SparseLMProblem that points into them, with userData leading the static callbacks
 * back to the struct. The optimiser therefore writes its result straight into the struct, where a
 * test compares it with stored truth, a dense reference solve or a second run. Other tests check
 * status codes, text captured from std::cout and the number and arguments of callback calls. A
 * record is valid only while the vectors behind it keep their storage.
 */
#include "numerics/sparse_lm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/dense_solvers.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"

namespace {

// Redirects std::cout for the lifetime of the object.
class CoutCapture {
public:
    // Swaps the stream buffer and keeps the previous one. This relies on buffer_ being declared
    // before old_: members are initialised in declaration order, so buffer_ must already exist
    // when old_'s initialiser asks for its rdbuf.
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Runs before the members are destroyed, so std::cout never points at a dead buffer, even when
    // an ASSERT leaves the test early.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// A generic bundle-shaped problem: point i has k predictions
//   f_t = Σ_j Gi[t][j]·a_j + Σ_q H[t][q]·b_q + c_t·u²,  u = 0.1·Σ_j a_j·b_(j mod p),
// identifiable when k > p (Gi differs per point, so no shift of the global
// block can be absorbed by the points). Sizes are free, so every inversion
// path is reached.
struct ToyProblem {
    // Must stay ahead of the vectors' users: the constructor sizes everything from these members,
    // not from its arguments. The state size s has no member because it equals p here.
    size_t m, p, k, n;
    // Only G differs from point to point; one H and one c serve all points.
    std::vector<double> G, H, c;  // n blocks of k x m, k x p, k
    std::vector<double> global, states, measurements;
    std::vector<double> trueGlobal, trueStates;

    // Draws everything from one seeded generator in a set order, so two objects built with the
    // same arguments hold identical data. The scratch memory test depends on that.
    ToyProblem(size_t m_, size_t p_, size_t k_, size_t n_, unsigned seed) : m(m_), p(p_), k(k_), n(n_) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        G.resize(n * k * m);
        H.resize(k * p);
        c.resize(k);
        for (double& v : G)
            v = u(rng);
        for (double& v : H)
            v = u(rng);
        for (double& v : c)
            v = 0.5 * u(rng);
        trueGlobal.resize(m);
        trueStates.resize(n * p);
        for (double& v : trueGlobal)
            v = u(rng);
        for (double& v : trueStates)
            v = u(rng);
        measurements.resize(n * k);
        // The measurements come from the true parameters without noise, so the minimum has error
        // zero and lies at the truth. This must happen before the start values are moved away from
        // it, by up to 0.2 per value.
        predictInto(trueGlobal.data(), trueStates.data(), measurements.data());
        global = trueGlobal;
        states = trueStates;
        for (double& v : global)
            v += 0.2 * u(rng);
        for (double& v : states)
            v += 0.2 * u(rng);
    }

    // The shared term u, which makes the problem nonlinear and ties global and point parameters
    // together. The index wraps when m > p: with m = 4 and p = 3, a[3] pairs with b[0] again.
    double coupling(const double* a, const double* b) const {
        double s = 0.0;
        for (size_t j = 0; j < m; ++j)
            s += a[j] * b[j % p];
        return 0.1 * s;
    }

    void predictInto(const double* a, const double* states_, double* out) const {
        for (size_t i = 0; i < n; ++i) {
            const double* b = states_ + i * p;
            const double uu = coupling(a, b);
            for (size_t t = 0; t < k; ++t) {
                // Starts from the quadratic term; with c at zero the prediction is purely linear
                // in a and b.
                double f = c[t] * uu * uu;
                for (size_t j = 0; j < m; ++j)
                    f += G[(i * k + t) * m + j] * a[j];
                for (size_t q = 0; q < p; ++q)
                    f += H[t * p + q] * b[q];
                out[i * k + t] = f;
            }
        }
    }

    // Exact derivatives of predictInto in the callback layout: per point m + p columns of k values
    // each. The quadratic part follows from d(c·u²) = 2·c·u·du, where du/da_j is 0.1·b[j mod p].
    void jacobianInto(const double* a, const double* states_, double* out) const {
        for (size_t i = 0; i < n; ++i) {
            const double* b = states_ + i * p;
            const double uu = coupling(a, b);
            double* block = out + i * (m + p) * k;
            for (size_t j = 0; j < m; ++j)
                for (size_t t = 0; t < k; ++t)
                    block[j * k + t] = G[(i * k + t) * m + j] + c[t] * 2.0 * uu * 0.1 * b[j % p];
            for (size_t q = 0; q < p; ++q) {
                // du/db_q is 0.1 times the sum of the a_j that wrap onto q. For m = 4, p = 3 and q
                // = 0 that is a[0] + a[3]; for q >= m the sum is empty and stays zero.
                double da = 0.0;
                for (size_t j = q; j < m; j += p)
                    da += a[j];
                for (size_t t = 0; t < k; ++t)
                    block[(m + q) * k + t] = H[t * p + q] + c[t] * 2.0 * uu * 0.1 * da;
            }
        }
    }

    // The optimiser passes its problem pointer to the callbacks unchanged, so userData set in
    // record() leads back to this object.
    static const ToyProblem& of(const SparseLMProblem* problem) {
        return *static_cast<const ToyProblem*>(problem->userData);
    }
    static int predict(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
        of(problem).predictInto(a, b, out);
        return 0;
    }
    static int jacobian(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
        of(problem).jacobianInto(a, b, out);
        return 0;
    }

    // The record borrows this object's vectors and address. Copying the struct or resizing a
    // vector afterwards would leave the record pointing at the old storage.
    SparseLMProblem record(bool analytic) {
        // Value initialisation leaves update, scratchMemory and globalCovariance null and
        // verbosity at 0: steps are added plainly, memory is the optimiser's own and nothing is
        // printed unless a test changes it.
        SparseLMProblem r{};
        r.globalCount = m;
        r.pointParamCount = p;
        r.pointStateSize = p;
        r.measurementCount = k;
        r.pointCount = n;
        r.globalParams = global.data();
        r.pointStates = states.data();
        r.measurements = measurements.data();
        r.predict = predict;
        r.jacobian = analytic ? jacobian : nullptr;
        r.userData = this;
        // Small enough that a run goes on until the parameters have practically stopped moving,
        // well below the 1e-6 the convergence test asks for.
        r.minChange = 1e-12;
        r.maxIterations = 200;
        return r;
    }
};

// Second camera K·R(w)·[I | -C] looking at points (x, y, 1, r) of the first
// camera's frame: the two-view refinement's parameterisation, with known truth.
struct TwoViewScene {
    // Row-major, as the indexing in predictInto shows: focal length 800, principal point (320,
    // 240).
    double K[9] = {800, 0, 320, 0, 800, 240, 0, 0, 1};
    std::vector<double> camera = {0.05, -0.1, 0.02, 1.0, 0.1, -0.05};  // rot2, C2
    std::vector<double> points;                                        // x, y, r
    std::vector<double> measurements;
    std::vector<double> trueCamera, truePoints;

    explicit TwoViewScene(size_t n) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> dir(-0.3, 0.3), depth(4.0, 8.0), u(-1.0, 1.0);
        for (size_t i = 0; i < n; ++i) {
            points.push_back(dir(rng));
            points.push_back(dir(rng));
            // Inverse depth, between 1/8 and 1/4. A point (x, y, 1, r) stands for the position (x,
            // y, 1)/r.
            points.push_back(1.0 / depth(rng));
        }
        trueCamera = camera;
        truePoints = points;
        measurements.resize(4 * n);
        // Taken at the true values, before the start is disturbed below. An offset of 0.005 in x
        // alone moves a projection by about 800·0.005 = 4 pixels, so the start is clearly wrong
        // but near the solution.
        predictInto(camera.data(), points.data(), n, measurements.data());
        for (size_t j = 0; j < 3; ++j)
            camera[j] += 0.01 * u(rng);
        for (size_t j = 3; j < 6; ++j)
            camera[j] += 0.05 * u(rng);
        for (size_t i = 0; i < n; ++i) {
            points[3 * i] += 0.005 * u(rng);
            points[3 * i + 1] += 0.005 * u(rng);
            // A factor between 0.9 and 1.1 keeps the inverse depth positive.
            points[3 * i + 2] *= 1.0 + 0.1 * u(rng);
        }
    }

    // Writes four values per point: u and v in the first view, then u and v in the second. The
    // first camera is fixed at the origin, so its two values depend on x and y only, not on the
    // camera parameters.
    void predictInto(const double* cam, const double* pts, size_t n, double* out) const {
        matrix3<double> R;
        angleAxisToRotation(cam, R, nullptr);
        for (size_t i = 0; i < n; ++i) {
            const double* X = pts + 3 * i;
            const double v1[3] = {X[0], X[1], 1.0};
            // (x, y, 1) - r·C is the viewing ray from the second centre, scaled by r. The common
            // factor cancels in the division by s, so no division by r is needed. With r = 0.25
            // and C[0] = 1, the x component shifts by -0.25.
            const double v2[3] = {X[0] - X[2] * cam[3], X[1] - X[2] * cam[4], 1.0 - X[2] * cam[5]};
            double rv[3];
            for (int r = 0; r < 3; ++r)
                rv[r] = R(r, 0) * v2[0] + R(r, 1) * v2[1] + R(r, 2) * v2[2];
            const double* views[2] = {v1, rv};
            for (int v = 0; v < 2; ++v) {
                const double* y = views[v];
                const double g = K[0] * y[0] + K[1] * y[1] + K[2] * y[2];
                const double h = K[3] * y[0] + K[4] * y[1] + K[5] * y[2];
                const double s = K[6] * y[0] + K[7] * y[1] + K[8] * y[2];
                out[4 * i + 2 * v] = g / s;
                out[4 * i + 2 * v + 1] = h / s;
            }
        }
    }

    static int predict(const SparseLMProblem* problem, const double* cam, const double* pts, double* out) {
        static_cast<const TwoViewScene*>(problem->userData)->predictInto(cam, pts, problem->pointCount, out);
        return 0;
    }

    // Central differences written in the documented block layout: the
    // optimiser must read a callback's Jacobian exactly as it lays out its own.
    static int centralJacobian(const SparseLMProblem* problem, const double* cam, const double* pts,
                               double* out) {
        const auto* scene = static_cast<const TwoViewScene*>(problem->userData);
        const size_t n = problem->pointCount, k = 4, m = 6, p = 3;
        // Works on copies because the callback receives const parameters; plus and minus hold the
        // predictions on either side of the current values.
        std::vector<double> c(cam, cam + m), x(pts, pts + n * p), plus(n * k), minus(n * k);
        const double h = 1e-7;
        for (size_t j = 0; j < m + p; ++j) {
            for (int sign = 0; sign < 2; ++sign) {
                std::vector<double> cc = c, xx = x;
                const double d = sign == 0 ? h : -h;
                // A point parameter is shifted in every point at once. That gives correct
                // derivatives because a point's predictions depend on no other point, and it needs
                // two predictions per parameter rather than two per point.
                if (j < m)
                    cc[j] += d;
                else
                    for (size_t i = 0; i < n; ++i)
                        xx[i * p + (j - m)] += d;
                scene->predictInto(cc.data(), xx.data(), n, sign == 0 ? plus.data() : minus.data());
            }
            // Column j of point i starts at i·(m + p)·k + j·k. For point 1, parameter 6 and
            // measurement 2 this is 36 + 24 + 2 = 62.
            for (size_t i = 0; i < n; ++i)
                for (size_t t = 0; t < k; ++t)
                    out[i * (m + p) * k + j * k + t] = (plus[i * k + t] - minus[i * k + t]) / (2 * h);
        }
        return 0;
    }

    // Points into camera, points and measurements of this object, so the scene must outlive the
    // run and its vectors must not be resized.
    SparseLMProblem record(bool withJacobian) {
        SparseLMProblem r{};
        r.globalCount = 6;
        r.pointParamCount = 3;
        r.pointStateSize = 3;
        r.measurementCount = 4;
        r.pointCount = points.size() / 3;
        r.globalParams = camera.data();
        r.pointStates = points.data();
        r.measurements = measurements.data();
        r.predict = predict;
        r.jacobian = withJacobian ? centralJacobian : nullptr;
        r.userData = this;
        r.minChange = 1e-12;
        r.maxIterations = 100;
        return r;
    }

    // Root mean square over the 4n single coordinates, in pixels, evaluated at whatever camera and
    // points hold now: the start before a run, the result after it.
    double rmsError() const {
        std::vector<double> pred(measurements.size());
        predictInto(camera.data(), points.data(), points.size() / 3, pred.data());
        double e = 0.0;
        for (size_t i = 0; i < pred.size(); ++i)
            e += (pred[i] - measurements[i]) * (pred[i] - measurements[i]);
        return std::sqrt(e / pred.size());
    }
};

double norm3(const double* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Doubling C and halving every r leaves r·C, and so every prediction, unchanged. The test
// therefore compares rotation and ray directions directly, and centre and inverse depths only
// after scaling.
TEST(SparseLMTest, TwoViewSceneRecoversTruthUpToScale) {
    for (bool withJacobian : {false, true}) {
        SCOPED_TRACE(withJacobian ? "jacobian callback" : "forward differences");
        TwoViewScene scene(60);
        SparseLMProblem problem = scene.record(withJacobian);
        // Guards against a start that already fits, which would let the checks below pass without
        // any optimisation.
        ASSERT_GT(scene.rmsError(), 1.0);
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
        EXPECT_LT(scene.rmsError(), 1e-6);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(scene.camera[j], scene.trueCamera[j], 1e-7);
        // Two views fix the baseline only up to scale; its direction is known.
        const double scale = norm3(&scene.camera[3]) / norm3(&scene.trueCamera[3]);
        for (int j = 3; j < 6; ++j)
            EXPECT_NEAR(scene.camera[j], scene.trueCamera[j] * scale, 1e-7);
        for (size_t i = 0; i < scene.points.size(); i += 3) {
            EXPECT_NEAR(scene.points[i], scene.truePoints[i], 1e-7);
            // Inverse depth scales opposite to the baseline: if the recovered centre is twice as
            // long as the true one, scale is 2 and r comes out as half the true value.
            EXPECT_NEAR(scene.points[i + 2] * scale, scene.truePoints[i + 2], 1e-7);
        }
    }
}

// Every inversion path of the point blocks (SVD for p = 1, 2, cofactors for
// 3 and 4), with and without a Jacobian callback.
TEST(SparseLMTest, ToyProblemsConvergeForEveryPointBlockSize) {
    struct Case {
        size_t m, p, k, n;
    };
    // Each case has k > p and many more measurements than unknowns, for example 30·3 = 90 against
    // 2 + 30·1 = 32 in the first, so the truth is the solution to be found and not just one of
    // several.
    for (const Case& c : {Case{2, 1, 3, 30}, Case{3, 2, 4, 25}, Case{4, 3, 5, 20}, Case{5, 4, 6, 20}}) {
        for (bool analytic : {false, true}) {
            SCOPED_TRACE(testing::Message() << "p=" << c.p << (analytic ? " analytic" : " differences"));
            // A fresh problem for each variant, since a run overwrites the start values. The seed
            // depends on p only, so both variants begin from the same data.
            ToyProblem toy(c.m, c.p, c.k, c.n, 11 + static_cast<unsigned>(c.p));
            SparseLMProblem problem = toy.record(analytic);
            EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
            for (size_t j = 0; j < c.m; ++j)
                EXPECT_NEAR(toy.global[j], toy.trueGlobal[j], 1e-6);
            for (size_t i = 0; i < toy.states.size(); ++i)
                EXPECT_NEAR(toy.states[i], toy.trueStates[i], 1e-6);
        }
    }
}

// The caller's block of exactly the advertised size must hold every array,
// including the covariance pass; ASan flags any write past it. The result
// must match a run on the optimiser's own memory.
TEST(SparseLMTest, CallerScratchOfWorkspaceSizeSuffices) {
    struct Case {
        size_t m, p, k, n;
    };
    // The sizes cover m > p and m < p, because the larger of the two sizes the SVD arrays, and
    // also a single point. The last case has 3 measurements for 8 unknowns, so the two runs are
    // compared with each other and not with the truth.
    for (const Case& c : {Case{2, 1, 3, 5}, Case{4, 3, 5, 7}, Case{1, 4, 6, 3}, Case{6, 2, 3, 1}}) {
        for (bool analytic : {false, true}) {
            SCOPED_TRACE(testing::Message() << "m=" << c.m << " p=" << c.p << (analytic ? " analytic" : ""));
            ToyProblem own(c.m, c.p, c.k, c.n, 5), given(c.m, c.p, c.k, c.n, 5);
            std::vector<double> covOwn(c.m * c.m), covGiven(c.m * c.m);
            SparseLMProblem a = own.record(analytic), b = given.record(analytic);
            a.globalCovariance = covOwn.data();
            b.globalCovariance = covGiven.data();
            a.maxIterations = b.maxIterations = 20;
            // For m = 2, p = 1, k = 3, n = 5 with a Jacobian callback this is 137 doubles, or 1096
            // bytes. Without the callback, forward differences add n·(2k + 1) = 35 doubles.
            const uint64_t bytes = sparseLMWorkspaceSize(b);
            ASSERT_EQ(bytes % 8, 0u);
            // Filled with NaN so that a value read before it is written spreads into the results
            // and breaks the comparison: NaN is unequal even to itself.
            std::vector<double> scratch(bytes / 8, std::nan(""));
            b.scratchMemory = scratch.data();
            const int statusOwn = levenbergMarquardtSparse(&a);
            EXPECT_EQ(levenbergMarquardtSparse(&b), statusOwn);
            // Exact equality is intended: both runs perform the same operations on the same data,
            // and where the workspace lives must not influence a single bit.
            EXPECT_EQ(own.global, given.global);
            EXPECT_EQ(own.states, given.states);
            EXPECT_EQ(covOwn, covGiven);
        }
    }
}

// For a linear problem the covariance is the global block of (JᵀJ)⁻¹, which a
// dense solve of the full normal equations gives independently.
TEST(SparseLMTest, CovarianceIsGlobalBlockOfInverseNormalMatrix) {
    ToyProblem toy(3, 2, 4, 4, 3);
    // With the quadratic term gone the Jacobian no longer depends on the parameters. The optimiser
    // builds its normal equations before the step and the reference below uses the values after
    // it, yet both see the same matrix.
    std::fill(toy.c.begin(), toy.c.end(), 0.0);
    std::vector<double> cov(9, 0.0);
    SparseLMProblem problem = toy.record(true);
    problem.globalCovariance = cov.data();
    // One trial is enough, since the covariance comes from the undamped normal equations of the
    // last linearisation, not from convergence.
    problem.maxIterations = 1;
    ASSERT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);

    // Here 3 + 4·2 = 11 unknowns and 4·4 = 16 measurements. The rows and columns of J are those of
    // the full problem, without any elimination.
    const size_t cols = toy.m + toy.n * toy.p, rows = toy.n * toy.k;
    std::vector<double> blocks(toy.n * (toy.m + toy.p) * toy.k), J(rows * cols, 0.0);
    toy.jacobianInto(toy.global.data(), toy.states.data(), blocks.data());
    for (size_t i = 0; i < toy.n; ++i)
        for (size_t col = 0; col < toy.m + toy.p; ++col)
            for (size_t t = 0; t < toy.k; ++t) {
                // Global columns are shared by all points; point columns get their own place after
                // them. Point 2 with local column 4 lands at 3 + 2·2 + (4 - 3) = 8.
                const size_t full = col < toy.m ? col : toy.m + i * toy.p + (col - toy.m);
                J[(i * toy.k + t) * cols + full] = blocks[i * (toy.m + toy.p) * toy.k + col * toy.k + t];
            }
    // Solving N·x = e-th unit vector yields column e of the inverse; its first m entries are the
    // part the optimiser reports. N and rhs are rebuilt for each solve.
    for (size_t e = 0; e < toy.m; ++e) {
        std::vector<double> N(cols * cols, 0.0), rhs(cols, 0.0), x(cols);
        for (size_t a = 0; a < cols; ++a)
            for (size_t b = 0; b < cols; ++b)
                for (size_t r = 0; r < rows; ++r)
                    N[a * cols + b] += J[r * cols + a] * J[r * cols + b];
        rhs[e] = 1.0;
        ASSERT_TRUE(gaussianEliminationSolve(N.data(), rhs.data(), x.data(), static_cast<int>(cols)));
        // Relative tolerance for entries above 1 in magnitude, absolute for smaller ones.
        for (size_t j = 0; j < toy.m; ++j)
            EXPECT_NEAR(cov[j * toy.m + e], x[j], 1e-9 * std::max(1.0, std::fabs(x[j])));
    }
}

// Predictions (a, b0, b1, b2) against measurements 1.5 from a start of 0.5:
// the damped step lands at 1.5 - 0.001/1.001, so every printed figure is known.
struct UnitProblem {
    // The four residuals start at 1.5 - 0.5 = 1, which gives the error 4 and, for the single
    // point, the root 2 seen in the expected texts.
    std::vector<double> global{0.5}, states{0.5, 0.5, 0.5}, measurements{1.5, 1.5, 1.5, 1.5};
    // Counts linearisations, as the optimiser calls the Jacobian once for each of them.
    int jacobianCalls = 0;

    static int predict(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
        (void)problem;
        out[0] = a[0];
        out[1] = b[0];
        out[2] = b[1];
        out[3] = b[2];
        return 0;
    }
    // Four columns of four values forming the identity: each parameter drives its own prediction,
    // so the global and point blocks do not interact and every parameter takes the same step,
    // residual/(1 + mu).
    static int jacobian(const SparseLMProblem* problem, const double*, const double*, double* out) {
        ++static_cast<UnitProblem*>(problem->userData)->jacobianCalls;
        std::fill(out, out + 16, 0.0);
        for (int j = 0; j < 4; ++j)
            out[j * 4 + j] = 1.0;
        return 0;
    }
    // minChange stays 0, so a run ends on the trial limit, on a step that changes nothing or at
    // the damping cap, unless a test sets a threshold.
    SparseLMProblem record(int verbosity, int maxIterations) {
        SparseLMProblem r{};
        r.globalCount = 1;
        r.pointParamCount = 3;
        r.pointStateSize = 3;
        r.measurementCount = 4;
        r.pointCount = 1;
        r.globalParams = global.data();
        r.pointStates = states.data();
        r.measurements = measurements.data();
        r.predict = predict;
        r.jacobian = jacobian;
        r.userData = this;
        r.verbosity = verbosity;
        r.maxIterations = maxIterations;
        return r;
    }
};

// The first accepted step is 1/1.001 = 0.999, leaving residuals of 0.000999. That gives the error
// 4·0.000999² = 3.99201e-06, its root 0.001998, and the relative change 0.999/0.5 = 1.998.
TEST(SparseLMTest, ProgressTextsAreExact) {
    struct Case {
        const char* name;
        bool solved;  // false: start at the measurements, so no trial can improve
        int verbosity, maxIterations;
        const char* expected;
    };
    const Case cases[] = {
        {"accepted, one line per trial", true, 2, 1,
         "LM start, error 4 per point\n"
         "LM update, error 3.99201e-06 per point 1.998 change\n"
         "LM end, error 3.99201e-06 per point\n"
         "LM sparse: 2 -> 0.001998\n"},
        {"accepted, compact", true, 1, 1, "LM sparse: x 2 -> 0.001998\n"},
        // From the solution the step is zero: its trial is the last.
        {"zero step, one line per trial", false, 2, 2,
         "LM start, error 0 per point\nLM skip\nLM end, error 0 per point\nLM sparse: 0 -> 0\n"},
        {"zero step, compact", false, 1, 3, "LM sparse: - 0 -> 0\n"},
        {"no limit still runs one trial", false, 1, 0, "LM sparse: - 0 -> 0\n"},
        {"negative limit still runs one trial", false, 1, -4, "LM sparse: - 0 -> 0\n"},
        {"silent", true, 0, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnitProblem unit;
        // All residuals are then zero, so the step is zero and the trial equals the current values
        // bit for bit. The run stops there, even where the limit would allow more trials.
        if (!c.solved)
            unit.global[0] = unit.states[0] = unit.states[1] = unit.states[2] = 1.5;
        SparseLMProblem problem = unit.record(c.verbosity, c.maxIterations);
        // One capture per case, so the text of a case never contains output from the one before.
        CoutCapture capture;
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(SparseLMTest, JacobianOnlyAfterAcceptedSteps) {
    {
        // Every trial rejected: the first linearisation serves all of them.
        // Predictions 0.5 - (v - 0.5)² only fall as v leaves 0.5, moving away
        // from the measurements 1.5, whatever the (claimed identity) Jacobian says.
        UnitProblem unit;
        // The first trial moves v to about 1.499, where the prediction is about -0.498 and the
        // error about 16 instead of 4. Higher damping shortens the step but cannot turn it into an
        // improvement.
        SparseLMProblem problem = unit.record(1, 6);
        problem.predict = [](const SparseLMProblem*, const double* a, const double* b, double* out) {
            const double v[4] = {a[0], b[0], b[1], b[2]};
            for (int t = 0; t < 4; ++t)
                out[t] = 0.5 - (v[t] - 0.5) * (v[t] - 0.5);
            return 0;
        };
        CoutCapture capture;
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
        EXPECT_EQ(capture.text(), "LM sparse: ------ 2 -> 2\n");
        EXPECT_EQ(unit.jacobianCalls, 1);
        // Trials are formed in the workspace, so rejected ones never reach the caller's arrays.
        EXPECT_EQ(unit.global[0], 0.5);
    }
    {
        // Three accepted steps, the last ending the run on the limit.
        UnitProblem unit;
        SparseLMProblem problem = unit.record(1, 3);
        CoutCapture capture;
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
        // Compares the 11 characters of the prefix and three marks only; the final error after
        // three steps is dominated by rounding.
        EXPECT_EQ(capture.text().substr(0, 14), "LM sparse: xxx");
        EXPECT_EQ(unit.jacobianCalls, 3);
    }
    {
        // An accepted step with a relative change below the threshold ends the run.
        UnitProblem unit;
        SparseLMProblem problem = unit.record(1, 50);
        // The first step changes the parameters by 1.998 relative to their size, the second only
        // by about 0.001/1.5 = 0.0007, which is below 0.01 and ends the run after two marks.
        problem.minChange = 0.01;
        CoutCapture capture;
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMOk);
        EXPECT_EQ(capture.text().substr(0, 14), "LM sparse: xx ");
        EXPECT_EQ(unit.jacobianCalls, 2);
    }
}

// A point whose predictions ignore its own parameters has V = 0, which damping
// cannot repair: every trial is singular, nothing changes, status 2. A large
// budget ends at the damping cap (the 37th trial), where the next trial would
// repeat the last.
TEST(SparseLMTest, SingularPointBlockEndsWithItsStatus) {
    // The small limit ends the run on its trial budget, the large one on the damping cap.
    for (const int limit : {4, 10000}) {
        SCOPED_TRACE(limit);
        UnitProblem unit;
        SparseLMProblem problem = unit.record(1, limit);
        problem.predict = [](const SparseLMProblem*, const double* a, const double*, double* out) {
            std::fill(out, out + 4, a[0]);
            return 0;
        };
        // Forward differences see exactly equal predictions when only point parameters move, so
        // the derivatives, and with them V, are exactly zero. Scaling a zero diagonal by 1 + mu
        // leaves it zero.
        problem.jacobian = nullptr;
        const std::vector<double> states = unit.states;
        CoutCapture capture;
        EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMPointBlockSingular);
        EXPECT_EQ(capture.text(), "LM sparse: " + std::string(std::min(limit, 37), '!') + " 2 -> 2\n");
        EXPECT_EQ(unit.global[0], 0.5);
        EXPECT_EQ(unit.states, states);
    }
}

// Without global parameters the reduced system is empty and never solvable:
// the run changes nothing and must not report a normal end.
TEST(SparseLMTest, NoSolvableReducedSystemIsReportedAsFailure) {
    UnitProblem unit;
    SparseLMProblem problem = unit.record(2, 3);
    // The point blocks remain invertible, since each of the three point parameters drives at least
    // one prediction. The failure thus comes from the reduced system alone and must not be
    // reported as a singular point block.
    problem.globalCount = 0;
    problem.predict = [](const SparseLMProblem*, const double*, const double* b, double* out) {
        for (int t = 0; t < 4; ++t)
            out[t] = b[t % 3];
        return 0;
    };
    problem.jacobian = nullptr;
    const std::vector<double> states = unit.states;
    CoutCapture capture;
    EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMReducedSystemSingular);
    // Three trials use up the limit of 3; the error stays at 4 because no trial got as far as new
    // parameters.
    EXPECT_EQ(capture.text(),
              "LM start, error 4 per point\nLM singlular\nLM singlular\nLM singlular\n"
              "LM end, error 4 per point\nLM sparse: 2 -> 2\n");
    EXPECT_EQ(unit.states, states);
}

// Counts predict calls and fails on a chosen one; records the values it saw.
struct FailingPredict {
    // Calls are counted from 1, so the default failOn of 0 never triggers.
    int failOn = 0, calls = 0;
    std::vector<double> seenGlobal, seenState;
    static int predict(const SparseLMProblem* problem, const double* a, const double* b, double* out) {
        auto* self = static_cast<FailingPredict*>(problem->userData);
        ++self->calls;
        // Recorded before the failure check, so the arguments of the failing call are kept too:
        // entry i belongs to call i + 1.
        self->seenGlobal.push_back(a[1]);
        self->seenState.push_back(b[0]);
        if (self->calls == self->failOn)
            return 42;
        out[0] = a[0] + b[0];
        out[1] = a[1] - b[0];
        out[2] = a[0] * b[0];
        return 0;
    }
};

TEST(SparseLMTest, ForwardDifferencesStepSizeAndRestoreOnFailure) {
    FailingPredict fp;
    fp.failOn = 4;  // start, base, perturbed a0, then a1 fails
    // The first global value is zero and the others are not, so both the floor step and the
    // proportional step occur in one run.
    std::vector<double> global{0.0, 1000.0}, states{-20.0, 2.0};
    const std::vector<double> meas{1, 2, 3, 4, 5, 6};
    SparseLMProblem problem{};
    problem.globalCount = 2;
    problem.pointParamCount = 1;
    problem.pointStateSize = 1;
    problem.measurementCount = 3;
    problem.pointCount = 2;
    problem.globalParams = global.data();
    problem.pointStates = states.data();
    problem.measurements = meas.data();
    problem.predict = FailingPredict::predict;
    problem.userData = &fp;
    problem.maxIterations = 10;
    problem.verbosity = 1;
    CoutCapture capture;
    EXPECT_EQ(levenbergMarquardtSparse(&problem), 42);
    // The start text is already out when the linearisation fails, but neither a trial mark nor the
    // closing line follows.
    EXPECT_EQ(capture.text(), "LM sparse: ");
    ASSERT_EQ(fp.calls, 4);
    // The step is |1000|·1e-4 = 0.1.
    EXPECT_NEAR(fp.seenGlobal[3] - 1000.0, 0.1, 1e-12);
    // Exact comparison: the old value is put back from a saved copy. Subtracting the step again
    // could leave a rounding error.
    EXPECT_EQ(global, (std::vector<double>{0.0, 1000.0}));

    // One call perturbs a point parameter of every point, each by its own step.
    fp = FailingPredict{};
    // Calls 3 and 4 perturb the two global values, so call 5 is the first to move the point
    // parameters. userData stays valid because fp is assigned in place.
    fp.failOn = 5;
    EXPECT_EQ(levenbergMarquardtSparse(&problem), 42);
    // |-20|·1e-4 = 0.002, added to the value whatever its sign.
    EXPECT_NEAR(fp.seenState[4] + 20.0, 0.002, 1e-12);
    EXPECT_EQ(states, (std::vector<double>{-20.0, 2.0}));

    // A zero parameter moves by the floor step.
    global[0] = 0.0;
    global[1] = 0.0;
    fp = FailingPredict{};
    fp.failOn = 4;
    EXPECT_EQ(levenbergMarquardtSparse(&problem), 42);
    // The proportional step would be 0 and the difference quotient would divide by it; the floor
    // of 1e-6 applies instead.
    EXPECT_DOUBLE_EQ(fp.seenGlobal[3], 1e-6);
}

// Sizes no allocation can satisfy: status 1, no callback, parameters untouched.
TEST(SparseLMTest, AllocationFailureChangesNothing) {
    FailingPredict fp;
    std::vector<double> global{3.0, 4.0}, states{5.0};
    const std::vector<double> meas{1, 2, 3};
    SparseLMProblem problem{};
    problem.globalCount = 2;
    problem.pointParamCount = 1;
    problem.pointStateSize = 1;
    problem.measurementCount = 3;
    // One point needs 3·4 + 4 + 1 = 17 doubles before the extras, and 17·2^61 exceeds 64 bits. The
    // size saturates and is refused before malloc is asked.
    problem.pointCount = uint64_t(1) << 61;
    problem.globalParams = global.data();
    problem.pointStates = states.data();
    problem.measurements = meas.data();
    problem.predict = FailingPredict::predict;
    problem.userData = &fp;
    problem.verbosity = 2;
    EXPECT_EQ(sparseLMWorkspaceSize(problem), UINT64_MAX);
    CoutCapture capture;
    EXPECT_EQ(levenbergMarquardtSparse(&problem), kSparseLMAllocationFailed);
    // Even at verbosity 2 nothing is printed, as the workspace is obtained before the first
    // evaluation and the start line.
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(fp.calls, 0);
    EXPECT_EQ(global, (std::vector<double>{3.0, 4.0}));
    EXPECT_EQ(states, (std::vector<double>{5.0}));
}

// 1 + 4 + 9 = 14. Counts below 1 never enter the loop, so a null pointer with count 0 is not
// dereferenced.
TEST(SparseLMTest, SumOfSquares) {
    const double v[] = {1.0, -2.0, 3.0};
    EXPECT_EQ(sumOfSquares(v, 3), 14.0);
    EXPECT_EQ(sumOfSquares(v, 0), 0.0);
    EXPECT_EQ(sumOfSquares(v, -1), 0.0);
    EXPECT_EQ(sumOfSquares(nullptr, 0), 0.0);
}

}  // namespace
