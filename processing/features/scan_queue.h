#pragma once

// The priority queue of the lanes' best-bin-first searches: pops what SearchHeap pops, as
// MonotoneQueue does, with the same reports of what it cannot tell (tied()), but keeps its entries
// unsorted and finds the least key by a scan at each pop. A search pushes some six entries per
// pop and stops after a few dozen pops, so most entries are never popped: here a push is a store
// or two, and a pop scans the least keys of the blocks of eight entries, then one block, which
// costs less than a heap or a radix queue spends sorting entries that never come out.
//
// The roots of the search's trees, all at key 0, pop first in the order startWithRoots() takes
// (rootPopOrder()), under MonotoneQueue's conditions for that order. After them a pop reports
// tied() when its least key is held by another entry too, and so does a push of a negative,
// infinite or NaN key, or one past the queue's room. After tied() the queue counts as empty and
// its answers mean nothing: the search is to be run again with SearchHeap.

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "processing/features/search_heap.h"

class ScanQueue {
public:
    using Entry = SearchHeap::Entry;

    // The entries the queue has room for.
    static constexpr int kRoom = 2048;

    ScanQueue()
        : keys_(static_cast<float*>(::operator new[](sizeof(float) * (kRoom + kBlocks + 2 * kWidth),
                                                     std::align_val_t{32}, std::nothrow))),
          least_(keys_ ? keys_ + kRoom + kWidth : nullptr),
          nodes_(new (std::nothrow) std::int32_t[kRoom]) {}
    ~ScanQueue() {
        if (keys_)
            ::operator delete[](keys_, std::align_val_t{32});
    }
    ScanQueue(const ScanQueue&) = delete;
    ScanQueue& operator=(const ScanQueue&) = delete;
    bool ready() const { return keys_ != nullptr && nodes_ != nullptr; }

    // Empties the queue and holds the roots at key 0, to be popped in the given order.
    void startWithRoots(const std::int32_t* roots, int count) {
        size_ = 0;
        tied_ = false;
        roots_ = roots;
        rootsLeft_ = count;
        rootCount_ = count;
    }

    // Also true once tied(): the search is over, to be run again with the heap.
    bool empty() const { return size_ + rootsLeft_ == 0 || tied_; }
    bool tied() const { return tied_; }

    void push(float key, std::int32_t node) {
        std::uint32_t bits;
        std::memcpy(&bits, &key, sizeof bits);
        // A second entry of key 0 among the roots would make their order SearchHeap's to choose.
        tied_ |= bits >= kInfinityBits || (rootsLeft_ > 0 && bits == 0) || size_ == kRoom;
        if (size_ == kRoom)
            return;
        // The keys past the last entry up to the next multiple of kWidth stay infinite, and so do
        // the least keys of the blocks past the last one: each push writes infinities over the
        // eight places after its own, without a branch.
        const int block = size_ / kWidth;
        std::memcpy(keys_ + size_ + 1, kInfinities, sizeof kInfinities);
        std::memcpy(least_ + block + 1, kInfinities, sizeof kInfinities);
        const float held = least_[block];
        least_[block] = size_ % kWidth == 0 || key < held ? key : held;
        keys_[size_] = key;
        nodes_[size_] = node;
        ++size_;
    }

    // push(keys[k], nodes[k]) for each k below count where bound > keys[k], in that order, with
    // the blocks' least keys set once at the end.
    void pushAll(const float* keys, const std::int32_t* nodes, int count, float bound) {
        const int first = size_ / kWidth;
        int size = size_;
        bool tied = tied_;
        for (int k = 0; k < count; ++k) {
            const float key = keys[k];
            if (!(bound > key))
                continue;
            std::uint32_t bits;
            std::memcpy(&bits, &key, sizeof bits);
            tied |= bits >= kInfinityBits || (rootsLeft_ > 0 && bits == 0);
            if (size == kRoom) {
                tied = true;
                break;
            }
            keys_[size] = key;
            nodes_[size] = nodes[k];
            ++size;
        }
        tied_ = tied;
        if (size == size_)
            return;
        std::memcpy(keys_ + size, kInfinities, sizeof kInfinities);
        size_ = size;
        const int last = (size - 1) / kWidth;
        for (int b = first; b <= last; ++b)
            relax(b);
        std::memcpy(least_ + last + 1, kInfinities, sizeof kInfinities);
    }

    // The entry of the least key; the queue must not be empty. pop() scans one key at a time,
    // popAvx2() a vector at a time (for callers that checked the processor has AVX2).
    Entry pop() {
        if (rootsLeft_ > 0)
            return popRoot();
        float least = keys_[0];
        int at = 0, holders = 0;
        for (int k = 0; k < size_; ++k)
            if (keys_[k] < least) {
                least = keys_[k];
                at = k;
            }
        for (int k = 0; k < size_; ++k)
            holders += keys_[k] == least ? 1 : 0;
        return take(at, holders);
    }

#if defined(__x86_64__) || defined(__i386__)
    // The least key is found among the least keys of the blocks of kWidth entries: one pass over
    // those keeps, in each of the eight lanes, the least one, the vector that holds it first and
    // whether another of the lane's equals it; a least key held once is then in one lane, and in
    // one entry of that lane's block.
    __attribute__((target("avx2"))) Entry popAvx2() {
        if (rootsLeft_ > 0)
            return popRoot();
        const int vectors = ((size_ + kWidth - 1) / kWidth + kWidth - 1) / kWidth;
        __m256 least = _mm256_load_ps(least_);
        __m256 twice = _mm256_setzero_ps();
        __m256 first = _mm256_setzero_ps();  // vector numbers, as int32 bits
        __m256i number = _mm256_setzero_si256();
        const __m256i one = _mm256_set1_epi32(1);
        for (int v = 1; v < vectors; ++v) {
            number = _mm256_add_epi32(number, one);
            const __m256 k = _mm256_load_ps(least_ + v * kWidth);
            const __m256 below = _mm256_cmp_ps(k, least, _CMP_LT_OQ);
            twice = _mm256_andnot_ps(below, _mm256_or_ps(twice, _mm256_cmp_ps(k, least, _CMP_EQ_OQ)));
            first = _mm256_blendv_ps(first, _mm256_castsi256_ps(number), below);
            least = _mm256_min_ps(least, k);
        }
        __m256 m = _mm256_min_ps(least, _mm256_permute2f128_ps(least, least, 1));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0x4e));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0xb1));
        const auto lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(least, m, _CMP_EQ_OQ)));
        if (lanes == 0)
            return takeAvx2(-1, 0);
        const auto repeated = static_cast<unsigned>(_mm256_movemask_ps(twice)) & lanes;
        alignas(32) std::int32_t vector[kWidth];
        _mm256_store_si256(reinterpret_cast<__m256i*>(vector), _mm256_castps_si256(first));
        const int lane = __builtin_ctz(lanes);
        const int block = vector[lane] * kWidth + lane;
        const auto equal = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(keys_ + block * kWidth), m, _CMP_EQ_OQ)));
        const int holders = repeated != 0 || (lanes & (lanes - 1)) != 0 ? 2 : __builtin_popcount(equal);
        return takeAvx2(equal != 0 ? block * kWidth + __builtin_ctz(equal) : -1, holders);
    }
#endif

private:
    static constexpr int kWidth = 8;
    static constexpr int kBlocks = kRoom / kWidth;
    static constexpr float kInfinities[kWidth] = {
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    static constexpr std::uint32_t kInfinityBits = 0x7f800000u;  // and above: infinite, NaN, negative

    Entry popRoot() {
        // SearchHeap's order of the roots holds while its last entry is not one of them.
        tied_ |= rootsLeft_ < rootCount_ && size_ + rootsLeft_ < rootCount_;
        return {0.0f, roots_[rootCount_ - rootsLeft_--]};
    }

    // Removes entry at, whose key holders entries hold, moving the last entry into its place; the
    // two blocks' least keys are left for the caller. Node -1 for at < 0.
    Entry detach(int at, int holders) {
        tied_ |= holders != 1;
        if (at < 0)
            return {0.0f, -1};
        const Entry e{keys_[at], nodes_[at]};
        --size_;
        keys_[at] = keys_[size_];
        nodes_[at] = nodes_[size_];
        keys_[size_] = std::numeric_limits<float>::infinity();
        return e;
    }

    // detach() with the least keys of the two blocks set again.
    Entry take(int at, int holders) {
        const Entry e = detach(at, holders);
        if (at >= 0) {
            relax(at / kWidth);
            if (size_ / kWidth != at / kWidth)
                relax(size_ / kWidth);
        }
        return e;
    }

    // Sets the least key of a block from its entries (infinite for an empty one).
    void relax(int block) {
        const float* k = keys_ + block * kWidth;
        float least = k[0];
        for (int j = 1; j < kWidth; ++j)
            least = k[j] < least ? k[j] : least;
        least_[block] = least;
    }

#if defined(__x86_64__) || defined(__i386__)
    // take() with the two blocks' least keys found side by side in one register.
    __attribute__((target("avx2"))) Entry takeAvx2(int at, int holders) {
        const Entry e = detach(at, holders);
        if (at < 0)
            return e;
        const int a = at / kWidth, b = size_ / kWidth;
        const __m256 x = _mm256_load_ps(keys_ + a * kWidth), y = _mm256_load_ps(keys_ + b * kWidth);
        __m256 m = _mm256_min_ps(_mm256_permute2f128_ps(x, y, 0x20), _mm256_permute2f128_ps(x, y, 0x31));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0x4e));
        m = _mm256_min_ps(m, _mm256_shuffle_ps(m, m, 0xb1));
        alignas(32) float least[kWidth];
        _mm256_store_ps(least, m);
        least_[a] = least[0];
        least_[b] = least[4];
        return e;
    }
#endif

    float* keys_;   // kRoom + kWidth, 32-byte aligned
    float* least_;  // per block of kWidth entries its least key; kBlocks + kWidth, 32-byte aligned
    std::unique_ptr<std::int32_t[]> nodes_;
    int size_ = 0;
    const std::int32_t* roots_ = nullptr;
    int rootsLeft_ = 0;
    int rootCount_ = 0;
    bool tied_ = false;
};
