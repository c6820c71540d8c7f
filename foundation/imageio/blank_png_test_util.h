// A valid PNG of any size in little space, for tests of images too large to decode: grey samples
// of one bit, all zero, deflated about a thousand to one (a 32768 x 32768 file is some 130 KB).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace blank_png {

inline void putChunk(std::string& out, const char* type, const std::string& data) {
    const auto be32 = [&out](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// The whole file; empty when zlib fails.
inline std::string blankPng(uint32_t width, uint32_t height) {
    std::string header;
    for (const uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((v >> shift) & 0xFF));
    header += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
    // Each row is its filter byte (none) and its packed samples, all zero.
    const std::vector<unsigned char> row(1 + (static_cast<size_t>(width) + 7) / 8, 0);
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return std::string();
    std::string data;
    std::vector<unsigned char> out(1 << 16);
    for (uint32_t r = 0; r <= height; ++r) {
        const bool last = r == height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int status = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                deflateEnd(&z);
                return std::string();
            }
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    std::string file("\x89PNG\r\n\x1a\n", 8);
    putChunk(file, "IHDR", header);
    putChunk(file, "IDAT", data);
    putChunk(file, "IEND", std::string());
    return file;
}

}  // namespace blank_png
