// Geoid lookups side by side with GeographicLib's Geoid in two set-ups: as its
// GeoidEval tool sets it up by default (cubic interpolation, read from the
// file, no cache) and with the whole grid cached (CacheAll, its fastest
// documented form, which our kept model matches). The grid is the EGM96
// 15-minute grid PROJ ships (proj-data), written once as "egm96-15.pgm" into a
// temporary geoid folder. The same 100 k random points on every side, one
// thread; grids are loaded before timing on both cached sides. "OursModel"
// evaluates through the model openGeoid keeps (what an export converting many
// points holds); "OursPerCall" is egm96GeoidHeight, which looks the kept model
// up and prints a line on every call (its output goes to a discarded buffer),
// on 1000 points. Counter "points/s".

#include <benchmark/benchmark.h>
#include <GeographicLib/Geoid.hpp>

#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "crs/geoid.h"
#include "crs/geoid_test_grid.h"

namespace {

struct Points {
    std::vector<double> lat, lon;
};

const Points& points() {
    static Points p;
    if (!p.lat.empty())
        return p;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
    for (int i = 0; i < 100000; ++i) {
        p.lat.push_back(lat(rng));
        p.lon.push_back(lon(rng));
    }
    return p;
}

// The geoid folder with the grid, made on first use and removed at exit.
const std::string& folder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            path =
                std::filesystem::temp_directory_path() / ("lumak_geoid_bench_" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
            geoid_test::Egm96Gtx egm96;
            if (!egm96.load()) {
                std::cerr << "no " << geoid_test::kEgm96Gtx << " (proj-data)\n";
                std::exit(1);
            }
            egm96.writeGeoidGrid(path / "egm96-15.pgm");
            setGeoidPath(path.string() + "/");
        }
        ~Folder() { std::filesystem::remove_all(path); }
    };
    static Folder f;
    static const std::string text = f.path.string() + "/";
    return text;
}

void setRate(benchmark::State& state, size_t n) {
    state.counters["points/s"] =
        benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void OursModel(benchmark::State& state) {
    folder();
    const Points& p = points();
    const auto model = openGeoid(GeoidEgm96);
    std::vector<double> out(p.lat.size());
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (*model)(p.lat[i], p.lon[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}

void GeoidEvalDefaults(benchmark::State& state) {
    const std::string& path = folder();
    const Points& p = points();
    const GeographicLib::Geoid geoid("egm96-15", path, true, false);
    std::vector<double> out(p.lat.size());
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = geoid(p.lat[i], p.lon[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}

void GeographicLibCached(benchmark::State& state) {
    const std::string& path = folder();
    const Points& p = points();
    const GeographicLib::Geoid geoid("egm96-15", path, true, false);
    geoid.CacheAll();
    std::vector<double> out(p.lat.size());
    for (auto _ : state) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = geoid(p.lat[i], p.lon[i]);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, out.size());
}

void OursPerCall(benchmark::State& state) {
    folder();
    const Points& p = points();
    const size_t n = 1000;
    std::vector<double> out(n);
    std::ostringstream discarded;
    std::streambuf* const saved = std::cout.rdbuf(discarded.rdbuf());
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            out[i] = egm96GeoidHeight(p.lon[i], p.lat[i]);
        benchmark::DoNotOptimize(out.data());
        state.PauseTiming();
        discarded.str(std::string());
        state.ResumeTiming();
    }
    std::cout.rdbuf(saved);
    setRate(state, n);
}

BENCHMARK(OursModel)->Unit(benchmark::kMillisecond);
BENCHMARK(GeoidEvalDefaults)->Unit(benchmark::kMillisecond);
BENCHMARK(GeographicLibCached)->Unit(benchmark::kMillisecond);
BENCHMARK(OursPerCall)->Unit(benchmark::kMillisecond);

}  // namespace
