#pragma once

// A binary max-heap of (key, handle) entries that writes every entry's position into the int32
// handle it points to, so that the handle's owner can change its key or take it out in
// logarithmic time without a search. A handle holds its position while in the heap and
// kNotQueued while not; owners start their handles at kNotQueued.

#include <cstdint>
#include <vector>

class HandleHeap {
public:
    static constexpr std::int32_t kNotQueued = -47;

    struct Entry {
        double key;
        std::int32_t* handle;
    };

    // At least one slot; growth doubles the capacity.
    explicit HandleHeap(std::int32_t capacity = 128)
        : entries_(capacity < 1 ? 1 : capacity, Entry{0.0, nullptr}) {}

    std::int32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::int32_t capacity() const { return static_cast<std::int32_t>(entries_.size()); }
    // The entry at a position below size(); position 0 holds the largest key.
    const Entry& at(std::int32_t position) const { return entries_[static_cast<std::size_t>(position)]; }
    // The largest key, 0 for an empty heap.
    double topKey() const { return count_ == 0 ? 0.0 : entries_[0].key; }

    // Inserts an element whose handle is not in the heap.
    void push(std::int32_t* handle, double key) {
        if (count_ == capacity())
            grow(2 * count_);
        entries_[count_] = {key, handle};
        *handle = count_;
        ++count_;
        siftUp(count_ - 1);
    }

    // Changes the key of the element of this handle; nothing when it is not in the heap.
    void update(const std::int32_t* handle, double key) {
        const std::int32_t i = *handle;
        if (i < 0 || i >= count_)
            return;
        const double old = entries_[i].key;
        entries_[i].key = key;
        if (key < old)
            siftDown(i);
        else
            siftUp(i);
    }

    // Takes out the entry of largest key; null for an empty heap. The returned slot, just past
    // the heap, stays valid until the next change.
    const Entry* pop() {
        if (count_ == 0)
            return nullptr;
        swapEntries(0, count_ - 1);
        --count_;
        siftDown(0);
        *entries_[count_].handle = kNotQueued;
        return &entries_[count_];
    }

    // Takes out the entry at a position below size() (an in-heap element's handle value) and
    // returns it like pop().
    const Entry* remove(std::int32_t position) {
        swapEntries(position, count_ - 1);
        --count_;
        const Entry& taken = entries_[count_];
        *taken.handle = kNotQueued;
        if (position < count_) {
            if (taken.key > entries_[position].key)
                siftDown(position);
            else
                siftUp(position);
        }
        return &entries_[count_];
    }

private:
    void swapEntries(std::int32_t a, std::int32_t b) {
        const Entry t = entries_[a];
        entries_[a] = entries_[b];
        entries_[b] = t;
        *entries_[a].handle = a;
        *entries_[b].handle = b;
    }

    // Moves need a strictly greater key, so of two equal keys the one nearer the root stays.
    void siftUp(std::int32_t i) {
        while (i > 0) {
            const std::int32_t parent = (i - 1) / 2;
            if (!(entries_[i].key > entries_[parent].key))
                return;
            swapEntries(i, parent);
            i = parent;
        }
    }

    // Towards the larger child; the left child on equal child keys.
    void siftDown(std::int32_t i) {
        while (i < count_) {
            std::int32_t largest = i;
            const std::int32_t left = 2 * i + 1, right = left + 1;
            if (left < count_ && entries_[left].key > entries_[largest].key)
                largest = left;
            if (right < count_ && entries_[right].key > entries_[largest].key)
                largest = right;
            if (largest == i)
                return;
            swapEntries(i, largest);
            i = largest;
        }
    }

    // Entries keep their positions, so the handles stay right.
    void grow(std::int32_t n) { entries_.resize(static_cast<std::size_t>(n), Entry{0.0, nullptr}); }

    std::vector<Entry> entries_;
    std::int32_t count_ = 0;
};
