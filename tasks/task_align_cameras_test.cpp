/*
 * Exercises the align cameras task from its parameters and driver settings up to whole runs on
 * synthetic chunks. Most runs go through captured(), so that both the result and the printed
 * reason can be checked. Failure cases compare poses and metadata with the state before the run,
 * since a failed alignment has to leave the chunk alone. Success cases measure the camera centres
 * against the scene's known truth. StereoShot supplies the two-lens pair that takes the separate
 * stereo path.
 */
#include "tasks/task_align_cameras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "processing/align/stereo_calibration.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// Returns what run prints to stdout. GoogleTest allows one stdout capture at a time, so run must
// not start another; results other than the text leave through the lambda's reference captures.
std::string captured(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

TEST(AlignCamerasTask, ParametersTravelAsDifferencesAndCamerasOnlyWhenPresent) {
    TaskAlignCameras task;
    TaskParams params;
    task.encodeParams(params);
    // Fields still at their defaults are not written, so an untouched task encodes to an empty
    // map.
    EXPECT_TRUE(params.empty());
    EXPECT_TRUE(task.cameras.empty());

    params["cameras"] = TypedValue::fromUInt32Array({3, 7});
    task.decodeParams(params);
    // Decoding does not need the keys to exist: no chunk is involved yet.
    EXPECT_EQ(task.cameras, (std::set<std::int32_t>{3, 7}));
    EXPECT_FLOAT_EQ(task.filter_threshold, 0.004f);

    // The listed cameras join the aligned ones; the enabled but unaligned camera stays out.
    SyntheticChunk chunk;
    const auto aligned = chunk.addAlignedCamera({0, 0, 0});
    chunk.chunk->frameBase()->addCameraWithKey(50);
    EXPECT_EQ(task.cameraKeysToAlign(*chunk.chunk), (std::set<std::int32_t>{aligned->key(), 3, 7}));

    task.min_image = 4;
    task.filter_sigma = false;
    TaskParams changed;
    task.encodeParams(changed);
    // The three entries are the two fields changed above and the cameras 3 and 7 still held from
    // the earlier decode.
    EXPECT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed.at("min_image").toInt(), 4);
    EXPECT_EQ(changed.at("filter_sigma").toInt(), 0);

    // A map without "cameras" is a full alignment again, whatever the task held.
    task.decodeParams(TaskParams{{"match_level", TypedValue::fromInt(20)}});
    EXPECT_TRUE(task.cameras.empty());
    EXPECT_EQ(task.match_level, 20);
    // A missing scalar keeps its current value, here the 4 set above, whereas a missing camera
    // list empties the set.
    EXPECT_EQ(task.min_image, 4);
}

TEST(AlignCamerasTask, DriverSettingsFollowTheCamerasToAlign) {
    struct Case {
        int cameras;
        int minImage;
        std::uint32_t mode;
        std::int32_t minImages;
    };
    // The first two rows sit on either side of the default hierarchical threshold: 127 cameras
    // stay in one block, 128 go block-wise. The last asks for 5 images per tie point with only 3
    // cameras, so the minimum drops to 3.
    const Case cases[] = {{127, 2, CameraAligner::SingleBlock, 2},
                          {128, 2, CameraAligner::Hierarchical, 2},
                          {3, 5, CameraAligner::SingleBlock, 3}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.cameras);
        SyntheticChunk chunk(synthetic::frameLens(6000, 4000, 5000.0));
        for (int i = 0; i < test.cameras; ++i)
            chunk.addAlignedCamera({double(i), 0, 0});
        TaskAlignCameras task;
        task.min_image = test.minImage;
        const CameraAligner aligner = task.aligner(*chunk.chunk, chunk.chunk->cameraKeys());
        EXPECT_EQ(aligner.mode, test.mode);
        EXPECT_EQ(aligner.minImages, test.minImages);
        // 6000 × 4000 photos have a mean size of 5000 pixels.
        EXPECT_FLOAT_EQ(aligner.filterThreshold, 20.0f);
        // The default 0.002 of 5000 pixels gives 10, as 0.004 gives 20 above; the angle is in
        // degrees and is not scaled.
        EXPECT_FLOAT_EQ(aligner.modelThreshold, 10.0f);
        EXPECT_FLOAT_EQ(aligner.angleThreshold, 2.0f);
        EXPECT_EQ(aligner.matchLevel, 10);
        EXPECT_EQ(aligner.filterSigma, 1);
    }
}

TEST(AlignCamerasTask, ApplicableFromTwoCamerasAndNothingChangesWhenNothingAligns) {
    SyntheticChunk chunk;
    const auto first = chunk.addAlignedCamera({0, 0, 0});
    TaskAlignCameras task;
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    EXPECT_FALSE(task.isApplicableToChunk(chunk.chunk));
    const auto second = chunk.addAlignedCamera({1, 0, 0});
    // Disabled cameras still count for applicability, but a full run selects only enabled ones.
    // The task therefore passes the first check and later ends up with no keys to align.
    first->setEnabled(false);
    second->setEnabled(false);
    EXPECT_TRUE(task.isApplicableToChunk(chunk.chunk));

    // An adjusted calibration, a region and an optimisation key are planted here because a full
    // run's resets or its success would remove them; finding them afterwards shows the chunk was
    // not touched.
    chunk.sensor->adjustedCalibration = chunk.sensor->userCalibration;
    chunk.sensor->calibrationSet = true;
    Region region;
    region.size = {1, 1, 1};
    chunk.chunk->setRegion(region);
    chunk.chunk->meta()->setValue("optimize/fit_flags", "894");
    // Starts as the opposite of the expected result, so the check below proves that the task
    // returned false.
    bool ok = true;
    // Without tie points nothing can align: refused before any reset.
    EXPECT_EQ(captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); }), "no tie points\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(first->aligned());
    EXPECT_TRUE(chunk.sensor->calibrationSet);
    EXPECT_FALSE(chunk.chunk->frameBase()->region().isNull());

    // Three tracks seen by both cameras get the run past the tie point check, so this second
    // failure comes from inside the working copy, after its resets.
    addCloud(chunk.chunk->frame(), 3, {{first->key(), {0, 1, 2}}, {second->key(), {0, 1, 2}}});
    const std::string log = captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); });
    EXPECT_NE(log.find("too few enabled photos to align\n"), std::string::npos) << log;
    EXPECT_FALSE(ok);
    // The alignment ran on a copy: the chunk keeps its poses, calibration and region.
    EXPECT_TRUE(first->aligned());
    EXPECT_TRUE(second->aligned());
    EXPECT_TRUE(chunk.sensor->calibrationSet);
    EXPECT_FALSE(chunk.chunk->frameBase()->region().isNull());
    // A failed run records nothing.
    EXPECT_FALSE(chunk.chunk->meta()->contains("align/duration"));
    EXPECT_TRUE(chunk.chunk->meta()->contains("optimize/fit_flags"));
}

// A run whose filtering leaves no camera aligned fails naming why and leaves the chunk's
// alignment as it was, where it returned true with every camera unaligned.
TEST(AlignCamerasTask, ARunThatAlignsNoCameraFailsSayingWhyAndKeepsTheChunk) {
    // Few points, many of them wrong, plus noise: enough for the run to start, too little for a
    // camera to survive the filtering. The fixed seed keeps that outcome repeatable.
    synthetic::SceneOptions options;
    options.cameras = 8;
    options.points = 20;
    options.wrongShare = 0.6;
    options.noise = 1.0;
    options.seed = 1;
    SyntheticChunk chunk(synthetic::makeScene(options));
    // Starting from the true poses lets the centre error below reveal whether the failed run moved
    // a camera.
    for (std::size_t k = 0; k < chunk.cameras.size(); ++k)
        chunk.alignAtTruth(k);
    TaskAlignCameras task;
    bool ok = true;
    const std::string log = captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); });
    EXPECT_FALSE(ok) << log;
    // The leading newline requires the message to begin a line of its own after earlier output, so
    // a refusal printed before the solver starts would not match.
    EXPECT_NE(log.find("\nno camera could be aligned: too few tie points\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("no initial pair found"), std::string::npos) << log;
    EXPECT_LT(chunk.worstCentreError(), 1e-9);
    EXPECT_FALSE(chunk.chunk->meta()->contains("align/duration"));
}

// A scene of 10 cameras and 400 points, dense enough to align fully, shared by the full and
// incremental tests.
synthetic::Scene smallRing() {
    synthetic::SceneOptions options;
    options.cameras = 10;
    options.points = 400;
    return synthetic::makeScene(options);
}

TEST(AlignCamerasTask, FullAlignmentRecordsItsDurationAndDropsOptimisationKeys) {
    SyntheticChunk chunk(smallRing());
    const auto meta = chunk.chunk->meta();
    meta->setValue("optimize/fit_flags", "894");
    meta->setValue("optimize/duration", "1.5");
    // A key of another group, there to show that only the optimisation group is removed.
    meta->setValue("match/duration", "2");
    TaskAlignCameras task;
    bool ok = false;
    const std::string log = captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); });
    ASSERT_TRUE(ok) << log;
    EXPECT_LT(chunk.worstCentreError(), 0.05 * synthetic::SceneOptions().radius) << log;
    // The fallback of -1 turns a missing duration into a failure, while a very quick run that
    // records 0 still passes.
    EXPECT_GE(std::stod(meta->value("align/duration", "-1")), 0.0);
    EXPECT_FALSE(meta->hasGroup("optimize"));
    EXPECT_EQ(meta->value("match/duration", ""), "2");
    EXPECT_FALSE(chunk.chunk->frameBase()->region().isNull());
    EXPECT_TRUE(chunk.sensor->calibrationSet);
}

TEST(AlignCamerasTask, IncrementalRunAddsCamerasToTheFixedOnesInOneBlock) {
    SyntheticChunk chunk(smallRing());
    std::set<std::int32_t> added;
    // Cameras 0 to 5 start aligned and 6 to 9 are requested, so the run covers all ten.
    for (std::size_t k = 0; k < chunk.cameras.size(); ++k) {
        if (k < 6)
            chunk.alignAtTruth(k);
        else
            added.insert(chunk.cameras[k]->key());
    }
    // The driver is asked for hierarchical alignment but holds the aligned cameras in one block.
    TaskAlignCameras task;
    task.hierarchical_threshold = 2;
    task.cameras = added;
    // Ten keys against a threshold of 2 select the hierarchical mode. Asserting it first matters:
    // otherwise the missing block message below would prove nothing.
    ASSERT_EQ(task.aligner(*chunk.chunk, task.cameraKeysToAlign(*chunk.chunk)).mode,
              CameraAligner::Hierarchical);
    // Copied before the run, since the camera's own transform is what the run might change.
    const matrix4d held = chunk.cameras[0]->transform();
    bool ok = false;
    const std::string log = captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); });
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(log.find("final block size"), std::string::npos) << log;
    // Compared exactly, not within a tolerance: the cameras aligned beforehand are held fixed, so
    // even a tiny re-adjustment counts as a failure.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(chunk.cameras[0]->transform()(r, c), held(r, c));
    EXPECT_LT(chunk.worstCentreError(), 0.05 * synthetic::SceneOptions().radius) << log;
}

// A run asked to add cameras that aligns none of them fails naming why and leaves the chunk as it
// was, where it returned true with the old cameras re-adjusted and the new ones unaligned.
TEST(AlignCamerasTask, AnAddedRunThatAlignsNoneOfTheRequestedCamerasFailsAndKeepsTheChunk) {
    SyntheticChunk chunk(smallRing());
    std::set<std::int32_t> added;
    for (std::size_t k = 0; k < chunk.cameras.size(); ++k) {
        if (k < 6) {
            chunk.alignAtTruth(k);
        } else {
            // The camera stays on the request list but gets an empty projection list, so the
            // solver has nothing to place it with.
            added.insert(chunk.cameras[k]->key());
            // No measurement ties it to the rest.
            chunk.cloud->setProjections(chunk.cameras[k]->key(), std::make_shared<PointCloud::Projections>());
        }
    }
    std::vector<matrix4d> before;
    for (std::size_t k = 0; k < chunk.cameras.size(); ++k)
        before.push_back(chunk.cameras[k]->transform());
    // The second pass also lists a camera that is already aligned. It must not count as success,
    // since only cameras unaligned at the start do. Both passes can share one chunk because the
    // first failure leaves it unchanged.
    for (const bool withAnAlignedOne : {false, true}) {
        TaskAlignCameras task;
        task.cameras = added;
        if (withAnAlignedOne)
            task.cameras.insert(chunk.cameras[0]->key());
        bool ok = true;
        const std::string log = captured([&] { ok = task.applyToChunk(chunk.chunk, nullptr); });
        EXPECT_FALSE(ok) << log;
        EXPECT_NE(log.find("\nno camera could be aligned: too few tie points\n"), std::string::npos) << log;
        for (std::size_t k = 0; k < chunk.cameras.size(); ++k) {
            // Exactly the first six stay aligned: none is lost and none of the requested ones is
            // gained.
            EXPECT_EQ(chunk.cameras[k]->aligned(), k < 6) << k;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(chunk.cameras[k]->transform()(r, c), before[k](r, c)) << k;
        }
        EXPECT_FALSE(chunk.chunk->meta()->contains("align/duration"));
    }
}

// Two cameras of one stereo shot (photo layers 0 and 1) with matches of a rig whose convergence is
// 2 degrees, the make and the rig metadata on both photos.
struct StereoShot {
    // Builds the whole shot in the constructor body; the chunk and frame members are already
    // initialised by then, although they are declared further down.
    explicit StereoShot(const std::string& make) {
        const auto sensor = chunk->frameBase()->addSensorWithKey(0);
        sensor->setResolution(1000, 800);
        Calibration c = initCalibration(Calibration::Frame, 1000, 800);
        c.fx = c.fy = 1000;
        c.cx = 500;
        c.cy = 400;
        sensor->setUserCalibration(c);
        for (std::int32_t key : {0, 1}) {
            const auto base = chunk->frameBase()->addCameraWithKey(key);
            base->setSensor(sensor);
            auto photo = std::make_shared<Photo>();
            photo->setLayer(key);
            photo->meta()->setValue("Exif/Make", make);
            // The angle is stored as text in degrees and has to agree with the rig angle below,
            // which generates the matches.
            photo->meta()->setValue("MPF/ConvergenceAngle", "2.0");
            photo->meta()->setValue("MPF/BaselineLength", "77");
            frame->createCamera(base)->setPhoto(photo);
        }
        StereoRig rig;
        // The rig takes radians: 2 degrees is about 0.0349. Focal lengths and centres repeat the
        // sensor's calibration, so the measurements fit the cameras they are attached to.
        rig.b = 2.0 * M_PI / 180;
        rig.fLeft = rig.fRight = 1000;
        rig.cxLeft = rig.cxRight = 500;
        rig.cyLeft = rig.cyRight = 400;
        std::mt19937 generator(5);
        std::uniform_real_distribution<double> across(-2.5, 2.5), depth(5, 15);
        auto left = std::make_shared<PointCloud::Projections>();
        auto right = std::make_shared<PointCloud::Projections>();
        const int n = 100;
        for (int i = 0; i < n; ++i) {
            const double z = depth(generator);
            // Scaling by depth bounds the viewing angle: x/z stays within 0.5 and y/z within
            // 0.3125. At a focal length of 1000, a plain pinhole projection thus lands within 500
            // and 312.5 pixels of the centre, inside the 1000 by 800 image. The braces also fix
            // the order of the random draws.
            const double X[4] = {across(generator) * z / 5, across(generator) * z / 8, z, 1};
            double pl[2], pr[2];
            projectStereoPoint(rig, 0, X, 0, 0, pl);
            projectStereoPoint(rig, 1, X, 0, 0, pr);
            const auto track = static_cast<std::uint32_t>(i);
            // Sharing the track index is what makes the two measurements a match.
            left->records().push_back({float(pl[0]), float(pl[1]), track});
            right->records().push_back({float(pr[0]), float(pr[1]), track});
        }
        auto cloud = std::make_shared<PointCloud>();
        // Track indices run from 0 to n - 1, so the cloud needs n track records before the
        // projections refer to them.
        cloud->tracksRef()->records().resize(n);
        cloud->setProjections(frame->camera(0), left);
        cloud->setProjections(frame->camera(1), right);
        frame->setPointCloud(cloud);
    }
    // Declared before frame on purpose: members are initialised in declaration order, and frame is
    // created from chunk.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

TEST(AlignCamerasTask, StereoPathOnlyForTheExactTwoLensMake) {
    struct Case {
        const char* make;
        bool rig;
    };
    // Lower case letters or a trailing space are enough to miss the rig make, so the comparison is
    // exact.
    for (const Case& test :
         {Case{"FUJIFILM", true}, Case{"fujifilm", false}, Case{"FUJIFILM ", false}, Case{"Velmo", false}}) {
        SCOPED_TRACE(std::string("'") + test.make + "'");
        StereoShot shot(test.make);
        EXPECT_EQ(TaskAlignCameras::isStereoRigPair(shot.chunk, {0, 1}), test.rig);
        // A single key leaves one camera, which is no pair whatever the make.
        EXPECT_FALSE(TaskAlignCameras::isStereoRigPair(shot.chunk, {0}));
    }

    // The pair lands on the rig: the right lens at the recorded baseline along x.
    StereoShot shot("FUJIFILM");
    TaskAlignCameras task;
    bool ok = false;
    const std::string log = captured([&] { ok = task.applyToChunk(shot.chunk, nullptr); });
    ASSERT_TRUE(ok) << log;
    const auto right = shot.chunk->camera(1);
    ASSERT_TRUE(right->aligned());
    // Element (0, 3) is the x translation. The 77 comes from the baseline in the photo metadata,
    // the only place where the shot holds that number, so this also shows that the stereo path was
    // taken.
    EXPECT_NEAR(right->transform()(0, 3), 77, 1e-6);
    EXPECT_TRUE(shot.chunk->meta()->contains("align/duration"));
}

TEST(AlignCamerasTask, RigMetadataInRadians) {
    MetaData meta;
    meta.setValue("MPF/ConvergenceAngle", "2.0");
    StereoPairCalibrator calibrator;
    readStereoRigMetadata(meta, calibrator);
    // 2 degrees times pi / 180 gives 0.0349066.
    EXPECT_NEAR(calibrator.convergenceAngle, 0.0349066f, 1e-7f);
    // Without a baseline entry the calibrator's baseline stays 0; the second read, after the entry
    // is added, fills it in.
    EXPECT_EQ(calibrator.baseline, 0.0f);
    meta.setValue("MPF/BaselineLength", "75");
    readStereoRigMetadata(meta, calibrator);
    EXPECT_EQ(calibrator.baseline, 75.0f);
}

}  // namespace
