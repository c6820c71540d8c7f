/*
 * Checks the depth fusion on small synthetic images whose answers can be worked out by hand, then
 * on pseudo-random ones where only equality between runs matters. `filled` builds the constant
 * images that the tests then punch holes in or overwrite. The later tests change the OpenMP thread
 * count, compare results bit for bit with a single-threaded run, and put the old count back.
 */
#include "processing/dense/pair_depth_fusion.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "processing/dense/dense_test_scene.h"

namespace {

using namespace dense_test;

// A W x H image of the reference camera (f = 1000, centre at the origin) filled with value.
std::shared_ptr<DepthImage> filled(uint64_t W, uint64_t H, float value) {
    auto d = std::make_shared<DepthImage>(W, H);
    // Focal length 1000 makes the tolerance easy to work out: 4 * 10 / 1000 = 0.04 at depth 10.
    d->camera = CorrectedCalibration(frameCalibration(W, H, 1000.0));
    d->transform = translation({0, 0, 0});
    std::fill(d->data, d->data + W * H, value);
    return d;
}

TEST(MergePairDepths, WeightedMedianByBaselineAndTolerance) {
    Cameras cameras;
    const Calibration cal = frameCalibration(10, 10, 1000.0);
    // The centres lie 1, 1 and 3 from the origin along different axes and in both directions, as
    // only the distance may count.
    const std::vector<std::shared_ptr<CameraBase>> byBaseline = {cameras.add(cal, translation({1, 0, 0})),
                                                                 cameras.add(cal, translation({0, -1, 0})),
                                                                 cameras.add(cal, translation({0, 0, 3}))};
    const struct {
        const char* name;
        std::vector<float> depths;
        bool withCameras;
        float expected;
    } cases[] = {
        // Half the baseline sum is 2.5, so the median is 14; the tolerance 0.056 keeps only it.
        {"10, 10.01, 14 with baselines 1, 1, 3", {10.0f, 10.01f, 14.0f}, true, 14.0f},
        // Without cameras every baseline is 1: the median 10, within 0.04 of only itself.
        {"10 and 20 with equal baselines", {10.0f, 20.0f}, false, 10.0f},
        // Equal baselines: the median 10.01, and 10 lies within its 0.04 too.
        {"10, 10.01, 14 with equal baselines", {10.0f, 10.01f, 14.0f}, false, 10.005f},
        {"10 and 20 with baselines 1 and 3", {10.0f, 0.0f, 20.0f}, true, 20.0f},
        {"an empty pair is no candidate", {0.0f, 20.0f}, false, 20.0f},
    };
    // Constant images of equal size have equal border weights wherever they hold a depth, so
    // baseline and tolerance alone decide these cases. In the fourth, the empty middle image drops
    // out, leaving baselines 1 and 3: half is 2, the walk passes 10 and the median is 20.
    for (const auto& c : cases) {
        std::vector<std::shared_ptr<DepthImage>> images;
        for (float d : c.depths)
            images.push_back(filled(3, 3, d));
        DepthImage result;
        // The camera count must equal the image count or the merge refuses, so each case takes
        // just the first few cameras.
        const std::vector<std::shared_ptr<CameraBase>> someCameras(byBaseline.begin(),
                                                                   byBaseline.begin() + c.depths.size());
        ASSERT_TRUE(mergePairDepths(images, c.withCameras ? &someCameras : nullptr, result)) << c.name;
        ASSERT_EQ(result.width, 3u);
        // Index 4 is the centre of the 3 x 3 image.
        EXPECT_NEAR(result.data[4], c.expected, 1e-5) << c.name;
    }
}

TEST(MergePairDepths, SamplesNextToHolesGiveWay) {
    // 200 wide: a sample beside a hole weighs 50 / 200 = 0.25, under half of another's 1.
    auto nearHole = filled(200, 3, 10.0f), clear = filled(200, 3, 20.0f);
    nearHole->data[1 * 200 + 99] = 0.0f;
    DepthImage result;
    ASSERT_TRUE(mergePairDepths({nearHole, clear}, nullptr, result));
    // Were the weaker sample kept, the tie between equal baselines would make 10 the median and
    // the result, so 20 proves it was dropped before the median.
    EXPECT_EQ(result.data[1 * 200 + 100], 20.0f);
    // In the hole itself only the other image has a sample.
    EXPECT_EQ(result.data[1 * 200 + 99], 20.0f);
}

TEST(MergePairDepths, OneImagePassesThroughAndMismatchesFail) {
    auto one = filled(4, 3, 7.5f);
    one->data[5] = 0.0f;
    // An offset unlike the one `filled` sets shows that the transform is taken from the image.
    one->transform(0, 3) = 2.0;
    DepthImage result;
    ASSERT_TRUE(mergePairDepths({one}, nullptr, result));
    // A bitwise comparison also requires the hole at index 5 to stay exactly zero.
    EXPECT_EQ(std::memcmp(result.data, one->data, 12 * sizeof(float)), 0);
    EXPECT_EQ(result.transform(0, 3), 2.0);
    EXPECT_EQ(result.camera.fx, 1000.0);

    // A 1 x 1 result holding 3 would reveal a resize or a write by any of the refused calls.
    DepthImage untouched(1, 1);
    untouched.data[0] = 3.0f;
    Cameras cameras;
    const std::vector<std::shared_ptr<CameraBase>> oneCamera = {
        cameras.add(frameCalibration(4, 3, 1000.0), translation({1, 0, 0}))};
    EXPECT_FALSE(mergePairDepths({}, nullptr, untouched));
    // Two images but one camera; the next two calls differ from the first image in height alone,
    // then in width alone.
    EXPECT_FALSE(mergePairDepths({one, filled(4, 3, 1.0f)}, &oneCamera, untouched));
    EXPECT_FALSE(mergePairDepths({one, filled(4, 2, 1.0f)}, nullptr, untouched));
    EXPECT_FALSE(mergePairDepths({one, filled(3, 3, 1.0f)}, nullptr, untouched));
    EXPECT_EQ(untouched.width, 1u);
    EXPECT_EQ(untouched.data[0], 3.0f);
}

TEST(MergePairDepths, SameResultAtAnyThreadCount) {
    std::vector<std::shared_ptr<DepthImage>> images;
    // A fixed seed and wrapping 32-bit arithmetic repeat the same images on each run.
    uint32_t state = 3;
    for (int i = 0; i < 5; ++i) {
        auto d = filled(257, 131, 0.0f);
        for (uint64_t p = 0; p < 257 * 131; ++p) {
            // About one pixel in 32 becomes a hole. The others span 10 to 10.0999, wider than the
            // tolerance of about 0.04, so the samples at a pixel do not all pass and the order of
            // selection and summing matters.
            state = state * 1664525u + 1013904223u;
            d->data[p] = (state >> 27) == 0 ? 0.0f : 10.0f + ((state >> 12) % 1000) * 0.0001f;
        }
        images.push_back(d);
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    DepthImage serial;
    mergePairDepths(images, nullptr, serial);
    for (int n : {2, 7}) {
        omp_set_num_threads(n);
        DepthImage parallel;
        mergePairDepths(images, nullptr, parallel);
        EXPECT_EQ(std::memcmp(serial.data, parallel.data, 257 * 131 * sizeof(float)), 0) << n;
    }
    omp_set_num_threads(threads);
    // Results full of holes would also compare equal, so this asks for more than 30,300 valid
    // pixels of 33,667.
    EXPECT_GT(serial.validCount(), 257u * 131u * 9 / 10);
}

// A report after each image's weights and between pieces of pixels, on the calling thread; the
// same bits with the reports at any thread count, and a throw from a report, in the weights or in
// the fusion, stops the merge.
TEST(MergePairDepths, ReportsBetweenImagesAndPiecesAndStopsAtAThrow) {
    // 400 x 400 is 160,000 pixels, more than two pieces of 65,536, so there are gaps between
    // pieces for reports to fall in.
    std::vector<std::shared_ptr<DepthImage>> images;
    uint32_t state = 5;
    for (int i = 0; i < 3; ++i) {
        auto d = filled(400, 400, 0.0f);
        for (uint64_t p = 0; p < 400 * 400; ++p) {
            state = state * 1664525u + 1013904223u;
            d->data[p] = (state >> 27) == 0 ? 0.0f : 10.0f + ((state >> 12) % 1000) * 0.0001f;
        }
        images.push_back(d);
    }
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    // The reference runs on one thread and without reports, so the comparison below covers both
    // differences at once.
    DepthImage quiet;
    ASSERT_TRUE(mergePairDepths(images, nullptr, quiet));
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        omp_set_num_threads(n);
        DepthImage heard;
        // A plain counter is enough because reports come on the calling thread only.
        int reports = 0;
        ASSERT_TRUE(mergePairDepths(images, nullptr, heard, [&] { ++reports; }));
        EXPECT_EQ(std::memcmp(quiet.data, heard.data, 400 * 400 * sizeof(float)), 0);
        // An image's weights each, and at least one for every two pieces of 65,536 pixels.
        EXPECT_GE(reports, 3 + 400 * 400 / (2 * 65536));
        // The bound above works out at 3 + 1 = 4 reports, so a fourth call surely comes and both
        // stops are reached. The first falls within or just after the first image's weights.
        for (const int stopAt : {1, 4}) {
            SCOPED_TRACE(stopAt);
            int calls = 0;
            DepthImage stopped;
            EXPECT_THROW(mergePairDepths(images, nullptr, stopped,
                                         [&] {
                                             if (++calls == stopAt)
                                                 throw std::runtime_error("stop");
                                         }),
                         std::runtime_error);
            // Equality shows that no further report follows the one that threw.
            EXPECT_EQ(calls, stopAt);
        }
    }
    // The setting outlasts the test, so later tests would otherwise run with three threads.
    omp_set_num_threads(threads);
}

}  // namespace
