// The bit-level coder of the Universal 3D block data: every value of a block goes through one
// 16-bit arithmetic coder whose bits are packed into little-endian 32-bit words from the least
// significant bit up. Uncompressed values are symbols of a uniform 256-value context per byte
// (little-endian), so the coder stays in one stream for the whole block; compressed values
// (indices) use a uniform context over their known range.
#pragma once

#include <cstdint>
#include <string>

namespace u3d {

// Ranges above this are sent as plain 32-bit values: the coder keeps 14 bits of precision.
constexpr uint32_t kMaxStaticRange = 0x3FFF;

class BitWriter {
public:
    // headerBytes zero bytes (a multiple of 4) before the coded data, for the block header.
    explicit BitWriter(size_t headerBytes = 0) : out_(headerBytes, '\0') {}
    void writeU8(uint8_t value);
    void writeU16(uint16_t value);
    void writeU32(uint32_t value);
    void writeU64(uint64_t value);
    void writeI32(int32_t value) { writeU32(static_cast<uint32_t>(value)); }
    void writeF32(float value);
    void writeF64(double value);
    // U16 length, then the bytes; a longer text is cut at 65535 bytes.
    void writeString(const std::string& text);
    void writeBytes(const std::string& bytes);
    // A value below range (range >= 1) in a uniform context.
    void writeStatic(uint32_t range, uint32_t value);

    // Ends the coder and returns the header bytes and the words (a multiple of 4 bytes).
    std::string finish();

private:
    void encode(uint32_t cumulative, uint32_t count, uint32_t total);
    void renormalise();
    void putBit(uint32_t bit);
    void putByte(uint8_t byte);
    void putWord(uint32_t word);
    // count (1 to 16) bits of value, its most significant first.
    void putBitsMsbFirst(uint32_t value, int count);

    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFF;
    uint32_t underflow_ = 0;
    uint32_t word_ = 0;
    uint32_t bitsInWord_ = 0;
    std::string out_;
};

// Reads what BitWriter wrote. Past the end of the data it reads zero bits, as the coder's
// look-ahead needs; a read that goes more than 32 bits past the end sets the failed flag, which
// every caller checks before using what it decoded as a size.
class BitReader {
public:
    BitReader(const char* data, size_t size);
    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    int32_t readI32() { return static_cast<int32_t>(readU32()); }
    float readF32();
    double readF64();
    std::string readString();
    // count bytes; fails without reading when fewer than count bytes of data remain.
    std::string readBytes(uint64_t count);
    uint32_t readStatic(uint32_t range);

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    // Bytes of data not yet consumed (an upper bound for what the rest of the block can hold).
    uint64_t bytesLeft() const;
    uint64_t size() const { return size_; }

private:
    uint32_t decodeTarget(uint32_t total);
    void consume(uint32_t cumulative, uint32_t count, uint32_t total);
    uint32_t getBit();
    // count (1 to 16) bits, the first one most significant.
    uint32_t getBits(int count);

    const unsigned char* data_;
    size_t size_;
    uint64_t bitPos_ = 0;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFF;
    uint32_t code_ = 0;
    bool failed_ = false;
};

}  // namespace u3d
