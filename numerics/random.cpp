#include "numerics/random.h"

namespace {

thread_local std::uint32_t state = 1;

// SplitMix64's finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

int random15() {
    // Linear congruential step; the high bits have the longest period.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

void seedRandom15(std::uint32_t seed) {
    state = seed;
}

std::uint32_t itemSeed(std::uint64_t stage, std::uint64_t item, std::uint64_t second) {
    const std::uint64_t h = mix(mix(mix(stage) ^ item) ^ second);
    return static_cast<std::uint32_t>(h >> 32);
}

ScopedRandom15::ScopedRandom15(std::uint32_t seed) : saved_(state) {
    state = seed;
}

ScopedRandom15::~ScopedRandom15() {
    state = saved_;
}
