#include "processing/features/scan_queue.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <vector>

#include "numerics/cpu_features.h"
#include "processing/features/monotone_queue.h"
#include "processing/features/search_heap.h"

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

// A search's use of the queue beside the heap, as MonotoneQueue's test drives it: every tree's
// root at key 0, then pops, each followed by pushes of the popped key plus a square, drawn from
// few values in a third of the runs so that equal keys come up, and some runs that hold more
// than a vector's worth of entries. Until the queue reports a tie it pops exactly what the heap
// pops, the roots in the heap's order included, and it reports one at the latest at the first pop
// of a least key that the heap holds twice.
TEST(ScanQueue, PopsWhatTheHeapPopsUntilItReportsAPopOfASharedKey) {
    const bool avx2 = (cpuFeatures() & kCpuAvx2) != 0;
    for (const bool vector : {false, true}) {
        if (vector && !avx2)
            continue;
        std::mt19937 rng(17);
        int clean = 0, tied = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const int roots = 1 + trial % 12;
            std::uniform_int_distribution<int> square(1, trial % 3 == 0 ? 4 : 1 << 20);
            std::uniform_int_distribution<int> pushes(1, trial % 5 == 0 ? 30 : 6);
            SearchHeap heap;
            ScanQueue queue;
            ASSERT_TRUE(queue.ready());
            std::multiset<float> keys;
            const std::vector<std::int32_t> order = MonotoneQueue::rootPopOrder(roots);
            for (int t = 0; t < roots; ++t) {
                heap.push(0.0f, t);
                keys.insert(0.0f);
            }
            queue.startWithRoots(order.data(), roots);
            std::int32_t node = roots;
            bool reported = false;
            for (int step = 0; step < 100 && !heap.empty(); ++step) {
                const float least = *keys.begin();
                const bool shared = least > 0.0f && keys.count(least) > 1;
                const SearchHeap::Entry h = heap.pop();
                keys.erase(keys.find(h.key));
                if (queue.tied()) {
                    reported = true;
                    break;
                }
                ASSERT_FALSE(queue.empty());
                const SearchHeap::Entry q = pop(queue, vector);
                if (queue.tied()) {
                    reported = true;
                    break;
                }
                ASSERT_FALSE(shared) << vector << " " << trial << " " << step;
                ASSERT_EQ(q.key, h.key) << vector << " " << trial << " " << step;
                ASSERT_EQ(q.node, h.node) << vector << " " << trial << " " << step;
                for (int k = pushes(rng); k > 0; --k) {
                    const float key = h.key + 0.25f * static_cast<float>(square(rng));
                    heap.push(key, node);
                    queue.push(key, node);
                    keys.insert(key);
                    ++node;
                }
            }
            ++(reported ? tied : clean);
        }
        EXPECT_GT(clean, 1500) << vector;
        EXPECT_GT(tied, 300) << vector;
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
