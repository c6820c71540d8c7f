/*
 * Opening walks a chain of directories from a 16-byte header and keeps what it finds in member
 * fields; the first row asked for triggers the pixel work. open runs the directory readers, which
 * fetch bytes through readAt and refuse the file by returning false, then checks the geometry and
 * assigns info last. readRow has decodeCr2Mosaic undo the slice layout of the lossless JPEG and
 * fill development_, from which rows are then developed. The directory readers and the decoder
 * communicate through members, so open resets them before it reads.
 */
#include "foundation/imageio/cr2.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/raw/lossless_jpeg.h"

namespace {

// Limits what a directory can make readDirectory allocate: 512 entries need 12 * 512 + 4 = 6148
// bytes. A larger count fails the read.
constexpr uint16_t kMaxDirectoryEntries = 512;

enum Table { Directory0Table, ExifTable, GpsTable };

uint16_t le16(const unsigned char* p) {
    // p[1] is promoted to int before the shift, so no bits are lost: 0x90, 0x01 gives 0x90 + 0x100
    // = 400.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

// Key of a tag in one of the three tag tables; -1 when the table has no row for it.
int32_t keyOfTag(int table, uint16_t tag) {
    // A table number other than the first two ends up at the GPS rows, so a new Table value needs
    // its own branch here.
    const ImageKeyTagTable rows = table == Directory0Table ? tiffKeyTags()
                                  : table == ExifTable     ? exifKeyTags()
                                                           : gpsKeyTags();
    for (const ImageKeyTag& row : rows) {
        // Directory 0 carries the TIFF rows only; the GeoTIFF rows (keys 31..37) are not read here.
        if (row.tag == tag && (table != Directory0Table || row.key <= ImageKey::XMLPacket)) {
            return row.key;
        }
    }
    return -1;
}

// Bytes per element of a TIFF field type. 0 marks an unknown type: it makes the length in
// storeDirectoryTags 0, so the entry is skipped instead of failing the file.
uint64_t elementSize(uint16_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;
    }
}

// The caller must supply count * size readable bytes; storeDirectoryTags has them in its buffer
// before it calls tagValue.
template <class T, class Read>
std::vector<T> elements(const unsigned char* bytes, uint32_t count, uint64_t size, Read read) {
    std::vector<T> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = read(bytes + size * i);
    }
    return out;
}

// The value of `count` elements of `type` stored little-endian in `bytes`; Empty when a rational
// has a zero denominator, which leaves the key absent.
TypedValue tagValue(uint16_t type, uint32_t count, const unsigned char* bytes) {
    switch (type) {
        case 1:
        case 7:
            return TypedValue::fromUInt8Buffer(bytes, count);
        case 2: {
            // Built with an explicit count, so zeros inside or at the end of the field stay in the
            // string.
            std::string text(reinterpret_cast<const char*>(bytes), count);
            for (char& c : text) {
                // Clears the top bit, leaving 7-bit ASCII: 0xEF becomes 0x6F, the letter o.
                c = static_cast<char>(c & 0x7F);
            }
            return TypedValue::fromString(text);
        }
        case 3:
            return TypedValue::fromUInt16Array(elements<uint16_t>(bytes, count, 2, le16));
        case 4:
            return TypedValue::fromUInt32Array(elements<uint32_t>(bytes, count, 4, le32));
        case 6:
            return TypedValue::fromInt8Buffer(reinterpret_cast<const int8_t*>(bytes), count);
        case 8:
            return TypedValue::fromInt16Array(elements<int16_t>(
                bytes, count, 2, [](const unsigned char* p) { return static_cast<int16_t>(le16(p)); }));
        case 9:
            return TypedValue::fromInt32Array(elements<int32_t>(
                bytes, count, 4, [](const unsigned char* p) { return static_cast<int32_t>(le32(p)); }));
        case 11:
            return TypedValue::fromFloatArray(elements<float>(bytes, count, 4, [](const unsigned char* p) {
                // The bits are assembled as an integer and then copied, so the result does not
                // depend on the host's byte order and no aliasing cast is needed.
                const uint32_t bits = le32(p);
                float v;
                std::memcpy(&v, &bits, sizeof(v));
                return v;
            }));
        case 12:
            return TypedValue::fromDoubleArray(elements<double>(bytes, count, 8, [](const unsigned char* p) {
                const uint64_t bits = le64(p);
                double v;
                std::memcpy(&v, &bits, sizeof(v));
                return v;
            }));
        case 5:
        case 10: {
            // A rational is two 32-bit numbers, numerator first: 56, 10 is stored as the double
            // 5.6. In an array, one zero denominator discards the other quotients too.
            std::vector<double> quotients(count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t n = le32(bytes + 8ull * i);
                const uint32_t d = le32(bytes + 8ull * i + 4);
                if (d == 0) {
                    return TypedValue();
                }
                // Type 10 is signed, so both halves are reinterpreted before the division:
                // 0xFFFFFFFF over 2 gives -0.5, where type 5 gives 2147483647.5.
                quotients[i] = type == 5
                                   ? static_cast<double>(n) / d
                                   : static_cast<double>(static_cast<int32_t>(n)) / static_cast<int32_t>(d);
            }
            return TypedValue::fromDoubleArray(quotients);
        }
        default:
            return TypedValue();
    }
}

// Position of the white-balance levels in a colour record, by its element count; 0 when refused.
uint64_t colourLevelsOffset(uint32_t count) {
    // The results are byte offsets. The listed counts are exceptions to the general rule for
    // counts above 500: 501 gives 126, while 500 gives 0, which makes the maker note reader fail.
    switch (count) {
        case 582:
            return 50;
        case 653:
            return 68;
        case 5120:
            return 142;
        default:
            return count > 500 ? 126 : 0;
    }
}

}  // namespace

// Removes what a previous open and decode left behind, so a value absent from the next file reads
// as 0 instead of the old one. info is left alone because it must survive a refused open. A new
// member filled while reading belongs in this list.
void ImageReaderCR2::clearFields() {
    opened_ = false;
    base_ = 0;
    fileSize_ = 0;
    modelId_ = 0;
    sensorWidth_ = sensorHeight_ = 0;
    left_ = top_ = right_ = bottom_ = 0;
    whiteBalanceIndex_ = 0;
    std::fill(std::begin(whiteBalance_), std::end(whiteBalance_), 0);
    sliceCount_ = sliceWidth_ = lastSliceWidth_ = 0;
    stripOffset_ = stripByteCount_ = 0;
    outputWidth_ = outputHeight_ = 0;
    development_ = RawDevelopment();
    decoded_ = false;
    decodeCount_ = 0;
}

bool ImageReaderCR2::inFile(uint64_t offset, uint64_t length) const {
    // Compares by subtraction because offset + length could wrap for large operands; after the
    // first test the difference cannot go below zero.
    return offset <= fileSize_ && length <= fileSize_ - offset;
}

bool ImageReaderCR2::readAt(uint64_t offset, uint64_t length, void* out) {
    // Offsets and lengths come from the file: nothing is read past its end.
    if (!inFile(offset, length)) {
        return false;
    }
    // A short read or failed seek leaves failbit set, which would make the next seek fail too.
    // Clearing also erases a failure the stream arrived with, so open tests the stream before its
    // first read.
    stream_->clear();
    if (!stream_->seekg(static_cast<std::streamoff>(base_ + offset))) {
        return false;
    }
    stream_->read(static_cast<char*>(out), static_cast<std::streamsize>(length));
    return static_cast<uint64_t>(stream_->gcount()) == length;
}

// Reads the 16-bit count, then the 12-byte entries together with the 4 bytes that follow them.
// Those 4 bytes are not used, but the read fails if the file ends before them. entries is replaced
// only after both reads succeed.
bool ImageReaderCR2::readDirectory(uint64_t offset, std::vector<Entry>& entries) {
    unsigned char countBytes[2];
    if (!readAt(offset, 2, countBytes)) {
        return false;
    }
    const uint16_t count = le16(countBytes);
    if (count > kMaxDirectoryEntries) {
        return false;
    }
    std::vector<unsigned char> bytes(12u * count + 4u);
    if (!readAt(offset + 2, bytes.size(), bytes.data())) {
        return false;
    }
    entries.assign(count, Entry());
    for (uint16_t i = 0; i < count; ++i) {
        const unsigned char* p = bytes.data() + 12u * i;
        Entry& e = entries[i];
        e.tag = le16(p);
        e.type = le16(p + 2);
        e.count = le32(p + 4);
        e.value = le32(p + 8);
        // Kept beside value because an inline field is decoded by its type from the stored bytes:
        // 0x90, 0x01, 0, 0 as type 3 is 400.
        std::memcpy(e.field, p + 8, 4);
    }
    return true;
}

// Entries with no key, an unknown type or a zero count are passed over, while a value lying
// outside the file makes the whole open fail. When a tag occurs twice, the later valid value
// replaces the earlier one.
bool ImageReaderCR2::storeDirectoryTags(const std::vector<Entry>& entries, int table,
                                        ImageProperties& properties) {
    for (const Entry& e : entries) {
        const int32_t key = keyOfTag(table, e.tag);
        const uint64_t length = elementSize(e.type) * e.count;
        if (key < 0 || length == 0) {
            continue;
        }
        // Up to 4 bytes sit in the entry itself; longer data lies at the offset in value. Two type
        // 3 elements are inline, three (6 bytes) are not.
        std::vector<unsigned char> bytes(e.field, e.field + 4);
        if (length > 4) {
            // Checked before the buffer is sized: the count may claim gigabytes.
            if (!inFile(e.value, length)) {
                return false;
            }
            bytes.resize(length);
            if (!readAt(e.value, length, bytes.data())) {
                return false;
            }
        }
        TypedValue value = tagValue(e.type, e.count, bytes.data());
        if (value.isValid()) {
            properties[key] = std::move(value);
        }
    }
    return true;
}

// Stores this directory's own tags, then follows the pointer entries: 34665 leads to Exif, 34853
// to GPS. A missing pointer is accepted here; one whose directory cannot be read refuses the file.
bool ImageReaderCR2::readCr2Directory0(uint64_t offset, ImageProperties& properties) {
    std::vector<Entry> entries;
    if (!readDirectory(offset, entries) || !storeDirectoryTags(entries, Directory0Table, properties)) {
        return false;
    }
    for (const Entry& e : entries) {
        if (e.tag == 34665) {
            if (!readCr2ExifDirectory(e.value, properties)) {
                return false;
            }
        } else if (e.tag == 34853) {
            std::vector<Entry> gps;
            if (!readDirectory(e.value, gps) || !storeDirectoryTags(gps, GpsTable, properties)) {
                return false;
            }
        }
    }
    return true;
}

bool ImageReaderCR2::readCr2ExifDirectory(uint64_t offset, ImageProperties& properties) {
    std::vector<Entry> entries;
    if (!readDirectory(offset, entries) || !storeDirectoryTags(entries, ExifTable, properties)) {
        return false;
    }
    for (const Entry& e : entries) {
        // Tag 37500 is the maker note. Besides being stored as a property like other tags, its
        // offset is followed here, because the sensor geometry is found in that directory.
        if (e.tag == 37500 && !readCr2MakerNote(e.value)) {
            return false;
        }
    }
    return true;
}

// Entries are taken in file order, and that order matters: tag 4 supplies the index tag 41 uses,
// and tag 16385 overwrites the levels from tag 41. In a directory sorted by tag, as TIFF has them,
// the colour record therefore wins. A missing tag leaves its members at 0.
bool ImageReaderCR2::readCr2MakerNote(uint64_t offset) {
    // Maps the white-balance index of the shot to a record number: index 5 selects record 7, index
    // 17 record 6.
    static const uint16_t kWhiteBalanceRecord[18] = {0, 1, 2, 3, 4, 7, 8, 0, 0, 0, 0, 0, 0, 0, 5, 8, 9, 6};
    std::vector<Entry> entries;
    if (!readDirectory(offset, entries)) {
        return false;
    }
    for (const Entry& e : entries) {
        switch (e.tag) {
            case 4: {
                unsigned char b[2];
                if (!readAt(uint64_t{e.value} + 14, 2, b)) {
                    return false;
                }
                whiteBalanceIndex_ = le16(b);
                break;
            }
            case 16:
                if (e.type != 4 || e.count != 1) {
                    return false;
                }
                modelId_ = e.value;
                break;
            case 41: {
                // Records are 32 bytes long and the levels start 8 bytes in, so record 7 is read
                // at byte 232.
                const uint64_t g = whiteBalanceIndex_ <= 17 ? kWhiteBalanceRecord[whiteBalanceIndex_] : 0;
                unsigned char b[16];
                if (!readAt(uint64_t{e.value} + 32 * g + 8, 16, b)) {
                    return false;
                }
                // The record stores first green, red, blue, second green as 32-bit numbers. They
                // are cut to 16 bits and moved into the order of whiteBalance_.
                whiteBalance_[0] = static_cast<uint16_t>(le32(b + 4));
                whiteBalance_[1] = static_cast<uint16_t>(le32(b));
                whiteBalance_[2] = static_cast<uint16_t>(le32(b + 12));
                whiteBalance_[3] = static_cast<uint16_t>(le32(b + 8));
                break;
            }
            case 224: {
                // The count is pinned to 17 because the fields are picked by fixed position. The
                // borders are inclusive column and row numbers.
                if (e.type != 3 || e.count != 17) {
                    return false;
                }
                unsigned char b[34];
                if (!readAt(e.value, sizeof(b), b)) {
                    return false;
                }
                sensorWidth_ = le16(b + 2);
                sensorHeight_ = le16(b + 4);
                left_ = le16(b + 10);
                top_ = le16(b + 12);
                right_ = le16(b + 14);
                bottom_ = le16(b + 16);
                break;
            }
            case 16385: {
                const uint64_t at = colourLevelsOffset(e.count);
                if ((e.type != 3 && e.type != 7) || at == 0) {
                    return false;
                }
                unsigned char b[8];
                if (!readAt(uint64_t{e.value} + at, sizeof(b), b)) {
                    return false;
                }
                for (int i = 0; i < 4; ++i) {
                    whiteBalance_[i] = le16(b + 2 * i);
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

// Finds the compressed strip (offset in 273, byte count in 279) and the slice layout (50752).
// Missing entries leave zeros that are judged later: a zero byte count fails in decodeCr2Mosaic,
// and a missing slice record means one slice as wide as the sensor.
bool ImageReaderCR2::readCr2RawDirectory(uint64_t offset) {
    std::vector<Entry> entries;
    if (!readDirectory(offset, entries)) {
        return false;
    }
    for (const Entry& e : entries) {
        if (e.tag == 273 || e.tag == 279) {
            if (e.type != 4 || e.count != 1) {
                return false;
            }
            (e.tag == 273 ? stripOffset_ : stripByteCount_) = e.value;
        } else if (e.tag == 50752) {
            if (e.type != 3 || e.count != 3) {
                return false;
            }
            unsigned char b[6];
            if (!readAt(e.value, sizeof(b), b)) {
                return false;
            }
            // In order: how many equal slices precede the last one, their width, and the width of
            // the last.
            sliceCount_ = le16(b);
            sliceWidth_ = le16(b + 2);
            lastSliceWidth_ = le16(b + 4);
        }
    }
    return true;
}

bool ImageReaderCR2::open(std::istream& stream, const ImageProperties& /*options*/) {
    close();
    stream_ = &stream;
    clearFields();
    if (!stream) {
        return false;
    }
    // The size is found by seeking to the end, so a stream that cannot seek is refused. readAt
    // depends on base_ and fileSize_, which must be set before the header is read.
    const std::streampos start = stream.tellg();
    if (start == std::streampos(-1) || !stream.seekg(0, std::ios::end)) {
        return false;
    }
    const std::streampos end = stream.tellg();
    if (end == std::streampos(-1) || end < start) {
        return false;
    }
    base_ = static_cast<uint64_t>(start);
    fileSize_ = static_cast<uint64_t>(end - start);

    unsigned char header[16];
    if (!readAt(0, sizeof(header), header)) {
        return false;
    }
    // The 42 is read little-endian whatever the byte-order mark says, so big-endian files fail.
    const bool order = (header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M');
    if (!order || le16(header + 2) != 42 || header[8] != 'C' || header[9] != 'R' || header[10] != 2 ||
        header[11] != 0) {
        return false;
    }
    // Collected in a local, so that a refusal further down leaves the previous info intact.
    ImageProperties properties;
    if (!readCr2Directory0(le32(header + 4), properties) || !readCr2RawDirectory(le32(header + 12))) {
        return false;
    }
    // 0 is also what clearFields left, so a file without a sensor record is refused here.
    if (sensorWidth_ == 0 || sensorHeight_ == 0) {
        return false;
    }
    // The active area must lie inside the mosaic: rows and columns outside it do not exist.
    if (left_ > right_ || top_ > bottom_ || right_ >= sensorWidth_ || bottom_ >= sensorHeight_) {
        return false;
    }
    // Both borders belong to the area: columns 2 to 21 are 20 columns.
    outputWidth_ = right_ - left_ + 1;
    outputHeight_ = bottom_ - top_ + 1;
    if (sliceCount_ == 0) {
        // The last slice takes the whole width, so the decoder needs no special case. The cast
        // loses nothing, as the width came from a 16-bit field.
        lastSliceWidth_ = static_cast<uint16_t>(sensorWidth_);
    }
    // decodeCr2Mosaic places slices side by side without checking bounds, so the widths must add
    // up exactly: 2 * 1728 + 1904 = 5360.
    if (static_cast<uint64_t>(sliceCount_) * sliceWidth_ + lastSliceWidth_ !=
        static_cast<uint64_t>(sensorWidth_)) {
        return false;
    }

    development_.camera = rawCameraForModel(modelId_);
    ImageInfo described(static_cast<uint64_t>(outputWidth_), static_cast<uint64_t>(outputHeight_), 3,
                        SampleType::UInt8);
    described.properties = std::move(properties);
    described.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    info = std::move(described);
    opened_ = true;
    return true;
}

// Lets go of the stream, which stays the caller's. Rows of a mosaic already decoded can still be
// developed afterwards; without one, readRow fails.
bool ImageReaderCR2::close() {
    stream_ = nullptr;
    return true;
}

bool ImageReaderCR2::decodeCr2Mosaic() {
    const uint64_t samples = static_cast<uint64_t>(sensorWidth_) * static_cast<uint64_t>(sensorHeight_);
    // Every Huffman-coded sample costs at least one bit: a sensor the strip cannot fill is not
    // allocated for.
    if (static_cast<uint64_t>(stripByteCount_) * 8 < samples) {
        return false;
    }
    // Tested before the buffer is sized; the same check inside readAt would come after the
    // allocation.
    if (!inFile(stripOffset_, stripByteCount_)) {
        return false;
    }
    std::vector<unsigned char> strip(stripByteCount_);
    if (!readAt(stripOffset_, stripByteCount_, strip.data())) {
        return false;
    }
    LosslessJpegDecoderPtr decoder(LosslessJpegDecoder::create(strip.data(), strip.size()));
    if (!decoder) {
        return false;
    }
    // A JPEG line need not match a sensor row: 6 columns of 2 components give 12 samples, half of
    // a 24-sample row.
    const size_t lineSamples =
        static_cast<size_t>(decoder->width()) * static_cast<size_t>(decoder->components());
    // Lines beyond the frame's height would only decode exhausted data.
    if (static_cast<uint64_t>(lineSamples) * static_cast<uint64_t>(decoder->height()) < samples) {
        return false;
    }

    // lineSamples cannot be 0 from here on, because samples is above 0 and passed the test above.
    // The copy loop would not advance with 0.
    std::vector<unsigned short> mosaic(samples);
    const uint16_t* line = nullptr;
    size_t used = lineSamples;
    int nextLine = 0;
    for (int slice = 0; slice <= sliceCount_; ++slice) {
        const size_t width = slice < sliceCount_ ? sliceWidth_ : lastSliceWidth_;
        const size_t x0 = static_cast<size_t>(slice) * sliceWidth_;
        for (int y = 0; y < sensorHeight_ && width != 0; ++y) {
            unsigned short* out = mosaic.data() + static_cast<size_t>(y) * sensorWidth_ + x0;
            size_t needed = width;
            while (needed != 0) {
                if (used == lineSamples) {
                    line = decoder->decodeRow(nextLine++);
                    used = 0;
                }
                const size_t take = std::min(needed, lineSamples - used);
                std::copy(line + used, line + used + take, out);
                out += take;
                used += take;
                needed -= take;
            }
        }
    }

    development_.mosaic = std::move(mosaic);
    development_.sensorWidth = sensorWidth_;
    development_.sensorHeight = sensorHeight_;
    development_.left = left_;
    development_.top = top_;
    development_.outputWidth = outputWidth_;
    development_.outputHeight = outputHeight_;
    std::copy(std::begin(whiteBalance_), std::end(whiteBalance_), development_.whiteBalance);
    ++decodeCount_;
    return true;
}

bool ImageReaderCR2::readRow(int row, void* buffer) {
    if (!opened_ || row < 0 || row >= outputHeight_) {
        return false;
    }
    if (!decoded_) {
        // decoded_ is set after both steps succeed. If the preparation fails, the next call
        // decodes again and decodeCount_ grows once more.
        if (!stream_ || !decodeCr2Mosaic() || !prepareRawDevelopment(development_)) {
            return false;
        }
        decoded_ = true;
    }
    return developRawRow(development_, row, static_cast<unsigned char*>(buffer));
}

bool ImageReaderCR2::readTile(int, int, void*) {
    return false;
}
