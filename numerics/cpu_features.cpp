#include "numerics/cpu_features.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define LUMAK_HAVE_CPUID 1
#endif

namespace {

#ifdef LUMAK_HAVE_CPUID
// XGETBV needs the XSAVE target; only reached when CPUID reports OSXSAVE.
__attribute__((target("xsave"))) std::uint64_t readXcr0() {
    return _xgetbv(0);
}

int detectCpuFeatures() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(0, 0, &eax, &ebx, &ecx, &edx))
        return 0;
    const unsigned maxLeaf = eax;
    if (maxLeaf == 0)
        return 0;
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx))
        return 0;
    const unsigned leaf1Ecx = ecx, leaf1Edx = edx;
    unsigned leaf7Ebx = 0, leaf7Ecx = 0;
    if (maxLeaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
        leaf7Ebx = ebx;
        leaf7Ecx = ecx;
    }
    int bits = decodeCpuFeatures(maxLeaf, leaf1Ecx, leaf1Edx, leaf7Ebx, readXcr0);
    if ((bits & kCpuAvx512) && (leaf7Ecx & (1u << 14)))
        bits |= kCpuAvx512Popcnt;
    return bits;
}
#else
int detectCpuFeatures() {
    return 0;
}
#endif

}  // namespace

int decodeCpuFeatures(unsigned maxLeaf, unsigned leaf1Ecx, unsigned leaf1Edx, unsigned leaf7Ebx,
                      std::uint64_t (*readXcr0)()) {
    if (maxLeaf == 0)
        return 0;
    int bits = 0;
    if (leaf1Edx & (1u << 23))
        bits |= kCpuMmx;
    if (leaf1Edx & (1u << 25))
        bits |= kCpuSse;
    if (!(leaf1Edx & (1u << 26)))
        return bits;
    bits |= kCpuSse2;
    if (leaf1Ecx & (1u << 0))
        bits |= kCpuSse3;
    if (leaf1Ecx & (1u << 9))
        bits |= kCpuSsse3;
    if (leaf1Ecx & (1u << 19))
        bits |= kCpuSse41;
    if (leaf1Ecx & (1u << 20))
        bits |= kCpuSse42;
    const unsigned osxsaveAndAvx = (1u << 27) | (1u << 28);
    std::uint64_t xcr0 = 0;
    if ((leaf1Ecx & osxsaveAndAvx) == osxsaveAndAvx && readXcr0) {
        // The OS must save both the SSE (bit 1) and the AVX (bit 2) register state.
        xcr0 = readXcr0();
        if ((xcr0 & 6u) == 6u)
            bits |= kCpuAvx;
    }
    // AVX2 uses the same YMM state, so it needs everything AVX needs.
    if ((bits & kCpuAvx) && maxLeaf >= 7 && (leaf7Ebx & (1u << 5)))
        bits |= kCpuAvx2;
    // AVX-512 F (bit 16), BW (30) and VL (31), with the mask (bit 5) and both ZMM halves (6, 7)
    // saved as well.
    const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);
    if ((bits & kCpuAvx2) && (leaf7Ebx & avx512) == avx512 && (xcr0 & 0xe0u) == 0xe0u)
        bits |= kCpuAvx512;
    return bits;
}

namespace {
std::atomic<int> featureMask{~0};

// LUMAK_CPU_FEATURES holds a process to the paths of a mask (decimal or 0x hex), as
// limitCpuFeatures does from within: tests run node processes so. Anything else lifts nothing.
int environmentMask() {
    const char* text = std::getenv("LUMAK_CPU_FEATURES");
    if (text == nullptr || *text == '\0')
        return ~0;
    char* end = nullptr;
    errno = 0;
    const long mask = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || mask < 0 || mask > 0x7fffffffL)
        return ~0;
    return static_cast<int>(mask);
}
}  // namespace

int cpuFeatures() {
    // A function-local static is initialised exactly once, even when several
    // threads make the first call together.
    static const int features = detectCpuFeatures() & environmentMask();
    return features & featureMask.load(std::memory_order_relaxed);
}

int limitCpuFeatures(int mask) {
    return featureMask.exchange(mask, std::memory_order_relaxed);
}
