#include "formats/u3d/u3d_bitstream.h"

#include <algorithm>
#include <cstring>

namespace u3d {

namespace {
constexpr uint32_t kHalf = 0x8000;
constexpr uint32_t kQuarter = 0x4000;

// The coder sends a symbol's most significant bit first and words fill from bit 0, so a byte is
// coded bit-reversed: it then lands in the file as itself wherever the coder is at rest.
constexpr uint8_t reverseBits(uint8_t v) {
    v = static_cast<uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
    v = static_cast<uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
    return static_cast<uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
}
}  // namespace

// ---- writer ----

void BitWriter::putBit(uint32_t bit) {
    word_ |= bit << bitsInWord_;
    if (++bitsInWord_ == 32) {
        const char bytes[4] = {static_cast<char>(word_), static_cast<char>(word_ >> 8),
                               static_cast<char>(word_ >> 16), static_cast<char>(word_ >> 24)};
        out_.append(bytes, 4);
        word_ = 0;
        bitsInWord_ = 0;
    }
}

// Totals stay below 2^14 and the range below 2^17, so 32 bits hold every product.
void BitWriter::encode(uint32_t cumulative, uint32_t count, uint32_t total) {
    const uint32_t range = high_ - low_ + 1;
    high_ = low_ + range * (cumulative + count) / total - 1;
    low_ = low_ + range * cumulative / total;
    renormalise();
}

inline void BitWriter::renormalise() {
    for (;;) {
        const uint32_t differing = (high_ ^ low_) & 0xFFFF;
        const int same = differing ? __builtin_clz(differing) - 16 : 16;
        if (same > 0) {
            // The leading bits low and high share are settled: the first releases the pending
            // underflow bits, the rest go out together.
            const uint32_t bit = high_ >> 15;
            const int total = same + int(underflow_);
            if (total <= 16) {
                const uint32_t pending = bit ? 0 : (1u << underflow_) - 1;
                const uint32_t rest = (high_ >> (16 - same)) & ((1u << (same - 1)) - 1);
                putBitsMsbFirst((((bit << underflow_) | pending) << (same - 1)) | rest, total);
                underflow_ = 0;
            } else {
                putBit(bit);
                for (; underflow_ > 0; --underflow_)
                    putBit(bit ^ 1);
                if (same > 1)
                    putBitsMsbFirst((high_ >> (16 - same)) & ((1u << (same - 1)) - 1), same - 1);
            }
            low_ = (low_ << same) & 0xFFFF;
            high_ = ((high_ << same) | ((1u << same) - 1)) & 0xFFFF;
        } else if ((low_ & kQuarter) && !(high_ & kQuarter)) {
            ++underflow_;
            low_ = (low_ & (kQuarter - 1)) << 1;
            high_ = ((high_ | kQuarter) << 1 | 1) & 0xFFFF;
        } else {
            return;
        }
    }
}

inline void BitWriter::putBitsMsbFirst(uint32_t value, int count) {
    // The stream takes the first bit at the lowest free position.
    const uint32_t reversed =
        ((uint32_t(reverseBits(uint8_t(value))) << 8) | reverseBits(uint8_t(value >> 8))) >> (16 - count);
    word_ |= reversed << bitsInWord_;
    const uint32_t filled = bitsInWord_ + uint32_t(count);
    if (filled >= 32) {
        const char bytes[4] = {static_cast<char>(word_), static_cast<char>(word_ >> 8),
                               static_cast<char>(word_ >> 16), static_cast<char>(word_ >> 24)};
        out_.append(bytes, 4);
        bitsInWord_ = filled - 32;
        word_ = bitsInWord_ ? reversed >> (uint32_t(count) - bitsInWord_) : 0;
    } else {
        bitsInWord_ = filled;
    }
}

void BitWriter::putByte(uint8_t byte) {
    word_ |= static_cast<uint32_t>(byte) << bitsInWord_;
    bitsInWord_ += 8;
    if (bitsInWord_ >= 32) {
        const char bytes[4] = {static_cast<char>(word_), static_cast<char>(word_ >> 8),
                               static_cast<char>(word_ >> 16), static_cast<char>(word_ >> 24)};
        out_.append(bytes, 4);
        bitsInWord_ -= 32;
        word_ = bitsInWord_ ? static_cast<uint32_t>(byte) >> (8 - bitsInWord_) : 0;
    }
}

void BitWriter::writeU8(uint8_t value) {
    // At rest a uniform byte leaves the coder at rest and its bits go out as they are.
    if (low_ == 0 && high_ == 0xFFFF && underflow_ == 0) {
        putByte(value);
        return;
    }
    const uint32_t symbol = reverseBits(value);
    const uint32_t range = high_ - low_ + 1;
    high_ = low_ + ((range * (symbol + 1)) >> 8) - 1;
    low_ = low_ + ((range * symbol) >> 8);
    renormalise();
}

void BitWriter::writeU16(uint16_t value) {
    writeU8(static_cast<uint8_t>(value));
    writeU8(static_cast<uint8_t>(value >> 8));
}

void BitWriter::putWord(uint32_t value) {
    word_ |= value << bitsInWord_;
    const char bytes[4] = {static_cast<char>(word_), static_cast<char>(word_ >> 8),
                           static_cast<char>(word_ >> 16), static_cast<char>(word_ >> 24)};
    out_.append(bytes, 4);
    word_ = bitsInWord_ ? value >> (32 - bitsInWord_) : 0;
}

void BitWriter::writeU32(uint32_t value) {
    if (low_ == 0 && high_ == 0xFFFF && underflow_ == 0) {
        putWord(value);  // four bytes at rest, as writeU8 would send them
        return;
    }
    writeU16(static_cast<uint16_t>(value));
    writeU16(static_cast<uint16_t>(value >> 16));
}

void BitWriter::writeU64(uint64_t value) {
    writeU32(static_cast<uint32_t>(value));
    writeU32(static_cast<uint32_t>(value >> 32));
}

void BitWriter::writeF32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    writeU32(bits);
}

void BitWriter::writeF64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    writeU64(bits);
}

void BitWriter::writeString(const std::string& text) {
    const size_t size = std::min<size_t>(text.size(), 0xFFFF);
    writeU16(static_cast<uint16_t>(size));
    for (size_t i = 0; i < size; ++i)
        writeU8(static_cast<uint8_t>(text[i]));
}

void BitWriter::writeBytes(const std::string& bytes) {
    for (char c : bytes)
        writeU8(static_cast<uint8_t>(c));
}

void BitWriter::writeStatic(uint32_t range, uint32_t value) {
    if (range > kMaxStaticRange)
        writeU32(value);
    else if (range > 1)
        encode(value, 1, range);
}

std::string BitWriter::finish() {
    // A coder at rest needs no closing bits: any bits that follow decode the same.
    if (low_ == 0 && high_ == 0xFFFF && underflow_ == 0) {
        while (bitsInWord_ != 0)
            putBit(0);
        std::string result;
        result.swap(out_);
        return result;
    }
    // Two more bits pin a value inside the final interval whatever zeros follow.
    ++underflow_;
    const uint32_t bit = (low_ & kQuarter) ? 1 : 0;
    putBit(bit);
    for (; underflow_ > 0; --underflow_)
        putBit(bit ^ 1);
    while (bitsInWord_ != 0)
        putBit(0);
    low_ = 0;
    high_ = 0xFFFF;
    std::string result;
    result.swap(out_);
    return result;
}

// ---- reader ----

BitReader::BitReader(const char* data, size_t size)
    : data_(reinterpret_cast<const unsigned char*>(data)), size_(size) {
    for (int i = 0; i < 16; ++i)
        code_ = (code_ << 1) | getBit();
}

uint32_t BitReader::getBit() {
    const uint64_t byte = bitPos_ >> 3;
    uint32_t bit = 0;
    if (byte < size_) {
        // Words are little-endian and filled from their lowest bit, so bit k of the stream is
        // bit k % 8 of byte k / 8.
        bit = (data_[byte] >> (bitPos_ & 7)) & 1;
    } else if (bitPos_ > size_ * 8 + 32) {
        failed_ = true;
    }
    ++bitPos_;
    return bit;
}

uint32_t BitReader::getBits(int count) {
    const uint64_t end = bitPos_ + uint64_t(count);
    if (end <= size_ * 8 && count <= 16) {
        // Up to 24 stream bits from three bytes, first bit lowest; taken most significant first.
        const uint64_t byte = bitPos_ >> 3;
        uint32_t window = data_[byte];
        if (byte + 1 < size_)
            window |= uint32_t(data_[byte + 1]) << 8;
        if (byte + 2 < size_)
            window |= uint32_t(data_[byte + 2]) << 16;
        const uint32_t bits = (window >> (bitPos_ & 7)) & ((1u << count) - 1);
        bitPos_ = end;
        const uint32_t reversed =
            (uint32_t(reverseBits(uint8_t(bits))) << 8) | reverseBits(uint8_t(bits >> 8));
        return reversed >> (16 - count);
    }
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 1) | getBit();
    return value;
}

uint64_t BitReader::bytesLeft() const {
    const uint64_t consumed = bitPos_ > 16 ? (bitPos_ - 16) / 8 : 0;
    return consumed >= size_ ? 0 : size_ - consumed;
}

uint32_t BitReader::decodeTarget(uint32_t total) {
    const uint32_t range = high_ - low_ + 1;
    // A damaged stream may put the code outside the interval: the target is clamped.
    if (code_ < low_)
        return 0;
    const uint32_t target = ((code_ - low_ + 1) * total - 1) / range;
    return std::min(target, total - 1);
}

void BitReader::consume(uint32_t cumulative, uint32_t count, uint32_t total) {
    const uint32_t range = high_ - low_ + 1;
    high_ = low_ + range * (cumulative + count) / total - 1;
    low_ = low_ + range * cumulative / total;
    for (;;) {
        const uint32_t differing = (high_ ^ low_) & 0xFFFF;
        const int same = differing ? __builtin_clz(differing) - 16 : 16;
        if (same > 0) {
            low_ = (low_ << same) & 0xFFFF;
            high_ = ((high_ << same) | ((1u << same) - 1)) & 0xFFFF;
            code_ = ((code_ << same) | getBits(same)) & 0xFFFF;
        } else if ((low_ & kQuarter) && !(high_ & kQuarter)) {
            code_ ^= kQuarter;
            low_ = (low_ & (kQuarter - 1)) << 1;
            high_ = ((high_ | kQuarter) << 1 | 1) & 0xFFFF;
            code_ = ((code_ << 1) | getBit()) & 0xFFFF;
        } else {
            return;
        }
    }
}

uint8_t BitReader::readU8() {
    if (low_ == 0 && high_ == 0xFFFF) {
        // At rest the byte is the top of the code, and the next eight bits shift in.
        const uint32_t symbol = code_ >> 8;
        uint32_t next = 0;
        const uint64_t byte = bitPos_ >> 3;
        if ((bitPos_ & 7) == 0 && byte < size_) {
            next = reverseBits(data_[byte]);
            bitPos_ += 8;
        } else {
            for (int i = 0; i < 8; ++i)
                next = (next << 1) | getBit();
        }
        code_ = ((code_ << 8) | next) & 0xFFFF;
        return reverseBits(static_cast<uint8_t>(symbol));
    }
    const uint32_t value = decodeTarget(256);
    consume(value, 1, 256);
    return reverseBits(static_cast<uint8_t>(value));
}

uint16_t BitReader::readU16() {
    const uint16_t lo = readU8();
    return static_cast<uint16_t>(lo | (static_cast<uint16_t>(readU8()) << 8));
}

uint32_t BitReader::readU32() {
    const uint64_t byte = bitPos_ >> 3;
    if (low_ == 0 && high_ == 0xFFFF && (bitPos_ & 7) == 0 && byte + 4 <= size_) {
        // At rest: two bytes wait in the code, the next two follow in the data, and four more
        // bits-reversed bytes refill the code.
        const uint32_t value = uint32_t(reverseBits(uint8_t(code_ >> 8))) |
                               uint32_t(reverseBits(uint8_t(code_))) << 8 | uint32_t(data_[byte]) << 16 |
                               uint32_t(data_[byte + 1]) << 24;
        code_ = uint32_t(reverseBits(data_[byte + 2])) << 8 | reverseBits(data_[byte + 3]);
        bitPos_ += 32;
        return value;
    }
    const uint32_t lo = readU16();
    return lo | (static_cast<uint32_t>(readU16()) << 16);
}

uint64_t BitReader::readU64() {
    const uint64_t lo = readU32();
    return lo | (static_cast<uint64_t>(readU32()) << 32);
}

float BitReader::readF32() {
    const uint32_t bits = readU32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

double BitReader::readF64() {
    const uint64_t bits = readU64();
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

std::string BitReader::readString() {
    return readBytes(readU16());
}

std::string BitReader::readBytes(uint64_t count) {
    if (count > bytesLeft()) {
        failed_ = true;
        return std::string();
    }
    std::string bytes(static_cast<size_t>(count), '\0');
    for (char& c : bytes)
        c = static_cast<char>(readU8());
    return bytes;
}

uint32_t BitReader::readStatic(uint32_t range) {
    if (range > kMaxStaticRange)
        return readU32();
    if (range <= 1)
        return 0;
    const uint32_t value = decodeTarget(range);
    consume(value, 1, range);
    return value;
}

}  // namespace u3d
