// Generated photo files for the tests of adding photos: small JPEGs with a hand-built Exif block
// (make, model, orientation and optionally GPS tags). Header-only.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"

namespace photo_file_fixtures {

struct ExifTags {
    std::string make = "Maker";
    std::string model = "Model A";
    std::uint16_t orientation = 1;
    bool gps = false;  // 10° 30' S, 20° 15' W, 12.5 m below sea level
};

// A little-endian "Exif\0\0" block: the main directory with make, model and orientation, and a
// GPS directory when asked for.
class ExifWriter {
public:
    explicit ExifWriter(const ExifTags& tags) {
        bytes_ = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
        std::vector<Entry> main = {
            ascii(0x010F, tags.make), ascii(0x0110, tags.model), {0x0112, 3, 1, {}, tags.orientation}};
        if (tags.gps)
            main.push_back({0x8825, 4, 1, {}, 0});
        const auto gpsOffset = static_cast<std::uint32_t>(8 + directorySize(main));
        if (tags.gps)
            main.back().inlineValue = gpsOffset;
        write(main);
        if (tags.gps)
            write({ascii(1, "S"),
                   rationals(2, {10, 1, 30, 1, 0, 1}),
                   ascii(3, "W"),
                   rationals(4, {20, 1, 15, 1, 0, 1}),
                   {5, 1, 1, {}, 1},
                   rationals(6, {25, 2})});
    }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<unsigned char> data;  // values longer than four bytes
        std::uint32_t inlineValue;
    };
    static Entry ascii(std::uint16_t tag, const std::string& text) {
        Entry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}, 0};
        if (text.size() < 4) {
            for (std::size_t i = 0; i < text.size(); ++i)
                e.inlineValue |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
        } else {
            e.data.assign(text.begin(), text.end());
            e.data.push_back(0);
        }
        return e;
    }
    static Entry rationals(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
        Entry e{tag, 5, static_cast<std::uint32_t>(values.size() / 2), {}, 0};
        for (const std::uint32_t v : values)
            for (int b = 0; b < 4; ++b)
                e.data.push_back(static_cast<unsigned char>(v >> (8 * b)));
        return e;
    }
    static std::size_t directorySize(const std::vector<Entry>& entries) {
        std::size_t size = 2 + 12 * entries.size() + 4;
        for (const Entry& e : entries)
            size += e.data.size();
        return size;
    }
    void put(std::uint32_t v, int n) {
        for (int b = 0; b < n; ++b)
            bytes_.push_back(static_cast<unsigned char>(v >> (8 * b)));
    }
    // A directory at the end of the block so far, its long values right after it.
    void write(const std::vector<Entry>& entries) {
        auto data = static_cast<std::uint32_t>(bytes_.size() - 6 + 2 + 12 * entries.size() + 4);
        put(static_cast<std::uint32_t>(entries.size()), 2);
        for (const Entry& e : entries) {
            put(e.tag, 2);
            put(e.type, 2);
            put(e.count, 4);
            put(e.data.empty() ? e.inlineValue : data, 4);
            data += static_cast<std::uint32_t>(e.data.size());
        }
        put(0, 4);
        for (const Entry& e : entries)
            bytes_.insert(bytes_.end(), e.data.begin(), e.data.end());
    }

    std::vector<unsigned char> bytes_;
};

inline image<unsigned char> patternImage(int w, int h, int shift = 0) {
    image<unsigned char> img(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < 3 * w; ++c)
            img.row(static_cast<std::uint64_t>(r))[c] =
                static_cast<unsigned char>((r * 7 + c * 3 + shift) & 255);
    return img;
}

// The pattern's shift for photos with these tags: photos of other tags get other pixels, since
// adding reports photos of equal pixels as duplicates.
inline int patternShift(const ExifTags& tags) {
    unsigned shift = tags.orientation * 13u + (tags.gps ? 101u : 0u);
    for (const char c : tags.make + "/" + tags.model)
        shift = shift * 31u + static_cast<unsigned char>(c);
    return static_cast<int>(shift & 255u);
}

// A w x h JPEG, with the Exif block of tags (when given) as an APP1 segment right after the start
// marker; its pixels are the pattern shifted by the tags.
inline bool writeJpeg(const std::string& path, int w, int h, const ExifTags* tags = nullptr) {
    std::ostringstream encoded;
    if (!saveImage(encoded, ImageFormat::JPEG, patternImage(w, h, tags ? patternShift(*tags) : 0)))
        return false;
    std::string bytes = encoded.str();
    if (tags) {
        const std::vector<unsigned char> block = ExifWriter(*tags).bytes();
        const std::size_t length = block.size() + 2;
        std::string segment = {'\xFF', '\xE1', static_cast<char>(length >> 8),
                               static_cast<char>(length & 255)};
        segment.append(block.begin(), block.end());
        bytes.insert(2, segment);
    }
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace photo_file_fixtures
