/*
 * Checks the path from alignment parameters to solver settings, and the triangulation that uses
 * them. Small chunks built with SizedCameras exercise the threshold scaling, the clamping of
 * counts and the choice of mode; thresholds are compared exactly, so a change of floating-point
 * precision shows up. The triangulation test takes a synthetic ring whose observations tell how
 * many points to expect, then reloads the written points into a fresh block to measure their fit.
 * Standard output is captured where the tested code may print or has to stay silent.
 */
#include "processing/align/camera_aligner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "crs/reference/reference_test_chunk.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// A chunk whose cameras have sensors of the given sizes (0 × 0: no sensor).
struct SizedCameras : ReferenceTestChunk {
    // Each camera with a positive width gets a sensor of its own, so sizes can differ within one
    // chunk.
    std::shared_ptr<CameraBase> add(std::int64_t width, std::int64_t height, bool enabled = true) {
        const auto camera = addCamera("");
        if (width > 0) {
            const auto sensor = base->addSensorWithKey(static_cast<std::int32_t>(nextKey++));
            sensor->setResolution(width, height);
            camera->setSensor(sensor);
        }
        camera->setEnabled(enabled);
        return camera;
    }
};

}  // namespace

// For 4000 × 3000 the mean size is 3500, and the product in single precision is
// 14.000000953674316. Multiplying in double would give another value and fail the exact
// comparison.
TEST(AlignmentSettings, ThresholdsAreSinglePrecisionFractionsOfTheMeanImageSize) {
    struct Case {
        std::vector<std::vector<std::int64_t>> sizes;  // width, height, enabled
        double meanSize;
        double filterThreshold;  // with 0.004
        double modelThreshold;   // with 0.002
    };
    const Case cases[] = {
        {{{4000, 4000, 1}}, 4000, 16.0, 8.0},
        // float(3500) × 0.004f rounds up in single precision.
        {{{4000, 3000, 1}}, 3500, 14.000000953674316, 7.000000476837158},
        // A camera without a sensor counts with size 0; a disabled one does not count.
        {{{4000, 4000, 1}, {0, 0, 1}, {1000, 1000, 0}}, 2000, 8.0, 4.0},
        // Odd sums are halved exactly.
        {{{3001, 2000, 1}}, 2500.5, double(2500.5f * 0.004f), double(2500.5f * 0.002f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanSize);
        SizedCameras scene;
        for (const auto& s : c.sizes)
            scene.add(s[0], s[1], s[2] != 0);
        EXPECT_EQ(meanImageSize(scene.chunk->camerasByKeys(scene.chunk->enabledCameraKeys())), c.meanSize);
        AlignSettings settings;
        // The default parameters carry the fractions 0.004 and 0.002 that the cases were worked
        // out with.
        ASSERT_TRUE(alignmentSettings(*scene.chunk, AlignParameters(), settings));
        EXPECT_EQ(settings.filterThreshold, c.filterThreshold);
        EXPECT_EQ(settings.modelThreshold, c.modelThreshold);
    }
}

// Of three cameras two are enabled, so a minImage of 3 is cut to 2. A minImage of -1 passes
// makeCameraAligner unchanged, as the smaller value, and becomes 0 in sfmSettings.
TEST(AlignmentSettings, FieldsComeFromTheParameters) {
    SizedCameras scene;
    scene.add(1000, 1000);
    scene.add(1000, 1000);
    scene.add(1000, 1000, false);
    AlignParameters parameters;
    parameters.angleThreshold = 1.5f;
    parameters.matchLevel = 7;
    parameters.filterSigma = false;

    // The least image count is bounded by the enabled cameras.
    struct Case {
        std::int32_t minImage;
        std::uint64_t minCameras;
    };
    for (const Case& c : {Case{3, 2}, Case{2, 2}, Case{1, 1}, Case{-1, 0}}) {
        parameters.minImage = c.minImage;
        AlignSettings settings;
        ASSERT_TRUE(alignmentSettings(*scene.chunk, parameters, settings));
        EXPECT_EQ(settings.minCameras, c.minCameras) << c.minImage;
        // 1.5 is exact in single precision, so the double expression here matches the widened
        // parameter bit for bit.
        EXPECT_EQ(settings.angleThreshold, 1.5 * M_PI / 180.0);
        // The confidence is no parameter: makeCameraAligner sets it to 0.99f, and this is that
        // float as a double.
        EXPECT_EQ(settings.confidence, 0.9900000095367432);
        EXPECT_EQ(settings.minPairInliers, 7u);
        EXPECT_EQ(settings.filterSigma, 0);
        EXPECT_EQ(settings.verbose, 1);
    }
}

// Without enabled cameras the mean size is 0/0; the settings say there is nothing to align
// instead of carrying thresholds that are not numbers.
TEST(AlignmentSettings, NoEnabledCameraIsNothingToAlign) {
    SizedCameras scene;
    scene.add(1000, 1000, false);
    AlignSettings settings;
    // Non-zero starting values show that the call overwrites the settings instead of leaving them
    // alone.
    settings.filterThreshold = settings.modelThreshold = 5.0;
    settings.minCameras = 9;
    EXPECT_FALSE(alignmentSettings(*scene.chunk, AlignParameters(), settings));
    EXPECT_EQ(settings.filterThreshold, 0.0);
    EXPECT_EQ(settings.modelThreshold, 0.0);
    EXPECT_EQ(settings.minCameras, 0u);
    EXPECT_EQ(meanImageSize({}), 0.0);
}

// Three cameras are selected: at a threshold of 3 the test 3 < 3 fails and the mode is
// hierarchical, at 4 it is single block. Their mean size is (2000 + 1000) / 2 = 1500; the
// unselected camera would raise it if it were counted.
TEST(CameraAligner, ModeAndCountsFollowTheSelectedCameras) {
    SizedCameras scene;
    std::set<std::int32_t> keys;
    for (int i = 0; i < 3; ++i)
        keys.insert(scene.add(2000, 1000)->key());
    scene.add(8000, 8000);  // not selected
    AlignParameters parameters;
    // Larger than the selection, so minImages must come out as 3.
    parameters.minImage = 5;
    struct Case {
        std::int32_t threshold;
        std::uint32_t mode;
    };
    for (const Case& c : {Case{3, CameraAligner::Hierarchical}, Case{4, CameraAligner::SingleBlock}}) {
        parameters.hierarchicalThreshold = c.threshold;
        const CameraAligner aligner = makeCameraAligner(*scene.chunk, keys, parameters);
        EXPECT_EQ(aligner.mode, c.mode) << c.threshold;
        EXPECT_EQ(aligner.filterThreshold, 1500.0f * 0.004f);
        EXPECT_EQ(aligner.modelThreshold, 1500.0f * 0.002f);
        EXPECT_EQ(aligner.angleThreshold, 2.0f);
        EXPECT_EQ(aligner.minImages, 3);
        EXPECT_EQ(aligner.matchLevel, 10);
        EXPECT_EQ(aligner.filterSigma, 1);
    }
    const AlignSettings settings = sfmSettings(makeCameraAligner(*scene.chunk, keys, parameters));
    EXPECT_EQ(settings.filterThreshold, double(1500.0f * 0.004f));
    EXPECT_EQ(settings.minCameras, 3u);
    EXPECT_EQ(settings.filterSigma, 1);
}

// The ring's cameras at their true poses and a cloud of tracks without points: the points come
// back for the cameras as they are, and neither poses nor calibrations change.
TEST(TriangulateTiePoints, PointsForTheCamerasAsTheyAre) {
    synthetic::SceneOptions options;
    options.cameras = 10;
    options.points = 300;
    const synthetic::Scene ring = synthetic::makeScene(options);
    // Views per global track, to check the least image count.
    std::map<std::uint32_t, std::size_t> views;
    for (const synthetic::Observation& o : ring.observations)
        ++views[o.item];

    // Tracks with two or three views count towards the expected points at limit 2 and drop out at
    // limit 4.
    for (const std::int32_t minImages : {2, 4}) {
        SCOPED_TRACE(minImages);
        // A new chunk for each limit keeps the points of the first run out of the second.
        SyntheticChunk scene(ring, true);
        // Copies taken before the run; the comparison afterwards demands a difference of exactly
        // 0.
        std::vector<matrix4d> poses;
        for (const auto& camera : scene.cameras)
            poses.push_back(camera->transform());
        const Calibration calibration = scene.base->sensor(0)->calibration();

        AlignParameters parameters;
        parameters.minImage = minImages;
        const CameraAligner aligner = makeCameraAligner(*scene.chunk, scene.keys, parameters);
        // sfmSettings turns verbose on, so any output is captured and discarded to keep the test
        // log readable.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(triangulateTiePoints(aligner, scene.chunk));
        testing::internal::GetCapturedStdout();

        for (std::size_t i = 0; i < scene.cameras.size(); ++i)
            EXPECT_EQ(synthetic::maxDifference(scene.cameras[i]->transform(), poses[i]), 0.0) << i;
        EXPECT_EQ(scene.base->sensor(0)->calibration().fx, calibration.fx);
        EXPECT_EQ(scene.base->sensor(0)->calibration().k1, calibration.k1);

        const auto points = scene.chunk->frameAt(0)->pointCloud()->points();
        ASSERT_TRUE(points);
        std::size_t expected = 0;
        for (const auto& entry : views)
            expected += entry.second >= std::size_t(minImages);
        // Up to a tenth of the tracks may be lost in triangulation and filtering: with 300
        // expected, more than 270 must come back.
        EXPECT_GT(points->records().size(), expected * 9 / 10);
        // A track number that no observation has reads as 0 views in the map and fails the check
        // as well.
        for (const PointCloudPoint& p : points->records())
            EXPECT_GE(views[p.track], std::size_t(minImages)) << p.track;

        // The written points fit the views.
        CameraBlock block;
        // Reloading from the chunk tests what applyPoints stored, not the solver's own block.
        loadCameras(block, scene.chunk, scene.keys);
        loadPoints(block, scene.chunk);
        EXPECT_LT(block.rmsError(), 0.6);
    }
    testing::internal::CaptureStdout();
    // Without a chunk the call returns before the settings are made, and nothing is printed.
    EXPECT_FALSE(triangulateTiePoints(CameraAligner(), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(RefinePoints, IsNotImplemented) {
    SizedCameras scene;
    scene.add(100, 100);
    auto cloud = std::make_shared<PointCloud>();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(refinePoints(CameraAligner(), scene.chunk, cloud, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not implemented\n");
    // The cloud started empty, so a count of 0 shows that no tracks were added.
    EXPECT_EQ(cloud->trackCount(), 0u);
}
