#include <gtest/gtest.h>

#include <cmath>

#include "processing/sfm/small_block_scene.h"

namespace {

using SFM::test::Scene;

TEST(BlockTriangulation, PointsNeedTwoAlignedStations) {
    Scene s;
    const std::uint32_t a = s.camera(0), b = s.camera(0, 0), c = s.camera(2), off = s.camera(4);
    s.block.cameras[off].valid = 0;
    const std::size_t oneStation = s.point({0, 0, 10}, {a, b}, 0);
    const std::size_t withUnaligned = s.point({0, 0, 10}, {a, off}, 0);
    const std::size_t good = s.point({1, 2, 10}, {a, b, c}, 0);
    const std::size_t fixed = s.point({1, 2, 10}, {a, c}, kBlockFixed);
    EXPECT_EQ(s.block.triangulatePoints(0.01), 1u);
    EXPECT_FALSE(s.valid(oneStation));
    EXPECT_FALSE(s.valid(withUnaligned));
    EXPECT_FALSE(s.valid(fixed));
    ASSERT_TRUE(s.valid(good));
    const double* X = s.block.points[good].position;
    EXPECT_NEAR(X[0], 1.0, 1e-5);
    EXPECT_NEAR(X[1], 2.0, 1e-5);
    EXPECT_NEAR(X[2], 10.0, 1e-5);

    // A valid point is left where it is even after the cameras moved.
    s.block.stations[s.block.cameras[c].station].position[1] = 1.0;
    EXPECT_EQ(s.block.triangulatePoints(0.01), 0u);
    EXPECT_NEAR(X[2], 10.0, 1e-5);
}

TEST(BlockTriangulation, ThresholdBoundsTheMeanSquaredError) {
    Scene s;
    const std::uint32_t a = s.camera(0), b = s.camera(2);
    s.point({0, 0, 10}, {a, b}, 0);
    s.block.obs[0].y += 3.0f;  // across the epipolar line
    ASSERT_EQ(s.block.triangulatePoints(1e9), 1u);
    // rmsError divides the two squared residuals by 3.
    const double meanSquared = s.block.rmsError() * s.block.rmsError() * 3.0 / 2.0;
    ASSERT_GT(meanSquared, 0.1);
    for (const auto& [scale, made] : {std::pair{1.0 - 1e-6, 0u}, std::pair{1.0 + 1e-6, 1u}}) {
        s.block.invalidatePoints();
        EXPECT_EQ(s.block.triangulatePoints(std::sqrt(meanSquared) * scale), made) << scale;
    }
}

TEST(BlockTriangulation, LinesFromTheirStation) {
    Scene s;
    const std::uint32_t a = s.camera(0), b = s.camera(0, 0), other = s.camera(3), lone = s.camera(6);
    s.block.tracks = {0, 1};
    // Pixels (0, ±3) in the two cameras of station 0: mean direction straight ahead, each 3 px off.
    s.block.obs = {{a, 0, 0.0f, 3.0f}, {b, 0, 0.0f, -3.0f},    {other, 0, 90.0f, 0.0f},
                   {a, 1, 0.0f, 0.0f}, {other, 1, 0.0f, 0.0f}, {lone, 1, 0.0f, 0.0f}};
    s.block.ofs = {0, 3, 6};
    BlockLine line;
    line.track = 0;
    line.station = 0;
    s.block.lines.push_back(line);
    line.track = 1;  // one camera of station 0 only
    s.block.lines.push_back(line);

    EXPECT_EQ(s.block.triangulateLines(3.0), 0u);
    EXPECT_EQ(s.block.triangulateLines(3.0001), 1u);
    const double* D = s.block.lines[0].direction;
    EXPECT_NEAR(D[0], 0.0, 1e-12);
    EXPECT_NEAR(D[1], 0.0, 1e-12);
    EXPECT_NEAR(D[2], 1.0, 1e-12);
    EXPECT_FALSE(s.block.lines[1].flags & kBlockValid);
}

}  // namespace
