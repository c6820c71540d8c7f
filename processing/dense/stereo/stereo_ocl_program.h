// The device stereo program: its pieces, stored gzip-compressed in the binary at build time, and
// their inflation into source text.
#pragma once

#include <cstddef>
#include <string>

struct CompressedText {
    const unsigned char* data;
    std::size_t size;
};

// Program pieces in build order (each generated from kernels/*.cl).
extern const CompressedText kStereoOclCensusText;
extern const CompressedText kStereoOclBoxFilterText;
extern const CompressedText kStereoOclHammingText;
extern const CompressedText kStereoOclTransposeText;
extern const CompressedText kStereoOclWtaText;
extern const CompressedText kStereoOclMemzeroText;
extern const CompressedText kStereoOclAggregationText;

// The text of one stored piece: empty below 2 bytes; data starting with the gzip magic (1F 8B)
// inflated, keeping what was produced up to the end of the stream or the first error; any other
// data taken as text unchanged.
std::string loadProgramSource(const unsigned char* data, std::size_t size);
