#pragma once

// Shared by the image kernel tests: a photo-like fixture and a digest of a
// kernel's exact output bits, checked at every OpenMP thread count. The
// digests were recorded from the serial scalar kernels, so a faster form that
// changes any bit, or a split of the rows that does, fails them.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "numerics/cpu_feature_levels_test_util.h"
#include "numerics/cpu_features.h"

namespace kernel_test {

// FNV-1a over the bytes.
inline std::uint64_t digest(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

template <typename T>
std::uint64_t digest(const std::vector<T>& v) {
    return digest(v.data(), v.size() * sizeof(T));
}

// n uniformly random bytes from seed.
inline std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> b(n);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng() & 0xFF);
    return b;
}

// A width x height image of interleaved channels, rows stride samples apart
// (the padding holds a marker): crossed ramps, a flat disc with hard edges
// (ties), level noise; float images also get sub-level fractions. Integer
// arithmetic and the generator's raw output only, so every platform builds
// the same bits.
template <typename T>
std::vector<T> scene(int width, int height, int channels, std::size_t stride, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> img(stride * static_cast<std::size_t>(height), T(77));
    const int cx = width / 3, cy = height / 2, radius = std::max(2, std::min(width, height) / 4);
    auto triangle = [](int t, int period) {
        const int m = t % (2 * period);
        return m < period ? m : 2 * period - m;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                int level = 30 + triangle(3 * x + 11 * c, 110) + triangle(2 * y + 5 * c, 70);
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius)
                    level = 240 - 20 * c;
                level = std::min(std::max(level + static_cast<int>(rng() % 9) - 4, 0), 255);
                double v = level;
                if (std::is_floating_point<T>::value)
                    v += static_cast<double>(rng() % 1000) / 1024.0;
                img[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels + c] =
                    static_cast<T>(v);
            }
    return img;
}

// Thread counts the row splits are checked at, from 1 to 64: the counts up to
// a workstation's cores that split the small fixtures differently, and more
// threads than a fixture has bands.
constexpr int kThreadCounts[] = {1, 2, 3, 4, 7, 8, 13, 64};

// Runs run() at each of those OpenMP thread counts with every vector path the
// processor has, then at two of them at each lower instruction-set level down to
// the scalar form, and expects the digest of its result every time. Restores the
// thread count and the paths afterwards.
template <typename Run>
void expectDigestAtEveryThreadCount(std::uint64_t expected, Run run) {
    const int savedThreads = omp_get_max_threads();
    auto check = [&](int threads, const char* paths) {
        omp_set_num_threads(threads);
        const std::uint64_t got = run();
        if (got != expected)
            ADD_FAILURE() << paths << " paths, threads " << threads << ": digest 0x" << std::hex << got
                          << ", expected 0x" << expected;
        return got == expected;
    };
    bool ok = true;
    for (int threads : kThreadCounts)
        if (ok)
            ok = check(threads, "all");
    for (const cpu_levels::Level& level : cpu_levels::levelsOfThisProcessor()) {
        const cpu_levels::LimitFeatures limit(level.mask);
        for (int threads : {1, 4})
            if (ok)
                ok = check(threads, level.name);
    }
    omp_set_num_threads(savedThreads);
}

}  // namespace kernel_test
