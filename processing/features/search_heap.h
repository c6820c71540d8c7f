#pragma once

#include <cstdint>

// The binary min-heap of the best-bin-first descriptor searches: entries of a squared-distance
// key and a node index, stored 1-based. It starts with room for 512 entries and doubles when
// full; a push that cannot get the larger array is dropped (the search then goes on with what
// it has). One heap serves all queries of one thread and is emptied per query.
class SearchHeap {
public:
    struct Entry {
        float key;
        std::int32_t node;
    };

    explicit SearchHeap(int capacity = 512);
    ~SearchHeap();
    SearchHeap(const SearchHeap&) = delete;
    SearchHeap& operator=(const SearchHeap&) = delete;

    // False when the first array could not be allocated; the heap then takes no entries.
    bool ready() const { return entries_ != nullptr; }
    bool empty() const { return size_ == 0; }
    int size() const { return size_; }
    void clear() { size_ = 0; }

    // Sifts the entry up while its parent's key is greater. Inline, as push and pop are most of
    // a search's work.
    void push(float key, std::int32_t node) {
        if (size_ == capacity_ && !grow())
            return;
        int i = ++size_;
        while (i > 1 && entries_[i / 2].key > key) {
            entries_[i] = entries_[i / 2];
            i /= 2;
        }
        entries_[i] = {key, node};
    }
    // Removes the root and moves the last entry down from it: towards the right child when the
    // left child's key is greater, else the left; it stops above a child with a greater key,
    // so equal keys move the child up. The heap must not be empty.
    Entry pop() {
        const Entry top = entries_[1];
        const Entry moved = entries_[size_--];
        int i = 1;
        for (int child = 2; child <= size_; child = 2 * i) {
            // Without a branch, which the searches' keys would mispredict half the time; an
            // only child is compared with itself.
            const int right = child + (child < size_ ? 1 : 0);
            child += entries_[child].key > entries_[right].key ? 1 : 0;
            if (moved.key < entries_[child].key)
                break;
            entries_[i] = entries_[child];
            i = child;
        }
        entries_[i] = moved;
        return top;
    }

private:
    bool grow();

    Entry* entries_ = nullptr;  // entries_[1 .. size_]
    int size_ = 0;
    int capacity_ = 0;
};
