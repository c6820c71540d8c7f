// The close holes dialog's preview on a 10^6-face torus with 3 x 3-quad holes: from the mesh to
// every hole's patch shown (the hole search and its triangles, the patches appended, the level
// previewed) against CGAL 5.5's Polygon_mesh_processing::triangulate_hole closing the same holes
// on its own halfedge mesh (benchmark-only peer); and one slider step of the open preview.

#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/border.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Polygon_mesh_processing/triangulate_hole.h>
#include <CGAL/Surface_mesh.h>

#include <QSettings>
#include <QTemporaryDir>

#include <array>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <vector>

#include "commands/close_holes_preview.h"
#include "document/products/mesh_model.h"
#include "processing/mesh/bench/bench_meshes.h"
#include "processing/mesh/close_holes.h"

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;

// Our stage lines go nowhere while timing.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
struct QuietOutput {
    NullBuffer sink;
    std::streambuf* saved = std::cout.rdbuf(&sink);
    ~QuietOutput() { std::cout.rdbuf(saved); }
};

const bench_meshes::SoupMesh& holedTorus() {
    static const bench_meshes::SoupMesh mesh = bench_meshes::holedTorus(1000000);
    return mesh;
}

std::shared_ptr<MeshModel> modelOf(const bench_meshes::SoupMesh& soup) {
    auto model = MeshModel::create();
    Mesh& mesh = model->mesh();
    for (const vector3f& p : soup.positions) {
        MeshVertex v;
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
        mesh.vertices.push_back(v);
    }
    for (const auto& f : soup.faces) {
        MeshFace face;
        face.vertices[0] = f.a;
        face.vertices[1] = f.b;
        face.vertices[2] = f.c;
        mesh.faces.push_back(face);
    }
    return model;
}

// The settings store the preview reads its starting level from and writes nothing to until OK.
struct Settings {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("settings.ini"), QSettings::IniFormat};
};

void setFaces(benchmark::State& state, std::size_t faces, std::size_t holes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * faces));
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["holes"] = static_cast<double>(holes);
}

// The dialog opening: the holes found and triangulated, their patches appended and shown at 100.
// The preview's removal of its patches (rejection) is left out of the time.
void BM_Ours_CloseHolesPreview(benchmark::State& state) {
    const std::shared_ptr<MeshModel> model = modelOf(holedTorus());
    const std::size_t faces = model->mesh().faces.size();
    Settings store;
    const QuietOutput quiet;
    std::size_t holes = 0;
    const auto open = [&](std::unique_ptr<CmdCloseHoles>& search,
                          std::unique_ptr<CloseHolesPreview>& preview) {
        search = std::make_unique<CmdCloseHoles>();
        search->setMesh(model.get());
        search->run(nullptr);
        preview = std::make_unique<CloseHolesPreview>(*search, store.settings);
        preview->preview(100);
        holes = search->holes().size();
    };
    std::unique_ptr<CmdCloseHoles> search;
    std::unique_ptr<CloseHolesPreview> preview;
    open(search, preview);
    for (auto _ : state) {
        state.PauseTiming();
        preview.reset();
        search.reset();
        state.ResumeTiming();
        open(search, preview);
        benchmark::DoNotOptimize(model->mesh().faces.data());
    }
    preview.reset();
    setFaces(state, faces, holes);
}

// One slider step of the open preview: the level toggles only the hidden bits of the patches.
void BM_Ours_CloseHolesSliderStep(benchmark::State& state) {
    const std::shared_ptr<MeshModel> model = modelOf(holedTorus());
    const std::size_t faces = model->mesh().faces.size();
    Settings store;
    const QuietOutput quiet;
    CmdCloseHoles search;
    search.setMesh(model.get());
    search.run(nullptr);
    CloseHolesPreview preview(search, store.settings);
    int level = 0;
    for (auto _ : state) {
        level = level == 100 ? 0 : 100;
        preview.preview(level);
        benchmark::DoNotOptimize(model->mesh().faces.data());
    }
    setFaces(state, faces, search.holes().size());
}

// Every border cycle of the same mesh found and triangulated, with and without the Delaunay
// search space (the plain dynamic programme is the faster setting for holes of 12 edges).
void BM_CGAL_TriangulateHoles(benchmark::State& state) {
    const bench_meshes::SoupMesh& soup = holedTorus();
    std::vector<Point> points;
    for (const vector3f& p : soup.positions)
        points.emplace_back(p.x, p.y, p.z);
    std::vector<std::array<std::size_t, 3>> polygons;
    for (const auto& f : soup.faces)
        polygons.push_back({std::size_t(f.a), std::size_t(f.b), std::size_t(f.c)});
    SurfaceMesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, polygons, mesh);
    const bool delaunay = state.range(0) != 0;
    const auto fill = [delaunay](SurfaceMesh& work) {
        std::vector<SurfaceMesh::Halfedge_index> cycles;
        std::vector<SurfaceMesh::Face_index> added;
        PMP::extract_boundary_cycles(work, std::back_inserter(cycles));
        for (const SurfaceMesh::Halfedge_index h : cycles)
            PMP::triangulate_hole(work, h, std::back_inserter(added),
                                  CGAL::parameters::use_delaunay_triangulation(delaunay));
        return cycles.size();
    };
    SurfaceMesh work = mesh;
    std::size_t holes = fill(work);
    for (auto _ : state) {
        state.PauseTiming();
        work = mesh;
        state.ResumeTiming();
        holes = fill(work);
    }
    state.SetLabel(delaunay ? "delaunay search space" : "all triangles");
    setFaces(state, polygons.size(), holes);
}

BENCHMARK(BM_Ours_CloseHolesPreview)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_CloseHolesSliderStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CGAL_TriangulateHoles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
