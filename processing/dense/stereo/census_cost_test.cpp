#include "processing/dense/stereo/census_cost.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "numerics/cpu_features.h"
#include "processing/dense/stereo/stereo_test_support.h"

namespace {

using stereo_test::CpuFeatureLimit;

TEST(CensusCost, WordsPerPixel) {
    EXPECT_EQ(censusWordsPerPixel(7, 1), 2);
    EXPECT_EQ(censusWordsPerPixel(7, 3), 5);
    EXPECT_EQ(censusWordsPerPixel(5, 1), 1);    // 25 bits
    EXPECT_EQ(censusWordsPerPixel(9, 1), 3);    // 81 bits
    EXPECT_EQ(censusWordsPerPixel(3, 3), 1);    // 9 pixels of 3 bits
    EXPECT_EQ(censusWordsPerPixel(11, 3), 13);  // 121 pixels, 10 to a word
}

// One darker window sample sets exactly one bit; its place follows the visiting order.
TEST(CensusCost, BitOrderOfWindowSamples) {
    struct Case {
        int channels, sample, channel;
        int word, bit;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 31},                     // the first sample in the highest bit
        {1, 31, 0, 0, 0},                     // the 32nd closes the first word
        {1, 32, 0, 1, 16},                    // the last word holds 17 bits at its low end
        {1, 48, 0, 1, 0},  {3, 0, 0, 0, 29},  // colour: 30 bits used, channel 0 first
        {3, 0, 2, 0, 27},  {3, 9, 2, 0, 0},
        {3, 10, 0, 1, 29}, {3, 48, 2, 4, 0},  // the last word holds 9 pixels, 27 bits
        {3, 40, 0, 4, 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "channels " << c.channels << " sample " << c.sample << " channel " << c.channel);
        const int W = 7, H = 7;
        std::vector<std::uint8_t> image(W * H * c.channels, 200);
        for (int k = 0; k < c.channels; ++k)
            image[(3 * W + 3) * c.channels + k] = 100;  // the centre
        image[c.sample * c.channels + c.channel] = 50;  // sample i is pixel (i % 7, i / 7)
        const int words = censusWordsPerPixel(7, c.channels);
        std::vector<std::uint32_t> descriptors(W * H * words);
        censusTransform(image.data(), W, H, c.channels, 7, descriptors.data());
        const std::uint32_t* centre = descriptors.data() + (3 * W + 3) * words;
        for (int w = 0; w < words; ++w)
            EXPECT_EQ(centre[w], w == c.word ? 1u << c.bit : 0u) << "word " << w;
        // The float form compares the same way.
        std::vector<float> floats(image.begin(), image.end());
        std::vector<std::uint32_t> fromFloats(descriptors.size());
        censusTransform(floats.data(), W, H, c.channels, 7, fromFloats.data());
        EXPECT_EQ(fromFloats, descriptors);
    }
}

TEST(CensusCost, PopcountAndByteTableAgree) {
    if (!(cpuFeatures() & kCpuSse42))
        GTEST_SKIP() << "no population count instruction";
    std::mt19937 rng(3);
    for (int words : {1, 2, 5, 8}) {
        for (int trial = 0; trial < 500; ++trial) {
            std::vector<std::uint32_t> a(words), b(words);
            for (int i = 0; i < words; ++i) {
                a[i] = static_cast<std::uint32_t>(rng());
                b[i] = trial == 0 ? ~a[i] : static_cast<std::uint32_t>(rng());
            }
            const int table = censusHammingTable(a.data(), b.data(), words);
            ASSERT_EQ(table, censusHammingPopcnt(a.data(), b.data(), words));
            if (trial == 0) {
                ASSERT_EQ(table, 32 * words);
            }
        }
    }
    EXPECT_EQ(kBitCountTable[0], 0);
    EXPECT_EQ(kBitCountTable[0xff], 8);
    EXPECT_EQ(kBitCountTable[0xa5], 4);
}

// A uniform image above 0: no bit inside, the outside samples set bits at the border, and two such
// images match at cost 0 wherever both windows lie inside.
TEST(CensusCost, UniformImageDescriptors) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const int W = 20, H = 15;
        const std::vector<std::uint8_t> image(W * H * channels, 100);
        StereoCostCensus census(7, 255);
        ASSERT_TRUE(census.prepare8u(image.data(), image.data(), 0, W, H, channels));
        const int words = census.wordsPerPixel();
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const std::uint32_t* d = census.leftDescriptors() + (y * W + x) * words;
                bool any = false;
                for (int w = 0; w < words; ++w)
                    any = any || d[w] != 0;
                const bool inside = x >= 3 && x < W - 3 && y >= 3 && y < H - 3;
                EXPECT_EQ(any, !inside) << x << "," << y;
            }
        }
        const int D = 4;
        std::vector<std::uint16_t> volume(W * 1 * D);
        ASSERT_TRUE(census.compute(0, 7, 0, W, 1, D, volume.data()));
        for (int x = 3 + D - 1; x < W - 3; ++x) {
            for (int k = 0; k < D; ++k)
                EXPECT_EQ(volume[x * D + k], 0) << x << " " << k;
        }
    }
}

// Entries whose right pixel falls outside the image cost m; the others are truncated to m.
TEST(CensusCost, OutsideDisparitiesCostTheMaximum) {
    const int W = 30, H = 9, D = 8;
    const std::vector<std::uint8_t> left = stereo_test::randomImage(W, H, 1, 1);
    const std::vector<std::uint8_t> right = stereo_test::randomImage(W, H, 1, 2);
    for (int m : {255, 9}) {
        StereoCostCensus census(7, m);
        ASSERT_TRUE(census.prepare8u(left.data(), right.data(), 0, W, H, 1));
        for (int dOff : {-3, 0, 5, 40}) {
            SCOPED_TRACE(::testing::Message() << "m " << m << " dOff " << dOff);
            std::vector<std::uint16_t> volume(W * 2 * D, 7777);
            ASSERT_TRUE(census.compute(0, 4, dOff, W, 2, D, volume.data()));
            int truncated = 0;
            for (int t = 0; t < 2; ++t) {
                for (int x = 0; x < W; ++x) {
                    for (int k = 0; k < D; ++k) {
                        const std::uint16_t c = volume[(t * W + x) * D + k];
                        const int xr = x - dOff - k;
                        if (xr < 0 || xr >= W) {
                            EXPECT_EQ(c, m) << x << " " << k;
                            continue;
                        }
                        const int words = census.wordsPerPixel();
                        const int h =
                            censusHammingTable(census.leftDescriptors() + ((4 + t) * W + x) * words,
                                               census.rightDescriptors() + ((4 + t) * W + xr) * words, words);
                        EXPECT_EQ(c, std::min(h, m));
                        truncated += h > m;
                    }
                }
            }
            if (m == 9 && dOff < 40) {
                EXPECT_GT(truncated, 0);
            }
        }
    }
}

// The byte-table, population-count, AVX2 and both AVX-512 forms fill the same volume, for descriptors of two,
// three, five and nine words, disparity counts below, at and off a multiple of sixteen, truncation
// and a tile inside the images.
TEST(CensusCost, VariantsFillTheSameVolume) {
    if (!(cpuFeatures() & kCpuSse42))
        GTEST_SKIP() << "no population count instruction";
    struct Case {
        int channels, window, D, dOff, maxCost, x0, width;
    };
    const Case cases[] = {{1, 7, 16, 2, 255, 0, 61},
                          {3, 7, 48, 0, 255, 3, 50},
                          {1, 9, 37, 1, 20, 0, 61},
                          {3, 9, 20, 5, 255, 10, 40},
                          {1, 5, 7, 0, 255, 0, 61}};
    const int W = 61, H = 13;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "channels " << c.channels << " window " << c.window << " D " << c.D);
        const std::vector<std::uint8_t> left = stereo_test::randomImage(W, H, c.channels, 5);
        const std::vector<std::uint8_t> right = stereo_test::randomImage(W, H, c.channels, 6);
        const int masks[] = {~kCpuSse42, ~(kCpuAvx512 | kCpuAvx2), ~kCpuAvx512, ~kCpuAvx512Popcnt, ~0};
        std::vector<std::uint16_t> volumes[std::size(masks)];
        for (std::size_t variant = 0; variant < std::size(masks); ++variant) {
            CpuFeatureLimit limit(masks[variant]);
            StereoCostCensus census(c.window, c.maxCost);
            ASSERT_TRUE(census.prepare8u(left.data(), right.data(), 0, W, H, c.channels));
            volumes[variant].assign(static_cast<std::size_t>(c.width) * (H - 2) * c.D, 0);
            ASSERT_TRUE(census.compute(c.x0, 1, c.dOff, c.width, H - 2, c.D, volumes[variant].data()));
            EXPECT_EQ(volumes[variant], volumes[0]) << variant;
        }
    }
}

// The AVX2 and AVX-512 descriptors are those of the scalar windows, for both sample types, grey and
// colour, windows of three, seven and nine, with ties between samples and rows too narrow for a
// vector of sixteen (and, at the widest window, of eight).
TEST(CensusCost, VectorDescriptorsEqualTheScalarOnes) {
    if ((cpuFeatures() & (kCpuAvx2 | kCpuSse42)) != (kCpuAvx2 | kCpuSse42))
        GTEST_SKIP() << "no AVX2";
    const int masks[] = {~(kCpuAvx512 | kCpuAvx2), ~kCpuAvx512, ~0};
    for (int W : {70, 20, 15})
        for (int channels : {1, 3})
            for (int window : {3, 7, 9})
                for (bool floats : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "W " << W << " channels " << channels << " window "
                                                    << window << " floats " << floats);
                    const int H = 19;
                    std::vector<std::uint8_t> left = stereo_test::randomImage(W, H, channels, 7);
                    for (std::uint8_t& v : left)
                        v = static_cast<std::uint8_t>(v & 0xf0);  // many ties
                    const std::vector<std::uint8_t> right = stereo_test::randomImage(W, H, channels, 8);
                    const std::vector<float> leftFloat(left.begin(), left.end());
                    const std::vector<float> rightFloat(right.begin(), right.end());
                    std::vector<std::uint32_t> descriptors[std::size(masks)][2];
                    for (std::size_t variant = 0; variant < std::size(masks); ++variant) {
                        CpuFeatureLimit limit(masks[variant]);
                        StereoCostCensus census(window, 255);
                        if (floats)
                            ASSERT_TRUE(
                                census.prepare32f(leftFloat.data(), rightFloat.data(), 0, W, H, channels));
                        else
                            ASSERT_TRUE(census.prepare8u(left.data(), right.data(), 0, W, H, channels));
                        const std::size_t count = static_cast<std::size_t>(W) * H * census.wordsPerPixel();
                        descriptors[variant][0].assign(census.leftDescriptors(),
                                                       census.leftDescriptors() + count);
                        descriptors[variant][1].assign(census.rightDescriptors(),
                                                       census.rightDescriptors() + count);
                    }
                    for (std::size_t variant = 1; variant < std::size(masks); ++variant) {
                        EXPECT_EQ(descriptors[variant][0], descriptors[0][0]) << variant;
                        EXPECT_EQ(descriptors[variant][1], descriptors[0][1]) << variant;
                    }
                }
}

// The pass over the whole pair reports between pieces of rows on the calling thread, as often at
// four threads as at one, for every form of the transform, grey and colour, and gives the same
// descriptors and costs at one and four threads as without reports; a throw from a report ends the pass there
// (the rows after it keep the last pair's descriptors) and the cost stays usable.
TEST(CensusCost, PrepareReportsBetweenPiecesOfRowsAndStopsAtAThrow) {
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") {}
    };
    const int W = 40, H = 30, rowsPerPiece = 2, D = 8;
    const int masks[] = {~(kCpuAvx512 | kCpuAvx2), ~kCpuAvx512, ~0};
    for (const int mask : masks)
        for (const int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " channels " << channels);
            CpuFeatureLimit limit(mask);
            const std::vector<std::uint8_t> first = stereo_test::randomImage(W, H, channels, 11);
            const std::vector<std::uint8_t> left = stereo_test::randomImage(W, H, channels, 12);
            const std::vector<std::uint8_t> right = stereo_test::randomImage(W, H, channels, 13);
            struct Made {
                std::vector<std::uint32_t> left, right;
                std::vector<std::uint16_t> volume;
            };
            const auto made = [&](StereoCostCensus& census) {
                const std::size_t count = static_cast<std::size_t>(W) * H * census.wordsPerPixel();
                Made m{{census.leftDescriptors(), census.leftDescriptors() + count},
                       {census.rightDescriptors(), census.rightDescriptors() + count},
                       std::vector<std::uint16_t>(static_cast<std::size_t>(W - D) * H * D)};
                EXPECT_TRUE(census.compute(D, 0, 0, W - D, H, D, m.volume.data()));
                return m;
            };
            omp_set_num_threads(1);
            StereoCostCensus plain(7, 255);
            ASSERT_TRUE(plain.prepare8u(left.data(), right.data(), 0, W, H, channels));
            const Made expected = made(plain);
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                omp_set_num_threads(threads);
                StereoCostCensus census(7, 255);
                census.setPixelsPerReport(W * rowsPerPiece);
                int reports = 0;
                census.setHeard([&] { ++reports; });
                ASSERT_TRUE(census.prepare8u(left.data(), right.data(), 0, W, H, channels));
                const Made m = made(census);
                EXPECT_EQ(m.left, expected.left);
                EXPECT_EQ(m.right, expected.right);
                EXPECT_EQ(m.volume, expected.volume);
                EXPECT_GE(reports, H / rowsPerPiece - 1);

                // A throw at the second report: nothing reports after it, and on one thread the
                // last rows are not made again.
                ASSERT_TRUE(census.prepare8u(first.data(), first.data(), 0, W, H, channels));
                const Made before = made(census);
                reports = 0;
                census.setHeard([&] {
                    if (++reports == 2)
                        throw Stop();
                });
                EXPECT_THROW(census.prepare8u(left.data(), right.data(), 0, W, H, channels), Stop);
                EXPECT_EQ(reports, 2);
                if (threads == 1) {
                    const std::size_t lastRow =
                        static_cast<std::size_t>(W) * (H - 1) * census.wordsPerPixel();
                    EXPECT_TRUE(std::equal(before.left.begin() + lastRow, before.left.end(),
                                           census.leftDescriptors() + lastRow));
                    EXPECT_NE(before.left, expected.left);
                }
                census.setHeard(nullptr);
                ASSERT_TRUE(census.prepare8u(left.data(), right.data(), 0, W, H, channels));
                const Made again = made(census);
                EXPECT_EQ(again.left, expected.left);
                EXPECT_EQ(again.volume, expected.volume);
            }
            omp_set_num_threads(omp_get_num_procs());
        }
}

TEST(CensusCost, RefusesUnsupportedInputs) {
    const std::vector<std::uint8_t> image(8 * 8 * 4, 1);
    EXPECT_FALSE(StereoCostCensus(7, 255).prepare8u(image.data(), image.data(), 0, 8, 8, 2));
    EXPECT_FALSE(StereoCostCensus(7, 255).prepare8u(image.data(), image.data(), 0, 8, 8, 4));
    EXPECT_FALSE(StereoCostCensus(6, 255).prepare8u(image.data(), image.data(), 0, 8, 8, 1));
    EXPECT_TRUE(StereoCostCensus(7, 255).prepare8u(image.data(), image.data(), 0, 8, 8, 3));
}

}  // namespace
