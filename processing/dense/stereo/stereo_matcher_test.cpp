/*
 * Exercises the matcher from construction through preparation to runs, on random images and on
 * generated stereo pairs with known disparities. Default parameters send census rows straight into
 * semi-global matching, while the tests that set optimizerKind to 0 take the path with a full cost
 * volume and let given disparities pass through to the post-filters. Output arrays start filled
 * with INVALID_DISPARITY wherever the optimiser's results are examined, because it writes a pixel
 * only when it improves the stored cost. The last test pins exact results by digest across
 * instruction sets and thread counts.
 */
#include "processing/dense/stereo/stereo_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "processing/dense/stereo/disparity_filters.h"
#include "processing/dense/stereo/semi_global.h"
#include "processing/dense/stereo/stereo_test_scene.h"
#include "processing/dense/stereo/stereo_test_support.h"

namespace {

using stereo_test::OmpThreads;

TEST(StereoMatcher, BoxAggregationLowersTheMaximumCost) {
    struct Case {
        int aggregation, width, height, maxCost, expected;
    };
    // For 17 x 17 the limit is 226, since 289 costs of 227 would sum to 65603, above 65535. A
    // maximum already below the limit, such as 200, is kept, and the 291 allowed by 15 x 15 does
    // not raise 255.
    const Case cases[] = {
        {1, 15, 15, 255, 255},                                                // 65535 / 15 / 15 = 291
        {1, 17, 17, 255, 226}, {1, 17, 17, 200, 200}, {0, 17, 17, 255, 255},  // only the box sum is bounded
        {2, 17, 17, 255, 255},
    };
    for (const Case& c : cases) {
        StereoMatcherParams p;
        p.aggregationKind = c.aggregation;
        p.aggregationWidth = c.width;
        p.aggregationHeight = c.height;
        p.maxCost = c.maxCost;
        // The bound is fixed by the constructor, so no images are needed to read it.
        EXPECT_EQ(StereoMatcher(p).maxCost(), c.expected) << c.aggregation << " " << c.width;
    }
}

// Components that keep the base operations make the preparation fail; a record without a cost
// prepares but cannot run.
TEST(StereoMatcher, UnwiredKindsFailInPreparation) {
    struct Case {
        int cost, aggregation, optimizer;
        bool prepares;
    };
    // Each failing row differs from the working 3, 0, 7 in a single kind, so the false can be put
    // down to that component. Kinds 0 and 9 both lie outside the known costs and build none.
    const Case cases[] = {
        {3, 0, 7, true},  {3, 0, 1, true},  {3, 0, 0, true},  {1, 0, 7, false},
        {2, 0, 7, false}, {4, 0, 7, false}, {5, 0, 7, false}, {3, 1, 7, false},
        {3, 2, 7, false}, {3, 0, 2, false}, {3, 0, 3, false}, {3, 0, 4, false},
        {3, 0, 5, false}, {3, 0, 6, false}, {0, 0, 7, true},  {9, 0, 7, true},
    };
    const int W = 24, H = 10;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 3);
    // The same pixel values as floats, so both preparation functions are judged on one image.
    const std::vector<float> floats(image.begin(), image.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cost << " " << c.aggregation << " " << c.optimizer);
        StereoMatcherParams p;
        p.costKind = c.cost;
        p.aggregationKind = c.aggregation;
        p.optimizerKind = c.optimizer;
        StereoMatcher matcher(p);
        EXPECT_EQ(matcher.prepare8u(image.data(), image.data(), 0, W, H, 1), c.prepares);
        // The second preparation replaces the first on the same matcher, so the run below works
        // from the float image.
        EXPECT_EQ(matcher.prepare32f(floats.data(), floats.data(), 0, W, H, 1), c.prepares);
        if (c.prepares) {
            // The successful rows cover the ways through run: census rows into semi-global
            // matching, a full volume into winner-take-all, a volume without an optimiser, and the
            // refusal when there is no cost.
            std::vector<float> disparity(W * H, INVALID_DISPARITY), cost = disparity;
            EXPECT_EQ(matcher.run(0, 0, 0, W, H, 8, disparity.data(), cost.data()),
                      matcher.cost() != nullptr);
        }
    }
}

TEST(StereoMatcher, WithoutOptimiserTheOutputsStay) {
    const int W = 30, H = 12;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 3, 4);
    StereoMatcherParams p;
    // Leaving out the optimiser also switches off the census shortcut, so the run keeps the full
    // volume that the last check reads.
    p.optimizerKind = 0;
    StereoMatcher matcher(p);
    ASSERT_TRUE(matcher.prepare8u(image.data(), image.data(), 0, W, H, 3));
    std::vector<float> disparity(W * H), cost(W * H, INVALID_DISPARITY);
    // Mixes invalid entries (0, 7, 14 and so on) with values that differ from pixel to pixel, so
    // an overwrite, a shift or a filled hole would show in the comparison.
    for (int i = 0; i < W * H; ++i)
        disparity[i] = i % 7 == 0 ? INVALID_DISPARITY : 0.5f * i;
    const std::vector<float> before = disparity;
    ASSERT_TRUE(matcher.run(0, 0, 0, W, H, 16, disparity.data(), cost.data()));
    EXPECT_EQ(disparity, before);
    EXPECT_EQ(cost, std::vector<float>(W * H, INVALID_DISPARITY));
    // The cost did run: a pixel matched with itself at index 0 costs nothing.
    EXPECT_EQ(matcher.costVolume()[(5 * W + 20) * 16 + 0], 0);
}

// A tile reaching out of the prepared images, or of a negative size, fails instead of reading past
// them.
TEST(StereoMatcher, TilesOutsideTheImagesFail) {
    const int W = 40, H = 20;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 8);
    StereoMatcher matcher{StereoMatcherParams()};
    ASSERT_TRUE(matcher.prepare8u(image.data(), image.data(), 0, W, H, 1));
    std::vector<float> disparity(W * H, INVALID_DISPARITY), cost = disparity;
    // An exact fit: 10 + 30 = 40 columns and 5 + 15 = 20 rows. The next two runs move it by a
    // single pixel, to 41 columns and then to 21 rows, so an off-by-one in the bounds test would
    // be caught.
    EXPECT_TRUE(matcher.run(10, 5, 0, 30, 15, 8, disparity.data(), cost.data()));
    EXPECT_FALSE(matcher.run(11, 5, 0, 30, 15, 8, disparity.data(), cost.data()));
    EXPECT_FALSE(matcher.run(10, 6, 0, 30, 15, 8, disparity.data(), cost.data()));
    EXPECT_FALSE(matcher.run(-1, 0, 0, 30, 15, 8, disparity.data(), cost.data()));
    // Negative sizes are turned down in allocate, before the position of the tile is looked at.
    EXPECT_FALSE(matcher.run(0, 0, 0, -1, 15, 8, disparity.data(), cost.data()));
    EXPECT_FALSE(matcher.run(0, 0, 0, 30, 15, -8, disparity.data(), cost.data()));
}

// Runs over tiles of one size reuse every buffer, wherever the tile lies; another disparity count
// reallocates.
TEST(StereoMatcher, SameSizeRunsAllocateNothing) {
    const int W = 64, H = 40;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 5);
    StereoMatcherParams p;
    // All three post-filters are switched on so that their resizing on each run falls under the
    // check too.
    p.medianFilter = 1;
    p.speckleFilter = 10;
    p.holeFiller = 1;
    StereoMatcher matcher(p);
    ASSERT_TRUE(matcher.prepare8u(image.data(), image.data(), 0, W, H, 1));
    std::vector<float> disparity(32 * 20, INVALID_DISPARITY), cost = disparity;
    ASSERT_TRUE(matcher.run(0, 0, 0, 32, 20, 16, disparity.data(), cost.data()));
    // Read after the first run, which has made the allocations that the first use of a tile size
    // needs.
    const std::uint64_t after = alignedBufferAllocations();
    // The tile ends at column 62 and row 38, inside the 64 x 40 image. Position and disparity
    // offset change while the three sizes stay the same.
    ASSERT_TRUE(matcher.run(30, 18, 4, 32, 20, 16, disparity.data(), cost.data()));
    ASSERT_TRUE(matcher.run(10, 2, 0, 32, 20, 16, disparity.data(), cost.data()));
    EXPECT_EQ(alignedBufferAllocations(), after);
    // Going from 16 to 24 disparities must allocate. With the default record the matcher holds no
    // volume of its own, so the increase counted here comes from inside its components.
    ASSERT_TRUE(matcher.run(10, 2, 0, 32, 20, 24, disparity.data(), cost.data()));
    EXPECT_GT(alignedBufferAllocations(), after);
}

// Each post-filter follows its own field: a record with only the speckle size removes the small
// island and fills no hole; one with only the hole filler fills the hole and keeps the island.
TEST(StereoMatcher, PostFiltersFromTheirOwnFields) {
    const int W = 20, H = 16;
    const std::vector<std::uint8_t> image = stereo_test::randomImage(W, H, 1, 6);
    // A flat background of 10 makes any change at the hole, the island or the image corner easy to
    // tell apart.
    std::vector<float> start(W * H, 10.0f);
    start[5 * W + 5] = INVALID_DISPARITY;  // a hole of one pixel
    for (int y = 10; y < 13; ++y)          // an island of 9 pixels
        for (int x = 10; x < 13; ++x)
            start[y * W + x] = 30.0f;
    struct Case {
        int median, speckle, holes;
        bool islandKept, holeFilled, cornerKept;
    };
    // The speckle sizes 10 and 9 sit on either side of the rule: the island of 9 pixels is smaller
    // than 10 and goes, but is not smaller than 9 and stays.
    const Case cases[] = {
        {0, 10, 0, false, false, true}, {0, 9, 0, true, false, true}, {0, 0, 1, true, true, true},
        {1, 0, 0, true, true, false},  // the median fills the one-pixel hole and drops the corners
        {0, 0, 0, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.median << " " << c.speckle << " " << c.holes);
        StereoMatcherParams p;
        // Without an optimiser, run hands the start field to the post-filters unchanged, so what
        // comes out is their work alone.
        p.optimizerKind = 0;
        p.medianFilter = c.median;
        p.speckleFilter = c.speckle;
        p.holeFiller = c.holes;
        StereoMatcher matcher(p);
        EXPECT_EQ(matcher.medianFilter() != nullptr, c.median != 0);
        EXPECT_EQ(matcher.speckleFilter() != nullptr, c.speckle != 0);
        EXPECT_EQ(matcher.holeFiller() != nullptr, c.holes != 0);
        if (matcher.speckleFilter()) {
            EXPECT_EQ(matcher.speckleFilter()->minimumSize(), c.speckle);
        }
        ASSERT_TRUE(matcher.prepare8u(image.data(), image.data(), 0, W, H, 1));
        std::vector<float> disparity = start, cost(W * H, INVALID_DISPARITY);
        ASSERT_TRUE(matcher.run(0, 0, 0, W, H, 8, disparity.data(), cost.data()));
        // Looks at the island's centre, which survives both median passes: the first cuts the four
        // corners and leaves a cross of 5 pixels at 30, and in the second those 5 of the 9 values
        // in the window still make the median 30.
        EXPECT_EQ(disparity[11 * W + 11] == 30.0f, c.islandKept);
        EXPECT_EQ(disparity[5 * W + 5] == 10.0f, c.holeFilled);
        // Element 0 is the corner of the image, not of the island; only the row with the median
        // expects it to change.
        EXPECT_EQ(disparity[0] == 10.0f, c.cornerKept);
    }
}

// The tiled estimation's record on generated pairs with a known slanted plane: sub-pixel
// disparities within a quarter pixel almost everywhere, for grey and colour, 8-bit and float.
struct SceneResult {
    std::vector<float> disparity, cost;
};

// Matches the whole pair as one tile and one chunk on a fresh matcher. It uses EXPECT rather than
// ASSERT because the fatal macros return without a value and do not compile in a function that
// returns one.
SceneResult matchScene(const stereo_test::StereoPair& pair, bool floats, const StereoMatcherParams& p,
                       int dOff, int D) {
    StereoMatcher matcher(p);
    const int W = pair.width, H = pair.height;
    if (floats) {
        EXPECT_TRUE(matcher.prepare32f(pair.left32f.data(), pair.right32f.data(), 0, W, H, pair.channels));
    } else {
        EXPECT_TRUE(matcher.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, pair.channels));
    }
    SceneResult r;
    r.disparity.assign(static_cast<std::size_t>(W) * H, INVALID_DISPARITY);
    // The costs need the same starting fill, since the optimiser compares against them before it
    // writes.
    r.cost = r.disparity;
    EXPECT_TRUE(matcher.run(0, 0, dOff, W, H, D, r.disparity.data(), r.cost.data()));
    return r;
}

TEST(StereoMatcher, SlantedPlaneScene) {
    const int W = 160, H = 120, D = 32, margin = 8;
    const stereo_test::SlantedPlane plane{8.0, 0.05, 0.04};
    for (int channels : {1, 3}) {
        const stereo_test::StereoPair pair = stereo_test::makeStereoPair(W, H, channels, plane, {}, 17);
        for (bool floats : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "channels " << channels << (floats ? " float" : " 8-bit"));
            const SceneResult r = matchScene(pair, floats, StereoMatcherParams(), 0, D);
            int interior = 0, good = 0;
            for (int y = margin; y < H - margin; ++y) {
                // With an offset of 0 a column has a right pixel for all 32 candidates only from x
                // = 31 on, so counting from 40 leaves out columns with a shortened range as well
                // as the margin. That leaves 112 x 104 = 11648 pixels.
                for (int x = margin + D; x < W - margin; ++x) {
                    const float d = r.disparity[y * W + x];
                    ++interior;
                    // The comparison adds 0 or 1, and a pixel without a disparity counts as a
                    // miss, so gaps lower the score just as wrong values do.
                    good += d != INVALID_DISPARITY && std::fabs(d - pair.truth[y * W + x]) < 0.25f;
                }
            }
            EXPECT_GE(good, 0.95 * interior) << good << " of " << interior;
            // Costs accompany disparities.
            for (int i = 0; i < W * H; ++i)
                ASSERT_EQ(r.cost[i] == INVALID_DISPARITY, r.disparity[i] == INVALID_DISPARITY);
        }
    }
}

// A chunk of disparities that stops short of the truth: pixels whose summed cost is least at an
// end of their range stay as they were, and no disparity lies at an end.
TEST(StereoMatcher, RangeEndsStayInvalid) {
    const int W = 160, H = 100;
    const stereo_test::StereoPair pair = stereo_test::makeStereoPair(W, H, 1, {8.0, 0.05, 0.04}, {}, 21);
    const int dOff = 4, D = 12;  // disparities 4 to 15
    StereoMatcher matcher{StereoMatcherParams()};
    ASSERT_TRUE(matcher.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, 1));
    std::vector<float> disparity(W * H, INVALID_DISPARITY), cost = disparity;
    ASSERT_TRUE(matcher.run(0, 0, dOff, W, H, D, disparity.data(), cost.data()));
    // The cast relies on the default optimizerKind of 7. The sums are those of the run just made,
    // so they have to be read before the matcher runs again.
    const std::uint16_t* sums = static_cast<StereoOptSG*>(matcher.optimizer())->summedVolume();
    int atEnd = 0;
    for (int i = 0; i < W * H; ++i) {
        // Near the left edge the range is shorter than D: for x = 10, kmax = 10 - 4 + 1 = 7, so
        // indices 0 to 6 are valid and the upper end is 6, not 11. Columns 0 to 3 have no valid
        // index and are skipped.
        const DisparityRange range = validDisparities(i % W, dOff, W, D);
        if (range.first >= range.end)
            continue;
        const std::uint16_t* c = sums + static_cast<std::size_t>(i) * D;
        // min_element returns the first of equal minima, so B is the lowest index among ties.
        const int B = static_cast<int>(std::min_element(c + range.first, c + range.end) - c);
        if (B == range.first || B == range.end - 1) {
            ++atEnd;
            EXPECT_EQ(disparity[i], INVALID_DISPARITY) << i;
        }
        if (disparity[i] != INVALID_DISPARITY) {
            // An accepted index lies between 1 and D - 2 = 10, and the refinement moves it by at
            // most half a step, so the disparities stay between 4 + 1 - 0.5 = 4.5 and 4 + 10 + 0.5
            // = 14.5.
            EXPECT_GE(disparity[i], dOff + 0.5f);
            EXPECT_LE(disparity[i], dOff + D - 1.5f);
        }
    }
    // Makes sure the loop really met many minima at a range end; otherwise the check inside it
    // could pass without having tested anything.
    EXPECT_GT(atEnd, 1000);
}

// Background pixels hidden in the right image by a block in front have no true partner: the
// left-right check rejects most of them, which without it get a disparity.
TEST(StereoMatcher, LeftRightCheckRejectsOccludedPixels) {
    const int W = 160, H = 100, D = 48;
    stereo_test::ForegroundBlock block;
    block.x0 = 70;
    block.x1 = 120;
    block.y0 = 20;
    block.y1 = 80;
    block.disparity = 30.0;
    const stereo_test::StereoPair pair = stereo_test::makeStereoPair(W, H, 1, {8.0, 0.02, 0.0}, block, 23);
    // The same scene is matched with the check on and off, so the difference in rejections can be
    // put down to the check alone.
    for (int lr : {1, 0}) {
        StereoMatcherParams p;
        p.leftRightCheck = lr;
        const SceneResult r = matchScene(pair, false, p, 0, D);
        int occluded = 0, rejected = 0;
        // Keeps five rows away from the block's top and bottom edges. The columns start at D,
        // where each of the 48 candidates has a right pixel, so a rejection is not caused by a
        // cut-off range.
        for (int y = 25; y < 75; ++y) {
            for (int x = D; x < W; ++x) {
                if (pair.visible[y * W + x])
                    continue;
                ++occluded;
                rejected += r.disparity[y * W + x] == INVALID_DISPARITY;
            }
        }
        SCOPED_TRACE(::testing::Message() << "left-right " << lr << ": " << rejected << " of " << occluded);
        // Without a good number of hidden pixels the shares below would mean little, and with none
        // at all both comparisons would hold as 0 against 0.
        ASSERT_GT(occluded, 500);
        if (lr) {
            EXPECT_GE(rejected, 0.8 * occluded);
        } else {
            EXPECT_LE(rejected, 0.2 * occluded);
        }
    }
}

// Bit-identical results at any thread count, over successive chunks and both image kinds.
TEST(StereoMatcher, ThreadCountDoesNotChangeTheResult) {
    const int W = 120, H = 90;
    const stereo_test::StereoPair pair = stereo_test::makeStereoPair(W, H, 3, {6.0, 0.06, 0.03}, {}, 29);
    StereoMatcherParams p;
    // The chained assignment also sets speckleFilter to 1, which would remove nothing because no
    // region has fewer than one pixel; the next line gives it a size that has an effect.
    p.medianFilter = p.speckleFilter = p.holeFiller = 1;
    p.speckleFilter = 20;
    for (bool floats : {false, true}) {
        std::vector<float> results[2][2];
        for (int run = 0; run < 2; ++run) {
            // Set before the matcher is built, so that construction, preparation and both runs
            // fall under the same thread count.
            OmpThreads threads(run == 0 ? 1 : 8);
            StereoMatcher matcher(p);
            if (floats)
                ASSERT_TRUE(matcher.prepare32f(pair.left32f.data(), pair.right32f.data(), 0, W, H, 3));
            else
                ASSERT_TRUE(matcher.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, 3));
            std::vector<float> disparity(W * H, INVALID_DISPARITY), cost = disparity;
            // The chunks cover disparities 0 to 15 and 8 to 23 over the same arrays, so the second
            // run has to combine with what the first one stored.
            for (int dOff : {0, 8})
                ASSERT_TRUE(matcher.run(0, 0, dOff, W, H, 16, disparity.data(), cost.data()));
            results[run][0] = disparity;
            results[run][1] = cost;
        }
        // Compares the floats exactly, without a tolerance, because the order in which threads
        // finish must not show even in the last bit.
        EXPECT_EQ(results[0][0], results[1][0]) << floats;
        EXPECT_EQ(results[0][1], results[1][1]) << floats;
    }
}

}  // namespace

// Disparities and costs pinned by digests recorded from the direction-by-direction matcher, for
// every instruction set (their sums stay far below 32767 here) and at one and eight threads.
TEST(StereoMatcher, ResultsKeepTheirRecordedDigests) {
    struct Case {
        int channels;
        bool floats;
        int paths, D, dOff, x0, y0, width, height, leftRight, curvature;
        std::uint64_t digest;
    };
    // The rows mix grey and colour, 8-bit and float, the three path counts, tiles at and away from
    // the origin, and one record with the left-right check off and a curvature threshold of 5. A
    // digest depends on the generated scene as well as on the matcher, so an intended change to
    // either needs new values.
    const Case cases[] = {
        {1, false, 4, 32, 0, 0, 0, 120, 90, 1, 0, 1166578305902162658ull},
        {3, false, 8, 24, 4, 10, 5, 100, 80, 1, 0, 12237713100236116711ull},
        {3, true, 16, 20, 0, 0, 0, 120, 90, 1, 0, 17466109902109740021ull},
        {1, true, 16, 48, 8, 7, 3, 96, 70, 1, 0, 16540603784268001330ull},
        {1, false, 16, 64, 2, 0, 0, 120, 90, 0, 5, 9507663347752676156ull},
        {3, false, 4, 16, 0, 30, 20, 64, 48, 1, 0, 8409272738522280910ull},
    };
    // Feature masks from none, through growing SSE sets and everything but AVX-512, to all bits
    // set. One digest per case serves all of them, so the code for each instruction set has to
    // agree bit for bit.
    const int masks[] = {
        0, kCpuSse2, kCpuSse2 | kCpuSsse3, kCpuSse2 | kCpuSsse3 | kCpuSse41 | kCpuSse42, ~kCpuAvx512, ~0};
    const int W = 120, H = 90;
    const stereo_test::StereoPair grey = stereo_test::makeStereoPair(W, H, 1, {9.0, 0.1, 0.04}, {}, 5);
    const stereo_test::StereoPair colour = stereo_test::makeStereoPair(W, H, 3, {9.0, 0.1, 0.04}, {}, 6);
    for (const Case& c : cases) {
        const stereo_test::StereoPair& pair = c.channels == 1 ? grey : colour;
        StereoMatcherParams p;
        p.pathCount = c.paths;
        p.leftRightCheck = c.leftRight;
        p.curvatureThreshold = c.curvature;
        for (int mask : masks) {
            // Comes before the matcher, so that its components are built as well as run under the
            // limited feature set.
            stereo_test::CpuFeatureLimit limit(mask);
            for (int threads : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "paths " << c.paths << " D " << c.D << " mask " << mask
                                                << " threads " << threads);
                OmpThreads scoped(threads);
                StereoMatcher matcher(p);
                if (c.floats)
                    ASSERT_TRUE(
                        matcher.prepare32f(pair.left32f.data(), pair.right32f.data(), 0, W, H, c.channels));
                else
                    ASSERT_TRUE(
                        matcher.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, c.channels));
                std::vector<float> disparity(static_cast<std::size_t>(c.width) * c.height, INVALID_DISPARITY);
                std::vector<float> cost = disparity;
                // The first chunk takes the case's own range and the second starts 4 disparities
                // before its end: for D = 32 and offset 0 they cover 0 to 31 and 28 to 59. The
                // arrays are not refilled in between, so the digest also covers how chunks
                // combine.
                ASSERT_TRUE(
                    matcher.run(c.x0, c.y0, c.dOff, c.width, c.height, c.D, disparity.data(), cost.data()));
                // A second chunk over the same tile, as the tiled estimation runs them.
                ASSERT_TRUE(matcher.run(c.x0, c.y0, c.dOff + c.D - 4, c.width, c.height, c.D,
                                        disparity.data(), cost.data()));
                // The digest of the disparities is passed into the digest of the costs, so a
                // single number covers both arrays and their order matters.
                EXPECT_EQ(stereo_test::digestOf(cost, stereo_test::digestOf(disparity)), c.digest);
            }
        }
    }
}
