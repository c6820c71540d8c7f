// An archive held in memory, for tests of the writers and readers that go through archive entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/products/archive_entries.h"

namespace archive_test {

// Entries into a map, their names also in the order they were begun; refuse makes every entry
// fail to start.
struct MemoryArchive : ArchiveEntryWriter, ArchiveEntryReader {
    std::map<std::string, std::shared_ptr<std::stringstream>> entries;
    std::vector<std::string> order;
    bool refuse = false;
    std::ostream* beginEntry(const std::string& name, bool) override {
        if (refuse)
            return nullptr;
        order.push_back(name);
        auto& entry = entries[name];
        entry = std::make_shared<std::stringstream>();
        return entry.get();
    }
    uint64_t entrySize(const std::string& name) const override {
        auto it = entries.find(name);
        return it == entries.end() ? 0 : it->second->str().size();
    }
    std::istream* openEntry(const std::string& name) override {
        auto it = entries.find(name);
        return it == entries.end() ? nullptr : it->second.get();
    }
};

}  // namespace archive_test
