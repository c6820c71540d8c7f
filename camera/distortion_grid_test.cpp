/*
 * Exercises the grid reader on text held in memory and both conversions on sensors whose results
 * can be worked out by hand. The reader tests mix valid points with lines that must be skipped,
 * under three line endings. The tests of calibrationFromDistortionGrid start from the record of
 * sensorGrid and capture standard output, because the pinhole path and the refusals must print
 * nothing.
 */
#include "camera/distortion_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lines of a file with the camera name in quotes and three grid points, and
// point-like lines outside the list or not of four numbers.
const char* const kGridLines[] = {
    "# distortion grid",
    "",
    "camera_name: \"XF100\"",
    "1 2 3 4",
    "begin gridpoints",
    "-1.0 0.5 -1.01 0.505",
    "  0   0   0   0",
    "1 2 3 4 5",
    "1\t2\t3\t4",
    "2.0 -1.5 2.02 -1.515",
    "end gridpoints",
    "9 9 9 9",
};

// Puts end after each line, the last one included, so that one table serves every line ending.
std::string joined(const char* end) {
    std::string text;
    for (const char* line : kGridLines) {
        text += std::string(line) + end;
    }
    return text;
}

TEST(DistortionGridFile, ReadsTheNameAndThePointsOfTheListWhateverTheLineEnds) {
    for (const char* end : {"\n", "\r\n", "\r"}) {
        std::istringstream in(joined(end));
        DistortionGrid grid;
        ASSERT_TRUE(readDistortionGrid(in, grid)) << "line end " << int(end[0]);
        EXPECT_EQ(grid.cameraName, "XF100");
        // Left out are the four numbers before the list, the line of five, the line with tabs,
        // which is a single token, and the line after the end.
        ASSERT_EQ(grid.points.size(), 3u);
        EXPECT_EQ(grid.points[0].x1, -1.0);
        EXPECT_EQ(grid.points[0].y1, 0.5);
        EXPECT_EQ(grid.points[0].x2, -1.01);
        EXPECT_EQ(grid.points[0].y2, 0.505);
        // This point follows two skipped lines, which shows that an unusable line does not close
        // the list.
        EXPECT_EQ(grid.points[2].y2, -1.515);
    }
}

TEST(DistortionGridFile, WithoutPointsTheReadFailsAndKeepsTheName) {
    // The texts lack points for different reasons: tabs join the numbers into one token, no begin
    // line opens the list, or there are no point lines.
    for (const char* text : {"camera_name: \"A\"\nbegin gridpoints\n1\t2\t3\t4\nend gridpoints\n",
                             "camera_name: \"A\"\n1 2 3 4\n", "camera_name: \"A\"\n"}) {
        std::istringstream in(text);
        DistortionGrid grid;
        EXPECT_FALSE(readDistortionGrid(in, grid)) << text;
        // Quotes are removed only after a successful read, so they are still here.
        EXPECT_EQ(grid.cameraName, "\"A\"") << text;
        EXPECT_TRUE(grid.points.empty());
    }
    std::istringstream failed(joined("\n"));
    // The text is good, but a stream that has already failed is refused before a line is read.
    failed.setstate(std::ios::failbit);
    DistortionGrid grid;
    EXPECT_FALSE(readDistortionGrid(failed, grid));
}

DistortionGrid sensorGrid() {
    DistortionGrid grid;
    grid.width = 6000;
    grid.height = 4000;
    // Pixel width and height differ, so swapping them would change fx and fy.
    grid.pixelWidth = 0.004;
    grid.pixelHeight = 0.005;
    grid.focalLength = 24.0;
    grid.principalPointX = 0.1;
    grid.principalPointY = 0.2;
    return grid;
}

TEST(DistortionGridConversion, NoPointsGiveThePinhole) {
    testing::internal::CaptureStdout();
    const auto c = calibrationFromDistortionGrid(sensorGrid());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->type, Calibration::Frame);
    EXPECT_EQ(c->width, 6000u);
    EXPECT_EQ(c->height, 4000u);
    // 24 / 0.004 = 6000 across, and 24 / 0.005 = 4800 down.
    EXPECT_DOUBLE_EQ(c->fx, 6000.0);
    EXPECT_DOUBLE_EQ(c->fy, 4800.0);
    EXPECT_DOUBLE_EQ(c->cx, 3025.0);  // 0.1 mm to the right
    // 0.2 / 0.005 = 40 rows, taken off the middle row 2000 because y points up in the grid.
    EXPECT_DOUBLE_EQ(c->cy, 1960.0);  // 0.2 mm up
    EXPECT_EQ(c->k1, 0.0);
    EXPECT_EQ(c->p2, 0.0);
    EXPECT_EQ(c->distortionLimit, 1e9);
}

// Pixel sizes and the focal length are divisors: without them there is no
// calibration, with points or without.
TEST(DistortionGridConversion, RefusesAnUnknownPixelSizeOrFocalLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double DistortionGrid::*fields[] = {&DistortionGrid::pixelWidth, &DistortionGrid::pixelHeight,
                                              &DistortionGrid::focalLength};
    for (const double DistortionGrid::*field : fields) {
        for (double bad : {0.0, -0.004, nan, std::numeric_limits<double>::infinity()}) {
            for (bool withPoints : {false, true}) {
                DistortionGrid grid = sensorGrid();
                // The pointers are to const members but grid itself is not const, so writing
                // through the cast is allowed.
                const_cast<double&>(grid.*field) = bad;
                // With points the values would be divisors of the matches, without them of the
                // pinhole; both paths must refuse.
                if (withPoints) {
                    grid.points = {
                        {-1.0, 0.5, -1.01, 0.505}, {1.0, 0.5, 1.01, 0.505}, {0.0, -1.0, 0.0, -1.01}};
                }
                testing::internal::CaptureStdout();
                EXPECT_FALSE(calibrationFromDistortionGrid(grid).has_value()) << bad;
                EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            }
        }
    }
}

TEST(DistortionGridConversion, LargeSensorGridSpacing) {
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.fx = c.fy = 6000.0;
    c.cx = 3000.0;
    c.cy = 2000.0;
    DistortionGrid grid;
    ASSERT_TRUE(calibrationToDistortionGrid(grid, c, {0.004, 0.004}, 24.0));
    // g = (24 + 16)/50 = 0.8 mm rounds down to a 0.5 mm step: 49 x 33 nodes.
    ASSERT_EQ(grid.points.size(), 49u * 33u);
    // Nodes run row by row from the bottom left corner with x fastest, so index 1 is one step
    // right and index 49 starts the second row.
    EXPECT_NEAR(grid.points.front().x1, -12.0, 1e-12);
    EXPECT_NEAR(grid.points.front().y1, -8.0, 1e-12);
    EXPECT_NEAR(grid.points[1].x1 - grid.points[0].x1, 0.5, 1e-12);
    EXPECT_NEAR(grid.points[49].y1 - grid.points[0].y1, 0.5, 1e-12);
    EXPECT_NEAR(grid.points.back().x1, 12.0, 1e-12);
    EXPECT_NEAR(grid.points.back().y1, 8.0, 1e-12);
    // A distortion-free camera of that focal length sees every node where it is.
    for (const GridPoint& p : grid.points) {
        // The ideal x is 24 * (x / 0.004) / 6000, which is x again.
        EXPECT_NEAR(p.x2, p.x1, 1e-9);
        EXPECT_NEAR(p.y2, p.y1, 1e-9);
    }
    EXPECT_EQ(grid.pixelWidth, 0.004);
    EXPECT_EQ(grid.focalLength, 24.0);
    // cx is half the width, so the principal point has no offset.
    EXPECT_EQ(grid.principalPointX, 0.0);
}

TEST(DistortionGridConversion, ToGridRefusesAnEmptySensor) {
    Calibration c;
    c.width = 6000;
    c.height = 4000;
    c.fx = c.fy = 6000.0;
    DistortionGrid grid;
    grid.cameraName = "kept";
    EXPECT_FALSE(calibrationToDistortionGrid(grid, c, {0.0, 0.004}, 24.0));
    EXPECT_FALSE(calibrationToDistortionGrid(grid, c, {0.004, std::nan("")}, 24.0));
    // Valid pixel sizes on an image without pixels make the spacing zero, which is refused too.
    c.width = c.height = 0;
    EXPECT_FALSE(calibrationToDistortionGrid(grid, c, {0.004, 0.004}, 24.0));
    // After three refusals the record still has its initial width and no points.
    EXPECT_EQ(grid.width, 0u);
    EXPECT_TRUE(grid.points.empty());
}

}  // namespace
