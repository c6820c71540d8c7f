/*
 * Joins several JPEG encodings into one stream and splices an index of their sizes and positions
 * into the first. The pictures are encoded into memory up front, because the index precedes the
 * data it describes and a failure must leave the output untouched. A marker scan of the first
 * encoding finds the splice point, the index is built as a byte string, and then the first
 * picture's head, the index, its remainder and the other pictures are written in that order.
 */
#include "exports/multi_picture_file.h"

#include <cstdint>
#include <sstream>
#include <string>

#include "exports/little_endian.h"
#include "foundation/imageio/image_io.h"

namespace {

// C4, C8 and CC lie in the same range but are not frame headers: they stand for Huffman tables, a
// reserved code and arithmetic coding conditions.
bool isFrameMarker(unsigned char m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Position of the 0xFF of the first start-of-frame marker; 0 when none is found inside the stream.
size_t frameMarkerPosition(const std::string& s) {
    // The scan starts behind the two bytes of the start-of-image marker, so a found position is at
    // least 2 and 0 is free to mean none.
    size_t i = 2;
    while (i < s.size()) {
        while (i < s.size() && static_cast<unsigned char>(s[i]) != 0xFF)
            ++i;
        // A marker may be preceded by extra 0xFF fill bytes; this stops at the last of them, next
        // to the marker code.
        while (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xFF)
            ++i;
        if (i + 1 >= s.size())
            return 0;
        const unsigned char m = static_cast<unsigned char>(s[i + 1]);
        if (isFrameMarker(m))
            return i;
        if (i + 3 >= s.size())
            return 0;
        const size_t length = (static_cast<size_t>(static_cast<unsigned char>(s[i + 2])) << 8) |
                              static_cast<unsigned char>(s[i + 3]);
        // The big-endian length counts its own two bytes but not the marker. A segment at 2 with
        // length 16 puts the next marker at 2 + 2 + 16 = 20.
        i += 2 + length;
    }
    return 0;
}

}  // namespace

bool writeMultiPictureFile(std::ostream& stream, const std::vector<const image<unsigned char>*>& images) {
    const size_t n = images.size();
    // The segment length has 16 bits: 4092 images need 56 + 16 * 4092 = 65528, while 4093 would
    // need 65544.
    if (n == 0 || n > 4092)
        return false;
    std::vector<std::string> encoded(n);
    for (size_t i = 0; i < n; ++i) {
        if (!images[i])
            return false;
        std::ostringstream out(std::ios::binary);
        if (!saveImage(out, 1, *images[i]))
            return false;
        encoded[i] = out.str();
        // The index stores 32-bit sizes and offsets.
        if (encoded[i].size() > 0x7FFFFFFFu)
            return false;
    }
    const std::string& first = encoded[0];
    if (first.size() < 4 || static_cast<unsigned char>(first[0]) != 0xFF ||
        static_cast<unsigned char>(first[1]) != 0xD8)
        return false;
    const size_t insertAt = frameMarkerPosition(first);
    if (insertAt == 0)
        return false;

    // The 58 bytes are marker 2, length 2, "MPF\0" 4, TIFF header 8, entry count 2, three entries
    // of 12 and the next-directory offset 4.
    const uint32_t segment = static_cast<uint32_t>(58 + 16 * n);  // marker to the last MP entry
    uint64_t total = first.size() + segment;
    for (size_t i = 1; i < n; ++i)
        total += encoded[i].size();
    if (total > 0xFFFFFFFFu)
        return false;
    std::string app2;
    app2.push_back(static_cast<char>(0xFF));
    app2.push_back(static_cast<char>(0xE2));
    const uint32_t length = segment - 2;
    // JPEG lengths are big-endian, whereas the index after "II" is little-endian.
    app2.push_back(static_cast<char>(length >> 8));
    app2.push_back(static_cast<char>(length & 0xFF));
    app2.append("MPF\0", 4);
    app2.append("II\x2A\0", 4);
    appendLittleEndian<uint32_t>(app2, 8);
    appendLittleEndian<uint16_t>(app2, 3);
    appendLittleEndian<uint16_t>(app2, 0xB000);
    appendLittleEndian<uint16_t>(app2, 7);
    appendLittleEndian<uint32_t>(app2, 4);
    app2.append("0100", 4);
    appendLittleEndian<uint16_t>(app2, 0xB001);
    appendLittleEndian<uint16_t>(app2, 4);
    appendLittleEndian<uint32_t>(app2, 1);
    appendLittleEndian<uint32_t>(app2, static_cast<uint32_t>(n));
    appendLittleEndian<uint16_t>(app2, 0xB002);
    appendLittleEndian<uint16_t>(app2, 7);
    appendLittleEndian<uint32_t>(app2, static_cast<uint32_t>(16 * n));
    // The picture entries start 50 bytes after the TIFF header, which itself sits 8 bytes into the
    // segment.
    appendLittleEndian<uint32_t>(app2, 50);
    appendLittleEndian<uint32_t>(app2, 0);
    uint32_t offset = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t size = static_cast<uint32_t>(encoded[i].size() + (i == 0 ? segment : 0));
        // With a first encoding of 1000 bytes, insertAt 20 and three images, the segment has 106
        // bytes, the TIFF header is at 28 and the second picture at 1106, so its offset is 1078.
        if (i == 1)
            offset = static_cast<uint32_t>(first.size() + segment - (insertAt + 8));
        else if (i > 1)
            offset += static_cast<uint32_t>(encoded[i - 1].size());
        appendLittleEndian<uint32_t>(app2, 0);
        appendLittleEndian<uint32_t>(app2, size);
        appendLittleEndian<uint32_t>(app2, offset);
        appendLittleEndian<uint16_t>(app2, 0);
        appendLittleEndian<uint16_t>(app2, 0);
    }
    stream.write(first.data(), static_cast<std::streamsize>(insertAt));
    stream.write(app2.data(), static_cast<std::streamsize>(app2.size()));
    stream.write(first.data() + insertAt, static_cast<std::streamsize>(first.size() - insertAt));
    for (size_t i = 1; i < n; ++i)
        stream.write(encoded[i].data(), static_cast<std::streamsize>(encoded[i].size()));
    stream.flush();
    return stream.good();
}
