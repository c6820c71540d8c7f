// Values appended to a byte string in little-endian order, as the tiled model file, its tiles and
// the multi-picture index store them, whatever the byte order of the machine.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

template <class T>
void appendLittleEndian(std::string& out, T value) {
    static_assert(std::is_arithmetic<T>::value && sizeof(T) <= 8, "numbers of at most 8 bytes");
    using Bits = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    Bits bits;
    std::memcpy(&bits, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>((static_cast<std::uint64_t>(bits) >> (8 * i)) & 0xFF));
}
