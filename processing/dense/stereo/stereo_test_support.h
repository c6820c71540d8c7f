// Helpers of the stereo tests: scoped limits on the processor features and the OpenMP threads,
// and random cost volumes.
#pragma once

#include <omp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "numerics/cpu_features.h"
#include "processing/dense/stereo/aligned_buffer.h"

namespace stereo_test {

// Keeps cpuFeatures() to mask while alive; components read the features when they are built.
class CpuFeatureLimit {
public:
    explicit CpuFeatureLimit(int mask) : previous_(limitCpuFeatures(mask)) {}
    ~CpuFeatureLimit() { limitCpuFeatures(previous_); }
    CpuFeatureLimit(const CpuFeatureLimit&) = delete;
    CpuFeatureLimit& operator=(const CpuFeatureLimit&) = delete;

private:
    int previous_;
};

class OmpThreads {
public:
    explicit OmpThreads(int threads) : previous_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~OmpThreads() { omp_set_num_threads(previous_); }
    OmpThreads(const OmpThreads&) = delete;
    OmpThreads& operator=(const OmpThreads&) = delete;

private:
    int previous_;
};

inline void fillRandom(AlignedBuffer<std::uint16_t>& volume, std::size_t count, int maxValue, unsigned seed) {
    volume.resize(count);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    for (std::size_t i = 0; i < count; ++i)
        volume[i] = static_cast<std::uint16_t>(value(rng));
}

// FNV-1a over the bytes of the values: a recorded digest pins results bit for bit.
template <typename T>
inline std::uint64_t digestOf(const std::vector<T>& values, std::uint64_t hash = 14695981039346656037ull) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(T); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

inline std::vector<std::uint8_t> randomImage(int width, int height, int channels, unsigned seed) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * channels);
    std::mt19937 rng(seed);
    for (std::uint8_t& v : image)
        v = static_cast<std::uint8_t>(rng() & 0xff);
    return image;
}

}  // namespace stereo_test
