/*
 * Checks token splitting, the sampling grid and the error statistics against values worked out by
 * hand, including the exact text printed to standard output.
 */
#include "camera/calibration_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(SplitTokens, KeepsMaximalRunsAndNoEmptyTokens) {
    const char* blanks = " \t\r\n";
    EXPECT_THAT(splitTokens("Focal_length      3000.5\r\n", blanks), ElementsAre("Focal_length", "3000.5"));
    EXPECT_THAT(splitTokens("  a\tb \t c", blanks), ElementsAre("a", "b", "c"));
    EXPECT_THAT(splitTokens("word", blanks), ElementsAre("word"));
    EXPECT_THAT(splitTokens("", blanks), IsEmpty());
    EXPECT_THAT(splitTokens(" \r\n\t ", blanks), IsEmpty());
    EXPECT_THAT(splitTokens(",,x,,y=1,", ",="), ElementsAre("x", "y", "1"));
    // The explicit length 5 carries the NUL into the string; it must stay inside its token
    // although strchr would match it as the terminator of blanks.
    EXPECT_THAT(splitTokens(std::string("a\0b c", 5), blanks), ElementsAre(std::string("a\0b", 3), "c"));
}

TEST(SampleCalibration, CoversTheImageEdgeToEdgeInRowOrder) {
    Calibration c;
    // With 99 steps per side, 990 by 198 gives steps of exactly 10 and 2 pixels, so the expected
    // positions are whole numbers.
    c.width = 990;
    c.height = 198;
    c.fx = 1000.0;
    c.fy = 800.0;
    c.cx = 500.0;
    c.cy = 100.0;
    c.k1 = 0.1;
    const std::vector<PointMatch> m = sampleCalibration(c);
    ASSERT_EQ(m.size(), 10000u);
    struct Sample {
        std::size_t index;
        double u, v;
    };
    // Index is j * 100 + i: 99 ends the first row, 100 starts the second at v = 2, and 9999 is the
    // far corner.
    for (const Sample& s : {Sample{0, 0.0, 0.0}, Sample{1, 10.0, 0.0}, Sample{99, 990.0, 0.0},
                            Sample{100, 0.0, 2.0}, Sample{9999, 990.0, 198.0}}) {
        const PointMatch& p = m[s.index];
        EXPECT_DOUBLE_EQ(p.X, (s.u - c.cx) / c.fx) << s.index;
        EXPECT_DOUBLE_EQ(p.Y, (s.v - c.cy) / c.fy) << s.index;
        EXPECT_EQ(p.Z, 1.0);
        const ImagePoint d = c.project(p.X, p.Y, 1.0);
        EXPECT_EQ(p.u, d.u);
        EXPECT_EQ(p.v, d.v);
    }
    // The distortion moved the corner sample outwards.
    EXPECT_LT(m[0].u, 0.0);
}

TEST(ConversionError, PrintsRootMeanSquareAndMaximum) {
    ConversionError e;
    e.add(3.0, 4.0);   // 5
    e.add(0.0, 0.0);   // 0
    e.add(-1.0, 0.0);  // 1
    // The squares are 25, 0 and 1, so the mean is sqrt(26 / 3), about 2.94392. Scaled by 2 it
    // prints as 5.88784, and the largest distance 5 as 10.
    EXPECT_DOUBLE_EQ(e.mean(), std::sqrt(26.0 / 3.0));
    EXPECT_DOUBLE_EQ(e.max(), 5.0);
    EXPECT_DOUBLE_EQ(e.max(0.5), 2.5);
    testing::internal::CaptureStdout();
    printConversionResult(e, 2.0);
    printConversionFailed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Calibration converted, mean error = 5.88784 pix, max error = 10 pix\n"
              "Calibration conversion failed\n");
}

}  // namespace
