// Corner detection on synthetic boards of many corners: about 2,000 in a 1000 x 750 photo and
// 4,500 in a 4000 x 3000 one. Its cost grows with the pixels and the corners, not with their
// product; the four stage times, the corner count and the longest time between two checkpoints
// (how late a cancel is heard) as counters. One thread and all of them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/synthetic_chessboard.h"
#include "numerics/random.h"

namespace lens {
namespace {

std::vector<unsigned char> board(int width, int height, double cell) {
    SynthesisParameters parameters;
    parameters.fx = parameters.fy = 1.2 * width;
    parameters.k1 = -0.05;
    parameters.cellSize = cell;
    parameters.maxTilt = 0.3;
    parameters.blur = 1.0;
    parameters.noise = 6.0;
    seedRandom15(3);
    std::vector<unsigned char> pixels(std::size_t(width) * height);
    synthesizeChessboardImage(pixels.data(), width, width, height, parameters);
    return pixels;
}

void BM_ManyCorners(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1)), threads = int(state.range(3));
    const std::vector<unsigned char> pixels = board(width, height, double(state.range(2)));
    const int before = omp_get_max_threads();
    if (threads > 0)
        omp_set_num_threads(threads);
    ChessboardStageTimes stages;
    std::size_t corners = 0;
    // The longest time between two checkpoints: how late a cancel may be heard.
    double longestGap = 0;
    auto last = std::chrono::steady_clock::now();
    const std::function<void()> checkpoint = [&] {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
        last = now;
    };
    for (auto _ : state) {
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> grid;
        last = std::chrono::steady_clock::now();
        detectChessboardCorners(pixels.data(), width, width, height, 10, image, grid, &stages, nullptr,
                                checkpoint);
        corners = image.size();
        benchmark::DoNotOptimize(image.data());
    }
    omp_set_num_threads(before);
    state.counters["response_s"] = stages.response;
    state.counters["maxima_s"] = stages.maxima;
    state.counters["lattice_s"] = stages.lattice;
    state.counters["refine_s"] = stages.refine;
    state.counters["corners"] = double(corners);
    state.counters["longest_gap_s"] = longestGap;
}

// Width, height, cell size in pixels, threads (0: all).
BENCHMARK(BM_ManyCorners)
    ->Args({1000, 750, 19, 1})
    ->Args({4000, 3000, 52, 1})
    ->Args({4000, 3000, 52, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace lens
