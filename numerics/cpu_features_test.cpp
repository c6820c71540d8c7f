/*
 * Checks the CPU feature detection at three depths. Hand-made CPUID register values go straight
 * through the decoder, so processors other than the one running the tests are covered. The live
 * query is then compared between threads and under a temporary limit, and last the environment
 * variable is tried in freshly started copies of this program. The limit is shared by the whole
 * process, so a test that changes it puts it back before it ends.
 */
#include "numerics/cpu_features.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr unsigned kEcxSse3 = 1u << 0, kEcxSsse3 = 1u << 9, kEcxSse41 = 1u << 19, kEcxSse42 = 1u << 20;
constexpr unsigned kEcxOsxsave = 1u << 27, kEcxAvx = 1u << 28;
constexpr unsigned kEcxAllSse = kEcxSse3 | kEcxSsse3 | kEcxSse41 | kEcxSse42;

// The decoder takes a plain function pointer, which cannot carry captured state, so the fake
// reader's value and its call count live in globals.
int xgetbvCalls = 0;
std::uint64_t xcr0Value = 0;
std::uint64_t fakeXcr0() {
    ++xgetbvCalls;
    return xcr0Value;
}

constexpr unsigned kEbx7Avx2 = 1u << 5;
constexpr unsigned kEbx7Avx512 = (1u << 16) | (1u << 30) | (1u << 31);

struct DecodeCase {
    const char* name;
    unsigned maxLeaf, ecx, edx, ebx7;
    std::uint64_t xcr0;
    int expected;
    int expectedXgetbvCalls;
};

TEST(CpuFeatures, DecodesRegisterBits) {
    const int allSse = kCpuMmx | kCpuSse | kCpuSse2 | kCpuSse3 | kCpuSsse3 | kCpuSse41 | kCpuSse42;
    const unsigned edxAll = kEdxMmx | kEdxSse | kEdxSse2;
    // The xcr0 column picks which register state the OS saves: 7 has the SSE and AVX bits (1 and
    // 2), 3 lacks bit 2 and 5 lacks bit 1. 0xe7 adds bits 5 to 7 for AVX-512, and 0x67 is the same
    // without bit 7, so that case stops at AVX2.
    const DecodeCase cases[] = {
        {"no leaf 1", 0, ~0u, ~0u, 0, 7, 0, 0},
        {"nothing", 1, 0, 0, 0, 7, 0, 0},
        {"without SSE2 ECX is ignored", 1, ~0u, kEdxMmx | kEdxSse, 0, 7, kCpuMmx | kCpuSse, 0},
        {"SSE family", 1, kEcxAllSse, edxAll, 0, 7, allSse, 0},
        {"AVX saved by the OS", 1, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, 0, 7, allSse | kCpuAvx, 1},
        {"AVX state not saved", 1, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, 0, 3, allSse, 1},
        {"SSE state not saved", 1, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, 0, 5, allSse, 1},
        {"AVX without OSXSAVE", 1, kEcxAllSse | kEcxAvx, edxAll, 0, 7, allSse, 0},
        {"OSXSAVE without AVX", 1, kEcxAllSse | kEcxOsxsave, edxAll, 0, 7, allSse, 0},
        {"AVX2", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, kEbx7Avx2, 7, allSse | kCpuAvx | kCpuAvx2, 1},
        {"AVX2 bit below leaf 7", 6, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, kEbx7Avx2, 7,
         allSse | kCpuAvx, 1},
        {"AVX2 without the YMM state", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, kEbx7Avx2, 3, allSse,
         1},
        {"AVX2 without AVX", 7, kEcxAllSse | kEcxOsxsave, edxAll, kEbx7Avx2, 7, allSse, 0},
        {"AVX-512", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, kEbx7Avx2 | kEbx7Avx512, 0xe7,
         allSse | kCpuAvx | kCpuAvx2 | kCpuAvx512, 1},
        {"AVX-512 without the ZMM state", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll,
         kEbx7Avx2 | kEbx7Avx512, 0x67, allSse | kCpuAvx | kCpuAvx2, 1},
        {"AVX-512 without BW", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll,
         kEbx7Avx2 | (kEbx7Avx512 & ~(1u << 30)), 0xe7, allSse | kCpuAvx | kCpuAvx2, 1},
        {"AVX-512 without AVX2", 7, kEcxAllSse | kEcxOsxsave | kEcxAvx, edxAll, kEbx7Avx512, 0xe7,
         allSse | kCpuAvx, 1},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is per case, so it must start from zero each time round the loop.
        xgetbvCalls = 0;
        xcr0Value = c.xcr0;
        EXPECT_EQ(decodeCpuFeatures(c.maxLeaf, c.ecx, c.edx, c.ebx7, fakeXcr0), c.expected);
        // Executing XGETBV without OSXSAVE faults, so the zero counts matter as much as the
        // feature bits.
        EXPECT_EQ(xgetbvCalls, c.expectedXgetbvCalls);
    }
}

TEST(CpuFeatures, StableAcrossThreads) {
    // This call finishes the detection before any thread starts, so the threads compare against
    // the cached value.
    const int first = cpuFeatures();
#if defined(__x86_64__)
    // Every x86-64 processor has SSE2.
    EXPECT_EQ(first & (kCpuMmx | kCpuSse | kCpuSse2), kCpuMmx | kCpuSse | kCpuSse2);
#endif
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (cpuFeatures() != first)
                ++mismatches;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(CpuFeatures, LimitKeepsOnlyMaskedBits) {
    const int all = cpuFeatures();
    // The returned ~0 shows that no limit was in force on entry.
    EXPECT_EQ(limitCpuFeatures(kCpuMmx | kCpuSse | kCpuSse2), ~0);
    EXPECT_EQ(cpuFeatures(), all & (kCpuMmx | kCpuSse | kCpuSse2));
    EXPECT_EQ(limitCpuFeatures(~0), kCpuMmx | kCpuSse | kCpuSse2);
    EXPECT_EQ(cpuFeatures(), all);
}

// Run as a child of the test below, with LUMAK_CPU_FEATURES set: prints what the process may use.
TEST(CpuFeaturesEnvironment, ChildPrintsItsFeatures) {
    if (std::getenv("LUMAK_CPU_FEATURES_TEST_CHILD") == nullptr)
        GTEST_SKIP() << "run by HoldsAWholeProcessToItsMask";
    std::printf("features=%d\n", cpuFeatures());
}

// The variable is read when the process first asks, so each mask runs in a new process: this test
// program again, filtered to the child above.
TEST(CpuFeaturesEnvironment, HoldsAWholeProcessToItsMask) {
    // Lifts any limit just long enough to read the full set, then restores it.
    const int all = limitCpuFeatures(~0);
    const int detected = cpuFeatures();
    limitCpuFeatures(all);
    // Returns the mask the child printed, -2 if there is no pipe, or -1 if the output holds no
    // marker. Expected masks are never negative, so either failure shows up as a mismatch.
    auto featuresUnder = [](const char* value) {
        int ends[2];
        if (pipe(ends) != 0)
            return -2;
        const pid_t pid = fork();
        if (pid == 0) {
            // Descriptor 1 survives execv, so the new program's standard output goes into the
            // pipe.
            dup2(ends[1], 1);
            setenv("LUMAK_CPU_FEATURES_TEST_CHILD", "1", 1);
            setenv("LUMAK_CPU_FEATURES", value, 1);
            char filter[] = "--gtest_filter=CpuFeaturesEnvironment.ChildPrintsItsFeatures";
            char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
            execv("/proc/self/exe", argv);
            // Reached only if execv fails; _exit ends the forked copy without running the parent's
            // exit handlers or flushing its copied buffers.
            _exit(127);
        }
        // While the parent holds a write end, read never reports end of file and the loop below
        // would hang.
        close(ends[1]);
        std::string out;
        char block[512];
        for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;)
            out.append(block, static_cast<std::size_t>(n));
        close(ends[0]);
        int status = 0;
        // Waiting comes after draining the pipe, so a child with much output cannot block on a
        // full pipe while the parent waits for it.
        waitpid(pid, &status, 0);
        const auto at = out.find("features=");
        // 9 is the length of the marker, so atoi starts at the first digit.
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 9);
    };
    // 0x7f is 127, everything up to SSE4.2, and 255 adds AVX. The word, the negative number and
    // the one above 0x7fffffff are rejected and leave the detected set whole.
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"0", 0},
        {"7", detected & 7},
        {"0x7f", detected & 0x7f},
        {"255", detected & 255},
        {"", detected},
        {"avx", detected},
        {"-1", detected},
        {"99999999999", detected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(featuresUnder(c.value), c.expected) << "LUMAK_CPU_FEATURES=" << c.value;
}

}  // namespace
