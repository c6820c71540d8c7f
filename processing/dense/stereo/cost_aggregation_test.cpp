/*
 * Compares three cost aggregators with reference results computed directly from small synthetic
 * cost volumes, in which the vector entry runs fastest, then the column, then the row. The box sum
 * and the sliding minimum work in place, so they get a copy and the untouched volume feeds the
 * reference. The adaptive weights write to a separate output. CpuFeatureLimit repeats the in-place
 * checks under different instruction set masks, which must give identical values.
 */
#include "processing/dense/stereo/cost_aggregation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "processing/dense/stereo/stereo_test_support.h"

namespace {

using stereo_test::CpuFeatureLimit;

// The window sum with the ends repeated, by brute force.
std::vector<std::uint16_t> boxByHand(const std::vector<std::uint16_t>& v, int width, int height, int L, int w,
                                     int h) {
    // A separate output is needed because later pixels still read the input values of earlier
    // ones.
    std::vector<std::uint16_t> out(v.size());
    for (int t = 0; t < height; ++t) {
        for (int u = 0; u < width; ++u) {
            for (int l = 0; l < L; ++l) {
                unsigned s = 0;
                for (int j = -(h / 2); j <= h / 2; ++j) {
                    for (int i = -(w / 2); i <= w / 2; ++i) {
                        // Clamping each sample makes a border pixel count as often as the window
                        // overhangs it. With w = 5, column 0 reads columns 0, 0, 0, 1, 2.
                        const int tt = std::clamp(t + j, 0, height - 1), uu = std::clamp(u + i, 0, width - 1);
                        s += v[(tt * width + uu) * L + l];
                    }
                }
                out[(t * width + u) * L + l] = static_cast<std::uint16_t>(s);
            }
        }
    }
    return out;
}

TEST(StereoAggrBox, WindowSums) {
    const int width = 13, height = 9, L = 12;
    std::vector<std::uint16_t> volume(width * height * L);
    for (std::size_t i = 0; i < volume.size(); ++i)
        volume[i] = static_cast<std::uint16_t>((i * 37) % 50);
    struct Case {
        int w, h;
    };
    // 1x1 must leave the volume as it is, and 5x1 and 1x7 sum along one axis only. 15x15 is larger
    // than the 13 x 9 image, so near the middle it overhangs both ends at once. Its largest
    // possible sum, 225 * 49 = 11025, still fits 16 bits.
    for (const Case c : {Case{1, 1}, Case{3, 3}, Case{5, 1}, Case{1, 7}, Case{15, 15}}) {
        for (int mask : {0, static_cast<int>(kCpuSse2)}) {
            SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " mask " << mask);
            CpuFeatureLimit limit(mask);
            StereoAggrBox box(c.w, c.h);
            // The vector length is the product of the two arguments, here 3 * 4 = L.
            box.allocate(3, 4);
            std::vector<std::uint16_t> v = volume;
            box.aggregate(v.data(), width, height);
            EXPECT_EQ(v, boxByHand(volume, width, height, L, c.w, c.h));
        }
    }
    // At the first column the first entry counts r + 1 times.
    std::vector<std::uint16_t> row = {5, 1, 0, 0};
    StereoAggrBox box(3, 1);
    box.allocate(1, 1);
    // With r = 1 the first sum is 5 + 5 + 1 = 11.
    box.aggregate(row.data(), 4, 1);
    EXPECT_EQ(row[0], 11);
}

// Identical flat images leave no colour differences, so the result should be 255 times the plain
// mean of the costs. The tile at (6, 2) keeps each window and each partner, at most 3 columns to
// the left, inside the 20 x 10 image.
TEST(StereoAggrASW, UniformImageGivesTheWindowMean) {
    const int W = 20, H = 10, D = 4, x0 = 6, y0 = 2, width = 8, height = 5;
    const std::vector<std::uint8_t> image(W * H * 3, 90);
    std::vector<std::uint16_t> costs(width * height * D);
    for (std::size_t i = 0; i < costs.size(); ++i)
        costs[i] = static_cast<std::uint16_t>((i * 13) % 40);
    StereoAggrASW asw(3, 3, 5.0f, 10.0f);
    asw.setImages(image.data(), image.data(), W, H, 3);
    std::vector<std::uint16_t> out(costs.size());
    asw.aggregate(x0, y0, 0, width, height, D, costs.data(), out.data());
    for (int t = 0; t < height; ++t) {
        for (int u = 0; u < width; ++u) {
            for (int k = 0; k < D; ++k) {
                float sum = 0.0f;
                int n = 0;
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        // Samples outside the cost tile are dropped, not repeated, and n shrinks
                        // with them. The corner at k = 0 averages 0, 12, 16 and 28, giving 255 *
                        // 14 = 3570.
                        if (t + j < 0 || t + j >= height || u + i < 0 || u + i >= width)
                            continue;
                        sum += costs[((t + j) * width + u + i) * D + k];
                        ++n;
                    }
                }
                EXPECT_NEAR(out[(t * width + u) * D + k], 255.0f * sum / n, 1.0f)
                    << u << "," << t << " " << k;
            }
        }
    }
    // A partner outside the right image.
    asw.aggregate(0, y0, 0, width, height, D, costs.data(), out.data());
    // With the tile at column 0, pixel 1 at disparity 2 has its partner at column -1, which must
    // give the largest 16-bit cost.
    EXPECT_EQ(out[(0 * width + 1) * D + 2], 65535);
    EXPECT_EQ(asw.colourWeights()[0], 1.0f);
    EXPECT_EQ(asw.spatialWeights().size(), 9u);
}

TEST(CostVolumeMinFilter, SlidingMinimumOnceGivenItsLength) {
    const int width = 11, height = 7, L = 10;
    std::vector<std::uint16_t> volume(width * height * L);
    // 7919 shares no factor with 1000, so the 770 entries are all different and a minimum taken
    // from a wrong position shows.
    for (std::size_t i = 0; i < volume.size(); ++i)
        volume[i] = static_cast<std::uint16_t>((i * 7919) % 1000);
    for (int mask : {0, kCpuSse2 | kCpuSsse3 | kCpuSse41}) {
        CpuFeatureLimit limit(mask);
        CostVolumeMinFilter filter(3);
        std::vector<std::uint16_t> v = volume;
        EXPECT_TRUE(filter.apply(v.data(), width, height));
        EXPECT_EQ(v, volume);  // no vector length: nothing changes
        // 2 * 5 = L. The call above left v equal to volume, so no fresh copy is needed.
        filter.setVectorLength(2, 5);
        EXPECT_TRUE(filter.apply(v.data(), width, height));
        for (int t = 0; t < height; ++t) {
            for (int u = 0; u < width; ++u) {
                for (int l = 0; l < L; ++l) {
                    // The largest 16-bit value is neutral for the minimum. Repeating the ends
                    // cannot change the result, because a clamped sample is already in the window.
                    std::uint16_t m = 65535;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            m = std::min(m, volume[(std::clamp(t + j, 0, height - 1) * width +
                                                    std::clamp(u + i, 0, width - 1)) *
                                                       L +
                                                   l]);
                    ASSERT_EQ(v[(t * width + u) * L + l], m) << mask;
                }
            }
        }
    }
}

}  // namespace
