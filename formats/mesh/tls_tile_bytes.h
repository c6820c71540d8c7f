// The little-endian numbers of the tile stream, whatever the byte order of the machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tls_tile {

// Shifts pick the bytes by value, so the machine's memory order does not matter: 0x01020304 is
// appended as 04 03 02 01.
inline void appendU32(std::string& out, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
    out.append(bytes, 4);
}

inline void appendF32(std::string& out, float value) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0f travels as 0x3F800000.
    std::memcpy(&bits, &value, 4);
    appendU32(out, bits);
}

inline uint32_t u32At(const char* p) {
    // Plain char may be signed; a byte of 0xFF would then widen to 0xFFFFFFFF and spoil the higher
    // bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

inline float f32At(const char* p) {
    const uint32_t bits = u32At(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace tls_tile
