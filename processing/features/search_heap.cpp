/*
 * Allocates, doubles and frees the heap's array, which holds one slot more than capacity_ because
 * entries count from 1.
 */
#include "processing/features/search_heap.h"

#include <climits>
#include <cstdlib>

SearchHeap::SearchHeap(int capacity) {
    if (capacity < 1)
        capacity = 1;
    entries_ = static_cast<Entry*>(std::malloc((static_cast<std::size_t>(capacity) + 1) * sizeof(Entry)));
    // capacity_ stays 0 after a failure, so push() turns to grow(), which refuses without an
    // array.
    if (entries_)
        capacity_ = capacity;
}

SearchHeap::~SearchHeap() {
    std::free(entries_);
}

bool SearchHeap::grow() {
    if (!entries_ || capacity_ > INT_MAX / 2 - 1)
        return false;
    const int larger = capacity_ * 2;
    void* p = std::realloc(entries_, (static_cast<std::size_t>(larger) + 1) * sizeof(Entry));
    if (!p)
        return false;
    entries_ = static_cast<Entry*>(p);
    capacity_ = larger;
    return true;
}
