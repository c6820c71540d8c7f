#pragma once

// The compact keypoints of a photo that live between detection and matching (24-byte records
// with one byte per descriptor element), and their conversions from and to the matcher's
// FeatureSet.

#include <cstdint>
#include <vector>

class FeatureSet;

// One stored keypoint: position and size in pixels of the photo (pixel centres at +0.5), the
// detector response, the class word of the FeatureSet record and the photo's colour there.
struct KeypointRecord {
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f;
    float response = 0.0f;
    std::int32_t classId = 0;  // copied as a whole word: its first byte is the detection level
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t spare = 0;  // not written by the conversions
};
static_assert(sizeof(KeypointRecord) == 24, "stored keypoint records are 24 bytes");

// The compact per-photo keypoints that live between detection and matching: 24-byte records and
// one byte per descriptor element (descriptorSize bytes per keypoint, keypoint after keypoint).
// Orientation, octave and layer are not kept.
class Keypoints {
public:
    std::uint64_t imageWidth = 0;
    std::uint64_t imageHeight = 0;
    std::uint64_t descriptorSize = 0;
    std::vector<KeypointRecord> points;
    std::vector<std::uint8_t> descriptors;

    std::uint64_t size() const { return points.size(); }
    bool empty() const { return points.empty(); }
};

// Compacts a detected set for storage between detection and matching: replaces out's records and
// descriptors by those of in, with colours zero. Each descriptor is scaled so that its largest
// element (at least 0) becomes 255: byte = min(255, trunc(255 / m * value + 0.5)); a descriptor
// whose largest element is not positive becomes zeros. Parallel over the keypoints;
// std::bad_alloc when the arrays cannot be sized.
void compactFeatureSet(Keypoints& out, const FeatureSet& in);

// Expands compact keypoints into the matcher's form: replaces out's contents by records with
// orientation, octave and layer 0 and unit-length float descriptors (an all-zero byte descriptor
// stays zeros). Throws std::runtime_error, leaving out unchanged, when the byte array holds fewer
// than size() x descriptorSize bytes, and std::bad_alloc when the set cannot be sized. Parallel
// over the keypoints.
void expandKeypoints(const Keypoints& in, FeatureSet& out);
