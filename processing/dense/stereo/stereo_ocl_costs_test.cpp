/*
 * Compares the device cost kernels with processor results and checks the inflation of stored
 * program text. The fixture builds one program from the census, box filter and Hamming pieces and
 * hands it to three launchers, skipping its tests when no engine is obtained. Census output feeds
 * the Hamming kernel as it does in use, so an error in the descriptors is reported before the
 * costs are compared. The box filter is checked against a direct window sum, and the inflation
 * test needs no device.
 */
#include "processing/dense/stereo/stereo_ocl_costs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "processing/dense/stereo/census_cost.h"
#include "processing/dense/stereo/stereo_ocl_test_support.h"
#include "processing/dense/stereo/stereo_test_scene.h"

namespace {

// An engine, the cost program and its launchers on the machine's OpenCL device.
class OclCosts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        engine = testOclEngine(why);
        if (!engine)
            GTEST_SKIP() << why;
        program =
            buildTestProgram(*engine, {kStereoOclCensusText, kStereoOclBoxFilterText, kStereoOclHammingText});
        ASSERT_NE(program, nullptr);
        census = std::make_unique<OclCensusKernels>(*engine);
        hamming = std::make_unique<OclHammingKernel>(*engine);
        box = std::make_unique<OclBoxFilterKernel>(*engine);
        ASSERT_TRUE(census->create(program) && hamming->create(program) && box->create(program));
    }
    void TearDown() override {
        // The launchers refer to the engine and the buffers are released through it, so both go
        // while it still exists. A skipped SetUp leaves program null and the buffer list empty.
        census.reset();
        hamming.reset();
        box.reset();
        for (cl_mem buffer : buffers)
            engine->releaseBuffer(buffer);
        if (program)
            clReleaseProgram(program);
    }

    template <typename T>
    cl_mem upload(const std::vector<T>& data) {
        cl_mem buffer = engine->createBuffer(CL_MEM_READ_WRITE, data.size() * sizeof(T));
        // Recorded for TearDown, so tests never release a buffer themselves.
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

    // Device census of the pair's images, plane-major, both sides.
    template <typename T>
    bool deviceCensus(const std::vector<T>& left, const std::vector<T>& right, int W, int H, int channels,
                      int words, cl_mem& leftDescriptors, cl_mem& rightDescriptors) {
        // Despite its name the vector holds a non-zero pattern, so descriptor words that the
        // kernel fails to write show up in the comparison.
        const std::vector<std::uint32_t> zero(size_t(W) * H * words, 0xDEADBEEFu);
        leftDescriptors = upload(zero);
        rightDescriptors = upload(zero);
        // 8 for byte samples and 32 for float ones, which selects the census kernel together with
        // the channel count.
        const int bits = int(sizeof(T)) * 8;
        return census->run(upload(left), leftDescriptors, W, H, channels, bits, 7) &&
               census->run(upload(right), rightDescriptors, W, H, channels, bits, 7);
    }

    std::unique_ptr<OclEngine> engine;
    cl_program program = nullptr;
    std::unique_ptr<OclCensusKernels> census;
    std::unique_ptr<OclHammingKernel> hamming;
    std::unique_ptr<OclBoxFilterKernel> box;
    std::vector<cl_mem> buffers;
};

// Float samples on a coarse grid, so window samples equal to the centre occur.
std::vector<float> quantised(std::vector<float> v) {
    for (float& x : v)
        x = std::round(x * 8.0f) / 8.0f;
    return v;
}

TEST_F(OclCosts, CensusAndHammingEqualTheProcessorComponents) {
    struct Case {
        int width, height, channels;
        bool floatSamples;
        int firstDisparity, matchMax;
    };
    // Sizes not multiples of 16 leave partial work groups; a negative first disparity and a
    // small cap reach the right border and the truncation.
    const Case cases[] = {
        {96, 64, 1, false, 0, 255},
        {83, 45, 3, false, -8, 255},
        {96, 64, 1, true, 4, 20},
        {70, 37, 3, true, -20, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " c" << c.channels
                                        << (c.floatSamples ? " float" : " 8-bit"));
        const auto pair = stereo_test::makeStereoPair(c.width, c.height, c.channels, {6.0, 0.05, 0.02});
        // The window size 7 must be the same here, in the processor component and in deviceCensus,
        // or the word counts disagree.
        const int W = c.width, H = c.height, words = censusWordsPerPixel(7, c.channels);
        StereoCostCensus cpu(7, c.matchMax);
        cl_mem leftDescriptors = nullptr, rightDescriptors = nullptr;
        if (c.floatSamples) {
            // Both sides get the same rounded samples; rounding only one would change the centre
            // comparisons and so the descriptors.
            const auto left = quantised(pair.left32f), right = quantised(pair.right32f);
            ASSERT_TRUE(cpu.prepare32f(left.data(), right.data(), 0, W, H, c.channels));
            ASSERT_TRUE(
                deviceCensus(left, right, W, H, c.channels, words, leftDescriptors, rightDescriptors));
        } else {
            ASSERT_TRUE(cpu.prepare8u(pair.left8u.data(), pair.right8u.data(), 0, W, H, c.channels));
            ASSERT_TRUE(deviceCensus(pair.left8u, pair.right8u, W, H, c.channels, words, leftDescriptors,
                                     rightDescriptors));
        }
        // The layouts differ: the device stores word k of all pixels together, at k * W * H + p,
        // while the processor keeps the words of a pixel together, at p * words + k.
        const auto device = download<std::uint32_t>(leftDescriptors, size_t(W) * H * words);
        for (int p = 0; p < W * H; ++p)
            for (int k = 0; k < words; ++k)
                ASSERT_EQ(device[size_t(k) * W * H + p], cpu.leftDescriptors()[size_t(p) * words + k])
                    << "pixel " << p << " word " << k;

        // A tile inside the strip, away from its origin.
        const int col0 = 5, row0 = 3, cols = W - 9, rows = H - 7, D = 64;
        // The disparity range and the cap are members, not arguments of run, so they must be set
        // before it. The tile starts at (5, 3) and ends four pixels short of the strip's right and
        // bottom edges.
        hamming->firstDisparity = c.firstDisparity;
        hamming->disparityCount = D;
        hamming->matchMax = c.matchMax;
        // The fill value 0xABCD is 43981, far above each matchMax used, so a cost left unwritten
        // cannot pass for a real one.
        cl_mem volume = upload(std::vector<std::uint16_t>(size_t(cols) * rows * D, 0xABCD));
        ASSERT_TRUE(
            hamming->run(leftDescriptors, rightDescriptors, volume, col0, row0, cols, rows, W, H, words));
        std::vector<std::uint16_t> expected(size_t(cols) * rows * D);
        // In the last case, disparity -20 at strip column 65 asks for right column 85 of a strip
        // 70 wide, so both sides must give the cap of 60 there.
        ASSERT_TRUE(cpu.compute(col0, row0, c.firstDisparity, cols, rows, D, expected.data()));
        EXPECT_EQ(download<std::uint16_t>(volume, expected.size()), expected);
    }
}

TEST_F(OclCosts, HammingNeedsWholeBlocksOfThirtyTwoDisparities) {
    hamming->disparityCount = 48;
    // The launcher tests 48 % 32 before it sets any argument, so the null buffers never reach the
    // engine.
    EXPECT_FALSE(hamming->run(nullptr, nullptr, nullptr, 0, 0, 32, 32, 64, 32, 2));
}

TEST_F(OclCosts, BoxFilterSumsTheWindowWithRepeatedBorders) {
    const int cols = 37, rows = 33, D = 32;
    std::vector<std::uint16_t> costs(size_t(cols) * rows * D);
    // Scrambled but repeatable costs from 0 to 255. The largest window then sums to at most 15 *
    // 15 * 255 = 57375, which fits the 16 bits that each cost has in its shared word.
    for (size_t i = 0; i < costs.size(); ++i)
        costs[i] = std::uint16_t((i * 2654435761u >> 7) % 256);
    struct Case {
        int width, height;
    };
    // A square window, one with unequal sides that would expose swapped axes, and one of width 1,
    // whose x pass has radius 0. The shortest line, 33, is longer than the largest window.
    for (const Case& c : {Case{15, 15}, Case{5, 3}, Case{1, 7}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // Uploaded afresh for each window, because the filter overwrites its input volume with the
        // result.
        cl_mem a = upload(costs);
        cl_mem b = upload(std::vector<std::uint16_t>(costs.size(), 0));
        box->width = c.width;
        box->height = c.height;
        ASSERT_TRUE(box->run(a, b, cols, rows, D));
        const auto device = download<std::uint16_t>(a, costs.size());
        const int rx = (c.width - 1) / 2, ry = (c.height - 1) / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                for (int k = 0; k < D; ++k) {
                    // Clamping repeats the edge sample: at x = 0 with radius 7, the eight
                    // positions from -7 to 0 all read column 0.
                    unsigned sum = 0;
                    for (int v = y - ry; v <= y + ry; ++v)
                        for (int u = x - rx; u <= x + rx; ++u)
                            sum += costs[(size_t(std::clamp(v, 0, rows - 1)) * cols +
                                          std::clamp(u, 0, cols - 1)) *
                                             D +
                                         k];
                    ASSERT_EQ(device[(size_t(y) * cols + x) * D + k], sum) << x << "," << y << "," << k;
                }
    }
}

// The truncated case drops the last 8 bytes, the gzip trailer with checksum and length. Its rfind
// from position 0 returns 0 when the result is a prefix of the text.
TEST(OclProgramSource, InflatesGzipAndPassesTextThrough) {
    const std::string text = "__kernel void k(__global int* a) { a[0] = 1; }\n";
    std::vector<unsigned char> compressed(1024);
    z_stream stream{};
    // Window bits 31 mean a 15-bit window plus 16 for the gzip wrapper, which gives the 1F 8B
    // start that the loader looks for.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = compressed.data();
    stream.avail_out = uInt(compressed.size());
    // One call with Z_FINISH ends the stream only if the output fits, which 1024 bytes allow for
    // this short text.
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);

    EXPECT_EQ(loadProgramSource(compressed.data(), compressed.size()), text);
    const auto* plain = reinterpret_cast<const unsigned char*>(text.data());
    EXPECT_EQ(loadProgramSource(plain, text.size()), text);
    // One byte is too short to hold the magic, so the result is empty even for plain text.
    EXPECT_EQ(loadProgramSource(plain, 1), "");
    EXPECT_EQ(loadProgramSource(compressed.data(), 1), "");
    // A truncated stream keeps what was inflated before the data ran out.
    EXPECT_EQ(text.rfind(loadProgramSource(compressed.data(), compressed.size() - 8), 0), 0u);
    // The stored pieces are compressed and inflate to kernel text.
    EXPECT_EQ(kStereoOclHammingText.data[0], 0x1F);
    // Finding the kernel's declaration shows that the piece inflates to source with the name that
    // OclHammingKernel::create asks for.
    EXPECT_NE(loadProgramSource(kStereoOclHammingText.data, kStereoOclHammingText.size)
                  .find("__kernel void hamming"),
              std::string::npos);
}

}  // namespace
