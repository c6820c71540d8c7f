// The corner detection on photos without features (a lens cap, an over-exposed frame: one value
// throughout) and on noise of the same sizes, 640 x 720 to 4000 x 3000: its cost grows with the
// pixels, the four stage times and the corner count as counters. One thread. Also a gingham cloth
// at 4000 x 3000: no board, but a check of light, mid and dark squares whose lattices the
// detection grows and checks corner by corner before it refuses them, and a line drawing at
// 4000 x 3000: strokes whose crossings grow lattices of a few corners, which the detection also
// reads as a board with codes in its white squares before it refuses them. And a photo of 12-pixel
// black and white modules at random (a printed code), 1600 x 1200 and 640 x 480: their meeting
// points grow lattices read plain and with codes, with no board in them.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lens/calibration/chessboard_corners.h"

namespace lens {
namespace {

enum class Photo { oneValue, noise, gingham, lines, modules };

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

// 400 straight strokes 1 to 6 pixels wide of random greys over a flat grey, with soft edges and a
// sensor's noise.
std::vector<unsigned char> lineDrawing(int width, int height) {
    std::mt19937 random(11);
    const auto uniform = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(random); };
    std::vector<float> grey(std::size_t(width) * height, float(uniform(40, 200)));
    std::vector<int> stroke(grey.size(), -1);  // the last stroke that covered each pixel
    for (int line = 0; line < 400; ++line) {
        const double x0 = uniform(0, width), y0 = uniform(0, height);
        const double dx = uniform(0, width) - x0, dy = uniform(0, height) - y0;
        const double half = 0.5 * uniform(1, 6), value = uniform(0, 255), length = std::hypot(dx, dy);
        if (length < 1)
            continue;
        for (double t = 0; t <= length; t += 1.0) {
            const double cx = x0 + dx * t / length, cy = y0 + dy * t / length;
            for (int y = std::max(0, int(cy - half - 1)); y <= std::min(height - 1, int(cy + half + 1)); ++y)
                for (int x = std::max(0, int(cx - half - 1)); x <= std::min(width - 1, int(cx + half + 1));
                     ++x) {
                    const std::size_t i = std::size_t(y) * width + x;
                    const double s =
                        std::clamp(((x - x0) * dx + (y - y0) * dy) / (length * length), 0.0, 1.0);
                    const double cover =
                        std::clamp(half + 0.5 - std::hypot(x - x0 - s * dx, y - y0 - s * dy), 0.0, 1.0);
                    if (stroke[i] == line || cover <= 0)
                        continue;
                    stroke[i] = line;
                    grey[i] = float(grey[i] * (1 - cover) + value * cover);
                }
        }
    }
    std::normal_distribution<float> noise(0.0f, 3.0f);
    std::vector<unsigned char> pixels(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
        pixels[i] = static_cast<unsigned char>(std::clamp(grey[i] + noise(random), 0.0f, 255.0f));
    return pixels;
}

// Square modules `size` pixels wide, black or white at random, with a sensor's noise.
std::vector<unsigned char> modules(int width, int height, int size) {
    std::mt19937 random(5);
    std::vector<char> dark(std::size_t((width + size - 1) / size) * ((height + size - 1) / size));
    for (char& d : dark)
        d = char(random() & 1);
    std::vector<unsigned char> pixels(std::size_t(width) * height);
    const int across = (width + size - 1) / size;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y) * width + x] = static_cast<unsigned char>(
                (dark[std::size_t(y / size) * across + x / size] ? 20 : 230) - 3 + int(random() % 7));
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
    } else if (photo == Photo::lines) {
        pixels = lineDrawing(width, height);
    } else if (photo == Photo::modules) {
        pixels = modules(width, height, 12);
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
void BM_LineDrawing(benchmark::State& state) {
    detect(state, Photo::lines);
}
void BM_Modules(benchmark::State& state) {
    detect(state, Photo::modules);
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
BENCHMARK(BM_LineDrawing)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Modules)->Args({640, 480})->Args({1600, 1200})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lens
