#include "numerics/kernels/scratch_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace {

TEST(ScratchBuffer, GrowsAlignedAndKeepsItsMemoryForSmallerRequests) {
    ScratchBuffer buffer;
    auto* first = static_cast<unsigned char*>(buffer.get(1000));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % 64, 0u);
    std::memset(first, 0xAB, 1000);
    // A smaller or equal request reuses the memory and its contents.
    EXPECT_EQ(buffer.get(10), first);
    EXPECT_EQ(buffer.get(1000), first);
    EXPECT_EQ(first[999], 0xAB);
    auto* larger = static_cast<unsigned char*>(buffer.get(100000));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(larger) % 64, 0u);
    std::memset(larger, 1, 100000);  // the whole request is usable
    EXPECT_EQ(buffer.get<double>(12500), static_cast<void*>(larger));
}

TEST(ScratchBuffer, ImpossibleRequestsFailAndKeepTheBuffer) {
    ScratchBuffer buffer;
    void* held = buffer.get(64);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(buffer.get(static_cast<std::size_t>(-1)), nullptr);
    EXPECT_EQ(buffer.get<double>(static_cast<std::size_t>(-1) / 4), nullptr);  // count * 8 overflows
    EXPECT_EQ(buffer.get(64), held);
}

// The calling thread's buffer, declared as a kernel declares it: each thread passes the
// declaration, so each constructs its own and frees it when it ends.
ScratchBuffer& threadBuffer() {
    thread_local ScratchBuffer buffer;
    return buffer;
}

TEST(ScratchBuffer, ThreadLocalBuffersAreSeparate) {
    void* mine = threadBuffer().get(256);
    void* theirs = nullptr;
    std::thread([&] { theirs = threadBuffer().get(256); }).join();
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(threadBuffer().get(256), mine);
}

// The process-wide tally follows growth, keeps still for smaller requests and
// failures, and drops when a buffer (a thread's included) goes away.
TEST(ScratchBuffer, HeldBytesFollowEveryBuffer) {
    const std::size_t before = scratchBytesHeld();
    {
        ScratchBuffer buffer;
        ASSERT_NE(buffer.get(1000), nullptr);
        const std::size_t small = scratchBytesHeld() - before;
        EXPECT_GE(small, 1000u);
        buffer.get(10);
        EXPECT_EQ(buffer.get(static_cast<std::size_t>(-1)), nullptr);
        EXPECT_EQ(scratchBytesHeld() - before, small);
        ASSERT_NE(buffer.get(100000), nullptr);
        const std::size_t large = scratchBytesHeld() - before;
        EXPECT_GE(large, 100000u);

        std::size_t withThread = 0;
        std::thread([&] {
            threadBuffer().get(5000);
            withThread = scratchBytesHeld() - before;
        }).join();
        EXPECT_GE(withThread, large + 5000);
        EXPECT_EQ(scratchBytesHeld() - before, large);
    }
    EXPECT_EQ(scratchBytesHeld(), before);
}

}  // namespace
