/*
 * Checks the difference mask end to end, on synthetic scenes whose true object outline is known
 * from a formula, and step by step, on arrays small enough to work out by hand. The end-to-end
 * cases score a mask by its overlap with the true disc, so a few wrong border pixels pass, while
 * the step cases mostly ask for exact values. Scenes draw their noise from a seeded generator, so
 * the pictures are the same on each run. The helpers index an image's samples as one run, which
 * holds only while rows carry no padding.
 */
#include "document/image_operations/difference_mask.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = image<unsigned char>;

// Linear congruential step modulo 2^32, relying on unsigned wrap-around. The low bits of such a
// generator repeat after short periods, so the lowest eight are shifted out and callers take
// remainders of the upper 24.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::unique_ptr<Bytes> filled(uint64_t w, uint64_t h, int cn, unsigned char v) {
    std::unique_ptr<Bytes> img(new Bytes(w, h, cn));
    std::memset(img->data, v, w * h * cn);
    return img;
}

bool allEqual(const Bytes& img, unsigned char v) {
    for (uint64_t i = 0; i < img.width * img.height * img.channels; ++i)
        if (img.data[i] != v)
            return false;
    return true;
}

// A textured colour background; the photo shows it with a colour shift and slight noise, and a disc
// of another colour, with one hole, in front of it.
struct DiscScene {
    static constexpr uint64_t kW = 200, kH = 180;
    static constexpr double kCx = 96.0, kCy = 88.0, kR = 60.0;
    std::unique_ptr<Bytes> background{new Bytes(kW, kH, 3)};
    std::unique_ptr<Bytes> photo{new Bytes(kW, kH, 3)};

    // Tests the pixel's centre, hence the 0.5, and leaves out the 3 x 3 hole at columns 100 to 102
    // and rows 90 to 92, so the photo shows the background there.
    static bool inDisc(uint64_t x, uint64_t y) {
        const double dx = x + 0.5 - kCx, dy = y + 0.5 - kCy;
        return dx * dx + dy * dy < kR * kR && !(x >= 100 && x < 103 && y >= 90 && y < 93);
    }

    DiscScene() {
        uint32_t state = 5;
        for (uint64_t y = 0; y < kH; ++y)
            for (uint64_t x = 0; x < kW; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double t =
                        100.0 + 40.0 * std::sin(x / 5.0 + c) * std::cos(y / 7.0) + nextRandom(state) % 7;
                    const size_t i = (y * kW + x) * 3 + c;
                    background->data[i] = static_cast<unsigned char>(t);
                    // Adding a whole number before truncation makes photo minus background that
                    // same number: 6 to 10 in channel 0, 7 to 11 in channel 1, 8 to 12 in channel
                    // 2.
                    const double shifted = t + 8 + c + static_cast<int>(nextRandom(state) % 5) - 2;
                    // t lies between 60 and 146, so in channel 0 the disc differs from the
                    // background by at least 230 - 1.2 * 146, about 54. Channel 2 can match the
                    // background where t is near 125, which does no harm because the mask goes by
                    // the largest channel.
                    const double disc = 230.0 - 0.2 * t - 40 * c;
                    photo->data[i] = static_cast<unsigned char>(inDisc(x, y) ? disc : shifted);
                }
        // Specks far from the disc: too small to keep.
        for (uint64_t y = 10; y < 13; ++y)
            for (uint64_t x = 180; x < 183; ++x)
                for (int c = 0; c < 3; ++c)
                    photo->data[(y * kW + x) * 3 + c] = 255;
    }

    // Overlap of the mask with the disc: shared pixels over pixels in either. The hole is added
    // back to the expected shape because the mask should come out with it filled. The disc is not
    // empty, so the divisor cannot be zero.
    double iou(const Bytes& mask) const {
        uint64_t both = 0, either = 0;
        for (uint64_t y = 0; y < kH; ++y)
            for (uint64_t x = 0; x < kW; ++x) {
                const bool a = mask.row(y)[x] == 255,
                           b = inDisc(x, y) || (x >= 100 && x < 103 && y >= 90 && y < 93);
                both += a && b;
                either += a || b;
            }
        return static_cast<double>(both) / either;
    }
};

TEST(DifferenceMask, DiscOnTextureIsRecovered) {
    const DiscScene scene;
    auto mask = createDifferenceMask(scene.photo.get(), scene.background.get(), 10, true);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->channels, 1);
    EXPECT_GT(scene.iou(*mask), 0.98);
    // Every mask sample is 0 or 255; the small hole is filled and the speck dropped.
    for (uint64_t i = 0; i < DiscScene::kW * DiscScene::kH; ++i)
        ASSERT_TRUE(mask->data[i] == 0 || mask->data[i] == 255) << i;
    // A 3 x 3 square has a boundary of 12 pixel sides, against roughly 480 for a disc of radius
    // 60, so hole and speck both fall below the tenth that keepLargeRegions asks for.
    EXPECT_EQ(mask->row(91)[101], 255);
    EXPECT_EQ(mask->row(11)[181], 0);

    // Without the colour fit the shift of 8 to 10 grey levels, doubled by noise, reaches the
    // tolerance of 8 over much of the background.
    auto unfitted = createDifferenceMask(scene.photo.get(), scene.background.get(), 8, false);
    // Channel 2 alone is shifted by 8 to 12, so four of its five possible values exceed 8. After
    // the fit only the noise remains, at most about 4 levels.
    auto fitted = createDifferenceMask(scene.photo.get(), scene.background.get(), 8, true);
    EXPECT_LT(scene.iou(*unfitted), 0.9);
    EXPECT_GT(scene.iou(*fitted), 0.98);
}

TEST(DifferenceMask, ParallelEqualsSerial) {
    const DiscScene scene;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    auto serial = createDifferenceMask(scene.photo.get(), scene.background.get(), 10, true);
    omp_set_num_threads(4);
    auto parallel = createDifferenceMask(scene.photo.get(), scene.background.get(), 10, true);
    // The thread count is restored before the assertions, since ASSERT_TRUE returns at once on
    // failure and would leave later tests running with 4 threads.
    omp_set_num_threads(threads);
    ASSERT_TRUE(serial && parallel);
    EXPECT_EQ(std::memcmp(serial->data, parallel->data, DiscScene::kW * DiscScene::kH), 0);
}

TEST(DifferenceMask, DiscOnAColourBackground) {
    // A uniform grey-green background seen 10% darker, with a textured disc in front.
    const std::vector<unsigned char> color = {120, 160, 100};
    const uint64_t w = 160, h = 140;
    std::unique_ptr<Bytes> photo(new Bytes(w, h, 3));
    uint32_t state = 11;
    uint64_t inside = 0;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const double dx = x + 0.5 - 70.0, dy = y + 0.5 - 75.0;
            const bool disc = dx * dx + dy * dy < 45.0 * 45.0;
            inside += disc;
            for (int c = 0; c < 3; ++c) {
                // Background samples are 108, 144 and 90 plus noise of 0 to 2; the disc's are at
                // most 50. Without the fitted gain of about 0.9, channel 1 would differ by 14 to
                // 16 and the whole background would pass the tolerance of 10.
                const double v = disc ? 30.0 + 20.0 * std::sin(x / 3.0 + y / 4.0 + c)
                                      : 0.9 * color[c] + nextRandom(state) % 3;
                photo->data[(y * w + x) * 3 + c] = static_cast<unsigned char>(v);
            }
        }
    auto mask = createDifferenceMaskFromColor(photo.get(), color, 10, true);
    ASSERT_TRUE(mask);
    uint64_t both = 0, either = 0;
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const double dx = x + 0.5 - 70.0, dy = y + 0.5 - 75.0;
            const bool a = mask->row(y)[x] == 255, b = dx * dx + dy * dy < 45.0 * 45.0;
            both += a && b;
            either += a || b;
        }
    EXPECT_GT(static_cast<double>(both) / either, 0.98);
}

TEST(DifferenceMask, EdgeCases) {
    // The samples set next run from 40 to at most 229, so adding 20 further down cannot wrap: the
    // largest becomes 249.
    auto photo = filled(9, 7, 3, 90);
    for (uint64_t i = 0; i < 9 * 7 * 3; ++i)
        photo->data[i] = static_cast<unsigned char>(40 + (i * 7) % 190);
    photo->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));

    // A photo equal to its background: no difference, one zero area, voted background.
    std::unique_ptr<Bytes> same(new Bytes(*photo));
    auto D = differenceFromImage(photo.get(), same.get(), false);
    ASSERT_TRUE(D);
    EXPECT_TRUE(allEqual(*D, 0));
    EXPECT_EQ(D->channelLayout().blue, 2);
    auto mask = createDifferenceMask(photo.get(), same.get(), 10, false);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->width, 9u);
    EXPECT_TRUE(allEqual(*mask, 0));

    // Background plus 20 everywhere: the fitted offset is exactly 20.
    std::unique_ptr<Bytes> brighter(new Bytes(*photo));
    for (uint64_t i = 0; i < 9 * 7 * 3; ++i)
        brighter->data[i] = static_cast<unsigned char>(photo->data[i] + 20);
    // With all differences of a channel in one histogram bin, both neighbours of the peak are
    // empty and the parabola leaves its position unmoved, so no sample ends up off by one.
    EXPECT_TRUE(allEqual(*differenceFromImage(brighter.get(), photo.get(), true), 0));
    EXPECT_TRUE(allEqual(*differenceFromImage(brighter.get(), photo.get(), false), 20));

    // Tolerance 0 clips M to 0, so nothing exceeds it.
    EXPECT_TRUE(allEqual(*createDifferenceMask(brighter.get(), photo.get(), 0, false), 0));

    // Mismatched sizes or channels, missing inputs.
    auto larger = filled(10, 7, 3, 90);
    auto taller = filled(9, 8, 3, 90);
    auto grey = filled(9, 7, 1, 90);
    EXPECT_FALSE(createDifferenceMask(larger.get(), photo.get(), 10, true));
    EXPECT_FALSE(createDifferenceMask(taller.get(), photo.get(), 10, true));
    EXPECT_FALSE(createDifferenceMask(grey.get(), photo.get(), 10, true));
    EXPECT_FALSE(createDifferenceMask(nullptr, photo.get(), 10, true));
    EXPECT_FALSE(createDifferenceMask(photo.get(), nullptr, 10, true));
    EXPECT_FALSE(createDifferenceMaskFromColor(photo.get(), {1, 2}, 10, true));
    EXPECT_FALSE(createDifferenceMaskFromColor(photo.get(), {}, 10, true));
    EXPECT_FALSE(createDifferenceMaskFromColor(nullptr, {1, 2, 3}, 10, true));
    EXPECT_FALSE(buildDifferenceMask(nullptr, 10));
}

TEST(DifferenceFromColor, GainsAndZeroChannels) {
    // Channel 0 is 1.25 times its colour, channel 1 has colour 0, channel 2 half its colour.
    auto photo = filled(6, 5, 3, 0);
    for (uint64_t i = 0; i < 30; ++i) {
        photo->data[i * 3 + 0] = 125;
        photo->data[i * 3 + 1] = static_cast<unsigned char>(10 + i);
        photo->data[i * 3 + 2] = 40;
    }
    photo->data[0] = 145;  // one outlier leaves the mode alone
    const std::vector<unsigned char> color = {100, 0, 80};
    // The gains 1.25 and 0.5 are 160 and 64 steps of 1/128, so they fall on the ratio grid and the
    // fitted differences are exactly 0.
    auto fitted = differenceFromColor(photo.get(), color, true);
    auto plain = differenceFromColor(photo.get(), color, false);
    ASSERT_TRUE(fitted && plain);
    // Pixel 0 carries the outlier and is checked apart: 145 - 1.25 * 100 leaves 20.
    for (uint64_t i = 1; i < 30; ++i) {
        EXPECT_EQ(fitted->data[i * 3 + 0], 0) << i;
        EXPECT_EQ(fitted->data[i * 3 + 1], 10 + i) << i;
        EXPECT_EQ(fitted->data[i * 3 + 2], 0) << i;
        EXPECT_EQ(plain->data[i * 3 + 0], 25) << i;
        EXPECT_EQ(plain->data[i * 3 + 1], 10 + i) << i;
        EXPECT_EQ(plain->data[i * 3 + 2], 40) << i;
    }
    EXPECT_EQ(fitted->data[0], 20);
}

TEST(DifferenceMaskSteps, MedianFilterIsTheExactMedian) {
    const uint64_t w = 13, h = 9;
    std::unique_ptr<Bytes> img(new Bytes(w, h, 3));
    uint32_t state = 3;
    for (uint64_t i = 0; i < w * h * 3; ++i)
        img->data[i] = static_cast<unsigned char>(nextRandom(state));
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    auto out = medianFilter3x3(*img);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->channelLayout().red, -1);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // Border pixels keep this value, as the filter copies them; inside, the fifth
                // smallest of the nine samples replaces it.
                unsigned char want = img->row(y)[x * 3 + c];
                if (x > 0 && y > 0 && x + 1 < w && y + 1 < h) {
                    std::vector<unsigned char> v;
                    for (int j = -1; j <= 1; ++j)
                        for (int i = -1; i <= 1; ++i)
                            v.push_back(img->row(y + j)[(x + i) * 3 + c]);
                    std::nth_element(v.begin(), v.begin() + 4, v.end());
                    want = v[4];
                }
                ASSERT_EQ(out->row(y)[x * 3 + c], want) << x << "," << y << "," << c;
            }
    // Two columns leave no pixel with neighbours on both sides, so the whole image must come back
    // unchanged.
    std::unique_ptr<Bytes> thin(new Bytes(2, 5, 1));
    for (int i = 0; i < 10; ++i)
        thin->data[i] = static_cast<unsigned char>(i * 20);
    auto copy = medianFilter3x3(*thin);
    EXPECT_EQ(std::memcmp(copy->data, thin->data, 10), 0);
}

TEST(DifferenceMaskSteps, MaxChannelClipped) {
    std::unique_ptr<Bytes> img(new Bytes(2, 1, 3));
    const unsigned char px[] = {10, 50, 30, 200, 7, 7};
    std::memcpy(img->data, px, 6);
    // The largest channels of the two pixels are 50 and 200. In turn the limits cut both, cut
    // neither because 300 is beyond a byte, fall below zero, and hit the first maximum exactly.
    const struct {
        int limit;
        unsigned char first, second;
    } cases[] = {{40, 40, 40}, {300, 50, 200}, {-5, 0, 0}, {50, 50, 50}};
    for (const auto& c : cases) {
        auto m = maxChannelClipped(*img, c.limit);
        ASSERT_EQ(m->channels, 1);
        EXPECT_EQ(m->data[0], c.first) << c.limit;
        EXPECT_EQ(m->data[1], c.second) << c.limit;
    }
}

TEST(DifferenceMaskSteps, EdgeStrengthFollowsEdgesOnly) {
    auto flat = filled(40, 30, 1, 20);
    auto s = edgeStrength(*flat);
    ASSERT_TRUE(s);
    for (uint64_t i = 0; i < 40 * 30; ++i)
        ASSERT_EQ(s->data[i], 0.0f);
    // A vertical step between columns 19 and 20: strongest there, symmetric, nothing far away.
    for (uint64_t y = 0; y < 30; ++y)
        for (uint64_t x = 20; x < 40; ++x)
            flat->row(y)[x] = 120;
    s = edgeStrength(*flat);
    const float* row = s->row(15);
    EXPECT_GT(row[19], 10.0f);
    // Columns 19 and 20 mirror each other about the step, as do 15 and 24: each pair sums to 39.
    EXPECT_FLOAT_EQ(row[19], row[20]);
    EXPECT_FLOAT_EQ(row[15], row[24]);
    for (int x = 1; x < 19; ++x)
        EXPECT_LE(row[x], row[x + 1]) << x;
    // At the widest scale, d = 4, the box and the central difference each reach 4 columns, so the
    // step is first felt at column 12. Nine more columns of Gaussian bring it to column 3, which
    // leaves column 0 at exactly 0.
    EXPECT_EQ(row[0], 0.0f);
    EXPECT_FALSE(edgeStrength(*filled(4, 4, 2, 0)));
}

TEST(DifferenceMaskSteps, BasinsDrainToZeroAreasAndMinima) {
    // Row 0: zeros at 0-1 and 7 are areas 0 and 1; 4 drains to the minimum 0.5 (a new region);
    // 6 prefers the lower right neighbour. In row 1, 3 and 4 run right to 5, which drains up, and
    // 6 takes the first of its two equal lowest neighbours.
    image<float> S(8, 2, 1);
    const float v[] = {0, 0, 1, 2, 1, 0.5f, 3, 0, 1, 2, 3, 4, 2, 1, 4, 1};
    std::memcpy(S.data, v, sizeof(v));
    auto L = labelBasins(S);
    ASSERT_TRUE(L);
    // Zero areas are numbered before the minima, so the area at column 7 is 1 although the minimum
    // at column 5 comes first in the row and is 2. Pixel 3 of row 0 sees a 1 on both sides and
    // goes left, to region 0.
    const int expected[] = {0, 0, 0, 0, 2, 2, 1, 1, 0, 0, 0, 2, 2, 2, 2, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(L->data[i], expected[i]) << i;

    // Region 0: 3 of 7 pixels above the tolerance (10 is not); region 2: 3 of 6, not more than
    // half; region 1: 2 of 3.
    Bytes M(8, 2, 1);
    const unsigned char m[] = {11, 11, 11, 10, 11, 11, 11, 0, 0, 0, 0, 11, 0, 0, 0, 11};
    std::memcpy(M.data, m, sizeof(m));
    auto R = voteRegions(M, *L, 10);
    ASSERT_TRUE(R);
    // A region is kept or dropped whole: the pixel at column 7 of row 0 has M = 0 yet becomes 255
    // with region 1, and the 11s of region 0 become 0.
    const unsigned char want[] = {0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(R->data, want, 16), 0);
    Bytes other(7, 2, 1);
    EXPECT_FALSE(voteRegions(other, *L, 10));
}

TEST(DifferenceMaskSteps, KeepLargeRegionsDropsShortBoundaries) {
    // A 20 x 20 square (boundary 80) with a one-pixel hole (4), a 2 x 2 island (8, kept: 80 / 10)
    // and a one-pixel island (4, dropped).
    Bytes mask(40, 30, 1);
    std::memset(mask.data, 0, 40 * 30);
    for (int y = 2; y < 22; ++y)
        for (int x = 2; x < 22; ++x)
            mask.row(y)[x] = 255;
    mask.row(10)[10] = 0;
    // The island holds 9 instead of 255 to check that a non-zero value counts as inside whatever
    // its size and is redrawn as 255.
    for (int y = 5; y < 7; ++y)
        for (int x = 30; x < 32; ++x)
            mask.row(y)[x] = 9;
    mask.row(25)[35] = 255;
    keepLargeRegions(mask);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // The hole at (10, 10) belongs to the expected square: once its own boundary is
            // dropped, the even-odd rule meets only the square's outline there.
            const bool square = x >= 2 && x < 22 && y >= 2 && y < 22;
            const bool island = x >= 30 && x < 32 && y >= 5 && y < 7;
            ASSERT_EQ(mask.row(y)[x], square || island ? 255 : 0) << x << "," << y;
        }
}

}  // namespace
