/*
 * Checks the compact storage form in both directions: scaling to bytes, scaling back to unit
 * length, the fields that survive, and empty, all-zero and truncated input. Tests of compaction
 * start from a one-keypoint set with known fields. Tests of expansion alone fill the byte arrays
 * by hand, which allows rows that compaction would not produce, such as 3, 4, 0 with no element at
 * 255.
 */
#include "processing/features/keypoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "processing/features/feature_set.h"

namespace {

// A set of one keypoint with every word set and the given descriptor.
void singleKeypoint(FeatureSet& set, const std::vector<float>& descriptor) {
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(set.resize(1, descriptor.size()));
    Keypoint& k = set.keypoints()[0];
    k.x = 12.25f;
    k.y = 7.5f;
    k.size = 3.125f;
    // Orientation, octave and layer are non-zero so that zeros after a round trip show they were
    // reset, not carried over.
    k.orientation = 1.5f;
    k.response = 0.0625f;
    k.octave = 2;
    k.layer = 3;
    // Four different bytes, so a copy that kept only part of the word or reordered it would show.
    k.classId = 0x01020304;
    for (std::size_t j = 0; j < descriptor.size(); ++j)
        set.descriptors()[j] = descriptor[j];
    set.width = 640;
    set.height = 480;
}

TEST(Keypoints, CompactionScalesByTheLargestElement) {
    FeatureSet set;
    singleKeypoint(set, {0.5f, 0.25f, 0.0f, 0.1f});
    Keypoints compact;
    compactFeatureSet(compact, set);
    ASSERT_EQ(compact.size(), 1u);
    EXPECT_EQ(compact.descriptorSize, 4u);
    EXPECT_EQ(compact.imageWidth, 640u);
    EXPECT_EQ(compact.imageHeight, 480u);
    // The largest element 0.5 gives the factor 255 / 0.5 = 510: 0.25 becomes trunc(127.5 + 0.5) =
    // 128 and 0.1 becomes trunc(51.5) = 51.
    EXPECT_EQ(compact.descriptors, (std::vector<std::uint8_t>{255, 128, 0, 51}));
    const KeypointRecord& r = compact.points[0];
    EXPECT_EQ(r.red + r.green + r.blue, 0);
}

TEST(Keypoints, RoundTripKeepsPositionSizeResponseAndClassWord) {
    FeatureSet set;
    singleKeypoint(set, {3.0f, 4.0f, 0.0f});
    Keypoints compact;
    compactFeatureSet(compact, set);
    FeatureSet expanded;
    expandKeypoints(compact, expanded);
    ASSERT_EQ(expanded.size(), 1u);
    const Keypoint& k = expanded.keypoints()[0];
    EXPECT_EQ(k.x, 12.25f);
    EXPECT_EQ(k.y, 7.5f);
    EXPECT_EQ(k.size, 3.125f);
    EXPECT_EQ(k.response, 0.0625f);
    EXPECT_EQ(k.classId, 0x01020304);
    EXPECT_EQ(k.orientation, 0.0f);
    EXPECT_EQ(k.octave, 0);
    EXPECT_EQ(k.layer, 0);
    EXPECT_EQ(expanded.width, 640u);
    EXPECT_EQ(expanded.height, 480u);
}

TEST(Keypoints, ExpansionGivesUnitLengthDescriptors) {
    Keypoints compact;
    compact.descriptorSize = 3;
    compact.points.resize(1);
    compact.descriptors = {3, 4, 0};
    FeatureSet expanded;
    expandKeypoints(compact, expanded);
    ASSERT_EQ(expanded.descriptorSize(), 3u);
    EXPECT_FLOAT_EQ(expanded.descriptors()[0], 0.6f);
    EXPECT_FLOAT_EQ(expanded.descriptors()[1], 0.8f);
    EXPECT_EQ(expanded.descriptors()[2], 0.0f);
}

// Each float is the byte over the row's length as doubles give it, the squares summed in row order:
// rows of the largest bytes, of random bytes and of one byte, at the descriptor length and longer.
TEST(Keypoints, ExpansionDividesByTheLengthOfTheByteRow) {
    // At 1000 elements the row of 255s sums to 65,025,000, beyond 2^24, up to which a float holds
    // every integer; a sum kept in float could round there.
    for (const std::uint64_t length : {128u, 1000u}) {
        Keypoints compact;
        compact.descriptorSize = length;
        compact.points.resize(3);
        // Row 0 stays at 255; the loop below overwrites rows 1 and 2.
        compact.descriptors.assign(3 * length, 255);
        std::uint32_t state = 12345;
        for (std::uint64_t j = 0; j < length; ++j) {
            // A fixed seed and unsigned wrap-around give the same bytes on every run. The top byte
            // is used because the low bits of such a generator repeat after short periods.
            state = state * 1664525u + 1013904223u;
            compact.descriptors[length + j] = static_cast<std::uint8_t>(state >> 24);
            compact.descriptors[2 * length + j] = j == length / 2 ? 7 : 0;
        }
        FeatureSet expanded;
        expandKeypoints(compact, expanded);
        ASSERT_EQ(expanded.size(), 3u);
        for (std::uint64_t i = 0; i < 3; ++i) {
            const std::uint8_t* b = compact.descriptors.data() + i * length;
            double sum = 0.0;
            for (std::uint64_t j = 0; j < length; ++j)
                sum += static_cast<double>(b[j]) * b[j];
            const double inverse = 1.0 / std::sqrt(sum);
            // Exact equality holds because the integer sums are exact in double too, and both
            // sides then multiply by the same inverse and round to float once.
            for (std::uint64_t j = 0; j < length; ++j)
                ASSERT_EQ(expanded.descriptors()[i * length + j], static_cast<float>(b[j] * inverse))
                    << "row " << i << ", length " << length << ", element " << j;
        }
    }
}

TEST(Keypoints, AllZeroDescriptorStaysZeroBothWays) {
    FeatureSet set;
    singleKeypoint(set, {0.0f, 0.0f, 0.0f, 0.0f});
    Keypoints compact;
    compactFeatureSet(compact, set);
    EXPECT_EQ(compact.descriptors, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    FeatureSet expanded;
    expandKeypoints(compact, expanded);
    // A division by the zero length would give NaN, which fails this comparison.
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(expanded.descriptors()[j], 0.0f) << j;
}

TEST(Keypoints, EmptySetKeepsImageSize) {
    FeatureSet set;
    set.width = 100;
    set.height = 50;
    Keypoints compact;
    // Stale records, so the test also shows that compaction replaces the old contents even when
    // the input is empty.
    compact.points.resize(3);
    compactFeatureSet(compact, set);
    EXPECT_TRUE(compact.empty());
    EXPECT_TRUE(compact.descriptors.empty());
    EXPECT_EQ(compact.imageWidth, 100u);
    EXPECT_EQ(compact.imageHeight, 50u);
}

// Two keypoints of four descriptor bytes need eight: seven are refused with a message and leave
// the target as it was; eight are taken.
TEST(Keypoints, TruncatedDescriptorArrayIsRefused) {
    Keypoints compact;
    compact.descriptorSize = 4;
    compact.points.resize(2);
    compact.descriptors.assign(7, 1);
    FeatureSet expanded;
    // The target starts as one keypoint of two elements, a shape that differs from the refused 2 x
    // 4, so an early resize would be noticed.
    singleKeypoint(expanded, {0.5f, 0.5f});
    try {
        expandKeypoints(compact, expanded);
        ADD_FAILURE() << "a truncated descriptor array was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "keypoint descriptors truncated: 7 of 8 bytes");
    }
    EXPECT_EQ(expanded.size(), 1u);
    EXPECT_EQ(expanded.descriptorSize(), 2u);
    EXPECT_EQ(expanded.width, 640u);

    compact.descriptors.assign(8, 1);
    expandKeypoints(compact, expanded);
    EXPECT_EQ(expanded.size(), 2u);
    EXPECT_EQ(expanded.descriptorSize(), 4u);
    // Four bytes of 1 have length 2, hence 0.5 each; element 7 is the last of the second row.
    EXPECT_FLOAT_EQ(expanded.descriptors()[7], 0.5f);
}

}  // namespace
