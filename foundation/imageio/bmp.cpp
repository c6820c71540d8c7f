#include "foundation/imageio/bmp.h"

#include "foundation/imageio/stream_util.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint64_t kClassicHeaderBytes = 40;
constexpr uint64_t kV4HeaderBytes = 108;
constexpr uint32_t kLargestInfoHeader = 124;
constexpr uint32_t kBitFields = 3;
// Channel masks of 32-bit pixels stored blue, green, red, alpha.
constexpr uint32_t kRedMask = 0x00FF0000u;
constexpr uint32_t kGreenMask = 0x0000FF00u;
constexpr uint32_t kBlueMask = 0x000000FFu;
constexpr uint32_t kAlphaMask = 0xFF000000u;
constexpr uint32_t kSrgbColourSpace = 0x73524742u;  // "sRGB"

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

uint64_t padTo4(uint64_t bytes) {
    return (bytes + 3) / 4 * 4;
}

}  // namespace

bool ImageReaderBMP::open(std::istream& stream, const ImageProperties& /*options*/) {
    close();
    file_ = FileHeader();
    header_ = InfoHeader();
    stream_ = &stream;
    start_ = stream.tellg();
    position_ = 0;

    unsigned char b[kLargestInfoHeader];
    if (!readBytes(b, kFileHeaderBytes)) {
        stream_ = nullptr;
        return false;
    }
    file_.signature = le16(b);
    file_.fileSize = le32(b + 2);
    file_.reserved1 = le16(b + 6);
    file_.reserved2 = le16(b + 8);
    file_.pixelOffset = le32(b + 10);
    if ((file_.signature != 0x4D42 && file_.signature != 0x424D) || !readBytes(b, 4)) {
        stream_ = nullptr;
        return false;
    }
    header_.size = le32(b);
    const uint32_t size = header_.size;
    if (size != 12 && size != 40 && size != 108 && size != 124) {
        stream_ = nullptr;
        return false;
    }
    // Of the rest of a later header only the alpha mask is used.
    if (!readBytes(b, size - 4)) {
        stream_ = nullptr;
        return false;
    }
    if (size == 12) {
        header_.width = static_cast<int16_t>(le16(b));
        header_.height = static_cast<int16_t>(le16(b + 2));
        header_.planes = le16(b + 4);
        header_.bitsPerPixel = le16(b + 6);
    } else {
        header_.width = static_cast<int32_t>(le32(b));
        header_.height = static_cast<int32_t>(le32(b + 4));
        header_.planes = le16(b + 8);
        header_.bitsPerPixel = le16(b + 10);
        header_.compression = le32(b + 12);
        header_.imageSize = le32(b + 16);
        header_.xResolution = static_cast<int32_t>(le32(b + 20));
        header_.yResolution = static_cast<int32_t>(le32(b + 24));
        header_.coloursUsed = le32(b + 28);
        header_.coloursImportant = le32(b + 32);
        if (size >= 108) {
            header_.redMask = le32(b + 36);
            header_.greenMask = le32(b + 40);
            header_.blueMask = le32(b + 44);
            header_.alphaMask = le32(b + 48);
        } else if (header_.compression == kBitFields) {
            // A classic header's bit fields follow it.
            unsigned char masks[12];
            if (!readBytes(masks, sizeof(masks))) {
                stream_ = nullptr;
                return false;
            }
            header_.redMask = le32(masks);
            header_.greenMask = le32(masks + 4);
            header_.blueMask = le32(masks + 8);
        }
    }

    // Only these layouts decode to real pixels; anything else would come out as garbage or zeros.
    const uint16_t bits = header_.bitsPerPixel;
    const bool depthKnown = bits == 4 || bits == 8 || bits == 24 || bits == 32;
    const bool sizeValid =
        header_.width > 0 && header_.height != 0 && header_.height != std::numeric_limits<int32_t>::min();
    // Bit fields are read for 32-bit pixels in the byte order blue, green, red (and alpha) only.
    const bool byteFields = bits == 32 && header_.compression == kBitFields && header_.redMask == kRedMask &&
                            header_.greenMask == kGreenMask && header_.blueMask == kBlueMask;
    if (!depthKnown || (header_.compression != 0 && !byteFields) || !sizeValid ||
        (bits <= 8 && header_.coloursUsed > (1u << bits)) || file_.pixelOffset < paletteStart()) {
        stream_ = nullptr;
        return false;
    }

    const uint64_t width = static_cast<uint64_t>(header_.width);
    const uint64_t height = header_.height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(header_.height))
                                               : static_cast<uint64_t>(header_.height);
    // A header claiming more pixels than the file holds is refused before anyone allocates for it;
    // the last row need not carry its padding.
    uint64_t available = 0;
    if (streamLength(stream, start_, available)) {
        uint64_t needed = 0;
        if (__builtin_mul_overflow(fileRowBytes(), height - 1, &needed) ||
            __builtin_add_overflow(needed, pixelRowBytes(), &needed) ||
            __builtin_add_overflow(needed, uint64_t(file_.pixelOffset), &needed) || needed > available) {
            stream_ = nullptr;
            return false;
        }
    }

    ImageInfo header(width, height, bits == 32 ? 4 : 3, SampleType::UInt8);
    header.setChannelLayout(ChannelLayout::fromPreset(bits == 32 ? ChannelLayout::RGBA : ChannelLayout::RGB));
    info = header;
    return true;
}

bool ImageReaderBMP::close() {
    stream_ = nullptr;
    decoded_.clear();
    decoded_.shrink_to_fit();
    decoding_ = Decoding::Pending;
    return true;
}

bool ImageReaderBMP::readRow(int row, void* buffer) {
    if (row < 0 || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    if (decoding_ == Decoding::Pending) {
        decoding_ = decode() ? Decoding::Done : Decoding::Failed;
        if (decoding_ == Decoding::Failed) {
            decoded_.clear();
            decoded_.shrink_to_fit();
        }
    }
    if (decoding_ != Decoding::Done) {
        return false;
    }
    const uint64_t rowSamples = info.width * static_cast<uint64_t>(info.channels);
    const uint64_t r =
        header_.height < 0 ? static_cast<uint64_t>(row) : info.height - 1 - static_cast<uint64_t>(row);
    std::memcpy(buffer, decoded_.data() + r * rowSamples, rowSamples);
    return true;
}

bool ImageReaderBMP::readTile(int, int, void*) {
    return false;
}

bool ImageReaderBMP::decode() {
    if (!stream_) {
        return false;
    }
    decoded_.assign(checkedSampleCount(info.width, info.height, info.channels, 1), 0);
    if (header_.bitsPerPixel > 8) {
        return seekTo(file_.pixelOffset) && decodeDirectRows();
    }
    // The palette follows the info header; the rows start at the data offset, which may leave a gap
    // or lie inside the palette. In the second case the bytes from the palette to the end of the
    // rows are read once, so that a stream that cannot seek serves as well: the palette then holds
    // what the file has of it, and the rows are read from the data offset.
    const uint64_t entryBytes = paletteEntryBytes();
    const uint32_t declared = header_.coloursUsed != 0 ? header_.coloursUsed : 1u << header_.bitsPerPixel;
    const uint64_t paletteEnd = paletteStart() + declared * entryBytes;
    if (paletteEnd <= file_.pixelOffset) {
        std::vector<unsigned char> palette(static_cast<size_t>(declared * entryBytes));
        return seekTo(paletteStart()) && readBytes(palette.data(), palette.size()) &&
               seekTo(file_.pixelOffset) && decodePaletteRows(palette, declared);
    }
    const uint64_t rowsEnd = file_.pixelOffset + fileRowBytes() * (info.height - 1) + pixelRowBytes();
    std::vector<unsigned char> region(static_cast<size_t>(std::max(paletteEnd, rowsEnd) - paletteStart()));
    if (!seekTo(paletteStart())) {
        return false;
    }
    const uint64_t before = position_;
    readBytes(region.data(), region.size());
    const uint64_t got = position_ - before;
    if (got < rowsEnd - paletteStart()) {
        return false;
    }
    const uint32_t entries = static_cast<uint32_t>(std::min<uint64_t>(declared, got / entryBytes));
    std::vector<unsigned char> palette(region.begin(),
                                       region.begin() + static_cast<ptrdiff_t>(entries * entryBytes));
    replay_.assign(region.begin() + static_cast<ptrdiff_t>(file_.pixelOffset - paletteStart()),
                   region.begin() + static_cast<ptrdiff_t>(rowsEnd - paletteStart()));
    replayAt_ = 0;
    const bool ok = decodePaletteRows(palette, entries);
    replay_.clear();
    return ok;
}

bool ImageReaderBMP::decodePaletteRows(const std::vector<unsigned char>& palette, uint32_t entries) {
    const uint64_t width = info.width;
    const uint64_t entryBytes = paletteEntryBytes();
    const uint16_t bits = header_.bitsPerPixel;
    std::vector<unsigned char> fileRow(fileRowBytes());
    for (uint64_t y = 0; y < info.height; ++y) {
        if (!readBytes(fileRow.data(), y + 1 < info.height ? fileRow.size() : pixelRowBytes())) {
            return false;
        }
        const unsigned char* in = fileRow.data();
        unsigned char* out = decoded_.data() + y * width * 3;
        for (uint64_t x = 0; x < width; ++x) {
            const unsigned index = bits == 8 ? in[x] : x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F;
            if (index >= entries) {
                return false;
            }
            const unsigned char* colour = palette.data() + index * entryBytes;
            out[0] = colour[2];
            out[1] = colour[1];
            out[2] = colour[0];
            out += 3;
        }
    }
    return true;
}

bool ImageReaderBMP::decodeDirectRows() {
    const uint64_t width = info.width;
    const uint64_t channels = static_cast<uint64_t>(info.channels);
    std::vector<unsigned char> fileRow(fileRowBytes());
    for (uint64_t y = 0; y < info.height; ++y) {
        if (!readBytes(fileRow.data(), y + 1 < info.height ? fileRow.size() : pixelRowBytes())) {
            return false;
        }
        const unsigned char* in = fileRow.data();
        unsigned char* out = decoded_.data() + y * width * channels;
        for (uint64_t x = 0; x < width; ++x) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4) {
                out[3] = in[3];
            }
            out += channels;
            in += channels;
        }
    }
    // The fourth byte is padding unless the header's alpha mask names it alpha: a classic header has
    // no such mask, and its writers fill that byte with anything.
    const bool alpha = header_.size >= kV4HeaderBytes && header_.alphaMask == kAlphaMask;
    if (channels == 4 && !alpha) {
        for (size_t i = 3; i < decoded_.size(); i += 4) {
            decoded_[i] = 255;
        }
    }
    return true;
}

bool ImageReaderBMP::readBytes(void* buffer, uint64_t count) {
    if (!replay_.empty()) {
        if (count > replay_.size() - replayAt_) {
            return false;
        }
        std::memcpy(buffer, replay_.data() + replayAt_, static_cast<size_t>(count));
        replayAt_ += static_cast<size_t>(count);
        return true;
    }
    return readStreamBytes(*stream_, buffer, count, position_);
}

bool ImageReaderBMP::seekTo(uint64_t offset) {
    return seekStreamTo(*stream_, start_, offset, position_);
}

uint64_t ImageReaderBMP::paletteStart() const {
    const bool fieldsAfterHeader = header_.size == kClassicHeaderBytes && header_.compression == kBitFields;
    return kFileHeaderBytes + header_.size + (fieldsAfterHeader ? 12 : 0);
}

uint64_t ImageReaderBMP::paletteEntryBytes() const {
    return header_.size == 12 ? 3 : 4;
}

uint64_t ImageReaderBMP::pixelRowBytes() const {
    return (static_cast<uint64_t>(header_.width) * header_.bitsPerPixel + 7) / 8;
}

uint64_t ImageReaderBMP::fileRowBytes() const {
    return padTo4(pixelRowBytes());
}

ImageWriterBMP::~ImageWriterBMP() {
    close();
}

bool ImageWriterBMP::open(std::ostream& stream, const ImageInfo& requested) {
    stream_ = nullptr;
    body_.clear();
    // The header holds signed 32-bit sizes and a 32-bit file size; an empty image cannot be read back.
    const uint64_t maxSide = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (requested.width == 0 || requested.height == 0 || requested.width > maxSide ||
        requested.height > maxSide) {
        return false;
    }
    info = requested;
    info.tileWidth = 0;
    info.tileHeight = 0;
    const ChannelLayout wanted = channelLayoutOf(requested);
    auto present = [&](int32_t index) { return index >= 0 && index < wanted.count; };
    ChannelLayout layout = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    if (present(wanted.red) && present(wanted.green) && present(wanted.blue)) {
        // The file's byte order: blue, green, red, alpha.
        layout = ChannelLayout();
        layout.count = 4;
        layout.red = 2;
        layout.green = 1;
        layout.blue = 0;
        layout.alpha = 3;
    }
    info.setChannelLayout(layout);
    info.sampleType = SampleType::UInt8;

    // Colour goes behind a header whose alpha mask says that the fourth byte is alpha, since the
    // classic header has none and readers take its fourth byte for padding.
    const uint32_t channels = static_cast<uint32_t>(info.channels);
    const uint32_t entries = channels == 1 ? 256 : 0;
    const uint64_t headerBytes = channels == 1 ? kClassicHeaderBytes : kV4HeaderBytes;
    const uint64_t dataOffset = kFileHeaderBytes + headerBytes + 4ull * entries;
    uint64_t fileSize = 0;
    if (__builtin_mul_overflow(paddedRowBytes(), info.height, &fileSize) ||
        __builtin_add_overflow(fileSize, dataOffset, &fileSize) ||
        fileSize > std::numeric_limits<uint32_t>::max()) {
        return false;
    }

    std::vector<unsigned char> head;
    head.reserve(static_cast<size_t>(dataOffset));
    head.push_back('B');
    head.push_back('M');
    put32(head, static_cast<uint32_t>(fileSize));
    put16(head, 0);
    put16(head, 0);
    put32(head, static_cast<uint32_t>(dataOffset));
    put32(head, static_cast<uint32_t>(headerBytes));
    put32(head, static_cast<uint32_t>(info.width));
    put32(head, static_cast<uint32_t>(info.height));  // positive: bottom row first
    put16(head, 1);
    put16(head, 8 * channels);
    put32(head, channels == 1 ? 0 : kBitFields);
    put32(head, 0);  // image size, optional when uncompressed
    put32(head, 0);
    put32(head, 0);
    put32(head, entries);
    put32(head, entries);
    if (channels != 1) {
        put32(head, kRedMask);
        put32(head, kGreenMask);
        put32(head, kBlueMask);
        put32(head, kAlphaMask);
        put32(head, kSrgbColourSpace);
        head.insert(head.end(), 36 + 12, 0);  // end points and gamma, unused with sRGB
    }
    for (uint32_t i = 0; i < entries; ++i) {
        head.push_back(static_cast<unsigned char>(i));
        head.push_back(static_cast<unsigned char>(i));
        head.push_back(static_cast<unsigned char>(i));
        head.push_back(0);
    }
    stream.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    if (stream.fail()) {
        return false;
    }
    stream_ = &stream;
    return true;
}

bool ImageWriterBMP::close() {
    bool ok = true;
    if (stream_ && !body_.empty()) {
        stream_->write(reinterpret_cast<const char*>(body_.data()),
                       static_cast<std::streamsize>(body_.size()));
        ok = !stream_->fail();
    }
    stream_ = nullptr;
    body_.clear();
    body_.shrink_to_fit();
    return ok;
}

bool ImageWriterBMP::writeRow(int row, const void* data) {
    if (!stream_ || row < 0 || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    const uint64_t padded = paddedRowBytes();
    if (body_.empty()) {
        body_.assign(static_cast<size_t>(padded * info.height), 0);
    }
    const uint64_t fileRow = info.height - 1 - static_cast<uint64_t>(row);
    std::memcpy(body_.data() + fileRow * padded, data, info.width * static_cast<uint64_t>(info.channels));
    return true;
}

uint64_t ImageWriterBMP::paddedRowBytes() const {
    return padTo4(info.width * static_cast<uint64_t>(info.channels));
}
