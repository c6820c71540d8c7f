#include "processing/dense/stereo/matching_costs.h"

#include <gtest/gtest.h>

#include <vector>

#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

// One left pixel against the right pixels of disparities 0 to 2, truncation and clamping of the
// right column included.
TEST(RowCosts, DifferenceCosts) {
    // Two rows of four pixels; row 1 is compared.
    const std::vector<std::uint8_t> grey = {0, 0, 0, 0, 10, 30, 60, 100};
    const std::vector<std::uint8_t> right = {0, 0, 0, 0, 20, 25, 61, 200};
    struct Case {
        int kind, maxCost, x, first;
        std::vector<std::uint16_t> expected;  // disparities first .. first + 2
    };
    const Case cases[] = {
        {1, 255, 3, 0, {100, 39, 75}},   // |100 - 200|, |100 - 61|, |100 - 25|
        {1, 50, 3, 0, {50, 39, 50}},     // truncated
        {1, 255, 1, 0, {5, 10, 10}},     // column -1 is replaced by column 0
        {1, 255, 2, -2, {140, 140, 1}},  // columns 4 -> 3, 3, 2
        {2, 65535, 3, 0, {10000, 1521, 5625}}, {2, 1000, 2, 1, {1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " x " << c.x << " first " << c.first);
        StereoCostAD ad(c.maxCost);
        StereoCostSD sd(c.maxCost);
        StereoRowCost& cost = c.kind == 1 ? static_cast<StereoRowCost&>(ad) : sd;
        cost.setImages(grey.data(), right.data(), 4, 2, 1);
        cost.setDisparities(c.first, 3);
        std::vector<std::uint16_t> row(4 * 3);
        cost.computeRow(1, row.data());
        EXPECT_EQ(std::vector<std::uint16_t>(row.begin() + c.x * 3, row.begin() + c.x * 3 + 3), c.expected);
    }
    // Colour: the channel differences are summed before truncation.
    const std::vector<std::uint8_t> a = {10, 20, 30}, b = {13, 10, 30};
    StereoCostAD ad(255);
    ad.setImages(a.data(), b.data(), 1, 1, 3);
    ad.setDisparities(0, 1);
    std::uint16_t v;
    ad.computeRow(0, &v);
    EXPECT_EQ(v, 13);
    StereoCostSD sd(255);
    sd.setImages(a.data(), b.data(), 1, 1, 3);
    sd.setDisparities(0, 1);
    sd.computeRow(0, &v);
    EXPECT_EQ(v, 109);
}

TEST(RowCosts, RankTransform) {
    // 3 x 3 windows of a 4 x 4 image: only the inner 2 x 2 pixels get a rank.
    const std::vector<std::uint8_t> image = {
        1,  2,  3,  4,   //
        5,  6,  7,  8,   //
        9,  10, 11, 12,  //
        13, 14, 15, 0,
    };
    StereoCostRank rank(3, 255);
    rank.setImages(image.data(), image.data(), 4, 4, 1);
    const std::vector<std::uint16_t> expected = {0, 0, 0, 0, 0, 4, 4, 0, 0, 4, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint16_t>(rank.leftRanks(), rank.leftRanks() + 16), expected);
    rank.setDisparities(0, 2);
    std::vector<std::uint16_t> row(4 * 2);
    rank.computeRow(1, row.data());
    EXPECT_EQ(row, (std::vector<std::uint16_t>{0, 0, 0, 4, 0, 0, 0, 4}));
}

// Learned from the true disparities of a generated pair, the table makes equal intensities cheap
// and very different ones dear, within [0, m / channels - 1].
TEST(RowCosts, MutualInformationTable) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const int W = 96, H = 64;
        const stereo_test::StereoPair pair =
            stereo_test::makeStereoPair(W, H, channels, {5.0, 0.0, 0.0}, {}, 3);
        StereoCostMI mi(255);
        ASSERT_TRUE(mi.learn(pair.left8u.data(), pair.right8u.data(), pair.truth.data(), W, H, channels));
        const int top = 255 / channels - 1;
        for (int c = 0; c < channels; ++c) {
            const std::uint16_t* T = mi.table(c);
            EXPECT_LT(T[128 * 256 + 128], T[128 * 256 + 20]);
            EXPECT_LT(T[128 * 256 + 128], T[20 * 256 + 128]);
            for (int i = 0; i < 65536; ++i)
                ASSERT_LE(T[i], top);
        }
        // The learned cost prefers the true disparity over its neighbours on most pixels.
        mi.setImages(pair.left8u.data(), pair.right8u.data(), W, H, channels);
        mi.setDisparities(0, 11);
        std::vector<std::uint16_t> row(W * 11);
        int better = 0, pixels = 0;
        for (int y = 10; y < H - 10; y += 5) {
            mi.computeRow(y, row.data());
            for (int x = 20; x < W - 10; ++x, ++pixels) {
                const std::uint16_t* c = row.data() + x * 11;
                better += c[5] < c[2] && c[5] < c[8];
            }
        }
        EXPECT_GT(better, 0.8 * pixels);
    }
}

TEST(RowCosts, MutualInformationRefusals) {
    const std::vector<std::uint8_t> image(16 * 4, 100);
    StereoCostMI mi(255);
    const std::vector<float> none(16, INVALID_DISPARITY);
    EXPECT_FALSE(mi.learn(image.data(), image.data(), none.data(), 16, 1, 1));  // no pixel to learn from
    const std::vector<float> outside(16, 40.0f);
    EXPECT_FALSE(mi.learn(image.data(), image.data(), outside.data(), 16, 1, 1));
    const std::vector<float> zero(16, 0.0f);
    EXPECT_FALSE(mi.learn(image.data(), image.data(), zero.data(), 8, 1, 2));
    EXPECT_TRUE(mi.learn(image.data(), image.data(), zero.data(), 16, 1, 1));
}

}  // namespace
