#include "numerics/kernels/bilinear_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numerics/cpu_features.h"
#include "numerics/kernels/kernel_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using kernel_test::randomBytes;

// The bilinear value in double at cell position (x, y), truncated: the arithmetic the kernel
// approximates.
int referenceSample(const Bytes& src, int w, int cn, double x, double y, int c) {
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const double a = x - x0, b = y - y0;
    auto s = [&](int dx, int dy) { return static_cast<double>(src[((y0 + dy) * w + x0 + dx) * cn + c]); };
    const double v =
        (1 - a) * (1 - b) * s(0, 0) + a * (1 - b) * s(1, 0) + (1 - a) * b * s(0, 1) + a * b * s(1, 1);
    return static_cast<int>(v);
}

struct Positions {
    std::vector<double> xs, ys;
};

// Random positions over and around an image, with the edges of the cells rule and values that are
// not positions at all.
Positions positionsAround(int w, int h, double shift, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(-1.5, w + 0.5), uy(-1.5, h + 0.5);
    Positions p;
    for (int i = 0; i < 600; ++i) {
        p.xs.push_back(ux(rng) + shift);
        p.ys.push_back(uy(rng) + shift);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const double edgesX[] = {0.0, w - 1.0, std::nextafter(w - 1.0, 0.0), -1e-12, nan, inf, -inf, 1e30};
    for (double x : edgesX) {
        p.xs.push_back(x + shift);
        p.ys.push_back(1.25 + shift);
        p.xs.push_back(1.25 + shift);
        p.ys.push_back(x + shift);
    }
    // The last cell of the image, whose lower row is the buffer's last.
    p.xs.push_back(w - 1.001 + shift);
    p.ys.push_back(h - 1.001 + shift);
    return p;
}

bool onCells(double x, double y, int w, int h) {
    return x >= 0.0 && x < w - 1.0 && y >= 0.0 && y < h - 1.0;
}

// Written samples lie within one level of the double value; the others keep their contents. For
// every channel count, with the vector paths and without them, which must agree byte for byte.
TEST(BilinearRows, WithinOneLevelOfDoubleAndLeavesTheRest) {
    const int w = 23, h = 17;
    for (int cn : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(cn);
        const Bytes src = randomBytes(static_cast<std::size_t>(w * h * cn), 40 + cn);
        for (double shift : {0.0, 0.5}) {
            const Positions p = positionsAround(w, h, shift, 7 + cn);
            const int64_t n = static_cast<int64_t>(p.xs.size());
            Bytes fast(static_cast<std::size_t>(n * cn), 7);
            sampleBilinearRowBytes(src.data(), w * cn, w, h, cn, p.xs.data(), p.ys.data(), shift, n,
                                   fast.data());
            // AVX2, SSE4.1 and the plain loop.
            for (int mask : {kCpuSse2 | kCpuSse3 | kCpuSsse3 | kCpuSse41, int(kCpuSse2)}) {
                const int saved = limitCpuFeatures(mask);
                Bytes narrower(static_cast<std::size_t>(n * cn), 7);
                sampleBilinearRowBytes(src.data(), w * cn, w, h, cn, p.xs.data(), p.ys.data(), shift, n,
                                       narrower.data());
                limitCpuFeatures(saved);
                EXPECT_EQ(fast, narrower) << mask;
            }
            int written = 0;
            for (int64_t i = 0; i < n; ++i) {
                const double x = p.xs[i] - shift, y = p.ys[i] - shift;
                const bool inside = onCells(x, y, w, h);
                written += inside;
                for (int c = 0; c < cn; ++c) {
                    const int got = fast[i * cn + c];
                    if (!inside)
                        ASSERT_EQ(got, 7) << x << "," << y;
                    else
                        ASSERT_NEAR(got, referenceSample(src, w, cn, x, y, c), 1) << x << "," << y;
                }
            }
            EXPECT_GT(written, 400);
        }
    }
}

// Equal samples come back exactly (the weights sum to one in fixed point), and cell centres give
// their pixel: the truncated fractions lose nothing there.
TEST(BilinearRows, FlatImagesAndPixelCentresAreExact) {
    const int w = 9, h = 6, cn = 3;
    const Bytes flat(w * h * cn, 201);
    const Bytes ramp = randomBytes(w * h * cn, 3);
    std::vector<double> xs, ys;
    for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < w - 1; ++x) {
            xs.push_back(x + 0.37);
            ys.push_back(y + 0.81);
            xs.push_back(x);
            ys.push_back(y);
        }
    const int64_t n = static_cast<int64_t>(xs.size());
    Bytes out(n * cn);
    sampleBilinearRowBytes(flat.data(), w * cn, w, h, cn, xs.data(), ys.data(), 0.0, n, out.data());
    EXPECT_EQ(out, Bytes(n * cn, 201));
    sampleBilinearRowBytes(ramp.data(), w * cn, w, h, cn, xs.data(), ys.data(), 0.0, n, out.data());
    for (int64_t i = 1; i < n; i += 2)
        for (int c = 0; c < cn; ++c)
            ASSERT_EQ(out[i * cn + c],
                      ramp[(static_cast<int>(ys[i]) * w + static_cast<int>(xs[i])) * cn + c]);
}

// Next to the last column the rounded fraction stops short of it: a position before the last
// centre never takes that pixel whole, while one that rounds onto an inner pixel takes it.
TEST(BilinearRows, RoundedFractionsStopBeforeTheLastCentre) {
    const Bytes src = {80, 10, 255, 80, 10, 255};
    const double xs[] = {2.0 - 1e-9, 1.0 - 1e-9, 1.0 + 0.4 / 1024}, ys[] = {0.0, 1.0 - 1e-9, 0.0};
    Bytes out(3, 7);
    sampleBilinearRowBytes(src.data(), 3, 3, 2, 1, xs, ys, 0.0, 3, out.data());
    EXPECT_EQ(out, (Bytes{254, 10, 10}));
}

// The two-step form writes what the one-step form does; images below 2 x 2 have no cells.
TEST(BilinearRows, CellsInTwoStepsMatchOneStep) {
    const int w = 31, h = 12, cn = 4;
    const Bytes src = randomBytes(w * h * cn, 11);
    const Positions p = positionsAround(w, h, 0.5, 5);
    const int64_t n = static_cast<int64_t>(p.xs.size());
    Bytes one(n * cn, 9), two(n * cn, 9);
    sampleBilinearRowBytes(src.data(), w * cn, w, h, cn, p.xs.data(), p.ys.data(), 0.5, n, one.data());
    std::vector<int32_t> column(n), row(n), weights(n), fractions(n);
    ASSERT_TRUE(bilinearCellsFit(w, h));
    bilinearCells(w, h, p.xs.data(), p.ys.data(), 0.5, n, column.data(), row.data(), weights.data(),
                  fractions.data());
    sampleBilinearCellsBytes(src.data(), w * cn, w, h, cn, column.data(), row.data(), weights.data(),
                             fractions.data(), n, two.data());
    EXPECT_EQ(one, two);

    EXPECT_FALSE(bilinearCellsFit(1, 5));
    EXPECT_FALSE(bilinearCellsFit(5, 1));
    EXPECT_FALSE(bilinearCellsFit(int64_t(1) << 21, 5));
    EXPECT_TRUE(bilinearCellsFit((int64_t(1) << 21) - 1, 5));
    const double x = 0.0, y = 0.0;
    unsigned char pixel = 3;
    sampleBilinearRowBytes(src.data(), 1, 1, 5, 1, &x, &y, 0.0, 1, &pixel);
    EXPECT_EQ(pixel, 3);
}

}  // namespace
