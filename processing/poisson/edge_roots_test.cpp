#include "processing/poisson/edge_roots.h"

#include <gtest/gtest.h>

#include <string>

namespace poisson6 {
namespace {

TEST(EdgeRootTest, FitsTheCrossing) {
    struct Case {
        float x0, x1, g0, g1;
        bool slopes;
        float iso;
        float t;
    };
    const Case cases[] = {
        {1, -1, 0, 0, false, 0, 0.5f},           // no gradients: the midpoint
        {0, 1, 3, 1, true, 0.25f, 0.17712434f},  // Q = 1.5 t - 0.5 t^2; the root in [0, 1]
        {0.2f, -0.6f, 2, 2, true, 0, 0.25f},     // equal slopes: the linear crossing
        {0, 0.1f, 5, -3, true, 0.12f, 0.625f},   // two roots inside: their mean
        {0, 1, 1, -1, true, 0.25f, 0.25f},       // g0 + g1 = 0: no fit, linear
        {1, -1, 1, 1, true, 0, 0.5f},            // slopes against the secant: fit anyway
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_NEAR(fitEdgeRoot(c.x0, c.x1, c.g0, c.g1, c.slopes, c.iso), c.t, 2e-6)
            << c.x0 << " " << c.x1 << " " << c.g0 << " " << c.g1;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// A crossing outside the edge (both ends on one side of the iso-value) warns and is clamped.
TEST(EdgeRootTest, BadRootWarnsAndClamps) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fitEdgeRoot(1, 0.5f, 0, 0, false, 0), 1.0f);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[WARNING] Bad average root: 2.000000\n\t(1.000000 0.500000) , (0.000000 0.000000) (0.000000)\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fitEdgeRoot(0.5f, 1, 0, 0, false, 0.25f), 0.0f);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "[WARNING] Bad average root: -0.500000\n\t(0.500000 1.000000) , (0.000000 0.000000) (0.250000)\n");
}

}  // namespace
}  // namespace poisson6
