// Bundle adjustment of generated aerial blocks and of a real BAL problem (the monstree alignment,
// bench/data/monstree.bal.gz): SFM::BlockOptimizer against Ceres Solver (SPARSE_SCHUR on
// SuiteSparse, points eliminated first, analytic Jacobians) on the same block, the same start and
// the same residuals: tie-point reprojection through the same calibration model
// (Calibration::error and projectWithJacobian) with f, k1 and k2 free per sensor, and the same
// gauge (the first camera and its station held, the last station kept at its distance to the
// first). Ceres runs at the settings of its BAL example (Levenberg-Marquardt, default
// tolerances, no inner iterations, monotonic steps) with at most 50 iterations, as ours.
//
// The timed figure is the time to a common cost: both sides are run once per configuration to
// fix the target, 1e-6 relative above the worse of the two final costs, which both reach; every
// repetition of a row then runs its side again from the start, in a process of its own (fork),
// so that its peak resident size is its own. Per problem and thread count:
//   iterations, s_per_iter        iterations taken and the solve time over them
//   S, dpa, dpb, line (ours)      seconds per iteration in building the reduced system, solving
//                                 it, back-substituting the points, the line search or trial
//   jacobian, residual, linear (Ceres)  seconds per iteration in its evaluations and solves
//   final_cost, final_rms         half the sum of squared pixel residuals at the end, and the
//                                 RMS pixel error sqrt(cost / observations)
//   target_cost, reached          the common cost and whether this run reached it
//   solve_s                       the whole run to its own stopping rule
//   rss_MB                        peak resident size of the process (the problem included)
//
// Where the sides still differ: ours refines rotations by R·Rx·Ry·Rz and points in compressed
// coordinates, Ceres refines angle-axis vectors and plain points (the same residuals, other
// steps); the stopping rules differ (ours: RMS step below 1e-10 or a step that changes nothing;
// Ceres: relative cost change below 1e-6), hence the time to the common cost. Ceres's time
// includes its preprocessing inside Solve, ours the building of the problem inside run. Our cost
// samples are taken at the start of each iteration through the progress callback and their
// evaluation time is left out.
//
// On a machine shared with other work run it with OMP_WAIT_POLICY=passive: otherwise the OpenMP
// threads of CHOLMOD (on both sides) and of our loops spin at every barrier while the threads
// they wait for are descheduled, and the figures measure the machine's load.
#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numerics/rotation.h"
#include "processing/sfm/bench/bal_problem.h"
#include "processing/sfm/block_optimizer.h"
#include "processing/sfm/synthetic_block.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = 50;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Nadir cameras on a grid one unit apart at a height of 2 (about 4.7 views per point), points on
// the ground below them seen at least twice, 0.5 pixel noise; the start moved off the truth by a
// few pixels. The same block in every process.
CameraBlock makeBenchBlock(int cameras, int points) {
    synthetic::SceneOptions o;
    o.layout = synthetic::Layout::Grid;
    o.cameras = cameras;
    o.points = points;
    o.noise = 0.5;
    o.wrongShare = 0.0;
    o.lens = synthetic::frameLens(1000, 750, 800.0, -0.05, 0.01);
    o.sharedStation = false;
    o.spacing = 1.0;
    o.height = 2.0;
    o.minViews = 2;
    o.seed = 2024;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
    synthetic::StartError start;
    start.focal = 0.01;
    start.k1 = 0.01;
    start.position = 0.02;
    start.rotation = 0.004;
    start.point = 0.04;
    synthetic::perturb(block, start, 2024);
    return block;
}

int pointsFor(int cameras) {
    switch (cameras) {
        case 100:
            return 50000;
        case 500:
            return 150000;
        case 1000:
            return 300000;
        default:
            return 500000;
    }
}

// Problem 0 is the monstree BAL problem, any other the generated block of that many cameras.
CameraBlock makeProblem(int problem) {
    if (problem > 0)
        return makeBenchBlock(problem, pointsFor(problem));
    CameraBlock block;
    std::string error;
    if (!bal::readProblem(std::string(LUMAK_BAL_DATA) + "/monstree.bal.gz", block, error)) {
        std::cerr << "monstree.bal.gz: " << error << "\n";
        std::exit(1);
    }
    return block;
}

// What one side reports to the parent.
struct SideResult {
    double solveSeconds = 0.0;
    double iterations = 0.0;
    double phases[4] = {0, 0, 0, 0};  // seconds summed over the iterations
    double initialCost = 0.0;
    double finalCost = 0.0;
    double rssMB = 0.0;
    double observations = 0.0;
    std::vector<std::pair<double, double>> timeline;  // (seconds, cost)
};

// --- ours

// Samples the cost at the start of every iteration; the time of the sampling is left out.
class CostTimeline final : public SFM::Progress {
public:
    CostTimeline(SFM::BlockOptimizer& optimizer, std::vector<std::pair<double, double>>& out)
        : optimizer(optimizer), out(out) {}
    void start() { t0 = Clock::now(); }
    void progress(double) override {
        const Clock::time_point t = Clock::now();
        const double cost = optimizer.totalError(nullptr);
        out.emplace_back(seconds(t0, t) - excluded, cost);
        excluded += seconds(t, Clock::now());
    }
    void status(const char*) override {}
    double excluded = 0.0;

private:
    SFM::BlockOptimizer& optimizer;
    std::vector<std::pair<double, double>>& out;
    Clock::time_point t0;
};

// Reads the solver's per-iteration lines: the phase times of the updates and the iterations.
void parseSolverLog(const std::string& log, SideResult& r) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("LM update", 0) == 0 || line.rfind("LM skip", 0) == 0 ||
            line.rfind("LM singular", 0) == 0 || line.rfind("LM refused", 0) == 0)
            r.iterations += 1;
        double total = 0, S = 0, dpa = 0, dpb = 0, search = 0;
        if (std::sscanf(line.c_str(), "time: %lf sec (S: %lf dpa: %lf dpb: %lf line: %lf)", &total, &S, &dpa,
                        &dpb, &search) == 5) {
            r.phases[0] += S;
            r.phases[1] += dpa;
            r.phases[2] += dpb;
            r.phases[3] += search;
        }
    }
}

SideResult runOurs(int problem, int threads) {
    CameraBlock block = makeProblem(problem);
    omp_set_num_threads(threads);
    SideResult r;
    SFM::BlockOptimizer optimizer(block);
    CostTimeline timeline(optimizer, r.timeline);
    SFM::BlockOptimizerOptions options;
    options.verbosity = 3;
    options.iterations = kIterations;
    options.tolerance = 1e-10;
    std::ostringstream log;
    std::streambuf* console = std::cout.rdbuf(log.rdbuf());
    const Clock::time_point t0 = Clock::now();
    timeline.start();
    optimizer.run(options, &timeline);
    r.solveSeconds = seconds(t0, Clock::now()) - timeline.excluded;
    std::cout.rdbuf(console);
    parseSolverLog(log.str(), r);
    r.initialCost = r.timeline.front().second;
    r.finalCost = optimizer.totalError(nullptr);
    r.timeline.emplace_back(r.solveSeconds, r.finalCost);
    r.observations = static_cast<double>(block.obs.size());
    return r;
}

// --- Ceres

struct ReprojectionCost final : ceres::SizedCostFunction<2, 3, 3, 3, 3> {
    // base outlives the problem; only f, k1 and k2 of it are replaced.
    ReprojectionCost(const Calibration* base, float x, float y) : base(base), x(x), y(y) {}

    // intrinsics (f, k1, k2), angle-axis rotation, station, point.
    bool Evaluate(const double* const* p, double* r, double** J) const override {
        Calibration c = *base;
        c.fx = c.fy = p[0][0];
        c.k1 = p[0][1];
        c.k2 = p[0][2];
        matrix3d R;
        double dR[27];
        angleAxisToRotation(p[1], R, J != nullptr && J[1] != nullptr ? dR : nullptr);
        const double* C = p[2];
        const double* X = p[3];
        const double v[3] = {X[0] - C[0], X[1] - C[1], X[2] - C[2]};
        double q[3];
        for (int i = 0; i < 3; ++i)
            q[i] = R(i, 0) * v[0] + R(i, 1) * v[1] + R(i, 2) * v[2];
        const vector3d point(q[0], q[1], q[2]);
        const ImagePoint e = c.error(point, ImagePoint(x, y));
        r[0] = e.u;
        r[1] = e.v;
        if (J == nullptr)
            return true;
        using K = CalibrationJacobian;
        CalibrationJacobian cj;
        c.projectWithJacobian(point, cj);
        // Row-major 2 x n blocks.
        if (J[0] != nullptr) {
            const int cols[3] = {K::Fx, K::K1, K::K2};
            for (int k = 0; k < 3; ++k) {
                J[0][k] = cj.du(cols[k]) + (k == 0 ? cj.du(K::Fy) : 0.0);
                J[0][3 + k] = cj.dv(cols[k]) + (k == 0 ? cj.dv(K::Fy) : 0.0);
            }
        }
        auto put = [&](double* out, int k, const double* d, double sign) {
            out[k] = sign * (cj.du(K::X) * d[0] + cj.du(K::Y) * d[1] + cj.du(K::Z) * d[2]);
            out[3 + k] = sign * (cj.dv(K::X) * d[0] + cj.dv(K::Y) * d[1] + cj.dv(K::Z) * d[2]);
        };
        for (int k = 0; k < 3; ++k) {
            const double column[3] = {R(0, k), R(1, k), R(2, k)};
            if (J[1] != nullptr) {
                const double* D = dR + 9 * k;
                const double d[3] = {D[0] * v[0] + D[1] * v[1] + D[2] * v[2],
                                     D[3] * v[0] + D[4] * v[1] + D[5] * v[2],
                                     D[6] * v[0] + D[7] * v[1] + D[8] * v[2]};
                put(J[1], k, d, 1.0);
            }
            if (J[2] != nullptr)
                put(J[2], k, column, -1.0);
            if (J[3] != nullptr)
                put(J[3], k, column, 1.0);
        }
        return true;
    }

    const Calibration* base;
    float x, y;
};

// The last station on the sphere about the first, moved in its tangent plane as ours is.
class StationSphere final : public ceres::Manifold {
public:
    StationSphere(const double* centre, double radius) : radius(radius) { std::copy(centre, centre + 3, c); }
    int AmbientSize() const override { return 3; }
    int TangentSize() const override { return 2; }
    bool Plus(const double* x, const double* d, double* out) const override {
        double t1[3], t2[3], v[3];
        tangents(x, t1, t2);
        for (int i = 0; i < 3; ++i)
            v[i] = x[i] + d[0] * t1[i] + d[1] * t2[i] - c[i];
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i)
            out[i] = c[i] + radius * v[i] / n;
        return true;
    }
    bool PlusJacobian(const double* x, double* J) const override {
        double t1[3], t2[3];
        tangents(x, t1, t2);
        for (int i = 0; i < 3; ++i) {
            J[2 * i] = t1[i];
            J[2 * i + 1] = t2[i];
        }
        return true;
    }
    bool Minus(const double* y, const double* x, double* d) const override {
        double t1[3], t2[3];
        tangents(x, t1, t2);
        const double v[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
        d[0] = t1[0] * v[0] + t1[1] * v[1] + t1[2] * v[2];
        d[1] = t2[0] * v[0] + t2[1] * v[1] + t2[2] * v[2];
        return true;
    }
    bool MinusJacobian(const double* x, double* J) const override {
        double t1[3], t2[3];
        tangents(x, t1, t2);
        std::copy(t1, t1 + 3, J);
        std::copy(t2, t2 + 3, J + 3);
        return true;
    }

private:
    void tangents(const double* x, double* t1, double* t2) const {
        const double v[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
        SFM::computeTangents(v, t1, t2);
    }
    double c[3];
    double radius;
};

struct CeresTimeline final : ceres::IterationCallback {
    explicit CeresTimeline(std::vector<std::pair<double, double>>& out) : out(out) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& s) override {
        out.emplace_back(s.cumulative_time_in_seconds, s.cost);
        return ceres::SOLVER_CONTINUE;
    }
    std::vector<std::pair<double, double>>& out;
};

SideResult runCeres(int problemId, int threads) {
    CameraBlock block = makeProblem(problemId);
    // Ceres runs its own threads; CHOLMOD, under both sides, runs OpenMP ones.
    omp_set_num_threads(threads);
    // One (f, k1, k2) block per sensor; the rest of each calibration is held.
    const std::size_t ns = block.sensors.size();
    std::vector<Calibration> bases(ns);
    std::vector<double> intrinsics(3 * ns);
    for (std::size_t s = 0; s < ns; ++s) {
        bases[s] = block.sensors[s].calibration;
        intrinsics[3 * s] = bases[s].fx;
        intrinsics[3 * s + 1] = bases[s].k1;
        intrinsics[3 * s + 2] = bases[s].k2;
    }
    const std::size_t nc = block.cameras.size();
    std::vector<double> rotations(3 * nc), stations(3 * nc), points(3 * block.points.size());
    for (std::size_t k = 0; k < nc; ++k) {
        matrix3d R;
        std::copy(block.cameras[k].rotation, block.cameras[k].rotation + 9, R.m);
        rotationToAngleAxis(R, &rotations[3 * k]);
        const double* C = block.stations[block.cameras[k].station].position;
        std::copy(C, C + 3, &stations[3 * k]);
    }
    for (std::size_t i = 0; i < block.points.size(); ++i)
        std::copy(block.points[i].position, block.points[i].position + 3, &points[3 * i]);

    ceres::Problem::Options problemOptions;
    problemOptions.disable_all_safety_checks = true;
    ceres::Problem problem(problemOptions);
    auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
    for (std::size_t i = 0; i < block.points.size(); ++i) {
        const BlockPoint& p = block.points[i];
        for (std::uint64_t o = block.ofs[p.track]; o < block.ofs[p.track + 1]; ++o) {
            const BlockObservation& ob = block.obs[o];
            const std::size_t sensor = block.cameras[ob.camera].sensor;
            problem.AddResidualBlock(new ReprojectionCost(&bases[sensor], ob.x, ob.y), nullptr,
                                     &intrinsics[3 * sensor], &rotations[3 * ob.camera],
                                     &stations[3 * ob.camera], &points[3 * i]);
        }
        ordering->AddElementToGroup(&points[3 * i], 0);
    }
    for (std::size_t k = 0; k < ns; ++k)
        ordering->AddElementToGroup(&intrinsics[3 * k], 1);
    for (std::size_t k = 0; k < nc; ++k) {
        ordering->AddElementToGroup(&rotations[3 * k], 1);
        ordering->AddElementToGroup(&stations[3 * k], 1);
    }
    problem.SetParameterBlockConstant(&rotations[0]);
    problem.SetParameterBlockConstant(&stations[0]);
    const double* first = &stations[0];
    double* last = &stations[3 * (nc - 1)];
    const double radius =
        std::sqrt((last[0] - first[0]) * (last[0] - first[0]) + (last[1] - first[1]) * (last[1] - first[1]) +
                  (last[2] - first[2]) * (last[2] - first[2]));
    problem.SetManifold(last, new StationSphere(first, radius));
    const double observations = static_cast<double>(block.obs.size());
    // The block's bulk is no longer needed; the peak of building stays counted.
    block = CameraBlock();

    SideResult r;
    CeresTimeline timeline(r.timeline);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_SCHUR;
    options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
    options.linear_solver_ordering = ordering;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = kIterations;
    options.num_threads = threads;
    options.logging_type = ceres::SILENT;
    options.callbacks.push_back(&timeline);
    ceres::Solver::Summary summary;
    const Clock::time_point t0 = Clock::now();
    ceres::Solve(options, &problem, &summary);
    r.solveSeconds = seconds(t0, Clock::now());
    r.iterations = static_cast<double>(summary.iterations.size() > 0 ? summary.iterations.size() - 1 : 0);
    r.phases[0] = summary.jacobian_evaluation_time_in_seconds;
    r.phases[1] = summary.residual_evaluation_time_in_seconds;
    r.phases[2] = summary.linear_solver_time_in_seconds;
    r.initialCost = summary.initial_cost;
    r.finalCost = summary.final_cost;
    r.observations = observations;
    return r;
}

// --- one process per side

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool runInChild(SideResult (*side)(int, int), int cameras, int threads, SideResult& out) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(fds[0]);
        const SideResult r = side(cameras, threads);
        const double head[10] = {r.solveSeconds, r.iterations,
                                 r.phases[0],    r.phases[1],
                                 r.phases[2],    r.phases[3],
                                 r.initialCost,  r.finalCost,
                                 r.observations, static_cast<double>(r.timeline.size())};
        const bool ok = writeAll(fds[1], head, sizeof head) &&
                        writeAll(fds[1], r.timeline.data(), r.timeline.size() * sizeof(r.timeline[0]));
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    double head[10];
    bool ok = readAll(fds[0], head, sizeof head);
    if (ok) {
        out.solveSeconds = head[0];
        out.iterations = head[1];
        std::copy(head + 2, head + 6, out.phases);
        out.initialCost = head[6];
        out.finalCost = head[7];
        out.observations = head[8];
        out.timeline.resize(static_cast<std::size_t>(head[9]));
        ok = readAll(fds[0], out.timeline.data(), out.timeline.size() * sizeof(out.timeline[0]));
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    out.rssMB = usage.ru_maxrss / 1024.0;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The common cost of a configuration: both sides run once, the target 1e-6 relative above the
// worse final cost. Only the target is kept; every timed run starts afresh. 0 when a side failed.
double targetCost(int problem, int threads) {
    static std::map<std::pair<int, int>, double> targets;
    const auto found = targets.find({problem, threads});
    if (found != targets.end())
        return found->second;
    SideResult ours, ceres;
    const bool ok =
        runInChild(runOurs, problem, threads, ours) && runInChild(runCeres, problem, threads, ceres);
    const double target = ok ? std::max(ours.finalCost, ceres.finalCost) * (1.0 + 1e-6) : 0.0;
    targets[{problem, threads}] = target;
    return target;
}

// The time of the first sample at or below the target; negative when none is.
double timeToTarget(const SideResult& r, double target) {
    for (const auto& [t, cost] : r.timeline)
        if (cost <= target)
            return t;
    return -1.0;
}

void BM_BlockAdjustment(benchmark::State& state, bool ceresSide) {
    const int problem = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const double target = targetCost(problem, threads);
    if (target <= 0.0) {
        state.SkipWithError("a side failed");
        for (auto _ : state) {
        }
        return;
    }
    SideResult r;
    bool reached = true;
    for (auto _ : state) {
        r = SideResult();
        if (!runInChild(ceresSide ? runCeres : runOurs, problem, threads, r)) {
            state.SkipWithError("the side failed");
            break;
        }
        const double t = timeToTarget(r, target);
        reached = reached && t >= 0.0;
        state.SetIterationTime(t >= 0.0 ? t : r.solveSeconds);
    }
    const double n = std::max(r.iterations, 1.0);
    state.counters["iterations"] = r.iterations;
    state.counters["s_per_iter"] = r.solveSeconds / n;
    const char* names[2][4] = {{"S", "dpa", "dpb", "line"}, {"jacobian", "residual", "linear", ""}};
    for (int k = 0; k < 4; ++k)
        if (names[ceresSide][k][0] != '\0')
            state.counters[names[ceresSide][k]] = r.phases[k] / n;
    state.counters["start_cost"] = r.initialCost;
    state.counters["final_cost"] = r.finalCost;
    state.counters["final_rms"] = std::sqrt(r.finalCost / std::max(r.observations, 1.0));
    state.counters["target_cost"] = target;
    state.counters["reached"] = reached ? 1.0 : 0.0;
    state.counters["solve_s"] = r.solveSeconds;
    state.counters["rss_MB"] = r.rssMB;
}

// Problem 0 is the monstree BAL problem, then the generated blocks by their camera count.
void sizes(benchmark::internal::Benchmark* b) {
    const int all = omp_get_num_procs();
    for (int problem : {0, 100, 500, 1000, 2000})
        for (int threads : {1, all})
            b->Args({problem, threads});
    b->ArgNames({"problem", "threads"})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_BlockAdjustment, ours, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_BlockAdjustment, ceres, true)->Apply(sizes);

}  // namespace
