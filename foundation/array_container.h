// A binary container of named arrays behind a fixed header, with optional gzip compression of
// byte arrays, and gzip of whole byte buffers.
//
// Layout (little-endian, no padding): a 152-byte header record, one descriptor record per array
// (60 bytes + name), then one data record per array (60 bytes + payload) in list order. Every
// record starts with a u32 magic ("OC" and two sequence bytes), a u32 zero and its u64 size.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

class ProgressCallback;

// gzip (RFC 1952) of the whole input at level 6; output is replaced. Returns true.
bool gzipCompress(const std::string& input, std::string& output);
// Unpacks a gzip stream; output is replaced by what it yields (a damaged stream ends early, and
// the caller judges the length). False for input that does not start with 0x1F 0x8B.
bool gzipDecompress(const std::string& input, std::string& output);

struct ArrayDescriptor {
    std::string name;
    uint32_t valueType = 0;    // 0 unsigned, 1 signed
    uint32_t bits = 8;         // bits per value as the format using the container defines them
    uint64_t count = 0;        // number of values
    uint32_t compression = 0;  // 0 stored, 1 gzip (byte arrays only)
};

struct ArrayContainer {
    double boxMin[3] = {0, 0, 0};
    double boxMax[3] = {0, 0, 0};
    double origin[3] = {0, 0, 0};
    double cellSize[3] = {0, 0, 0};
    uint32_t depth = 0;
    std::vector<ArrayDescriptor> arrays;
    uint64_t nextArray = 0;  // the array written or read next
};

// Writing, in this order: the header with every descriptor, then each array in list order. The
// array writers return false, writing nothing, when no array is left, the length differs from
// the descriptor's count or the compression does not fit the kind; they do not test the stream,
// which the caller checks at the end.
bool writeContainerHeader(ArrayContainer& container, std::ostream& out);
bool writeByteArray(ArrayContainer& container, const std::string& bytes, std::ostream& out);
bool writeWordArray(ArrayContainer& container, const std::vector<uint32_t>& words, std::ostream& out);

// Reading. Every count and length comes from the file: the readers refuse records whose magic,
// zero word, size or fields disagree with the descriptor, payloads longer than the stream still
// holds (when it can tell), names longer than 64 KiB, and results of another length than the
// descriptor's count. Uncompressed payloads are read in pieces of 10 MiB, reporting each to
// progress (may be null); nothing is allocated before the bytes have been read. On false the
// array and the stream position are unusable.
bool readContainerHeader(ArrayContainer& container, std::istream& in);
bool readByteArray(ArrayContainer& container, std::string& bytes, std::istream& in,
                   ProgressCallback* progress);
bool readWordArray(ArrayContainer& container, std::vector<uint32_t>& words, std::istream& in,
                   ProgressCallback* progress);
