#include "numerics/kernels/area_resize.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// On a ratio just above 1 the single-precision bound of the last-but-one target row reaches the
// last source row (6846 rows to 6845 is the first such height); the last row must still be written.
TEST(ResizeArea, RatioJustAboveOneWritesEveryRow) {
    for (int64_t sh : {6846, 7006}) {
        const int64_t dh = sh - 1;
        const std::vector<float> src(static_cast<size_t>(sh) * 2, 100.0f);
        std::vector<float> dst(static_cast<size_t>(dh) * 2, -1.0f);
        resizeArea(src.data(), 2, 1, sh, dst.data(), 2, 1, dh, 2);
        for (int64_t y = 0; y < dh; ++y)
            ASSERT_NEAR(dst[y * 2 + 1], 100.0f, 0.5f) << sh << " row " << y;
    }
}

TEST(ResizeArea, EmptySizesAndOversizedBoxesWriteNothing) {
    const std::vector<unsigned short> src(12, 7);
    std::vector<unsigned short> dst(12, 3);
    resizeArea(src.data(), 4, 0, 3, dst.data(), 4, 2, 2, 1);
    resizeArea(src.data(), 4, 4, 3, dst.data(), 4, 0, 2, 1);
    resizeArea(src.data(), 4, 4, 3, dst.data(), 4, 2, 2, 0);
    boxDownsample(src.data(), 4, 4, 3, dst.data(), 4, 5, 3, 1);
    boxDownsample(src.data(), 4, 4, 3, dst.data(), 4, 4, 4, 1);
    boxDownsample(src.data(), 4, 4, 3, dst.data(), 4, 2, 0, 1);
    EXPECT_EQ(dst, std::vector<unsigned short>(12, 3));
    boxDownsample(src.data(), 4, 4, 3, dst.data(), 4, 4, 3, 1);
    EXPECT_EQ(dst, src);
}

// 8-bit images take the vector kernels of resample.h; 16-bit images the single-precision code
// here, which for samples below 256 computes what the 8-bit path used to. Block means match byte
// for byte, the fixed-point enlargement and the area shares within one level, and every target
// row is written. Box means are the same at one and at four threads.
TEST(ResizeArea, EightBitFollowsTheSinglePrecisionPath) {
    struct Case {
        int64_t sw, sh, dw, dh;
        int cn;
        bool box;
        int tolerance;
    };
    const Case cases[] = {
        {64, 40, 32, 20, 3, false, 0},   {63, 41, 21, 20, 3, false, 0}, {61, 44, 20, 11, 4, false, 0},
        {45, 31, 22, 15, 3, true, 0},    {45, 31, 7, 10, 1, true, 0},   {40, 30, 50, 37, 3, false, 1},
        {17, 9, 40, 9, 4, false, 1},     {50, 35, 20, 14, 3, false, 1}, {53, 37, 21, 16, 1, false, 1},
        {3, 6846, 3, 6845, 2, false, 1},
    };
    std::mt19937 rng(17);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << ", "
                                        << c.cn << (c.box ? " box" : ""));
        const std::size_t n = static_cast<std::size_t>(c.sw * c.sh * c.cn);
        std::vector<unsigned char> bytes(n);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rng() & 0xFF);
        const std::vector<unsigned short> words(bytes.begin(), bytes.end());
        const std::size_t m = static_cast<std::size_t>(c.dw * c.dh * c.cn);
        std::vector<unsigned char> got(m, 0xEE);
        std::vector<unsigned short> want(m);
        if (c.box) {
            boxDownsample(words.data(), c.sw * c.cn, c.sw, c.sh, want.data(), c.dw * c.cn, c.dw, c.dh, c.cn);
            const int threads = omp_get_max_threads();
            omp_set_num_threads(1);
            boxDownsample(bytes.data(), c.sw * c.cn, c.sw, c.sh, got.data(), c.dw * c.cn, c.dw, c.dh, c.cn);
            omp_set_num_threads(4);
            std::vector<unsigned char> four(m);
            boxDownsample(bytes.data(), c.sw * c.cn, c.sw, c.sh, four.data(), c.dw * c.cn, c.dw, c.dh, c.cn);
            omp_set_num_threads(threads);
            EXPECT_EQ(got, four);
        } else {
            resizeArea(words.data(), c.sw * c.cn, c.sw, c.sh, want.data(), c.dw * c.cn, c.dw, c.dh, c.cn);
            resizeArea(bytes.data(), c.sw * c.cn, c.sw, c.sh, got.data(), c.dw * c.cn, c.dw, c.dh, c.cn);
        }
        int worst = 0;
        for (std::size_t i = 0; i < m; ++i)
            worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

}  // namespace
