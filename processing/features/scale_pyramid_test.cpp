/*
 * Builds pyramids from small synthetic images and checks octave geometry, the sigma table, the
 * blur the levels really carry, buffer reuse and refused input. The images are constant or a
 * single bright point, so the expected values can be worked out by hand. Most cases use 5 levels,
 * 3 scales and base sigma 1.6, which makes level 3 the source of the next octave.
 */
#include "processing/features/scale_pyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Size {
    std::uint64_t width, height, stride;
};

std::vector<Size> octaveSizes(const ScalePyramid& p) {
    std::vector<Size> sizes;
    for (int o = 0; o < p.octaveCount(); ++o)
        sizes.push_back({p.octave(o).width, p.octave(o).height, p.octave(o).stride});
    return sizes;
}

TEST(ScalePyramid, OctaveSizesFollowTheFirstOctaveFactor) {
    std::vector<float> image(1000 * 600, 0.25f);
    ScalePyramid full(1, 6, 5, 3, 1.6);
    ASSERT_TRUE(full.build(image.data(), 1000, 1000, 600));
    // Sizes halve rounding up, and the stride pads to a multiple of 4: 125 becomes 63 columns,
    // stored 64 apart.
    const std::vector<Size> expected = {{1000, 600, 1000}, {500, 300, 500}, {250, 150, 252},
                                        {125, 75, 128},    {63, 38, 64},    {32, 19, 32}};
    const std::vector<Size> got = octaveSizes(full);
    // Stops the test on a wrong count, since the loop indexes expected by got's size.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].width, expected[i].width) << i;
        EXPECT_EQ(got[i].height, expected[i].height) << i;
        EXPECT_EQ(got[i].stride, expected[i].stride) << i;
        for (float* level : full.octave(static_cast<int>(i)).levels)
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(level) % 16, 0u);
    }
    // A constant image stays constant through every blur and decimation.
    const ScaleOctave& last = full.octave(5);
    // This is the last column of the last row in the last level of the 32 x 19 octave, so it
    // depends on border handling and on the whole chain of octaves before it.
    EXPECT_NEAR(last.levels[4][18 * last.stride + 31], 0.25f, 1e-5f);

    ScalePyramid doubled(0, 1, 5, 3, 1.6);
    ASSERT_TRUE(doubled.build(image.data(), 1000, 1000, 600));
    EXPECT_EQ(doubled.octave(0).width, 1999u);
    EXPECT_EQ(doubled.octave(0).height, 1199u);
    ScalePyramid third(3, 1, 5, 3, 1.6);
    ASSERT_TRUE(third.build(image.data(), 1000, 1000, 600));
    EXPECT_EQ(third.octave(0).width, 334u);
    EXPECT_EQ(third.octave(0).height, 200u);
}

TEST(ScalePyramid, SigmasAndBlurTaps) {
    const ScalePyramid p(1, 6, 5, 3, 1.6);
    const double sigmas[] = {1.6, 2.0159, 2.5398, 3.2, 4.0317};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(p.sigma(i), sigmas[i], 1e-4) << i;
    // First blur at full resolution and of a doubled image; sigma 2.4 is the corner scale.
    EXPECT_EQ(ScalePyramid::blurTaps(std::sqrt(1.6 * 1.6 - 0.25)), 15);
    // sqrt(1.56) = 1.249, and 4 * 1.249 + 1 = 5.996 truncates to 5, giving 11; rounding to nearest
    // would give 13.
    EXPECT_EQ(ScalePyramid::blurTaps(std::sqrt(1.6 * 1.6 - 1.0)), 11);
    // 2.4525 is also the step from level 3 to level 4, sqrt(4.0317^2 - 3.2^2): 10.81 truncates to
    // 10, giving 21.
    EXPECT_EQ(ScalePyramid::blurTaps(2.4525), 21);
}

// A point of light spreads into a Gaussian whose variance is the level's sigma^2 less the
// 0.5-pixel blur the input is assumed to carry; octave 1 starts from level 3 decimated.
TEST(ScalePyramid, LevelsCarryTheirSigmaAndOctavesDecimateLevelS) {
    // The point sits 40 samples from each border. The five blurs reach 7 + 5 + 7 + 8 + 10 = 37
    // samples, so no light gets to the border and the sum should stay 1.
    const int n = 81;
    std::vector<float> image(n * n, 0.0f);
    image[40 * n + 40] = 1.0f;
    ScalePyramid p(1, 2, 5, 3, 1.6);
    ASSERT_TRUE(p.build(image.data(), n, n, n));
    const ScaleOctave& o0 = p.octave(0);
    for (int level = 0; level < 5; ++level) {
        const float* s = o0.levels[static_cast<size_t>(level)];
        double sum = 0.0, second = 0.0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const double v = s[r * o0.stride + c];
                sum += v;
                // Measures the spread along columns only, about the known centre 40; divided by
                // the sum it is the variance. Level 0 should give 2.56 - 0.25 = 2.31, within
                // 0.051.
                second += v * (c - 40) * (c - 40);
            }
        EXPECT_NEAR(sum, 1.0, 1e-4) << level;
        const double sigma = p.sigma(level);
        EXPECT_NEAR(second / sum, sigma * sigma - 0.25, 0.02 * sigma * sigma) << level;
    }
    const ScaleOctave& o1 = p.octave(1);
    // Octave 1 is (81 + 1) / 2 = 41 samples a side. Equality is exact because its level 0 is a
    // plain selection of samples with no blur after it.
    for (int r = 0; r < 41; r += 5)
        for (int c = 0; c < 41; c += 3)
            ASSERT_EQ(o1.levels[0][r * o1.stride + c], o0.levels[3][2 * r * o0.stride + 2 * c]);
}

TEST(ScalePyramid, RebuildKeepsBuffersOfTheSameSize) {
    std::vector<float> image(200 * 120, 1.0f);
    ScalePyramid p(1, 3, 5, 3, 1.6);
    ASSERT_TRUE(p.build(image.data(), 200, 200, 120));
    std::vector<float*> before;
    for (int o = 0; o < 3; ++o)
        before.push_back(p.octave(o).levels[0]);
    ASSERT_TRUE(p.build(image.data(), 200, 200, 120));
    // An unchanged address shows that allocate() kept the block.
    for (int o = 0; o < 3; ++o)
        EXPECT_EQ(p.octave(o).levels[0], before[static_cast<size_t>(o)]);
    // The row stride stays 200 while the width drops to 100, so this reads the left half of each
    // row and forces new octave sizes.
    ASSERT_TRUE(p.build(image.data(), 200, 100, 120));
    EXPECT_EQ(p.octave(0).width, 100u);
    EXPECT_EQ(p.octave(0).stride, 100u);
}

TEST(ScalePyramid, RefusesAnImageWithoutSamples) {
    std::vector<float> image(16, 0.0f);
    ScalePyramid p(1, 2, 5, 3, 1.6);
    // A 4 x 4 image would fit the 16 samples, so each of these calls differs from a valid one in a
    // single argument.
    EXPECT_FALSE(p.build(nullptr, 4, 4, 4));
    EXPECT_FALSE(p.build(image.data(), 4, 0, 4));
    EXPECT_FALSE(p.build(image.data(), 4, 4, 0));
    ScalePyramid none(1, 0, 5, 3, 1.6);
    EXPECT_FALSE(none.build(image.data(), 4, 4, 4));
}

}  // namespace
