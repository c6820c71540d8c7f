#include "foundation/rainbow_color.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

using Rgb = std::array<unsigned char, 3>;

TEST(RainbowColor, BandEndsStepsAndClamping) {
    const struct {
        float v;
        Rgb expected;
    } cases[] = {
        {1.0f, {221, 51, 51}},
        {0.75f, {221, 221, 51}},
        {0.5f, {51, 221, 51}},
        {0.25f, {51, 221, 221}},
        {0.0f, {51, 51, 221}},
        {0.999f, {221, 51, 51}},  // s = 0
        {0.99f, {221, 55, 51}},   // s = 1: the first rising step
        {1.0f - 3.0f / 160.0f, {221, 64, 51}},
        {1.0f - 39.5f / 160.0f, {221, 217, 51}},  // the last step of a rising band
        {1.0f - 41.5f / 160.0f, {217, 221, 51}},  // the first step of a falling band
        {1.0f - 79.5f / 160.0f, {55, 221, 51}},   // the last step of a falling band
        {2.0f, {221, 51, 51}},
        {-1.0f, {51, 51, 221}},
        {std::numeric_limits<float>::quiet_NaN(), {221, 51, 51}},
        {std::numeric_limits<float>::infinity(), {221, 51, 51}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rainbowColor(c.v), c.expected) << c.v;
}

TEST(RainbowColor, RisingAndFallingRunsOverABand) {
    // Rising components of the first band in step order, falling ones of the second.
    const unsigned char rising[] = {51, 55, 59, 64};
    const unsigned char falling[] = {221, 217, 213, 208};
    for (int s = 0; s < 4; ++s) {
        const float v = 1.0f - (s + 0.5f) / 160.0f;
        EXPECT_EQ(rainbowColor(v)[1], rising[s]) << s;
        const float w = 1.0f - (40 + s + 0.5f) / 160.0f;
        EXPECT_EQ(rainbowColor(w)[0], falling[s]) << s;
    }
}

}  // namespace
