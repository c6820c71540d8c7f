/*
 * Runs the resampling functions on small images whose results can be worked out by hand, and on
 * generated images compared with a second way of computing the same answer. Most checks are
 * function templates that a TEST calls once each for unsigned char, unsigned short and float, so
 * that truncation of integer results is covered beside the fractional float values. Images are
 * built from lists of floats, passed through the function under test and flattened back to floats
 * for comparison. The nearest-neighbour tests work on raw byte buffers instead, with marker bytes
 * that show stray reads and writes.
 */
#include "document/image_operations/image_resampling.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives a two-channel image a layout that checkRotations can recognise afterwards: alpha in
// channel 1 shows that the roles reached the result.
ChannelLayout greyAlpha() {
    ChannelLayout layout;
    layout.count = 2;
    layout.intensity = 0;
    layout.alpha = 1;
    return layout;
}

// Samples go in as one run through data, interleaved by channel and row after row, so the tests
// count on a new image having no padding between rows. The list must not hold more than w * h * cn
// values.
template <class T>
std::unique_ptr<image<T>> makeImage(uint64_t w, uint64_t h, int cn, const std::vector<float>& samples) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, cn));
    for (size_t i = 0; i < samples.size(); ++i)
        img->data[i] = static_cast<T>(samples[i]);
    return img;
}

// Reads through row(), so padding would never enter the list. Float holds each 8-bit and 16-bit
// value exactly, so lists may be compared with == without loss.
template <class T>
std::vector<float> samplesOf(const image<T>& img) {
    std::vector<float> v;
    for (uint64_t y = 0; y < img.height; ++y)
        for (uint64_t i = 0; i < img.width * img.channels; ++i)
            v.push_back(static_cast<float>(img.row(y)[i]));
    return v;
}

// Deterministic samples in [0, 250] with fractions for float images.
template <class T>
std::unique_ptr<image<T>> patternImage(uint64_t w, uint64_t h, int cn) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, cn));
    uint32_t state = 12345;
    for (uint64_t i = 0; i < w * h * cn; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which gives the same sequence on each platform.
        // The low 8 bits, the least random of such a generator, are dropped below. The first state
        // is 3554416254; shifted it is 13884438, modulo 25000 it is 9438, so the first sample is
        // 94.38, or 94 in an integer image.
        state = state * 1103515245u + 12345u;
        const float v = static_cast<float>((state >> 8) % 25000) / 100.0f;
        img->data[i] = static_cast<T>(v);
    }
    return img;
}

// Names the function a table row calls. The functions are templates, so a table shared by the
// sample types cannot hold pointers to them.
enum class Op { Downsample, DownsampleBox, Resize, ResizeBox };

// For the two downsampling operations a is the factor and b is ignored; for the resizing ones they
// are the target width and height.
template <class T>
std::unique_ptr<image<T>> apply(Op op, const image<T>* img, uint64_t a, uint64_t b) {
    switch (op) {
        case Op::Downsample:
            return downsampleImage(img, static_cast<int>(a));
        case Op::DownsampleBox:
            return downsampleImageBox(img, static_cast<int>(a));
        case Op::Resize:
            return resizeImage(img, a, b);
        default:
            return resizeImageBox(img, a, b);
    }
}

// One row serves all sample types: checkResampleCases picks integer or real as the expected list.
// Sources have a single channel.
struct ResampleCase {
    const char* name;
    uint64_t sw, sh;
    std::vector<float> src;
    Op op;
    uint64_t a, b;  // factor, or target width and height
    uint64_t ew, eh;
    std::vector<float> integer;  // expected for 8-bit and 16-bit samples (truncated)
    std::vector<float> real;     // expected for float samples
};

const std::vector<ResampleCase>& resampleCases() {
    // The expected values are area means. Reducing 5 to 2 gives (0 + 10 + 20 / 2) / 2.5 = 8 and
    // (20 / 2 + 30 + 40) / 2.5 = 32. Enlarging 2 to 3, the middle pixel covers source 2/3 to 4/3,
    // an equal share of 10 and 20, hence 15. The block (1, 2, 2, 2) has mean 1.75 and must give 1
    // in integers, which tells truncation from rounding.
    static const std::vector<ResampleCase> cases = {
        // The top-left 4 x 2 pixels: (1 + 2 + 5 + 6) / 4 and (3 + 4 + 7 + 8) / 4.
        {"downsample 5x3 by 2",
         5,
         3,
         {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 99, 99, 99, 99, 99},
         Op::Downsample,
         2,
         0,
         2,
         1,
         {3, 5},
         {3.5f, 5.5f}},
        {"box 5x3 by 2",
         5,
         3,
         {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 99, 99, 99, 99, 99},
         Op::DownsampleBox,
         2,
         0,
         2,
         1,
         {3, 5},
         {3.5f, 5.5f}},
        {"block (1, 2, 2, 2) by 2", 2, 2, {1, 2, 2, 2}, Op::Downsample, 2, 0, 1, 1, {1}, {1.75f}},
        {"enlarge 2x1 to 4x1", 2, 1, {10, 20}, Op::Resize, 4, 1, 4, 1, {10, 10, 20, 20}, {10, 10, 20, 20}},
        {"enlarge 2x1 to 3x1", 2, 1, {10, 20}, Op::Resize, 3, 1, 3, 1, {10, 15, 20}, {10, 15, 20}},
        {"enlarge 2x2 to 3x3",
         2,
         2,
         {0, 40, 80, 120},
         Op::Resize,
         3,
         3,
         3,
         3,
         {0, 20, 40, 40, 60, 80, 80, 100, 120},
         {0, 20, 40, 40, 60, 80, 80, 100, 120}},
        // Each target pixel averages 2.5 source pixels.
        {"reduce 5x1 to 2x1", 5, 1, {0, 10, 20, 30, 40}, Op::Resize, 2, 1, 2, 1, {8, 32}, {8, 32}},
        {"reduce 1x5 to 1x2", 1, 5, {0, 10, 20, 30, 40}, Op::Resize, 1, 2, 1, 2, {8, 32}, {8, 32}},
        {"resize to own size",
         3,
         2,
         {1, 2, 3, 4, 5, 6},
         Op::Resize,
         3,
         2,
         3,
         2,
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
        // Block sizes 5 / 2 = 2 and 3 / 1 = 3; the fifth column is not read.
        {"box 5x3 to 2x1",
         5,
         3,
         {1, 2, 3, 4, 99, 5, 6, 7, 8, 99, 9, 10, 11, 12, 99},
         Op::ResizeBox,
         2,
         1,
         2,
         1,
         {5, 7},
         {5.5f, 7.5f}},
    };
    return cases;
}

// A failed ASSERT returns from this function only, so the remaining rows for this type are skipped
// while the calling test goes on to the next type.
template <class T>
void checkResampleCases() {
    const bool integer = !std::is_floating_point<T>::value;
    for (const ResampleCase& c : resampleCases()) {
        SCOPED_TRACE(std::string(c.name) + (integer ? " (integer)" : " (float)"));
        auto src = makeImage<T>(c.sw, c.sh, 1, c.src);
        auto out = apply<T>(c.op, src.get(), c.a, c.b);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width, c.ew);
        ASSERT_EQ(out->height, c.eh);
        const std::vector<float> got = samplesOf(*out);
        const std::vector<float>& want = integer ? c.integer : c.real;
        // Must stop here on a mismatch, because the loop below indexes both lists by the size of
        // one.
        ASSERT_EQ(got.size(), want.size());
        // A tolerance of 0 makes the integer comparison exact; float results may differ by 1e-5.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], integer ? 0.0 : 1e-5) << "sample " << i;
    }
}

TEST(ImageResampling, PartCasesForEverySampleType) {
    checkResampleCases<unsigned char>();
    checkResampleCases<unsigned short>();
    checkResampleCases<float>();
}

// The image is 5 x 3, so the height sets the largest usable factor: 4 fits the width but not the
// height.
template <class T>
void checkRefusals() {
    auto img = makeImage<T>(5, 3, 1, std::vector<float>(15, 1));
    for (int factor : {0, -1, 4}) {
        EXPECT_FALSE(downsampleImage(img.get(), factor)) << factor;
        EXPECT_FALSE(downsampleImageBox(img.get(), factor)) << factor;
    }
    // The limit itself is accepted: 5 / 3 by 3 / 3 gives a 1 x 1 result.
    EXPECT_TRUE(downsampleImage(img.get(), 3));
    // The sample type is spelled out because it cannot be deduced from nullptr.
    EXPECT_FALSE(downsampleImage<T>(nullptr, 2));
    EXPECT_FALSE(resizeImage(img.get(), 0, 2));
    EXPECT_FALSE(resizeImage(img.get(), 2, 0));
    EXPECT_FALSE(resizeImage<T>(nullptr, 2, 2));
    // A target larger than the source has blocks of no pixels.
    EXPECT_FALSE(resizeImageBox(img.get(), 6, 3));
    EXPECT_FALSE(resizeImageBox(img.get(), 5, 4));
    // The source's own size gives blocks of 1 x 1, the smallest that hold a pixel.
    EXPECT_TRUE(resizeImageBox(img.get(), 5, 3));
    EXPECT_FALSE(rotateImage(img.get(), 45));
    EXPECT_FALSE(rotateImage(img.get(), 0));
    EXPECT_FALSE(rotateImage(img.get(), -90));
    EXPECT_FALSE(rotateImage<T>(nullptr, 90));
    // Not null, but without any pixels, which resizeImage has to refuse as well.
    image<T> empty(0, 3, 1);
    EXPECT_FALSE(resizeImage(&empty, 2, 2));
}

TEST(ImageResampling, UnusableInputsGiveNull) {
    checkRefusals<unsigned char>();
    checkRefusals<unsigned short>();
    checkRefusals<float>();
}

// The second channel is the first plus 10, so an exchange of channels shows as clearly as a
// misplaced pixel.
template <class T>
void checkRotations() {
    // 3 x 2: a b c / d e f.
    auto img = makeImage<T>(3, 2, 2, {1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16});
    img->setChannelLayout(greyAlpha());
    auto r90 = rotateImage(img.get(), 90);
    ASSERT_TRUE(r90);
    EXPECT_EQ(r90->width, 2u);
    EXPECT_EQ(r90->height, 3u);
    // Clockwise: the bottom-left pixel d becomes the top-left.
    EXPECT_EQ(samplesOf(*r90), (std::vector<float>{4, 14, 1, 11, 5, 15, 2, 12, 6, 16, 3, 13}));
    EXPECT_EQ(r90->channelLayout().alpha, 1);
    auto r180 = rotateImage(img.get(), 180);
    EXPECT_EQ(samplesOf(*r180), (std::vector<float>{6, 16, 5, 15, 4, 14, 3, 13, 2, 12, 1, 11}));
    // Result pixel (0, 0) is source (3 - 1 - 0, 0), the top-right pixel c, so the list starts with
    // 3, 13.
    auto r270 = rotateImage(img.get(), 270);
    EXPECT_EQ(samplesOf(*r270), (std::vector<float>{3, 13, 6, 16, 2, 12, 5, 15, 1, 11, 4, 14}));

    auto big = patternImage<T>(7, 4, 3);
    // The second turn undoes the first: with the turned image 4 wide, result (x, y) takes turned
    // (3 - y, x), which is source (x, 3 - (3 - y)) = source (x, y). The inner image is a temporary
    // that lives until the end of this statement, so the pointer passed on stays valid.
    auto back = rotateImage(rotateImage(big.get(), 90).get(), 270);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(samplesOf(*back), samplesOf(*big));
}

TEST(ImageResampling, QuarterTurns) {
    checkRotations<unsigned char>();
    checkRotations<unsigned short>();
    checkRotations<float>();
}

// The 23 x 17 size leaves columns and rows over for factors 2, 3 and 5, so the unused edge is
// exercised along with the block means.
template <class T>
void checkBoxMatchesArea() {
    auto img = patternImage<T>(23, 17, 3);
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Kept so that the setting can be put back; omp_set_num_threads outlasts this function and
    // would otherwise affect later tests.
    const int threads = omp_get_max_threads();
    for (int factor : {1, 2, 3, 5}) {
        auto area = downsampleImage(img.get(), factor);
        omp_set_num_threads(1);
        auto serial = downsampleImageBox(img.get(), factor);
        omp_set_num_threads(4);
        auto parallel = downsampleImageBox(img.get(), factor);
        // Restored before the first ASSERT, which may leave the function early.
        omp_set_num_threads(threads);
        ASSERT_TRUE(area && serial && parallel);
        // Float lists are compared with == too, so both functions must produce equal values, not
        // merely close ones.
        EXPECT_EQ(samplesOf(*serial), samplesOf(*area)) << factor;
        EXPECT_EQ(samplesOf(*parallel), samplesOf(*area)) << factor;
        EXPECT_EQ(parallel->channelLayout().blue, 2);
    }
}

TEST(ImageResampling, BoxReductionEqualsAreaReductionOnAnyThreadCount) {
    checkBoxMatchesArea<unsigned char>();
    checkBoxMatchesArea<unsigned short>();
    checkBoxMatchesArea<float>();
}

// The area mean of the source over the footprint of target pixel (x, y), in double.
double areaReference(const image<float>& src, uint64_t dw, uint64_t dh, uint64_t x, uint64_t y, int c) {
    // Source pixels per target pixel in each direction; from 5 to 2 columns it is 2.5, so target 0
    // overlaps columns 0, 1 and 2 by 1, 1 and 0.5.
    const double sx = static_cast<double>(src.width) / dw, sy = static_cast<double>(src.height) / dh;
    double sum = 0.0;
    for (uint64_t j = 0; j < src.height; ++j) {
        // Length shared by source row j, spanning j to j + 1, and the footprint; zero or negative
        // when they do not meet.
        const double oy = std::min<double>(j + 1, (y + 1) * sy) - std::max<double>(j, y * sy);
        if (oy <= 0)
            continue;
        for (uint64_t i = 0; i < src.width; ++i) {
            const double ox = std::min<double>(i + 1, (x + 1) * sx) - std::max<double>(i, x * sx);
            if (ox > 0)
                sum += ox * oy * src.row(j)[i * src.channels + c];
        }
    }
    // The footprint lies inside the image, so the overlap areas add up to sx * sy and this
    // division makes them a mean.
    return sum / (sx * sy);
}

TEST(ImageResampling, NonWholeReductionIsTheAreaMean) {
    auto img = patternImage<float>(29, 23, 2);
    // Each size has a ratio that is not whole in at least one direction. The second keeps the
    // width and the third the height, so one axis is reduced alone; the last has ratios barely
    // above 1.
    const struct { uint64_t w, h; } sizes[] = {{12, 9}, {29, 10}, {7, 23}, {28, 22}};
    for (const auto& s : sizes) {
        auto out = resizeImage(img.get(), s.w, s.h);
        ASSERT_TRUE(out);
        for (uint64_t y = 0; y < s.h; ++y)
            for (uint64_t x = 0; x < s.w; ++x)
                for (int c = 0; c < 2; ++c)
                    ASSERT_NEAR(out->row(y)[x * 2 + c], areaReference(*img, s.w, s.h, x, y, c), 2e-3)
                        << s.w << "x" << s.h << " at " << x << "," << y;
    }
}

// Whole ratios of 3 across and 2 down: each target pixel lies within one source pixel, so no
// blended value may appear.
TEST(ImageResampling, WholeEnlargementRepeatsPixels) {
    auto img = patternImage<unsigned char>(3, 2, 1);
    auto out = resizeImage(img.get(), 9, 4);
    ASSERT_TRUE(out);
    for (uint64_t y = 0; y < 4; ++y)
        for (uint64_t x = 0; x < 9; ++x)
            EXPECT_EQ(out->row(y)[x], img->row(y / 2)[x / 3]) << x << "," << y;
}

TEST(ImageResampling, NoDataBlocks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Counted samples alone set the divisor: (-1, 2, -1, 5) without -1 gives 7 / 2 = 3.5. With a
    // NaN noData all four count, so (1, 2, 3, 6) gives 12 / 4 = 3.
    const struct {
        std::vector<float> block;
        float noData;
        float expected;  // NaN: expect NaN
    } cases[] = {
        {{0, 0, 0, 6}, 0.0f, 6.0f},
        {{0, 0, 0, 0}, 0.0f, 0.0f},
        {{-1, 2, -1, 5}, -1.0f, 3.5f},
        {{-1, -1, -1, -1}, -1.0f, -1.0f},
        // A NaN sample always counts; a NaN no-data value excludes nothing.
        {{nan, 2, 0, 0}, 0.0f, nan},
        {{1, 2, 3, 6}, nan, 3.0f},
    };
    for (const auto& c : cases) {
        auto img = makeImage<float>(2, 2, 1, c.block);
        // Gives the source a role, so that the -1 checked below shows it was not carried over.
        img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        auto out = downsampleImageNoData(img.get(), 2, c.noData);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width, 1u);
        // NaN is unequal to itself, so an equality check could never pass here.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(out->data[0]));
        else
            EXPECT_EQ(out->data[0], c.expected);
        EXPECT_EQ(out->channelLayout().intensity, -1);
    }
    // Per channel, over 3 x 3 blocks of a 7 x 3 image (one column unused).
    std::vector<float> samples(7 * 3 * 2, 0.0f);
    samples[2 * 2 + 1] = 9.0f;   // (2, 0) channel 1
    samples[2 * 10 + 0] = 4.0f;  // (3, 1) channel 0
    samples[2 * 13 + 0] = 5.0f;  // (6, 1) channel 0: unused
    auto img = makeImage<float>(7, 3, 2, samples);
    auto out = downsampleImageNoData(img.get(), 3, 0.0f);
    ASSERT_TRUE(out);
    // Each block holds at most one nonzero sample per channel, and it comes back whole: 9, not 9 /
    // 9. Where all nine are 0, the result is the noData value 0.
    EXPECT_EQ(samplesOf(*out), (std::vector<float>{0, 9, 4, 0}));
    for (int factor : {0, -2, 4})
        EXPECT_FALSE(downsampleImageNoData(img.get(), factor, 0.0f)) << factor;
    EXPECT_FALSE(downsampleImageNoData(nullptr, 2, 0.0f));
}

// The column rule, checked through both axes: a source whose samples name their column (or row)
// and channel, resampled to every size of the table.
TEST(ResampleNearest, PicksTheColumnsAndRowsOfTheIndexRule) {
    // Traced for 5 to 3: m = 2, so the indices are (2 + 10 i) / 6, that is 2 / 6 = 0, 12 / 6 = 2
    // and 22 / 6 = 3.
    const struct {
        int source, target;
        std::vector<int> picked;
    } cases[] = {
        {4, 2, {0, 2}},       {2, 4, {0, 0, 1, 1}},    {3, 2, {0, 1}},    {5, 3, {0, 2, 3}},
        {1, 3, {0, 0, 0}},    {3, 3, {0, 1, 2}},       {2, 3, {0, 0, 1}}, {7, 1, {0}},
        {6, 4, {0, 1, 3, 4}}, {3, 5, {0, 0, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        for (const int channels : {1, 2, 3}) {
            // One row: sample = 10 * column + channel.
            std::vector<unsigned char> row(static_cast<size_t>(c.source) * channels);
            for (int x = 0; x < c.source; ++x)
                for (int ch = 0; ch < channels; ++ch)
                    row[x * channels + ch] = static_cast<unsigned char>(10 * x + ch);
            std::vector<unsigned char> out(static_cast<size_t>(c.target) * channels, 0xEE);
            // Strides of 0 do here, since a single row is read and written.
            ASSERT_TRUE(resampleNearest(row.data(), 0, c.source, 1, out.data(), 0, c.target, 1, channels));
            std::vector<unsigned char> expected;
            for (int x : c.picked)
                for (int ch = 0; ch < channels; ++ch)
                    expected.push_back(static_cast<unsigned char>(10 * x + ch));
            EXPECT_EQ(out, expected) << c.source << " -> " << c.target << " columns, " << channels
                                     << " channels";
        }
        // One column with padded rows (stride 3): sample = row.
        std::vector<unsigned char> column(static_cast<size_t>(c.source) * 3, 0xAA);
        // Only the first byte of each 3-byte row is set; the 0xAA left in the others would show up
        // if the stride were misapplied.
        for (int y = 0; y < c.source; ++y)
            column[y * 3] = static_cast<unsigned char>(y);
        std::vector<unsigned char> down(static_cast<size_t>(c.target) * 2, 0xEE);
        ASSERT_TRUE(resampleNearest(column.data(), 3, 1, c.source, down.data(), 2, 1, c.target, 1));
        for (int y = 0; y < c.target; ++y) {
            EXPECT_EQ(down[y * 2], c.picked[y]) << c.source << " -> " << c.target << " row " << y;
            EXPECT_EQ(down[y * 2 + 1], 0xEE) << "padding between rows is left alone";
        }
    }
    // The last index gives (3999 + 2 * 3999 * 6000) / 8000 = 5998, still inside the source.
    for (int64_t i = 0; i < 4000; ++i)
        EXPECT_LT(nearestSourceIndex(i, 6000, 4000), 6000);
}

TEST(ResampleNearest, WritesNothingForAnEmptySize) {
    const unsigned char src[4] = {1, 2, 3, 4};
    unsigned char dst[4] = {9, 9, 9, 9};
    // Each row sets one of sw, sh, dw and dh to 0, in that order.
    const int sizes[][4] = {{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}};
    for (const auto& s : sizes) {
        EXPECT_FALSE(resampleNearest(src, 2, s[0], s[1], dst, 2, s[2], s[3], 1));
        EXPECT_EQ(dst[0], 9);
    }
    // Sizes are valid here; the channel count of 0 alone must cause the refusal.
    EXPECT_FALSE(resampleNearest(src, 2, 2, 2, dst, 2, 2, 2, 0));
    EXPECT_EQ(dst[3], 9);
}

}  // namespace
