/*
 * Checks the tiling arithmetic on plain numbers, then runs whole estimations on synthetic pairs
 * whose shift is known. The processor route is tested for accuracy across a seam, for a recorded
 * digest, and for progress and cancelling at several thread counts; the device route is tested for
 * a clean refusal. Output maps are mostly prefilled with -1, so pixels that were never written
 * stand out. Standard output is captured around the processor runs, because the estimation logs to
 * it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/progress.h"
#include "processing/dense/depth_device_context.h"
#include "processing/dense/invalid_disparity.h"
#include "processing/dense/stereo/stereo_ocl.h"
#include "processing/dense/stereo/stereo_test_support.h"

namespace {

using testing::HasSubstr;

// The cases sit on the rounding edges: 1535 stays one tile while 1536 becomes two, and 10 x 10
// shows that the count never drops to zero.
TEST(DisparityTiling, StartsWithTilesOfAbout1024Pixels) {
    struct Case {
        int width, height, cols, rows, tileW, tileH;
    };
    for (const Case& c : {Case{4000, 3000, 4, 3, 1000, 1000}, Case{1500, 700, 1, 1, 1500, 700},
                          Case{1535, 1536, 1, 2, 1535, 768}, Case{10, 10, 1, 1, 10, 10}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const DisparityTiling t = initialTiling(c.width, c.height);
        EXPECT_EQ(t.cols, c.cols);
        EXPECT_EQ(t.rows, c.rows);
        EXPECT_EQ(t.tileW, c.tileW);
        EXPECT_EQ(t.tileH, c.tileH);
    }
}

// The first split meets a square tile and adds a row; the second meets 1000 x 500 and adds a
// column, giving 4000 / 5 = 800.
TEST(DisparityTiling, SplitsTheLongerTileSideAndRowsOnATie) {
    DisparityTiling t = initialTiling(4000, 1000);  // 4 x 1 tiles of 1000 x 1000
    splitTiling(t, 4000, 1000);
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.cols, 4);
    EXPECT_EQ(t.tileH, 500);
    splitTiling(t, 4000, 1000);
    EXPECT_EQ(t.cols, 5);
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.tileW, 800);
}

TEST(DisparityTiling, RangesOverlapBy16AndTheDeviceRoundsUp) {
    using Ranges = std::vector<std::pair<int, int>>;
    EXPECT_EQ(disparityRanges(0, 300, true), (Ranges{{0, 256}, {240, 64}}));
    EXPECT_EQ(disparityRanges(0, 300, false), (Ranges{{0, 256}, {240, 60}}));
    EXPECT_EQ(disparityRanges(-50, 100, true), (Ranges{{-50, 128}}));
    EXPECT_EQ(disparityRanges(-50, 100, false), (Ranges{{-50, 100}}));
    EXPECT_EQ(disparityRanges(0, 256, true), (Ranges{{0, 256}}));
    EXPECT_EQ(disparityRanges(0, 257, false), (Ranges{{0, 256}, {240, 17}}));
    // One more than 192 takes the next length, 256, which covers the remainder, so no second range
    // follows.
    EXPECT_EQ(disparityRanges(0, 193, true), (Ranges{{0, 256}}));
}

// A random-dot pair: right pixel x shows what left pixel x + shift shows (disparity `shift`).
struct ShiftedPair {
    int width, height;
    std::vector<uint8_t> left, right;
    // Three interleaved channels per pixel, in rows without padding, as the estimation expects
    // them.
    ShiftedPair(int w, int h, int shift) : width(w), height(h), left(3u * w * h), right(3u * w * h) {
        uint32_t state = 12345;
        for (auto& v : left) {
            // A fixed seed and wrapping 32-bit arithmetic give the same dots on each run, which
            // the recorded digest relies on. The top byte is taken because the low bits of such a
            // generator repeat with short periods.
            state = state * 1664525u + 1013904223u;
            v = static_cast<uint8_t>(state >> 24);
        }
        // Past the right border the source column is clamped, so the last `shift` columns of the
        // right image repeat the left image's last column and hold no true match.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    right[3u * (y * w + x) + c] = left[3u * (y * w + std::min(x + shift, w - 1)) + c];
    }
};

TEST(TiledDisparity, ProcessorTilesFindAShiftAcrossTileSeamsAndCountSamples) {
    // 1600 columns make two tiles of 800; the seam must not show.
    const int shift = 12;
    ShiftedPair pair(1600, 40, shift);
    DepthDeviceContext context;
    std::vector<float> disparity(static_cast<size_t>(pair.width) * pair.height, -1.0f);
    std::vector<float> cost(disparity.size(), -1.0f);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(context.estimateDisparityCPU(pair.left.data(), pair.right.data(), pair.width, pair.height, 3,
                                             0, 32, disparity.data(), cost.data(), nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("[CPU] estimating 1600x40x32 disparity using 800x40x8u tiles, offset 0"));
    int found = 0, checked = 0;
    // Borders are left out: the first `shift` columns of the left image have no partner in the
    // right one. What remains is rows 8 to 31 and columns 32 to 1591, 37440 pixels with the seam
    // at column 800 among them.
    for (int y = 8; y < pair.height - 8; ++y)
        for (int x = 2 * shift + 8; x < pair.width - 8; ++x) {
            ++checked;
            found += std::abs(disparity[static_cast<size_t>(y) * pair.width + x] - shift) < 0.5f ? 1 : 0;
        }
    // At least 36692 of the 37440 pixels must lie within half a disparity of the shift, leaving
    // room for a few mismatches.
    EXPECT_GT(found, 0.98 * checked);
    for (float d : disparity)
        ASSERT_NE(d, -1.0f);  // every pixel of both tiles' cores was written
    // Two windows of 800 + 32 columns by 40 rows, one range of 32 disparities each.
    EXPECT_EQ(context.sampleCount, 2u * 832u * 40u * 32u);
    // Only the sign is checked, as the value depends on the time the run took.
    EXPECT_GE(context.performance(), 0.0f);
}

// At 64 x 64 the image passes the 32-pixel minimum, so the refusal has to come from the engine or
// from splitting until tiles get too small. Both paths return before the counters are raised.
TEST(TiledDisparity, ADeviceThatCannotWorkFailsWithoutTouchingTheCounters) {
    ShiftedPair pair(64, 64, 0);
    DepthDeviceContext context;
    context.engine = std::make_shared<StereoOCL>();  // never bound to a device
    std::vector<float> disparity(64 * 64), cost(64 * 64);
    EXPECT_FALSE(context.estimateDisparityGPU(pair.left.data(), pair.right.data(), 64, 64, 3, 0, 32,
                                              disparity.data(), cost.data(), false, nullptr));
    EXPECT_EQ(context.sampleCount, 0u);
    EXPECT_EQ(context.performance(), 0.0f);
}

// Two tiles and two overlapping ranges over one preparation, pinned by a recorded digest at one
// and eight threads.
TEST(TiledDisparity, ProcessorTilesKeepTheirRecordedDigest) {
    // With 272 disparities from -4, the ranges are 256 from -4 and 32 from 236, sharing 236 to
    // 251. The two tiles meet at column 800.
    ShiftedPair pair(1600, 24, 9);
    for (int threads : {1, 8}) {
        stereo_test::OmpThreads scoped(threads);
        DepthDeviceContext context;
        std::vector<float> disparity(static_cast<size_t>(pair.width) * pair.height, -1.0f);
        std::vector<float> cost(disparity.size(), -1.0f);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(context.estimateDisparityCPU(pair.left.data(), pair.right.data(), pair.width, pair.height,
                                                 3, -4, 272, disparity.data(), cost.data(), nullptr));
        testing::internal::GetCapturedStdout();
        // The digest of the disparities is passed into that of the costs, so one number covers
        // both maps. As it is the same for both thread counts, the result may not depend on how
        // the work is divided.
        EXPECT_EQ(stereo_test::digestOf(cost, stereo_test::digestOf(disparity)), 3720872401715796744ull)
            << threads;
    }
}

// Records each report; throws aborted at the one numbered cancelAt (from 1).
struct RecordedProgress : ProgressCallback {
    // A report is stored before the cancel is considered, so after a cancel the size equals
    // cancelAt. The default of 0 never matches, because the size is at least 1 by then.
    std::vector<double> values;
    std::size_t cancelAt = 0;
    // Taken when the object is built, so it has to be created on the thread that starts the
    // estimation.
    std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    void progress(double percent) override {
        values.push_back(percent);
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        if (values.size() == cancelAt)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// One tile's matching reports as it goes, on the calling thread, over one and two ranges of
// disparities, without changing a bit at one and several threads; a cancel at a report inside
// it ends the estimation there.
TEST(TiledDisparity, ProcessorTilesReportInsideTheirMatchingAndStopAtACancel) {
    struct Case {
        int width, first, count;
    };
    // Both widths give a single tile. The first case needs one range, the second two, so the
    // reports also have to run on smoothly from one range to the next.
    for (const Case& c : {Case{600, 0, 64}, Case{300, -4, 272}}) {
        ShiftedPair pair(c.width, 60, 7);
        const size_t pixels = static_cast<size_t>(pair.width) * pair.height;
        // Each call uses a new context and refilled maps, so nothing carries over between runs.
        // The capture is closed on the throwing path as well, since googletest allows just one
        // capture of standard output at a time.
        auto estimate = [&](ProgressCallback* progress, std::vector<float>& disparity,
                            std::vector<float>& cost) {
            DepthDeviceContext context;
            disparity.assign(pixels, -1.0f);
            cost.assign(pixels, -1.0f);
            testing::internal::CaptureStdout();
            try {
                const bool done = context.estimateDisparityCPU(pair.left.data(), pair.right.data(),
                                                               pair.width, pair.height, 3, c.first, c.count,
                                                               disparity.data(), cost.data(), progress);
                testing::internal::GetCapturedStdout();
                return done;
            } catch (...) {
                testing::internal::GetCapturedStdout();
                throw;
            }
        };
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message()
                         << c.width << " x " << c.count << " at " << threads << " threads");
            stereo_test::OmpThreads scoped(threads);
            std::vector<float> disparity, cost, heardDisparity, heardCost;
            // Without a progress object no callback is set, which makes this the reference for the
            // run that reports.
            ASSERT_TRUE(estimate(nullptr, disparity, cost));
            RecordedProgress progress;
            ASSERT_TRUE(estimate(&progress, heardDisparity, heardCost));
            // Compared exactly, not within a tolerance: listening must not alter the result at
            // all.
            EXPECT_EQ(heardDisparity, disparity);
            EXPECT_EQ(heardCost, cost);
            EXPECT_FALSE(progress.elsewhere);
            // One tile: its report at 100 % and at least 32 before it.
            ASSERT_GE(progress.values.size(), 33u);
            EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
            // Work is already done at the first report, so a report at 0 from the preparation of
            // these small pairs would fail here.
            EXPECT_GT(progress.values.front(), 0.0);
            EXPECT_EQ(progress.values.back(), 100.0);
            // Both numbers are below the 32 reports required before the final one, so the cancel
            // falls inside the matching and not at the tile's end.
            for (size_t at : {size_t(1), size_t(16)}) {
                RecordedProgress cancel;
                cancel.cancelAt = at;
                EXPECT_THROW(estimate(&cancel, heardDisparity, heardCost), aborted) << at;
                // No report may follow the one that threw, even with several threads at work.
                EXPECT_EQ(cancel.values.size(), at);
            }
        }
    }
}

// The census of a whole pair before the first tile reports too (at 0 %, nothing matched yet), on
// the calling thread, at one and four threads, and a cancel there ends the estimation before any
// matching.
TEST(TiledDisparity, TheCensusOfTheWholePairReportsBeforeTheFirstTileAndStopsAtACancel) {
    // Over a quarter of a million pixels: the census reports inside itself.
    ShiftedPair pair(1200, 240, 5);
    // The 288000 pixels still form one tile, as (1200 + 512) / 1024 is 1 in whole numbers.
    const size_t pixels = static_cast<size_t>(pair.width) * pair.height;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        stereo_test::OmpThreads scoped(threads);
        // 0 lets the run finish, and 1 cancels at its very first report.
        for (size_t cancelAt : {size_t(0), size_t(1)}) {
            DepthDeviceContext context;
            std::vector<float> disparity(pixels, -1.0f), cost(pixels, -1.0f);
            RecordedProgress progress;
            progress.cancelAt = cancelAt;
            testing::internal::CaptureStdout();
            bool done = false, cancelled = false;
            try {
                done =
                    context.estimateDisparityCPU(pair.left.data(), pair.right.data(), pair.width, pair.height,
                                                 3, 0, 16, disparity.data(), cost.data(), &progress);
            } catch (const aborted&) {
                cancelled = true;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_FALSE(progress.elsewhere);
            if (cancelAt == 0) {
                ASSERT_TRUE(done);
                ASSERT_FALSE(progress.values.empty());
                // During the preparation tile and range are both still 0, so a report of no
                // progress comes out as exactly 0 %.
                EXPECT_EQ(progress.values.front(), 0.0);
                EXPECT_EQ(progress.values.back(), 100.0);
                EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
            } else {
                EXPECT_TRUE(cancelled);
                // The single report at 0 is what places the cancel ahead of the matching. The
                // untouched map alone would not show it, because the maps are first written once a
                // tile has finished all its ranges.
                EXPECT_EQ(progress.values, std::vector<double>{0.0});
                EXPECT_EQ(disparity, std::vector<float>(pixels, -1.0f));
            }
        }
    }
}

}  // namespace
