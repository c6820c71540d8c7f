#include "document/images/filter_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(FilterKernels, PixelIsSet) {
    const struct {
        std::vector<unsigned char> pixel;
        bool set;
    } cases[] = {
        {{0}, false},      {{1}, true},          {{0, 0, 0}, false},
        {{0, 0, 3}, true}, {{0, 0, 0, 7}, true}, {{255, 0, 0, 0}, false},
        {{9, 9}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPixelSet(c.pixel.data(), static_cast<int>(c.pixel.size())), c.set) << c.pixel.size();
}

TEST(FilterKernels, FillPixelFromNeighbours) {
    // 3 x 3 RGB window; the centre is unset.
    unsigned char window[3][9] = {};
    unsigned char out[3] = {1, 1, 1};
    fillPixelFromNeighbours(&window[1][3], out, 9, 3);
    EXPECT_EQ(out[0] + out[1] + out[2], 0);

    const unsigned char a[3] = {10, 20, 30}, b[3] = {11, 21, 31};
    std::memcpy(&window[0][0], a, 3);
    std::memcpy(&window[2][6], b, 3);
    fillPixelFromNeighbours(&window[1][3], out, 9, 3);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 30);

    // A set pixel is copied as it is.
    const unsigned char c[3] = {0, 5, 0};
    std::memcpy(&window[1][3], c, 3);
    fillPixelFromNeighbours(&window[1][3], out, 9, 3);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[0], 0);
}

TEST(FilterKernels, FillImageHolesGrowsOnePixelPerPass) {
    EXPECT_FALSE(fillImageHoles(nullptr, 1));

    // One set pixel in the middle of a 7 x 5 image held with a padded stride.
    std::vector<unsigned char> memory(10 * 5, 0);
    image<unsigned char> img(7, 5, 1, memory.data(), 10);
    img.row(2)[3] = 90;
    memory[9] = 77;  // padding, not part of the image

    ASSERT_TRUE(fillImageHoles(&img, 0));
    EXPECT_EQ(img.row(2)[3], 90);
    EXPECT_EQ(img.row(2)[2], 0);

    ASSERT_TRUE(fillImageHoles(&img, 1));
    for (uint64_t y = 0; y < 5; ++y)
        for (uint64_t x = 0; x < 7; ++x) {
            const bool near = y >= 1 && y <= 3 && x >= 2 && x <= 4;
            EXPECT_EQ(img.row(y)[x], near ? 90 : 0) << x << "," << y;
        }
    EXPECT_EQ(memory[9], 77);

    ASSERT_TRUE(fillImageHoles(&img, 1));
    EXPECT_EQ(img.row(2)[1], 90);
    EXPECT_EQ(img.row(2)[6], 0);

    // Border pixels are never written from the window: zero after a pass, as is every pixel of an
    // image too small to have an inner one.
    image<unsigned char> full(3, 3, 1);
    std::memset(full.data, 3, 9);
    ASSERT_TRUE(fillImageHoles(&full, 1));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(full.data[i], i == 4 ? 3 : 0) << i;
    image<unsigned char> thin(5, 2, 1);
    std::memset(thin.data, 3, 10);
    ASSERT_TRUE(fillImageHoles(&thin, 1));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(thin.data[i], 0);
}

TEST(FilterKernels, ColorAccumulators) {
    IntColorAccumulator ia;
    const unsigned char rgba[4] = {10, 20, 30, 2};
    ia.add(rgba);
    ia.add(rgba);
    EXPECT_EQ(ia.r, 40);
    EXPECT_EQ(ia.g, 80);
    EXPECT_EQ(ia.b, 120);
    EXPECT_EQ(ia.a, 4);

    ColorAccumulator ca;
    const unsigned char rgb[3] = {1, 2, 3};
    const float frgba[4] = {0.5f, 1.0f, 2.0f, 0.5f};
    ca.add(rgb, 2.0);
    ca.add(static_cast<const unsigned char*>(nullptr), 5.0);
    ca.add(static_cast<const float*>(nullptr), 5.0);
    ca.add(frgba);
    ca.add(frgba, 1.0);
    EXPECT_DOUBLE_EQ(ca.r, 2.0 + 0.25 + 0.5);
    EXPECT_DOUBLE_EQ(ca.g, 4.0 + 0.5 + 1.0);
    EXPECT_DOUBLE_EQ(ca.b, 6.0 + 1.0 + 2.0);
    EXPECT_DOUBLE_EQ(ca.w, 2.0 + 0.5 + 1.0);
}

}  // namespace
