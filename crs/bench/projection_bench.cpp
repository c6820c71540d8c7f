// Projections and geocentric conversion side by side with PROJ (benchmark-only
// peer): the same 1 M points inside each system's area of use, one thread on
// both sides, forward and inverse. Both sides build their projection once
// (Projector; a PJ from the system's PROJ string) and convert arrays; the
// "PerCall" rows show CoordinateSystem::forward, which builds its projection
// for every point as the callers of single points use it. PROJ runs its
// default (exact) algorithms, which match GeographicLib's accuracy; its faster
// +approx Transverse Mercator is less accurate and not used. Inputs are in
// each side's native units, prepared before timing: degrees for ours, radians
// for PROJ. Counter "points/s".
//
// What each side does per point. The PROJ strings of these five systems are
// single conversions (no pipeline, no datum step, no axis swap; "+units=m" is
// a factor of 1), so proj_trans_array runs PROJ's projection between its own
// longitude wrap and false origin. Ours runs Projector::forward or reverse:
// a switch on the method, the projection (conformal_projections.h for
// Transverse Mercator, Lambert conic and polar stereographic; the classes of
// oblique_projections.h for Hotine and the oblique stereographic), the false
// origin and a finiteness check. Where the two still differ, ours does more:
// it takes and gives degrees (a multiplication each way) and returns the
// meridian convergence and the point scale of every point, which PROJ's
// proj_trans does not compute (Transverse Mercator: the derivative series and
// one atan more per point). The inverse rows start from each side's own
// forward output of the same points. Both outputs are kept (DoNotOptimize
// after the loop) and every buffer is written before timing.

#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/projector.h"

namespace {

constexpr size_t kPoints = 1000000;
constexpr double kDegree = M_PI / 180;

struct Workload {
    CoordinateSystem system;
    std::vector<double> lat, lon;      // degrees, ours
    std::vector<PJ_COORD> geographic;  // radians, PROJ
    std::vector<double> x, y;          // ours forward output, metres
    std::vector<PJ_COORD> plane;       // PROJ forward output
    PJ_CONTEXT* ctx = nullptr;
    PJ* pj = nullptr;
};

// The PROJ string of an EPSG system without "+type=crs": a bare conversion
// from radians.
std::string projString(PJ_CONTEXT* ctx, const std::string& code) {
    PJ* crs = proj_create(ctx, code.c_str());
    std::string text = proj_as_proj_string(ctx, crs, PJ_PROJ_5, nullptr);
    proj_destroy(crs);
    const size_t type = text.find(" +type=crs");
    if (type != std::string::npos)
        text.erase(type);
    return text;
}

Workload& workload(const std::string& authority) {
    static std::map<std::string, Workload> cache;
    Workload& w = cache[authority];
    if (w.pj)
        return w;
    w.system.initFromAuthority(authority);
    w.ctx = proj_context_create();
    const std::string code = "EPSG:" + authority.substr(6);
    w.pj = proj_create(w.ctx, projString(w.ctx, code).c_str());
    double west = 0, south = 0, east = 0, north = 0;
    PJ* crs = proj_create(w.ctx, code.c_str());
    proj_get_area_of_use(w.ctx, crs, &west, &south, &east, &north, nullptr);
    proj_destroy(crs);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const Projector projector(w.system);
    for (size_t i = 0; i < kPoints; ++i) {
        const double lat = south + (north - south) * u(rng), lon = west + (east - west) * u(rng);
        w.lat.push_back(lat);
        w.lon.push_back(lon);
        w.geographic.push_back(proj_coord(lon * kDegree, lat * kDegree, 0, 0));
        ProjectedPoint p;
        projector.forward(lat, lon, p);
        w.x.push_back(p.x);
        w.y.push_back(p.y);
        w.plane.push_back(proj_trans(w.pj, PJ_FWD, w.geographic.back()));
    }
    return w;
}

void setRate(benchmark::State& state) {
    state.counters["points/s"] =
        benchmark::Counter(double(kPoints) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void OursForward(benchmark::State& state, const char* authority) {
    Workload& w = workload(authority);
    const Projector projector(w.system);
    std::vector<ProjectedPoint> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            projector.forward(w.lat[i], w.lon[i], out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state);
}

void OursForwardPerCall(benchmark::State& state, const char* authority) {
    Workload& w = workload(authority);
    std::vector<ProjectedPoint> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            w.system.forward(w.lat[i], w.lon[i], out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state);
}

void OursInverse(benchmark::State& state, const char* authority) {
    Workload& w = workload(authority);
    const Projector projector(w.system);
    std::vector<GeographicPoint> out(kPoints);
    for (auto _ : state) {
        for (size_t i = 0; i < kPoints; ++i)
            projector.reverse(w.x[i], w.y[i], out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state);
}

// proj_trans_array converts a whole array in place; a copy of the input is
// restored before each pass and is not timed.
void ProjTrans(benchmark::State& state, const char* authority, PJ_DIRECTION direction) {
    Workload& w = workload(authority);
    const std::vector<PJ_COORD>& input = direction == PJ_FWD ? w.geographic : w.plane;
    std::vector<PJ_COORD> data(input);
    for (auto _ : state) {
        state.PauseTiming();
        data = input;
        state.ResumeTiming();
        proj_trans_array(w.pj, direction, data.size(), data.data());
        benchmark::DoNotOptimize(data.data());
    }
    setRate(state);
}

void ProjForward(benchmark::State& state, const char* authority) {
    ProjTrans(state, authority, PJ_FWD);
}
void ProjInverse(benchmark::State& state, const char* authority) {
    ProjTrans(state, authority, PJ_INV);
}

// Geocentric conversion on WGS 84: geographic to geocentric and back, through
// CoordinateSystem::unproject and project of "EPSG::4326" against PROJ's cart.
struct GeocentricWorkload {
    CoordinateSystem wgs84;
    std::vector<vector3d> geographic, geocentric;  // ours: degrees scaled to the unit; metres
    std::vector<PJ_COORD> projGeographic, projGeocentric;
    PJ_CONTEXT* ctx = nullptr;
    PJ* cart = nullptr;
};

GeocentricWorkload& geocentricWorkload() {
    static GeocentricWorkload w;
    if (w.cart)
        return w;
    w.wgs84.initFromAuthority("EPSG::4326");
    w.ctx = proj_context_create();
    w.cart = proj_create(w.ctx, "+proj=cart +ellps=WGS84");
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), h(-100.0, 5000.0);
    for (size_t i = 0; i < kPoints; ++i) {
        const double la = lat(rng), lo = lon(rng), he = h(rng);
        // Geographic system coordinates are radians divided by the unit factor.
        const double f = w.wgs84.unit.factor;
        w.geographic.emplace_back(lo * kDegree / f, la * kDegree / f, he);
        w.geocentric.push_back(w.wgs84.unproject(w.geographic.back()));
        w.projGeographic.push_back(proj_coord(lo * kDegree, la * kDegree, he, 0));
        w.projGeocentric.push_back(proj_trans(w.cart, PJ_FWD, w.projGeographic.back()));
    }
    return w;
}

void OursGeocentric(benchmark::State& state, bool forward) {
    GeocentricWorkload& w = geocentricWorkload();
    std::vector<vector3d> out(kPoints);
    for (auto _ : state) {
        if (forward) {
            for (size_t i = 0; i < kPoints; ++i)
                out[i] = w.wgs84.unproject(w.geographic[i]);
        } else {
            for (size_t i = 0; i < kPoints; ++i)
                out[i] = w.wgs84.project(w.geocentric[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state);
}

void ProjGeocentric(benchmark::State& state, bool forward) {
    GeocentricWorkload& w = geocentricWorkload();
    const std::vector<PJ_COORD>& input = forward ? w.projGeographic : w.projGeocentric;
    std::vector<PJ_COORD> data(input);
    for (auto _ : state) {
        state.PauseTiming();
        data = input;
        state.ResumeTiming();
        proj_trans_array(w.cart, forward ? PJ_FWD : PJ_INV, data.size(), data.data());
        benchmark::DoNotOptimize(data.data());
    }
    setRate(state);
}

#define PROJECTION_BENCHMARKS(label, authority)                                             \
    BENCHMARK_CAPTURE(OursForward, label, authority)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(ProjForward, label, authority)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(OursForwardPerCall, label, authority)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(OursInverse, label, authority)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(ProjInverse, label, authority)->Unit(benchmark::kMillisecond)

PROJECTION_BENCHMARKS(UtmZone33N, "EPSG::32633");
PROJECTION_BENCHMARKS(LambertConic2SP, "EPSG::2154");
PROJECTION_BENCHMARKS(HotineVariantA, "EPSG::3078");
PROJECTION_BENCHMARKS(ObliqueStereographic, "EPSG::28992");
PROJECTION_BENCHMARKS(PolarStereographicB, "EPSG::3031");

BENCHMARK_CAPTURE(OursGeocentric, Forward, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjGeocentric, Forward, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OursGeocentric, Inverse, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ProjGeocentric, Inverse, false)->Unit(benchmark::kMillisecond);

}  // namespace
