#include "processing/features/monotone_queue.h"

#include <gtest/gtest.h>

#include "processing/features/queue_beside_heap_test_util.h"

namespace {

// Beside the heap as a search uses it.
TEST(MonotoneQueue, PopsWhatTheHeapPopsUntilItReportsAPopOfASharedKey) {
    queue_test::Runs runs;
    queue_test::popBesideTheHeap<MonotoneQueue>(
        6, [](MonotoneQueue& queue) { return queue.pop(); }, runs);
    EXPECT_GT(runs.clean, 1500);
    EXPECT_GT(runs.tied, 300);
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
