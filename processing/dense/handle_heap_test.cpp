/*
 * Runs the heap against the two things its callers rely on: entries leave in order of falling key,
 * and each owner's int32 always tells where its entry sits. One test mirrors random operations in
 * a sorted reference and compares after every step, while the others follow fixed scripts for
 * handle upkeep, growth and ties. The heap keeps raw pointers into the tests' handle vectors, so
 * those are sized before the first push and never resized.
 */
#include "processing/dense/handle_heap.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Every position's handle points back to it, and no key exceeds its parent's.
void expectConsistent(const HandleHeap& heap) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    for (std::int32_t i = 0; i < heap.size(); ++i) {
        ASSERT_EQ(*heap.at(i).handle, i);
        if (i > 0) {
            ASSERT_LE(heap.at(i).key, heap.at((i - 1) / 2).key);
        }
    }
}

TEST(HandleHeap, FollowsAReferenceMultisetUnderRandomOperations) {
    constexpr int kElements = 300;
    std::vector<std::int32_t> handles(kElements, HandleHeap::kNotQueued);
    std::vector<double> keys(kElements, 0.0);
    // Pairs sort by key first, so the last one holds the largest key, and the element index tells
    // equal keys apart.
    std::multiset<std::pair<double, int>> reference;
    // Starting from one slot, the second element held at once already forces a growth.
    HandleHeap heap(1);
    std::mt19937 rng(7);
    // Few distinct keys, so that equal keys meet often.
    auto randomKey = [&] { return double(rng() % 40) * 0.25; };
    for (int step = 0; step < 6000; ++step) {
        const int e = static_cast<int>(rng() % kElements);
        // Read before the operation, because push and remove rewrite the handle.
        const bool queued = handles[e] != HandleHeap::kNotQueued;
        switch (rng() % 4) {
            case 0:
                if (!queued) {
                    keys[e] = randomKey();
                    heap.push(&handles[e], keys[e]);
                    reference.insert({keys[e], e});
                }
                break;
            case 1: {
                const double key = randomKey();
                heap.update(&handles[e], key);  // ignored when not queued
                if (queued) {
                    // The old key is needed to find the pair, so keys[e] changes only after the
                    // erase.
                    reference.erase({keys[e], e});
                    keys[e] = key;
                    reference.insert({key, e});
                }
                break;
            }
            case 2:
                if (queued) {
                    const HandleHeap::Entry* taken = heap.remove(handles[e]);
                    ASSERT_EQ(taken->handle, &handles[e]);
                    ASSERT_EQ(taken->key, keys[e]);
                    reference.erase({keys[e], e});
                }
                break;
            default: {
                const HandleHeap::Entry* top = heap.pop();
                if (reference.empty()) {
                    ASSERT_EQ(top, nullptr);
                    break;
                }
                ASSERT_NE(top, nullptr);
                // Only the key is compared with the reference: among equal keys the heap may give
                // out another element than the multiset's last.
                ASSERT_EQ(top->key, std::prev(reference.end())->first);
                // The handle's offset in the vector identifies the element that was popped.
                const int owner = static_cast<int>(top->handle - handles.data());
                ASSERT_EQ(keys[owner], top->key);
                reference.erase({keys[owner], owner});
            }
        }
        ASSERT_EQ(heap.size(), static_cast<std::int32_t>(reference.size()));
        expectConsistent(heap);
        for (int i = 0; i < kElements; ++i)
            ASSERT_EQ(handles[i] != HandleHeap::kNotQueued, reference.count({keys[i], i}) == 1) << i;
    }
}

TEST(HandleHeap, KeepsHandlePositionsThroughPushUpdateAndRemove) {
    std::vector<std::int32_t> handles(50, HandleHeap::kNotQueued);
    // Fifty pushes from four slots pass through capacities 8, 16, 32 and 64.
    HandleHeap heap(4);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> key(0.0, 10.0);
    for (auto& h : handles)
        heap.push(&h, key(rng));
    for (int i = 0; i < 20; ++i)
        heap.update(&handles[i], key(rng));
    heap.remove(handles[7]);
    EXPECT_EQ(handles[7], -47);
    heap.update(&handles[7], 100.0);  // not queued: ignored
    double last = 1e9;
    // The size is read once, since each pop shrinks it; 49 rounds empty the heap.
    for (std::int32_t n = heap.size(); n > 0; --n) {
        const double top = heap.topKey();
        const HandleHeap::Entry* entry = heap.pop();
        EXPECT_EQ(entry->key, top);
        EXPECT_LE(entry->key, last);
        EXPECT_EQ(*entry->handle, -47);
        last = entry->key;
    }
    EXPECT_EQ(heap.pop(), nullptr);
    EXPECT_EQ(heap.topKey(), 0.0);
}

TEST(HandleHeap, GrowsByDoublingAndKeepsHandles) {
    std::vector<std::int32_t> handles(129, HandleHeap::kNotQueued);
    HandleHeap heap(128);
    for (int i = 0; i < 128; ++i)
        heap.push(&handles[i], double(i % 17));
    EXPECT_EQ(heap.capacity(), 128);
    // The count equals the capacity here, so this push doubles it before storing. Handles hold
    // positions, not addresses, and so survive the move of the entries.
    heap.push(&handles[128], 3.5);
    EXPECT_EQ(heap.capacity(), 256);
    EXPECT_EQ(heap.size(), 129);
    expectConsistent(heap);
}

TEST(HandleHeap, EqualKeysStayAndStaleHandlesAreIgnored) {
    std::int32_t a = HandleHeap::kNotQueued, b = HandleHeap::kNotQueued, c = HandleHeap::kNotQueued,
                 d = HandleHeap::kNotQueued;
    HandleHeap heap;
    // Keys arrive in non-increasing order, so nothing sifts and a to d take positions 0 to 3.
    heap.push(&a, 3.0);
    heap.push(&b, 2.0);
    heap.push(&c, 2.0);
    heap.push(&d, 1.0);
    std::int32_t e = HandleHeap::kNotQueued;
    heap.push(&e, 2.0);  // equal to its parent b: stays below it
    EXPECT_EQ(e, 4);
    EXPECT_EQ(b, 1);
    // Removing the last entry moves nothing else.
    EXPECT_EQ(heap.remove(e)->handle, &e);
    EXPECT_EQ(e, -47);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(d, 3);
    // After a pop the left one of two equal children moves up.
    EXPECT_EQ(heap.pop()->handle, &a);
    // The pop swapped d to the root; b at 1 beats its 1.0, c at 2 only ties with b, so b and d
    // trade places.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(c, 2);
    // An element taken out keeps -47 through an update; the others do not move.
    heap.update(&a, 50.0);
    EXPECT_EQ(a, -47);
    EXPECT_EQ(heap.size(), 3);
    EXPECT_EQ(heap.topKey(), 2.0);
    // An equal key from update stays where it is.
    heap.update(&c, 2.0);
    // An equal key goes through siftUp, which stops because 2.0 is not greater than the 2.0 of the
    // parent b.
    EXPECT_EQ(c, 2);
    EXPECT_EQ(b, 0);
}

}  // namespace
