// The atlas pipeline, one thread.
//
// BM_AtlasPhases: the driver's loop on a closed, curved mesh of about 100k and 1M triangles (a
// subdivided cube pushed onto the sphere), with the time of each phase as counters in seconds:
// cutting (shape proxies, border straightening, split), flattening (readiness, pins and LSCM),
// check (the chart check with its coverage raster, orientation and the page-extent test) and
// packing (one page at 1024). The loop is the driver's own sequence of public steps, timed apart.
//
// BM_Packing / BM_PackingAttempt: the packer on 1k and 10k random rectangles and L shapes at 1024,
// automatic scale, one page; the whole search, and one attempt just above its final side (ns per
// chart and rotation).
//
// BM_PipelineWithoutCutting, BM_Lscm and BM_CgalLscm: no atlas packer is packaged for Debian, so
// the peer is CGAL's LSCM (Surface_mesh_parameterization, two pinned vertices, Eigen behind it) on
// the charts that the 100k run accepted. BM_Lscm flattens the same charts with the same pins on
// our side, the same work as CGAL's; BM_PipelineWithoutCutting runs the whole driver on them
// (flattening, check, orientation and packing; none is cut again), which CGAL has no counterpart
// of. Charts, meshes and uv maps are built before timing on both sides.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Two_vertices_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "foundation/elapsed.h"
#include "processing/texture/atlas/chart.h"
#include "processing/texture/atlas/chart_check.h"
#include "processing/texture/atlas/chart_packer.h"
#include "processing/texture/atlas/chart_pipeline.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace {

using Clock = std::chrono::steady_clock;

// Freed memory stays in the process, as in a long run over many charts (see flattening_bench.cpp).
const bool kAllocatorSettled = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

// 12·n² triangles on the unit sphere.
std::shared_ptr<geom::Chart> roundCube(int n) {
    std::shared_ptr<geom::Chart> chart = geom::synthetic::cube(n);
    for (geom::ChartVertex& v : chart->vertices) {
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        v.x /= length;
        v.y /= length;
        v.z /= length;
    }
    return chart;
}

std::shared_ptr<geom::Chart> copyOf(const geom::Chart& chart) {
    return std::make_shared<geom::Chart>(chart);
}

struct PhaseTimes {
    double cutting = 0.0, flattening = 0.0, check = 0.0, packing = 0.0;
    geom::ChartList accepted;  // copies taken before packing, with their 3D positions
    bool packed = false;
};

// The driver's loop (ChartPipeline::run) with default settings, each phase timed apart.
PhaseTimes runTimed(const std::shared_ptr<geom::Chart>& mesh) {
    PhaseTimes times;
    geom::ChartPipeline pipeline;
    pipeline.verbose = 0;
    pipeline.addChart(mesh);
    double area = 0.0;
    for (const auto& c : pipeline.queue) {
        area += c->surfaceArea();
    }
    const double scale = 1.0 / std::sqrt(2.0 * area / static_cast<double>(pipeline.pageCount));
    while (!pipeline.queue.empty()) {
        const std::shared_ptr<geom::Chart> chart = pipeline.queue.front();
        pipeline.queue.pop_front();
        Clock::time_point start = Clock::now();
        bool accepted = pipeline.isChartReady(*chart) && pipeline.flattenChart(*chart);
        times.flattening += secondsSince(start);
        if (accepted) {
            start = Clock::now();
            geom::ChartCheck check;
            accepted = check.check(*chart, static_cast<std::uint64_t>(pipeline.resolution));
            if (accepted) {
                chart->orientAndScale(scale);
                const geom::UvBounds b = chart->uvBounds();
                accepted =
                    !(std::max(b.maxU - b.minU, b.maxV - b.minV) > 0.8f && chart->triangles.size() > 1);
            }
            times.check += secondsSince(start);
        }
        if (accepted) {
            pipeline.charts.push_back(chart);
            continue;
        }
        start = Clock::now();
        const bool split = pipeline.splitChart(*chart);
        times.cutting += secondsSince(start);
        if (!split) {
            for (geom::ChartVertex& v : chart->vertices) {
                v.u = v.v = 0.0f;
            }
            pipeline.charts.push_back(chart);
        }
    }
    for (const auto& c : pipeline.charts) {
        times.accepted.push_back(copyOf(*c));
    }
    const Clock::time_point start = Clock::now();
    geom::ChartPacker packer;
    times.packed = packer.pack(pipeline.charts, 1, 0.0, pipeline.resolution);
    times.packing = secondsSince(start);
    return times;
}

void BM_AtlasPhases(benchmark::State& state) {
    const std::shared_ptr<geom::Chart> source = roundCube(static_cast<int>(state.range(0)));
    PhaseTimes total;
    std::size_t charts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<geom::Chart> mesh = copyOf(*source);
        state.ResumeTiming();
        PhaseTimes t = runTimed(mesh);
        if (!t.packed) {
            state.SkipWithError("packing failed");
            break;
        }
        total.cutting += t.cutting;
        total.flattening += t.flattening;
        total.check += t.check;
        total.packing += t.packing;
        charts = t.accepted.size();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["triangles"] = static_cast<double>(source->triangles.size());
    state.counters["charts"] = static_cast<double>(charts);
    state.counters["cutting_s"] = total.cutting / runs;
    state.counters["flattening_s"] = total.flattening / runs;
    state.counters["check_s"] = total.check / runs;
    state.counters["packing_s"] = total.packing / runs;
}
BENCHMARK(BM_AtlasPhases)->Arg(91)->Arg(289)->Unit(benchmark::kSecond)->Iterations(1);

// --- Packing ---

geom::ChartList randomCharts(int count) {
    std::mt19937 rng(static_cast<unsigned>(count));
    std::uniform_real_distribution<double> size(0.2, 2.0), ratio(0.15, 0.6);
    geom::ChartList charts;
    for (int i = 0; i < count; ++i) {
        const double a = size(rng), t = a * ratio(rng);
        std::vector<geom::synthetic::Point> points;
        std::vector<geom::synthetic::Face> faces;
        if (i % 2) {
            points = {{0, 0, 0}, {a, 0, 0}, {a, t, 0}, {0, t, 0}};
            faces = {{0, 1, 2}, {0, 2, 3}};
        } else {
            points = {{0, 0, 0}, {a, 0, 0}, {a, t, 0}, {t, t, 0}, {t, a, 0}, {0, a, 0}};
            faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
        }
        charts.push_back(geom::synthetic::makeChart(points, faces));
        for (geom::ChartVertex& v : charts.back()->vertices) {
            v.u = v.x;
            v.v = v.y;
        }
    }
    return charts;
}

void BM_Packing(benchmark::State& state) {
    const geom::ChartList source = randomCharts(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        geom::ChartList charts;
        for (const auto& c : source) {
            charts.push_back(copyOf(*c));
        }
        geom::ChartPacker packer;
        state.ResumeTiming();
        if (!packer.pack(charts, 1, 0.0, 1024)) {
            state.SkipWithError("packing failed");
            break;
        }
    }
    state.counters["charts"] = static_cast<double>(source.size());
}
BENCHMARK(BM_Packing)->Arg(1000)->Arg(10000)->Unit(benchmark::kSecond)->Iterations(1);

// One attempt at the side the search ends with.
void BM_PackingAttempt(benchmark::State& state) {
    geom::ChartList charts = randomCharts(static_cast<int>(state.range(0)));
    geom::ChartPacker packer;
    packer.pack(charts, 1, 0.0, 1024);
    // The charts now carry page coordinates; a page of side 1.02 (in those units) leaves room for
    // the rounding of the write-back.
    if (!packer.tryPack(1.02, 1, 1024)) {
        state.SkipWithError("no fit at the final side");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(packer.tryPack(1.02, 1, 1024));
    }
    // Inverted rate: seconds per unit, with the unit scaled so that it reads in nanoseconds.
    state.counters["ns_per_chart_rotation"] =
        benchmark::Counter(static_cast<double>(charts.size()) * packer.rotationCount * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PackingAttempt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// --- The same charts without cutting, against CGAL's LSCM ---

// The charts the 100k run accepted with more than three triangles (discs, each flattened whole).
const geom::ChartList& acceptedCharts() {
    static const geom::ChartList charts = [] {
        geom::ChartList discs;
        for (const auto& c : runTimed(roundCube(91)).accepted) {
            if (c->triangles.size() > 3) {
                c->parameterized = false;
                discs.push_back(c);
            }
        }
        return discs;
    }();
    return charts;
}

struct Pins {
    std::int32_t a = -1, b = -1;
};

Pins pinsOf(geom::Chart& chart) {
    Pins p;
    chart.findBoundaryPins(p.a, p.b);
    if (p.a == -1 || p.b == -1) {
        chart.findProjectionPins(p.a, p.b);
    }
    return p;
}

void setChartCounters(benchmark::State& state, const geom::ChartList& charts) {
    double triangles = 0.0;
    for (const auto& c : charts) {
        triangles += static_cast<double>(c->triangles.size());
    }
    state.counters["charts"] = static_cast<double>(charts.size());
    state.counters["triangles"] = triangles;
}

void BM_PipelineWithoutCutting(benchmark::State& state) {
    const geom::ChartList& source = acceptedCharts();
    std::size_t out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        geom::ChartPipeline pipeline;
        pipeline.verbose = 0;
        for (const auto& c : source) {
            pipeline.queue.push_back(copyOf(*c));
            pipeline.totalFaces += c->triangles.size();
        }
        state.ResumeTiming();
        if (!pipeline.run()) {
            state.SkipWithError("pipeline failed");
            break;
        }
        out = pipeline.charts.size();
    }
    setChartCounters(state, source);
    state.counters["charts_out"] = static_cast<double>(out);
}
BENCHMARK(BM_PipelineWithoutCutting)->Unit(benchmark::kMillisecond);

void BM_Lscm(benchmark::State& state) {
    const geom::ChartList& source = acceptedCharts();
    geom::ChartList charts;
    std::vector<Pins> pins;
    for (const auto& c : source) {
        charts.push_back(copyOf(*c));
        pins.push_back(pinsOf(*charts.back()));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < charts.size(); ++i) {
            if (!charts[i]->flattenLscm(pins[i].a, pins[i].b)) {
                state.SkipWithError("flattening failed");
                return;
            }
        }
    }
    setChartCounters(state, source);
}
BENCHMARK(BM_Lscm)->Unit(benchmark::kMillisecond);

using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using VertexIndex = SurfaceMesh::Vertex_index;
namespace SMP = CGAL::Surface_mesh_parameterization;

struct CgalChart {
    SurfaceMesh mesh;
    std::vector<VertexIndex> vertices;
    SurfaceMesh::Halfedge_index border;
    SurfaceMesh::Property_map<VertexIndex, Kernel::Point_2> uv;
    Pins pins;
};

void BM_CgalLscm(benchmark::State& state) {
    const geom::ChartList& source = acceptedCharts();
    std::vector<std::unique_ptr<CgalChart>> charts;
    for (const auto& c : source) {
        auto g = std::make_unique<CgalChart>();
        std::shared_ptr<geom::Chart> copy = copyOf(*c);
        g->pins = pinsOf(*copy);  // the same pins as ours
        for (const geom::ChartVertex& v : c->vertices) {
            g->vertices.push_back(g->mesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
        }
        for (const geom::ChartTriangle& t : c->triangles) {
            g->mesh.add_face(g->vertices[t.vertex[0]], g->vertices[t.vertex[1]], g->vertices[t.vertex[2]]);
        }
        g->border = CGAL::Polygon_mesh_processing::longest_border(g->mesh).first;
        g->uv = g->mesh.add_property_map<VertexIndex, Kernel::Point_2>("v:uv").first;
        charts.push_back(std::move(g));
    }
    using Border = SMP::Two_vertices_parameterizer_3<SurfaceMesh>;
    using Lscm = SMP::LSCM_parameterizer_3<SurfaceMesh, Border>;
    for (auto _ : state) {
        for (auto& g : charts) {
            const SMP::Error_code status = SMP::parameterize(
                g->mesh, Lscm(Border(g->vertices[g->pins.a], g->vertices[g->pins.b])), g->border, g->uv);
            if (status != SMP::OK) {
                state.SkipWithError("CGAL parameterisation failed");
                return;
            }
        }
    }
    setChartCounters(state, source);
}
BENCHMARK(BM_CgalLscm)->Unit(benchmark::kMillisecond);

}  // namespace
