// The instruction-set levels this processor has, as limitCpuFeatures() masks, for tests that run a
// kernel or a stage once per level and expect the scalar form's bits from every one.
#pragma once

#include <string>
#include <vector>

#include "numerics/cpu_features.h"

namespace cpu_levels {

struct Level {
    int mask;
    const char* name;
};

// Scalar only, SSE2 (every x86-64 processor), up to SSE4.2, up to AVX, up to AVX2 and everything
// (AVX-512 among it): each level the processor reaches, lowest first, without repeats.
inline std::vector<Level> levelsOfThisProcessor() {
    static const Level all[] = {
        {0, "scalar"},
        {kCpuMmx | kCpuSse | kCpuSse2, "SSE2"},
        {kCpuAvx - 1, "SSE4.2"},
        {2 * kCpuAvx - 1, "AVX"},
        {2 * kCpuAvx2 - 1, "AVX2"},
        {~0, "all"},
    };
    const int saved = limitCpuFeatures(~0);
    const int detected = cpuFeatures();
    limitCpuFeatures(saved);
    std::vector<Level> levels;
    int reached = -1;
    for (const Level& level : all) {
        const int bits = detected & level.mask;
        if (bits != reached)
            levels.push_back(level);
        reached = bits;
    }
    return levels;
}

// Holds cpuFeatures() to mask while alive.
class LimitFeatures {
public:
    explicit LimitFeatures(int mask) : saved_(limitCpuFeatures(mask)) {}
    ~LimitFeatures() { limitCpuFeatures(saved_); }
    LimitFeatures(const LimitFeatures&) = delete;
    LimitFeatures& operator=(const LimitFeatures&) = delete;

private:
    int saved_;
};

}  // namespace cpu_levels
