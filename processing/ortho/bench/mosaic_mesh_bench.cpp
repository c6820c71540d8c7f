// The mosaic mesh partition side by side with CGAL 5.5's AABB_tree, one thread (neither side is
// parallel).
//
// Input: a terrain of about one million faces (a 708 x 708 vertex grid over 4096 x 4096 units with
// rolling heights), planar coordinates equal to the positions. Our side partitions a UV mesh with
// the builder's limit of 100000 faces per cell (and a finer 5000 for comparison); CGAL builds its
// AABB_tree over the same triangles as Triangle_3 primitives (doubles, a tree down to single
// triangles). Both inputs are made before timing: our UV mesh is copied into a fresh root while the
// clock is paused, CGAL's triangle vector is built once.
//
// Queries: the 256 tiles of 256 x 256 units covering the terrain. Ours is selectMesh per tile: the
// merged mesh (faces and vertices copied) of every cell whose planar bounds meet the tile, a
// superset of the tile's faces at cell granularity. CGAL's is all_intersected_primitives with the
// tile's box (z unbounded): the exact list of triangle ids meeting the box, copied nowhere. The
// "faces/query" counter says how many faces each side hands back per tile.

#include <benchmark/benchmark.h>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "processing/ortho/mosaic/mesh_partition.h"

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Triangle = Kernel::Triangle_3;
using TriangleIterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, TriangleIterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

constexpr int kGrid = 708;
constexpr float kExtent = 4096.f;
constexpr int kTiles = 16;  // per side

const UVMesh& terrain() {
    static const UVMesh mesh = [] {
        UVMesh m;
        const float step = kExtent / (kGrid - 1);
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                MeshRenderer::UVMeshVertex v;
                const float x = i * step, y = j * step;
                const float z =
                    40.f * std::sin(x * 0.004f) * std::cos(y * 0.003f) + 0.01f * ((i * 7 + j * 13) % 17);
                v.position = {x, y, z};
                v.mapped = {x, y, z};
                m.vertices.push_back(v);
            }
        for (int j = 0; j + 1 < kGrid; ++j)
            for (int i = 0; i + 1 < kGrid; ++i) {
                const uint32_t a = static_cast<uint32_t>(j * kGrid + i), b = a + 1, c = a + kGrid, d = c + 1;
                MeshRenderer::UVMeshFace f;
                f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = d;
                m.faces.push_back(f);
                f.vertices[0] = a, f.vertices[1] = d, f.vertices[2] = c;
                m.faces.push_back(f);
            }
        return m;
    }();
    return mesh;
}

const std::vector<Triangle>& triangles() {
    static const std::vector<Triangle> out = [] {
        std::vector<Triangle> t;
        const UVMesh& m = terrain();
        t.reserve(m.faces.size());
        auto point = [&](uint32_t v) {
            const vector3f& p = m.vertices[v].position;
            return Kernel::Point_3(p.x, p.y, p.z);
        };
        for (const auto& f : m.faces)
            t.emplace_back(point(f.vertices[0]), point(f.vertices[1]), point(f.vertices[2]));
        return t;
    }();
    return out;
}

matrix3d identity() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

void BM_partitionBuild(benchmark::State& state) {
    const uint64_t limit = static_cast<uint64_t>(state.range(0));
    const UVMesh& source = terrain();
    size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<MeshPartition>();
        root->mesh = std::make_shared<UVMesh>(source);
        state.ResumeTiming();
        root->build(identity(), limit);
        cells = root->leaves().size();
        state.PauseTiming();
        root.reset();
        state.ResumeTiming();
    }
    state.counters["cells"] = double(cells);
    state.counters["faces"] = double(source.faces.size());
}

void BM_cgalTreeBuild(benchmark::State& state) {
    const std::vector<Triangle>& t = triangles();
    for (auto _ : state) {
        Tree tree(t.begin(), t.end());
        tree.build();
        benchmark::DoNotOptimize(tree.size());
    }
    state.counters["faces"] = double(t.size());
}

void BM_partitionSelectMesh(benchmark::State& state) {
    MeshPartition root;
    root.mesh = std::make_shared<UVMesh>(terrain());
    root.build(identity(), static_cast<uint64_t>(state.range(0)));
    const float tile = kExtent / kTiles;
    size_t faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (int ty = 0; ty < kTiles; ++ty)
            for (int tx = 0; tx < kTiles; ++tx) {
                const auto mesh = root.selectMesh(tx * tile, ty * tile, (tx + 1) * tile, (ty + 1) * tile);
                faces += mesh->faces.size();
            }
    }
    state.counters["faces/query"] = double(faces) / (kTiles * kTiles);
    state.counters["queries/s"] =
        benchmark::Counter(double(kTiles * kTiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_cgalBoxQuery(benchmark::State& state) {
    const std::vector<Triangle>& t = triangles();
    Tree tree(t.begin(), t.end());
    tree.build();
    const double tile = kExtent / kTiles;
    std::vector<Primitive::Id> hits;
    size_t faces = 0;
    for (auto _ : state) {
        faces = 0;
        for (int ty = 0; ty < kTiles; ++ty)
            for (int tx = 0; tx < kTiles; ++tx) {
                hits.clear();
                const CGAL::Bbox_3 box(tx * tile, ty * tile, -1e30, (tx + 1) * tile, (ty + 1) * tile, 1e30);
                tree.all_intersected_primitives(box, std::back_inserter(hits));
                faces += hits.size();
            }
    }
    state.counters["faces/query"] = double(faces) / (kTiles * kTiles);
    state.counters["queries/s"] =
        benchmark::Counter(double(kTiles * kTiles) * state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_partitionBuild)->ArgName("maxFaces")->Arg(100000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cgalTreeBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_partitionSelectMesh)->ArgName("maxFaces")->Arg(100000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cgalBoxQuery)->Unit(benchmark::kMillisecond);
