#pragma once

// The vector instruction sets of the processor, as the kernels that choose their code path at
// run time ask for them: the feature bits, their detection (cached for the process), a limit
// that tests and benchmarks set, and the decoding of raw CPUID results.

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
    kCpuAvx = 128,   // AVX with the operating system saving the YMM state
    kCpuAvx2 = 256,  // AVX2, reported only with kCpuAvx
    // AVX-512 F, BW and VL with the operating system saving the ZMM and mask state, reported only
    // with kCpuAvx2.
    kCpuAvx512 = 512,
    // The AVX-512 population count of 32- and 64-bit lanes (VPOPCNTDQ), reported only with
    // kCpuAvx512.
    kCpuAvx512Popcnt = 1024,
};

// The vector instruction sets this processor and operating system support, as
// a bit set of CpuFeature values, less any bits a limitCpuFeatures() call took
// away and those outside the environment variable LUMAK_CPU_FEATURES (a mask in
// decimal or 0x hex; 0 runs the scalar forms only), which tests and benchmarks
// set for a whole process. Detected on the first call and cached for the life
// of the process; safe to call from any number of threads. Every form gives the
// same bits, so a limit changes the speed, never a result.
int cpuFeatures();

// Keeps cpuFeatures() to the detected bits that are also in mask (~0 lifts
// the limit), so that tests and benchmarks can run the narrower code paths of
// kernels that choose theirs at run time. Returns the previous mask.
int limitCpuFeatures(int mask);

// The bit set for the given CPUID results: the highest standard leaf, ECX/EDX
// of leaf 1 and EBX of leaf 7 (subleaf 0; ignored when maxLeaf < 7). readXcr0
// is called only when the processor reports both OSXSAVE and AVX. Split out of
// cpuFeatures() so processors we do not run on can be checked.
int decodeCpuFeatures(unsigned maxLeaf, unsigned leaf1Ecx, unsigned leaf1Edx, unsigned leaf7Ebx,
                      std::uint64_t (*readXcr0)());
