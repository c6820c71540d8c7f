// Ids of doc.xml records and the chunk keys they become, shared by the element readers and
// writers of the project archive.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "project/xml_document.h"

constexpr int32_t kLargestInt = std::numeric_limits<int32_t>::max();

// A stored id that may become a key: the largest int is refused because the chunk's next key
// (id + 1) would overflow and hand out negative keys.
inline bool usableKey(int32_t id) {
    return id >= 0 && id < kLargestInt;
}

// The integer attribute, -1 when absent.
inline int32_t idAttribute(const XMLDocument::Node& element, const char* name) {
    return XMLDocument::parseInt(element.attribute(name, "-1"));
}

// Raises a next-key counter to a stored "next_id", never lowering it: a stored value below a key
// already in use would hand that key out twice.
inline void raiseToStoredNext(const XMLDocument::Node& element, uint32_t& counter) {
    if (!element.hasAttribute("next_id"))
        return;
    const int32_t next = idAttribute(element, "next_id");
    if (usableKey(next) && static_cast<uint32_t>(next) > counter)
        counter = static_cast<uint32_t>(next);
}

// Key to written id: the key itself, or the position in the list from 0.
template <class Item>
std::map<int32_t, int32_t> idTable(const std::vector<std::shared_ptr<Item>>& items, bool keysAsIds) {
    std::map<int32_t, int32_t> table;
    int32_t position = 0;
    for (const auto& item : items)
        table[item->key()] = keysAsIds ? item->key() : position++;
    return table;
}
