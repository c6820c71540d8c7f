#include "processing/dense/stereo/disparity_filters.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "processing/dense/stereo/stereo_components.h"

namespace {

constexpr float X = INVALID_DISPARITY;

TEST(DisparityMedianFilter, WindowsOfValidValues) {
    // Pixel (2, 2) gathers, row by row: 9, 1, 8 / 2, X, 7 / 3, X, X: six values, of which the first
    // five count (median 7, where all six would give 3 or 7 by luck of the rule used).
    std::vector<float> tile = {
        5, 5, 5, 5, 5,  //
        5, 9, 1, 8, 5,  //
        5, 2, X, 7, 5,  //
        5, 3, X, X, 5,  //
        5, 5, 5, 5, 5,  //
    };
    DisparityMedianFilter median;
    ASSERT_TRUE(median.resize(5, 5));
    median.apply(tile.data());
    EXPECT_EQ(tile[2 * 5 + 2], 7.0f);
    // Corners gather at most 4 values and become invalid though they were valid.
    EXPECT_EQ(tile[0], X);
    EXPECT_EQ(tile[4], X);
    EXPECT_EQ(tile[24], X);
    // (1, 1): 5, 5, 5, 5, 9, 1, 5, 2, X: eight values, the first seven count.
    EXPECT_EQ(tile[1 * 5 + 1], 5.0f);
    // (3, 3): X, 7, 5 / X, X, 5 / 5, 5, 5: six values, the first five 7, 5, 5, 5, 5.
    EXPECT_EQ(tile[3 * 5 + 3], 5.0f);
}

TEST(DisparityMedianFilter, FourValidValuesInvalidate) {
    std::vector<float> tile(16, X);
    tile[5] = 1;  // (1, 1) with three valid neighbours
    tile[6] = 2;
    tile[9] = 3;
    tile[10] = 4;
    DisparityMedianFilter median;
    median.resize(4, 4);
    std::vector<float> four = tile;
    median.apply(four.data());
    EXPECT_EQ(four, std::vector<float>(16, X));
    tile[4] = 9;  // a fifth value in the window of (1, 1)
    median.apply(tile.data());
    EXPECT_EQ(tile[5], 3.0f);
}

// A large tile's median reports between pieces of rows with the share done, the values those of
// one pass at any thread count, and a throw from a report is raised.
TEST(DisparityMedianFilter, ReportsBetweenPiecesOfRowsAndStopsAtAThrow) {
    const int w = 600, h = 1000;  // 436 rows a piece: three pieces
    std::vector<float> tile(static_cast<std::size_t>(w) * h);
    std::mt19937 random(5);
    for (float& v : tile)
        v = random() % 4 == 0 ? X : static_cast<float>(random() % 64);
    DisparityMedianFilter median;
    median.resize(w, h);
    std::vector<float> expected = tile;
    omp_set_num_threads(1);
    median.apply(expected.data());
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        std::vector<float> heard = tile;
        std::vector<double> shares;
        median.apply(heard.data(), [&](double done) { shares.push_back(done); });
        EXPECT_EQ(heard, expected) << threads;
        // The copy's three pieces, then the filter's.
        EXPECT_EQ(shares, (std::vector<double>{0, 0, 0, 1.0 / 3, 2.0 / 3})) << threads;
        std::vector<float> cut = tile;
        EXPECT_THROW(median.apply(cut.data(), [](double) { throw std::runtime_error("stop"); }),
                     std::runtime_error);
    }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(DisparityMedianFilter, NarrowTilesAndIntegerForm) {
    DisparityMedianFilter median;
    std::vector<float> row = {1, X, 3, 9, 2};
    median.resize(5, 1);
    median.apply(row.data());
    EXPECT_EQ(row, (std::vector<float>{1, X, 3, 9, 2}));

    std::vector<std::int32_t> labels = {
        4,
        4,
        4,  //
        1,
        9,
        2,  //
        INVALID_LABEL,
        8,
        3,
    };
    median.resize(3, 3);
    median.apply(labels.data());
    // Centre: 4, 4, 4, 1, 9, 2, 8, 3: eight values, first seven: median 4.
    EXPECT_EQ(labels[4], 4);
    EXPECT_EQ(labels[0], INVALID_LABEL);
}

TEST(DisparitySpeckleFilter, RegionSizesAtTheMinimum) {
    struct Case {
        int pixels;  // of the island
        bool kept;
    };
    for (const Case c : {Case{99, false}, Case{100, true}}) {
        SCOPED_TRACE(c.pixels);
        const int W = 20, H = 12;
        std::vector<float> tile(W * H, X);
        for (int i = 0; i < c.pixels; ++i)
            tile[(1 + i / 10) * W + 1 + i % 10] = 5.0f + 0.5f * (i % 3);  // steps of 0.5 join
        DisparitySpeckleFilter speckle(100);
        ASSERT_TRUE(speckle.resize(W, H));
        speckle.apply(tile.data());
        EXPECT_EQ(tile[W + 1] != X, c.kept);
    }
}

// Neighbours 4.0 apart belong to one region, 4.01 apart not: a strip of 10 beside a block of 100
// survives with it or goes alone.
TEST(DisparitySpeckleFilter, StepThreshold) {
    for (float step : {4.0f, 4.01f}) {
        SCOPED_TRACE(step);
        const int W = 11, H = 10;
        std::vector<float> tile(W * H, 10.0f);
        for (int y = 0; y < H; ++y)
            tile[y * W + 10] = 10.0f + step;
        DisparitySpeckleFilter speckle(100);
        speckle.resize(W, H);
        speckle.apply(tile.data());
        EXPECT_EQ(tile[10] != X, step == 4.0f);
        EXPECT_EQ(tile[0], 10.0f);
    }
}

TEST(DisparityHoleFiller, SecondSmallestOfEightDirections) {
    // The eight neighbours of the centre of a 5 x 5 tile, one value per direction.
    std::vector<float> tile(25, X);
    tile[2 * 5 + 1] = 30;  // left
    tile[2 * 5 + 3] = 12;  // right
    tile[1 * 5 + 2] = 20;  // above
    tile[3 * 5 + 2] = 10;  // below
    tile[1 * 5 + 1] = 30;  // above left
    tile[3 * 5 + 3] = 12;  // below right
    tile[1 * 5 + 3] = 10;  // above right
    tile[3 * 5 + 1] = 20;  // below left
    DisparityHoleFiller filler;
    ASSERT_TRUE(filler.resize(5, 5));
    filler.apply(tile.data());
    EXPECT_EQ(tile[12], 10.0f);
    // The valid pixels keep their values.
    EXPECT_EQ(tile[2 * 5 + 1], 30.0f);
    // A border pixel sees nothing beyond the tile: it stays invalid.
    EXPECT_EQ(tile[0], X);
}

TEST(DisparityHoleFiller, OpenDirectionStaysInvalid) {
    const int W = 6, H = 5;
    std::vector<float> tile(W * H, 7.0f);
    tile[2 * W + 5] = X;  // last column: nothing to its right
    tile[2 * W + 3] = X;  // enclosed
    DisparityHoleFiller filler;
    filler.resize(W, H);
    filler.apply(tile.data());
    EXPECT_EQ(tile[2 * W + 5], X);
    EXPECT_EQ(tile[2 * W + 3], 7.0f);
}

// Tiles one pixel wide or high have border pixels to start every scan from; a single invalid
// pixel sees nothing in any direction and stays invalid.
TEST(DisparityHoleFiller, TilesOfOnePixel) {
    struct Case {
        int width, height;
        std::vector<float> tile;
    };
    const Case cases[] = {{1, 1, {X}}, {1, 3, {5, X, 7}}, {3, 1, {5, X, 7}}, {2, 2, {X, 4, 4, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        std::vector<float> tile = c.tile;
        DisparityHoleFiller filler;
        filler.resize(c.width, c.height);
        filler.apply(tile.data());
        EXPECT_EQ(tile, c.tile);
    }
}

}  // namespace
