#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/progress.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/poisson_solver.h"
#include "processing/poisson/system_test_util.h"

// The iso-surface of whole solves on synthetic oriented samples with a known surface, and the
// driver that runs the stages.

namespace poisson6 {
namespace {

using testing::NodeStateScope;
using testing::OrientedSample;

// Topology and orientation of a triangle mesh.
struct MeshFacts {
    int usedVertices = 0;
    int edges = 0;
    int faces = 0;
    // Directed edges used more than once; directed edges whose reverse is missing (open or
    // inconsistently oriented).
    int repeatedDirected = 0;
    int unpaired = 0;
    // Positive when the faces point outwards of a closed surface.
    double signedVolume = 0;
    int euler() const { return usedVertices - edges + faces; }
};

MeshFacts meshFacts(const std::vector<SolverVertex>& vertices, const std::vector<SolverTriangle>& triangles) {
    MeshFacts facts;
    std::map<std::pair<int, int>, int> directed;
    std::vector<bool> used(vertices.size(), false);
    for (const SolverTriangle& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            ++directed[{t.indices[c], t.indices[(c + 1) % 3]}];
            used[static_cast<std::size_t>(t.indices[c])] = true;
        }
        const SolverVertex& a = vertices[t.indices[0]];
        const SolverVertex& b = vertices[t.indices[1]];
        const SolverVertex& c = vertices[t.indices[2]];
        facts.signedVolume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                               double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
                              6;
    }
    for (const auto& [edge, count] : directed) {
        facts.repeatedDirected += count > 1 ? 1 : 0;
        const bool paired = directed.count({edge.second, edge.first}) > 0;
        facts.unpaired += paired ? 0 : 1;
        facts.edges += (edge.first < edge.second || !paired) ? 1 : 0;
    }
    for (const bool u : used) {
        facts.usedVertices += u ? 1 : 0;
    }
    facts.faces = static_cast<int>(triangles.size());
    return facts;
}

bool sameMesh(const PoissonSolver& a, const PoissonSolver& b) {
    return a.vertices.size() == b.vertices.size() && a.triangles.size() == b.triangles.size() &&
           std::memcmp(a.vertices.data(), b.vertices.data(), a.vertices.size() * sizeof(SolverVertex)) == 0 &&
           std::memcmp(a.triangles.data(), b.triangles.data(), a.triangles.size() * sizeof(SolverTriangle)) ==
               0;
}

// Builds and extracts with the given thread count, dropping the output lines.
void solve(PoissonSolver& solver, const std::vector<OrientedSample>& samples, int threads,
           PoissonProgressInterface* progress = nullptr) {
    testing::buildSolverTree(solver, samples);
    solver.impl->tree.threads = threads;
    // Spread even short slices over the threads.
    solver.impl->tree.sliceGrain = 1;
    ::testing::internal::CaptureStdout();
    const bool extracted = solver.extractMesh(progress);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(extracted);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A known closed surface: its samples and the distance of a point from it.
struct Shape {
    const char* name;
    int depth;
    int eulerCharacteristic;
    std::vector<OrientedSample> (*samples)();
    double (*distance)(const SolverVertex&);
};

constexpr float sphereRadius = 0.3f;
const float sphereCentre[3] = {0.503f, 0.497f, 0.5011f};

std::vector<OrientedSample> sphereSamples() {
    return testing::centredSphere(6000, sphereRadius, 11);
}

double distanceFromSphere(const SolverVertex& v, float radius) {
    const double d[3] = {v.x - sphereCentre[0], v.y - sphereCentre[1], v.z - sphereCentre[2]};
    return std::abs(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) - radius);
}

double sphereDistance(const SolverVertex& v) {
    return distanceFromSphere(v, sphereRadius);
}

// At the finest depth a small sphere keeps the surface's cell count (and the test's time) near
// that of the large one at depth 6.
constexpr float smallSphereRadius = 0.085f;

std::vector<OrientedSample> smallSphereSamples() {
    return testing::centredSphere(8000, smallSphereRadius, 12);
}

double smallSphereDistance(const SolverVertex& v) {
    return distanceFromSphere(v, smallSphereRadius);
}

// A torus about the z axis through the cube's middle (slightly off its centre planes), tube
// radius r around the circle of radius R.
constexpr double torusR = 0.27;
constexpr double torusTube = 0.1;
const double torusCentre[3] = {0.5013, 0.4991, 0.5007};

std::vector<OrientedSample> torusSamples() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<OrientedSample> samples;
    while (samples.size() < 12000) {
        const double u = angle(random);
        const double v = angle(random);
        // Area-uniform: accept in proportion to the distance from the axis.
        if (unit(random) * (torusR + torusTube) > torusR + torusTube * std::cos(v)) {
            continue;
        }
        const double n[3] = {std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)};
        const double axis[3] = {torusR * std::cos(u), torusR * std::sin(u), 0};
        OrientedSample s;
        for (int a = 0; a < 3; ++a) {
            s.normal[a] = static_cast<float>(n[a]);
            s.position[a] = static_cast<float>(torusCentre[a] + axis[a] + torusTube * n[a]);
        }
        samples.push_back(s);
    }
    return samples;
}

double torusDistance(const SolverVertex& v) {
    const double p[3] = {v.x - torusCentre[0], v.y - torusCentre[1], v.z - torusCentre[2]};
    const double radial = std::sqrt(p[0] * p[0] + p[1] * p[1]) - torusR;
    return std::abs(std::sqrt(radial * radial + p[2] * p[2]) - torusTube);
}

void PrintTo(const Shape& shape, std::ostream* out) {
    *out << shape.name;
}

class ClosedSurfaceTest : public ::testing::TestWithParam<Shape> {};

// The surface is closed and edge-manifold (every directed edge used once, with its reverse), of
// the shape's Euler characteristic, faces outward, lies within one finest cell of the true
// surface, and comes out bit for bit the same at one and at eight threads.
TEST_P(ClosedSurfaceTest, ClosedOrientedNearTheTruthAndReproducible) {
    const Shape& shape = GetParam();
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = shape.samples();
    PoissonSolver parallel;
    parallel.treeDepth = shape.depth;
    solve(parallel, samples, 8);
    PoissonSolver serial;
    serial.treeDepth = shape.depth;
    solve(serial, samples, 1);
    EXPECT_TRUE(sameMesh(parallel, serial));

    const MeshFacts facts = meshFacts(serial.vertices, serial.triangles);
    ASSERT_GT(facts.faces, 1000);
    EXPECT_EQ(facts.usedVertices, static_cast<int>(serial.vertices.size()));
    EXPECT_EQ(facts.repeatedDirected, 0);
    EXPECT_EQ(facts.unpaired, 0);
    EXPECT_EQ(facts.euler(), shape.eulerCharacteristic);
    EXPECT_GT(facts.signedVolume, 0);
    const double cell = 1.0 / (1 << shape.depth);
    double worst = 0;
    for (const SolverVertex& v : serial.vertices) {
        worst = std::max(worst, shape.distance(v));
    }
    EXPECT_LT(worst, cell) << worst / cell << " cells";
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClosedSurfaceTest,
                         ::testing::Values(Shape{"Sphere6", 6, 2, sphereSamples, sphereDistance},
                                           Shape{"Torus6", 6, 0, torusSamples, torusDistance},
                                           Shape{"Torus7", 7, 0, torusSamples, torusDistance},
                                           Shape{"SmallSphere8", 8, 2, smallSphereSamples,
                                                 smallSphereDistance}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
}  // namespace poisson6

namespace poisson6 {
namespace {

class RecordingProgress : public PoissonProgressInterface {
public:
    std::vector<double> reports;
    void progress(double percent) override { reports.push_back(percent); }
};

// Cancels (throws the cancel exception) at the first report inside the solve's range.
class CancellingProgress : public PoissonProgressInterface {
public:
    void progress(double percent) override {
        if (percent > 10 && percent < 75) {
            throw aborted();
        }
    }
};

std::vector<OrientedSample> smallSphere() {
    return testing::centredSphere(1500, 0.3f, 21);
}

// The driver's lines come in order between the solve's own, the progress climbs to 100 through
// the stage marks, the facade lets go of its solver object, and a null sink gives the same mesh.
TEST(SolverDriverTest, LinesProgressReleaseAndNullSink) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 5;
    testing::buildSolverTree(solver, smallSphere());
    RecordingProgress progress;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.extractMesh(&progress));
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(solver.impl, nullptr);
    ASSERT_FALSE(solver.triangles.empty());

    const std::string expected[5] = {"Laplacian constraints set in ", "Linear system solved in ",
                                     "Got Iso-value in ", "Iso-Value ",
                                     std::to_string(solver.triangles.size()) + " faces extracted in "};
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < 5 && line.rfind(expected[next], 0) == 0) {
            ++next;
        }
    }
    EXPECT_EQ(next, 5u);
    ASSERT_FALSE(progress.reports.empty());
    for (std::size_t i = 1; i < progress.reports.size(); ++i) {
        EXPECT_GE(progress.reports[i], progress.reports[i - 1]) << i;
    }
    for (const double mark : {10.0, 75.0, 76.0}) {
        EXPECT_NE(std::find(progress.reports.begin(), progress.reports.end(), mark), progress.reports.end())
            << mark;
    }
    EXPECT_EQ(progress.reports.back(), 100.0);

    PoissonSolver silent;
    silent.treeDepth = 5;
    solve(silent, smallSphere(), omp_get_num_procs());
    EXPECT_TRUE(sameMesh(solver, silent));
}

// With the tree's depth 1 the extraction reports after slices 1 and 2 of the finest depth: 50 and
// 100 of its range 76..100; within a slice, after each of its steps, how far the slices before
// it are (a slice along a large flat surface holds much of the mesh).
// Before its slices, the extraction prolongs the solution depth by depth (seconds on a large
// tree): it reports at 0 a span of nodes at a time there, and a cancel there ends it.
TEST(SolverDriverTest, TheExtractionsSetUpReportsEverySpanOfNodes) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    testing::buildSolverTree(solver, testing::centredSphere(20000, 0.31f, 23));
    Octree& tree = solver.impl->tree;
    tree.threads = 1;
    const std::vector<float> solution =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 5);
    struct Counting : Progress {
        std::vector<double> values;
        std::size_t cancelAt = 0;
        void report(double percent) override {
            values.push_back(percent);
            if (values.size() == cancelAt)
                throw std::runtime_error("cancelled");
        }
    };
    // The reports made before the first slice's vertices are placed.
    struct FirstSlice : ExtractionSeam {
        const Counting* counting = nullptr;
        std::size_t reportsBefore = 0;
        bool seen = false;
        void afterSliceRoots(SliceTable&, int, int, int) override {
            if (!seen)
                reportsBefore = counting->values.size();
            seen = true;
        }
    };
    Counting counting;
    FirstSlice seam;
    seam.counting = &counting;
    tree.extractionSeam = &seam;
    decltype(solver.impl->mesh) mesh;
    tree.extractIsoSurface(nullptr, solution, 0.0f, mesh, true, true, false, &counting);
    tree.extractionSeam = nullptr;
    const std::int64_t span = PassProgress::span(1);
    const std::int64_t setUp = (tree.nodesOfDepth(tree.deepestDepth() - 1) + span - 1) / span;
    ASSERT_GT(setUp, 2);
    ASSERT_TRUE(seam.seen);
    EXPECT_GE(static_cast<std::int64_t>(seam.reportsBefore), setUp);
    Counting cancel;
    cancel.cancelAt = 2;
    decltype(solver.impl->mesh) cut;
    EXPECT_THROW(tree.extractIsoSurface(nullptr, solution, 0.0f, cut, true, true, false, &cancel),
                 std::runtime_error);
    EXPECT_EQ(cancel.values.size(), 2u);
    EXPECT_EQ(cut.storedVertexCount(), 0);
}

TEST(SolverDriverTest, DepthOneReportsHalfThenAll) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 1;
    RecordingProgress progress;
    testing::buildSolverTree(solver, smallSphere());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.extractMesh(&progress));
    ::testing::internal::GetCapturedStdout();
    std::vector<double> extraction;
    for (const double p : progress.reports) {
        if (p > 76) {
            extraction.push_back(p);
        }
    }
    // Then the mesh's read-back reports 100 as it goes.
    ASSERT_FALSE(extraction.empty());
    const double half = 76 + 0.24 * 50;
    const auto firstAll = std::find(extraction.begin(), extraction.end(), 100.0);
    ASSERT_NE(firstAll, extraction.end());
    EXPECT_GE(firstAll - extraction.begin(), 2) << "the second slice's steps report";
    EXPECT_TRUE(std::all_of(extraction.begin(), firstAll, [&](double p) { return p == half; }));
    EXPECT_TRUE(std::all_of(firstAll, extraction.end(), [](double p) { return p == 100; }));
}

// A polygon of four indices is not a triangle: it is skipped with its line, the vertices are all
// copied.
TEST(SolverDriverTest, NonTrianglePolygonIsSkippedWithALine) {
    NodeStateScope scope;
    PoissonSolver reference;
    reference.treeDepth = 5;
    solve(reference, smallSphere(), 2);

    PoissonSolver solver;
    solver.treeDepth = 5;
    testing::buildSolverTree(solver, smallSphere());
    solver.impl->tree.threads = 2;
    solver.impl->mesh.appendPolygon({0, 1, 2, 3});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(solver.extractMesh(nullptr));
    const std::vector<std::string> lines = linesOf(::testing::internal::GetCapturedStdout());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "4 vertex polygon"), lines.end());
    EXPECT_TRUE(sameMesh(solver, reference));
}

// A cancel from the progress sink in the middle of the solve leaves extractMesh by the same
// exception, with the output lists as they were and the solver object kept.
TEST(SolverDriverTest, CancelLeavesTheOutputUntouched) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 5;
    testing::buildSolverTree(solver, smallSphere());
    solver.vertices = {SolverVertex{1, 2, 3, 4}};
    solver.triangles = {SolverTriangle{{7, 8, 9}}};
    CancellingProgress progress;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(solver.extractMesh(&progress), aborted);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(solver.vertices.size(), 1u);
    EXPECT_EQ(solver.vertices[0].value, 4);
    ASSERT_EQ(solver.triangles.size(), 1u);
    EXPECT_EQ(solver.triangles[0].indices[2], 9);
    EXPECT_NE(solver.impl, nullptr);
}

// A facade destroyed by a cancel, in the tree set-up or in the solve, hands its solver object to
// the releaser whole, so that freeing a large tree does not hold the cancel's caller; the tree is
// there until the job runs. With the default releaser the next build waits for it and gives the
// same mesh.
TEST(SolverDriverTest, AFacadeDestroyedByACancelFreesItsTreeAside) {
    NodeStateScope scope;
    class CancelAtThird : public PoissonProgressInterface {
    public:
        int calls = 0;
        void progress(double) override {
            if (++calls == 3) {
                throw aborted();
            }
        }
    };
    // Drops the lines of a run that may leave by an exception.
    struct Quiet {
        std::ostringstream dropped;
        std::streambuf* saved = std::cout.rdbuf(dropped.rdbuf());
        ~Quiet() { std::cout.rdbuf(saved); }
    };
    PoissonSolver reference;
    reference.treeDepth = 5;
    solve(reference, smallSphere(), 1);
    for (const bool inSetUp : {true, false}) {
        std::vector<std::function<void()>> jobs;
        std::weak_ptr<PoissonSolverImpl> left;
        const auto cancelled = [&](bool injected) {
            PoissonSolver solver;
            solver.treeDepth = 5;
            if (injected) {
                solver.asideReleaser = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
            }
            if (inSetUp) {
                CancelAtThird progress;
                testing::SampleStream stream(smallSphere());
                const Quiet quiet;
                solver.setInput(stream, &progress);
            } else {
                testing::buildSolverTree(solver, smallSphere());
                left = solver.impl;
                CancellingProgress progress;
                const Quiet quiet;
                solver.extractMesh(&progress);
            }
        };
        EXPECT_THROW(cancelled(true), aborted) << inSetUp;
        ASSERT_EQ(jobs.size(), 1u) << inSetUp;
        EXPECT_NE(OctNode::installedAllocator(), nullptr) << inSetUp;
        EXPECT_EQ(left.expired(), inSetUp);
        std::thread(jobs[0]).join();
        EXPECT_EQ(OctNode::installedAllocator(), nullptr) << inSetUp;
        EXPECT_TRUE(left.expired()) << inSetUp;

        EXPECT_THROW(cancelled(false), aborted) << inSetUp;
        PoissonSolver next;
        next.treeDepth = 5;
        solve(next, smallSphere(), 1);
        EXPECT_TRUE(sameMesh(reference, next)) << inSetUp;
    }
    PoissonSolver::awaitAsideReleases();
}

// The next tree waits for a release left aside (a second for a large tree), and reports
// meanwhile: a cancel there is heard while the release runs, and nothing has changed.
TEST(SolverDriverTest, TheWaitForAReleaseLeftAsideReportsAndHearsACancel) {
    NodeStateScope scope;
    std::mutex mutex;
    std::condition_variable changed;
    bool letGo = false, waitedOut = false;
    // Bounded, so that a set-up that waits without hearing the cancel fails here rather than hangs.
    PoissonSolver::releaseAside([&] {
        std::unique_lock<std::mutex> lock(mutex);
        waitedOut = !changed.wait_for(lock, std::chrono::minutes(2), [&] { return letGo; });
    });
    class CancelAtFirst : public PoissonProgressInterface {
    public:
        std::vector<double> reports;
        void progress(double percent) override {
            reports.push_back(percent);
            throw aborted();
        }
    } cancel;
    PoissonSolver solver;
    solver.treeDepth = 5;
    testing::SampleStream stream(smallSphere());
    EXPECT_THROW(solver.setInput(stream, &cancel), aborted);
    EXPECT_EQ(cancel.reports, std::vector<double>{0.0});
    EXPECT_EQ(solver.impl, nullptr);
    EXPECT_EQ(stream.resets, 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    PoissonSolver::awaitAsideReleases();
    EXPECT_FALSE(waitedOut);
}

// After the read-back, freeing the tree and the mesh's polygons (millions of allocations) reports
// every finishingItemsPerReport polygons.
TEST(SolverDriverTest, TheMeshIsFreedWithAReportEverySoManyPolygons) {
    NodeStateScope scope;
    class Sizes : public PoissonProgressInterface {
    public:
        const PoissonSolver* solver = nullptr;
        std::vector<std::size_t> triangles;
        void progress(double) override { triangles.push_back(solver->triangles.size()); }
    } sizes;
    PoissonSolver solver;
    solver.treeDepth = 5;
    solver.finishingItemsPerReport = 16;
    sizes.solver = &solver;
    solve(solver, smallSphere(), 1, &sizes);
    const std::size_t faces = solver.triangles.size();
    ASSERT_GT(faces, 16u * 20);
    // Read back in full before the frees: every report from then on is theirs (or the last read's).
    const auto after = std::count(sizes.triangles.begin(), sizes.triangles.end(), faces);
    EXPECT_GE(std::size_t(after), faces / 16);
}

// Node offsets and position keys have room for 19 levels: deeper (or empty) trees are refused
// before anything changes.
TEST(SolverDriverTest, TreeDepthOutsideOneToNineteenIsRefused) {
    NodeStateScope scope;
    const std::vector<OrientedSample> samples = {OrientedSample{{0.3f, 0.4f, 0.5f}, {0, 0, 1}},
                                                 OrientedSample{{0.6f, 0.4f, 0.5f}, {0, 0, 1}}};
    PoissonSolver solver;
    solver.treeDepth = maxTreeDepth;
    solver.pointsPerNode = 1e-9f;  // every sample splats at the deepest depth
    testing::buildSolverTree(solver, samples);
    EXPECT_EQ(solver.pointCount, 2);
    EXPECT_EQ(solver.impl->tree.deepestDepth(), maxTreeDepth);
    const PoissonSolverImpl* built = solver.impl.get();
    for (const int depth : {0, maxTreeDepth + 1, -3}) {
        solver.treeDepth = depth;
        testing::SampleStream stream(samples);
        EXPECT_THROW(solver.setInput(stream, nullptr), std::runtime_error) << depth;
        EXPECT_EQ(solver.impl.get(), built);
    }
    solver.impl.reset();
    solver.treeDepth = 1;
    testing::buildSolverTree(solver, samples);
    EXPECT_EQ(solver.impl->tree.deepestDepth(), 1);
}

// A second solver's input waits until the first solver object is gone.
TEST(SolverDriverTest, SecondSolverWaitsForTheFirst) {
    NodeStateScope scope;
    PoissonSolver first;
    first.treeDepth = 4;
    testing::buildSolverTree(first, smallSphere());
    std::atomic<bool> secondBuilt{false};
    PoissonSolver second;
    second.treeDepth = 4;
    std::thread other([&] {
        testing::SampleStream stream(smallSphere());
        std::ostringstream ignored;
        std::streambuf* saved = std::cout.rdbuf(ignored.rdbuf());
        second.setInput(stream, nullptr);
        std::cout.rdbuf(saved);
        secondBuilt = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondBuilt);
    first.impl.reset();
    other.join();
    EXPECT_TRUE(secondBuilt);
    EXPECT_EQ(second.pointCount, 1500);
}

// Corrupts the tables once at the finest depth: clears one placed edge's done flag after the
// vertices of a slice, or every vertex map of a slab before its polygons.
class CorruptingSeam : public ExtractionSeam {
public:
    int finest = 0;
    bool clearEdge = false;
    bool clearRoots = false;

    void afterSliceRoots(SliceTable& table, int d, int, int side) override {
        if (!clearEdge || d != finest || side != 0) {
            return;
        }
        for (int e = 0; e < table.indexTables.edgeCount; ++e) {
            if (table.edgeDone[e]) {
                table.edgeDone[e] = 0;
                clearEdge = false;
                return;
            }
        }
    }
    void beforeSlabPolygons(SlabTables& tables, int d, int k) override {
        CrossSlabTable& cross = tables.crossSlabTable(k);
        if (!clearRoots || d != finest || cross.rootsByKey.empty()) {
            return;
        }
        cross.rootsByKey.clear();
        tables.sliceTable(k).rootsByKey.clear();
        tables.sliceTable(k + 1).rootsByKey.clear();
        clearRoots = false;
    }
};

// An inconsistent table inside a parallel step reaches extractMesh's caller as the step's
// std::runtime_error; the process goes on, and the next solver works.
TEST(SolverDriverTest, StepErrorsReachTheCaller) {
    NodeStateScope scope;
    for (const bool edge : {true, false}) {
        PoissonSolver solver;
        solver.treeDepth = 5;
        testing::buildSolverTree(solver, smallSphere());
        CorruptingSeam seam;
        seam.finest = 5;
        seam.clearEdge = edge;
        seam.clearRoots = !edge;
        solver.impl->tree.extractionSeam = &seam;
        solver.impl->tree.threads = 4;
        ::testing::internal::CaptureStdout();
        try {
            solver.extractMesh(nullptr);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), edge ? "Edge not set 1" : "Couldn't find vertex in edge map");
        }
        ::testing::internal::GetCapturedStdout();
    }
    PoissonSolver next;
    next.treeDepth = 5;
    solve(next, smallSphere(), 4);
    EXPECT_FALSE(next.triangles.empty());
}

}  // namespace
}  // namespace poisson6

namespace poisson6 {
namespace {

// A noisy plane z = 0.5 sampled over [0.1, 0.9]^2: the surface extracted across the cube is
// trimmed at the tree depth (the sampling depth falls away from the samples), which leaves the
// sampled square, flat, facing the samples' normal.
TEST(TrimmedPlaneTest, TrimmingKeepsTheSampledSquare) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    solve(solver, testing::noisyPlaneSamples(6000, 0.5f, 0.002f, 4), 4);
    const double cell = 1.0 / 64;
    const auto extent = [](const std::vector<SolverVertex>& vertices, double& low, double& high) {
        low = 1;
        high = 0;
        for (const SolverVertex& v : vertices) {
            low = std::min<double>(low, std::min(v.x, v.y));
            high = std::max<double>(high, std::max(v.x, v.y));
        }
    };
    double low, high;
    extent(solver.vertices, low, high);
    EXPECT_LT(low, 0.1 - 2 * cell);
    EXPECT_GT(high, 0.9 + 2 * cell);

    ASSERT_TRUE(solver.trimSurface(6.0f));
    extent(solver.vertices, low, high);
    EXPECT_NEAR(low, 0.1, cell);
    EXPECT_NEAR(high, 0.9, cell);
    double area = 0;
    for (const SolverVertex& v : solver.vertices) {
        EXPECT_NEAR(v.z, 0.5, cell);
    }
    for (const SolverTriangle& t : solver.triangles) {
        const SolverVertex& a = solver.vertices[t.indices[0]];
        const SolverVertex& b = solver.vertices[t.indices[1]];
        const SolverVertex& c = solver.vertices[t.indices[2]];
        const double up =
            (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
        EXPECT_GE(up, 0);
        area += up / 2;
    }
    // The sampled 0.64, less the corners, where the density falls off on two sides.
    EXPECT_GT(area, 0.55);
    EXPECT_LT(area, 0.65);
    const MeshFacts facts = meshFacts(solver.vertices, solver.triangles);
    EXPECT_EQ(facts.repeatedDirected, 0);
    EXPECT_EQ(facts.usedVertices, static_cast<int>(solver.vertices.size()));
}

}  // namespace
}  // namespace poisson6
