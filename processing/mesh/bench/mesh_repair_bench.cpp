// Mesh repair, hole filling, statistics and measures on generated tori of about 1e6 and 1e7 faces,
// side by side with CGAL 5.5's Polygon_mesh_processing; vertex colours from a dense cloud side by
// side with a nearest-point colour transfer through PCL 1.13's KdTreeFLANN. MeshLab's filters are
// timed by meshlab_filters.sh on the same meshes (written by mesh_bench_write_meshes).
//
// Both sides get the same positions (our floats, widened to double for CGAL) and the same faces;
// copies each side's call changes are made with the timer paused. Single-threaded on both sides
// except the vertex colours, where both run their loop over the vertices on all OpenMP threads.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <omp.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <streambuf>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "processing/mesh/adjacency_mesh.h"
#include "processing/mesh/bench/bench_meshes.h"
#include "processing/mesh/defect_passes.h"
#include "processing/mesh/mesh_statistics.h"
#include "processing/mesh/vertex_colors.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;

// Freed blocks stay in the process, as in a long session, so that neither side measures the page
// faults of fresh mappings: no block is mapped on its own (glibc caps the mapping threshold at
// 32 MiB, below the arrays here) and the heap is not trimmed. Each benchmark also runs its call
// once before timing, so that the buffers it needs have been touched.
const bool kAllocatorSettled = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    return true;
}();

// Our stage lines go nowhere while timing.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
struct QuietOutput {
    NullBuffer sink;
    std::streambuf* saved = std::cout.rdbuf(&sink);
    ~QuietOutput() { std::cout.rdbuf(saved); }
};

enum class Kind { Clean, Defective, Holed };

const bench_meshes::SoupMesh& soupOf(Kind kind, int64_t faces) {
    static std::map<std::pair<Kind, int64_t>, bench_meshes::SoupMesh> cache;
    auto it = cache.find({kind, faces});
    if (it == cache.end()) {
        bench_meshes::SoupMesh mesh = kind == Kind::Clean       ? bench_meshes::torus(faces)
                                      : kind == Kind::Defective ? bench_meshes::defectiveTorus(faces)
                                                                : bench_meshes::holedTorus(faces);
        it = cache.emplace(std::make_pair(kind, faces), std::move(mesh)).first;
    }
    return it->second;
}

AdjacencyMesh workingCopy(const bench_meshes::SoupMesh& soup) {
    AdjacencyMesh mesh;
    mesh.positions = soup.positions;
    mesh.faces.resize(soup.faces.size());
    for (size_t f = 0; f < soup.faces.size(); ++f) {
        mesh.faces[f].vertices[0] = soup.faces[f].a;
        mesh.faces[f].vertices[1] = soup.faces[f].b;
        mesh.faces[f].vertices[2] = soup.faces[f].c;
    }
    return mesh;
}

std::vector<Point> cgalPoints(const bench_meshes::SoupMesh& soup) {
    std::vector<Point> points;
    points.reserve(soup.positions.size());
    for (const vector3f& p : soup.positions)
        points.emplace_back(p.x, p.y, p.z);
    return points;
}

std::vector<std::array<size_t, 3>> cgalPolygons(const bench_meshes::SoupMesh& soup) {
    std::vector<std::array<size_t, 3>> polygons;
    polygons.reserve(soup.faces.size());
    for (const mesh_fixtures::Corners& c : soup.faces)
        polygons.push_back({size_t(c.a), size_t(c.b), size_t(c.c)});
    return polygons;
}

// Only for manifold meshes (the clean and the holed torus).
SurfaceMesh surfaceMesh(const bench_meshes::SoupMesh& soup) {
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    for (const Point& p : cgalPoints(soup))
        vertices.push_back(mesh.add_vertex(p));
    for (const mesh_fixtures::Corners& c : soup.faces)
        mesh.add_face(vertices[size_t(c.a)], vertices[size_t(c.b)], vertices[size_t(c.c)]);
    return mesh;
}

int64_t facesOf(const benchmark::State& state) {
    return state.range(0) * 1000000;
}

void setFaces(benchmark::State& state, size_t faces) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * faces));
    state.counters["faces"] = static_cast<double>(faces);
}

// ---- Adjacency and the repair passes ----

// On the clean torus (the input CGAL's connectivity builder below accepts) and on the defective one.
void BM_Ours_Adjacency(benchmark::State& state) {
    const bool defective = state.range(1) != 0;
    AdjacencyMesh mesh = workingCopy(soupOf(defective ? Kind::Defective : Kind::Clean, facesOf(state)));
    mesh.buildAdjacency();
    for (auto _ : state) {
        mesh.buildAdjacency();
        benchmark::DoNotOptimize(mesh.faces.data());
    }
    state.SetLabel(defective ? "defective" : "clean");
    setFaces(state, mesh.faces.size());
}

// CGAL's counterpart of the adjacency: the halfedge connectivity of a surface mesh built from the
// polygon soup.
void BM_CGAL_SoupToMesh(benchmark::State& state) {
    const bench_meshes::SoupMesh& soup = soupOf(Kind::Clean, facesOf(state));
    const std::vector<Point> points = cgalPoints(soup);
    const std::vector<std::array<size_t, 3>> polygons = cgalPolygons(soup);
    SurfaceMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    for (auto _ : state) {
        state.PauseTiming();
        mesh.clear();
        state.ResumeTiming();
        PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
        benchmark::DoNotOptimize(mesh.number_of_halfedges());
    }
    setFaces(state, polygons.size());
}

// Each pass on the defective torus, with the flags the passes before it left.
void BM_Ours_RepairPass(benchmark::State& state) {
    AdjacencyMesh mesh = workingCopy(soupOf(Kind::Defective, facesOf(state)));
    mesh.buildAdjacency();
    const int pass = static_cast<int>(state.range(1));
    std::vector<uint8_t> before(mesh.faces.size(), 0);
    uint64_t multiple = 0, flipped = 0;
    const auto run = [&](int p, std::vector<uint8_t>& flags) {
        switch (p) {
            case 0:
                return flagNullFaces(mesh.faces, flags);
            case 1:
                return flagDuplicateFaces(mesh, flags);
            case 2:
                flagMultipleEdgesAndFlippedFaces(mesh.faces, flags, multiple, flipped);
                return multiple + flipped;
            default:
                return flagFloatingFaces(mesh.faces, flags);
        }
    };
    for (int p = 0; p < pass; ++p)
        run(p, before);
    std::vector<uint8_t> flags = before;
    run(pass, flags);
    for (auto _ : state) {
        state.PauseTiming();
        flags = before;
        state.ResumeTiming();
        benchmark::DoNotOptimize(run(pass, flags));
    }
    state.SetLabel(pass == 0   ? "null"
                   : pass == 1 ? "duplicate"
                   : pass == 2 ? "multiple and flipped"
                               : "floating");
    setFaces(state, mesh.faces.size());
}

// The whole repair search: adjacency and the five passes.
void BM_Ours_FindDefectiveFaces(benchmark::State& state) {
    AdjacencyMesh mesh = workingCopy(soupOf(Kind::Defective, facesOf(state)));
    std::vector<uint8_t> flags;
    mesh.findDefectiveFaces(flags, false);
    for (auto _ : state)
        mesh.findDefectiveFaces(flags, false);
    setFaces(state, mesh.faces.size());
}

// Duplicates in either winding removed all, as our duplicate pass does, from the polygon soup.
void BM_CGAL_DuplicateFaces(benchmark::State& state) {
    const bench_meshes::SoupMesh& soup = soupOf(Kind::Defective, facesOf(state));
    const std::vector<Point> points = cgalPoints(soup);
    const std::vector<std::array<size_t, 3>> polygons = cgalPolygons(soup);
    std::vector<std::array<size_t, 3>> work = polygons;
    PMP::merge_duplicate_polygons_in_polygon_soup(
        points, work, CGAL::parameters::erase_all_duplicates(true).require_same_orientation(false));
    for (auto _ : state) {
        state.PauseTiming();
        work = polygons;
        state.ResumeTiming();
        benchmark::DoNotOptimize(PMP::merge_duplicate_polygons_in_polygon_soup(
            points, work, CGAL::parameters::erase_all_duplicates(true).require_same_orientation(false)));
    }
    setFaces(state, polygons.size());
}

// Degenerate faces (our null-face pass and the zero-area count) on the clean torus, where there is
// nothing to remove: the search itself.
void BM_Ours_DegenerateFaces(benchmark::State& state) {
    AdjacencyMesh mesh = workingCopy(soupOf(Kind::Clean, facesOf(state)));
    std::vector<uint8_t> flags(mesh.faces.size(), 0);
    mesh.countDegeneratedFaces();
    for (auto _ : state) {
        benchmark::DoNotOptimize(flagNullFaces(mesh.faces, flags));
        benchmark::DoNotOptimize(mesh.countDegeneratedFaces());
    }
    setFaces(state, mesh.faces.size());
}

void BM_CGAL_DegenerateFaces(benchmark::State& state) {
    const SurfaceMesh mesh = surfaceMesh(soupOf(Kind::Clean, facesOf(state)));
    SurfaceMesh work = mesh;
    PMP::remove_degenerate_faces(work);
    for (auto _ : state) {
        state.PauseTiming();
        work = mesh;
        state.ResumeTiming();
        benchmark::DoNotOptimize(PMP::remove_degenerate_faces(work));
    }
    setFaces(state, mesh.number_of_faces());
}

// ---- Hole filling ----

void BM_Ours_FillHoles(benchmark::State& state) {
    const AdjacencyMesh mesh = workingCopy(soupOf(Kind::Holed, facesOf(state)));
    AdjacencyMesh work = mesh;
    std::vector<std::vector<HoleTriangle>> warmUp;
    work.fillHoles(warmUp, 0);
    size_t holes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work = mesh;
        std::vector<std::vector<HoleTriangle>> filled;
        state.ResumeTiming();
        work.fillHoles(filled, 0);
        holes = filled.size();
    }
    state.counters["holes"] = static_cast<double>(holes);
    setFaces(state, mesh.faces.size());
}

// Every border cycle found and triangulated; the plain dynamic programme over the hole's vertices
// (use_delaunay_triangulation off) is the faster setting for holes of 12 edges.
void BM_CGAL_TriangulateHoles(benchmark::State& state) {
    const SurfaceMesh mesh = surfaceMesh(soupOf(Kind::Holed, facesOf(state)));
    const bool delaunay = state.range(1) != 0;
    const auto fill = [delaunay](SurfaceMesh& work) {
        std::vector<SurfaceMesh::Halfedge_index> cycles;
        std::vector<SurfaceMesh::Face_index> added;
        PMP::extract_boundary_cycles(work, std::back_inserter(cycles));
        for (SurfaceMesh::Halfedge_index h : cycles)
            PMP::triangulate_hole(work, h, std::back_inserter(added),
                                  CGAL::parameters::use_delaunay_triangulation(delaunay));
        return cycles.size();
    };
    SurfaceMesh work = mesh;
    fill(work);
    size_t holes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work = mesh;
        state.ResumeTiming();
        holes = fill(work);
    }
    state.SetLabel(delaunay ? "delaunay search space" : "all triangles");
    state.counters["holes"] = static_cast<double>(holes);
    setFaces(state, mesh.number_of_faces());
}

// ---- Statistics, area and volume ----

void BM_Ours_Statistics(benchmark::State& state) {
    const AdjacencyMesh mesh = workingCopy(soupOf(Kind::Defective, facesOf(state)));
    const QuietOutput quiet;
    CmdMeshStatistics statistics;
    statistics.accumulate(mesh, nullptr);
    for (auto _ : state)
        statistics.accumulate(mesh, nullptr);
    setFaces(state, mesh.faces.size());
}

void BM_Ours_AreaVolume(benchmark::State& state) {
    const AdjacencyMesh mesh = workingCopy(soupOf(Kind::Clean, facesOf(state)));
    for (auto _ : state)
        benchmark::DoNotOptimize(mesh.areaAndVolume());
    setFaces(state, mesh.faces.size());
}

// What the measurement runs: adjacency and the border test before the two sums.
void BM_Ours_MeshMetricsRun(benchmark::State& state) {
    AdjacencyMesh mesh = workingCopy(soupOf(Kind::Clean, facesOf(state)));
    mesh.buildAdjacency();
    for (auto _ : state) {
        mesh.buildAdjacency();
        const AdjacencyMesh::AreaVolume measured = mesh.areaAndVolume();
        benchmark::DoNotOptimize(mesh.countBorderEdges() == 0 ? measured.volume : measured.area);
    }
    setFaces(state, mesh.faces.size());
}

void BM_CGAL_AreaVolume(benchmark::State& state) {
    const SurfaceMesh mesh = surfaceMesh(soupOf(Kind::Clean, facesOf(state)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(PMP::area(mesh));
        benchmark::DoNotOptimize(PMP::volume(mesh));
    }
    setFaces(state, mesh.number_of_faces());
}

// ---- Vertex colours ----

// Four points per vertex of the torus, jittered on its surface, coloured by position.
struct ColourScene {
    std::vector<DenseInputPoint> points;
    std::shared_ptr<DenseCloud> cloud;
    std::shared_ptr<MeshModel> model;
    pcl::PointCloud<pcl::PointXYZRGB>::Ptr pclCloud{new pcl::PointCloud<pcl::PointXYZRGB>};
    std::vector<pcl::PointXYZRGB> queries;
};

const ColourScene& colourScene(int64_t faces) {
    static std::map<int64_t, std::unique_ptr<ColourScene>> cache;
    std::unique_ptr<ColourScene>& scene = cache[faces];
    if (scene)
        return *scene;
    scene = std::make_unique<ColourScene>();
    const bench_meshes::SoupMesh& soup = soupOf(Kind::Clean, faces);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> jitter(-0.004f, 0.004f);
    box3d box = box3d::empty();
    for (const vector3f& p : soup.positions) {
        for (int k = 0; k < 4; ++k) {
            DenseInputPoint q;
            q.x = p.x + jitter(random);
            q.y = p.y + jitter(random);
            q.z = p.z + jitter(random);
            q.red = static_cast<uint8_t>(128 + 127 * std::sin(3 * q.x));
            q.green = static_cast<uint8_t>(128 + 127 * std::sin(5 * q.y));
            q.blue = static_cast<uint8_t>(128 + 127 * std::sin(7 * q.z));
            extendBox(box, vector3d{q.x, q.y, q.z});
            scene->points.push_back(q);
        }
    }
    // Cells of about the point spacing.
    const double spacing = std::sqrt(4 * M_PI * M_PI * 2 * 0.5 / static_cast<double>(scene->points.size()));
    scene->cloud = DenseCloud::create();
    scene->cloud->reset(box, spacing);
    scene->cloud->buildFrom(scene->points, true);
    scene->model = mesh_fixtures::model(soup.positions, {});
    for (const DenseInputPoint& q : scene->points) {
        pcl::PointXYZRGB p;
        p.x = q.x;
        p.y = q.y;
        p.z = q.z;
        p.r = q.red;
        p.g = q.green;
        p.b = q.blue;
        scene->pclCloud->push_back(p);
    }
    for (const vector3f& v : soup.positions) {
        pcl::PointXYZRGB p;
        p.x = v.x;
        p.y = v.y;
        p.z = v.z;
        scene->queries.push_back(p);
    }
    return *scene;
}

void BM_Ours_VertexColors(benchmark::State& state) {
    const ColourScene& scene = colourScene(facesOf(state));
    const QuietOutput quiet;
    VertexColorCalculator warmUp;
    calculateVertexColors(warmUp, *scene.model, scene.cloud, nullptr);
    for (auto _ : state) {
        VertexColorCalculator calculator;
        calculateVertexColors(calculator, *scene.model, scene.cloud, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * scene.model->mesh().vertices.size()));
    state.counters["vertices"] = static_cast<double>(scene.model->mesh().vertices.size());
    state.counters["points"] = static_cast<double>(scene.points.size());
    state.counters["threads"] = omp_get_max_threads();
}

// The tree built over the cloud, then the nearest point of every vertex and its colour; queries on
// all OpenMP threads, as PCL's own OpenMP filters share one tree.
void BM_PCL_NearestPointColours(benchmark::State& state) {
    const ColourScene& scene = colourScene(facesOf(state));
    const auto n = static_cast<int64_t>(scene.queries.size());
    std::vector<std::array<uint8_t, 3>> colours(scene.queries.size());
    const auto transfer = [&] {
        pcl::KdTreeFLANN<pcl::PointXYZRGB> tree;
        tree.setInputCloud(scene.pclCloud);
#pragma omp parallel
        {
            std::vector<int> index(1);
            std::vector<float> distance(1);
#pragma omp for schedule(static)
            for (int64_t i = 0; i < n; ++i) {
                if (tree.nearestKSearch(scene.queries[static_cast<size_t>(i)], 1, index, distance) == 1) {
                    const pcl::PointXYZRGB& p = (*scene.pclCloud)[static_cast<size_t>(index[0])];
                    colours[static_cast<size_t>(i)] = {p.r, p.g, p.b};
                }
            }
        }
    };
    transfer();
    for (auto _ : state) {
        transfer();
        benchmark::DoNotOptimize(colours.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["vertices"] = static_cast<double>(n);
    state.counters["points"] = static_cast<double>(scene.points.size());
    state.counters["threads"] = omp_get_max_threads();
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void passes(benchmark::internal::Benchmark* b) {
    for (int64_t millions : {1, 10})
        for (int64_t pass = 0; pass < 4; ++pass)
            b->Args({millions, pass});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void meshKinds(benchmark::internal::Benchmark* b) {
    for (int64_t millions : {1, 10})
        for (int64_t defective : {0, 1})
            b->Args({millions, defective});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void delaunayChoice(benchmark::internal::Benchmark* b) {
    for (int64_t millions : {1, 10})
        for (int64_t delaunay : {0, 1})
            b->Args({millions, delaunay});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Ours_Adjacency)->Apply(meshKinds);
BENCHMARK(BM_CGAL_SoupToMesh)->Apply(sizes);
BENCHMARK(BM_Ours_RepairPass)->Apply(passes);
BENCHMARK(BM_Ours_FindDefectiveFaces)->Apply(sizes);
BENCHMARK(BM_CGAL_DuplicateFaces)->Apply(sizes);
BENCHMARK(BM_Ours_DegenerateFaces)->Apply(sizes);
BENCHMARK(BM_CGAL_DegenerateFaces)->Apply(sizes);
BENCHMARK(BM_Ours_FillHoles)->Apply(sizes);
BENCHMARK(BM_CGAL_TriangulateHoles)->Apply(delaunayChoice);
BENCHMARK(BM_Ours_Statistics)->Apply(sizes);
BENCHMARK(BM_Ours_AreaVolume)->Apply(sizes);
BENCHMARK(BM_Ours_MeshMetricsRun)->Apply(sizes);
BENCHMARK(BM_CGAL_AreaVolume)->Apply(sizes);
BENCHMARK(BM_Ours_VertexColors)->Apply(sizes);
BENCHMARK(BM_PCL_NearestPointColours)->Apply(sizes);

}  // namespace
