// The corner detection on photos without features (a lens cap, an over-exposed frame: one value
// throughout) and on noise of the same sizes, 640 x 720 to 4000 x 3000: its cost grows with the
// pixels, the four stage times and the corner count as counters. One thread.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "lens/calibration/chessboard_corners.h"

namespace lens {
namespace {

void detect(benchmark::State& state, bool noise) {
    omp_set_num_threads(1);
    const int width = int(state.range(0)), height = int(state.range(1));
    std::vector<unsigned char> pixels(std::size_t(width) * height, 235);
    if (noise) {
        std::mt19937 random(7);
        for (unsigned char& p : pixels)
            p = static_cast<unsigned char>(120 + random() % 16);
    }
    ChessboardStageTimes stages;
    std::size_t corners = 0;
    for (auto _ : state) {
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        detectChessboardCorners(pixels.data(), width, width, height, 10, image, grid, &stages);
        corners = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["response_s"] = stages.response;
    state.counters["maxima_s"] = stages.maxima;
    state.counters["lattice_s"] = stages.lattice;
    state.counters["refine_s"] = stages.refine;
    state.counters["corners"] = double(corners);
    state.counters["pixels_per_s"] =
        benchmark::Counter(double(width) * height, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OneValue(benchmark::State& state) {
    detect(state, false);
}
void BM_Noise(benchmark::State& state) {
    detect(state, true);
}

#define LUMAK_FEATURELESS_SIZES \
    Args({640, 720})            \
        ->Args({1280, 1440})    \
        ->Args({1920, 2160})    \
        ->Args({4000, 3000})    \
        ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_OneValue)->LUMAK_FEATURELESS_SIZES;
BENCHMARK(BM_Noise)->LUMAK_FEATURELESS_SIZES;

}  // namespace
}  // namespace lens
