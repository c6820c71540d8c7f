// The whole Poisson surface reconstruction against CGAL 5.5's (Poisson_reconstruction_function
// with the surface mesher, as CGAL::poisson_surface_reconstruction_delaunay runs them) and, through
// bench/run_colmap_poisson_bench.sh, COLMAP 3.8's poisson_mesher, on the same oriented samples of
// a sphere and a torus centred in the unit cube: 1e5 samples at depth 8 and 1e6 at depth 10. The
// shapes' bounding boxes are 1 / 1.1 of the cube, so the cube that COLMAP's mesher fits around
// its input (the samples' box enlarged by 1.1) is ours and a depth means the same finest cell on
// both. CGAL's spacing is that cell, 1 / 2^depth, with its documented defaults for the angle
// (20 degrees) and the distance bound (0.375 spacing) and a radius bound of one cell (our
// triangles are at most a cell across). CGAL's solve and mesher run on one thread; ours runs at 1
// thread and at every processor the process may use.
//
// Counters per case: seconds per stage (ours: tree, constraints, solve, iso-value, extraction;
// CGAL: implicit function (Delaunay refinement and solve), mesher), faces, the largest distance
// of a vertex from the analytic surface in finest cells (one side of the Hausdorff distance), and
// the process's peak resident memory in MB. The peak only means something with one case per
// process: bench/run_poisson_surface_bench.sh runs them so. Samples are made before timing.
//
// BM_SolveBesideLoad times the multigrid solve alone (100,000 sphere samples at depth 8 and
// 250,000 at depth 9) at 1 and 4 threads, on quiet cores and beside one spinning thread per
// processor; pin the process (taskset) to 4 cores, so that the spinners share exactly those.
// BM_ExtractBesideLoad times the iso-surface extraction alone in the same way.
//
// Two helper modes serve the COLMAP script instead of the benchmarks:
//   --write-samples <sphere|torus> <count> <file.ply>  writes the samples (with normals and grey);
//   --measure-mesh <sphere|torus> <depth> <file.ply>   prints "faces <n> max_dist_cells <d>" of
//                                                      a binary little-endian PLY mesh.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/poisson_surface_reconstruction.h>
#include <CGAL/property_map.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/openmp_waiting.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"

namespace {

using poisson6::testing::OrientedSample;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Both shapes span 1 / 1.1 of the cube along their widest axis.
constexpr double halfWidth = 0.5 / 1.1;
constexpr double sphereRadius = halfWidth;
constexpr double torusScale = halfWidth / 0.37;
constexpr double torusR = 0.27 * torusScale;
constexpr double torusTube = 0.1 * torusScale;

std::vector<OrientedSample> samples(int shape, int count) {
    if (shape == 0) {
        return poisson6::testing::sphereSamples(count, 0.5f, 0.5f, 0.5f, static_cast<float>(sphereRadius),
                                                17);
    }
    std::mt19937 random(17);
    std::vector<OrientedSample> out;
    out.reserve(static_cast<std::size_t>(count));
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::uniform_real_distribution<double> unit(0, 1);
    while (static_cast<int>(out.size()) < count) {
        const double u = angle(random);
        const double v = angle(random);
        if (unit(random) * (torusR + torusTube) > torusR + torusTube * std::cos(v)) {
            continue;
        }
        const double n[3] = {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
        const double axis[3] = {torusR * std::cos(u), torusR * std::sin(u), 0};
        OrientedSample s;
        for (int a = 0; a < 3; ++a) {
            s.normal[a] = static_cast<float>(n[a]);
            s.position[a] = static_cast<float>(0.5 + axis[a] + torusTube * n[a]);
        }
        out.push_back(s);
    }
    return out;
}

double surfaceDistance(int shape, double x, double y, double z) {
    x -= 0.5;
    y -= 0.5;
    z -= 0.5;
    if (shape == 0) {
        return std::abs(std::sqrt(x * x + y * y + z * z) - sphereRadius);
    }
    const double radial = std::sqrt(x * x + y * y) - torusR;
    return std::abs(std::sqrt(radial * radial + z * z) - torusTube);
}

const char* shapeName(int shape) {
    return shape == 0 ? "sphere" : "torus";
}

// One spinning thread per processor the process may use, for as long as it lives: the solve then
// shares every core it runs on with a CPU-bound loop, as on a busy machine.
class CoreSpinners {
public:
    explicit CoreSpinners(bool on) {
        for (int i = 0; on && i < omp_get_num_procs(); ++i) {
            threads_.emplace_back([this] {
                double x = 1.0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    for (int k = 0; k < 1000; ++k) {
                        x = x * 1.0000001 + 1e-9;
                    }
                }
                benchmark::DoNotOptimize(x);
            });
        }
    }
    ~CoreSpinners() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A solved tree of the sphere's samples, kept for the cases that time a later stage alone until
// a case asks for another size. A live solver holds the process's one tree lease, so a case that
// makes a solver of its own lets the kept one go first (otherwise its solve would wait for ever).
struct SolvedSphere {
    PoissonSolver solver;
    std::vector<float> solution;
    float iso = 0;
};

std::unique_ptr<SolvedSphere>& keptSphere() {
    static std::unique_ptr<SolvedSphere> kept;
    return kept;
}

// Ours: the stages of PoissonSolverImpl::reconstruct, each timed (the tree is built on one
// thread: it has no parallel loop), on quiet cores or beside a spinning thread per processor.
void BM_Ours(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const int depth = static_cast<int>(state.range(2));
    const int threads = static_cast<int>(state.range(3));
    const bool loaded = state.range(4) != 0;
    const std::vector<OrientedSample> input = samples(shape, count);
    keptSphere().reset();
    const CoreSpinners spinners(loaded);
    for (auto _ : state) {
        poisson6::testing::SampleStream stream(input);
        PoissonSolver solver;
        solver.treeDepth = depth;
        std::ostringstream log;
        std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
        const auto total = Clock::now();
        auto start = Clock::now();
        solver.setInput(stream, nullptr);
        state.counters["tree_s"] = seconds(start);
        poisson6::PoissonSolverImpl& impl = *solver.impl;
        poisson6::Octree& tree = impl.tree;
        tree.threads = threads;
        start = Clock::now();
        std::vector<float> constraints;
        tree.computeDivergenceConstraints(impl.normalField, constraints);
        impl.normalField.release();
        state.counters["constraints_s"] = seconds(start);
        start = Clock::now();
        std::vector<float> solution;
        tree.solveMultigrid(impl.screeningPoints, constraints, solution, 8, nullptr);
        impl.screeningPoints.release();
        std::vector<float>().swap(constraints);
        state.counters["solve_s"] = seconds(start);
        start = Clock::now();
        const float iso = tree.averageIsoValue(solution, impl.centreWeights);
        std::vector<float>().swap(impl.centreWeights);
        state.counters["iso_s"] = seconds(start);
        start = Clock::now();
        tree.extractIsoSurface(&impl.densityWeights, solution, iso, impl.mesh, true, true, false, nullptr);
        state.counters["extract_s"] = seconds(start);
        state.counters["total_s"] = seconds(total);
        std::cout.rdbuf(saved);

        double worst = 0;
        poisson6::PlyValueVertex<float> v;
        impl.mesh.rewind();
        while (impl.mesh.readVertex(v)) {
            worst = std::max(worst, surfaceDistance(shape, v.x, v.y, v.z));
        }
        state.counters["faces"] = impl.mesh.storedPolygonCount();
        state.counters["max_dist_cells"] = worst * (1 << depth);
    }
    state.counters["peak_MB"] = peakMegabytes();
    state.SetLabel(std::string(shapeName(shape)) + (loaded ? ", beside a busy loop per core" : ""));
}

// The multigrid solve alone (the stage whose threads meet most often) of the sphere's
// samples, at the given thread count, on quiet cores or beside a spinning thread per processor.
// The tree and its constraints are made before timing; each iteration solves afresh from them.
void BM_SolveBesideLoad(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(2));
    const bool loaded = state.range(3) != 0;
    poisson6::testing::SampleStream stream(samples(0, static_cast<int>(state.range(0))));
    keptSphere().reset();
    PoissonSolver solver;
    solver.treeDepth = static_cast<int>(state.range(1));
    std::ostringstream log;
    std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
    solver.setInput(stream, nullptr);
    poisson6::PoissonSolverImpl& impl = *solver.impl;
    poisson6::Octree& tree = impl.tree;
    tree.threads = threads;
    std::vector<float> constraints;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    const poisson6::ScreeningPoints screening = impl.screeningPoints;
    std::vector<float> solution;
    {
        const CoreSpinners spinners(loaded);
        for (auto _ : state) {
            impl.screeningPoints = screening;
            std::vector<float> b = constraints;
            log.str("");
            tree.solveMultigrid(impl.screeningPoints, b, solution, 8, nullptr);
            benchmark::DoNotOptimize(solution.data());
        }
    }
    std::cout.rdbuf(saved);
    state.SetLabel(loaded ? "beside a busy loop per core" : "quiet");
}
// Both sizes at one and four threads, quiet and beside a busy loop per core.
void besideLoadRows(benchmark::internal::Benchmark* rows) {
    rows->ArgNames({"samples", "depth", "threads", "loaded"})
        ->ArgsProduct({{100000}, {8}, {1, 4}, {0, 1}})
        ->ArgsProduct({{250000}, {9}, {1, 4}, {0, 1}})
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
}
BENCHMARK(BM_SolveBesideLoad)->Apply(besideLoadRows);

SolvedSphere& solvedSphere(int count, int depth) {
    static std::pair<int, int> key;
    std::unique_ptr<SolvedSphere>& kept = keptSphere();
    if (kept && key == std::pair<int, int>{count, depth}) {
        return *kept;
    }
    kept.reset();
    auto solved = std::make_unique<SolvedSphere>();
    poisson6::testing::SampleStream stream(samples(0, count));
    solved->solver.treeDepth = depth;
    std::ostringstream log;
    std::streambuf* saved = std::cout.rdbuf(log.rdbuf());
    solved->solver.setInput(stream, nullptr);
    poisson6::PoissonSolverImpl& impl = *solved->solver.impl;
    poisson6::Octree& tree = impl.tree;
    std::vector<float> constraints;
    tree.computeDivergenceConstraints(impl.normalField, constraints);
    impl.normalField.release();
    tree.solveMultigrid(impl.screeningPoints, constraints, solved->solution, 8, nullptr);
    solved->iso = tree.averageIsoValue(solved->solution, impl.centreWeights);
    std::cout.rdbuf(saved);
    key = {count, depth};
    kept = std::move(solved);
    return *kept;
}

// The iso-surface extraction alone (the stage with the most and shortest parallel loops) of the
// sphere's samples at 1 and 4 threads, on quiet cores or beside one spinning thread per
// processor; pin the process to 4 cores. The solved tree is shared by the cases of one process,
// so --benchmark_enable_random_interleaving with repetitions interleaves them at little cost.
void BM_ExtractBesideLoad(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(2));
    const bool loaded = state.range(3) != 0;
    SolvedSphere& solved = solvedSphere(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    poisson6::PoissonSolverImpl& impl = *solved.solver.impl;
    poisson6::Octree& tree = impl.tree;
    tree.threads = threads;
    int faces = 0;
    {
        const CoreSpinners spinners(loaded);
        for (auto _ : state) {
            poisson6::CoredVectorMeshData<poisson6::MeshVertex> mesh;
            tree.extractIsoSurface(&impl.densityWeights, solved.solution, solved.iso, mesh, true, true, false,
                                   nullptr);
            faces = mesh.storedPolygonCount();
        }
    }
    state.counters["faces"] = faces;
    state.SetLabel(loaded ? "beside a busy loop per core" : "quiet");
}
BENCHMARK(BM_ExtractBesideLoad)->Apply(besideLoadRows)->Iterations(1);

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using PointWithNormal = std::pair<Point, Vector>;

// CGAL: the two stages of poisson_surface_reconstruction_delaunay, each timed.
void BM_Cgal(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const int depth = static_cast<int>(state.range(2));
    const std::vector<OrientedSample> input = samples(shape, count);
    std::vector<PointWithNormal> points;
    points.reserve(input.size());
    for (const OrientedSample& s : input) {
        points.emplace_back(Point(s.position[0], s.position[1], s.position[2]),
                            Vector(s.normal[0], s.normal[1], s.normal[2]));
    }
    using Function = CGAL::Poisson_reconstruction_function<Kernel>;
    using Triangulation = CGAL::Surface_mesher::Surface_mesh_default_triangulation_3_generator<Kernel>::Type;
    using Complex = CGAL::Surface_mesh_complex_2_in_triangulation_3<Triangulation>;
    using Surface = CGAL::Implicit_surface_3<Kernel, Function>;
    const double spacing = 1.0 / (1 << depth);
    const double angle = 20.0;
    const double radiusBound = 1.0;
    const double distanceBound = 0.375;
    for (auto _ : state) {
        const auto total = Clock::now();
        auto start = Clock::now();
        Function function(points.begin(), points.end(), CGAL::First_of_pair_property_map<PointWithNormal>(),
                          CGAL::Second_of_pair_property_map<PointWithNormal>());
        if (!function.compute_implicit_function()) {
            state.SkipWithError("CGAL's implicit function failed");
            return;
        }
        state.counters["function_s"] = seconds(start);
        start = Clock::now();
        const Point inner = function.get_inner_point();
        const Kernel::Sphere_3 bounds = function.bounding_sphere();
        const double radius = std::sqrt(bounds.squared_radius());
        const double meshRadius = 5.0 * radius;
        const double dichotomy = distanceBound * spacing / 1000.0;
        Surface surface(function, Kernel::Sphere_3(inner, meshRadius * meshRadius), dichotomy / meshRadius);
        CGAL::Surface_mesh_default_criteria_3<Triangulation> criteria(angle, radiusBound * spacing,
                                                                      distanceBound * spacing);
        Triangulation triangulation;
        Complex complex(triangulation);
        CGAL::make_surface_mesh(complex, surface, criteria, CGAL::Manifold_with_boundary_tag());
        CGAL::Surface_mesh<Point> mesh;
        CGAL::facets_in_complex_2_to_triangle_mesh(complex, mesh);
        state.counters["mesher_s"] = seconds(start);
        state.counters["total_s"] = seconds(total);
        double worst = 0;
        for (const auto vertex : mesh.vertices()) {
            const Point& p = mesh.point(vertex);
            worst = std::max(worst, surfaceDistance(shape, p.x(), p.y(), p.z()));
        }
        state.counters["faces"] = static_cast<double>(mesh.number_of_faces());
        state.counters["max_dist_cells"] = worst * (1 << depth);
    }
    state.counters["peak_MB"] = peakMegabytes();
    state.SetLabel(shapeName(shape));
}

void oursCases(benchmark::internal::Benchmark* b) {
    for (const int shape : {0, 1}) {
        for (const auto& [count, depth] : {std::pair<int, int>{100000, 8}, {1000000, 10}}) {
            // One thread and every processor the process may use.
            b->Args({shape, count, depth, 1, 0});
            if (omp_get_num_procs() > 1)
                b->Args({shape, count, depth, omp_get_num_procs(), 0});
        }
    }
    // Every stage beside load, at one thread and at every processor.
    for (const auto& [count, depth] : {std::pair<int, int>{100000, 8}, {1000000, 10}}) {
        b->Args({0, count, depth, 1, 1});
        if (omp_get_num_procs() > 1)
            b->Args({0, count, depth, omp_get_num_procs(), 1});
    }
}

void cgalCases(benchmark::internal::Benchmark* b) {
    for (const int shape : {0, 1}) {
        for (const auto& [count, depth] : {std::pair<int, int>{100000, 8}, {1000000, 10}}) {
            b->Args({shape, count, depth});
        }
    }
}

BENCHMARK(BM_Ours)
    ->Apply(oursCases)
    ->ArgNames({"shape", "samples", "depth", "threads", "loaded"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Cgal)
    ->Apply(cgalCases)
    ->ArgNames({"shape", "samples", "depth"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int shapeOf(const char* name) {
    if (std::strcmp(name, "sphere") == 0) {
        return 0;
    }
    if (std::strcmp(name, "torus") == 0) {
        return 1;
    }
    std::cerr << "unknown shape " << name << "\n";
    std::exit(2);
}

// The samples as a binary PLY with normals and a grey colour (COLMAP's mesher wants colours).
int writeSamples(int shape, int count, const char* path) {
    const std::vector<OrientedSample> input = samples(shape, count);
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << input.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
           "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    const unsigned char grey[3] = {128, 128, 128};
    for (const OrientedSample& s : input) {
        out.write(reinterpret_cast<const char*>(s.position), sizeof s.position);
        out.write(reinterpret_cast<const char*>(s.normal), sizeof s.normal);
        out.write(reinterpret_cast<const char*>(grey), sizeof grey);
    }
    return out ? 0 : 1;
}

// Faces and the largest vertex distance of a binary little-endian PLY mesh whose vertices start
// with float x, y, z; other vertex properties are fixed-size scalars.
int measureMesh(int shape, int depth, const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    long long vertexCount = -1, faceCount = -1;
    int stride = 0;
    bool inVertex = false;
    while (std::getline(in, line) && line != "end_header") {
        std::istringstream words(line);
        std::string word, type, name;
        words >> word;
        if (word == "element") {
            long long n = 0;
            words >> name >> n;
            inVertex = name == "vertex";
            if (inVertex) {
                vertexCount = n;
            } else if (name == "face") {
                faceCount = n;
            }
        } else if (word == "property" && inVertex) {
            words >> type;
            stride += type == "double"                                     ? 8
                      : type == "float" || type == "int" || type == "uint" ? 4
                      : type == "short" || type == "ushort"                ? 2
                                                                           : 1;
        }
    }
    if (vertexCount < 0 || faceCount < 0 || stride < 12) {
        std::cerr << "not a mesh: " << path << "\n";
        return 1;
    }
    std::vector<char> record(static_cast<std::size_t>(stride));
    double worst = 0;
    for (long long i = 0; i < vertexCount && in.read(record.data(), stride); ++i) {
        float p[3];
        std::memcpy(p, record.data(), sizeof p);
        worst = std::max(worst, surfaceDistance(shape, p[0], p[1], p[2]));
    }
    if (!in) {
        std::cerr << "short vertex list: " << path << "\n";
        return 1;
    }
    std::cout << "faces " << faceCount << " max_dist_cells " << worst * (1 << depth) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    if (argc == 5 && std::strcmp(argv[1], "--write-samples") == 0) {
        return writeSamples(shapeOf(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--measure-mesh") == 0) {
        return measureMesh(shapeOf(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
