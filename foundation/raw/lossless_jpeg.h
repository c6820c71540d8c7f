// Decoder of one lossless (SOF3, Huffman-coded) JPEG scan held whole in memory, row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class LosslessJpegDecoder {
public:
    // Samples per column are limited by the six table references and column predictors.
    static constexpr int kMaxComponents = 6;

    // Parses the headers up to the scan header and returns a decoder positioned on the first
    // entropy-coded byte; null when the stream is not accepted. The first byte is not examined
    // (only the second must be 0xD8). Frames with more than six samples per column, without
    // width or components, with a precision outside 1..16 after the point transform, without a
    // Huffman table, or with table data not held by its segment are refused. `data` must outlive
    // the decoder.
    static LosslessJpegDecoder* create(const unsigned char* data, size_t length);
    // Frees a decoder from create; null is allowed.
    static void release(LosslessJpegDecoder* decoder);

    // Decodes line `line` (asked for as 0, 1, 2, ...) and returns width() * components() samples,
    // components interleaved per column; valid until the next call. Corrupt or exhausted data
    // yields unspecified samples, never a read outside the data. Null for a negative line.
    const uint16_t* decodeRow(int line);

    int width() const { return width_; }
    int height() const { return height_; }
    int components() const { return components_; }
    int precision() const { return precision_; }
    int predictor() const { return predictor_; }

private:
    // Entry 0: longest code length L; entries 1..2^L: (code length << 8) | symbol, 0 for no code.
    using HuffmanTable = std::vector<uint16_t>;

    LosslessJpegDecoder() = default;

    int32_t readBits(int n, const HuffmanTable* table);
    int32_t decodeDifference(const HuffmanTable& table);
    void skipToRestartMarker();

    int32_t precision_ = 0;
    int32_t height_ = 0;
    int32_t width_ = 0;
    int32_t components_ = 0;
    int32_t luminanceRepeat_ = 0;
    int32_t predictor_ = 0;
    int32_t restartInterval_ = 2147483647;
    int32_t columnPredictors_[kMaxComponents] = {};
    int tableRefs_[kMaxComponents] = {-1, -1, -1, -1, -1, -1};  // index into tables_
    HuffmanTable tables_[4];
    std::vector<uint16_t> lines_;  // two lines; line n uses half n % 2

    uint32_t bitBuffer_ = 0;
    int32_t bitCount_ = 0;
    bool marker_ = false;

    const unsigned char* begin_ = nullptr;  // first entropy-coded byte
    const unsigned char* end_ = nullptr;
    const unsigned char* position_ = nullptr;
};

struct LosslessJpegDecoderDeleter {
    void operator()(LosslessJpegDecoder* decoder) const { LosslessJpegDecoder::release(decoder); }
};
using LosslessJpegDecoderPtr = std::unique_ptr<LosslessJpegDecoder, LosslessJpegDecoderDeleter>;
