#pragma once

// A binary max-heap of (key, owner) entries that keeps every owner's position in the owner
// itself, so that an owner's key can be changed or the owner removed without a search. The owner
// type has an int32 member `queuePosition`, set to kNotQueued whenever it is not in the heap.

#include <cstdint>
#include <utility>
#include <vector>

template <class Owner>
class IndexedMaxHeap {
public:
    static constexpr std::int32_t kNotQueued = -47;

    struct Entry {
        double key;
        Owner* owner;
    };

    explicit IndexedMaxHeap(std::size_t capacity = 128) { entries_.reserve(capacity); }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // The largest key, 0 for an empty heap.
    double topKey() const { return entries_.empty() ? 0.0 : entries_.front().key; }

    // Appends the entry and moves it up while its key is strictly greater than its parent's.
    void push(Owner* owner, double key) {
        entries_.push_back({key, owner});
        place(entries_.size() - 1);
        moveUp(entries_.size() - 1);
    }

    // Takes out the entry with the largest key (owner null for an empty heap).
    Entry popMax() {
        if (entries_.empty())
            return {0.0, nullptr};
        const Entry top = entries_.front();
        top.owner->queuePosition = kNotQueued;
        entries_.front() = entries_.back();
        entries_.pop_back();
        if (!entries_.empty()) {
            place(0);
            moveDown(0);
        }
        return top;
    }

    // Removes the entry at a position, given by its owner's queuePosition.
    void remove(std::int32_t position) {
        const std::size_t at = static_cast<std::size_t>(position);
        const double removedKey = entries_[at].key;
        entries_[at].owner->queuePosition = kNotQueued;
        entries_[at] = entries_.back();
        entries_.pop_back();
        if (at >= entries_.size())
            return;
        place(at);
        if (removedKey > entries_[at].key)
            moveDown(at);
        else
            moveUp(at);
    }

    // Sets the key of an owner in the heap; nothing for an owner not in it.
    void update(Owner* owner, double key) {
        const std::int32_t position = owner->queuePosition;
        if (position < 0 || static_cast<std::size_t>(position) >= entries_.size())
            return;
        const std::size_t at = static_cast<std::size_t>(position);
        const double old = entries_[at].key;
        entries_[at].key = key;
        if (key < old)
            moveDown(at);
        else
            moveUp(at);
    }

private:
    void place(std::size_t at) { entries_[at].owner->queuePosition = static_cast<std::int32_t>(at); }

    void moveUp(std::size_t at) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / 2;
            if (!(entries_[at].key > entries_[parent].key))
                return;
            std::swap(entries_[at], entries_[parent]);
            place(at);
            place(parent);
            at = parent;
        }
    }

    // Towards the larger child while it is strictly greater; the left child on equal children.
    void moveDown(std::size_t at) {
        for (;;) {
            const std::size_t left = 2 * at + 1;
            if (left >= entries_.size())
                return;
            std::size_t child = left;
            if (left + 1 < entries_.size() && entries_[left + 1].key > entries_[left].key)
                child = left + 1;
            if (!(entries_[child].key > entries_[at].key))
                return;
            std::swap(entries_[at], entries_[child]);
            place(at);
            place(child);
            at = child;
        }
    }

    std::vector<Entry> entries_;
};
