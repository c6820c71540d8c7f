#include "foundation/raw/demosaic.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(RobustMean, DropsALoneOutlierOfFourAndTruncatesOtherwise) {
    struct Case {
        std::vector<int> values;
        int expected;
    };
    const Case cases[] = {
        {{10, 10, 10, 50}, 10},  // mean 20, one above: (80 - 50) / 3
        {{10, 50, 50, 50}, 50},  // mean 40, three above: 150 / 3
        {{10, 10, 50, 50}, 30},  // two above: the mean itself
        {{50, 10, 10, 10}, 10},  // order does not matter
        {{0, 0, 0, 1}, 0},       // mean 0, one above: 0 / 3
        {{3, 3, 3, 3}, 3},
        {{1, 2, 4}, 2},  // fewer than four: truncated mean, no outlier rule
        {{7, 8}, 7},
        {{9}, 9},
        {{}, 0},               // nothing to average: a one-pixel mosaic's missing colour
        {{1, 2, 3, 4, 5}, 0},  // more than four is not a neighbourhood
    };
    for (const Case& c : cases) {
        EXPECT_EQ(robustMean(c.values.data(), static_cast<int>(c.values.size())), c.expected)
            << "first value " << (c.values.empty() ? -1 : c.values[0]) << ", n " << c.values.size();
    }
    EXPECT_EQ(robustMean(nullptr, 3), 0);
}

// Each filter colour has one constant value; every pixel must come out as exactly that colour,
// which only holds when red, green and blue sit where the pattern code says.
template <class T>
void expectFlatColour(int pattern, int cellPattern) {
    // Colour at cell position p for the four cell patterns: 0 red, 1 green, 2 blue.
    const int kColour[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    const T value[3] = {200, 120, 40};
    const int w = 7;
    const int h = 5;
    std::vector<T> mosaic(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            mosaic[y * w + x] = value[kColour[cellPattern][2 * (y % 2) + x % 2]];
        }
    }
    std::vector<T> out(w * 3);
    for (int y = 0; y < h; ++y) {
        demosaicBayerRow(mosaic.data(), w, h, pattern, out.data(), y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(out[3 * x + c], value[c]) << "pattern " << pattern << " at " << x << "," << y;
            }
        }
    }
}

TEST(DemosaicBayerRow, FlatColoursComeBackForEveryPatternAndAlias) {
    for (int pattern = 0; pattern < 4; ++pattern) {
        expectFlatColour<unsigned short>(pattern, pattern);
        expectFlatColour<unsigned char>(pattern, pattern);
        expectFlatColour<unsigned short>(pattern + 4, pattern);
        expectFlatColour<unsigned char>(pattern + 4, pattern);
    }
    // Unknown codes fall back to R G / G B.
    expectFlatColour<unsigned char>(8, 0);
    expectFlatColour<unsigned short>(-1, 0);
}

class DemosaicRGGB : public ::testing::Test {
protected:
    // 4 x 3, R G / G B; distinct values so each interpolation can be traced.
    static constexpr int kW = 4;
    static constexpr int kH = 3;
    const std::array<unsigned short, kW* kH> mosaic = {
        1000, 200, 1100, 300,  //
        400,  50,  500,  60,   //
        1200, 700, 1300, 900,
    };
    std::array<unsigned short, kW * 3> row(int y) const {
        std::array<unsigned short, kW * 3> out{};
        demosaicBayerRow(mosaic.data(), kW, kH, 0, out.data(), y);
        return out;
    }
};

TEST_F(DemosaicRGGB, CornersEdgesAndTheInterior) {
    const auto top = row(0);
    // (0,0) red: green from right and down, blue from the one diagonal.
    EXPECT_EQ(top[0], 1000);
    EXPECT_EQ(top[1], (200 + 400) / 2);
    EXPECT_EQ(top[2], 50);
    // (1,0) green in a red row: red from left and right, blue from below alone.
    EXPECT_EQ(top[3], (1000 + 1100) >> 1);
    EXPECT_EQ(top[4], 200);
    EXPECT_EQ(top[5], 50);
    // (3,0) green in the last column of a red row: red from its left neighbour alone.
    EXPECT_EQ(top[9], 1100);
    EXPECT_EQ(top[10], 300);
    EXPECT_EQ(top[11], 60);

    const auto middle = row(1);
    // (1,1) blue with four greens 200, 400, 500, 700 (mean 450, two above) and four reds
    // 1000, 1100, 1200, 1300 (mean 1150, two above).
    EXPECT_EQ(middle[3], 1150);
    EXPECT_EQ(middle[4], 450);
    EXPECT_EQ(middle[5], 50);
    // (2,1) green in a blue row: blue from left and right, red from up and down.
    EXPECT_EQ(middle[6], (1100 + 1300) >> 1);
    EXPECT_EQ(middle[7], 500);
    EXPECT_EQ(middle[8], (50 + 60) >> 1);
}

TEST_F(DemosaicRGGB, RowsOutsideTheMosaicLeaveTheOutputAlone) {
    std::array<unsigned short, kW * 3> out;
    out.fill(7);
    demosaicBayerRow(mosaic.data(), kW, kH, 0, out.data(), kH);
    demosaicBayerRow(mosaic.data(), kW, kH, 0, out.data(), -1);
    demosaicBayerRow(mosaic.data(), 0, kH, 0, out.data(), 0);
    for (unsigned short v : out) {
        EXPECT_EQ(v, 7);
    }
}

TEST(DemosaicBayerRow, OnePixelWideOrHighMosaicsGiveZeroForMissingNeighbours) {
    // A single red pixel has no neighbours at all.
    const unsigned char one[1] = {90};
    unsigned char out[3] = {1, 1, 1};
    demosaicBayerRow(one, 1, 1, 0, out, 0);
    EXPECT_EQ(out[0], 90);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);

    // One column, R / G / R / G: red pixels have two greens but no diagonals.
    const unsigned short column[4] = {500, 80, 700, 60};
    for (int y = 0; y < 4; ++y) {
        unsigned short px[3];
        demosaicBayerRow(column, 1, 4, 0, px, y);
        if (y % 2 == 0) {
            EXPECT_EQ(px[0], column[y]);
            EXPECT_EQ(px[2], 0) << y;
        } else {
            // Green in a blue row: red from up and down, no blue to the sides.
            EXPECT_EQ(px[1], column[y]);
            EXPECT_EQ(px[0], y == 3 ? 700 : (500 + 700) >> 1);
            EXPECT_EQ(px[2], 0);
        }
    }

    // One row, B G B (pattern 2): blue pixels have a green beside them and nothing diagonal.
    const unsigned char line[3] = {30, 60, 90};
    unsigned char px[9];
    demosaicBayerRow(line, 3, 1, 2, px, 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 60);
    EXPECT_EQ(px[2], 30);
    EXPECT_EQ(px[3], 0);  // green in a blue row: red from above and below, neither present
    EXPECT_EQ(px[5], (30 + 90) >> 1);
}

}  // namespace
