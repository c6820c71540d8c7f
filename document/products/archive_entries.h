// The entry operations of a zip archive that the product writers and readers use. The archive
// classes belong to the project layer above this one; formats/ adapts them to these interfaces,
// so that the writers here stay below the archive code.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

// The output side: entries are written one after the other.
class ArchiveEntryWriter {
public:
    virtual ~ArchiveEntryWriter();
    // Ends the open entry and starts `name`, deflated when compressed is on. The stream that takes
    // the entry's bytes (valid until the next entry begins), or null when the entry cannot start.
    virtual std::ostream* beginEntry(const std::string& name, bool compressed) = 0;
};

// The input side.
class ArchiveEntryReader {
public:
    virtual ~ArchiveEntryReader();
    // Uncompressed size of the entry; 0 when it is missing (as for an empty entry).
    virtual uint64_t entrySize(const std::string& name) const = 0;
    // Positions at the entry; the stream to read it from, or null when it is missing.
    virtual std::istream* openEntry(const std::string& name) = 0;
};
