/*
 * Moves and reads on a stream while the caller's position, counted from the image start, is kept
 * in step, so forward skips work where seeking cannot.
 */
#include "foundation/imageio/stream_util.h"

bool streamLength(std::istream& in, std::streampos start, uint64_t& length) {
    if (start == std::streampos(-1)) {
        return false;
    }
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) {
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    // A failed seek or tell leaves failbit set, and the seek back would then do nothing.
    in.clear();
    in.seekg(here);
    // An end before start would wrap to a huge unsigned length.
    if (end == std::streampos(-1) || !in || end < start) {
        return false;
    }
    length = static_cast<uint64_t>(end - start);
    return true;
}

bool readStreamBytes(std::istream& in, void* buffer, uint64_t count, uint64_t& position) {
    in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    const uint64_t got = static_cast<uint64_t>(in.gcount());
    position += got;
    return got == count;
}

bool seekStreamTo(std::istream& in, std::streampos start, uint64_t offset, uint64_t& position) {
    // After a short read the position can match while failbit is still set; a seekable stream is
    // then cleared below.
    if (offset == position && !in.fail()) {
        return true;
    }
    if (start != std::streampos(-1)) {
        in.clear();
        if (!in.seekg(start + static_cast<std::streamoff>(offset))) {
            return false;
        }
        position = offset;
        return true;
    }
    if (offset < position) {
        return false;
    }
    // From 40 to 100 this skips 60; with 50 left, position becomes 90 and the result is false.
    in.ignore(static_cast<std::streamsize>(offset - position));
    position += static_cast<uint64_t>(in.gcount());
    return position == offset;
}
