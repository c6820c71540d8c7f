/*
 * Checks wallSeconds across a 30 ms sleep and for whole-millisecond readings.
 */
#include "processing/poisson/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace poisson6 {
namespace {

TEST(WallClockTest, CountsSecondsInMilliseconds) {
    const double start = wallSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const double end = wallSeconds();
    // Both readings are truncated to milliseconds.
    EXPECT_GE(end - start, 0.029);
    // A reading of 12.345 s must scale to the integer 12345; the tolerance absorbs floating-point
    // rounding.
    EXPECT_NEAR(start * 1000, std::round(start * 1000), 1e-3);
}

}  // namespace
}  // namespace poisson6
