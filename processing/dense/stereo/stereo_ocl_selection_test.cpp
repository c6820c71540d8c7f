/*
 * Checks the device transposition and winner selection against the processor's StereoOptWTA and
 * against one pixel worked out by hand. The fixture binds an engine, builds one program from both
 * kernel texts and collects the uploaded buffers for release at the end. In the main test one cost
 * volume takes two paths: its transposed copy on the device feeds the selection there, while the
 * pixel-major original feeds the processor. Without a usable OpenCL device the tests are skipped.
 */
#include "processing/dense/stereo/stereo_ocl_selection.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <vector>

#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/stereo_ocl_test_support.h"
#include "processing/dense/stereo/stereo_test_scene.h"
#include "processing/dense/stereo/winner_take_all.h"

namespace {

class OclSelection : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        engine = testOclEngine(why);
        if (!engine)
            GTEST_SKIP() << why;
        program = buildTestProgram(*engine, {kStereoOclTransposeText, kStereoOclWtaText});
        ASSERT_NE(program, nullptr);
        transpose = std::make_unique<OclTransposeKernel>(*engine);
        wta = std::make_unique<OclWtaKernel>(*engine);
        ASSERT_TRUE(transpose->create(program) && wta->create(program));
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp: engine is null then, but buffers is empty and
        // program null, so neither branch touches it. The kernels go before their program, and all
        // of them while the engine they refer to is alive.
        transpose.reset();
        wta.reset();
        for (cl_mem buffer : buffers)
            engine->releaseBuffer(buffer);
        if (program)
            clReleaseProgram(program);
    }
    template <typename T>
    cl_mem upload(const std::vector<T>& data) {
        cl_mem buffer = engine->createBuffer(CL_MEM_READ_WRITE, data.size() * sizeof(T));
        buffers.push_back(buffer);
        EXPECT_TRUE(buffer && engine->writeBuffer(buffer, true, 0, data.size() * sizeof(T), data.data()));
        return buffer;
    }
    template <typename T>
    std::vector<T> download(cl_mem buffer, size_t count) {
        std::vector<T> data(count);
        EXPECT_TRUE(engine->readBuffer(buffer, true, 0, count * sizeof(T), data.data()));
        return data;
    }

    std::unique_ptr<OclEngine> engine;
    cl_program program = nullptr;
    std::unique_ptr<OclTransposeKernel> transpose;
    std::unique_ptr<OclWtaKernel> wta;
    std::vector<cl_mem> buffers;
};

TEST_F(OclSelection, TransposeAndWinnersEqualTheProcessorSelection) {
    struct Case {
        int col0, cols, rows, firstDisparity, D, lrCheck;
    };
    // Census costs tie often, which exercises the first-minimum rule; a tile at the strip's left
    // edge with a negative first disparity reaches both strip borders.
    const Case cases[] = {
        {8, 77, 40, 2, 32, 1},
        {0, 96, 33, -10, 64, 0},
        {30, 45, 20, 0, 96, 1},
    };
    const int W = 128, H = 48;
    // The plane's disparities run from about 12 to 12 + 0.04 * 128 + 0.03 * 48 = 18.6, inside the
    // searched ranges of all three cases: 2 to 33, -10 to 53 and 0 to 95.
    const auto pair = stereo_test::makeStereoPair(W, H, 1, {12.0, 0.04, 0.03});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D " << c.D << " lr " << c.lrCheck);
        StereoCostCensus cost(7, 255);
        ASSERT_TRUE(cost.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, 1));
        std::vector<std::uint16_t> volume(size_t(c.cols) * c.rows * c.D);
        ASSERT_TRUE(cost.compute(c.col0, 4, c.firstDisparity, c.cols, c.rows, c.D, volume.data()));

        // 77 columns are padded to 96 and 45 to 64; the comparison below leaves the padding out.
        const int pitch = (c.cols + 31) / 32 * 32;
        cl_mem a = upload(volume);
        cl_mem b = upload(std::vector<std::uint16_t>(size_t(pitch) * c.rows * c.D, 0));
        ASSERT_TRUE(transpose->run(a, 2 * c.D, b, 2 * pitch, c.cols, c.D, c.rows));
        const auto transposed = download<std::uint16_t>(b, size_t(pitch) * c.rows * c.D);
        for (int y = 0; y < c.rows; ++y)
            for (int k = 0; k < c.D; ++k)
                for (int x = 0; x < c.cols; ++x)
                    ASSERT_EQ(transposed[(size_t(y) * c.D + k) * pitch + x],
                              volume[(size_t(y) * c.cols + x) * c.D + k])
                        << x << "," << y << "," << k;

        // Stored results: most pixels open, some holding a cost no new winner beats.
        const size_t n = size_t(c.cols) * c.rows;
        std::vector<float> disparity(n, -1.0f), confidence(n, FLT_MAX);
        for (size_t p = 0; p < n; p += 7)
            confidence[p] = 0.0f;
        std::vector<float> expectedDisparity = disparity, expectedConfidence = confidence;
        // A curvature threshold of 0 rejects nothing, since both neighbours of a minimum cost at
        // least as much as it does. The device kernel takes no such threshold, so any other value
        // here could make the two selections differ.
        StereoOptWTA cpu(0, c.lrCheck);
        ASSERT_TRUE(cpu.prepare8u(pair.left8u.data(), pair.right8u.data(), W, H, 1));
        ASSERT_TRUE(cpu.compute(c.col0, 4, c.firstDisparity, c.cols, c.rows, c.D, volume.data(),
                                expectedDisparity.data(), expectedConfidence.data()));

        cl_mem disparities = upload(disparity), confidences = upload(confidence);
        wta->lrCheck = c.lrCheck;
        ASSERT_TRUE(wta->run(b, 2 * pitch, disparities, confidences, c.col0, c.cols, c.rows, W,
                             c.firstDisparity, c.D));
        auto gotDisparity = download<float>(disparities, n);
        auto gotConfidence = download<float>(confidences, n);
        int winners = 0;
        for (size_t p = 0; p < n; ++p) {
            // Costs are 16-bit integers, which a float holds exactly, so they must be equal. The
            // disparity carries a fraction from a float division, whose rounding may differ
            // between devices, hence the tolerance.
            ASSERT_EQ(gotConfidence[p], expectedConfidence[p]) << p;
            ASSERT_NEAR(gotDisparity[p], expectedDisparity[p], 1e-5) << p;
            winners += gotConfidence[p] != FLT_MAX && confidence[p] == FLT_MAX;
        }
        // Guards against a pass in which both sides merely reject nearly everything.
        EXPECT_GT(winners, int(n / 2));

        // Equal costs keep what is stored.
        std::vector<float> marked(gotDisparity);
        // The confidences buffer still holds the costs of the first run, so the same volume yields
        // the same winners at equal cost. Marking the disparities shows whether the kernel writes
        // on a tie: a comparison with <= would replace 1234 by the old disparity.
        for (size_t p = 0; p < n; ++p)
            if (gotConfidence[p] != FLT_MAX)
                marked[p] = 1234.0f;
        ASSERT_TRUE(engine->writeBuffer(disparities, true, 0, n * sizeof(float), marked.data()));
        ASSERT_TRUE(wta->run(b, 2 * pitch, disparities, confidences, c.col0, c.cols, c.rows, W,
                             c.firstDisparity, c.D));
        EXPECT_EQ(download<float>(disparities, n), marked);
    }
}

TEST_F(OclSelection, SubPixelOffsetLeansTowardsTheCheaperNeighbour) {
    // One pixel, one row of D = 32 costs in disparity-major form: minimum 10 at index 5 with
    // neighbours 12 (l = 2) and 16 (r = 6).
    const int D = 32, pitch = 32;
    std::vector<std::uint16_t> transposed(size_t(pitch) * D, 100);
    transposed[4 * pitch] = 12;
    transposed[5 * pitch] = 10;
    transposed[6 * pitch] = 16;
    cl_mem b = upload(transposed);
    cl_mem disparities = upload(std::vector<float>(1, 0.0f));
    cl_mem confidences = upload(std::vector<float>(1, FLT_MAX));
    wta->lrCheck = 0;
    // From column 40, disparities 3 to 34 lead to right columns 37 down to 6, all inside the strip
    // of 64.
    ASSERT_TRUE(wta->run(b, 2 * pitch, disparities, confidences, 40, 1, 1, 64, 3, D));
    // x = 1/3 gives (1/9 + 1/3 - 2) / 4 = -0.3889, so the result is 7.6111: below 8, towards the
    // neighbour that costs 12.
    const float x = 2.0f / 6.0f;
    EXPECT_NEAR(download<float>(disparities, 1)[0], 3 + 5 + (x * x + x - 2.0f) / 4.0f, 1e-6);
    EXPECT_EQ(download<float>(confidences, 1)[0], 10.0f);
    // 48 disparities make source rows of 96 bytes, no multiple of 64, so run returns before it
    // sets an argument.
    EXPECT_FALSE(transpose->run(b, 2 * 48, b, 2 * pitch, 1, 48, 1));
}

}  // namespace
