#include "foundation/imageio/seq.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "foundation/image_properties.h"
#include "foundation/imageio/stream_util.h"
#include "foundation/raw/demosaic.h"

namespace {

constexpr uint32_t kMagic = 0xFEED;
constexpr uint32_t kHeaderSize = 1024;
constexpr uint32_t kMonochrome = 100;
constexpr uint32_t kBayer = 101;
// Frames are read in pieces of at most this size, so that a header claiming a huge frame in a
// short file fails at the end of the data instead of allocating the claim up front.
constexpr size_t kReadPiece = size_t(16) << 20;

uint32_t readLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

bool ImageReaderSEQ::open(std::istream& stream, const ImageProperties& /*options*/) {
    stream_ = nullptr;
    frame_ = -1;
    frameLoaded_ = false;
    if (stream.bad()) {
        return false;
    }
    const std::streamoff base = stream.tellg();
    unsigned char header[kHeaderSize];
    if (!stream.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return false;
    }
    if (readLe32(header) != kMagic || readLe32(header + 32) != kHeaderSize) {
        return false;
    }
    const uint32_t width = readLe32(header + 548);
    const uint32_t height = readLe32(header + 552);
    const uint32_t depth = readLe32(header + 556);
    const uint32_t imageSize = readLe32(header + 564);
    const uint32_t format = readLe32(header + 568);
    int channels = 0;
    if (depth == 8 && format == kMonochrome) {
        channels = 1;
    } else if (depth == 8 && format == kBayer) {
        channels = 3;
    } else {
        return false;
    }
    // Rows are cut from the frame's image data and addressed with int coordinates.
    const uint32_t maxSide = std::numeric_limits<int32_t>::max();
    if (width == 0 || height == 0 || width > maxSide || height > maxSide ||
        uint64_t(width) * height > imageSize) {
        return false;
    }

    // Frames that overlap are no sequence; a stride of 0 would make one frame of data any count.
    uint32_t frameCount = readLe32(header + 572);
    const uint32_t frameStride = readLe32(header + 580);
    if (frameCount > 1 && frameStride < imageSize) {
        return false;
    }
    // Only frames that start within the stream are offered: a short file claiming billions of
    // frames would otherwise have every one of them described.
    uint64_t length = 0;
    if (frameCount > 1 && streamLength(stream, base, length)) {
        const uint64_t starting = length < kHeaderSize ? 0 : (length - kHeaderSize) / frameStride + 1;
        frameCount = static_cast<uint32_t>(std::min<uint64_t>(frameCount, starting));
    }

    stream_ = &stream;
    std::memcpy(header_, header, sizeof(header_));
    base_ = base < 0 ? 0 : base;
    imageSize_ = imageSize;
    imageFormat_ = format;
    frameCount_ = frameCount;
    frameStride_ = frameStride;
    info = ImageInfo(width, height, channels, SampleType::UInt8);
    info.setChannelLayout(
        ChannelLayout::fromPreset(channels == 1 ? ChannelLayout::Intensity : ChannelLayout::RGB));
    return true;
}

bool ImageReaderSEQ::close() {
    stream_ = nullptr;
    frame_ = -1;
    frameLoaded_ = false;
    return true;
}

uint64_t ImageReaderSEQ::frameStart(int n) const {
    // At most 1024 + (2^31 - 1) * (2^32 - 1): well inside 63 bits.
    return kHeaderSize + uint64_t(n) * frameStride_;
}

bool ImageReaderSEQ::seekTo(uint64_t offset) {
    std::streamoff position = 0;
    if (offset > uint64_t(std::numeric_limits<std::streamoff>::max()) ||
        __builtin_add_overflow(base_, static_cast<std::streamoff>(offset), &position)) {
        return false;
    }
    stream_->clear();
    stream_->seekg(position);
    return !stream_->fail();
}

bool ImageReaderSEQ::selectFrame(int n) {
    if (!stream_ || n < 0 || uint32_t(n) >= frameCount_) {
        return false;
    }
    if (n == frame_) {
        return true;
    }
    // An unreadable stamp is no failure: the seconds then stay 0.
    uint32_t seconds = 0;
    unsigned char stamp[8];
    if (seekTo(frameStart(n) + imageSize_) && stream_->read(reinterpret_cast<char*>(stamp), sizeof(stamp))) {
        seconds = readLe32(stamp);  // then 16-bit milliseconds and microseconds, not used
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];  // room for any int year, which the compiler cannot rule out
    std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);

    // A frame that cannot be reached would otherwise be read from wherever the stream stands.
    if (!seekTo(frameStart(n))) {
        return false;
    }
    info.properties[ImageKey::DateTime] = TypedValue::fromString(text);
    frameLoaded_ = false;
    frame_ = n;
    return true;
}

bool ImageReaderSEQ::loadFrame() {
    // Before any selection the rows are those of frame 0, where open left the stream.
    if (!seekTo(frameStart(frame_ < 0 ? 0 : frame_))) {
        return false;
    }
    size_t done = 0;
    while (done < imageSize_) {
        const size_t piece = imageSize_ - done < kReadPiece ? imageSize_ - done : kReadPiece;
        if (frameBuffer_.size() < done + piece) {
            frameBuffer_.resize(done + piece);
        }
        if (!stream_->read(reinterpret_cast<char*>(frameBuffer_.data() + done),
                           static_cast<std::streamsize>(piece))) {
            return false;
        }
        done += piece;
    }
    frameLoaded_ = true;
    return true;
}

bool ImageReaderSEQ::readRow(int row, void* buffer) {
    if (!stream_ || !buffer || row < 0 || uint64_t(row) >= info.height) {
        return false;
    }
    if (!frameLoaded_ && !loadFrame()) {
        return false;
    }
    const int width = static_cast<int>(info.width);
    if (imageFormat_ == kBayer) {
        // Green and red on the top row of each cell, blue and green below.
        demosaicBayerRow(frameBuffer_.data(), width, static_cast<int>(info.height), 1,
                         static_cast<unsigned char*>(buffer), row);
    } else {
        std::memcpy(buffer, frameBuffer_.data() + uint64_t(row) * info.width, info.width);
    }
    return true;
}

bool ImageReaderSEQ::readTile(int /*x*/, int /*y*/, void* /*buffer*/) {
    return false;
}
