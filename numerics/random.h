#pragma once

#include <cstdint>

// Sample draws for the robust estimators. Each thread has its own generator with
// the 15-bit range (0 to kRandom15Max) that sample counts and thresholds were tuned
// for, so estimators on different threads neither share nor disturb one state.
// A thread's generator starts from seed 1; tests seed it to repeat a run.
constexpr int kRandom15Max = 32767;

int random15();
void seedRandom15(std::uint32_t seed);
