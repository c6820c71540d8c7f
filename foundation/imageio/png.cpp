#include "foundation/imageio/png.h"

#include "foundation/imageio/stream_util.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// libpng reports an error by a longjmp to the setjmp of the call in progress. Each function that
// sets one (the ones taking png_structp below) and each stream callback the jump can cross holds
// only trivially destructible locals, so a jump never skips a C++ destructor. C++ objects live in
// the reader and writer members or in callers above the setjmp frame.

namespace {

// Deflate cannot expand a byte into more than 1032; the slack covers headers of tiny files.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 1 << 16;
constexpr size_t kSaidBytes = ImageReaderPNG::kSaidBytes;

void readData(png_structp png, png_bytep data, size_t length) {
    std::istream* in = static_cast<std::istream*>(png_get_io_ptr(png));
    bool complete = false;
    try {
        in->read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(length));
        complete = static_cast<size_t>(in->gcount()) == length;
    } catch (...) {  // a stream set to throw counts as a failed read
    }
    if (!complete) {
        // A short read would otherwise leave the library decoding stale bytes.
        png_error(png, "Premature end of PNG file");
    }
}

// The library's errors are kept, the first in the reader's buffer, for the reader to report with
// the file; its warnings (ancillary chunks it skips, profiles it corrects) are not damage.
void keepError(png_structp png, png_const_charp message) {
    char* said = static_cast<char*>(png_get_error_ptr(png));
    if (said && said[0] == '\0') {
        std::snprintf(said, kSaidBytes, "%s", message);
    }
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

// The writer's errors are its own: the first is kept as its fault and none reaches stderr, so a
// save cancelled before any row (which libpng ends with "No IDATs written") stays silent.
void keepWriteError(png_structp png, png_const_charp message) {
    std::string* fault = static_cast<std::string*>(png_get_error_ptr(png));
    if (fault && fault->empty()) {
        try {
            *fault = std::string("PNG: ") + message;
        } catch (...) {  // no memory for the text: the failure itself still shows
        }
    }
    png_longjmp(png, 1);
}

void writeData(png_structp png, png_bytep data, size_t length) {
    std::ostream* out = static_cast<std::ostream*>(png_get_io_ptr(png));
    bool written = false;
    try {
        out->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        written = !out->fail();
    } catch (...) {
    }
    if (!written) {
        png_error(png, "write error");
    }
}

void flushData(png_structp png) {
    std::ostream* out = static_cast<std::ostream*>(png_get_io_ptr(png));
    bool flushed = false;
    try {
        out->flush();
        flushed = !out->fail();
    } catch (...) {
    }
    if (!flushed) {
        png_error(png, "flush error");
    }
}

struct DecodedHeader {
    uint32_t width;
    uint32_t height;
    uint32_t storedBitsPerPixel;  // as coded in the file, before any expansion
    int bitDepth;                 // of the rows handed out
    int colorType;
    int channels;
    size_t rowBytes;
};

bool readHeader(png_structp png, png_infop info, DecodedHeader* header) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    header->storedBitsPerPixel = static_cast<uint32_t>(bitDepth) * png_get_channels(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth > 8) {
        png_set_swap(png);
    }
    // Interlaced files are assembled by png_read_image; asking for it here keeps libpng quiet.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    header->colorType = png_get_color_type(png, info);
    header->channels = png_get_channels(png, info);
    header->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// An interlaced image is whole only after its last pass: all of it at once.
bool decodeInterlaced(png_structp png, png_bytepp rows, size_t height, size_t* done) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    *done = height;
    png_read_end(png, nullptr);
    return true;
}

// Rows *done up to `to` of a file that is not interlaced, one by one, so that those before damaged
// data are counted in done, and the end of the file once the last row is in.
bool decodeRowsTo(png_structp png, unsigned char* pixels, size_t rowBytes, size_t to, size_t height,
                  size_t* done) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    for (size_t r = *done; r < to; ++r) {
        png_read_row(png, pixels + r * rowBytes, nullptr);
        *done = r + 1;
    }
    if (to == height) {
        png_read_end(png, nullptr);
    }
    return true;
}

bool writeHeader(png_structp png, png_infop info, uint32_t width, uint32_t height, int bitDepth,
                 int colorType) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_IHDR(png, info, width, height, bitDepth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (bitDepth == 16) {
        png_set_swap(png);
    }
    return true;
}

bool writeOneRow(png_structp png, const void* data) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_row(png, static_cast<png_const_bytep>(data));
    return true;
}

bool writeEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_end(png, nullptr);
    return true;
}

// The rows the header announces must fit in what is left of the stream once inflated. Streams that
// cannot tell their length are trusted.
bool pixelsCanFit(std::istream& in, const DecodedHeader& header) {
    uint64_t bits = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(header.width) * header.storedBitsPerPixel,
                               static_cast<uint64_t>(header.height), &bits)) {
        return false;
    }
    const uint64_t needed = bits / 8;
    uint64_t left = 0;
    if (!streamLength(in, in.tellg(), left)) {
        return true;  // a stream that cannot tell its length is trusted
    }
    uint64_t limit = 0;
    if (__builtin_mul_overflow(left, kMaxInflateRatio, &limit)) {
        return true;
    }
    return needed <= limit + kInflateSlack;
}

}  // namespace

ImageReaderPNG::~ImageReaderPNG() {
    close();
}

void ImageReaderPNG::destroy() {
    if (png_) {
        png_structp png = png_;
        png_infop pngInfo = pngInfo_;
        png_destroy_read_struct(&png, pngInfo ? &pngInfo : nullptr, nullptr);
    }
    png_ = nullptr;
    pngInfo_ = nullptr;
    decoded_.reset();
    decodedRows_ = 0;
    stream_ = nullptr;
    frame_ = -1;
}

bool ImageReaderPNG::open(std::istream& stream, const ImageProperties& /*options*/) {
    destroy();
    damage.clear();
    png_byte signature[8];
    if (!stream.read(reinterpret_cast<char*>(signature), sizeof(signature)) ||
        png_sig_cmp(signature, 0, sizeof(signature)) != 0) {
        return false;
    }
    said_[0] = '\0';
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, said_, keepError, dropWarning);
    if (!png_) {
        return false;
    }
    pngInfo_ = png_create_info_struct(png_);
    if (!pngInfo_) {
        destroy();
        return false;
    }
    png_set_read_fn(png_, &stream, &readData);
    DecodedHeader header{};
    if (!readHeader(png_, pngInfo_, &header)) {
        damage = said_;
        destroy();
        return false;
    }
    // After the expansions only these forms remain; anything else would not match the row size.
    const bool knownType =
        header.colorType == PNG_COLOR_TYPE_GRAY || header.colorType == PNG_COLOR_TYPE_RGB ||
        header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA || header.colorType == PNG_COLOR_TYPE_RGB_ALPHA;
    const int expectedChannels = ((header.colorType & PNG_COLOR_MASK_COLOR) ? 3 : 1) +
                                 ((header.colorType & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    if (!knownType || (header.bitDepth != 8 && header.bitDepth != 16) ||
        header.channels != expectedChannels || header.width == 0 || header.height == 0 ||
        header.width > INT_MAX || header.height > INT_MAX ||
        header.rowBytes != static_cast<size_t>(header.width) * header.channels * (header.bitDepth / 8)) {
        destroy();
        return false;
    }
    if (!pixelsCanFit(stream, header)) {
        damage = "the header states " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                 " pixels, more than the file holds";
        destroy();
        return false;
    }

    bitDepth_ = header.bitDepth;
    colorType_ = header.colorType;
    ImageInfo described(header.width, header.height, expectedChannels,
                        header.bitDepth == 16 ? SampleType::UInt16 : SampleType::UInt8);
    ChannelLayout layout;
    layout.count = expectedChannels;
    if (header.colorType & PNG_COLOR_MASK_COLOR) {
        layout.red = 0;
        layout.green = 1;
        layout.blue = 2;
    } else {
        layout.intensity = 0;
    }
    if (header.colorType & PNG_COLOR_MASK_ALPHA) {
        layout.alpha = expectedChannels - 1;
    }
    described.setChannelLayout(layout);
    info = described;
    stream_ = &stream;
    frame_ = 0;
    return true;
}

bool ImageReaderPNG::close() {
    destroy();
    return true;
}

bool ImageReaderPNG::readRow(int row, void* buffer) {
    const size_t rowBytes = static_cast<size_t>(info.rowBytes());
    if (decoded_ && row >= 0 && static_cast<size_t>(row) < decodedRows_) {
        // Decoded already, also when damaged further down: the rows before the damage are handed out.
        std::memcpy(buffer, decoded_.get() + static_cast<size_t>(row) * rowBytes, rowBytes);
        return true;
    }
    if (!png_ || frame_ != 0 || row < 0 || static_cast<uint64_t>(row) >= info.height) {
        return false;
    }
    const size_t height = static_cast<size_t>(info.height);
    if (!decoded_) {
        // Both factors were checked against the file's length in open; the product is checked too.
        size_t total = 0;
        if (__builtin_mul_overflow(rowBytes, height, &total)) {
            close();
            return false;
        }
        decoded_.reset(new unsigned char[total]);
        decodedRows_ = 0;
    }
    {
        // Rows are decoded as far as they are asked for, so that a reader reporting between rows
        // reports as the rows are decoded rather than after the whole image.
        bool decoded = false;
        if (png_get_interlace_type(png_, pngInfo_) != PNG_INTERLACE_NONE) {
            std::unique_ptr<png_bytep[]> rows(new png_bytep[height]);
            for (size_t r = 0; r < height; ++r) {
                rows[r] = decoded_.get() + r * rowBytes;
            }
            decoded = decodeInterlaced(png_, rows.get(), height, &decodedRows_);
        } else {
            decoded = decodeRowsTo(png_, decoded_.get(), rowBytes, static_cast<size_t>(row) + 1, height,
                                   &decodedRows_);
        }
        if (!decoded) {
            damage = said_;
            std::unique_ptr<unsigned char[]> delivered = std::move(decoded_);
            // Never the whole frame after a failure, so that a read that wants it whole fails.
            const size_t deliveredRows = std::min(decodedRows_, height - 1);
            close();
            decoded_ = std::move(delivered);
            decodedRows_ = deliveredRows;
            return readRow(row, buffer);
        }
        // The rows are all there; damage found after them (in the end chunks) is still named.
        damage = said_;
    }
    std::memcpy(buffer, decoded_.get() + static_cast<size_t>(row) * rowBytes, rowBytes);
    return true;
}

bool ImageReaderPNG::readTile(int /*x*/, int /*y*/, void* /*buffer*/) {
    return false;
}

ImageWriterPNG::~ImageWriterPNG() {
    close();
}

void ImageWriterPNG::destroy() {
    if (png_) {
        png_structp png = png_;
        png_infop pngInfo = pngInfo_;
        png_destroy_write_struct(&png, pngInfo ? &pngInfo : nullptr);
    }
    png_ = nullptr;
    pngInfo_ = nullptr;
    stream_ = nullptr;
}

bool ImageWriterPNG::open(std::ostream& stream, const ImageInfo& requested) {
    close();
    info = requested;
    // PNG sizes are 31-bit numbers; larger requests would be truncated by the library's types.
    if (info.width == 0 || info.height == 0 || info.width > PNG_UINT_31_MAX ||
        info.height > PNG_UINT_31_MAX) {
        return false;
    }
    const ChannelLayout roles = channelLayoutOf(requested);
    auto present = [&](int32_t index) { return index >= 0 && index < roles.count; };
    const bool colour = present(roles.red) && present(roles.green) && present(roles.blue);
    const bool alpha = present(roles.alpha);
    int bitDepth = 0;
    switch (requested.sampleType) {
        case SampleType::Int8:
        case SampleType::UInt8:
            bitDepth = 8;
            break;
        case SampleType::Int16:
        case SampleType::UInt16:
        case SampleType::Int32:
        case SampleType::UInt32:
        case SampleType::Float32:
        case SampleType::Float64:
            bitDepth = 16;
            break;
        default:
            return false;  // 64-bit integers and unknown codes have no conversion to offer
    }

    ChannelLayout layout;
    if (colour) {
        layout.count = 3;
        layout.red = 0;
        layout.green = 1;
        layout.blue = 2;
    } else {
        layout.count = 1;
        layout.intensity = 0;
    }
    if (alpha) {
        layout.alpha = layout.count++;
    }
    info.setChannelLayout(layout);
    info.sampleType = bitDepth == 8 ? SampleType::UInt8 : SampleType::UInt16;
    bitDepth_ = bitDepth;
    colorType_ = (colour ? PNG_COLOR_MASK_COLOR : 0) | (alpha ? PNG_COLOR_MASK_ALPHA : 0);

    fault.clear();
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &fault, keepWriteError, dropWarning);
    if (!png_) {
        return false;
    }
    pngInfo_ = png_create_info_struct(png_);
    if (!pngInfo_) {
        destroy();
        return false;
    }
    stream_ = &stream;
    png_set_write_fn(png_, &stream, &writeData, &flushData);
    if (!writeHeader(png_, pngInfo_, static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height),
                     bitDepth_, colorType_)) {
        destroy();
        return false;
    }
    return true;
}

bool ImageWriterPNG::close() {
    if (!png_) {
        return true;
    }
    // After a library error the structures are in no state to be used again, so they go either way.
    const bool ended = writeEnd(png_);
    const bool streamGood = stream_ && !stream_->fail();
    destroy();
    return ended && streamGood;
}

bool ImageWriterPNG::writeRow(int /*row*/, const void* data) {
    if (!png_) {
        return false;
    }
    if (!writeOneRow(png_, data)) {
        destroy();
        return false;
    }
    return true;
}
