#pragma once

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

    // Replaces out's records and descriptors by the set's. Colours are zero. Each descriptor is
    // scaled so that its largest element (at least 0) becomes 255: byte = min(255,
    // trunc(255 / m * value + 0.5)); a descriptor whose largest element is not positive becomes
    // zeros. Parallel over the keypoints; std::bad_alloc when the arrays cannot be sized.
    static void fromFeatureSet(Keypoints& out, const FeatureSet& set);

    // Replaces out's contents: records with orientation, octave and layer 0 and unit-length float
    // descriptors (an all-zero byte descriptor stays zeros). Throws std::runtime_error, leaving out
    // unchanged, when the byte array holds fewer than size() x descriptorSize bytes, and
    // std::bad_alloc when the set cannot be sized. Parallel over the keypoints.
    static void toFeatureSet(const Keypoints& in, FeatureSet& out);
};
