// The list type of the document model: items in list order plus a map from each item's key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// A vector of shared pointers in list order and an ordered map from each item's int32 key (the
// item's key() at insertion) to the same pointer; both always hold the same items. No lock of
// its own: the owner locks around every operation.
template <class T>
class KeyedList {
public:
    using Pointer = std::shared_ptr<T>;

    // Appends the item. Refuses (false, nothing changed) a null item and a key already present:
    // keys come from project files too, and a second item under one key would sit in the list
    // while the map found only one of them.
    bool insert(const Pointer& item) {
        if (!item)
            return false;
        const int32_t key = item->key();
        if (map_.count(key))
            return false;
        items_.push_back(item);
        map_[key] = item;
        return true;
    }

    // The item with the key, or empty.
    Pointer find(int32_t key) const {
        const auto it = map_.find(key);
        return it == map_.end() ? Pointer() : it->second;
    }

    // The item at index in list order, or empty at or past the end.
    Pointer at(std::size_t index) const { return index < items_.size() ? items_[index] : Pointer(); }

    std::size_t count() const { return items_.size(); }

    // The items in list order.
    std::vector<Pointer> copy() const { return items_; }

    // The keys of all items, ascending.
    std::set<int32_t> keys() const {
        std::set<int32_t> result;
        for (const auto& entry : map_)
            result.insert(entry.first);
        return result;
    }

    // Removes the items whose keys are in the set; the rest keep their order.
    void removeKeys(const std::set<int32_t>& keys) {
        std::vector<Pointer> kept;
        kept.reserve(items_.size());
        for (const auto& item : items_)
            if (!keys.count(item->key()))
                kept.push_back(item);
        items_.swap(kept);
        for (const int32_t key : keys)
            map_.erase(key);
    }

    // The items of the keys in ascending key order; keys without an item are skipped.
    std::vector<Pointer> byKeys(const std::set<int32_t>& keys) const {
        std::vector<Pointer> result;
        for (const int32_t key : keys) {
            const auto it = map_.find(key);
            if (it != map_.end())
                result.push_back(it->second);
        }
        return result;
    }

    // Rebuilds the list in the order of keys: keys without an item and repeated keys are
    // skipped, and items whose keys are not listed are dropped.
    void reorder(const std::vector<int32_t>& keys) {
        std::vector<Pointer> items;
        std::map<int32_t, Pointer> map;
        for (const int32_t key : keys) {
            const auto it = map_.find(key);
            if (it == map_.end() || map.count(key))
                continue;
            items.push_back(it->second);
            map[key] = it->second;
        }
        items_.swap(items);
        map_.swap(map);
    }

    void clear() {
        items_.clear();
        map_.clear();
    }

private:
    std::vector<Pointer> items_;
    std::map<int32_t, Pointer> map_;
};
