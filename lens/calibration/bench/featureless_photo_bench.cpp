// The corner detection on photos without features (a lens cap, an over-exposed frame: one value
// throughout) and on noise of the same sizes, 640 x 720 to 4000 x 3000: its cost grows with the
// pixels, the four stage times and the corner count as counters. One thread. Also a gingham cloth
// at 4000 x 3000: no board, but a check of light, mid and dark squares whose lattices the
// detection grows and checks corner by corner before it refuses them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lens/calibration/chessboard_corners.h"

namespace lens {
namespace {

enum class Photo { oneValue, noise, gingham };

// Crossed bands `period` pixels wide, turned 4 degrees, each band darkening the cloth by 80, with
// a weave's noise; each pixel the mean of 2 x 2 samples, so the edges are soft.
std::vector<unsigned char> gingham(int width, int height, double period) {
    std::vector<unsigned char> pixels(std::size_t(width) * height);
    std::mt19937 random(7);
    const double c = std::cos(4.0 * 3.14159265358979 / 180), s = std::sin(4.0 * 3.14159265358979 / 180);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum = 0;
            for (const double dy : {0.25, 0.75})
                for (const double dx : {0.25, 0.75}) {
                    const double u = c * (x + dx) + s * (y + dy), v = -s * (x + dx) + c * (y + dy);
                    sum +=
                        235 - 80 * (int(std::floor(u / period)) & 1) - 80 * (int(std::floor(v / period)) & 1);
                }
            pixels[std::size_t(y) * width + x] = static_cast<unsigned char>(sum / 4 - 6 + int(random() % 13));
        }
    return pixels;
}

void detect(benchmark::State& state, Photo photo) {
    omp_set_num_threads(1);
    const int width = int(state.range(0)), height = int(state.range(1));
    std::vector<unsigned char> pixels(std::size_t(width) * height, 235);
    if (photo == Photo::noise) {
        std::mt19937 random(7);
        for (unsigned char& p : pixels)
            p = static_cast<unsigned char>(120 + random() % 16);
    } else if (photo == Photo::gingham) {
        pixels = gingham(width, height, 36);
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
    detect(state, Photo::oneValue);
}
void BM_Noise(benchmark::State& state) {
    detect(state, Photo::noise);
}
void BM_Gingham(benchmark::State& state) {
    detect(state, Photo::gingham);
}

#define LUMAK_FEATURELESS_SIZES \
    Args({640, 720})            \
        ->Args({1280, 1440})    \
        ->Args({1920, 2160})    \
        ->Args({4000, 3000})    \
        ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_OneValue)->LUMAK_FEATURELESS_SIZES;
BENCHMARK(BM_Noise)->LUMAK_FEATURELESS_SIZES;
BENCHMARK(BM_Gingham)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace lens
