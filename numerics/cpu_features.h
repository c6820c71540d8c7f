#pragma once

#include <cstdint>

// Bits of the set returned by cpuFeatures(). Everything from SSE3 upwards is
// reported only when SSE2 is present.
enum CpuFeature : int {
    kCpuMmx = 1,
    kCpuSse = 2,
    kCpuSse2 = 4,
    kCpuSse3 = 8,
    kCpuSsse3 = 16,
    kCpuSse41 = 32,
    kCpuSse42 = 64,
    kCpuAvx = 128,  // AVX with the operating system saving the YMM state
};

// The vector instruction sets this processor and operating system support, as
// a bit set of CpuFeature values. Detected on the first call and cached for the
// life of the process; safe to call from any number of threads.
int cpuFeatures();

// The bit set for the given CPUID results: the highest standard leaf, and
// ECX/EDX of leaf 1. readXcr0 is called only when the processor reports both
// OSXSAVE and AVX. Split out of cpuFeatures() so processors we do not run on
// can be checked.
int decodeCpuFeatures(unsigned maxLeaf, unsigned leaf1Ecx, unsigned leaf1Edx, std::uint64_t (*readXcr0)());
