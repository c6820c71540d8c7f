// What the tiled model file's index and the tile archive's "index.dat" share: their record
// magics and the header of a typed array record.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "exports/little_endian.h"

namespace tile_index_records {

constexpr std::uint32_t kIndexMagic = 0x04034C54u;
constexpr std::uint32_t kArrayMagic = 0x06054C54u;
constexpr std::uint32_t kCrsMagic = 0x08074C54u;

// The record tag of a four-letter name, as stored.
inline std::uint32_t fourLetters(const char* text) {
    std::uint32_t v;
    std::memcpy(&v, text, 4);
    return v;
}

// The 56-byte header of an array record of count values of bits each.
inline void putArrayHeader(std::string& out, const char* name, std::uint32_t bits, std::uint64_t count) {
    appendLittleEndian<std::uint32_t>(out, kArrayMagic);
    appendLittleEndian<std::uint32_t>(out, 0);
    appendLittleEndian<std::uint64_t>(out, bits / 8 * count + 56);
    appendLittleEndian<std::uint32_t>(out, fourLetters(name));
    appendLittleEndian<std::uint32_t>(out, 0);
    appendLittleEndian<std::uint32_t>(out, 0);
    appendLittleEndian<std::uint32_t>(out, bits);
    appendLittleEndian<std::uint64_t>(out, count);
    out.append(16, '\0');
}

}  // namespace tile_index_records
