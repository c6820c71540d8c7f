/*
 * Checks the path tables on the host, then the device aggregation against the processor optimiser.
 * The table tests need no device: they walk each path by its offsets and compare coverage, step
 * pattern and the closing zero entries. The fixture tests build the memzero and aggregation
 * program on an OpenCL device and are skipped when no engine is obtained. There the same census
 * volume goes through StereoOptSG and through OclAggregationKernels, and the two path sums must
 * agree in each element.
 */
#include "processing/dense/stereo/stereo_ocl_aggregation.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <set>
#include <vector>

#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/semi_global.h"
#include "processing/dense/stereo/stereo_ocl_test_support.h"
#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

TEST(OclPathTables, RowsOfDirectionZeroCrossTheTile) {
    const int cols = 40, rows = 32;
    const auto table = sgmDevicePaths(0, cols, rows);
    ASSERT_EQ(table.size(), size_t(8 * cols + 8 * rows + 48));
    // Start offsets are row * 40 here, so dividing by cols gives the row; the set exposes two
    // paths that share one.
    std::set<int> starts;
    for (int p = 0; p < rows; ++p) {
        EXPECT_EQ(table[4 * p + 1], cols);
        EXPECT_EQ(table[4 * p] % cols, 0);
        EXPECT_EQ(table[4 * p + 2], 1);
        EXPECT_EQ(table[4 * p + 3], 1);
        starts.insert(table[4 * p] / cols);
    }
    EXPECT_EQ(starts.size(), size_t(rows));
    EXPECT_EQ(table[4 * rows + 1], 0);  // the first zero entry
}

TEST(OclPathTables, KnightMovesStartAtColumnZeroAndEvenTopColumns) {
    const int cols = 40, rows = 32;
    const auto table = sgmDevicePaths(8, cols, rows);
    std::set<std::pair<int, int>> starts;
    // The walk over the table has no count to go by: it ends at the first entry of length 0, so
    // the trailing zero entries are what stops it.
    for (size_t p = 0; table[4 * p + 1] != 0; ++p)
        starts.emplace(table[4 * p] % cols, table[4 * p] / cols);
    std::set<std::pair<int, int>> expected;
    for (int v = 0; v < rows; ++v)
        expected.emplace(0, v);
    // Two steps move a path two columns right and one row down. The path from (0, 0) therefore
    // also covers (1, 0), and the next top pixel without a predecessor is (2, 0). Pixel (0, 0)
    // belongs to both loops, so the set holds 32 + 20 - 1 = 51 starts.
    for (int u = 0; u < cols; u += 2)
        expected.emplace(u, 0);
    EXPECT_EQ(starts, expected);
    // A path from column 0 steps one right, then one right and one down.
    for (size_t p = 0; table[4 * p + 1] != 0; ++p)
        if (table[4 * p] == 5 * cols) {
            // Offsets are di + cols * dj, so one right is 1 and one right and down is 1 + 40 = 41.
            EXPECT_EQ(table[4 * p + 2], 1);
            EXPECT_EQ(table[4 * p + 3], 1 + cols);
        }
}

TEST(OclPathTables, EveryDirectionVisitsEachPixelOnceInBothForms) {
    struct Size {
        int cols, rows;
    };
    // An even tile, one with both sides odd and a square one: with two alternating steps, the
    // parity of the sides decides which border pixels start a path.
    for (const Size s : {Size{40, 32}, Size{33, 35}, Size{32, 32}}) {
        for (int k = 0; k < 16; ++k) {
            SCOPED_TRACE(testing::Message() << s.cols << "x" << s.rows << " direction " << k);
            const auto table = sgmDevicePaths(k, s.cols, s.rows);
            const auto blocks = sgmDeviceBlockPaths(k, s.cols, s.rows);
            ASSERT_EQ(blocks.size(), sgmBlockPathTableBytes(s.cols, s.rows) / 4);
            std::vector<int> visits(size_t(s.cols) * s.rows, 0);
            size_t p = 0;
            for (; table[4 * p + 1] != 0; ++p) {
                const int* e = &table[4 * p];
                const int* b = &blocks[6 * p];
                // Entry p must describe the same path in both tables, so the order of the paths is
                // compared as well as their geometry.
                ASSERT_EQ(e[0], b[1] * s.cols + b[0]);
                int o = e[0], i = b[0], j = b[1];
                for (int step = 0; step < e[1]; ++step) {
                    ASSERT_EQ(o, j * s.cols + i);
                    ++visits[size_t(o)];
                    // Even steps take the first step offset and odd steps the second. The linear
                    // offset alone cannot show a path leaving sideways, since column cols of one
                    // row is column 0 of the next; the separate column and row can.
                    o += e[2 + (step & 1)];
                    i += b[2 + (step & 1)];
                    j += b[4 + (step & 1)];
                }
                // After the last step the position must lie outside, which shows that the stored
                // length does not end the path early.
                EXPECT_FALSE(i >= 0 && i < s.cols && j >= 0 && j < s.rows);  // the walk ends at the border
            }
            for (size_t z = p; z < p + 16; ++z)
                ASSERT_EQ(table[4 * z + 1], 0);
            for (size_t z = 6 * p; z < 6 * (p + 16); ++z)
                ASSERT_EQ(blocks[z], 0);
            // Counting the pixels visited exactly once catches both gaps and overlaps; an overlap
            // would add a path's costs to a pixel twice.
            EXPECT_EQ(std::count(visits.begin(), visits.end(), 1), long(visits.size()));
        }
    }
}

class OclAggregation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        engine = testOclEngine(why);
        if (!engine)
            GTEST_SKIP() << why;
        program = buildTestProgram(*engine, {kStereoOclMemzeroText, kStereoOclAggregationText});
        ASSERT_NE(program, nullptr);
        aggregation = std::make_unique<OclAggregationKernels>(*engine);
        ASSERT_TRUE(aggregation->create(program));
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too, so program may still be
        // null and buffers empty here. The launcher goes first because it keeps a reference to the
        // engine.
        aggregation.reset();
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

    std::unique_ptr<OclEngine> engine;
    cl_program program = nullptr;
    std::unique_ptr<OclAggregationKernels> aggregation;
    std::vector<cl_mem> buffers;
};

TEST_F(OclAggregation, SumsEqualTheProcessorOptimiserPaths) {
    struct Case {
        int D, groupLimit, channels;
        bool floatSamples;
    };
    // 64 and 256: fixed-width kernels; 96: one block per path; 256 under a group limit of 128:
    // two blocks. Diagonal directions have an odd path count.
    const Case cases[] = {
        {64, 0, 1, false},
        {256, 0, 3, true},
        {96, 0, 3, false},
        {256, 128, 1, true},
    };
    // The tile covers columns 20 to 115 and rows 4 to 67 of the 128 x 72 strip, so strip and tile
    // coordinates differ and mixing them up changes the sums.
    const int W = 128, H = 72, col0 = 20, row0 = 4, cols = 96, rows = 64, dOff = -4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D " << c.D);
        // Set for each case, since all cases share one launcher and a limit of 128 would otherwise
        // carry over.
        aggregation->pathGroupLimit = uint64_t(c.groupLimit);
        const auto pair = stereo_test::makeStereoPair(W, H, c.channels, {10.0, 0.05, 0.02});
        StereoCostCensus cost(7, 255);
        StereoOptSG sgm(16, 12, 200, 0, 0);
        if (c.floatSamples) {
            ASSERT_TRUE(cost.prepare32f(pair.left32f.data(), pair.right32f.data(), 0, W, H, c.channels));
            ASSERT_TRUE(sgm.prepare32f(pair.left32f.data(), pair.right32f.data(), W, H, c.channels));
        } else {
            ASSERT_TRUE(cost.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, c.channels));
            ASSERT_TRUE(sgm.prepare8u(pair.left8u.data(), pair.right8u.data(), W, H, c.channels));
        }
        std::vector<std::uint16_t> volume(size_t(cols) * rows * c.D);
        ASSERT_TRUE(cost.compute(col0, row0, dOff, cols, rows, c.D, volume.data()));
        std::vector<float> disparity(size_t(cols) * rows, FLT_MAX), confidence(disparity);
        ASSERT_TRUE(sgm.compute(col0, row0, dOff, cols, rows, c.D, volume.data(), disparity.data(),
                                confidence.data()));

        cl_mem a = upload(volume);
        // The scratch volume starts with a non-zero pattern, so a sum that relied on its initial
        // content would differ from the expected one.
        cl_mem b = upload(std::vector<std::uint16_t>(volume.size(), 0x5555));
        cl_mem image = c.floatSamples ? upload(pair.left32f) : upload(pair.left8u);
        cl_mem p2 = upload(std::vector<std::uint32_t>(size_t(cols) * rows, 0));
        cl_mem paths = upload(std::vector<std::uint8_t>(sgmPathTableBytes(cols, rows), 0));
        cl_mem blockPaths = upload(std::vector<std::uint8_t>(sgmBlockPathTableBytes(cols, rows), 0));
        // These repeat the 12, 200 and 16 given to the processor optimiser above; the launcher's
        // defaults for P1 and P2 need not match.
        aggregation->P1 = 12;
        aggregation->P2 = 200;
        aggregation->numPaths = 16;
        ASSERT_TRUE(aggregation->run(a, b, image, p2, paths, blockPaths, col0, row0, cols, rows, W, H,
                                     c.channels, c.floatSamples ? 32 : 8, c.D));
        std::vector<std::uint16_t> sums(volume.size());
        // The sums are read from the volume that held the costs, because the aggregation works in
        // place.
        ASSERT_TRUE(engine->readBuffer(a, true, 0, sums.size() * 2, sums.data()));
        const std::uint16_t* expected = sgm.summedVolume();
        // Volumes are pixel-major: with D = 64, element 130 is pixel 2, disparity 2.
        for (size_t i = 0; i < sums.size(); ++i)
            ASSERT_EQ(sums[i], expected[i]) << "pixel " << i / c.D << " disparity " << i % c.D;
    }
}

TEST_F(OclAggregation, RefusesPartialDisparityBlocks) {
    // 48 is one and a half blocks of 32 disparities.
    EXPECT_FALSE(aggregation->run(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 32, 32, 64, 32,
                                  1, 8, 48));
}

}  // namespace
