// The Poisson driver on a real dense cloud against CGAL 5.5's Poisson reconstruction: the monstree
// photos matched, aligned and densified once per process (as the real-photo meshing test does:
// quarter-size depth maps with the moderate filter), then meshed.
//
// - Ours: buildModelPoisson over the frame's dense cloud and region, then extractModel with
//   trimming and point weight 0, as the build model task runs it for dense points.
// - CGAL: poisson_surface_reconstruction_delaunay with its documented defaults and the spacing
//   its own example takes (compute_average_spacing over 6 neighbours), over the same points: the
//   live points of the cloud's deepest level inside the region, in chunk coordinates, with their
//   stored normals, each exact repeat kept once (with repeats its surface mesher stops on its check
//   that a point is inserted once). It runs on one thread; ours is timed at one thread and at four.
//
// The trim against the solve it follows: the driver's solve and surface extraction, then its trim
// of that surface, timed apart in each iteration; trim_over_solve is the trim's time over the
// solve's (the iteration time is the trim's).
//
// Counters: faces, and the share of dense points within 2 resolutions of the mesh and the 95th
// percentile of their distance (in resolutions; distances are cut at 4 resolutions). There is no
// true surface, so no Hausdorff distance to it. Peak memory is not given: the photo pipeline
// before timing sets the process's peak; the surface meshing benchmark in processing/mesh gives
// the two sides' peaks on its scene. Where the sides differ: CGAL's mesher extracts the whole
// implicit surface, neither trimmed nor cropped, while ours trims at the data's density and crops
// to the region, so CGAL's mesh also covers parts that no photo saw.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/compute_average_spacing.h>
#include <CGAL/poisson_surface_reconstruction.h>
#include <CGAL/property_map.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "processing/mesh/mesh_distance_test_util.h"
#include "processing/mesh/poisson_model_builder.h"
#include "tasks/bench/task_bench_support.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"

namespace {

using task_bench::QuietStdout;

struct OrientedPoint {
    vector3d p, n;
};

struct MonstreeCloud {
    std::unique_ptr<MonstreeChunk> scene;
    std::shared_ptr<Frame> frame;
    std::vector<OrientedPoint> points;
    double resolution = 0;
    bool ok = false;
};

MonstreeCloud makeCloud() {
    MonstreeCloud m;
    m.scene = std::make_unique<MonstreeChunk>();
    if (!m.scene->complete())
        return m;
    const QuietStdout quiet;
    if (!matchTaskMatcher().matchAllPairs(m.scene->cameras, m.scene->cloud, nullptr))
        return m;
    TaskAlignCameras align;
    if (!align.applyToChunk(m.scene->chunk, nullptr))
        return m;
    TaskBuildDenseCloud dense;
    dense.downscale = 4;
    dense.filter_mode = TaskBuildDenseCloud::ModerateFilter;
    m.frame = m.scene->chunk->frame();
    if (!dense.applyToFrame(m.frame, nullptr))
        return m;
    const DenseCloud& cloud = *m.frame->denseCloud();
    m.resolution = parseDouble(cloud.meta()->value("dense_cloud/resolution", ""));
    const Region& region = m.scene->chunk->frameBase()->region();
    const matrix4d& T = cloud.transform();
    const std::int32_t deepest = cloud.depth() - 1;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        if (it.level() != deepest)
            continue;
        for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
            const DensePoint& d = it.points()[i];
            const vector3d p = transformPointProjective(T, it.point(i));
            if (d.removed() || !region.contains(p))
                continue;
            vector3d n;
            for (int r = 0; r < 3; ++r)
                n[r] = T(r, 0) * d.nx + T(r, 1) * d.ny + T(r, 2) * d.nz;
            const double length = std::sqrt(dot(n, n));
            if (length > 0)
                m.points.push_back({p, (1 / length) * n});
        }
    }
    m.ok = m.resolution > 0 && !m.points.empty();
    return m;
}

const MonstreeCloud& monstreeCloud() {
    static const MonstreeCloud cloud = makeCloud();
    return cloud;
}

// The dense points' distances to the mesh.
void measure(benchmark::State& state, const Mesh& mesh, const MonstreeCloud& m) {
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
    state.counters["points"] = static_cast<double>(m.points.size());
    if (mesh.faces.empty())
        return;
    const mesh_test::MeshDistance distance(mesh, 4 * m.resolution);
    std::vector<double> d;
    std::size_t near = 0;
    for (const OrientedPoint& o : m.points) {
        d.push_back(distance(o.p));
        near += d.back() <= 2 * m.resolution;
    }
    std::sort(d.begin(), d.end());
    state.counters["within_2res"] = double(near) / double(m.points.size());
    state.counters["p95_res"] = d[d.size() * 95 / 100] / m.resolution;
}

void BM_MonstreePoissonDriver(benchmark::State& state) {
    const MonstreeCloud& m = monstreeCloud();
    if (!m.ok) {
        state.SkipWithError("the monstree dense cloud could not be made");
        return;
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const auto run = [&](MeshModel& model) {
        const QuietStdout quiet;
        PoissonModelBuilder builder;
        builder.trim = true;
        builder.pointWeight = 0;
        return builder.buildModelPoisson(*m.frame, {}, nullptr) && builder.extractModel(model, nullptr);
    };
    if (!run(*MeshModel::create())) {
        omp_set_num_threads(threads);
        state.SkipWithError("the Poisson driver failed");
        return;
    }
    std::shared_ptr<MeshModel> result;
    for (auto _ : state) {
        result = MeshModel::create();
        run(*result);
    }
    omp_set_num_threads(threads);
    measure(state, result->mesh(), m);
}

void BM_MonstreeTrimOverSolve(benchmark::State& state) {
    const MonstreeCloud& m = monstreeCloud();
    if (!m.ok) {
        state.SkipWithError("the monstree dense cloud could not be made");
        return;
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    const auto seconds = [](std::chrono::steady_clock::time_point since) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    };
    double solve = 0, trim = 0;
    std::size_t faces = 0;
    for (auto _ : state) {
        const QuietStdout quiet;
        PoissonModelBuilder builder;
        builder.trim = true;
        builder.pointWeight = 0;
        if (!builder.buildModelPoisson(*m.frame, {}, nullptr)) {
            state.SkipWithError("the Poisson driver failed");
            break;
        }
        const auto solveStart = std::chrono::steady_clock::now();
        if (!builder.solver->extractMesh(nullptr)) {
            state.SkipWithError("the Poisson solve failed");
            break;
        }
        solve += seconds(solveStart);
        const auto trimStart = std::chrono::steady_clock::now();
        builder.trimExtractedSurface();
        const double t = seconds(trimStart);
        trim += t;
        state.SetIterationTime(t);
        faces = builder.solver->triangles.size();
    }
    omp_set_num_threads(threads);
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["solve_s"] = solve / static_cast<double>(state.iterations());
    state.counters["trim_s"] = trim / static_cast<double>(state.iterations());
    state.counters["trim_over_solve"] = solve > 0 ? trim / solve : 0;
}

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;

void BM_MonstreeCgalPoisson(benchmark::State& state) {
    const MonstreeCloud& m = monstreeCloud();
    if (!m.ok) {
        state.SkipWithError("the monstree dense cloud could not be made");
        return;
    }
    using PointWithNormal = std::pair<Point, Vector>;
    std::vector<PointWithNormal> points;
    for (const OrientedPoint& o : m.points)
        points.emplace_back(Point(o.p.x, o.p.y, o.p.z), Vector(o.n.x, o.n.y, o.n.z));
    // Points repeated exactly (the cloud stores quantised positions) are one sample to a Delaunay
    // mesher: keep the first of each.
    std::stable_sort(points.begin(), points.end(),
                     [](const PointWithNormal& a, const PointWithNormal& b) { return a.first < b.first; });
    points.erase(
        std::unique(points.begin(), points.end(),
                    [](const PointWithNormal& a, const PointWithNormal& b) { return a.first == b.first; }),
        points.end());
    // The spacing as CGAL's own example takes it: the mean distance to the 6 nearest neighbours.
    const double spacing = CGAL::compute_average_spacing<CGAL::Sequential_tag>(
        points, 6, CGAL::parameters::point_map(CGAL::First_of_pair_property_map<PointWithNormal>()));
    state.counters["cgal_points"] = static_cast<double>(points.size());
    state.counters["cgal_spacing"] = spacing;
    const auto run = [&](CGAL::Surface_mesh<Point>& mesh) {
        return CGAL::poisson_surface_reconstruction_delaunay(
            points.begin(), points.end(), CGAL::First_of_pair_property_map<PointWithNormal>(),
            CGAL::Second_of_pair_property_map<PointWithNormal>(), mesh, spacing);
    };
    // CGAL's surface mesher may stop on one of its own checks; that ends this case only.
    try {
        CGAL::Surface_mesh<Point> first;
        if (!run(first)) {
            state.SkipWithError("CGAL's reconstruction failed");
            return;
        }
    } catch (const std::exception& e) {
        const std::string message = std::string("CGAL's reconstruction failed: ") + e.what();
        state.SkipWithError(message.c_str());
        return;
    }
    Mesh result;
    for (auto _ : state) {
        CGAL::Surface_mesh<Point> mesh;
        run(mesh);
        state.PauseTiming();
        result = Mesh();
        for (const auto v : mesh.vertices()) {
            const Point& p = mesh.point(v);
            MeshVertex out;
            out.x = static_cast<float>(p.x());
            out.y = static_cast<float>(p.y());
            out.z = static_cast<float>(p.z());
            result.vertices.push_back(out);
        }
        for (const auto f : mesh.faces()) {
            MeshFace out;
            int k = 0;
            for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
                if (k < 3)
                    out.vertices[k++] = static_cast<std::int32_t>(v.idx());
            result.faces.push_back(out);
        }
        state.ResumeTiming();
    }
    measure(state, result, m);
}

BENCHMARK(BM_MonstreePoissonDriver)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MonstreeTrimOverSolve)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MonstreeCgalPoisson)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
