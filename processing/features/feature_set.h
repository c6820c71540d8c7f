#pragma once

// The keypoints of one image in the form detection produces and matching reads: the 32-byte
// keypoint record, the set of records with their float descriptors (FeatureSet), and the merge
// of per-thread sets into one in a fixed order.

#include <cstdint>
#include <utility>
#include <vector>

// One keypoint: eight 32-bit fields. Positions and size are in pixels of the image the keypoint
// was detected in, with the centre of the top-left pixel at (0.5, 0.5).
struct Keypoint {
    float x = 0.0f;
    float y = 0.0f;
    float size = 0.0f;          // characteristic scale (blob sigma, or the corner scale)
    float orientation = -1.0f;  // radians in [-pi, pi); -1 before the descriptor stage
    float response = 0.0f;      // detector strength
    std::int32_t octave = 0;    // pyramid octave of the detection
    std::int32_t layer = 0;     // level within the octave
    std::int32_t classId = 0;   // keypoints are matched only within one class
};
static_assert(sizeof(Keypoint) == 32, "keypoint records are eight 32-bit fields");

// The keypoints of one image with their float descriptors: keypoint i owns descriptor floats
// [i * descriptorSize(), (i + 1) * descriptorSize()). The descriptor block starts on a 64-byte
// boundary. A set is used by one thread at a time; it is moved only by swap, never copied.
// Operations that grow the set return false when memory runs out and then leave the contents
// as they were (a larger keypoint buffer may already have been obtained).
class FeatureSet {
public:
    // Size of the image the keypoints were detected in; written by producers, kept by clear,
    // append, appendSet and sortByClass.
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    FeatureSet() = default;
    ~FeatureSet();
    FeatureSet(const FeatureSet&) = delete;
    FeatureSet& operator=(const FeatureSet&) = delete;

    std::uint64_t size() const { return count_; }
    Keypoint* keypoints() { return keypoints_; }
    const Keypoint* keypoints() const { return keypoints_; }
    float* descriptors() { return descriptors_; }
    const float* descriptors() const { return descriptors_; }
    std::uint64_t descriptorSize() const { return descriptorLength_; }
    std::uint64_t keypointCapacity() const { return keypointCapacity_; }
    std::uint64_t descriptorCapacity() const { return descriptorCapacity_; }

    // Empties the set and forgets the descriptor length; buffers and the image size stay.
    void clear();

    // Sets the count to n and the descriptor length to L, growing the buffers to exactly n
    // records and n * L floats when they are smaller. Records and rows gained are undefined
    // until written. False, with count and length unchanged, when memory runs out or n * L
    // overflows.
    bool resize(std::uint64_t n, std::uint64_t descriptorLength);

    // Room for n keypoints with descriptors of the current length; count unchanged.
    bool reserve(std::uint64_t n);

    // Adds one keypoint and descriptorSize() floats from descriptor (which may be null when the
    // length is 0). Grows by max(512, size() / 2) keypoints when full.
    bool append(const Keypoint& keypoint, const float* descriptor);

    // Adds every keypoint and descriptor row of other behind the existing ones. An empty set
    // adopts other's descriptor length; otherwise different lengths give false with nothing
    // changed. The image size is not taken over.
    bool appendSet(const FeatureSet& other);

    // Groups keypoints with their descriptor rows by ascending classId, keeping the order within
    // a class. False, with the set unchanged, when the temporary buffers cannot be allocated.
    bool sortByClass();

    // Keeps, in order, the keypoints whose pixel (trunc(x), trunc(y)) lies inside the 8-bit
    // one-channel mask (row length maskWidth) and is non-zero; the set keeps its image size and
    // descriptor length. An empty set stays as it is. Throws std::bad_alloc when the kept set
    // cannot be sized.
    void filterByMask(const unsigned char* maskSamples, std::uint64_t maskWidth, std::uint64_t maskHeight);

    // Exchanges everything, image size included.
    void swap(FeatureSet& other);

private:
    // Keypoints that fit in both buffers at the current descriptor length.
    std::uint64_t usableCapacity() const;
    bool grow(std::uint64_t n, std::uint64_t descriptorLength);

    Keypoint* keypoints_ = nullptr;  // malloc / realloc
    float* descriptors_ = nullptr;   // 64-byte aligned
    std::uint64_t keypointCapacity_ = 0;
    std::uint64_t descriptorCapacity_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t descriptorLength_ = 0;
};

// The items [first, last) of thread t in a team of T threads over n items: contiguous ranges in
// thread order that cover 0 .. n, so that sets filled range by range and joined in thread order
// (appendSetsInOrder) list the items in order at any thread count.
std::pair<std::int64_t, std::int64_t> threadShare(std::int64_t n, int t, int T);

// Appends parts, in order, behind out's keypoints (out keeps its image size); a part that meets
// an empty out is swapped in instead of copied. False when memory runs out or descriptor lengths
// differ.
bool appendSetsInOrder(std::vector<FeatureSet>& parts, FeatureSet& out);
