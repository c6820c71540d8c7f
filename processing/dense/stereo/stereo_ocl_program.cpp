/*
 * Turns a stored program piece into source text, telling gzip data from plain text by its first
 * two bytes.
 */
#include "processing/dense/stereo/stereo_ocl_program.h"

#include <zlib.h>

#include <vector>

std::string loadProgramSource(const unsigned char* data, std::size_t size) {
    if (size < 2)
        return {};
    if (data[0] != 0x1F || data[1] != 0x8B)
        return std::string(reinterpret_cast<const char*>(data), size);

    constexpr std::size_t kChunk = 500000;
    std::string text;
    std::vector<unsigned char> out(kChunk);
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK)  // 15-bit window, gzip wrapper
        return {};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    // Each round appends one chunk at most: 1,200,000 bytes of text take three rounds, the last
    // leaving 300,000 bytes of the buffer unused.
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        text.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        // Continue only while the inflater filled the buffer and wants more room.
        if (status != Z_OK || stream.avail_out != 0)
            break;
    }
    inflateEnd(&stream);
    return text;
}
