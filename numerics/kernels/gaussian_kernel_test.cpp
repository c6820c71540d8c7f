/*
 * Checks the tap values, sizes, storage and symmetry of both kernels directly, then runs them
 * together through the separable convolution. The direct tests read taps through data(), so the
 * same checks hold whether a kernel uses its inline array or the heap. The last test ties the sign
 * of the derivative taps to the sign of a measured slope.
 */
#include "numerics/kernels/gaussian_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numerics/kernels/convolution.h"

namespace {

TEST(TapKernels, DerivativeTapsOfUnitSigma) {
    deriv_kernel k(1.0f, 0);
    ASSERT_EQ(k.size, 9);
    const float* t = k.data();
    EXPECT_EQ(t[4], 0.0f);
    // Taps right of the centre are positive, since the constructor stores -v there and v is
    // negative.
    EXPECT_NEAR(t[5], std::exp(-0.5) / std::sqrt(2.0 * M_PI), 1e-6);
    EXPECT_NEAR(t[6], 2.0 * std::exp(-2.0) / std::sqrt(2.0 * M_PI), 1e-6);
    // Exact antisymmetry is what lets the convolution take its antisymmetric path.
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(t[4 + i], -t[4 - i]) << i;
}

TEST(TapKernels, DefaultSizeAndTapStorage) {
    const struct {
        float sigma;
        int size;
        int expected;
        bool onHeap;
    } cases[] = {
        {1.0f, 0, 9, false},   {1.4f, 0, 13, false},   {0.5f, 0, 5, false},
        {1.0f, 99, 99, false}, {1.0f, 101, 101, true}, {20.0f, 0, 161, true},
    };
    // Sigma 1.4 gives trunc(12.7) = 12, which the low bit raises to 13. Sizes are odd, so 99 and
    // 101 straddle the 100-tap limit.
    for (const auto& c : cases) {
        deriv_kernel d(c.sigma, c.size);
        gaussian_kernel g(c.sigma, c.size);
        EXPECT_EQ(d.size, c.expected) << c.sigma << " " << c.size;
        EXPECT_EQ(g.size, c.expected) << c.sigma << " " << c.size;
        EXPECT_EQ(d.heapTaps != nullptr, c.onHeap) << c.sigma << " " << c.size;
        EXPECT_EQ(d.data(), c.onHeap ? d.heapTaps : d.taps);
    }
}

TEST(TapKernels, GaussianIsSymmetricWithUnitSum) {
    // Sigma 15 gives 121 taps and so covers the heap array; the others stay inline.
    for (float sigma : {0.7f, 2.0f, 2.8f, 15.0f}) {
        gaussian_kernel g(sigma, 0);
        const int c = g.size / 2;
        double sum = 0.0;
        for (int i = 0; i < g.size; ++i)
            sum += g.data()[i];
        EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
        for (int i = 1; i <= c; ++i)
            EXPECT_EQ(g.data()[c + i], g.data()[c - i]);
        EXPECT_GT(g.data()[c], g.data()[c + 1]);
    }
}

// Rows filtered with the derivative and columns with the Gaussian give the x slope of a ramp,
// with its sign.
TEST(TapKernels, DerivativeThroughConvolutionGivesTheSlope) {
    const int w = 64, h = 8;
    std::vector<float> ramp(w * h), out(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp[y * w + x] = 0.25f * x;
    for (float sigma : {1.0f, 2.0f, 2.8f}) {
        deriv_kernel d(sigma, 0);
        gaussian_kernel g(sigma, 0);
        ASSERT_TRUE(convolveSeparable(ramp.data(), w, out.data(), w, w, h, 1, d.data(), d.size, g.data(),
                                      g.size, false));
        // Column 32 lies beyond the widest half-kernel (11 taps at sigma 2.8) from either side, so
        // horizontal borders play no part. The 1% tolerance leaves room for derivative taps that
        // are sampled and cut off, not normalised.
        EXPECT_NEAR(out[4 * w + w / 2], 0.25f, 0.0025f) << sigma;
    }
}

}  // namespace
