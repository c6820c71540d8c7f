#include "processing/features/monotone_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "processing/features/search_heap.h"

namespace {

// A search's use of both queues side by side: every tree's root at key 0, then pops, each
// followed by pushes of the popped key plus a square, drawn from few values in a third of the
// runs so that equal keys come up. Until the queue reports a tie it pops exactly what the heap
// pops, the roots in the heap's order included, and it reports one at the latest at the first pop
// of a least key that the heap holds twice.
TEST(MonotoneQueue, PopsWhatTheHeapPopsUntilItReportsAPopOfASharedKey) {
    std::mt19937 rng(17);
    int clean = 0, tied = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int roots = 1 + trial % 12;
        std::uniform_int_distribution<int> square(1, trial % 3 == 0 ? 4 : 1 << 20), pushes(1, 6);
        SearchHeap heap;
        MonotoneQueue queue;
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
            const SearchHeap::Entry q = queue.pop();
            if (queue.tied()) {
                reported = true;
                break;
            }
            ASSERT_FALSE(shared) << trial << " " << step;
            ASSERT_EQ(q.key, h.key) << trial << " " << step;
            ASSERT_EQ(q.node, h.node) << trial << " " << step;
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
    EXPECT_GT(clean, 1500);
    EXPECT_GT(tied, 300);
}

// More entries in one bucket than it has room for: reported, never dropped silently. A full
// bucket is no tie.
TEST(MonotoneQueue, ABucketPastItsRoomReportsATie) {
    MonotoneQueue queue;
    const std::int32_t root = 0;
    queue.startWithRoots(&root, 1);
    queue.pop();
    for (int k = 0; k < MonotoneQueue::kRoom; ++k)
        queue.push(1.0f + static_cast<float>(k) * 0x1p-20f, k);
    EXPECT_FALSE(queue.tied());
    queue.push(1.0f + static_cast<float>(MonotoneQueue::kRoom) * 0x1p-20f, MonotoneQueue::kRoom);
    EXPECT_TRUE(queue.tied());
    EXPECT_TRUE(queue.empty());
}

}  // namespace
