#include "processing/dense/disparity_cleanup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processing/dense/invalid_disparity.h"

namespace {

const float X = INVALID_DISPARITY;

TEST(InvalidateDisparityBorders, MarginsOfTheImageAndOfTheMatch) {
    EXPECT_EQ(disparityBorderMargin(999), 5);
    EXPECT_EQ(disparityBorderMargin(1400), 7);
    // 20 x 8, margin 2: rows 0, 1, 6, 7 go; in row 3 column j with disparity d stays when
    // 2 <= j < 18 and 2 <= j - trunc(d) < 18.
    const struct {
        int column;
        float disparity;
        bool kept;
    } cases[] = {
        {1, 0.0f, false},
        {2, 0.0f, true},
        {17, 0.0f, true},
        {18, 0.0f, false},
        {10, 8.0f, true},
        {10, 8.9f, true},
        {10, 9.0f, false},  // the match at column 1
        {10, -7.0f, true},
        {10, -7.9f, true},
        {10, -8.0f, false},  // a negative disparity: column 18
        {10, std::numeric_limits<float>::quiet_NaN(), false},
        {10, 3e38f, false},
    };
    for (const auto& c : cases) {
        std::vector<float> d(20 * 8, 0.0f);
        d[3 * 20 + c.column] = c.disparity;
        invalidateDisparityBorders(d.data(), 20, 8, 2, X);
        EXPECT_EQ(d[3 * 20 + c.column] != X, c.kept) << c.column << " " << c.disparity;
        EXPECT_EQ(d[1 * 20 + 10], X);
        EXPECT_EQ(d[6 * 20 + 10], X);
        EXPECT_EQ(d[2 * 20 + 10], 0.0f);
    }
}

TEST(DisparityRegionFilters, SizesFromTheValidCount) {
    // 10 x 10 of 50s with an island of 3 (value 10) and a hole of 2 inside: 98 valid pixels.
    std::vector<float> base(100, 50.0f);
    base[22] = base[23] = base[32] = 10.0f;
    base[66] = base[67] = X;
    // Sizes trunc(98 x fraction): 0.041 gives 4, and the island goes; 0.04 gives 3, exactly its
    // size; 0.03 gives 2, exactly the hole's; 0.02 gives 1, and the hole stays open.
    const struct {
        float fraction;
        bool islandKept;
        bool holeFilled;
    } cases[] = {{0.041f, false, true}, {0.04f, true, true}, {0.03f, true, true}, {0.02f, true, false}};
    for (const auto& c : cases) {
        std::vector<float> speckles = base, holes = base;
        EXPECT_TRUE(removeDisparitySpeckles(speckles.data(), 10, 10, c.fraction, X));
        EXPECT_EQ(speckles[23] == 10.0f, c.islandKept) << c.fraction;
        EXPECT_EQ(speckles[66], X);
        EXPECT_TRUE(fillDisparityHoles(holes.data(), 10, 10, c.fraction, X));
        EXPECT_EQ(std::fabs(holes[66] - 50.0f) < 1e-4f && std::fabs(holes[67] - 50.0f) < 1e-4f, c.holeFilled)
            << c.fraction;
    }
    // Without a valid pixel both filters leave everything as it is.
    std::vector<float> none(100, X);
    EXPECT_TRUE(removeDisparitySpeckles(none.data(), 10, 10, 0.5f, X));
    EXPECT_TRUE(fillDisparityHoles(none.data(), 10, 10, 0.5f, X));
    EXPECT_EQ(none, std::vector<float>(100, X));
}

}  // namespace
