// The spatial indexes of the height-field and ground code side by side with their peers, on one
// thread each (the queries of every library run on the calling thread).
//
// - k nearest neighbours: BoxKdTree3 (k 16 in 3-D, exact) and KdSearchTree (k 9 in 2-D, depth-first
//   with a leaf budget large enough to be exact) against nanoflann's KDTreeSingleIndexAdaptor and
//   FLANN's KDTreeSingleIndex (exact by construction, unlimited checks), all with leaves of up to 16
//   points. KdSearchTree splits at the median and orders equal distances by point index.
//   Points are uniform in a unit cube or square; 100000 queries are points of the set. Building
//   and querying are timed apart. Argument: the point count.
// - Planar Delaunay triangulation of uniform points plus natural-neighbour coordinates at 100000
//   uniform queries inside the hull, against CGAL's Delaunay_triangulation_2 with
//   natural_neighbor_coordinates_2. Both insert the whole range at once, their spatially sorted
//   fastest form.
//
// Point tables are generated and touched before timing on both sides. OpenMP is held to one
// thread.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/natural_neighbor_coordinates_2.h>
#include <flann/flann.hpp>
#include <nanoflann.hpp>

#include "processing/dense/box_kd_tree.h"
#include "processing/dense/kd_search_tree.h"
#include "processing/dense/planar_triangulation.h"

namespace {

// Times index building, nearest-neighbour queries and triangulation as separate Google Benchmark
// functions, in which each library works on the same pseudo-random point table. Tables depend only
// on point count, dimension and seed, so functions given equal values get identical input without
// sharing data. Building benchmarks create the index inside the timed loop; query benchmarks
// create it beforehand and time batches of kQueries lookups. Results are summed and handed to
// DoNotOptimize so that the searches can't be dropped as dead code.
constexpr int kQueries = 100000;

// The balanced tree builds on OpenMP threads; the peers build on one.
[[maybe_unused]] const bool kOneThread = [] {
    // Runs during static initialisation, before main starts any benchmark; the variable exists
    // only to trigger the call, hence maybe_unused.
    omp_set_num_threads(1);
    return true;
}();

// Coordinates are interleaved: point i starts at element i * dim, so with dim 3 point 2 occupies
// elements 6 to 8. The fixed seed makes the table repeatable from run to run.
std::vector<float> uniformPoints(std::size_t n, int dim, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> points(n * std::size_t(dim));
    for (float& v : points)
        v = u(rng);
    return points;
}

// The dataset interface nanoflann expects, laid over the interleaved table without copying it. The
// vector is only pointed to, so it must outlive both this object and a tree built on it.
template <int Dim>
struct Cloud {
    const std::vector<float>* points;
    std::size_t kdtree_get_point_count() const { return points->size() / Dim; }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return (*points)[i * Dim + d]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        // False tells nanoflann to compute the bounding box from the points itself, so that work
        // belongs to its build time.
        return false;
    }
};

// The last argument is the index type: the array passed to knnSearch must hold std::uint32_t too.
// L2_Simple distances are squared, with no root taken.
template <int Dim>
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud<Dim>>,
                                                     Cloud<Dim>, Dim, std::uint32_t>;

// ---- Building ----

void BM_BuildBoxKdTree3(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), 3, 1);
    for (auto _ : state) {
        // A fresh tree per iteration, so its allocation and release are timed along with the
        // build.
        BoxKdTree3 tree;
        tree.build(points.data(), points.size() / 3, 16, 64);
        benchmark::DoNotOptimize(tree.order.data());
    }
}

void BM_BuildKdSearchTree2(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), 2, 1);
    for (auto _ : state) {
        KdSearchTree tree;
        // The point count is passed as int, which bounds the table size this benchmark can take;
        // the largest registered count, 10000000, fits.
        benchmark::DoNotOptimize(tree.build(points.data(), 2, int(points.size() / 2)));
    }
}

template <int Dim>
void BM_BuildNanoflann(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), Dim, 1);
    const Cloud<Dim> cloud{&points};
    for (auto _ : state) {
        // No separate build call follows, so what is timed is the work the constructor does.
        NanoTree<Dim> tree(Dim, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        benchmark::DoNotOptimize(&tree);
    }
}

template <int Dim>
void BM_BuildFlann(benchmark::State& state) {
    // Not const, unlike the other tables, because flann::Matrix takes a pointer to mutable floats.
    // The matrix only wraps the vector's memory as rows of Dim values.
    auto points = uniformPoints(std::size_t(state.range(0)), Dim, 1);
    const flann::Matrix<float> data(points.data(), points.size() / Dim, Dim);
    for (auto _ : state) {
        flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(16));
        // FLANN's constructor only records the data and parameters for a new index; the tree is
        // made here.
        index.buildIndex();
        benchmark::DoNotOptimize(&index);
    }
}

// ---- Queries ----

void BM_QueryBoxKdTree3(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), 3, 1);
    BoxKdTree3 tree;
    tree.build(points.data(), points.size() / 3, 16, 64);
    std::vector<BoxKdTree3::Neighbour> result;
    // Declared outside the timed loop so that each batch carries on where the last one stopped
    // instead of asking for the same points again.
    std::size_t q = 0;
    double sum = 0;
    for (auto _ : state) {
        // 7919 is prime and shares no factor with the registered counts, so q visits every point
        // before repeating. With 1000000 points it runs 0, 7919, 15838 and so on, and step 127
        // wraps from 997794 to 5713.
        for (int i = 0; i < kQueries; ++i, q = (q + 7919) % (points.size() / 3)) {
            nearest(tree, points.data(), &points[3 * q], result, 16);
            sum += result.front().first;
        }
    }
    benchmark::DoNotOptimize(sum);
    // Counts queries, not batches, so the reported rate is queries per second.
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_QueryKdSearchTree2(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), 2, 1);
    KdSearchTree tree;
    tree.build(points.data(), 2, int(points.size() / 2));
    KdSearchHeap heap;
    std::int32_t indices[9];
    float distances[9];
    std::size_t q = 0;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i, q = (q + 7919) % (points.size() / 2)) {
            // The budget 1 << 30 is 1073741824, far above the 10000000 points of the largest run,
            // so it can't cut the search short. The heap is passed in and reused across queries.
            tree.knnSearch(&points[2 * q], indices, distances, 9, 1 << 30, &heap);
            sum += distances[8];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

template <int Dim, int K>
void BM_QueryNanoflann(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), Dim, 1);
    const Cloud<Dim> cloud{&points};
    NanoTree<Dim> tree(Dim, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    std::uint32_t indices[K];
    float distances[K];
    std::size_t q = 0;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i, q = (q + 7919) % (points.size() / Dim)) {
            tree.knnSearch(&points[Dim * q], K, indices, distances);
            // Each query is itself a point of the set, so the first distance would be 0; the last
            // slot holds the farthest of the K. The set must have at least K points for that slot
            // to be filled.
            sum += distances[K - 1];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

template <int Dim, int K>
void BM_QueryFlann(benchmark::State& state) {
    auto points = uniformPoints(std::size_t(state.range(0)), Dim, 1);
    const flann::Matrix<float> data(points.data(), points.size() / Dim, Dim);
    flann::Index<flann::L2_Simple<float>> index(data, flann::KDTreeSingleIndexParams(16));
    index.buildIndex();
    std::vector<std::size_t> indexStore(K);
    std::vector<float> distanceStore(K);
    // One-row views over the two vectors: knnSearch writes through them, which is why the sum
    // below can read distanceStore directly.
    flann::Matrix<std::size_t> indices(indexStore.data(), 1, K);
    flann::Matrix<float> distances(distanceStore.data(), 1, K);
    flann::SearchParams params(flann::FLANN_CHECKS_UNLIMITED);
    params.cores = 1;
    std::size_t q = 0;
    double sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kQueries; ++i, q = (q + 7919) % (points.size() / Dim)) {
            // One query per call, as with the other libraries, so FLANN's per-call overhead is
            // counted rather than spread over a batch.
            const flann::Matrix<float> query(&points[Dim * q], 1, Dim);
            index.knnSearch(query, indices, distances, K, params);
            sum += distanceStore[K - 1];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// ---- Delaunay triangulation with natural-neighbour coordinates ----

void BM_DelaunayNaturalNeighbours(benchmark::State& state) {
    const auto points = uniformPoints(std::size_t(state.range(0)), 2, 2);
    const auto queries = uniformPoints(kQueries, 2, 3);
    // Prepared before timing; each vertex carries its point index as the attached value.
    std::vector<PlanarTriangulation<std::int64_t>::Vertex> vertices;
    for (std::size_t i = 0; i < points.size() / 2; ++i)
        vertices.push_back({points[2 * i], points[2 * i + 1], std::int64_t(i)});
    double total = 0;
    for (auto _ : state) {
        // Triangulating is part of each iteration, so the reported query rate also includes its
        // cost, which weighs more as the point count grows.
        PlanarTriangulation<std::int64_t> tin;
        tin.insertAll(vertices);
        // Created after insertAll because it works on the finished triangulation.
        NaturalNeighbourWeights<std::int64_t> weights(tin);
        for (int i = 0; i < kQueries; ++i)
            if (weights.compute(queries[2 * i], queries[2 * i + 1]))
                total += weights.weights().size();
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_CgalDelaunayNaturalNeighbours(benchmark::State& state) {
    using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
    using Delaunay = CGAL::Delaunay_triangulation_2<Kernel>;
    using Point = Kernel::Point_2;
    // Same counts and seeds (2 for points, 3 for queries) as the benchmark above, so both see the
    // same coordinates. Conversion to CGAL points stays outside the timing.
    const auto raw = uniformPoints(std::size_t(state.range(0)), 2, 2);
    const auto rawQueries = uniformPoints(kQueries, 2, 3);
    std::vector<Point> points, queries;
    for (std::size_t i = 0; i < raw.size() / 2; ++i)
        points.emplace_back(raw[2 * i], raw[2 * i + 1]);
    for (int i = 0; i < kQueries; ++i)
        queries.emplace_back(rawQueries[2 * i], rawQueries[2 * i + 1]);
    double total = 0;
    std::vector<std::pair<Point, Kernel::FT>> coordinates;
    for (auto _ : state) {
        Delaunay dt(points.begin(), points.end());
        for (const Point& q : queries) {
            // The back inserter appends, so without clearing, each query would add the coordinates
            // of earlier ones to its count.
            coordinates.clear();
            const auto result = CGAL::natural_neighbor_coordinates_2(dt, q, std::back_inserter(coordinates));
            // The third member is false when CGAL finds no coordinates, as for a query outside the
            // hull; such a query adds nothing to the total but still counts as processed.
            if (result.third)
                total += double(coordinates.size());
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kQueries);
}

}  // namespace

// Peers are registered next to each other so that their results print together. At 10000000 points
// the 3-D table alone takes 120 MB of floats.
BENCHMARK(BM_BuildBoxKdTree3)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BuildNanoflann, 3)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BuildFlann, 3)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildKdSearchTree2)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BuildNanoflann, 2)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_BuildFlann, 2)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
// The neighbour count is fixed inside our query functions but is a template argument for the
// peers, so 16 here and 9 in the 2-D group must change together with those bodies.
BENCHMARK(BM_QueryBoxKdTree3)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_QueryNanoflann, 3, 16)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_QueryFlann, 3, 16)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryKdSearchTree2)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_QueryNanoflann, 2, 9)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_QueryFlann, 2, 9)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
// Counts are ten times smaller than for the trees, since each iteration triangulates and then
// answers 100000 queries.
BENCHMARK(BM_DelaunayNaturalNeighbours)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalDelaunayNaturalNeighbours)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
