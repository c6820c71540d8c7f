/*
 * Tests the device matcher from its memory estimate to a complete tile. The estimate is probed
 * just inside and just outside its limits, and an object without init must refuse unsupported
 * input silently. On a machine with an OpenCL platform, a tile goes through setImages,
 * readLeftCensus and compute, and is compared with the processor's census cost followed by
 * StereoOptSG. Both sides start from equal stored maps, because compute updates disparity and
 * confidence in place.
 */
#include "processing/dense/stereo/stereo_ocl.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/semi_global.h"
#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

TEST(StereoOclFits, KeepsATenthOfTheAllocationLimitAndOfGlobalMemory) {
    const std::uint64_t huge = std::uint64_t(1) << 50;
    // 2^30: A = 2^30 - 107374182 = 966367642. Volumes of three rows and 32 disparities come in
    // steps of 6144 bytes (32 columns of pitch): 5033152 columns lie below A, one more above.
    const std::uint64_t mib = std::uint64_t(1) << 30;
    const int below = 5033152;
    EXPECT_LE(std::uint64_t(below) * 3 * 64, 966367642u);
    EXPECT_GT(std::uint64_t(below + 32) * 3 * 64, 966367642u);
    EXPECT_TRUE(stereoOclFits(mib, huge, 7, 64, 16, 1, 8, below, 3, 32));
    // One more column pads the pitch by 32, so the volume grows from 966365184 to 966371328 bytes
    // and passes the limit.
    EXPECT_FALSE(stereoOclFits(mib, huge, 7, 64, 16, 1, 8, below + 1, 3, 32));

    // A volume of exactly A bytes: M = 1024000000 gives A = 921600000 = 4800 x 3000 x 32 x 2.
    const std::uint64_t M = 1024000000;
    EXPECT_TRUE(stereoOclFits(M, huge, 7, 64, 16, 1, 8, 4800, 3000, 32));
    EXPECT_FALSE(stereoOclFits(M, huge, 7, 64, 16, 1, 8, 4801, 3000, 32));
    EXPECT_FALSE(stereoOclFits(M, huge, 7, 64, 16, 1, 8, 4800, 3001, 32));

    // Global memory: 2 (image + census + volume) + 3 maps + path tables exactly at G fits.
    const int W = 100, H = 50, cols = 64, rows = 40, D = 64;
    const std::uint64_t image = 3 * 4 * W * H, census = std::uint64_t(W) * H * 5 * 4;
    const std::uint64_t volume = 64 * rows * D * 2, map = cols * rows * 4;
    // Without the two path tables this is 2 * (60000 + 100000 + 327680) + 3 * 10240 = 1006080
    // bytes.
    const std::uint64_t need = 2 * (image + census + volume) + 3 * map + sgmPathTableBytes(cols, rows) +
                               sgmBlockPathTableBytes(cols, rows);
    const std::uint64_t exact = need * 10 / 9 + (need * 10 % 9 ? 1 : 0);  // smallest with G >= need
    ASSERT_GE(exact - exact / 10, need);
    EXPECT_TRUE(stereoOclFits(huge, exact, 7, W, H, 3, 32, cols, rows, D));
    // G / 10 rounds down, so a G a little below exact can still leave enough; the loop walks down
    // to the first one that does not. With need = 10, exact is 12, 11 still leaves 10, and 10
    // leaves only 9.
    std::uint64_t smaller = exact - 1;
    while (smaller - smaller / 10 >= need)
        --smaller;
    EXPECT_FALSE(stereoOclFits(huge, smaller, 7, W, H, 3, 32, cols, rows, D));
    // Memory is out of the question with both limits huge: two channels alone must cause the
    // refusal.
    EXPECT_FALSE(stereoOclFits(huge, huge, 7, W, H, 2, 8, cols, rows, D));
}

TEST(StereoOclInputs, RefusedBeforeAnyDeviceCall) {
    // init is not called, so each call has to return false without a bound device; the captured
    // output must stay empty as well.
    StereoOCL stereo;
    std::vector<std::uint8_t> image(64 * 32 * 2);
    std::vector<float> samples(64 * 32 * 2), maps(32 * 32);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stereo.fits(64, 32, 2, 8, 32, 32, 32));
    EXPECT_FALSE(stereo.setImages8u(image.data(), image.data(), 64, 32, 2));
    EXPECT_FALSE(stereo.setImages32f(samples.data(), samples.data(), 64, 32, 2));
    EXPECT_FALSE(stereo.compute(0, 0, 0, 32, 32, 48, maps.data(), maps.data()));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(StereoOclInputs, WithoutOpenClInitFailsWithItsMessage) {
    // A library name that should not exist makes loading fail even on machines that have OpenCL.
    resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
    StereoOCL stereo;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(stereo.init(nullptr, nullptr, nullptr, false));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Can't initialize OpenCL engine\n");
    // Undoes the replacement for the tests that follow. The checks above are EXPECT, not ASSERT,
    // so a failure there still reaches this line.
    resetOpenCLForTests();
}

class StereoOclDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!loadOpenCL())
            GTEST_SKIP() << "No OpenCL run time (libOpenCL.so.1) on this machine";
        cl_uint platforms = 0;
        if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0)
            GTEST_SKIP() << "No OpenCL platform installed";
        admitCpuDevicesForTests(true);
        const bool bound = stereo.init(nullptr, nullptr, nullptr, false);
        // Withdrawn before the assertion, so that a failed init does not leave CPU devices
        // admitted for later tests.
        admitCpuDevicesForTests(false);
        ASSERT_TRUE(bound);
    }
    StereoOCL stereo;
};

TEST_F(StereoOclDevice, TileMatchesTheProcessorPipelineAndKeepsLowerStoredCosts) {
    const int W = 128, H = 72, col0 = 24, row0 = 4, cols = 96, rows = 64, D = 64, dOff = 4;
    // Disparities lie between 20 and about 28, well inside the searched 4 to 67.
    const auto pair = stereo_test::makeStereoPair(W, H, 1, {20.0, 0.05, 0.02});
    StereoOCLParams params;
    params.P1 = 12;
    params.P2 = 200;
    stereo.setParameters(params);
    // First an 8-bit strip, then a float strip of the same shape: the image buffers must grow.
    ASSERT_TRUE(stereo.setImages8u(pair.left8u.data(), pair.right8u.data(), W, H, 1));
    ASSERT_TRUE(stereo.setImages32f(pair.left32f.data(), pair.right32f.data(), W, H, 1));

    std::vector<std::uint32_t> census;
    ASSERT_TRUE(stereo.readLeftCensus(census));
    StereoCostCensus cost(7, 255);
    ASSERT_TRUE(cost.prepare32f(pair.left32f.data(), pair.right32f.data(), 0, W, H, 1));
    // The device stores the census as planes, word k of all pixels together, while the processor
    // keeps the two words of a pixel side by side.
    for (int p = 0; p < W * H; ++p)
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(census[size_t(k) * W * H + p], cost.leftDescriptors()[size_t(p) * 2 + k]);

    const size_t n = size_t(cols) * rows;
    std::vector<float> disparity(n, -1.0f), confidence(n, FLT_MAX);
    for (size_t p = 0; p < n; p += 5)
        confidence[p] = 0.0f;  // no aggregated cost is lower: keeps its disparity
    std::vector<float> expectedDisparity = disparity, expectedConfidence = confidence;
    ASSERT_TRUE(stereo.compute(col0, row0, dOff, cols, rows, D, disparity.data(), confidence.data()));

    std::vector<std::uint16_t> volume(n * D);
    ASSERT_TRUE(cost.compute(col0, row0, dOff, cols, rows, D, volume.data()));
    // 12 and 200 repeat P1 and P2 from above; the two pipelines agree only with equal penalties.
    StereoOptSG sgm(16, 12, 200, 0, 1);
    ASSERT_TRUE(sgm.prepare32f(pair.left32f.data(), pair.right32f.data(), W, H, 1));
    ASSERT_TRUE(sgm.compute(col0, row0, dOff, cols, rows, D, volume.data(), expectedDisparity.data(),
                            expectedConfidence.data()));
    int matched = 0;
    for (size_t p = 0; p < n; ++p) {
        ASSERT_EQ(confidence[p], expectedConfidence[p]) << p;
        ASSERT_NEAR(disparity[p], expectedDisparity[p], 1e-5) << p;
        if (p % 5 == 0) {
            ASSERT_EQ(disparity[p], -1.0f);
        }
        // The seeded pixels hold 0 rather than FLT_MAX from the start, so they are left out of the
        // count of real matches.
        matched += confidence[p] != FLT_MAX && p % 5 != 0;
    }
    EXPECT_GT(matched, int(n / 2));
}

}  // namespace
