#include "document/images/stored_image_check.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <istream>

#include "document/images/image_files.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"

namespace {

uint32_t crc32Of(const char* data, size_t size) {
    return uint32_t(crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data), size));
}

uint32_t bigEndian32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// Whether the chunks of a PNG file up to its IEND lie within its bytes and each critical one (a
// name starting in upper case: IHDR, PLTE, IDAT, IEND) has its CRC, as the library demands when it
// decodes. The CRCs of the others the library only warns about, and it reads nothing past IEND.
bool pngChunksHold(const std::string& bytes) {
    size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12)
            return false;
        const uint64_t length = bigEndian32(bytes, at);
        if (length > bytes.size() - at - 12)
            return false;
        const bool critical = (uint8_t(bytes[at + 4]) & 0x20) == 0;
        if (critical &&
            crc32Of(bytes.data() + at + 4, size_t(length) + 4) != bigEndian32(bytes, at + 8 + length))
            return false;
        if (bytes.compare(at + 4, 4, "IEND") == 0)
            return true;
        at += 12 + size_t(length);
    }
    // The library reads on to IEND: a file whose chunks end before it does not decode.
    return false;
}

uint64_t littleEndian(const std::string& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k)
        value = value << 8 | uint8_t(bytes[at + size_t(k)]);
    return value;
}

// Whether every chunk an OpenEXR scan-line file's offset table names lies whole within its
// bytes, so that a file cut short is found without decoding it. Tiled, deep and multi-part files,
// and headers this walk does not follow, are left to the decoder.
bool exrChunksHold(const std::string& bytes) {
    if (bytes.size() < 8 || (littleEndian(bytes, 4, 4) & 0x1A00) != 0)
        return true;
    size_t at = 8;
    int64_t xMin = 0, xMax = -1, yMin = 0, yMax = -1;
    int compression = -1;
    bool window = false;
    uint64_t pixelBytes = 0;  // of all channels; 0 where a channel is subsampled or unknown
    bool sampled = true;
    const auto text = [&bytes, &at](std::string& out) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            return false;
        out = bytes.substr(at, end - at);
        at = end + 1;
        return true;
    };
    for (;;) {
        std::string name, type;
        if (!text(name))
            return false;
        if (name.empty())
            break;
        if (!text(type) || bytes.size() - at < 4)
            return false;
        const uint64_t size = littleEndian(bytes, at, 4);
        at += 4;
        if (size > bytes.size() - at)
            return false;
        if (name == "channels" && type == "chlist") {
            // Each channel: its name, its sample type (0 uint, 1 half, 2 float), 4 bytes of
            // flags and its x and y sampling.
            for (size_t c = at; c < at + size && bytes[c] != '\0';) {
                const size_t end = bytes.find('\0', c);
                if (end == std::string::npos || end + 17 > at + size)
                    return false;
                const uint64_t type = littleEndian(bytes, end + 1, 4);
                pixelBytes += type == 1 ? 2 : 4;
                sampled = sampled && type <= 2 && littleEndian(bytes, end + 9, 4) == 1 &&
                          littleEndian(bytes, end + 13, 4) == 1;
                c = end + 17;
            }
        } else if (name == "dataWindow" && size == 16) {
            xMin = int32_t(littleEndian(bytes, at, 4));
            xMax = int32_t(littleEndian(bytes, at + 8, 4));
            yMin = int32_t(littleEndian(bytes, at + 4, 4));
            yMax = int32_t(littleEndian(bytes, at + 12, 4));
            window = true;
        } else if (name == "compression" && size == 1) {
            compression = uint8_t(bytes[at]);
        }
        at += size_t(size);
    }
    static const int kLinesPerChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    // Both are required of a scan-line file: one without them does not decode.
    if (compression < 0 || !window)
        return false;
    if (compression > 9 || yMax < yMin || xMax < xMin)
        return true;
    // The zlib-based methods (ZIPS, ZIP, PXR24) keep a chunk raw when deflating would not make it
    // smaller; one smaller than its lines starts a zlib stream. A chunk that is neither was cut
    // or sized for other lines than the window says.
    const bool deflated = compression == 2 || compression == 3 || compression == 5;
    const uint64_t lineBytes = sampled ? uint64_t(xMax - xMin + 1) * pixelBytes : 0;
    const uint64_t chunks = (uint64_t(yMax - yMin) + uint64_t(kLinesPerChunk[compression])) /
                            uint64_t(kLinesPerChunk[compression]);
    if (chunks > (bytes.size() - at) / 8)
        return false;
    const uint64_t tableEnd = at + 8 * chunks;
    for (uint64_t i = 0; i < chunks; ++i) {
        const uint64_t offset = littleEndian(bytes, size_t(at + 8 * i), 8);
        if (offset < tableEnd || offset > bytes.size() - 8 ||
            littleEndian(bytes, size_t(offset) + 4, 4) > bytes.size() - offset - 8)
            return false;
        // The table lists the chunks by their first line, whatever order the file keeps them in;
        // the library refuses a chunk that says another.
        const int64_t first = yMin + int64_t(i) * kLinesPerChunk[compression];
        if (int64_t(int32_t(littleEndian(bytes, size_t(offset), 4))) != first)
            return false;
        const uint64_t stored = littleEndian(bytes, size_t(offset) + 4, 4);
        const uint64_t lines = uint64_t(std::min<int64_t>(kLinesPerChunk[compression], yMax - first + 1));
        if (deflated && lineBytes && stored < lineBytes * lines &&
            (stored < 2 || (uint8_t(bytes[size_t(offset) + 8]) & 0x0F) != 8 ||
             (uint32_t(uint8_t(bytes[size_t(offset) + 8])) << 8 | uint8_t(bytes[size_t(offset) + 9])) % 31 !=
                 0))
            return false;
    }
    return true;
}

// Whether a JPEG file's end-of-image marker follows its first scan, so that a file cut short is
// found without decoding it: coded data never holds the marker (a 0xFF there is followed by 0 or
// a restart marker), and the segments before the scan are stepped over by their lengths, so an
// embedded thumbnail's marker is not taken for it. Bytes between segments are skipped up to the
// next 0xFF, as the library does.
bool jpegEnds(const std::string& bytes) {
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        const uint8_t marker = uint8_t(bytes[at + 1]);
        if (uint8_t(bytes[at]) != 0xFF || marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA) {
            const size_t end = bytes.rfind("\xFF\xD9");
            return end != std::string::npos && end > at;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
            at += 2;
            continue;
        }
        at += 2 + (size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]));
    }
    return false;
}

}  // namespace

bool imageHeaderReads(const std::string& bytes) {
    const int format = imageFormatFromBytes(bytes);
    if (format == 0)
        return false;
    ByteViewBuffer view(bytes);
    std::istream stream(&view);
    ImageInfo info;
    if (!readImageInfo(stream, 0, 0, info) || info.sampleType == SampleType::None || info.width == 0 ||
        info.height == 0)
        return false;
    if (format == ImageFormat::PNG)
        return pngChunksHold(bytes);
    if (format == ImageFormat::JPEG)
        return jpegEnds(bytes);
    return format != ImageFormat::EXR || exrChunksHold(bytes);
}

// The width and height the first directory of a classic TIFF file states (tags 256 and 257, as
// a SHORT or a LONG); false when the directory or either tag does not read within the bytes.
static bool tiffStatedSize(const std::string& bytes, uint64_t& width, uint64_t& height) {
    if (bytes.size() < 8 || !(bytes.compare(0, 4, "II*\0", 4) == 0 || bytes.compare(0, 4, "MM\0*", 4) == 0))
        return false;
    const bool little = bytes[0] == 'I';
    const auto number = [&](size_t at, int widthBytes) -> uint64_t {
        uint64_t value = 0;
        for (int k = 0; k < widthBytes; ++k)
            value = little ? value | uint64_t(uint8_t(bytes[at + size_t(k)])) << (8 * k)
                           : value << 8 | uint8_t(bytes[at + size_t(k)]);
        return value;
    };
    const uint64_t directory = number(4, 4);
    if (directory > bytes.size() || bytes.size() - directory < 2)
        return false;
    const uint64_t entries = number(size_t(directory), 2);
    if ((bytes.size() - directory - 2) / 12 < entries)
        return false;
    bool haveWidth = false, haveHeight = false;
    for (uint64_t k = 0; k < entries; ++k) {
        const size_t entry = size_t(directory + 2 + 12 * k);
        const uint64_t tag = number(entry, 2), type = number(entry + 2, 2), count = number(entry + 4, 4);
        if ((tag != 256 && tag != 257) || count != 1 || (type != 3 && type != 4))
            continue;
        (tag == 256 ? width : height) = number(entry + 8, type == 3 ? 2 : 4);
        (tag == 256 ? haveWidth : haveHeight) = true;
    }
    return haveWidth && haveHeight;
}

std::string statedSizeRefusal(const std::string& bytes) {
    ByteViewBuffer view(bytes);
    std::istream stream(&view);
    ImageInfo info;
    if (readImageInfo(stream, 0, 0, info))
        return imageSizeRefusal(info.width, info.height);
    // The reader refuses a PNG whose stated rows its data cannot hold; its header, whole with its
    // CRC, still states the size.
    if (imageFormatFromBytes(bytes) == ImageFormat::PNG && bytes.size() >= 33 &&
        bigEndian32(bytes, 8) == 13 && bytes.compare(12, 4, "IHDR") == 0 &&
        crc32Of(bytes.data() + 12, 17) == bigEndian32(bytes, 29))
        return imageSizeRefusal(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
    // So does a TIFF whose strips cannot hold its stated rows: its directory states the size.
    if (uint64_t width = 0, height = 0; tiffStatedSize(bytes, width, height))
        return imageSizeRefusal(width, height);
    return std::string();
}

std::string storedImageFault(const std::string& path, const std::string& bytes) {
    const size_t dot = path.rfind('.');
    std::string suffix =
        dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot);
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kImageSuffixes[] = {".png",  ".jpg", ".jpeg", ".tif",
                                                 ".tiff", ".exr", ".pfm",  ".bmp"};
    bool image = imageFormatFromBytes(bytes) != 0;
    for (const char* known : kImageSuffixes)
        image = image || suffix == known;
    if (!image || imageHeaderReads(bytes))
        return std::string();
    const std::string tooLarge = statedSizeRefusal(bytes);
    return tooLarge.empty() ? "the file is damaged: its image header or data chunks do not read" : tooLarge;
}

std::string texturePageFault(const std::string& bytes) {
    if (imageFormatFromBytes(bytes) == 0)
        return std::string();
    ByteViewBuffer view(bytes);
    std::istream stream(&view);
    ImageInfo info;
    if (!readImageInfo(stream, 0, 0, info))
        return std::string();
    // A page of high dynamic range holds colours; one float sample a pixel is a depth.
    if ((info.sampleType == SampleType::Float32 || info.sampleType == SampleType::Float64) &&
        info.channels < 3)
        return "the file holds " + std::to_string(info.channels) +
               (info.channels == 1 ? " channel" : " channels") + " of " +
               std::to_string(8 * info.bytesPerSample()) +
               "-bit floating-point samples, a depth image, not a texture page's colours";
    return std::string();
}

std::string pageKindFault(const std::string& name, const std::string& bytes) {
    static const struct {
        const char* suffix;
        int format;
    } kKinds[] = {{".jpg", ImageFormat::JPEG}, {".jpeg", ImageFormat::JPEG}, {".png", ImageFormat::PNG},
                  {".tif", ImageFormat::TIFF}, {".tiff", ImageFormat::TIFF}, {".exr", ImageFormat::EXR}};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return std::string();
    std::string suffix = name.substr(dot);
    for (char& c : suffix)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const int stored = imageFormatFromBytes(bytes);
    int named = 0;
    for (const auto& kind : kKinds)
        if (suffix == kind.suffix)
            named = kind.format;
    if (named == 0 || stored == 0 || stored == named)
        return std::string();
    const char* storedSuffix = nullptr;
    for (const auto& kind : kKinds)
        if (kind.format == stored && !storedSuffix)
            storedSuffix = kind.suffix;
    return "its bytes are " +
           (storedSuffix ? std::string("a ") + storedSuffix + " image"
                         : std::string("an image of another kind")) +
           ", not the " + suffix + " image its name gives";
}

std::string statedSizeFault(uint64_t width, uint64_t height, uint64_t statedWidth, uint64_t statedHeight,
                            const std::string& source) {
    if (width == statedWidth && height == statedHeight)
        return std::string();
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, not the " +
           std::to_string(statedWidth) + " x " + std::to_string(statedHeight) + " " + source + " gives";
}

std::string encodedSizeFault(const std::string& bytes, uint64_t statedWidth, uint64_t statedHeight,
                             const std::string& source) {
    if (statedWidth == 0 || statedHeight == 0 || imageFormatFromBytes(bytes) == 0)
        return std::string();
    ByteViewBuffer view(bytes);
    std::istream stream(&view);
    ImageInfo info;
    if (!readImageInfo(stream, 0, 0, info))
        return std::string();
    return statedSizeFault(info.width, info.height, statedWidth, statedHeight, source);
}
