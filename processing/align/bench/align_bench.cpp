// Two alignment operations side by side with a peer on the same input.
//
// Point tracking: a generated texture and its copy moved by (2.3, −1.7) pixels, 1280 x 960, a
// grid of points; ours (both pyramids of 5 levels, then the tracker with a 21 x 21 window, 20
// iterations) against cv::calcOpticalFlowPyrLK (the same window, maxLevel 4, 20 iterations,
// pyramids built inside the call). Counters: points per second and the mean distance from the
// true position. Argument: threads (0 = all processors) for both sides.
//
// Georeferencing: 1,000 cameras with reference positions and 100 free markers seen by 20
// cameras each, the similarity started off the truth; our GeoreferenceProblem (Schur
// elimination of the marker blocks, 10 attempts) against Ceres Solver (markers eliminated
// first, DENSE_SCHUR, analytic cost of the same residuals through automatic derivatives, at most
// 10 iterations, one thread as ours). Counters: final cost (sum of squared weighted residuals)
// and the largest distance of the result's matrix from the truth.
#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#include <random>
#include <vector>

#include "numerics/rotation.h"
#include "processing/align/georeferencing_adjustment.h"
#include "processing/align/point_tracker.h"
#include "processing/sfm/synthetic_scene.h"

namespace {

// ---- Point tracking ----

constexpr int kWidth = 1280, kHeight = 960;
// Both error loops subtract this shift, so a perfect tracker scores 0. The content moves with it:
// a feature at (100, 100) in the first image appears at (102.3, 98.3) in the second.
constexpr double kShiftX = 2.3, kShiftY = -1.7;

// The moved image is not resampled from the first one. The same formula is evaluated at shifted
// coordinates, so apart from rounding to bytes the displacement is exact and no interpolation
// error enters the measured accuracy.
std::shared_ptr<image<unsigned char>> texture(double dx, double dy) {
    auto img = std::make_shared<image<unsigned char>>(kWidth, kHeight, 1);
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            // Adding 0.5 samples at the pixel centre, the convention that gridPoints follows and
            // that the OpenCV side has to convert from. Subtracting dx and dy moves the pattern by
            // plus (dx, dy).
            const double x = i + 0.5 - dx, y = j + 0.5 - dy;
            // Fine detail and coarse, non-repeating shapes, so that no pyramid level aliases.
            const double v = 128 + 30 * std::sin(x / 4.1) * std::cos(y / 5.3) +
                             25 * std::sin((x + 2 * y) / 7.7) + 30 * std::sin(x / 31.7) * std::cos(y / 23.3) +
                             20 * std::sin((x - y) / 57.1);
            // The amplitudes add up to 105, so v stays within 23 and 233 and no flat saturated
            // areas arise. The clamp would matter only with larger amplitudes, and its limits are
            // long because std::lround returns long.
            img->row(j)[i] = static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L));
        }
    return img;
}

// The 40 pixel margin keeps the 21 x 21 window inside the image at full resolution, even after the
// shift. The steps give 32 rows (last y 908.5) by 32 columns (last x 1218.5), 1,024 points in all.
std::vector<TrackPoint> gridPoints() {
    std::vector<TrackPoint> points;
    for (double y = 40.5; y < kHeight - 40; y += 28)
        for (double x = 40.5; x < kWidth - 40; x += 38)
            points.push_back({x, y});
    return points;
}

// Sets both thread pools, because ours uses OpenMP and the peer has its own setting. They are
// process-wide and outlast the benchmark, so each tracking benchmark calls this first. The counter
// shows the resolved number, not the argument 0.
void setThreads(benchmark::State& state) {
    const int n = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs();
    omp_set_num_threads(n);
    cv::setNumThreads(n);
    state.counters["threads"] = n;
}

void BM_TrackOurs(benchmark::State& state) {
    setThreads(state);
    const auto A = texture(0, 0), B = texture(kShiftX, kShiftY);
    const std::vector<TrackPoint> points = gridPoints();
    std::vector<TrackPoint> positions;
    std::vector<unsigned char> status;
    for (auto _ : state) {
        // The pyramids are built inside the timed loop because the OpenCV call also builds its own
        // on each run; moving them out would make the comparison uneven.
        const ImagePyramid pa = buildImagePyramid(A, 5), pb = buildImagePyramid(B, 5);
        PyramidTracker().track(positions, status, pa, pb, points, points);
        benchmark::DoNotOptimize(positions.data());
    }
    // Measured after timing, on the positions of the last iteration. Every point enters the mean,
    // whatever its status says.
    double error = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
        error += std::hypot(positions[i].x - points[i].x - kShiftX, positions[i].y - points[i].y - kShiftY);
    // With kIsRate the library divides the total by the elapsed time: 1,024 points over 10
    // iterations make 10,240 points to divide.
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points.size() * state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["mean error px"] = error / static_cast<double>(points.size());
}

void BM_TrackOpenCV(benchmark::State& state) {
    setThreads(state);
    const auto A = texture(0, 0), B = texture(kShiftX, kShiftY);
    // These headers wrap the existing pixels without copying, so A and B must outlive a and b. The
    // stride is passed because rows may be padded beyond the image width.
    const cv::Mat a(kHeight, kWidth, CV_8UC1, A->data, A->stride),
        b(kHeight, kWidth, CV_8UC1, B->data, B->stride);
    // OpenCV's pixel centres lie on integer coordinates: ours minus 0.5.
    std::vector<cv::Point2f> points, positions;
    for (const TrackPoint& p : gridPoints())
        points.emplace_back(static_cast<float>(p.x - 0.5), static_cast<float>(p.y - 0.5));
    std::vector<unsigned char> status;
    std::vector<float> errors;
    // With an epsilon of 0 the small-step test can end the search only on a step of zero, so the
    // limit of 20 iterations governs, as on our side.
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.0);
    for (auto _ : state) {
        // The call reads positions as its initial guess and overwrites it with the result. Without
        // this reset, every iteration after the first would start from the solved positions and
        // have almost nothing left to do.
        positions = points;
        // maxLevel counts from zero, so 4 means five levels, matching the 5 passed to
        // buildImagePyramid.
        cv::calcOpticalFlowPyrLK(a, b, points, positions, status, errors, cv::Size(21, 21), 4, criteria,
                                 cv::OPTFLOW_USE_INITIAL_FLOW);
        benchmark::DoNotOptimize(positions.data());
    }
    // The half-pixel offset is in both points and positions and cancels in the difference, so this
    // error compares directly with ours.
    double error = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i)
        error += std::hypot(positions[i].x - points[i].x - kShiftX, positions[i].y - points[i].y - kShiftY);
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points.size() * state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["mean error px"] = error / static_cast<double>(points.size());
}

// Real time is used because the work spreads over worker threads, whose time the main thread's CPU
// clock would not include.
BENCHMARK(BM_TrackOurs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackOpenCV)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Georeferencing ----

constexpr double kF = 1000.0, kC = 500.0;
constexpr int kCameras = 1000, kMarkers = 100, kViews = 20;

// Both arrays hold the similarity as angle-axis rotation (0 to 2), scale (3) and translation (4 to
// 6), the layout of the problem's globals. The problem is kept before init so that one benchmark
// can copy and solve it while the other only reads its input.
struct GeoreferenceScene {
    GeoreferenceProblem problem;  // filled, before init
    double truth[7];
    double start[7];
};

// Cameras 10 units above a 40 x 25 grid looking down (+z towards the ground, identity rotations),
// markers on the ground each seen by 20 cameras drawn at random; the chunk frame is the world frame
// moved by the true similarity's inverse.
GeoreferenceScene makeGeoreferenceScene() {
    GeoreferenceScene s;
    const double truth[7] = {0.1, -0.2, 0.3, 2.5, 100, -50, 20};
    const double start[7] = {0.12, -0.17, 0.33, 2.6, 100.5, -49, 20.3};
    std::copy(truth, truth + 7, s.truth);
    std::copy(start, start + 7, s.start);
    matrix3d R;
    angleAxisToRotation(truth, R, nullptr);
    // Applies scale times rotation plus translation, taking chunk coordinates to the world.
    // ProjectionResidual undoes the same steps in reverse order.
    auto toWorld = [&](const vector3d& x) {
        vector3d Rx;
        transformVector3(R, x, false, Rx);
        return truth[3] * Rx + vector3d(truth[4], truth[5], truth[6]);
    };
    synthetic::Scene scene(synthetic::frameLens(1000, 1000, kF));
    // The integer division i / 40 gives the row: camera 41 stands at (0.5, 0.5, -10).
    for (int i = 0; i < kCameras; ++i)
        scene.addCamera({0.5 * (i % 40), 0.5 * (i / 40), -10.0});
    // The fixed seed gives both benchmarks the same scene. Views and noise come from this one
    // generator, so adding or reordering a draw changes all the values after it.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> pick(0, kCameras - 1);
    for (int m = 0; m < kMarkers; ++m) {
        std::vector<std::uint32_t> views(kViews);
        for (std::uint32_t& c : views)
            c = pick(rng);
        // Marker 37 lies at (3.4, 2.9, 0): column 7 and row 3 of a 10 x 10 grid.
        scene.addMarker({0.2 * (m % 10) + 2.0, 0.3 * (m / 10) + 2.0, 0.0}, views);
    }

    // One distribution serves all measurements through scaling: a deviation of 0.3 for camera
    // positions, 0.0006 for marker references and 0.03 pixels for projections. The draws stand in
    // braced lists, which evaluate left to right, so their order is fixed.
    std::normal_distribution<double> noise(0.0, 0.3);
    for (int i = 0; i < kCameras; ++i) {
        const vector3d& c = scene.centre(i);
        matrix4d T;
        T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
        T(0, 3) = c.x;
        T(1, 3) = c.y;
        T(2, 3) = c.z;
        s.problem.cameras.push_back(makeProblemCamera(T, scene.lenses[0]));
        const vector3d w = toWorld(c);
        s.problem.cameraPairs.push_back(
            {{c.x, c.y, c.z}, {w.x + noise(rng), w.y + noise(rng), w.z + noise(rng)}});
    }
    s.problem.markers.resize(kMarkers);
    for (int m = 0; m < kMarkers; ++m) {
        const vector3d w = toWorld(scene.markers[m]);
        for (int i = 0; i < 3; ++i)
            s.problem.markers[m].reference[i] = w[i] + 0.002 * noise(rng);
    }
    // The camera number indexes problem.cameras directly, which works because the cameras were
    // added above in scene order.
    for (const synthetic::Observation& o : scene.markerViews)
        s.problem.markers[o.item].observations.push_back(
            {static_cast<std::int64_t>(o.camera), o.x + 0.1 * noise(rng), o.y + 0.1 * noise(rng)});
    // Weights are reciprocals of the assumed deviations, which makes residuals in different units
    // comparable: 0.3 off at a camera gives 0.03, 0.0006 off at a marker 0.12, and 0.03 pixels
    // 0.3.
    s.problem.cameraWeight = 1.0 / 10.0;
    s.problem.markerWeight = 1.0 / 0.005;
    s.problem.projectionWeight = 1.0 / 0.1;
    return s;
}

// Compares the 3 x 4 matrices entry by entry instead of the seven parameters, since different
// angle-axis vectors can describe the same rotation. The start values score 1.0 here, from the y
// translation of -49 against -50.
double matrixError(const double* globals, const double* truth) {
    auto matrix = [](const double* g) {
        matrix3d R;
        angleAxisToRotation(g, R, nullptr);
        std::vector<double> M;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                M.push_back(g[3] * R(i, j));
            M.push_back(g[4 + i]);
        }
        return M;
    };
    const std::vector<double> a = matrix(globals), b = matrix(truth);
    double e = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(a[i] - b[i]));
    return e;
}

void BM_GeoreferenceOurs(benchmark::State& state) {
    const GeoreferenceScene scene = makeGeoreferenceScene();
    GeoreferenceProblem problem;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a fresh copy, since solve leaves its result in globals and blocks.
        // The start values are written after init, so they replace whatever init put there, and
        // the markers start at their references, as for Ceres.
        problem = scene.problem;
        problem.init();
        std::copy(scene.start, scene.start + 7, problem.globals.begin());
        for (int m = 0; m < kMarkers; ++m)
            std::copy(problem.markers[m].reference, problem.markers[m].reference + 3,
                      problem.blocks.begin() + 3 * m);
        state.ResumeTiming();
        problem.solve();
    }
    state.counters["final cost"] = problem.cost(problem.globals.data(), problem.blocks.data());
    state.counters["matrix error"] = matrixError(problem.globals.data(), scene.truth);
}

// The same residuals for Ceres, each times its weight.
struct CameraPairResidual {
    // The operator is a template because Ceres calls it with double for values and with its dual
    // numbers for derivatives; constants are therefore wrapped in T.
    double c[3], ref[3], w;
    template <class T>
    bool operator()(const T* r, const T* s, const T* t, T* out) const {
        const T x[3] = {T(c[0]), T(c[1]), T(c[2])};
        T Rx[3];
        ceres::AngleAxisRotatePoint(r, x, Rx);
        for (int i = 0; i < 3; ++i)
            out[i] = T(w) * (s[0] * Rx[i] + t[i] - T(ref[i]));
        return true;
    }
};

struct MarkerPriorResidual {
    double ref[3], w;
    template <class T>
    bool operator()(const T* X, T* out) const {
        for (int i = 0; i < 3; ++i)
            out[i] = T(w) * (X[i] - T(ref[i]));
        return true;
    }
};

// Pinhole camera looking along +z from its centre, upright (the scene's cameras).
struct ProjectionResidual {
    // The marker X is in world coordinates, so it is taken back into the chunk frame before
    // projecting. A point 10 units below the camera and 1 to the side gives 1000 * 1 / 10 + 500 =
    // 600. The scale and the depth p[2] are divisors and must not be zero.
    double centre[3], u, v, w;
    template <class T>
    bool operator()(const T* r, const T* s, const T* t, const T* X, T* out) const {
        const T d[3] = {X[0] - t[0], X[1] - t[1], X[2] - t[2]};
        // Negating an angle-axis vector gives the inverse rotation.
        const T minus[3] = {-r[0], -r[1], -r[2]};
        T x[3];
        ceres::AngleAxisRotatePoint(minus, d, x);  // Rᵀ·(X − t)
        T p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = x[i] / s[0] - T(centre[i]);
        out[0] = T(w) * (T(kF) * p[0] / p[2] + T(kC) - T(u));
        out[1] = T(w) * (T(kF) * p[1] / p[2] + T(kC) - T(v));
        return true;
    }
};

void BM_GeoreferenceCeres(benchmark::State& state) {
    const GeoreferenceScene scene = makeGeoreferenceScene();
    const GeoreferenceProblem& p = scene.problem;
    std::vector<double> globals(7), blocks(3 * kMarkers);
    double finalCost = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(scene.start, scene.start + 7, globals.begin());
        for (int m = 0; m < kMarkers; ++m)
            std::copy(p.markers[m].reference, p.markers[m].reference + 3, blocks.begin() + 3 * m);
        // Three parameter blocks point into one vector. The vectors live outside the loop and are
        // never resized, so the pointers stay valid and the result can be read after the Ceres
        // problem is gone.
        double* r = globals.data();
        double* s = r + 3;
        double* t = r + 4;
        ceres::Problem problem;
        for (const auto& pair : p.cameraPairs) {
            auto* f = new ceres::AutoDiffCostFunction<CameraPairResidual, 3, 3, 1, 3>(
                new CameraPairResidual{{pair.source[0], pair.source[1], pair.source[2]},
                                       {pair.target[0], pair.target[1], pair.target[2]},
                                       p.cameraWeight});
            // The problem takes ownership of the cost function, hence the bare new. A null loss
            // means plain squares, and the block order must match the functor's arguments and
            // template sizes.
            problem.AddResidualBlock(f, nullptr, r, s, t);
        }
        auto* ordering = new ceres::ParameterBlockOrdering;
        for (int m = 0; m < kMarkers; ++m) {
            double* X = blocks.data() + 3 * m;
            const GeoreferenceMarker& marker = p.markers[m];
            problem.AddResidualBlock(
                new ceres::AutoDiffCostFunction<MarkerPriorResidual, 3, 3>(new MarkerPriorResidual{
                    {marker.reference[0], marker.reference[1], marker.reference[2]}, p.markerWeight}),
                nullptr, X);
            for (const auto& o : marker.observations) {
                const ProblemCamera& camera = p.cameras[o.camera];
                problem.AddResidualBlock(
                    new ceres::AutoDiffCostFunction<ProjectionResidual, 2, 3, 1, 3, 3>(
                        new ProjectionResidual{{camera.centre[0], camera.centre[1], camera.centre[2]},
                                               o.x,
                                               o.y,
                                               p.projectionWeight}),
                    nullptr, r, s, t, X);
            }
            // Group 0 is eliminated first. Its blocks must not share a residual, which holds
            // because each residual involves at most one marker; the similarity, common to all
            // projections, goes into group 1.
            ordering->AddElementToGroup(X, 0);
        }
        ordering->AddElementToGroup(r, 1);
        ordering->AddElementToGroup(s, 1);
        ordering->AddElementToGroup(t, 1);
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.linear_solver_ordering.reset(ordering);
        options.max_num_iterations = 10;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        ceres::Solve(options, &problem, &summary);
        finalCost = 2.0 * summary.final_cost;  // Ceres halves the sum of squares
    }
    state.counters["final cost"] = finalCost;
    state.counters["matrix error"] = matrixError(globals.data(), scene.truth);
}

BENCHMARK(BM_GeoreferenceOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeoreferenceCeres)->Unit(benchmark::kMillisecond);

}  // namespace
