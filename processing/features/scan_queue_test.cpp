#include "processing/features/scan_queue.h"

#include <gtest/gtest.h>

#include <limits>

#include "numerics/cpu_features.h"
#include "processing/features/queue_beside_heap_test_util.h"

namespace {

// The scan of one key at a time, and the vector scan where the processor has AVX2.
SearchHeap::Entry pop(ScanQueue& queue, bool vector) {
#if defined(__x86_64__) || defined(__i386__)
    if (vector)
        return queue.popAvx2();
#endif
    (void)vector;
    return queue.pop();
}

// Beside the heap as a search uses it, some runs holding more than a vector's worth of entries.
TEST(ScanQueue, PopsWhatTheHeapPopsUntilItReportsAPopOfASharedKey) {
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
    for (const bool vector : {false, true}) {
        if (vector && !avx2)
            continue;
        SCOPED_TRACE(vector ? "vector scan" : "scan");
        queue_test::Runs runs;
        queue_test::popBesideTheHeap<ScanQueue>(
            30, [vector](ScanQueue& queue) { return pop(queue, vector); }, runs);
        EXPECT_GT(runs.clean, 1500);
        EXPECT_GT(runs.tied, 300);
    }
}

// A push past the room, and pushes of keys the heap would not order as the queue does, report
// a tie; the queue then counts as empty.
TEST(ScanQueue, APushItCannotOrderReportsATie) {
    struct Case {
        int pushes;
        float last;
    };
    const Case cases[] = {
        {ScanQueue::kRoom, 1.0f},
        {1, -1.0f},
        {1, std::numeric_limits<float>::infinity()},
        {1, std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) {
        ScanQueue queue;
        const std::int32_t root = 0;
        queue.startWithRoots(&root, 1);
        queue.pop();
        for (int k = 0; k < c.pushes; ++k)
            queue.push(1.0f + static_cast<float>(k) * 0x1p-20f, k);
        EXPECT_FALSE(queue.tied()) << c.pushes << " " << c.last;
        queue.push(c.last, c.pushes);
        EXPECT_TRUE(queue.tied()) << c.pushes << " " << c.last;
        EXPECT_TRUE(queue.empty()) << c.pushes << " " << c.last;
    }
}

}  // namespace
