/*
 * Exercises the thread base class, the re-entrant mutex with its guard, the mutex pool and the
 * processor queries. The thread tests capture standard output, since the started and deleted lines
 * show when a handle is made and released, and a gated body stays alive as long as a test needs
 * it. The lock tests probe a mutex from a second thread, because its owner could simply lock it
 * again. The pool tests pass made-up addresses whose slots can be worked out by hand.
 */
#include "foundation/threads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace {

// A body that runs until released, counting how many bodies are still running.
class GatedThread : public Thread {
public:
    // Opens the gate and waits for the counted bodies to finish. The base destructor only
    // detaches, so a body still looping would go on reading members that no longer exist.
    ~GatedThread() override {
        release = true;
        while (running > 0)
            std::this_thread::yield();
    }
    void run() override {
        ++started;
        while (!release)
            std::this_thread::yield();
        --running;
    }
    void startCounted() {
        // Counted before the thread exists, so the destructor also waits for a body that has not
        // been scheduled yet.
        ++running;
        start();
    }

    // One gate for all bodies started on this object; once open, later bodies run straight
    // through.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::atomic<int> running{0};
};

TEST(ThreadTest, StartAndWaitPrintOneLineEach) {
    GatedThread t;
    // With the gate open beforehand the body ends by itself; otherwise wait would block for good.
    t.release = true;
    testing::internal::CaptureStdout();
    t.startCounted();
    t.wait();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "thread started\nthread deleted\n");
    EXPECT_EQ(t.started, 1);
    EXPECT_EQ(t.running, 0);  // wait returned after the body
}

TEST(ThreadTest, WaitOrCloseWithoutThreadPrintsNothing) {
    testing::internal::CaptureStdout();
    {
        // The inner scope ends before the output is read, so the destructor's own close is checked
        // as well.
        Thread t;
        t.wait();
        t.close();
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ThreadTest, SecondStartClosesFirstHandleWithoutWaiting) {
    GatedThread t;
    testing::internal::CaptureStdout();
    t.startCounted();
    t.startCounted();  // the first body is still blocked: it must not be waited for
    const std::string beforeWait = testing::internal::GetCapturedStdout();
    EXPECT_EQ(beforeWait, "thread started\nthread deleted\nthread started\n");

    // Both bodies have entered while the gate is still shut, which shows that the first one
    // outlived its handle.
    while (t.started < 2)
        std::this_thread::yield();
    t.release = true;
    testing::internal::CaptureStdout();
    // Joins the second thread only; the first is detached, and the destructor waits for it through
    // the running count.
    t.wait();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread deleted\n");
}

TEST(ThreadTest, CloseLetsTheBodyRunOn) {
    GatedThread t;
    testing::internal::CaptureStdout();
    t.startCounted();
    t.close();
    t.wait();  // no handle any more
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "thread started\nthread deleted\n");
    EXPECT_EQ(t.running, 1);
    t.release = true;
}

// Whether another thread can take the mutex right now; leaves it as it was.
bool heldElsewhere(Mutex& m) {
    bool taken = false;
    // The try must come from another thread, as a recursive mutex would let its owner in again.
    // The join makes the plain bool readable afterwards.
    std::thread other([&] {
        taken = m.tryLock();
        if (taken)
            m.unlock();
    });
    other.join();
    return !taken;
}

TEST(MutexTest, TryLockFailsForOtherThreadsAndReentersForOwner) {
    Mutex m;
    EXPECT_FALSE(heldElsewhere(m));
    m.lock();
    EXPECT_TRUE(heldElsewhere(m));
    // The depth goes from 1 to 2 here and to 3 with the next lock; two unlocks bring it back to 1.
    EXPECT_TRUE(m.tryLock());
    m.lock();
    m.unlock();
    m.unlock();
    EXPECT_TRUE(heldElsewhere(m));  // still locked once
    m.unlock();
    EXPECT_FALSE(heldElsewhere(m));
}

TEST(MutexTest, MutexLockReleasesOnlyWhatItHolds) {
    Mutex m;
    {
        MutexLock lock(m, true);
        EXPECT_TRUE(heldElsewhere(m));
    }
    EXPECT_FALSE(heldElsewhere(m));

    // Held once by hand, so a guard that wrongly unlocked would free the mutex and fail the next
    // check.
    m.lock();
    { MutexLock notLocking(m, false); }
    EXPECT_TRUE(heldElsewhere(m));
    m.unlock();

    {
        MutexLock notLocking(&m, false);
        EXPECT_FALSE(heldElsewhere(m));
    }
    EXPECT_FALSE(heldElsewhere(m));
}

TEST(MutexPoolTest, SlotsByAddress) {
    MutexPool pool(256);
    auto at = [](std::uintptr_t address) { return reinterpret_cast<const void*>(address); };
    // Shifted right by 4 this is a multiple of 256, so base falls in slot 0 and base + 16 * i in
    // slot i.
    const std::uintptr_t base = 0x7f0000010000;

    Mutex* first = pool.mutexFor(at(base));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool.mutexFor(at(base)), first);
    EXPECT_EQ(pool.mutexFor(at(base + 15)), first);    // same 16-byte block
    EXPECT_EQ(pool.mutexFor(at(base + 4096)), first);  // 256 slots of 16 bytes
    EXPECT_EQ(pool.mutexFor(at(base + 3 * 4096 + 7)), first);
    EXPECT_NE(pool.mutexFor(at(base + 16)), first);
    // One block below slot 0 wraps to slot 255.
    EXPECT_NE(pool.mutexFor(at(base - 16)), first);
    EXPECT_NE(pool.mutexFor(at(base + 17)), pool.mutexFor(at(base + 33)));

    // Every slot is distinct.
    for (std::uintptr_t i = 1; i < 256; ++i) {
        EXPECT_NE(pool.mutexFor(at(base + 16 * i)), first);
    }

    // A pool of another size wraps at its own count.
    MutexPool small(4);
    // 64 bytes are 4 blocks, back to slot 0 of 4; 48 bytes are 3 blocks, slot 3.
    EXPECT_EQ(small.mutexFor(at(base)), small.mutexFor(at(base + 64)));
    EXPECT_NE(small.mutexFor(at(base)), small.mutexFor(at(base + 48)));
}

TEST(MutexPoolTest, GlobalPoolIsOneInstance) {
    int object = 0;
    EXPECT_EQ(&mutexPool(), &mutexPool());
    Mutex* m = mutexPool().mutexFor(&object);
    EXPECT_EQ(mutexPool().mutexFor(&object), m);
    MutexLock lock(m);
    EXPECT_TRUE(heldElsewhere(*m));
}

TEST(MutexPoolTest, ConcurrentLookupsAgree) {
    MutexPool pool(256);
    constexpr int kThreads = 4;
    Mutex* seen[kThreads] = {};
    std::thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        // The slot is still empty, so the threads compete to create its mutex; without the pool's
        // lock they could get different ones. Each thread writes its own array entry.
        threads[i] = std::thread([&, i] { seen[i] = pool.mutexFor(reinterpret_cast<const void*>(0x1230)); });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 1; i < kThreads; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

TEST(MutexPoolTest, ZeroSlotsStillHandsOutAMutex) {
    MutexPool pool(0);
    Mutex* m = pool.mutexFor(reinterpret_cast<const void*>(0x40));
    ASSERT_NE(m, nullptr);
    // The pool holds one slot in place of zero, and any block number modulo 1 is 0.
    EXPECT_EQ(pool.mutexFor(reinterpret_cast<const void*>(0x12345)), m);
}

}  // namespace

// A thread bound to one processor is told one, whatever the machine has; unbound it is told
// what its mask allows.
TEST(UsableProcessors, FollowTheAffinityMask) {
    int bound = 0;
    int first = -1;
    std::vector<int> boundList;
    // The mask is narrowed on a short-lived thread, because pid 0 means the calling thread and the
    // test's own thread must keep its mask. A failed ASSERT leaves just the lambda; bound then
    // stays 0 and the check after the join fails.
    std::thread([&] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
        // Picks the lowest processor already allowed, since binding to one outside the permitted
        // set can be refused.
        for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
            if (CPU_ISSET(c, &mask))
                first = c;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
        bound = usableProcessorCount();
        boundList = usableProcessors();
    }).join();
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(boundList, std::vector<int>{first});
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
    EXPECT_EQ(usableProcessorCount(), CPU_COUNT(&mask));
    const std::vector<int> all = usableProcessors();
    ASSERT_EQ(static_cast<int>(all.size()), CPU_COUNT(&mask));
    for (int c : all)
        EXPECT_TRUE(CPU_ISSET(c, &mask)) << c;
}
