/*
 * Checks the patch comparison and the patch resampler on small synthetic images whose right
 * answers follow from arithmetic. Patches come from a function of column, row and channel, so a
 * test can build an exact linear copy, a flat patch or a mismatched shape. The correlation test
 * goes from fixed results to an ordering that depends on the Gaussian weights. The resampling test
 * reads one linear two-channel source through several centres and axes, then probes the borders
 * and the refusal path.
 */
#include "numerics/kernels/patch_correlation.h"

#include <gtest/gtest.h>

#include <random>

namespace patch_correlation_test {

// Samples are interleaved, so channel k of column c sits at c * channels + k within its row. The
// generator is a plain function pointer, which means lambdas passed here must not capture
// anything.
image<float> patchOf(uint64_t w, uint64_t h, int channels, float (*value)(uint64_t, uint64_t, int)) {
    image<float> p(w, h, channels);
    for (uint64_t r = 0; r < h; ++r)
        for (uint64_t c = 0; c < w; ++c)
            for (int k = 0; k < channels; ++k)
                p.row(r)[c * channels + k] = value(c, r, k);
    return p;
}

// A repeatable pattern of whole numbers in 0 .. 100. The channel term makes the channels differ,
// and the values are small enough that scaling by 2.5 and adding 40 stays exact in float.
float textured(uint64_t c, uint64_t r, int k) {
    return static_cast<float>((c * 37 + r * 91 + static_cast<uint64_t>(k) * 13) % 101);
}

TEST(PatchCorrelation, FlatScaledNegatedAndMismatchedPatches) {
    const image<float> flat = patchOf(11, 11, 1, [](uint64_t, uint64_t, int) { return 7.0f; });
    EXPECT_EQ(patch_match::patchCorrelation(flat, flat, 2.0f), -1.0);
    const image<float> a = patchOf(11, 11, 3, textured);
    // One flat side is enough for -1, even though the other patch has plenty of variance.
    EXPECT_EQ(patch_match::patchCorrelation(
                  a, patchOf(11, 11, 3, [](uint64_t, uint64_t, int) { return 1.0f; }), 2.0f),
              -1.0);
    // Correlation ignores a positive gain and an offset, so 2.5 t + 40 must score 1, while the
    // sign flip below must score -1.
    const image<float> scaled =
        patchOf(11, 11, 3, [](uint64_t c, uint64_t r, int k) { return 2.5f * textured(c, r, k) + 40.0f; });
    const image<float> negated =
        patchOf(11, 11, 3, [](uint64_t c, uint64_t r, int k) { return -textured(c, r, k); });
    EXPECT_NEAR(patch_match::patchCorrelation(a, scaled, 2.0f), 1.0, 1e-9);
    EXPECT_NEAR(patch_match::patchCorrelation(a, negated, 2.0f), -1.0, 1e-9);
    EXPECT_NEAR(patch_match::patchCorrelation(a, a, 2.0f), 1.0, 1e-12);

    // Both patches hold 12 samples, so a check on the sample count alone would let this pair
    // through; width and height have to be compared separately.
    EXPECT_EQ(patch_match::patchCorrelation(patchOf(3, 4, 1, textured), patchOf(4, 3, 1, textured), 2.0f),
              0.0);
    EXPECT_EQ(patch_match::patchCorrelation(patchOf(11, 11, 1, textured), a, 2.0f), 0.0);
    // A textured patch against itself would score 1 if four channels were supported, so the 0 can
    // come only from the channel limit.
    const image<float> four = patchOf(5, 5, 4, textured);
    EXPECT_EQ(patch_match::patchCorrelation(four, four, 2.0f), 0.0);

    // Unrelated noise correlates weakly, and the weights favour the centre: noise in a corner
    // costs less than the same noise at the centre.
    std::mt19937 rng(5);
    // The standard fixes the engine's output but not the distribution's algorithm, so the noise
    // can differ between standard libraries. The checks on it are therefore a loose bound, not
    // exact values.
    std::uniform_real_distribution<float> u(0.f, 255.f);
    image<float> noise(11, 11, 1), corner(11, 11, 1), centre(11, 11, 1);
    const image<float> one = patchOf(11, 11, 1, textured);
    for (int k = 0; k < 121; ++k) {
        noise.data[k] = u(rng);
        corner.data[k] = centre.data[k] = one.data[k];
    }
    // The same 3 x 3 block of +80 goes to rows and columns 0 .. 2 in one copy and 4 .. 6 in the
    // other, around the middle pixel (5, 5). The two copies differ from the original by equal
    // amounts, leaving the position as what separates their scores.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            corner.row(r)[c] += 80.0f;
            centre.row(4 + r)[4 + c] += 80.0f;
        }
    const double cn = patch_match::patchCorrelation(one, noise, 2.0f);
    EXPECT_LT(std::fabs(cn), 0.5);
    EXPECT_GT(patch_match::patchCorrelation(one, corner, 2.0f),
              patch_match::patchCorrelation(one, centre, 2.0f));
}

TEST(PatchResampling, IdentityCopyAxesAndBorders) {
    image<unsigned char> source(14, 13, 2);
    // Channel 0 spans 0 .. 142 and channel 1 spans 103 .. 200, so neither wraps in a byte. Both
    // are linear in i and j, with different slopes, so mixed-up axes or channels change the
    // result.
    for (uint64_t j = 0; j < 13; ++j)
        for (uint64_t i = 0; i < 14; ++i) {
            source.row(j)[2 * i] = static_cast<unsigned char>(i * 10 + j);
            source.row(j)[2 * i + 1] = static_cast<unsigned char>(200 - i - 7 * j);
        }
    image<float> patch(11, 11, 2);
    // With 11 taps the middle index is 5, so patch column c samples x = 5.5 + (c - 5) - 0.5 = c, a
    // whole source pixel. That is why exact equality can be asked for.
    ASSERT_TRUE(patch_match::resamplePatch(source, {5.5, 5.5}, {1, 0}, {0, 1}, patch));
    for (uint64_t r = 0; r < 11; ++r)
        for (uint64_t c = 0; c < 22; ++c)
            ASSERT_EQ(patch.row(r)[c], static_cast<float>(source.row(r)[c])) << r << "," << c;

    // Swapped axes transpose the patch; a half-pixel shift averages neighbours.
    image<float> swapped(11, 11, 2), shifted(11, 11, 2);
    ASSERT_TRUE(patch_match::resamplePatch(source, {5.5, 5.5}, {0, 1}, {1, 0}, swapped));
    ASSERT_TRUE(patch_match::resamplePatch(source, {6.0, 5.5}, {1, 0}, {0, 1}, shifted));
    for (uint64_t r = 0; r < 11; ++r)
        for (uint64_t c = 0; c < 11; ++c) {
            // With the axes swapped, patch pixel (c, r) reads source column r and row c.
            EXPECT_EQ(swapped.row(r)[2 * c], static_cast<float>(source.row(c)[2 * r]));
            // Centre x = 6.0 puts column c at c + 0.5, halfway between source columns c and c + 1;
            // the next column's sample is 2 entries on because of the two channels.
            EXPECT_FLOAT_EQ(shifted.row(r)[2 * c], 0.5f * (source.row(r)[2 * c] + source.row(r)[2 * c + 2]));
        }

    // Near the right border: columns whose truncated x reaches width - 1 are zero, the others
    // are sampled.
    image<float> right(11, 11, 2);
    ASSERT_TRUE(patch_match::resamplePatch(source, {10.5, 5.5}, {1, 0}, {0, 1}, right));
    for (uint64_t c = 0; c < 11; ++c) {
        const uint64_t x = 5 + c;  // source column of patch column c
        // The source is 14 wide, so the last usable truncated x is 12: patch column 7 is still
        // sampled, and columns 8 .. 10 are zero.
        if (x >= 13) {
            EXPECT_EQ(right.row(3)[2 * c], 0.0f) << c;
            EXPECT_EQ(right.row(3)[2 * c + 1], 0.0f) << c;
        } else {
            EXPECT_EQ(right.row(3)[2 * c], static_cast<float>(source.row(3)[2 * x])) << c;
        }
    }
    // Just left of the image (x between -1 and 0) is extrapolated from pixels 0 and 1.
    image<float> left(1, 1, 2);
    // A 1 x 1 patch samples the centre itself. Here x = 0.25 - 0.5 = -0.25 truncates to 0 with
    // fraction -0.25, giving weights 1.25 and -0.25; pixels 0 and 10 yield -2.5, which must not be
    // clamped to the byte range.
    ASSERT_TRUE(patch_match::resamplePatch(source, {0.25, 0.5}, {1, 0}, {0, 1}, left));
    EXPECT_FLOAT_EQ(left.data[0], 1.25f * source.row(0)[0] - 0.25f * source.row(0)[2]);
    // x = -0.6 - 0.5 = -1.1 truncates to -1, which is outside, so the -2.5 left by the previous
    // call must be overwritten with 0.
    ASSERT_TRUE(patch_match::resamplePatch(source, {-0.6, 0.5}, {1, 0}, {0, 1}, left));
    EXPECT_EQ(left.data[0], 0.0f);
    ASSERT_TRUE(patch_match::resamplePatch(source, {std::nan(""), 0.5}, {1, 0}, {0, 1}, left));
    EXPECT_EQ(left.data[0], 0.0f);

    // A patch of another channel count than the source is refused.
    image<float> grey(11, 11, 1);
    // A marker value that shows whether the refused call wrote to the patch.
    grey.data[0] = 3.0f;
    EXPECT_FALSE(patch_match::resamplePatch(source, {5.5, 5.5}, {1, 0}, {0, 1}, grey));
    EXPECT_EQ(grey.data[0], 3.0f);
}

}  // namespace patch_correlation_test
