// Bundle refinement of two and three calibrated views: our sparse
// Levenberg-Marquardt against Ceres Solver (Schur elimination of the points,
// dense reduced camera system, one thread) on the same synthetic scenes and
// the same start. Ceres runs twice: with the same hand-written derivatives as
// ours (a CostFunction per residual block, "analytic") and with automatic
// derivatives ("autodiff"). Counters: trials to convergence, start and final
// cost (half the sum of squared pixel residuals, Ceres' convention).
//
// Camera 1 is K [I | 0]; camera v > 1 is K R(w_v) [I | -C_v]. A point is
// (x, y, r): direction (x, y, 1) in camera 1 and inverse depth r.
#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/rotation.h"
#include "numerics/sparse_lm.h"

namespace {

constexpr double kF = 1000.0, kCx = 640.0, kCy = 480.0;
// Both solvers get these two limits: ours as minChange and maxIterations, Ceres as
// parameter_tolerance and max_num_iterations. Ceres also keeps its default function and gradient
// tolerances, so one of those can end its run first.
constexpr double kMinChange = 1e-6;
constexpr int kMaxIterations = 100;

// View 1 is the fixed reference and has no camera entry, so the six numbers (angle-axis, then
// centre) of zero-based view v start at 6 * (v - 1). Measurements run point by point, and view by
// view within a point: with three views, the u of point 2 in view 1 is at 2 * 6 + 2 = 14.
struct Scene {
    int views = 0;
    size_t points = 0;
    std::vector<double> startCameras, startPoints;  // 6 per extra view; 3 per point
    std::vector<double> measurements;               // 2 per view per point
};

// Projects by a scaled form of R (P - C): with P = (x, y, 1) / r, multiplying by r gives d = (x,
// y, 1) - r C, and the factor cancels in the division by y[2]. No division by r is needed, so r =
// 0, a point at infinity, is valid. Only the product r C enters, so scaling all centres by s and
// all r by 1 / s changes no pixel; compare solutions by cost, not by parameters.
void project(const double* cam, const double* X, double* uv) {
    matrix3<double> R;
    angleAxisToRotation(cam, R, nullptr);
    const double d[3] = {X[0] - X[2] * cam[3], X[1] - X[2] * cam[4], 1.0 - X[2] * cam[5]};
    double y[3];
    for (int r = 0; r < 3; ++r)
        y[r] = R(r, 0) * d[0] + R(r, 1) * d[1] + R(r, 2) * d[2];
    // Example: no rotation, centre (1, 0, 0) and X = (0.1, 0, 0.1) give d = (0, 0, 1) and the
    // pixel (640, 480), while view 1 sees the same point at u = 740. The division needs y[2] to be
    // nonzero.
    uv[0] = kF * y[0] / y[2] + kCx;
    uv[1] = kF * y[1] / y[2] + kCy;
}

// Builds noisy measurements from true parameters, then a disturbed start. The fixed seed and the
// fixed order of draws give each solver the same scene for equal arguments; an added or moved draw
// changes everything after it.
Scene makeScene(int views, size_t points) {
    Scene s;
    s.views = views;
    s.points = points;
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> dir(-0.4, 0.4), depth(5.0, 15.0), u(-1.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.5);
    // One row per extra view, so views can be at most 3. The centres are small against depths of 5
    // to 15: 1 - r C_z stays at 0.98 or more, and with these slight rotations every point lies in
    // front of every true camera.
    const std::vector<double> trueCameras = {0.02,  -0.15, 0.01, 1.0, 0.05,  0.02,
                                             -0.03, -0.3,  0.02, 2.0, -0.05, 0.1};
    std::vector<double> truePoints;
    // A braced list evaluates its elements from left to right, so the three draws come in a
    // defined order; as plain function arguments they would not.
    for (size_t i = 0; i < points; ++i)
        truePoints.insert(truePoints.end(), {dir(rng), dir(rng), 1.0 / depth(rng)});
    for (size_t i = 0; i < points; ++i) {
        const double* X = &truePoints[3 * i];
        // View 1 has the identity pose, so x and y are already its normalised coordinates and r
        // has no effect on the pixel.
        s.measurements.push_back(kF * X[0] + kCx + noise(rng));
        s.measurements.push_back(kF * X[1] + kCy + noise(rng));
        for (int v = 1; v < views; ++v) {
            double uv[2];
            project(&trueCameras[6 * (v - 1)], X, uv);
            s.measurements.push_back(uv[0] + noise(rng));
            s.measurements.push_back(uv[1] + noise(rng));
        }
    }
    s.startCameras.assign(trueCameras.begin(), trueCameras.begin() + 6 * (views - 1));
    // Angles move by up to 0.005 radians and centre coordinates by up to 0.05; c % 6 tells them
    // apart within each camera's six numbers.
    for (size_t c = 0; c < s.startCameras.size(); ++c)
        s.startCameras[c] += (c % 6 < 3 ? 0.005 : 0.05) * u(rng);
    s.startPoints = truePoints;
    for (size_t i = 0; i < points; ++i) {
        s.startPoints[3 * i] += 0.002 * u(rng);
        s.startPoints[3 * i + 1] += 0.002 * u(rng);
        // The inverse depth is scaled rather than shifted: a change of at most 5 percent keeps it
        // positive.
        s.startPoints[3 * i + 2] *= 1.0 + 0.05 * u(rng);
    }
    return s;
}

// --- ours: analytic predictions and Jacobian in the optimiser's block layout.

int predictViews(const SparseLMProblem* problem, const double* cams, const double* pts, double* out) {
    // The view count follows from the two measurements each view adds per point. The output must
    // have the order of Scene::measurements, since the two are subtracted entry by entry.
    const int views = static_cast<int>(problem->measurementCount / 2);
    for (size_t i = 0; i < problem->pointCount; ++i, pts += 3) {
        *out++ = kF * pts[0] + kCx;
        *out++ = kF * pts[1] + kCy;
        for (int v = 1; v < views; ++v, out += 2)
            project(cams + 6 * (v - 1), pts, out);
    }
    return 0;
}

// Fills one column-major block per point: k rows (u and v of each view) by m camera columns and 3
// point columns. For two views k = 4 and m = 6, so a block has 36 entries and the point columns
// start at 24. These are derivatives of the predictions, so their signs are opposite to those in
// the Ceres cost functions, which differentiate measured minus predicted.
int jacobianViews(const SparseLMProblem* problem, const double* cams, const double* pts, double* out) {
    const size_t views = problem->measurementCount / 2, k = 2 * views, m = 6 * (views - 1);
    const size_t blockSize = (m + 3) * k;
    // Two slots are enough for at most three views. Rotations and their derivatives depend on the
    // cameras alone, so they are computed once, ahead of the point loop.
    matrix3<double> R[2];
    double dR[2][27];
    for (size_t v = 1; v < views; ++v)
        angleAxisToRotation(cams + 6 * (v - 1), R[v - 1], dR[v - 1]);
    for (size_t i = 0; i < problem->pointCount; ++i, pts += 3, out += blockSize) {
        // Clearing is required: a camera's columns are written only in the rows of its own view,
        // and view 1 has no derivative by any camera or by r.
        std::memset(out, 0, blockSize * sizeof(double));
        double* px = out + m * k;  // derivatives by x, y, r
        px[0] = kF;                // view 1: u by x
        px[k + 1] = kF;            // v by y
        for (size_t v = 1; v < views; ++v) {
            const double* cam = cams + 6 * (v - 1);
            const matrix3<double>& Rv = R[v - 1];
            const double d[3] = {pts[0] - pts[2] * cam[3], pts[1] - pts[2] * cam[4], 1.0 - pts[2] * cam[5]};
            double y[3];
            for (int r = 0; r < 3; ++r)
                y[r] = Rv(r, 0) * d[0] + Rv(r, 1) * d[1] + Rv(r, 2) * d[2];
            const double s = y[2], u = y[0] / s, w = y[1] / s;
            // d(f·y0/y2), d(f·y1/y2) from a change dy of the camera-frame point.
            auto write = [&](double* column, const double* dy) {
                // Quotient rule: d(y0 / y2) = (dy0 - u dy2) / y2, with u and w the coordinates
                // before focal length and principal point are applied.
                column[2 * v] = kF * (dy[0] - u * dy[2]) / s;
                column[2 * v + 1] = kF * (dy[1] - w * dy[2]) / s;
            };
            for (int c = 0; c < 3; ++c) {
                // Nine row-major entries hold the derivative of R by angle-axis component c; times
                // d they give the change of y.
                const double* D = dR[v - 1] + 9 * c;
                double dy[3];
                for (int r = 0; r < 3; ++r)
                    dy[r] = D[3 * r] * d[0] + D[3 * r + 1] * d[1] + D[3 * r + 2] * d[2];
                // For three views, v = 2 and c = 1 select column 7, which starts at 7 * 6 = 42,
                // and the lambda fills its rows 4 and 5.
                write(out + (6 * (v - 1) + c) * k, dy);
                // y = R (... - r C), so the derivative by centre coordinate c is -r times column c
                // of R.
                const double dc[3] = {-pts[2] * Rv(0, c), -pts[2] * Rv(1, c), -pts[2] * Rv(2, c)};
                write(out + (6 * (v - 1) + 3 + c) * k, dc);
            }
            for (int c = 0; c < 2; ++c) {
                const double dx[3] = {Rv(0, c), Rv(1, c), Rv(2, c)};
                write(px + c * k, dx);
            }
            // The derivative by inverse depth is -R C, the same for every point seen by this
            // camera.
            double dr[3];
            for (int r = 0; r < 3; ++r)
                dr[r] = -(Rv(r, 0) * cam[3] + Rv(r, 1) * cam[4] + Rv(r, 2) * cam[5]);
            write(px + 2 * k, dr);
        }
    }
    return 0;
}

// Fills in only the two counts, the only problem fields predictViews reads. Both costs of our
// solver come from here, outside the timed loop. At the true parameters the noise of 0.5 pixels
// gives 0.125 per measurement on average, about 500 for two views and 1000 points.
double halfSumOfSquares(const Scene& scene, const double* cams, const double* pts) {
    SparseLMProblem p{};
    p.measurementCount = 2 * scene.views;
    p.pointCount = scene.points;
    std::vector<double> pred(scene.measurements.size());
    predictViews(&p, cams, pts, pred.data());
    double e = 0.0;
    for (size_t i = 0; i < pred.size(); ++i)
        e += (pred[i] - scene.measurements[i]) * (pred[i] - scene.measurements[i]);
    return 0.5 * e;
}

void BM_Ours(benchmark::State& state, int views) {
    const Scene scene = makeScene(views, static_cast<size_t>(state.range(0)));
    std::vector<double> cams, pts;
    int trials = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The solver refines these arrays in place, so each iteration needs a fresh start; the
        // pointers in p are taken after the assignment.
        cams = scene.startCameras;
        pts = scene.startPoints;
        SparseLMProblem p{};
        p.globalCount = cams.size();
        p.pointParamCount = 3;
        p.pointStateSize = 3;
        p.measurementCount = 2 * views;
        p.pointCount = scene.points;
        p.globalParams = cams.data();
        p.pointStates = pts.data();
        p.measurements = scene.measurements.data();
        p.predict = predictViews;
        p.jacobian = jacobianViews;
        p.minChange = kMinChange;
        p.maxIterations = kMaxIterations;
        p.verbosity = 0;
        // Trials are counted through the predictions made after the start.
        struct Counter {
            static int predict(const SparseLMProblem* q, const double* a, const double* b, double* out) {
                ++*static_cast<int*>(q->userData);
                return predictViews(q, a, b, out);
            }
        };
        // Starts at -1 so that the prediction at the start brings it to 0: eight calls report
        // seven trials. The reset in every iteration makes the counter describe the last run only.
        trials = -1;
        p.predict = Counter::predict;
        p.userData = &trials;
        state.ResumeTiming();
        const int status = levenbergMarquardtSparse(&p);
        benchmark::DoNotOptimize(status);
        if (status != 0)
            state.SkipWithError("optimiser failed");
    }
    state.counters["trials"] = trials;
    state.counters["start_cost"] =
        halfSumOfSquares(scene, scene.startCameras.data(), scene.startPoints.data());
    state.counters["final_cost"] = halfSumOfSquares(scene, cams.data(), pts.data());
}

// --- Ceres: the same residuals with the same analytic derivatives as ours.

class FirstViewCost : public ceres::SizedCostFunction<2, 3> {
public:
    FirstViewCost(double u, double v) : u_(u), v_(v) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double* X = parameters[0];
        residuals[0] = u_ - (kF * X[0] + kCx);
        residuals[1] = v_ - (kF * X[1] + kCy);
        // Ceres passes null when it needs residuals only, and a null entry for a block whose
        // derivatives it does not need.
        if (jacobians && jacobians[0]) {
            double* J = jacobians[0];  // 2 x 3, row-major
            J[0] = -kF, J[1] = 0.0, J[2] = 0.0;
            J[3] = 0.0, J[4] = -kF, J[5] = 0.0;
        }
        return true;
    }

private:
    double u_, v_;
};

// Repeats the arithmetic of project and jacobianViews for a single view, with the sign flipped and
// the layout turned: two separate row-major blocks, 2 x 6 for the camera and 2 x 3 for the point.
class OtherViewCost : public ceres::SizedCostFunction<2, 6, 3> {
public:
    OtherViewCost(double u, double v) : u_(u), v_(v) {}
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override {
        const double* cam = parameters[0];
        const double* X = parameters[1];
        // The rotation derivatives are computed only if at least one block is requested. Past the
        // early return jacobians is non-null, but either entry may still be null, hence the
        // separate tests below.
        const bool wanted = jacobians && (jacobians[0] || jacobians[1]);
        matrix3<double> R;
        double dR[27];
        angleAxisToRotation(cam, R, wanted ? dR : nullptr);
        const double d[3] = {X[0] - X[2] * cam[3], X[1] - X[2] * cam[4], 1.0 - X[2] * cam[5]};
        double y[3];
        for (int r = 0; r < 3; ++r)
            y[r] = R(r, 0) * d[0] + R(r, 1) * d[1] + R(r, 2) * d[2];
        const double s = y[2], u = y[0] / s, w = y[1] / s;
        residuals[0] = u_ - (kF * u + kCx);
        residuals[1] = v_ - (kF * w + kCy);
        if (!wanted)
            return true;
        // Residual derivatives from a change dy of the camera-frame point;
        // J is row-major with the given number of columns.
        auto write = [&](double* J, int columns, int column, const double* dy) {
            // The v row begins after one full row of columns: for the camera block, centre
            // coordinate 1 is column 4 and goes to J[4] and J[10].
            J[column] = -kF * (dy[0] - u * dy[2]) / s;
            J[columns + column] = -kF * (dy[1] - w * dy[2]) / s;
        };
        if (double* J = jacobians[0]) {
            for (int c = 0; c < 3; ++c) {
                const double* D = dR + 9 * c;
                double dy[3];
                for (int r = 0; r < 3; ++r)
                    dy[r] = D[3 * r] * d[0] + D[3 * r + 1] * d[1] + D[3 * r + 2] * d[2];
                write(J, 6, c, dy);
                const double dc[3] = {-X[2] * R(0, c), -X[2] * R(1, c), -X[2] * R(2, c)};
                write(J, 6, 3 + c, dc);
            }
        }
        if (double* J = jacobians[1]) {
            for (int c = 0; c < 2; ++c) {
                const double dx[3] = {R(0, c), R(1, c), R(2, c)};
                write(J, 3, c, dx);
            }
            double dr[3];
            for (int r = 0; r < 3; ++r)
                dr[r] = -(R(r, 0) * cam[3] + R(r, 1) * cam[4] + R(r, 2) * cam[5]);
            write(J, 3, 2, dr);
        }
        return true;
    }

private:
    double u_, v_;
};

// --- Ceres: the same residuals with automatic derivatives.

struct FirstViewResidual {
    double u, v;
    template <class T>
    bool operator()(const T* X, T* r) const {
        r[0] = T(u) - (T(kF) * X[0] + T(kCx));
        r[1] = T(v) - (T(kF) * X[1] + T(kCy));
        return true;
    }
};

struct OtherViewResidual {
    double u, v;
    template <class T>
    bool operator()(const T* cam, const T* X, T* r) const {
        // Constants are wrapped in T, so under automatic differentiation they carry zero
        // derivatives. The point is rotated directly, without forming the matrix that
        // OtherViewCost builds.
        const T d[3] = {X[0] - X[2] * cam[3], X[1] - X[2] * cam[4], T(1.0) - X[2] * cam[5]};
        T y[3];
        ceres::AngleAxisRotatePoint(cam, d, y);
        r[0] = T(u) - (T(kF) * y[0] / y[2] + T(kCx));
        r[1] = T(v) - (T(kF) * y[1] / y[2] + T(kCy));
        return true;
    }
};

// The problem is built once, outside the timing, and solved again in each iteration. It owns the
// cost functions passed to it, which is why nothing here deletes them; the null loss leaves plain
// squares, so costs compare with halfSumOfSquares.
void BM_Ceres(benchmark::State& state, int views, bool analytic) {
    const Scene scene = makeScene(views, static_cast<size_t>(state.range(0)));
    std::vector<double> cams = scene.startCameras, pts = scene.startPoints;
    ceres::Problem problem;
    const size_t k = 2 * views;
    for (size_t i = 0; i < scene.points; ++i) {
        const double* x = &scene.measurements[i * k];
        ceres::CostFunction* first =
            analytic
                ? static_cast<ceres::CostFunction*>(new FirstViewCost(x[0], x[1]))
                : new ceres::AutoDiffCostFunction<FirstViewResidual, 2, 3>(new FirstViewResidual{x[0], x[1]});
        problem.AddResidualBlock(first, nullptr, &pts[3 * i]);
        for (int v = 1; v < views; ++v) {
            const double u = x[2 * v], w = x[2 * v + 1];
            ceres::CostFunction* other = analytic
                                             ? static_cast<ceres::CostFunction*>(new OtherViewCost(u, w))
                                             : new ceres::AutoDiffCostFunction<OtherViewResidual, 2, 6, 3>(
                                                   new OtherViewResidual{u, w});
            problem.AddResidualBlock(other, nullptr, &cams[6 * (v - 1)], &pts[3 * i]);
        }
    }
    ceres::Solver::Options options;
    // No residual touches two points, so the points can be eliminated independently, leaving a
    // dense system of 6 or 12 camera unknowns.
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = kMaxIterations;
    options.parameter_tolerance = kMinChange;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    ceres::Solver::Summary summary;
    for (auto _ : state) {
        state.PauseTiming();
        // The problem holds addresses into cams and pts, so the start is copied over the existing
        // elements; a reallocation would leave those addresses dangling.
        std::copy(scene.startCameras.begin(), scene.startCameras.end(), cams.begin());
        std::copy(scene.startPoints.begin(), scene.startPoints.end(), pts.begin());
        state.ResumeTiming();
        ceres::Solve(options, &problem, &summary);
    }
    state.counters["trials"] = summary.num_successful_steps + summary.num_unsuccessful_steps;
    state.counters["start_cost"] = summary.initial_cost;
    state.counters["final_cost"] = summary.final_cost;
}

// The argument is the number of points; the captured values are the view count and, for Ceres,
// whether derivatives are analytic. From 1000 to 10000 points the camera unknowns stay the same,
// so the growth in time comes from the per-point work.
BENCHMARK_CAPTURE(BM_Ours, two_view, 2)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ceres, two_view_analytic, 2, true)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ceres, two_view_autodiff, 2, false)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ours, three_view, 3)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ceres, three_view_analytic, 3, true)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ceres, three_view_autodiff, 3, false)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
