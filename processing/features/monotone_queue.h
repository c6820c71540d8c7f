#pragma once

// A priority queue for the best-bin-first searches that pops what SearchHeap pops, at a fraction
// of its cost, as long as it can tell that it does: a radix heap over the bits of the keys, which
// needs that no key pushed is below the last one popped (a search pushes the popped key plus a
// square) and that keys are non-negative floats (their bits then order as the floats do).
//
// SearchHeap pops the least key; among equal keys which one comes first follows from its array.
// So the two agree while the least key is unique at every pop, and this queue reports a pop that
// finds it shared (tied()) instead of choosing. One case of shared keys it follows: the search's
// start, every tree's root at key 0, which SearchHeap pops in an order that depends only on their
// number while no other entry has key 0 and the heap keeps at least one entry per root (so that
// its last entry is never one of them): the order startWithRoots() takes, from rootPopOrder().
// A push past a bucket's room also reports tied(). After tied() the queue counts as empty and
// its answers mean nothing: the search is to be run again with SearchHeap.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "processing/features/search_heap.h"

class MonotoneQueue {
public:
    using Entry = SearchHeap::Entry;

    MonotoneQueue() : storage_(new (std::nothrow) Entry[static_cast<std::size_t>(kBuckets) * kRoom]) {}
    bool ready() const { return storage_ != nullptr; }

    // The order in which SearchHeap pops count entries of key 0 pushed as 0, 1, ..., count - 1
    // when the search pushes entries of greater keys after the first pop.
    static std::vector<std::int32_t> rootPopOrder(int count) {
        SearchHeap heap;
        std::vector<std::int32_t> order;
        for (int t = 0; t < count; ++t)
            heap.push(0.0f, t);
        if (count > 0)
            order.push_back(heap.pop().node);
        for (int t = 0; t < count; ++t)
            heap.push(1.0f, -1);
        for (int t = 1; t < count; ++t)
            order.push_back(heap.pop().node);
        return order;
    }

    // Empties the queue and holds the roots at key 0, to be popped in the given order.
    void startWithRoots(const std::int32_t* roots, int count) {
        for (std::uint32_t occupied = mask_; occupied; occupied &= occupied - 1)
            size_[__builtin_ctz(occupied)] = 0;
        mask_ = 0;
        last_ = 0;
        count_ = 0;
        tied_ = count > kRoom;
        roots_ = tied_ ? 0 : count;
        rootCount_ = roots_;
        for (int k = roots_ - 1; k >= 0; --k)
            count_ += append(0, {0.0f, roots[k]}) ? 1 : 0;
    }

    // Also true once tied(): the search is over, to be run again with the heap.
    bool empty() const { return count_ == 0 || tied_; }
    bool tied() const { return tied_; }

    void push(float key, std::int32_t node) {
        std::uint32_t bits;
        std::memcpy(&bits, &key, sizeof bits);
        // A second entry of key 0 among the roots would make their order SearchHeap's to choose.
        tied_ |= roots_ > 0 && bits == 0;
        count_ += append(bucketOf(bits), {key, node}) ? 1 : 0;
    }

    // The entry of the least key; the queue must not be empty.
    Entry pop() {
        if (!(mask_ & 1u))
            refill();
        Entry* zero = storage_.get();
        if (roots_ > 0) {
            // SearchHeap's order of the roots holds while its last entry is not one of them.
            tied_ |= roots_ < rootCount_ && count_ < rootCount_;
            --roots_;
        } else {
            tied_ |= size_[0] > 1;
        }
        --count_;
        const Entry e = zero[--size_[0]];
        if (size_[0] == 0)
            mask_ &= ~1u;
        return e;
    }

    // The entries one bucket holds; one more reports tied().
    static constexpr int kRoom = 512;

private:
    static constexpr int kBuckets = 32;

    // 0 for the last popped key's bits, else 1 + the highest bit in which they differ: below 32
    // for keys without the sign bit; a key with it goes to bucket 31 and reports tied().
    std::uint32_t bucketOf(std::uint32_t bits) {
        const std::uint32_t differ = bits ^ last_;
        tied_ |= (bits >> 31) != 0;
        const std::uint32_t b = differ ? 32u - static_cast<std::uint32_t>(__builtin_clz(differ)) : 0u;
        return b < 32u ? b : 31u;
    }

    // False, with the entry left out, when the bucket is full.
    bool append(std::uint32_t bucket, const Entry& e) {
        int& size = size_[bucket];
        if (size == kRoom) {
            tied_ = true;
            return false;
        }
        storage_[bucket * kRoom + static_cast<std::uint32_t>(size++)] = e;
        mask_ |= 1u << bucket;
        return true;
    }

    // Moves the entries of the lowest non-empty bucket into lower ones around their least key,
    // which becomes the last popped.
    void refill() {
        const int b = __builtin_ctz(mask_);
        Entry* from = storage_.get() + b * kRoom;
        const int n = size_[b];
        std::uint32_t least = ~0u;
        for (int k = 0; k < n; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &from[k].key, sizeof bits);
            least = bits < least ? bits : least;
        }
        last_ = least;
        size_[b] = 0;
        mask_ &= ~(1u << b);
        for (int k = 0; k < n; ++k) {
            std::uint32_t bits;
            std::memcpy(&bits, &from[k].key, sizeof bits);
            count_ -= append(bucketOf(bits), from[k]) ? 0 : 1;
        }
    }

    std::unique_ptr<Entry[]> storage_;  // kRoom entries per bucket
    int size_[kBuckets] = {};
    std::uint32_t mask_ = 0;  // bit b: bucket b holds entries
    std::uint32_t last_ = 0;
    int count_ = 0;
    int roots_ = 0;  // roots not yet popped, all at key 0 in bucket 0
    int rootCount_ = 0;
    bool tied_ = false;
};
