#include "processing/features/harris.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The Gaussian integration (sigma 2.4) puts the response peak about 1.4 px inside the square
// along each axis, on the corner's bisector.
TEST(Harris, OneCornerNearEachVertexOfASquare) {
    const int side = 64;
    std::vector<float> image(side * side, 0.1f);
    for (int r = 16; r < 48; ++r)
        for (int c = 16; c < 48; ++c)
            image[r * side + c] = 0.9f;
    Harris harris(1, 1e-10f, 0.06f);
    FeatureSet out;
    ASSERT_TRUE(harris.detect(image.data(), side, side, side, out));
    EXPECT_EQ(out.width, static_cast<std::uint64_t>(side));
    ASSERT_EQ(out.size(), 4u);
    const float vertices[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    for (const auto& v : vertices) {
        int near = 0;
        for (std::uint64_t i = 0; i < out.size(); ++i) {
            const Keypoint& k = out.keypoints()[i];
            if (std::hypot(k.x - v[0], k.y - v[1]) <= 2.1f) {
                ++near;
                EXPECT_NEAR(std::fabs(k.x - v[0]), std::fabs(k.y - v[1]), 1e-3f);
                EXPECT_EQ(k.x > v[0], v[0] == 16) << "inside the square";
                EXPECT_EQ(k.size, 2.4f);
                EXPECT_EQ(k.classId, 0);
                EXPECT_EQ(k.layer, 1);
                EXPECT_EQ(k.orientation, -1.0f);
                EXPECT_GT(k.response, 0.0f);
            }
        }
        EXPECT_EQ(near, 1) << v[0] << ", " << v[1];
    }
}

TEST(Harris, FlatImageHasNoCorner) {
    std::vector<unsigned char> image(40 * 30, 128);
    Harris harris(1, 1e-10f, 0.06f);
    FeatureSet out;
    ASSERT_TRUE(harris.detectBytes(image.data(), 40, 40, 30, out));
    EXPECT_EQ(out.size(), 0u);
}

// With a reduction factor the grid keeps every second sample, which sees the square's edges
// half a pixel further out (at 31.5 and 95.5); positions return to image pixels.
TEST(Harris, ReductionFactorMapsBackToImagePixels) {
    const int side = 128;
    std::vector<float> image(side * side, 0.1f);
    for (int r = 32; r < 96; ++r)
        for (int c = 32; c < 96; ++c)
            image[r * side + c] = 0.9f;
    Harris harris(2, 1e-10f, 0.06f);
    FeatureSet out;
    ASSERT_TRUE(harris.detect(image.data(), side, side + 1, side, out));
    EXPECT_EQ(out.width, 64u);
    EXPECT_EQ(harris.workingHeight(), 64);
    ASSERT_EQ(out.size(), 4u);
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const Keypoint& k = out.keypoints()[i];
        EXPECT_EQ(k.size, 4.8f);
        const float dx = std::fmin(std::fabs(k.x - 31.5f), std::fabs(k.x - 95.5f));
        const float dy = std::fmin(std::fabs(k.y - 31.5f), std::fabs(k.y - 95.5f));
        EXPECT_LE(std::hypot(dx, dy), 2 * 2.1f) << k.x << ", " << k.y;
        EXPECT_NEAR(dx, dy, 1e-3f);
    }
}

}  // namespace
