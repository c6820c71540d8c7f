// Values copied into and out of byte blocks at any offset and alignment, in the host's byte
// order (the file formats that use them are little-endian, as is every supported host).
#pragma once

#include <cstddef>
#include <cstring>

template <class T>
void putBlockValue(char* block, size_t at, T value) {
    std::memcpy(block + at, &value, sizeof value);
}

template <class T>
T getBlockValue(const char* block, size_t at) {
    T value;
    std::memcpy(&value, block + at, sizeof value);
    return value;
}
