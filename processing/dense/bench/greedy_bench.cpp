// Terrain simplification: greedy insertion into a height grid until the triangulation has half the
// faces of the full grid, against the full grid as a CGAL Surface_mesh decimated by
// Surface_mesh_simplification::edge_collapse (Lindstrom-Turk, its default policies) to half its
// edges, which leaves about as many faces. Both run on one thread over the same heights (hills
// with small-scale roughness on a side x side grid). CGAL's time includes building the full mesh,
// which its path needs and ours does not. Counters: faces produced and the largest vertical error
// over all grid cells (each cell's height against the triangle above it). Argument: the grid side
// (1001 gives 2M faces for the full grid and 1M for the result).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include "processing/dense/greedy_triangulator.h"

namespace {

std::vector<float> terrain(int side) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> rough(-0.05f, 0.05f);
    std::vector<float> heights(std::size_t(side) * std::size_t(side));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            heights[std::size_t(r) * std::size_t(side) + std::size_t(c)] =
                float(20.0 * std::sin(c / 80.0) * std::cos(r / 60.0) + 3.0 * std::sin(c / 9.0 + r / 13.0)) +
                rough(rng);
    return heights;
}

struct Triangle {
    double p[3][3];
};

// The largest |height - surface| over the grid cells covered by the triangles (in plan).
double largestVerticalError(const std::vector<Triangle>& triangles, const std::vector<float>& heights,
                            int side) {
    double worst = 0.0;
    for (const Triangle& t : triangles) {
        const double* a = t.p[0];
        const double* b = t.p[1];
        const double* c = t.p[2];
        const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        if (det == 0.0)
            continue;
        const int x0 = std::max(0, int(std::floor(std::min({a[0], b[0], c[0]}))));
        const int x1 = std::min(side - 1, int(std::ceil(std::max({a[0], b[0], c[0]}))));
        const int y0 = std::max(0, int(std::floor(std::min({a[1], b[1], c[1]}))));
        const int y1 = std::min(side - 1, int(std::ceil(std::max({a[1], b[1], c[1]}))));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double u = ((x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (y - a[1])) / det;
                const double v = ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / det;
                if (u < -1e-9 || v < -1e-9 || u + v > 1 + 1e-9)
                    continue;
                const double z = a[2] + u * (b[2] - a[2]) + v * (c[2] - a[2]);
                worst = std::max(worst,
                                 std::fabs(z - heights[std::size_t(y) * std::size_t(side) + std::size_t(x)]));
            }
    }
    return worst;
}

void BM_GreedyInsertion(benchmark::State& state) {
    const int side = int(state.range(0));
    const std::vector<float> heights = terrain(side);
    const std::int64_t targetFaces = std::int64_t(side - 1) * (side - 1);
    std::vector<Triangle> triangles;
    for (auto _ : state) {
        GreedyTriangulator triangulator(heights.data(), std::uint64_t(side), std::uint64_t(side));
        while (triangulator.insertedCount() < targetFaces / 2 && triangulator.insertNext()) {
        }
        state.PauseTiming();
        triangles.clear();
        for (const GreedyTriangulator::Face* f = triangulator.head(); f; f = f->next) {
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                t.p[k][0] = f->x[k];
                t.p[k][1] = f->y[k];
                t.p[k][2] = heights[std::size_t(f->y[k]) * std::size_t(side) + std::size_t(f->x[k])];
            }
            triangles.push_back(t);
        }
        state.ResumeTiming();
    }
    state.counters["faces"] = double(triangles.size());
    state.counters["max error"] = largestVerticalError(triangles, heights, side);
}

void BM_CgalEdgeCollapse(benchmark::State& state) {
    using Kernel = CGAL::Simple_cartesian<double>;
    using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
    const int side = int(state.range(0));
    const std::vector<float> heights = terrain(side);
    std::vector<Triangle> triangles;
    for (auto _ : state) {
        Mesh mesh;
        std::vector<Mesh::Vertex_index> vertex(heights.size());
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const std::size_t at = std::size_t(r) * std::size_t(side) + std::size_t(c);
                vertex[at] = mesh.add_vertex(Kernel::Point_3(c, r, heights[at]));
            }
        for (int r = 0; r + 1 < side; ++r)
            for (int c = 0; c + 1 < side; ++c) {
                const std::size_t at = std::size_t(r) * std::size_t(side) + std::size_t(c);
                mesh.add_face(vertex[at], vertex[at + 1], vertex[at + std::size_t(side) + 1]);
                mesh.add_face(vertex[at], vertex[at + std::size_t(side) + 1], vertex[at + std::size_t(side)]);
            }
        CGAL::Surface_mesh_simplification::Count_ratio_stop_predicate<Mesh> stop(0.5);
        CGAL::Surface_mesh_simplification::edge_collapse(mesh, stop);
        state.PauseTiming();
        triangles.clear();
        for (const auto f : mesh.faces()) {
            Triangle t;
            int k = 0;
            for (const auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
                const auto& p = mesh.point(v);
                t.p[k][0] = p.x();
                t.p[k][1] = p.y();
                t.p[k][2] = p.z();
                if (++k == 3)
                    break;
            }
            triangles.push_back(t);
        }
        state.ResumeTiming();
    }
    state.counters["faces"] = double(triangles.size());
    state.counters["max error"] = largestVerticalError(triangles, heights, side);
}

}  // namespace

BENCHMARK(BM_GreedyInsertion)->Arg(501)->Arg(1001)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CgalEdgeCollapse)->Arg(501)->Arg(1001)->Unit(benchmark::kMillisecond);
