// Edge-connected face labelling of triangle grids and soups: ours on the face list beside CGAL
// 5.5's Polygon_mesh_processing::connected_components on a Surface_mesh built before timing (the
// peer at its fastest: its half-edge structure already holds the adjacency that ours derives
// from the face list in the timed part). Soups with edges of three or more faces cannot be
// stored in a Surface_mesh, so they run for ours alone. The grid is split into strips so that it
// has many parts.

#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>

#include <cstdint>
#include <random>
#include <vector>

#include "document/products/mesh_model.h"
#include "processing/texture/face_components.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// A (columns x rows) quad grid split in two triangles per quad; every 64th row of quads is left
// out, so the grid falls into strips.
std::vector<MeshFace> gridFaces(std::int64_t faceCount, std::int32_t& vertexCount) {
    const std::int32_t columns = 1000;
    const std::int32_t rows = std::int32_t(faceCount / (2 * columns));
    std::vector<MeshFace> faces;
    faces.reserve(std::size_t(2) * std::size_t(columns) * std::size_t(rows));
    for (std::int32_t y = 0; y < rows; ++y) {
        if (y % 64 == 63)
            continue;
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::int32_t v = y * (columns + 1) + x;
            MeshFace a, b;
            a.vertices[0] = v, a.vertices[1] = v + 1, a.vertices[2] = v + columns + 1;
            b.vertices[0] = v + 1, b.vertices[1] = v + columns + 2, b.vertices[2] = v + columns + 1;
            faces.push_back(a);
            faces.push_back(b);
        }
    }
    vertexCount = (rows + 1) * (columns + 1);
    return faces;
}

std::vector<MeshFace> soupFaces(std::int64_t faceCount) {
    std::mt19937 random(3);
    std::uniform_int_distribution<std::int32_t> vertex(0, std::int32_t(faceCount / 2));
    std::vector<MeshFace> faces(static_cast<std::size_t>(faceCount));
    for (MeshFace& f : faces)
        for (std::int32_t& v : f.vertices)
            v = vertex(random);
    return faces;
}

void BM_LabelGrid(benchmark::State& state) {
    std::int32_t vertexCount = 0;
    const std::vector<MeshFace> faces = gridFaces(state.range(0), vertexCount);
    std::vector<std::int32_t> labels(faces.size(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(labelFaceComponents(faces, labels));
    state.counters["faces"] = double(faces.size());
}

void BM_LabelGridCgal(benchmark::State& state) {
    std::int32_t vertexCount = 0;
    const std::vector<MeshFace> faces = gridFaces(state.range(0), vertexCount);
    SurfaceMesh mesh;
    std::vector<SurfaceMesh::Vertex_index> vertices;
    vertices.reserve(std::size_t(vertexCount));
    for (std::int32_t v = 0; v < vertexCount; ++v)
        vertices.push_back(mesh.add_vertex(Kernel::Point_3(v % 1001, v / 1001, 0)));
    for (const MeshFace& f : faces)
        mesh.add_face(vertices[std::size_t(f.vertices[0])], vertices[std::size_t(f.vertices[1])],
                      vertices[std::size_t(f.vertices[2])]);
    auto components = mesh.add_property_map<SurfaceMesh::Face_index, std::size_t>("f:component", 0).first;
    for (auto _ : state)
        benchmark::DoNotOptimize(CGAL::Polygon_mesh_processing::connected_components(mesh, components));
    state.counters["faces"] = double(mesh.number_of_faces());
}

void BM_LabelSoup(benchmark::State& state) {
    const std::vector<MeshFace> faces = soupFaces(state.range(0));
    std::vector<std::int32_t> labels(faces.size(), 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(labelFaceComponents(faces, labels));
    state.counters["faces"] = double(faces.size());
}

}  // namespace

BENCHMARK(BM_LabelGrid)->Arg(1'000'000)->Arg(4'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelGridCgal)->Arg(1'000'000)->Arg(4'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelSoup)->Arg(1'000'000)->Arg(4'000'000)->Arg(20'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
