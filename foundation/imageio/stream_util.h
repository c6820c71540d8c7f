#pragma once

#include <cstdint>
#include <istream>

// Stream helpers shared by the codecs. Offsets count from the position where the
// image starts (readers never assume the image begins the file).

// Bytes from start to the end of the stream, or false when the stream cannot tell
// (it cannot seek, as bzip2 input cannot). The read position is left where it was.
bool streamLength(std::istream& in, std::streampos start, uint64_t& length);

// Reads count bytes and advances position by what was read; false on a short read.
bool readStreamBytes(std::istream& in, void* buffer, uint64_t count, uint64_t& position);

// Moves to offset (from start). A seekable stream seeks; one that cannot (start is
// -1) skips forward, and a step back fails.
bool seekStreamTo(std::istream& in, std::streampos start, uint64_t offset, uint64_t& position);
