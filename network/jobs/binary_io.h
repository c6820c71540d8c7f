#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>

// Packed little-endian fields of the job cache files. The cache files sit on shared storage and
// a failed attempt leaves partial ones behind, so readers bound every count by the bytes left.
namespace network::jobs::binary {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "cache files are written in host order");

template <typename T>
bool readValue(std::istream& in, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    in.read(reinterpret_cast<char*>(&value), sizeof(T));
    return static_cast<bool>(in);
}

template <typename T>
void writeValue(std::ostream& out, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// Bytes between the read position and the end of the stream; 0 for a failed stream.
inline std::uint64_t bytesLeft(std::istream& in) {
    if (!in)
        return 0;
    const std::streampos here = in.tellg();
    if (here < 0)
        return 0;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (!in || end < here)
        return 0;
    return static_cast<std::uint64_t>(end - here);
}

// True when count elements of width bytes each fit in what is left of the stream; a stream
// that fails it is put into the failed state, so the callers' usual checks see it.
inline bool fits(std::istream& in, std::uint64_t count, std::uint64_t width) {
    if (width != 0 && count <= bytesLeft(in) / width)
        return true;
    if (width == 0)
        return true;
    in.setstate(std::ios::failbit);
    return false;
}

// Seeks to an absolute offset read from the file; offsets past the end fail.
inline bool seekTo(std::istream& in, std::uint64_t offset) {
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    if (end < 0 || offset > static_cast<std::uint64_t>(end)) {
        in.setstate(std::ios::failbit);
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in);
}

}  // namespace network::jobs::binary
