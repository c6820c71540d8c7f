#include "numerics/random.h"

namespace {

thread_local std::uint32_t state = 1;

}  // namespace

int random15() {
    // Linear congruential step; the high bits have the longest period.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fffu);
}

void seedRandom15(std::uint32_t seed) {
    state = seed;
}
