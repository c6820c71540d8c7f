#include "processing/dense/disparity_cleanup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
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

// A large map's speckle removal and hole filling report between pieces of their labelling and
// passes, change the same pixels as without reports at any thread count, and raise what a report
// throws; the speckle removal then leaves the map as it was.
TEST(DisparityRegionFilters, SpeckleRemovalAndHoleFillingReportAndStopAtAThrow) {
    using Filter = bool (*)(float*, uint64_t, uint64_t, float, float, const std::function<void()>&);
    const struct {
        const char* name;
        Filter filter;
        bool untouchedByAThrow;
    } cases[] = {{"speckles", removeDisparitySpeckles, true}, {"holes", fillDisparityHoles, false}};
    const uint64_t w = 512, h = 1024;  // two bands of about 2^18 pixels
    std::vector<float> map(static_cast<size_t>(w * h));
    std::mt19937 random(9);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = random() % 7 == 0 ? INVALID_DISPARITY : static_cast<float>((i % w) / 40 * 10 + random() % 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> expected = map;
        omp_set_num_threads(1);
        ASSERT_TRUE(c.filter(expected.data(), w, h, 0.001f, INVALID_DISPARITY, nullptr));
        ASSERT_NE(expected, map);
        for (const int threads : {1, 4}) {
            omp_set_num_threads(threads);
            std::vector<float> heard = map;
            int reports = 0;
            ASSERT_TRUE(c.filter(heard.data(), w, h, 0.001f, INVALID_DISPARITY, [&] { ++reports; }));
            EXPECT_EQ(heard, expected) << threads;
            EXPECT_GE(reports, 4) << threads;  // before the labelling, between its bands and passes
            for (int at = 1; at <= reports; at += std::max(1, reports / 8)) {
                std::vector<float> cut = map;
                int count = 0;
                EXPECT_THROW(c.filter(cut.data(), w, h, 0.001f, INVALID_DISPARITY,
                                      [&] {
                                          if (++count == at)
                                              throw std::runtime_error("stop");
                                      }),
                             std::runtime_error)
                    << at;
                if (c.untouchedByAThrow) {
                    EXPECT_EQ(cut, map) << at;
                }
            }
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

}  // namespace
