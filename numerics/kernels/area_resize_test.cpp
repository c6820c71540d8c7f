#include "numerics/kernels/area_resize.h"

#include <gtest/gtest.h>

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

}  // namespace
