// MD5 message digest (RFC 1321), for identifiers that formats define as one, such as the GUID that
// ties a JPEG file's extended XMP segments to its main packet. Not for security.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

std::array<uint8_t, 16> md5(const void* data, size_t bytes);

// The digest as 32 upper-case hexadecimal digits.
std::string md5Hex(const std::string& data);
