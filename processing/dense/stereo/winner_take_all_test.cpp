#include "processing/dense/stereo/winner_take_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "processing/dense/stereo/stereo_test_support.h"

namespace {

// One pixel's cost curve through the selection. The image is wide enough for every index unless
// x0 says otherwise.
struct CurveCase {
    const char* name;
    std::vector<std::uint16_t> costs;
    float expected;  // INVALID_DISPARITY: left unchanged
    int x0 = 50;
    int dOff = 0;
    int threshold = 0;
    float storedCost = INVALID_DISPARITY;
};

TEST(WinnerTakeAll, SelectionTable) {
    const CurveCase cases[] = {
        {"minimum at the first index", {1, 5, 6, 7, 8, 9}, INVALID_DISPARITY},
        {"minimum at the last index", {9, 8, 7, 6, 5, 1}, INVALID_DISPARITY},
        {"flat curve selects the first index", {4, 4, 4, 4, 4, 4}, INVALID_DISPARITY},
        {"equal minima at 5 and 9 pick 5", {30, 30, 30, 30, 20, 10, 20, 30, 20, 10, 20, 30}, 5.0f},
        {"symmetric neighbours: offset 0", {30, 20, 10, 20, 30, 30}, 2.0f},
        {"C(B+1) = C(B) < C(B-1): +0.5", {30, 20, 10, 10, 30, 30}, 2.5f},
        {"a = 4, b = 2 leans left", {30, 12, 10, 14, 30, 30}, 2.0f - 0.3125f},
        {"a = 2, b = 4 leans right", {30, 14, 10, 12, 30, 30}, 2.0f + 0.3125f},
        {"the first disparity is added", {30, 20, 10, 20, 30, 30}, 9.0f, 50, 7},
        {"curvature 10 at threshold 10 is kept", {30, 15, 10, 15, 30}, 2.0f, 50, 0, 10},
        {"curvature 10 at threshold 11 is rejected", {30, 15, 10, 15, 30}, INVALID_DISPARITY, 50, 0, 11},
        {"a higher cost than stored does not overwrite",
         {30, 20, 10, 20, 30},
         INVALID_DISPARITY,
         50,
         0,
         0,
         9.0f},
        {"an equal cost does not overwrite", {30, 20, 10, 20, 30}, INVALID_DISPARITY, 50, 0, 0, 10.0f},
        {"a lower cost overwrites", {30, 20, 10, 20, 30}, 2.0f, 50, 0, 0, 11.0f},
        // Column 3 of the image: indices 0 to 3 are valid, so 3 is the end of its range.
        {"the image cuts the range", {30, 20, 15, 10, 30, 40}, INVALID_DISPARITY, 3},
        {"inside the cut range", {30, 20, 10, 20, 30, 40}, 2.0f, 3},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int D = static_cast<int>(c.costs.size());
        StereoOptWTA wta(c.threshold, 0);
        ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, 100, 10, 1));
        float disparity = INVALID_DISPARITY, cost = c.storedCost;
        ASSERT_TRUE(wta.compute(c.x0, 0, c.dOff, 1, 1, D, c.costs.data(), &disparity, &cost));
        EXPECT_EQ(disparity, c.expected);
        if (c.expected != INVALID_DISPARITY) {
            EXPECT_EQ(cost, 10.0f);
        } else {
            EXPECT_EQ(cost, c.storedCost);
        }
    }
}

// Pixel 5 of a row prefers index 3; the pixels that match the same right pixel lie on the
// diagonal (5 - 3 + k, k). A strictly smaller entry two levels away rejects it, one level away
// not; the integer row form rejects on any smaller diagonal entry.
TEST(WinnerTakeAll, LeftRightCheck) {
    const int width = 8, D = 6, u = 5, B = 3;
    struct Case {
        int k;  // diagonal index given a smaller cost, or -1
        bool kept;
        bool keptByRowForm;
    };
    const Case cases[] = {
        {-1, true, true}, {1, false, false}, {2, true, false}, {4, true, false}, {5, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        std::vector<std::uint16_t> volume(width * D, 50);
        volume[u * D + B - 1] = 20;
        volume[u * D + B] = 10;
        volume[u * D + B + 1] = 20;
        if (c.k >= 0)
            volume[(u - B + c.k) * D + c.k] = 9;
        for (int lr : {0, 1}) {
            StereoOptWTA wta(0, lr);
            ASSERT_TRUE(wta.prepare32f(nullptr, nullptr, 100, 10, 1));
            std::vector<float> disparity(width, INVALID_DISPARITY), cost(width, INVALID_DISPARITY);
            ASSERT_TRUE(wta.compute(60, 0, 0, width, 1, D, volume.data(), disparity.data(), cost.data()));
            EXPECT_EQ(disparity[u] == 3.0f, lr == 0 || c.kept) << "left-right check " << lr;
            std::vector<std::int32_t> index(width), confidence(width);
            wta.selectRow(60, 0, width, D, volume.data(), index.data(), confidence.data());
            const bool kept = lr == 0 || c.keptByRowForm;
            EXPECT_EQ(index[u], kept ? 3 : 0);
            EXPECT_EQ(confidence[u], kept ? 20 : 0);
        }
    }
}

// The left-right check reads each diagonal's least entry from one pass over the row; on random
// volumes full of ties it keeps exactly the pixels that the walk along each pixel's diagonal
// keeps (from its first index, moving only to strictly smaller entries, rejecting a final index
// more than 1 from B); for disparity counts on and off the vector widths, below them, and a tile
// narrower than the disparity count, by the SSE2, AVX2 and AVX-512 forms.
TEST(WinnerTakeAll, LeftRightCheckMatchesTheDiagonalWalk) {
    const struct { int D, width; } cases[] = {{16, 77}, {64, 77}, {45, 77}, {8, 77}, {64, 13}};
    for (const auto& [D, width] : cases)
        for (int mask : {~(kCpuAvx512 | kCpuAvx2), ~kCpuAvx512, ~0}) {
            SCOPED_TRACE(testing::Message() << "D " << D << " width " << width << " mask " << mask);
            stereo_test::CpuFeatureLimit limit(mask);
            const int W = 120, height = 5, x0 = 11, dOff = 2;
            std::vector<std::uint16_t> volume(width * height * D);
            std::uint32_t state = 12345;
            for (std::uint16_t& v : volume) {
                state = state * 1664525u + 1013904223u;
                v = static_cast<std::uint16_t>((state >> 24) % 6);
            }
            StereoOptWTA wta(0, 1);
            ASSERT_TRUE(wta.prepare8u(nullptr, nullptr, W, 10, 1));
            std::vector<float> disparity(width * height, INVALID_DISPARITY), cost = disparity;
            ASSERT_TRUE(
                wta.compute(x0, 0, dOff, width, height, D, volume.data(), disparity.data(), cost.data()));
            int kept = 0;
            for (int t = 0; t < height; ++t) {
                const std::uint16_t* row = volume.data() + t * width * D;
                for (int u = 0; u < width; ++u) {
                    const DisparityRange range = validDisparities(x0 + u, dOff, W, D);
                    const std::uint16_t* c = row + u * D;
                    bool expected = range.end - range.first >= 3;
                    if (expected) {
                        const int B = static_cast<int>(std::min_element(c + range.first, c + range.end) - c);
                        expected = B != range.first && B != range.end - 1;
                        if (expected) {
                            int best = B;
                            std::uint16_t bestCost = c[B];
                            for (int k = std::max(0, B - u); k < std::min(D, width + B - u); ++k) {
                                if (row[(u - B + k) * D + k] < bestCost) {
                                    bestCost = row[(u - B + k) * D + k];
                                    best = k;
                                }
                            }
                            expected = std::abs(best - B) <= 1;
                        }
                    }
                    kept += expected;
                    EXPECT_EQ(disparity[t * width + u] != INVALID_DISPARITY, expected) << u << "," << t;
                }
            }
            EXPECT_GT(kept, 5);
        }
}

}  // namespace
