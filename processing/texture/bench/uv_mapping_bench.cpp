// The UV mapping modes and the fixed-border flattening.
//
// BM_UvMapping/<mode>/<n>/<threads>: seconds for one mapping, on one thread and on every CPU the
// process may use, of a closed, curved model of 12·n² triangles (a
// subdivided cube pushed onto the unit sphere): n = 65 gives about 50k, n = 204 about 500k faces.
// Modes as the task numbers them: 1 generic, 2 adaptive orthophoto (threshold 0.5), 3 orthophoto,
// 4 camera (a 4000 × 3000 photo from 3 units away, page 2048), 5 spherical. The model is built
// before timing; every run replaces its UV mesh. The other rows run on one thread.
//
// BM_FixedBorder / BM_CgalFixedBorder: the fixed-border flattening of disc charts (a bumped grid of
// about 10k and 100k triangles) with the border on the unit square through four given corners,
// placed by arc length, mean-value weights and one solve, against CGAL's
// Surface_mesh_parameterization (Square_border_arc_length_parameterizer_3 with the same corners,
// Mean_value_coordinates_parameterizer_3, Eigen's BiCGSTAB with an incomplete LUT preconditioner
// behind it, its default). Our side also grows its one-triangle skirt along the border (2 vertices
// and 3 triangles per border edge, part of its work), and solves the square system over the free
// vertices by one sparse LU factorisation (UMFPACK) for u and v. Charts and meshes are built
// before timing on both sides; our chart is copied outside the timed region because the call
// changes it.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/Mean_value_coordinates_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Square_border_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "foundation/threads.h"
#include "processing/texture/atlas/fixed_border.h"
#include "processing/texture/atlas/synthetic_charts.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/camera_mapping.h"
#include "processing/texture/uv_mapping_test_meshes.h"

namespace {

// One thread; freed memory stays in the process, as in a long run over many charts (see
// flattening_bench.cpp), for both sides alike.
const bool kSettled = [] {
    omp_set_num_threads(1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

std::shared_ptr<MeshModel> roundCubeModel(int n) {
    std::shared_ptr<geom::Chart> chart = geom::synthetic::cube(n);
    for (geom::ChartVertex& v : chart->vertices) {
        const float r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        v.x /= r, v.y /= r, v.z /= r;
    }
    return uvtest::modelFromChart(*chart);
}

const std::shared_ptr<MeshModel>& modelOf(int n) {
    static std::map<int, std::shared_ptr<MeshModel>> models;
    std::shared_ptr<MeshModel>& model = models[n];
    if (!model) {
        model = roundCubeModel(n);
    }
    return model;
}

void BM_UvMapping(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    MeshModel& model = *modelOf(static_cast<int>(state.range(1)));
    omp_set_num_threads(static_cast<int>(state.range(2)));
    AtlasBuilder builder;
    builder.orthophoto_thresh = mode == OrthophotoMapping ? 0.0f : 0.5f;
    const double region[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Looking along -z from (0, 0, 3): camera x right, y down.
    matrix4d pose;
    pose(0, 0) = 1, pose(1, 1) = -1, pose(2, 2) = -1, pose(2, 3) = 3, pose(3, 3) = 1;
    Calibration calibration;
    calibration.width = 4000, calibration.height = 3000;
    calibration.fx = calibration.fy = 4000;
    calibration.cx = 2000, calibration.cy = 1500;
    for (auto _ : state) {
        bool ok = false;
        switch (mode) {
            case GenericMapping:
                ok = builder.parameterize(model, nullptr);
                break;
            case AdaptiveOrthophotoMapping:
            case OrthophotoMapping:
                ok = builder.parameterizeOrthophoto(model, nullptr);
                break;
            case CameraMapping:
                ok = mapFromCamera(builder, model, pose, calibration, 4000, 3000);
                break;
            case SphericalMapping:
                ok = builder.parameterizeSpherical(model, region, nullptr);
                break;
        }
        if (!ok) {
            state.SkipWithError("mapping failed");
            return;
        }
    }
    omp_set_num_threads(1);
    state.counters["faces"] = static_cast<double>(model.mesh().faces.size());
}
BENCHMARK(BM_UvMapping)
    ->ArgsProduct({{1, 2, 3, 4, 5}, {65, 204}, {1, usableProcessorCount()}})
    ->ArgNames({"mode", "n", "threads"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// A linked bumped n × n grid with its border loop and the loop positions of its four corners.
struct DiscChart {
    std::shared_ptr<geom::Chart> chart;
    std::vector<std::uint32_t> loop;
    std::vector<std::int32_t> corners;
};

const DiscChart& discOf(int n) {
    static std::map<int, DiscChart> discs;
    DiscChart& disc = discs[n];
    if (disc.chart) {
        return disc;
    }
    disc.chart = geom::synthetic::bumpPatch(n, n, 0.3 * n);
    disc.chart->rebuildAdjacency();
    const std::vector<geom::BorderLoop> loops = disc.chart->borderLoops();
    const std::uint32_t side = static_cast<std::uint32_t>(n + 1);
    const std::uint32_t corners[4] = {0, side - 1, side * side - 1, side * (side - 1)};
    for (const geom::BorderEdge& e : loops[0]) {
        const std::uint32_t v = disc.chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge];
        for (std::uint32_t c : corners) {
            if (v == c) {
                disc.corners.push_back(static_cast<std::int32_t>(disc.loop.size()));
            }
        }
        disc.loop.push_back(v);
    }
    return disc;
}

void BM_FixedBorder(benchmark::State& state) {
    const DiscChart& disc = discOf(static_cast<int>(state.range(0)));
    geom::FixedBorderSettings settings;
    settings.weighting = 2;
    settings.iterations = 1;
    for (auto _ : state) {
        state.PauseTiming();
        geom::Chart chart = *disc.chart;
        state.ResumeTiming();
        if (!geom::flattenWithFixedBorder(settings, chart, disc.loop, disc.corners)) {
            state.SkipWithError("flattening failed");
            return;
        }
        benchmark::DoNotOptimize(chart.vertices.data());
    }
    state.counters["triangles"] = static_cast<double>(disc.chart->triangles.size());
}
BENCHMARK(BM_FixedBorder)->Arg(70)->Arg(224)->Unit(benchmark::kMillisecond);

using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using VertexIndex = SurfaceMesh::Vertex_index;
namespace SMP = CGAL::Surface_mesh_parameterization;

void BM_CgalFixedBorder(benchmark::State& state) {
    const DiscChart& disc = discOf(static_cast<int>(state.range(0)));
    SurfaceMesh mesh;
    std::vector<VertexIndex> vertices;
    for (const geom::ChartVertex& v : disc.chart->vertices) {
        vertices.push_back(mesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    }
    for (const geom::ChartTriangle& t : disc.chart->triangles) {
        mesh.add_face(vertices[t.vertex[0]], vertices[t.vertex[1]], vertices[t.vertex[2]]);
    }
    const SurfaceMesh::Halfedge_index border = CGAL::Polygon_mesh_processing::longest_border(mesh).first;
    auto uv = mesh.add_property_map<VertexIndex, Kernel::Point_2>("v:uv").first;
    using Border = SMP::Square_border_arc_length_parameterizer_3<SurfaceMesh>;
    using MeanValue = SMP::Mean_value_coordinates_parameterizer_3<SurfaceMesh, Border>;
    const auto corner = [&](int k) { return vertices[disc.loop[static_cast<std::size_t>(disc.corners[k])]]; };
    for (auto _ : state) {
        const SMP::Error_code status = SMP::parameterize(
            mesh, MeanValue(Border(corner(0), corner(1), corner(2), corner(3))), border, uv);
        if (status != SMP::OK) {
            state.SkipWithError("CGAL parameterisation failed");
            return;
        }
    }
    state.counters["triangles"] = static_cast<double>(disc.chart->triangles.size());
}
BENCHMARK(BM_CgalFixedBorder)->Arg(70)->Arg(224)->Unit(benchmark::kMillisecond);

}  // namespace
