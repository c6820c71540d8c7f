// The mesh inspection operations on generated meshes of about 1e6 faces, each beside an outside
// counterpart doing the part of the same work it can:
//  - the UV mapping analysis of a grid atlas on 1 and on 8 pages (each page a grid of cells mapped
//    without overlap onto a wavy height field) against OpenCV 4.6's cv::fillConvexPoly drawing
//    the same UV triangles, in the face's colour, into one 2048 x 2048 RGB page at a time. Ours
//    fills three grids per texel (colour, scaling, coverage), selects the quantiles and makes
//    three pictures per page; OpenCV only fills;
//  - the mesh statistics run of the operation (twelve counts and the repair marks) on the torus
//    with defects of the repair benchmarks, against CGAL 5.5's duplicate-face search on the same
//    polygon soup plus its connected components of the clean torus as a Surface_mesh (CGAL's mesh
//    needs a manifold input, built before timing).
// Ours and the counterpart are registered in turn for each size, so that `--benchmark_repetitions`
// interleaves them; both sides run on one thread. "peak_MB" is the process's peak resident size,
// meaningful with one benchmark per process (--benchmark_filter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/repair_polygon_soup.h>
#include <CGAL/Surface_mesh.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "commands/mesh_mapping.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "processing/mesh/bench/bench_meshes.h"
#include "processing/mesh/mesh_statistics.h"

namespace mesh_operations_bench {

namespace PMP = CGAL::Polygon_mesh_processing;
using Point = CGAL::Exact_predicates_inexact_constructions_kernel::Point_3;
using SurfaceMesh = CGAL::Surface_mesh<Point>;

constexpr int64_t kFaces = 1000000;

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};
struct QuietOutput {
    NullBuffer sink;
    std::streambuf* saved = std::cout.rdbuf(&sink);
    ~QuietOutput() { std::cout.rdbuf(saved); }
};

// About kFaces faces over `pages` pages: per page a g x g grid of cells, two triangles each, on a
// wavy height field, mapped cell by cell onto the page with a margin of one texel per cell side.
std::shared_ptr<MeshModel> gridAtlas(int pages) {
    const auto g = static_cast<int32_t>(std::ceil(std::sqrt(double(kFaces) / (2.0 * pages))));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    Mesh& mesh = model->mesh();
    TexMesh& uv = model->texMesh();
    const float margin = 1.0f / UIMeshMapping::kGridSize;
    for (int32_t page = 0; page < pages; ++page) {
        const auto first = static_cast<int32_t>(mesh.vertices.size());
        const auto firstUv = static_cast<int32_t>(uv.texVertices.size());
        for (int32_t j = 0; j <= g; ++j)
            for (int32_t i = 0; i <= g; ++i) {
                MeshVertex v;
                v.x = float(i);
                v.y = float(j) + float(page * (g + 2));
                v.z = 0.7f * std::sin(0.05f * float(i)) * std::cos(0.03f * float(j));
                v.red = uint8_t(i * 7);
                v.green = uint8_t(j * 5);
                v.blue = uint8_t(page * 31);
                mesh.vertices.push_back(v);
            }
        // Four UV corners per cell, shrunk by the margin, so that cells do not touch.
        for (int32_t j = 0; j < g; ++j)
            for (int32_t i = 0; i < g; ++i) {
                const float u0 = float(i) / float(g) + margin, u1 = float(i + 1) / float(g) - margin;
                const float v0 = float(j) / float(g) + margin, v1 = float(j + 1) / float(g) - margin;
                uv.texVertices.push_back({u0, v0});
                uv.texVertices.push_back({u1, v0});
                uv.texVertices.push_back({u1, v1});
                uv.texVertices.push_back({u0, v1});
            }
        for (int32_t j = 0; j < g; ++j)
            for (int32_t i = 0; i < g; ++i) {
                const int32_t a = first + j * (g + 1) + i, b = a + 1, c = b + g + 1, d = a + g + 1;
                const int32_t t = firstUv + 4 * (j * g + i);
                for (const std::array<int32_t, 6>& tri : {std::array<int32_t, 6>{a, b, c, t, t + 1, t + 2},
                                                          std::array<int32_t, 6>{a, c, d, t, t + 2, t + 3}}) {
                    MeshFace face;
                    MeshTexFace uvFace;
                    for (int k = 0; k < 3; ++k) {
                        face.vertices[k] = tri[size_t(k)];
                        uvFace.texVertices[k] = tri[size_t(k) + 3];
                    }
                    uvFace.page = page;
                    mesh.faces.push_back(face);
                    uv.texFaces.push_back(uvFace);
                }
            }
    }
    // The analysis takes no more pages than the mesh has textures; colour comes from the vertices
    // when a page's texture does not decode, as these empty ones do not.
    for (int32_t page = 0; page < pages; ++page)
        model->setTexture(uint64_t(page), std::make_shared<Texture>());
    return model;
}

void setCounters(benchmark::State& state, size_t faces) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * faces));
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_Ours_UvAnalysis(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::shared_ptr<MeshModel> model = gridAtlas(pages);
    for (auto _ : state) {
        UIMeshMapping mapping;
        mapping.model = model.get();
        benchmark::DoNotOptimize(mapping.analyze(nullptr));
        state.PauseTiming();
        mapping = UIMeshMapping();
        state.ResumeTiming();
    }
    setCounters(state, model->mesh().faces.size());
}

void BM_OpenCV_FillConvexPoly(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::shared_ptr<MeshModel> model = gridAtlas(pages);
    const Mesh& mesh = model->mesh();
    const TexMesh& uv = model->texMesh();
    constexpr int kShift = 8;  // sub-pixel bits, as our raster vertices keep fractions
    const float scale = float(UIMeshMapping::kGridSize) * float(1 << kShift);
    cv::Mat page(UIMeshMapping::kGridSize, UIMeshMapping::kGridSize, CV_8UC3);
    for (auto _ : state) {
        size_t f = 0;
        for (int p = 0; p < pages; ++p) {
            page.setTo(cv::Scalar(255, 255, 255));
            for (; f < mesh.faces.size() && uv.texFaces[f].page == p; ++f) {
                cv::Point corners[3];
                for (int k = 0; k < 3; ++k) {
                    const MeshTexVertex& t = uv.texVertices[size_t(uv.texFaces[f].texVertices[k])];
                    corners[k] = cv::Point(int(t.u * scale - 0.5f * (1 << kShift)),
                                           int((1.0f - t.v) * scale - 0.5f * (1 << kShift)));
                }
                const MeshVertex& v = mesh.vertices[size_t(mesh.faces[f].vertices[0])];
                cv::fillConvexPoly(page, corners, 3, cv::Scalar(v.red, v.green, v.blue), cv::LINE_8, kShift);
            }
            benchmark::DoNotOptimize(page.data);
        }
    }
    setCounters(state, mesh.faces.size());
}

void BM_Ours_Statistics(benchmark::State& state) {
    const bench_meshes::SoupMesh soup = bench_meshes::defectiveTorus(kFaces);
    const std::shared_ptr<MeshModel> model = mesh_fixtures::model(soup.positions, soup.faces);
    const QuietOutput quiet;
    CmdMeshStatistics statistics;
    statistics.setMesh(model.get());
    statistics.run(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(statistics.run(nullptr));
    state.counters["duplicates"] = double(statistics.duplicateFaces);
    state.counters["components"] = double(statistics.connectedComponents);
    setCounters(state, soup.faces.size());
}

void BM_CGAL_DuplicatesAndComponents(benchmark::State& state) {
    const bench_meshes::SoupMesh soup = bench_meshes::defectiveTorus(kFaces);
    std::vector<Point> points;
    for (const vector3f& p : soup.positions)
        points.emplace_back(p.x, p.y, p.z);
    std::vector<std::array<size_t, 3>> polygons;
    for (const mesh_fixtures::Corners& c : soup.faces)
        polygons.push_back({size_t(c.a), size_t(c.b), size_t(c.c)});
    const bench_meshes::SoupMesh clean = bench_meshes::torus(kFaces);
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    for (const vector3f& p : clean.positions)
        vertices.push_back(mesh.add_vertex(Point(p.x, p.y, p.z)));
    for (const mesh_fixtures::Corners& c : clean.faces)
        mesh.add_face(vertices[size_t(c.a)], vertices[size_t(c.b)], vertices[size_t(c.c)]);
    auto componentMap = mesh.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:component", 0).first;
    std::vector<std::array<size_t, 3>> work;
    size_t duplicates = 0, components = 0;
    for (auto _ : state) {
        state.PauseTiming();
        work = polygons;
        state.ResumeTiming();
        duplicates = PMP::merge_duplicate_polygons_in_polygon_soup(
            points, work, CGAL::parameters::erase_all_duplicates(false).require_same_orientation(true));
        components = PMP::connected_components(mesh, componentMap);
        benchmark::DoNotOptimize(components);
    }
    state.counters["duplicates"] = double(duplicates);
    state.counters["components"] = double(components);
    setCounters(state, soup.faces.size());
}

BENCHMARK(BM_Ours_UvAnalysis)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_FillConvexPoly)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_UvAnalysis)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV_FillConvexPoly)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Statistics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CGAL_DuplicatesAndComponents)->Unit(benchmark::kMillisecond);

}  // namespace mesh_operations_bench
