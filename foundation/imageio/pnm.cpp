/*
 * Reads and writes binary portable anymaps row by row over a stream the caller owns. Opening a
 * reader checks the magic, gathers three header tokens, validates them and compares the declared
 * pixel size with what the stream holds, and only then keeps any of it. Rows follow in file order,
 * so reader and writer both count the next row and refuse any other. The reader stretches integer
 * samples to full range in the caller's buffer; the writer picks the variant from the requested
 * channels and sample type.
 */
#include "foundation/imageio/pnm.h"

#include "foundation/imageio/stream_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// Header text after the magic: at most 111 characters, as the header buffer always held.
constexpr size_t kMaxHeaderText = 111;

// The cast matters for bytes above 127: a plain char can be negative there, and isspace is
// undefined for negative values other than EOF.
bool isSpace(int c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Collects the text holding three white-space terminated tokens, comments removed, and leaves the
// stream on the first byte of pixel data. False on end of stream or an over-long header.
bool collectHeader(std::istream& in, std::vector<std::string>& tokens) {
    std::string text;
    bool previousIsSpace = true;
    int ended = 0;
    // Reading stops right after the one white-space character that ends the third token. Skipping
    // more would eat pixels, since a sample of 32 is also a space.
    while (ended < 3) {
        int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            return false;
        }
        // A comment is replaced by the newline that ends it, so a 4 directly followed by a comment
        // still ends as a token. Only that newline counts toward the length limit.
        if (c == '#') {
            do {
                c = in.get();
                if (c == std::char_traits<char>::eof()) {
                    return false;
                }
            } while (c != '\n');
        }
        if (text.size() >= kMaxHeaderText) {
            return false;
        }
        text.push_back(static_cast<char>(c));
        const bool space = isSpace(c);
        if (space && !previousIsSpace) {
            ++ended;
        }
        previousIsSpace = space;
    }
    tokens.clear();
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens.size() == 3;
}

// A whole-token decimal integer in [lo, hi].
bool parseInteger(const std::string& token, long lo, long hi, long& value) {
    if (token.empty() ||
        !(std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '+' || token[0] == '-')) {
        return false;
    }
    // strtol sets errno on overflow but never clears it, so an older error would look like one
    // from this token.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(token.c_str(), &end, 10);
    if (errno != 0 || end != token.c_str() + token.size() || v < lo || v > hi) {
        return false;
    }
    value = v;
    return true;
}

bool parseReal(const std::string& token, double& value) {
    char* end = nullptr;
    const double v = std::strtod(token.c_str(), &end);
    // For an empty token end equals both the start and the end, so only the first test refuses it.
    if (end == token.c_str() || end != token.c_str() + token.size()) {
        return false;
    }
    value = v;
    return true;
}

// When the stream can tell its length, the declared pixel data must be there: a header claiming
// gigapixels in a short file is refused before anyone allocates for it.
bool pixelDataFits(std::istream& in, uint64_t rowBytes, uint64_t rows) {
    uint64_t needed = 0;
    // A wrapped product could look small enough to fit.
    if (__builtin_mul_overflow(rowBytes, rows, &needed)) {
        return false;
    }
    uint64_t left = 0;
    if (!streamLength(in, in.tellg(), left)) {
        return true;  // a stream that cannot tell its length is trusted
    }
    return left >= needed;
}

}  // namespace

bool ImageReaderPNM::open(std::istream& stream, const ImageProperties& /*options*/) {
    stream_ = nullptr;
    const int p = stream.get();
    const int kind = stream.get();
    if (p != 'P' || (kind != '5' && kind != '6' && kind != 'f')) {
        return false;
    }
    std::vector<std::string> tokens;
    if (!collectHeader(stream, tokens)) {
        return false;
    }
    long width = 0;
    long height = 0;
    long maxval = 255;
    const long maxInt = std::numeric_limits<int32_t>::max();
    if (!parseInteger(tokens[0], 1, maxInt, width) || !parseInteger(tokens[1], 1, maxInt, height)) {
        return false;
    }
    if (kind == 'f') {
        // A positive scale marks big-endian samples; only the little-endian form is read.
        double scale = 0;
        // The negated comparison also refuses NaN, which strtod accepts as text.
        if (!parseReal(tokens[2], scale) || !(scale < 0)) {
            return false;
        }
    } else {
        // A maxval above 255 means two bytes per sample, most significant first.
        if (!parseInteger(tokens[2], 1, 65535, maxval)) {
            return false;
        }
    }

    // For Pf maxval keeps its initial 255, so the kind has to be tested first.
    const SampleType::Code type = kind == 'f'    ? SampleType::Float32
                                  : maxval > 255 ? SampleType::UInt16
                                                 : SampleType::UInt8;
    ImageInfo header(static_cast<uint64_t>(width), static_cast<uint64_t>(height), kind == '6' ? 3 : 1, type);
    header.setChannelLayout(
        ChannelLayout::fromPreset(kind == '6' ? ChannelLayout::RGB : ChannelLayout::Intensity));
    if (!pixelDataFits(stream, header.rowBytes(), header.height)) {
        return false;
    }
    // Members are set only once every check has passed; a refused header leaves info as it was and
    // stream_ null. The stream is borrowed and must outlive the reading.
    info = header;
    stream_ = &stream;
    nextRow_ = 0;
    maxval_ = maxval;
    return true;
}

bool ImageReaderPNM::close() {
    stream_ = nullptr;
    return true;
}

bool ImageReaderPNM::readRow(int row, void* buffer) {
    // Nothing here seeks, so rows must be asked for as 0, 1, 2 and so on. A refused row consumes
    // nothing.
    if (!stream_ || row != nextRow_) {
        return false;
    }
    const std::streamsize bytes = static_cast<std::streamsize>(info.rowBytes());
    stream_->read(static_cast<char*>(buffer), bytes);
    ++nextRow_;
    if (stream_->gcount() != bytes) {
        return false;
    }
    // Adding half of maxval before dividing rounds to nearest. With maxval 15, sample 7 gives
    // (1785 + 7) / 15 = 119, while 16 is first cut to 15 and gives 255. At maxval 255 the formula
    // would change nothing.
    if (info.sampleType == SampleType::UInt8 && maxval_ < 255) {
        unsigned char* samples = static_cast<unsigned char*>(buffer);
        for (std::streamsize i = 0; i < bytes; ++i) {
            const long v = std::min<long>(samples[i], maxval_);
            samples[i] = static_cast<unsigned char>((v * 255 + maxval_ / 2) / maxval_);
        }
    }
    if (info.sampleType == SampleType::UInt16) {
        unsigned char* bytesIn = static_cast<unsigned char*>(buffer);
        uint16_t* samples = static_cast<uint16_t*>(buffer);
        // This runs at maxval 65535 too, where the scaling returns v itself and only the byte
        // order changes. Both bytes of a sample are read before samples[i] overwrites them, so the
        // conversion can work in place. With maxval 1023, bytes 02 00 make 512 and become 32800.
        for (std::streamsize i = 0; i < bytes / 2; ++i) {
            const long v = std::min<long>((long(bytesIn[2 * i]) << 8) | bytesIn[2 * i + 1], maxval_);
            samples[i] = static_cast<uint16_t>((v * 65535 + maxval_ / 2) / maxval_);
        }
    }
    return true;
}

bool ImageReaderPNM::readTile(int, int, void*) {
    return false;
}

ImageWriterPNM::~ImageWriterPNM() {
    close();
}

bool ImageWriterPNM::open(std::ostream& stream, const ImageInfo& requested) {
    // A file without rows or columns could not be read back.
    if (requested.width == 0 || requested.height == 0) {
        return false;
    }
    stream_ = &stream;
    info = requested;
    const ChannelLayout layout = channelLayoutOf(requested);
    auto present = [&](int32_t index) { return index >= 0 && index < layout.count; };
    const char* magic = "P5";
    const char* third = "255";
    if (present(layout.red) && present(layout.green) && present(layout.blue)) {
        // From here info describes the rows writeRow expects, not those requested. writeRow
        // converts nothing, so the caller must hand over samples already in this form.
        info.sampleType = SampleType::UInt8;
        info.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        magic = "P6";
    } else {
        const bool isFloat =
            requested.sampleType == SampleType::Float32 || requested.sampleType == SampleType::Float64;
        info.sampleType = isFloat ? SampleType::Float32 : SampleType::UInt8;
        info.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        if (isFloat) {
            magic = "Pf";
            third = "-1";  // negative scale: little-endian samples
        }
    }
    stream << magic << std::endl;
    stream << info.width << " " << info.height << std::endl;
    stream << third << std::endl;
    nextRow_ = 0;
    return true;
}

bool ImageWriterPNM::close() {
    stream_ = nullptr;
    return true;
}

bool ImageWriterPNM::writeRow(int row, const void* data) {
    if (!stream_ || row != nextRow_) {
        return false;
    }
    stream_->write(static_cast<const char*>(data), static_cast<std::streamsize>(info.rowBytes()));
    ++nextRow_;
    return !stream_->fail();
}
