// The project layer's zip archives behind the entry interfaces the product writers and readers
// take (document/products/archive_entries.h).
#pragma once

#include "document/products/archive_entries.h"

class ZipReader;
class ZipWriter;

// Entries of an open ZipWriter; the writer must outlive the adaptor.
class ZipEntryWriter : public ArchiveEntryWriter {
public:
    explicit ZipEntryWriter(ZipWriter& zip) : zip_(zip) {}
    // The writer itself as the entry's stream; null when the entry cannot start.
    std::ostream* beginEntry(const std::string& name, bool compressed) override;

private:
    ZipWriter& zip_;
};

// Entries of an open ZipReader; the reader must outlive the adaptor.
class ZipEntryReader : public ArchiveEntryReader {
public:
    explicit ZipEntryReader(ZipReader& zip) : zip_(zip) {}
    uint64_t entrySize(const std::string& name) const override;
    // The reader positioned at the entry; null when it is missing.
    std::istream* openEntry(const std::string& name) override;

private:
    ZipReader& zip_;
};
