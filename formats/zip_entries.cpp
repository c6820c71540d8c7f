/*
 * Hands out the archive object itself as the entry's stream, so a later call moves the stream an
 * earlier caller still holds; failure gives null.
 */
#include "formats/zip_entries.h"

#include "project/zip_reader.h"
#include "project/zip_writer.h"

std::ostream* ZipEntryWriter::beginEntry(const std::string& name, bool compressed) {
    return zip_.beginEntry(name, compressed) && zip_.good() ? &zip_ : nullptr;
}

uint64_t ZipEntryReader::entrySize(const std::string& name) const {
    return zip_.entrySize(name);
}

std::istream* ZipEntryReader::openEntry(const std::string& name) {
    zip_.open(name);
    return zip_ ? &zip_ : nullptr;
}
