#include "processing/mesh/height_field_border_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "processing/dense/dense_test_scene.h"
#include "processing/dense/height_grid_interpolation.h"
#include "processing/mesh/height_field_mesh.h"

namespace {

using namespace dense_test;

// A 4 x 4 grid at height 0 over a 4 x 4 region around the origin, cell corners at x, y in
// {-2, -1, 0, 1}; cameras 10 above it looking down. A sees every cell, B only the column at
// x = 1, a disabled camera only the column at x = 0. One cell has no height.
TEST(HeightFieldBorderFilter, CellsNeedMinCamerasCameras) {
    Cameras cameras;
    const matrix3d down = rotation({1, 0, 0}, M_PI);
    cameras.add(frameCalibration(1000, 1000, 100), pose(down, {-0.5, -0.5, 10}));
    cameras.add(frameCalibration(100, 1000, 1000), pose(down, {1, -0.5, 10}));
    cameras.add(frameCalibration(100, 1000, 1000), pose(down, {0, -0.5, 10}))->setEnabled(false);
    HeightFieldGridBuilder builder;
    builder.region.size = {4, 4, 2};
    std::vector<float> heights(16, 0.0f);
    heights[5] = kNoHeight;
    struct Case {
        int minCameras;
        std::vector<std::uint8_t> mask;
    };
    const std::vector<std::uint8_t> all = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::vector<std::uint8_t> columnB = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Case& c : {Case{1, all}, Case{2, columnB}, Case{3, std::vector<std::uint8_t>(16, 0)}}) {
        SCOPED_TRACE(c.minCameras);
        builder.minCameras = c.minCameras;
        std::vector<std::uint8_t> mask(16, 7);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(filterBorders(builder, heights.data(), mask.data(), 4, 4, *cameras.chunk));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("filtered borders in "), std::string::npos);
        EXPECT_EQ(mask, c.mask);
    }
    builder.minCameras = 0;
    std::vector<std::uint8_t> untouched(16, 7);
    EXPECT_TRUE(filterBorders(builder, heights.data(), untouched.data(), 4, 4, *cameras.chunk));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(16, 7));
    EXPECT_FALSE(filterBorders(builder, nullptr, untouched.data(), 4, 4, *cameras.chunk));
    builder.region.size = {0, 0, 0};
    EXPECT_FALSE(filterBorders(builder, heights.data(), untouched.data(), 4, 4, *cameras.chunk));
}

}  // namespace
