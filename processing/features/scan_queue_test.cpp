#include "processing/features/scan_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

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

// pushAll() leaves the queue as pushes of the entries under the bound one at a time would: the
// same pops and reports of ties, in runs of batches that are empty, fill part of a block or
// several, pass the room, hold keys at the bound, zero keys while roots wait (a tie) or after
// them, and negative, infinite or NaN keys.
TEST(ScanQueue, PushingAllAtOnceEqualsPushingOneByOne) {
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
    std::mt19937 rng(3);
    const float specials[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    int tiedRuns = 0, cleanRuns = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const int roots = 1 + trial % 9;
        std::vector<std::int32_t> order(static_cast<std::size_t>(roots));
        for (int t = 0; t < roots; ++t)
            order[static_cast<std::size_t>(t)] = -1 - t;
        ScanQueue one, all;
        one.startWithRoots(order.data(), roots);
        all.startWithRoots(order.data(), roots);
        std::int32_t node = 0;
        for (int batch = 0; batch < 12 && !one.empty(); ++batch) {
            const int count = trial % 97 == 0 && batch == 1 ? ScanQueue::kRoom : static_cast<int>(rng() % 20);
            const float bound = rng() % 2 ? std::numeric_limits<float>::max() : 1.0f + 0.125f * (rng() % 16);
            std::vector<float> keys;
            std::vector<std::int32_t> nodes;
            for (int k = 0; k < count; ++k) {
                float key = 1.0f + 0.125f * static_cast<float>(rng() % (trial % 3 == 0 ? 16 : 4096));
                if (rng() % 200 == 0)
                    key = specials[rng() % 4];
                keys.push_back(key);
                nodes.push_back(node++);
                if (bound > key)
                    one.push(key, nodes.back());
            }
            all.pushAll(keys.data(), nodes.data(), count, bound);
            ASSERT_EQ(all.tied(), one.tied()) << trial << " " << batch;
            ASSERT_EQ(all.empty(), one.empty()) << trial << " " << batch;
            for (int p = static_cast<int>(rng() % 4); p > 0 && !one.empty(); --p) {
                const bool vector = avx2 && rng() % 2;
                const SearchHeap::Entry a = pop(one, vector), b = pop(all, vector);
                ASSERT_EQ(all.tied(), one.tied()) << trial << " " << batch;
                if (one.tied())
                    break;
                ASSERT_EQ(a.key, b.key) << trial << " " << batch;
                ASSERT_EQ(a.node, b.node) << trial << " " << batch;
            }
        }
        ++(one.tied() ? tiedRuns : cleanRuns);
    }
    EXPECT_GT(tiedRuns, 200);
    EXPECT_GT(cleanRuns, 200);
}

}  // namespace
