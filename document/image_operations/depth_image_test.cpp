#include "document/image_operations/depth_image.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

std::vector<float> weightsOf(const std::vector<float>& depths, uint64_t w, uint64_t h, bool parallel) {
    const DepthImage img{w, h, depths.data()};
    std::vector<float> out(depths.size(), -5.0f);
    img.borderWeights(out.data(), parallel);
    return out;
}

TEST(DepthImageBorderWeights, DistanceToTheNearestEmptyPixel) {
    // 1000 wide, one empty pixel at (500, 2): the weight reaches 1 at 20 pixels.
    const uint64_t w = 1000, h = 5;
    std::vector<float> depths(w * h, 3.0f);
    depths[2 * w + 500] = 0.0f;
    depths[4 * w + 900] = std::numeric_limits<float>::quiet_NaN();  // a NaN counts as a depth
    const std::vector<float> out = weightsOf(depths, w, h, true);
    const struct {
        uint64_t x, y;
        float expected;
    } cases[] = {
        {500, 2, 1e-6f}, {510, 2, 0.5f},  {490, 2, 0.5f}, {506, 2 + 2, std::sqrt(40.0f) * 0.05f},
        {519, 2, 0.95f}, {520, 2, 1.0f},  {530, 2, 1.0f}, {0, 0, 1.0f},
        {900, 4, 1.0f},  {501, 2, 0.05f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(out[c.y * w + c.x], c.expected) << c.x << "," << c.y;
}

TEST(DepthImageBorderWeights, AllEmptyAndNoEmptyPixel) {
    const std::vector<float> empty = weightsOf(std::vector<float>(12, 0.0f), 4, 3, false);
    for (float v : empty)
        EXPECT_EQ(v, 1e-6f);
    const std::vector<float> full = weightsOf(std::vector<float>(12, 7.0f), 4, 3, true);
    for (float v : full)
        EXPECT_EQ(v, 1.0f);
    // Nothing to do for an empty image or missing buffers.
    float untouched = -5.0f;
    DepthImage{0, 3, empty.data()}.borderWeights(&untouched, true);
    DepthImage{4, 3, nullptr}.borderWeights(&untouched, true);
    EXPECT_EQ(untouched, -5.0f);
}

TEST(DepthImageBorderWeights, ParallelEqualsSerialBitForBit) {
    const uint64_t w = 301, h = 157;
    std::vector<float> depths(w * h);
    uint32_t state = 99;
    for (float& d : depths) {
        state = state * 1664525u + 1013904223u;
        d = (state >> 24) < 3 ? 0.0f : 1.0f + (state >> 20) % 50;
    }
    const std::vector<float> serial = weightsOf(depths, w, h, false);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    const std::vector<float> parallel = weightsOf(depths, w, h, true);
    omp_set_num_threads(threads);
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
    int between = 0;
    for (float v : serial)
        between += v > 1e-6f && v < 1.0f;
    EXPECT_GT(between, 1000);
}

}  // namespace
