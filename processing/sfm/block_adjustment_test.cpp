/*
 * Tests merging of sensors, the full adjustment and the plain optimizer run on small synthetic
 * blocks. The merge test uses hand-made sensors with known averages, while the others start from a
 * perturbed arc whose cameras are split over two sensors. Standard output is captured around the
 * calls that print, and in two tests its text is checked as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/sfm/block_terms.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// Derives the fields from key and fx, so that a mix-up between sensors shows: key 7 with fx 1000
// gives width 107, fy 1001, cx 2000, k1 0.1 and p2 0.01.
BlockSensor sensor(std::uint32_t key, double fx, std::int32_t type = Calibration::Frame) {
    BlockSensor s;
    s.key = key;
    s.calibration.type = type;
    s.calibration.width = 100 + key;
    s.calibration.fx = fx;
    s.calibration.fy = fx + 1.0;
    s.calibration.cx = 2.0 * fx;
    s.calibration.k1 = fx / 1e4;
    s.calibration.p2 = fx / 1e5;
    return s;
}

TEST(BlockAdjustment, MergeSensorsAveragesByCameraCount) {
    CameraBlock block;
    block.sensors = {sensor(7, 1000.0), sensor(9, 300.0), sensor(7, 1040.0, Calibration::Fisheye),
                     sensor(8, 500.0)};
    block.sensors[0].fixed = 1;
    // Sensor 0 gets three cameras, sensors 2 and 3 one each and sensor 1 none. Key 7 therefore
    // averages with weights 3 and 1: fx = (3 * 1000 + 1040) / 4 = 1010.
    const std::uint64_t sensorOf[] = {0, 2, 0, 3, 0};
    for (std::uint64_t s : sensorOf) {
        BlockCamera camera;
        camera.sensor = s;
        block.cameras.push_back(camera);
    }
    testing::internal::CaptureStdout();
    block.mergeSensorsByKey();
    // One line is printed per merged sensor, in the order in which the keys first appear among the
    // used sensors.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fx 1010, fy 1011, cx 2020, cy 0, k1 0.101, k2 0, k3 0\n"
              "fx 500, fy 501, cx 1000, cy 0, k1 0.05, k2 0, k3 0\n");

    ASSERT_EQ(block.sensors.size(), 2u);  // key 9 had no camera
    const BlockSensor& merged = block.sensors[0];
    EXPECT_EQ(merged.key, 7u);
    // Set on the first sensor of key 7 only, so it shows that the merged sensor starts as a copy
    // of that one.
    EXPECT_EQ(merged.fixed, 1);
    EXPECT_EQ(merged.calibration.type, Calibration::Frame);  // from the first of the key
    EXPECT_EQ(merged.calibration.width, 107u);
    EXPECT_DOUBLE_EQ(merged.calibration.fx, 1010.0);
    EXPECT_DOUBLE_EQ(merged.calibration.p2, 0.0101);
    EXPECT_EQ(block.sensors[1].key, 8u);
    EXPECT_DOUBLE_EQ(block.sensors[1].calibration.fx, 500.0);
    // Old sensors 0 and 2 both become 0, and old sensor 3 moves up to 1.
    const std::uint64_t expected[] = {0, 0, 0, 1, 0};
    for (std::size_t c = 0; c < block.cameras.size(); ++c)
        EXPECT_EQ(block.cameras[c].sensor, expected[c]) << c;
}

// The exact arc with pixel noise, its cameras split over two sensors of one key (as after
// appending two blocks), moved off the solution.
CameraBlock mergedBlock(double noise) {
    synthetic::SceneOptions o = synthetic::exactArc();
    o.points = 80;
    o.sharedStation = false;
    o.markers = 0;
    o.noise = noise;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(o), synthetic::Poses::Truth);
    BlockSensor second = block.sensors[0];
    // The two calibrations must differ, or averaging them would change nothing.
    second.calibration.fx += 0.2;
    block.sensors.push_back(second);
    // The second half of the cameras moves to the new sensor, so both are in use and neither is
    // dropped in the merge.
    for (std::size_t c = block.cameras.size() / 2; c < block.cameras.size(); ++c)
        block.cameras[c].sensor = 1;
    synthetic::perturb(block, synthetic::fewPixelsOff(), 11);
    return block;
}

TEST(BlockAdjustment, AdjustsAConsistentMergedBlock) {
    CameraBlock block = mergedBlock(0.0);
    testing::internal::CaptureStdout();
    // A bare nullptr would fit both overloads of adjust, so the cast picks one. This test goes
    // through the callback version, the next one through SFM::Progress.
    const bool good =
        block.adjust(synthetic::filterSettings(0.5, false), static_cast<ProgressCallback*>(nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(good);
    EXPECT_NE(out.find("optimized in "), std::string::npos);
    ASSERT_EQ(block.sensors.size(), 1u);
    for (const BlockCamera& c : block.cameras) {
        EXPECT_EQ(c.sensor, 0u);
        EXPECT_EQ(c.valid, 1);
    }
    std::size_t valid = 0;
    for (const BlockPoint& p : block.points)
        valid += (p.flags & kBlockValid) ? 1 : 0;
    // All 80 points of the scene must survive the filters, since the observations carry no noise.
    EXPECT_EQ(valid, 80u);
    EXPECT_LT(block.rmsError(), 1e-3);
    EXPECT_NEAR(block.sensors[0].calibration.fx, 8.0, 0.05);  // both started above 8.1
}

TEST(BlockAdjustment, FailsWithoutValidPoints) {
    // Noise of 3 pixels in a 16-pixel image: no point passes 0.5 pixels, every camera is left
    // without projections, and the error of no terms reads 0, below the threshold.
    CameraBlock block = mergedBlock(3.0);
    testing::internal::CaptureStdout();
    const bool good =
        block.adjust(synthetic::filterSettings(0.5, false), static_cast<SFM::Progress*>(nullptr));
    testing::internal::GetCapturedStdout();
    // Shows that the threshold alone would let this block pass; the false below comes from the
    // check for valid points and lines.
    EXPECT_EQ(block.rmsError(), 0.0);
    EXPECT_FALSE(good);
}

TEST(BlockAdjustment, OptimizeAdjustsWithoutFiltering) {
    CameraBlock block = mergedBlock(0.0);
    // A scale set by hand, to show further down that optimize leaves the stored one alone.
    block.transform.scaleSet = true;
    block.transform.storedScale = 3.0;
    const double before = synthetic::reprojectionRms(block);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(block.optimize(SFM::kFitF, 50, 1e-10, static_cast<ProgressCallback*>(nullptr)));
    testing::internal::GetCapturedStdout();
    // Compares with the error before the run, as the block starts off the solution.
    EXPECT_LT(synthetic::reprojectionRms(block), 0.1 * before);
    EXPECT_EQ(block.sensors.size(), 2u);  // sensors not merged
    EXPECT_DOUBLE_EQ(block.transform.storedScale, 3.0);

    // A point with a far observation stays valid: optimize does not filter.
    block.obs[block.ofs[block.points[3].track]].x += 2.0f;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(block.optimize(SFM::kFitF, 5, 1e-10, static_cast<SFM::Progress*>(nullptr)));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(block.points[3].flags & kBlockValid);

    // With every camera invalid, optimize must report failure.
    for (BlockCamera& c : block.cameras)
        c.valid = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(block.optimize(SFM::kFitF, 50, 1e-10, static_cast<SFM::Progress*>(nullptr)));
    testing::internal::GetCapturedStdout();
}

}  // namespace
