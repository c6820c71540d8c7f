#include "processing/features/search_heap.h"

#include <climits>
#include <cstdlib>

SearchHeap::SearchHeap(int capacity) {
    if (capacity < 1)
        capacity = 1;
    entries_ = static_cast<Entry*>(std::malloc((static_cast<std::size_t>(capacity) + 1) * sizeof(Entry)));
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

void SearchHeap::push(float key, std::int32_t node) {
    if (size_ == capacity_ && !grow())
        return;
    int i = ++size_;
    while (i > 1 && entries_[i / 2].key > key) {
        entries_[i] = entries_[i / 2];
        i /= 2;
    }
    entries_[i] = {key, node};
}

SearchHeap::Entry SearchHeap::pop() {
    const Entry top = entries_[1];
    const Entry moved = entries_[size_--];
    int i = 1;
    for (int child = 2; child <= size_; child = 2 * i) {
        if (child < size_ && entries_[child].key > entries_[child + 1].key)
            ++child;
        if (moved.key < entries_[child].key)
            break;
        entries_[i] = entries_[child];
        i = child;
    }
    entries_[i] = moved;
    return top;
}
