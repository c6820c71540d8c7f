// Arbitrary-surface meshing of one dense cloud with a known truth: a ground plane [-1, 1]² with a
// box [-0.3, 0.3]² x [0, 0.5] standing on it, sampled every resolution (0.02 or 0.01: about 14 000
// or 55 000 points) with exact normals and a tenth of a resolution of noise along them. The same
// resolution on every side.
//
// - Poisson: our driver (buildModelPoissonCloud with the region and the stored resolution, then
//   extractModel with trimming, as the build-model task runs it) against CGAL 5.5's
//   Poisson_reconstruction_function with the surface mesher, as poisson_surface_reconstruction_
//   delaunay runs them, at its documented defaults (angle 20 degrees, radius 30 and distance 0.375
//   spacings) with the spacing = the resolution. CGAL's function and mesher run on one thread.
// - MLS: our MlsMeshBuilder against PCL 1.13's MovingLeastSquares (plane fit, search radius 3
//   resolutions, our support radius) followed by MarchingCubesHoppe on a grid of the same cell
//   over the points' box widened by a tenth of its size on every side, with nodes farther than
//   2.25 resolutions from the points ignored (our support domain). PCL's
//   MLS normals are turned to agree with the input normals they came from, untimed.
//
// Counters: seconds, faces, the distance of the mesh vertices from the true surface (95th
// percentile and largest, in resolutions) and of true-surface samples from the mesh (largest and
// mean, in resolutions; for an open scene Poisson's closed surface also covers what was never
// sampled), and the process's peak resident memory in MB, which only means something with one
// case per process (--benchmark_filter). The cloud is made before timing on both sides, and each
// side runs once untimed first.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>
#include <sys/resource.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/poisson_surface_reconstruction.h>
#include <CGAL/property_map.h>
#include <pcl/common/common.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/marching_cubes_hoppe.h>
#include <pcl/surface/mls.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <streambuf>
#include <vector>

#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "processing/mesh/mls_mesh_builder.h"
#include "processing/mesh/poisson_model_builder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Freed blocks stay in the process, so that a timed run reuses the pages its untimed first run
// touched on either side: nothing is mapped on its own and the heap is not trimmed.
const bool kAllocatorSettled = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    return true;
}();

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Our stage lines go nowhere while timing.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
struct QuietOutput {
    NullBuffer sink;
    std::streambuf* saved = std::cout.rdbuf(&sink);
    ~QuietOutput() { std::cout.rdbuf(saved); }
};

// An axis-aligned rectangle: fixed coordinate `level` on `axis`, the other two within lo..hi.
struct Rectangle {
    int axis;
    double level;
    double lo[2], hi[2];
    double normalSign;
};

const std::vector<Rectangle>& sceneFaces() {
    static const std::vector<Rectangle> faces = {
        {2, 0.0, {-1, -1}, {1, 1}, 1},          // ground (the footprint is left out when sampling)
        {2, 0.5, {-0.3, -0.3}, {0.3, 0.3}, 1},  // box top
        {0, -0.3, {-0.3, 0}, {0.3, 0.5}, -1},  {0, 0.3, {-0.3, 0}, {0.3, 0.5}, 1},
        {1, -0.3, {-0.3, 0}, {0.3, 0.5}, -1},  {1, 0.3, {-0.3, 0}, {0.3, 0.5}, 1},
    };
    return faces;
}

// The two axes other than `axis`, in order.
void otherAxes(int axis, int& u, int& v) {
    u = axis == 0 ? 1 : 0;
    v = axis == 2 ? 1 : 2;
}

bool underTheBox(const double p[3]) {
    return std::abs(p[0]) < 0.3 && std::abs(p[1]) < 0.3 && p[2] == 0.0;
}

// Samples of the true surface every `step`, without the ground under the box.
std::vector<std::array<double, 4>> truthSamples(double step) {
    std::vector<std::array<double, 4>> out;  // x, y, z, face
    for (size_t f = 0; f < sceneFaces().size(); ++f) {
        const Rectangle& r = sceneFaces()[f];
        int u, v;
        otherAxes(r.axis, u, v);
        const int nu = static_cast<int>(std::lround((r.hi[0] - r.lo[0]) / step));
        const int nv = static_cast<int>(std::lround((r.hi[1] - r.lo[1]) / step));
        for (int i = 0; i <= nu; ++i)
            for (int j = 0; j <= nv; ++j) {
                double p[3];
                p[r.axis] = r.level;
                p[u] = r.lo[0] + i * step;
                p[v] = r.lo[1] + j * step;
                if (f == 0 && underTheBox(p))
                    continue;
                out.push_back({p[0], p[1], p[2], double(f)});
            }
    }
    return out;
}

double truthDistance(double x, double y, double z) {
    const double p[3] = {x, y, z};
    double best = 1e30;
    for (const Rectangle& r : sceneFaces()) {
        int u, v;
        otherAxes(r.axis, u, v);
        const double du = std::max({r.lo[0] - p[u], 0.0, p[u] - r.hi[0]});
        const double dv = std::max({r.lo[1] - p[v], 0.0, p[v] - r.hi[1]});
        const double dn = p[r.axis] - r.level;
        best = std::min(best, std::sqrt(du * du + dv * dv + dn * dn));
    }
    return best;
}

struct Oriented {
    double p[3], n[3];
};

// The scene sampled every `resolution`, made once per resolution.
const std::vector<Oriented>& scenePoints(double resolution) {
    static std::map<double, std::vector<Oriented>> cache;
    auto& points = cache[resolution];
    if (points.empty()) {
        std::vector<Oriented>& out = points;
        std::mt19937 random(67);
        std::normal_distribution<double> noise(0, 0.1 * resolution);
        for (const auto& s : truthSamples(resolution)) {
            const Rectangle& r = sceneFaces()[static_cast<size_t>(s[3])];
            Oriented o{};
            o.n[r.axis] = r.normalSign;
            const double e = noise(random);
            for (int a = 0; a < 3; ++a)
                o.p[a] = s[a] + e * o.n[a];
            out.push_back(o);
        }
    }
    return points;
}

std::shared_ptr<DenseCloud> sceneCloud(double resolution) {
    std::vector<DenseInputPoint> input;
    for (const Oriented& o : scenePoints(resolution)) {
        DenseInputPoint d;
        d.x = static_cast<float>(o.p[0]);
        d.y = static_cast<float>(o.p[1]);
        d.z = static_cast<float>(o.p[2]);
        d.nx = static_cast<float>(o.n[0]);
        d.ny = static_cast<float>(o.n[1]);
        d.nz = static_cast<float>(o.n[2]);
        d.red = d.green = d.blue = 128;
        input.push_back(d);
    }
    auto cloud = DenseCloud::create();
    cloud->reset(box3d{{-1.1, -1.1, -0.2}, {1.1, 1.1, 0.7}}, resolution / 8);
    cloud->buildFrom(input, true);
    cloud->meta()->setValue("dense_cloud/resolution", std::to_string(resolution));
    return cloud;
}

Region sceneRegion() {
    Region r;
    setIdentityTransform(r);
    r.center = {0, 0, 0.2};
    r.size = {2.1, 2.1, 0.8};
    return r;
}

struct PlainMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int64_t, 3>> faces;
};

PlainMesh plainOf(const Mesh& mesh) {
    PlainMesh out;
    for (const MeshVertex& v : mesh.vertices)
        out.vertices.push_back({v.x, v.y, v.z});
    for (const MeshFace& f : mesh.faces)
        out.faces.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    return out;
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using Triangle = Kernel::Triangle_3;
using TrianglePrimitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>;
using TriangleTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, TrianglePrimitive>>;

// Both sides of the distance to the truth, in resolutions.
void measure(benchmark::State& state, const PlainMesh& mesh, double resolution) {
    std::vector<double> d;
    for (const auto& v : mesh.vertices)
        d.push_back(truthDistance(v[0], v[1], v[2]));
    std::sort(d.begin(), d.end());
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    if (d.empty() || mesh.faces.empty())
        return;
    state.counters["vertex_p95_res"] = d[d.size() * 95 / 100] / resolution;
    state.counters["vertex_max_res"] = d.back() / resolution;
    std::vector<Triangle> triangles;
    for (const auto& f : mesh.faces) {
        const auto &a = mesh.vertices[size_t(f[0])], &b = mesh.vertices[size_t(f[1])],
                   &c = mesh.vertices[size_t(f[2])];
        triangles.emplace_back(Point(a[0], a[1], a[2]), Point(b[0], b[1], b[2]), Point(c[0], c[1], c[2]));
    }
    TriangleTree tree(triangles.begin(), triangles.end());
    tree.accelerate_distance_queries();
    double worst = 0, sum = 0;
    const auto samples = truthSamples(4 * resolution);
    for (const auto& s : samples) {
        const double e = std::sqrt(tree.squared_distance(Point(s[0], s[1], s[2])));
        worst = std::max(worst, e);
        sum += e;
    }
    state.counters["truth_max_res"] = worst / resolution;
    state.counters["truth_mean_res"] = sum / double(samples.size()) / resolution;
}

void BM_PoissonDriver(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const double resolution = state.range(1) / 1000.0;
    const auto cloud = sceneCloud(resolution);
    const auto run = [&](MeshModel& model) {
        QuietOutput quiet;
        PoissonModelBuilder builder;
        builder.region = sceneRegion();
        builder.trim = true;
        builder.pointWeight = 0;
        return builder.buildModelPoissonCloud(*cloud, {}, nullptr) && builder.extractModel(model, nullptr);
    };
    if (!run(*MeshModel::create())) {
        state.SkipWithError("the Poisson driver failed");
        return;
    }
    PlainMesh result;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        run(*model);
        state.PauseTiming();
        result = plainOf(model->mesh());
        state.ResumeTiming();
    }
    measure(state, result, resolution);
    state.counters["points"] = static_cast<double>(scenePoints(resolution).size());
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_CgalPoisson(benchmark::State& state) {
    using PointWithNormal = std::pair<Point, Vector>;
    const double resolution = state.range(0) / 1000.0;
    std::vector<PointWithNormal> points;
    for (const Oriented& o : scenePoints(resolution))
        points.emplace_back(Point(o.p[0], o.p[1], o.p[2]), Vector(o.n[0], o.n[1], o.n[2]));
    const auto run = [&](CGAL::Surface_mesh<Point>& mesh) {
        return CGAL::poisson_surface_reconstruction_delaunay(
            points.begin(), points.end(), CGAL::First_of_pair_property_map<PointWithNormal>(),
            CGAL::Second_of_pair_property_map<PointWithNormal>(), mesh, resolution);
    };
    {
        CGAL::Surface_mesh<Point> first;
        if (!run(first)) {
            state.SkipWithError("CGAL's reconstruction failed");
            return;
        }
    }
    PlainMesh result;
    for (auto _ : state) {
        CGAL::Surface_mesh<Point> mesh;
        run(mesh);
        state.PauseTiming();
        result = PlainMesh();
        for (const auto v : mesh.vertices()) {
            const Point& p = mesh.point(v);
            result.vertices.push_back({p.x(), p.y(), p.z()});
        }
        for (const auto f : mesh.faces()) {
            std::array<int64_t, 3> corners{};
            int k = 0;
            for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
                if (k < 3)
                    corners[size_t(k++)] = static_cast<int64_t>(v.idx());
            result.faces.push_back(corners);
        }
        state.ResumeTiming();
    }
    measure(state, result, resolution);
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_MlsMeshing(benchmark::State& state) {
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const double resolution = state.range(1) / 1000.0;
    const auto cloud = sceneCloud(resolution);
    const auto run = [&](MeshModel& model) {
        QuietOutput quiet;
        MlsMeshBuilder builder;
        builder.region = sceneRegion();
        return builder.buildModelMlsCloud(*cloud, model, nullptr);
    };
    if (!run(*MeshModel::create())) {
        state.SkipWithError("MLS meshing failed");
        return;
    }
    PlainMesh result;
    for (auto _ : state) {
        const auto model = MeshModel::create();
        run(*model);
        state.PauseTiming();
        result = plainOf(model->mesh());
        state.ResumeTiming();
    }
    measure(state, result, resolution);
    state.counters["points"] = static_cast<double>(scenePoints(resolution).size());
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_PclMlsHoppe(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const double resolution = state.range(1) / 1000.0;
    pcl::PointCloud<pcl::PointNormal>::Ptr input(new pcl::PointCloud<pcl::PointNormal>);
    for (const Oriented& o : scenePoints(resolution)) {
        pcl::PointNormal p;
        p.x = static_cast<float>(o.p[0]);
        p.y = static_cast<float>(o.p[1]);
        p.z = static_cast<float>(o.p[2]);
        p.normal_x = static_cast<float>(o.n[0]);
        p.normal_y = static_cast<float>(o.n[1]);
        p.normal_z = static_cast<float>(o.n[2]);
        input->push_back(p);
    }
    PlainMesh result;
    double mlsSeconds = 0, cubesSeconds = 0;
    // The normals' turn and the copy out are not timed; the first, untimed run touches the buffers.
    const auto run = [&](bool timed) {
        auto start = Clock::now();
        pcl::MovingLeastSquares<pcl::PointNormal, pcl::PointNormal> mls;
        pcl::search::KdTree<pcl::PointNormal>::Ptr tree(new pcl::search::KdTree<pcl::PointNormal>);
        mls.setInputCloud(input);
        mls.setSearchMethod(tree);
        mls.setSearchRadius(3 * resolution);
        mls.setPolynomialOrder(1);
        mls.setComputeNormals(true);
        mls.setNumberOfThreads(static_cast<unsigned>(threads));
        pcl::PointCloud<pcl::PointNormal>::Ptr smoothed(new pcl::PointCloud<pcl::PointNormal>);
        mls.process(*smoothed);
        mlsSeconds = seconds(start);

        if (timed)
            state.PauseTiming();
        const auto indices = mls.getCorrespondingIndices();
        for (size_t i = 0; i < smoothed->size() && indices && i < indices->indices.size(); ++i) {
            pcl::PointNormal& p = (*smoothed)[i];
            const pcl::PointNormal& q = (*input)[static_cast<size_t>(indices->indices[i])];
            if (p.normal_x * q.normal_x + p.normal_y * q.normal_y + p.normal_z * q.normal_z < 0) {
                p.normal_x = -p.normal_x;
                p.normal_y = -p.normal_y;
                p.normal_z = -p.normal_z;
            }
        }
        if (timed)
            state.ResumeTiming();

        start = Clock::now();
        pcl::PointNormal lo, hi;
        pcl::getMinMax3D(*smoothed, lo, hi);
        pcl::MarchingCubesHoppe<pcl::PointNormal> cubes;
        pcl::search::KdTree<pcl::PointNormal>::Ptr cubeTree(new pcl::search::KdTree<pcl::PointNormal>);
        cubes.setInputCloud(smoothed);
        cubes.setSearchMethod(cubeTree);
        cubes.setIsoLevel(0);
        // The grid is the points' box widened by a tenth of its size on every side, so that the
        // ground does not lie on its bottom layer; its cells are one resolution.
        const float widen = 0.2f;
        cubes.setPercentageExtendGrid(widen);
        cubes.setDistanceIgnore(static_cast<float>(2.25 * resolution));
        const auto cells = [&](float extent) {
            return static_cast<int>(std::lround(extent * (1 + widen) / resolution));
        };
        cubes.setGridResolution(cells(hi.x - lo.x), cells(hi.y - lo.y), cells(hi.z - lo.z));
        pcl::PolygonMesh mesh;
        cubes.reconstruct(mesh);
        cubesSeconds = seconds(start);

        if (timed)
            state.PauseTiming();
        pcl::PointCloud<pcl::PointXYZ> vertices;
        pcl::fromPCLPointCloud2(mesh.cloud, vertices);
        result = PlainMesh();
        for (const auto& p : vertices)
            result.vertices.push_back({p.x, p.y, p.z});
        for (const auto& polygon : mesh.polygons)
            if (polygon.vertices.size() == 3)
                result.faces.push_back({polygon.vertices[0], polygon.vertices[1], polygon.vertices[2]});
        if (timed)
            state.ResumeTiming();
    };
    run(false);
    for (auto _ : state)
        run(true);
    measure(state, result, resolution);
    state.counters["mls_s"] = mlsSeconds;
    state.counters["cubes_s"] = cubesSeconds;
    state.counters["points"] = static_cast<double>(input->size());
    state.counters["peak_MB"] = peakMegabytes();
}

// Resolutions in thousandths: 20 (about 14 000 points) and 10 (about 55 000).
void threadCases(benchmark::internal::Benchmark* b) {
    for (const int resolution : {20, 10})
        for (const int threads : {1, 4})
            b->Args({threads, resolution});
}

BENCHMARK(BM_PoissonDriver)
    ->Apply(threadCases)
    ->ArgNames({"threads", "res_mm"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_CgalPoisson)->ArgName("res_mm")->Arg(20)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MlsMeshing)
    ->Apply(threadCases)
    ->ArgNames({"threads", "res_mm"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PclMlsHoppe)
    ->Apply(threadCases)
    ->ArgNames({"threads", "res_mm"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
