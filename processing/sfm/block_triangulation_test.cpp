#include <gtest/gtest.h>

#include <cmath>

#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

using synthetic::makeBlock;
using synthetic::pinholeAndPanorama;
using synthetic::Poses;

bool valid(const CameraBlock& block, std::size_t p) {
    return block.points[p].flags & kBlockValid;
}

TEST(BlockTriangulation, PointsNeedTwoAlignedStations) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCameraOnStationOf(a), c = s.addCamera({2, 0, 0}),
                        off = s.addCamera({4, 0, 0});
    const std::size_t oneStation = s.addPoint({0, 0, 10}, {a, b});
    const std::size_t withUnaligned = s.addPoint({0, 0, 10}, {a, off});
    const std::size_t good = s.addPoint({1, 2, 10}, {a, b, c});
    const std::size_t fixed = s.addPoint({1, 2, 10}, {a, c});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.cameras[off].valid = 0;
    for (BlockPoint& point : block.points)
        point.flags = 0;
    block.points[fixed].flags = kBlockFixed;
    EXPECT_EQ(block.triangulatePoints(0.01), 1u);
    EXPECT_FALSE(valid(block, oneStation));
    EXPECT_FALSE(valid(block, withUnaligned));
    EXPECT_FALSE(valid(block, fixed));
    ASSERT_TRUE(valid(block, good));
    const double* X = block.points[good].position;
    EXPECT_NEAR(X[0], 1.0, 1e-5);
    EXPECT_NEAR(X[1], 2.0, 1e-5);
    EXPECT_NEAR(X[2], 10.0, 1e-5);

    // A valid point is left where it is even after the cameras moved.
    block.stations[block.cameras[c].station].position[1] = 1.0;
    EXPECT_EQ(block.triangulatePoints(0.01), 0u);
    EXPECT_NEAR(X[2], 10.0, 1e-5);
}

TEST(BlockTriangulation, ThresholdBoundsTheMeanSquaredError) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCamera({2, 0, 0});
    s.addPoint({0, 0, 10}, {a, b});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.obs[0].y += 3.0f;  // across the epipolar line
    block.invalidatePoints();
    ASSERT_EQ(block.triangulatePoints(1e9), 1u);
    // rmsError divides the two squared residuals by 3.
    const double meanSquared = block.rmsError() * block.rmsError() * 3.0 / 2.0;
    ASSERT_GT(meanSquared, 0.1);
    for (const auto& [scale, made] : {std::pair{1.0 - 1e-6, 0u}, std::pair{1.0 + 1e-6, 1u}}) {
        block.invalidatePoints();
        EXPECT_EQ(block.triangulatePoints(std::sqrt(meanSquared) * scale), made) << scale;
    }
}

TEST(BlockTriangulation, LinesFromTheirStation) {
    synthetic::Scene s = pinholeAndPanorama();
    const std::uint32_t a = s.addCamera({0, 0, 0}), b = s.addCameraOnStationOf(a),
                        other = s.addCamera({3, 0, 0}), lone = s.addCamera({6, 0, 0});
    CameraBlock block = makeBlock(s, Poses::Truth);
    block.tracks = {0, 1};
    // Pixels (0, ±3) in the two cameras of station 0: mean direction straight ahead, each 3 px off.
    block.obs = {{a, 0, 0.0f, 3.0f}, {b, 0, 0.0f, -3.0f},    {other, 0, 90.0f, 0.0f},
                 {a, 1, 0.0f, 0.0f}, {other, 1, 0.0f, 0.0f}, {lone, 1, 0.0f, 0.0f}};
    block.ofs = {0, 3, 6};
    BlockLine line;
    line.track = 0;
    line.station = 0;
    block.lines.push_back(line);
    line.track = 1;  // one camera of station 0 only
    block.lines.push_back(line);

    EXPECT_EQ(block.triangulateLines(3.0), 0u);
    EXPECT_EQ(block.triangulateLines(3.0001), 1u);
    const double* D = block.lines[0].direction;
    EXPECT_NEAR(D[0], 0.0, 1e-12);
    EXPECT_NEAR(D[1], 0.0, 1e-12);
    EXPECT_NEAR(D[2], 1.0, 1e-12);
    EXPECT_FALSE(block.lines[1].flags & kBlockValid);
}

}  // namespace
