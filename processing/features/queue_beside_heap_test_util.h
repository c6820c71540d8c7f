#pragma once

// The queues that stand in for SearchHeap in the descriptor search, driven beside it as a search
// drives them.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "processing/features/monotone_queue.h"
#include "processing/features/search_heap.h"

namespace queue_test {

// How many runs ended without a tie reported, and how many with one.
struct Runs {
    int clean = 0;
    int tied = 0;
};

// 3,000 runs: every tree's root at key 0, then pops, each followed by pushes of the popped key
// plus a square, drawn from few values in a third of the runs so that equal keys come up, and up
// to manyPushes at a time in every fifth run. Until the queue reports a tie it must pop exactly
// what the heap pops, the roots in the heap's order included, and it must report one at the
// latest at the first pop of a least key that the heap holds twice. pop(queue) pops.
template <typename Queue, typename Pop>
void popBesideTheHeap(int manyPushes, Pop pop, Runs& runs) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 3000; ++trial) {
        const int roots = 1 + trial % 12;
        std::uniform_int_distribution<int> square(1, trial % 3 == 0 ? 4 : 1 << 20);
        std::uniform_int_distribution<int> pushes(1, trial % 5 == 0 ? manyPushes : 6);
        SearchHeap heap;
        Queue queue;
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
            const SearchHeap::Entry q = pop(queue);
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
        ++(reported ? runs.tied : runs.clean);
    }
}

}  // namespace queue_test
