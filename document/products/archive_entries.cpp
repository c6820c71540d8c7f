/*
 * Defines the archive interfaces' virtual destructors out of line, both defaulted.
 */
#include "document/products/archive_entries.h"

ArchiveEntryWriter::~ArchiveEntryWriter() = default;

ArchiveEntryReader::~ArchiveEntryReader() = default;
