/*
 * Checks FeatureSet's growth steps, grouping by class, joining, buffer reuse and swapping. Most
 * tests build their sets with fill, which encodes each keypoint's index in its x and its
 * descriptor row, so a record or row that ends up in the wrong place shows in the values.
 */
#include "processing/features/feature_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

Keypoint keypointAt(float x, int classId = 0) {
    Keypoint k;
    k.x = x;
    k.classId = classId;
    return k;
}

// A set whose keypoint i has x = i and descriptor row (i, i + 0.5, ...).
void fill(FeatureSet& set, const std::vector<int>& classes, std::uint64_t length) {
    // Fixes the descriptor length while the set is empty, so that append knows how many floats to
    // copy. A failed ASSERT here returns from fill only, and the calling test goes on.
    ASSERT_TRUE(set.resize(0, length));
    std::vector<float> row(length);
    for (size_t i = 0; i < classes.size(); ++i) {
        for (std::uint64_t j = 0; j < length; ++j)
            row[j] = static_cast<float>(i) + 0.5f * j;
        ASSERT_TRUE(set.append(keypointAt(static_cast<float>(i), classes[i]), row.data()));
    }
}

TEST(FeatureSet, AppendGrowsBy512ThenByHalfAndKeepsRows) {
    FeatureSet set;
    ASSERT_TRUE(set.resize(0, 4));
    const float row[4] = {1, 2, 3, 4};
    std::vector<std::uint64_t> capacityAfter;
    for (int i = 1; i <= 1025; ++i) {
        Keypoint k = keypointAt(static_cast<float>(i));
        // Columns 0 and 3 depend on i, so both ends of every row can be checked after the buffers
        // have moved.
        float r[4] = {row[0] * i, row[1], row[2], row[3] * i};
        ASSERT_TRUE(set.append(k, r));
        capacityAfter.push_back(set.keypointCapacity());
    }
    // Entry i holds the capacity after append i + 1.
    EXPECT_EQ(capacityAfter[0], 512u);
    EXPECT_EQ(capacityAfter[511], 512u);
    EXPECT_EQ(capacityAfter[512], 1024u);  // the 513th append
    EXPECT_EQ(capacityAfter[1023], 1024u);
    EXPECT_EQ(capacityAfter[1024], 1536u);  // the 1025th
    EXPECT_EQ(set.descriptorCapacity(), 1536u * 4);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(set.descriptors()) % 64, 0u);
    for (std::uint64_t i = 0; i < set.size(); ++i) {
        ASSERT_EQ(set.keypoints()[i].x, static_cast<float>(i + 1));
        ASSERT_EQ(set.descriptors()[i * 4], static_cast<float>(i + 1));
        ASSERT_EQ(set.descriptors()[i * 4 + 3], 4.0f * (i + 1));
    }
}

TEST(FeatureSet, AppendWithoutDescriptorsGrowsOnlyTheKeypoints) {
    FeatureSet set;
    ASSERT_TRUE(set.append(keypointAt(1), nullptr));
    EXPECT_EQ(set.size(), 1u);
    // A descriptor length of 0 asks for 0 floats, so the first growth obtains the keypoint buffer
    // alone.
    EXPECT_EQ(set.keypointCapacity(), 512u);
    EXPECT_EQ(set.descriptorCapacity(), 0u);
    EXPECT_EQ(set.descriptors(), nullptr);
}

TEST(FeatureSet, SortByClassGroupsStablyAndMovesRows) {
    struct Case {
        std::vector<int> classes;
        std::vector<int> order;  // previous index of each keypoint after the sort
    };
    // The cases cover interleaved classes, a negative class, input already in order, a single
    // class that returns early, and the extreme int values, which a comparison by subtraction
    // would overflow on.
    const Case cases[] = {
        {{1, 0, 1, 0}, {1, 3, 0, 2}},
        {{-1, 2}, {0, 1}},
        {{2, -1}, {1, 0}},
        {{5, 5, 5}, {0, 1, 2}},
        {{std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 0}, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        FeatureSet set;
        fill(set, c.classes, 3);
        set.width = 640;
        ASSERT_TRUE(set.sortByClass());
        ASSERT_EQ(set.size(), c.order.size());
        EXPECT_EQ(set.width, 640u);
        for (size_t i = 0; i < c.order.size(); ++i) {
            const float from = static_cast<float>(c.order[i]);
            EXPECT_EQ(set.keypoints()[i].x, from);
            EXPECT_EQ(set.keypoints()[i].classId, c.classes[c.order[i]]);
            EXPECT_EQ(set.descriptors()[i * 3], from);
            // Column 2 of a row is its index plus 2 * 0.5.
            EXPECT_EQ(set.descriptors()[i * 3 + 2], from + 1.0f);
        }
    }
}

TEST(FeatureSet, AppendSetAdoptsTheLengthOnlyWhenEmpty) {
    FeatureSet other;
    fill(other, {3, 4}, 2);
    other.width = 99;

    FeatureSet empty;
    // A length of 8 without any keypoints shows that adoption depends on the count, not on the
    // length being unset.
    ASSERT_TRUE(empty.resize(0, 8));
    ASSERT_TRUE(empty.appendSet(other));
    EXPECT_EQ(empty.descriptorSize(), 2u);
    EXPECT_EQ(empty.size(), 2u);
    EXPECT_EQ(empty.width, 0u);
    // Float 3 is row 1, column 1: 1 + 0.5.
    EXPECT_EQ(empty.descriptors()[3], 1.5f);

    FeatureSet longer;
    fill(longer, {1}, 4);
    EXPECT_FALSE(longer.appendSet(other));
    EXPECT_EQ(longer.size(), 1u);
    EXPECT_EQ(longer.descriptorSize(), 4u);

    ASSERT_TRUE(empty.appendSet(other));
    ASSERT_EQ(empty.size(), 4u);
    EXPECT_EQ(empty.keypoints()[3].classId, 4);
    // Row 3 is the second copy of other's row 1, so its first float is 1.
    EXPECT_EQ(empty.descriptors()[6], 1.0f);
}

TEST(FeatureSet, ResizeAndClearKeepTheBuffers) {
    FeatureSet set;
    fill(set, {0, 1, 2, 3}, 4);
    const Keypoint* records = set.keypoints();
    const float* rows = set.descriptors();

    ASSERT_TRUE(set.resize(2, 4));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.keypoints(), records);
    // Shrinking leaves row 1 in place, and its first float is still 1.
    EXPECT_EQ(set.descriptors()[4], 1.0f);

    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.descriptorSize(), 0u);
    // fill's first append made room for 512 keypoints and 2048 floats, exactly what this asks for,
    // so neither buffer may move.
    ASSERT_TRUE(set.resize(512, 4));
    EXPECT_EQ(set.keypoints(), records);
    EXPECT_EQ(set.descriptors(), rows);

    // n * L beyond any address space: refused before anything changes.
    EXPECT_FALSE(set.resize(std::uint64_t{1} << 40, std::uint64_t{1} << 40));
    // With length 0 the descriptor size is 0 and passes; the size of the keypoint records is what
    // overflows.
    EXPECT_FALSE(set.resize(std::numeric_limits<std::uint64_t>::max(), 0));
    EXPECT_EQ(set.size(), 512u);
    EXPECT_EQ(set.descriptorSize(), 4u);
    EXPECT_EQ(set.keypoints(), records);
}

TEST(FeatureSet, SwapExchangesEverything) {
    FeatureSet a, b;
    fill(a, {7}, 2);
    a.width = 10;
    a.height = 20;
    b.swap(a);
    EXPECT_EQ(a.size(), 0u);
    // b never had buffers, so a receives its null pointers.
    EXPECT_EQ(a.keypoints(), nullptr);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_EQ(b.width, 10u);
    EXPECT_EQ(b.height, 20u);
    EXPECT_EQ(b.keypoints()[0].classId, 7);
    EXPECT_EQ(b.descriptorSize(), 2u);
}

}  // namespace
