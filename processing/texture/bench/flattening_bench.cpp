// Chart flattening per method, one thread, on curved discs of about 1k, 10k and 100k triangles:
// the whole call, and its assembly and factorisation apart (counters in ms per chart). Beside it,
// CGAL's LSCM (Surface_mesh_parameterization with two pinned vertices, Eigen's SimplicialLDLT
// behind its normal equations, as CGAL picks when Eigen is enabled) on the same charts, and
// Eigen's SimplicialLDLT alone on our LSCM normal equations against our CHOLMOD LDLt.
//
// Both sides get the same positions (our floats, widened to double for CGAL), the same two pins
// and the same single thread; CGAL's mesh and uv map and our chart are built before timing, and
// both run under the same allocator settings (below).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/Two_vertices_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>
#include <Eigen/SparseCholesky>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "numerics/least_squares_system.h"
#include "numerics/sparse_matrix.h"
#include "processing/texture/atlas/abf_flattening.h"
#include "processing/texture/atlas/chart.h"
#include "processing/texture/atlas/conformal_layout.h"
#include "processing/texture/atlas/linear_abf_flattening.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace {

using Clock = std::chrono::steady_clock;

// glibc hands large freed blocks back to the system, and raises the size above which it maps
// blocks of their own only after one such block was freed. So a solve in a fresh process maps and
// faults its buffers anew every time (costly on a virtual machine), and a chart's figure depends on
// which benchmarks ran before it: the first ones measured the page faults, the later ones not.
// Fixed settings, the same for every benchmark and both sides, keep freed memory in the process,
// as it is during a long run over many charts.
const bool kAllocatorSettled = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Fixture {
    std::shared_ptr<geom::Chart> chart;
    std::int32_t pinA = -1, pinB = -1;
};

// A bump of height a quarter of its side: a curved disc that no method lays out without distortion.
const Fixture& fixture(int triangles) {
    static std::map<int, Fixture> cache;
    Fixture& f = cache[triangles];
    if (!f.chart) {
        const int n = static_cast<int>(std::lround(std::sqrt(triangles / 2.0)));
        f.chart = geom::synthetic::bumpPatch(n, n, 0.25 * n);
        f.chart->rebuildAdjacency();
        f.chart->findBoundaryPins(f.pinA, f.pinB);
    }
    return f;
}

void setChartCounters(benchmark::State& state, const geom::Chart& chart) {
    state.counters["triangles"] = static_cast<double>(chart.triangles.size());
}

// --- Least-squares conformal maps, ours ---

void BM_Lscm(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!f.chart->flattenLscm(f.pinA, f.pinB)) {
            state.SkipWithError("flattening failed");
            break;
        }
    }
    setChartCounters(state, *f.chart);
}

// Rows and normal equations.
void BM_LscmAssembly(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const geom::Chart& chart = *f.chart;
    for (auto _ : state) {
        LeastSquaresSystem system(2 * chart.triangles.size(), 2 * chart.vertices.size());
        SparseMatrix normal;
        std::vector<double> rhs;
        geom::prepareLayoutSystem(chart, f.pinA, f.pinB, system);
        geom::addConformalRows(chart, system);
        system.formNormalEquations(normal, rhs);
        benchmark::DoNotOptimize(rhs.data());
    }
    setChartCounters(state, chart);
}

struct NormalEquations {
    std::unique_ptr<LeastSquaresSystem> system;
    SparseMatrix normal;
    std::vector<double> rhs;
};

NormalEquations lscmNormalEquations(const Fixture& f) {
    const geom::Chart& chart = *f.chart;
    NormalEquations e;
    e.system = std::make_unique<LeastSquaresSystem>(2 * chart.triangles.size(), 2 * chart.vertices.size());
    geom::prepareLayoutSystem(chart, f.pinA, f.pinB, *e.system);
    geom::addConformalRows(chart, *e.system);
    e.system->formNormalEquations(e.normal, e.rhs);
    return e;
}

// CHOLMOD's simplicial LDLt: analysis, factorisation and solve of the normal equations.
void BM_LscmFactorisation(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    NormalEquations e = lscmNormalEquations(f);
    for (auto _ : state) {
        if (!e.system->solveNormalEquations(e.normal, e.rhs)) {
            state.SkipWithError("solve failed");
            break;
        }
    }
    state.counters["unknowns"] = static_cast<double>(e.normal.rowCount());
}

// Eigen's SimplicialLDLT (AMD ordering) on the same normal equations, its lower triangle filled.
void BM_EigenLdltOnLscmNormalEquations(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    NormalEquations e = lscmNormalEquations(f);
    const Eigen::Index n = static_cast<Eigen::Index>(e.normal.rowCount());
    std::vector<Eigen::Triplet<double>> triplets;
    for (std::uint64_t r = 0; r < e.normal.rowCount(); ++r) {
        const SparseRow& row = e.normal.row(r);
        for (std::uint64_t k = 0; k < row.count; ++k) {
            triplets.emplace_back(static_cast<Eigen::Index>(r),
                                  static_cast<Eigen::Index>(row.entries[k].column), row.entries[k].value);
        }
    }
    Eigen::SparseMatrix<double> a(n, n);
    a.setFromTriplets(triplets.begin(), triplets.end());
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(e.rhs.data(), n);
    Eigen::VectorXd x(n);
    for (auto _ : state) {
        Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(a);
        if (ldlt.info() != Eigen::Success) {
            state.SkipWithError("factorisation failed");
            break;
        }
        x = ldlt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["unknowns"] = static_cast<double>(n);
}

// --- Least-squares conformal maps, CGAL ---

using Kernel = CGAL::Simple_cartesian<double>;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using VertexIndex = SurfaceMesh::Vertex_index;
namespace SMP = CGAL::Surface_mesh_parameterization;

void BM_CgalLscm(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    const geom::Chart& chart = *f.chart;
    SurfaceMesh mesh;
    std::vector<VertexIndex> vertices;
    for (const geom::ChartVertex& v : chart.vertices) {
        vertices.push_back(mesh.add_vertex(Kernel::Point_3(v.x, v.y, v.z)));
    }
    for (const geom::ChartTriangle& t : chart.triangles) {
        mesh.add_face(vertices[t.vertex[0]], vertices[t.vertex[1]], vertices[t.vertex[2]]);
    }
    const auto border = CGAL::Polygon_mesh_processing::longest_border(mesh).first;
    auto uv = mesh.add_property_map<VertexIndex, Kernel::Point_2>("v:uv").first;
    using Border = SMP::Two_vertices_parameterizer_3<SurfaceMesh>;
    using Lscm = SMP::LSCM_parameterizer_3<SurfaceMesh, Border>;
    for (auto _ : state) {
        const SMP::Error_code status =
            SMP::parameterize(mesh, Lscm(Border(vertices[f.pinA], vertices[f.pinB])), border, uv);
        if (status != SMP::OK) {
            state.SkipWithError("CGAL parameterisation failed");
            break;
        }
    }
    setChartCounters(state, chart);
}

// --- ABF++ ---

void BM_Abf(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!f.chart->flattenAbf(f.pinA, f.pinB)) {
            state.SkipWithError("flattening failed");
            break;
        }
    }
    setChartCounters(state, *f.chart);
}

// The same work step by step: set-up, then per Newton step the residuals with the reduced system
// (assembly), its LDLt (factorisation) and the update, then the layout from the angles.
void BM_AbfPhases(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    double setUp = 0, assembly = 0, factorisation = 0, update = 0, layout = 0, steps = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        geom::AbfSolver solver(*f.chart);
        setUp += millisecondsSince(t);
        bool ok = true;
        while (true) {
            t = Clock::now();
            const geom::AbfSolver::Status assembled = solver.assemble();
            assembly += millisecondsSince(t);
            if (assembled != geom::AbfSolver::Status::Continue) {
                ok = assembled == geom::AbfSolver::Status::Converged;
                break;
            }
            t = Clock::now();
            ok = solver.solveReduced();
            factorisation += millisecondsSince(t);
            if (!ok) {
                break;
            }
            t = Clock::now();
            const geom::AbfSolver::Status stepped = solver.update();
            update += millisecondsSince(t);
            if (stepped != geom::AbfSolver::Status::Continue) {
                ok = stepped == geom::AbfSolver::Status::Converged;
                break;
            }
        }
        t = Clock::now();
        ok = ok && f.chart->layoutFromAngles(f.pinA, f.pinB, solver.angles());
        layout += millisecondsSince(t);
        steps += solver.steps();
        if (!ok) {
            state.SkipWithError("flattening failed");
            break;
        }
    }
    const auto perChart = benchmark::Counter::kAvgIterations;
    state.counters["setup_ms"] = benchmark::Counter(setUp, perChart);
    state.counters["assembly_ms"] = benchmark::Counter(assembly, perChart);
    state.counters["factorisation_ms"] = benchmark::Counter(factorisation, perChart);
    state.counters["update_ms"] = benchmark::Counter(update, perChart);
    state.counters["layout_ms"] = benchmark::Counter(layout, perChart);
    state.counters["newton_steps"] = benchmark::Counter(steps, perChart);
    setChartCounters(state, *f.chart);
}

// --- Linear ABF ---

void BM_LinearAbf(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!f.chart->flattenLinearAbf(f.pinA, f.pinB)) {
            state.SkipWithError("flattening failed");
            break;
        }
    }
    setChartCounters(state, *f.chart);
}

void BM_LinearAbfPhases(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    double setUp = 0, assembly = 0, factorisation = 0, correction = 0, layout = 0;
    for (auto _ : state) {
        Clock::time_point t = Clock::now();
        geom::LinearAbfSolver solver(*f.chart);
        setUp += millisecondsSince(t);
        t = Clock::now();
        solver.assemble();
        assembly += millisecondsSince(t);
        t = Clock::now();
        bool ok = solver.solve();
        factorisation += millisecondsSince(t);
        t = Clock::now();
        ok = ok && solver.correct();
        correction += millisecondsSince(t);
        t = Clock::now();
        ok = ok && f.chart->layoutFromAngles(f.pinA, f.pinB, solver.angles());
        layout += millisecondsSince(t);
        if (!ok) {
            state.SkipWithError("flattening failed");
            break;
        }
    }
    const auto perChart = benchmark::Counter::kAvgIterations;
    state.counters["setup_ms"] = benchmark::Counter(setUp, perChart);
    state.counters["assembly_ms"] = benchmark::Counter(assembly, perChart);
    state.counters["factorisation_ms"] = benchmark::Counter(factorisation, perChart);
    state.counters["correction_ms"] = benchmark::Counter(correction, perChart);
    state.counters["layout_ms"] = benchmark::Counter(layout, perChart);
    setChartCounters(state, *f.chart);
}

// The layout from angles alone (the last phase of both angle-based methods): rows and normal
// equations, then the factorisation.
void BM_AngleLayout(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    geom::LinearAbfSolver solver(*f.chart);
    solver.run();
    const std::vector<double> angles = solver.angles();
    for (auto _ : state) {
        if (!f.chart->layoutFromAngles(f.pinA, f.pinB, angles)) {
            state.SkipWithError("layout failed");
            break;
        }
    }
    setChartCounters(state, *f.chart);
}

void chartSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Lscm)->Apply(chartSizes);
BENCHMARK(BM_CgalLscm)->Apply(chartSizes);
BENCHMARK(BM_LscmAssembly)->Apply(chartSizes);
BENCHMARK(BM_LscmFactorisation)->Apply(chartSizes);
BENCHMARK(BM_EigenLdltOnLscmNormalEquations)->Apply(chartSizes);
BENCHMARK(BM_Abf)->Apply(chartSizes);
BENCHMARK(BM_AbfPhases)->Apply(chartSizes);
BENCHMARK(BM_LinearAbf)->Apply(chartSizes);
BENCHMARK(BM_LinearAbfPhases)->Apply(chartSizes);
BENCHMARK(BM_AngleLayout)->Apply(chartSizes);

}  // namespace
