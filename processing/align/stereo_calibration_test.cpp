/*
 * Checks the two-lens calibration against synthetic data whose answer is known, and its
 * derivatives against finite differences. A scene projects random points through a chosen rig,
 * adds noise and stores the pixels as the projections of two cameras; the calibrator starts from
 * the sensor's rounder values and has to find the rig again. A track number is also the index of
 * the true point in the scene, so reconstructed points can be compared one to one. Matches must be
 * added before the scene's cameras are used, because the pointers are null until then. The last
 * two tests need no scene and call the rig functions directly.
 */
#include "processing/align/stereo_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/tie_points/point_cloud_test_scene.h"

namespace {

using point_cloud_test::printedBy;

// The rig the synthetic matches come from; the calibrator starts from f = 1000, cy = 400, c = 0.
StereoRig trueRig(double k1) {
    StereoRig rig;
    rig.b = 0.02;
    rig.c = 0.004;
    // The focal lengths lie 8 either side of 1000 and the vertical centres 3 either side of 400.
    // The fit adds one difference to the left camera and subtracts it from the right, so only such
    // a symmetric rig can be reached from the shared starting calibration.
    rig.fLeft = 1008;
    rig.fRight = 992;
    rig.cxLeft = rig.cxRight = 500;
    rig.cyLeft = 403;
    rig.cyRight = 397;
    rig.k1 = k1;
    return rig;
}

// A stereo chunk: one frame with a shared sensor (1000 x 800, f = 1000, centre (500, 400)) and,
// once matches are added, two cameras whose photos are layers 0 and 1 of one file.
struct StereoScene {
    StereoScene() {
        sensor->setResolution(1000, 800);
        Calibration c = initCalibration(Calibration::Frame, 1000, 800);
        c.fx = c.fy = 1000;
        c.cx = 500;
        c.cy = 400;
        // Set as the user calibration, this is what both cameras start from, so the rig's offsets
        // have to come out of the matches.
        sensor->setUserCalibration(c);
        frame->setPointCloud(cloud);
    }
    std::shared_ptr<Camera> addCamera(int32_t key, int32_t layer) {
        const auto base = frameBase->addCameraWithKey(key);
        base->setSensor(sensor);
        const std::shared_ptr<Camera> camera = frame->createCamera(base);
        auto photo = std::make_shared<Photo>();
        photo->setLayer(layer);
        camera->setPhoto(photo);
        return camera;
    }
    // n matches of points seen by both cameras of rig, with Gaussian pixel noise; without
    // shareTracks the right camera's tracks differ from the left ones.
    void addMatches(const StereoRig& rig, int n, double noise, bool shareTracks = true) {
        // Meant for one call per scene: a second would append to truth while its tracks start
        // again at 0, and track numbers would no longer index the true points.
        left = addCamera(0, 0);
        right = addCamera(1, 1);
        // The fixed seed repeats the same points and noise in each run, which the tight tolerances
        // and the expected pass counts rely on.
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> across(-2.5, 2.5), depth(5, 15);
        std::normal_distribution<double> error(0, noise);
        auto l = std::make_shared<PointCloud::Projections>();
        auto r = std::make_shared<PointCloud::Projections>();
        for (int i = 0; i < n; ++i) {
            const double z = depth(generator);
            // Scaling by depth spreads the points evenly over the left image: x/z stays within 0.5
            // and y/z within 0.3125, so with a focal length near 1000 the pixels reach about 500 ±
            // 500 and 400 ± 312. The unit baseline shifts the right pixels by about 200 at depth 5
            // and 67 at depth 15; nothing is clipped to the image.
            const double X[4] = {across(generator) * z / 5, across(generator) * z / 8, z, 1};
            truth.push_back({X[0], X[1], X[2]});
            double pl[2], pr[2];
            projectStereoPoint(rig, 0, X, 0, 0, pl);
            projectStereoPoint(rig, 1, X, 0, 0, pr);
            const uint32_t track = static_cast<uint32_t>(i);
            l->records().push_back({float(pl[0] + error(generator)), float(pl[1] + error(generator)), track});
            r->records().push_back({float(pr[0] + error(generator)), float(pr[1] + error(generator)),
                                    shareTracks ? track : track + static_cast<uint32_t>(n)});
        }
        // Twice n, because without sharing the right camera's tracks run from n to 2n - 1.
        cloud->setTracks(point_cloud_test::makeTracks(2 * static_cast<size_t>(n)));
        cloud->setProjections(left, l);
        cloud->setProjections(right, r);
    }
    // The initialisers run in declaration order and each builds on earlier ones: the sensor needs
    // frameBase, which needs chunk. Reordering these members would use pointers not yet set.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = frameBase->addSensorWithKey(0);
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::shared_ptr<Camera> left, right;
    std::vector<vector3d> truth;
};

TEST(StereoPairCalibration, SyntheticRigIsRecoveredAndScaledByTheBaseline) {
    struct Case {
        bool radial;
        double k1;
        int passes;
    };
    // The last value is the number of refinement passes the solve must report: one without radial
    // distortion, three with it.
    for (const Case& test : {Case{false, 0.0, 1}, Case{true, -0.08, 3}}) {
        SCOPED_TRACE(test.radial);
        const StereoRig truth = trueRig(test.k1);
        StereoScene scene;
        scene.addMatches(truth, 300, 0.3);
        StereoPairCalibrator calibrator;
        // The angle is given rather than fitted. Rounding 0.02 to float moves it by about 1e-9,
        // well inside the 1e-7 allowed below.
        calibrator.convergenceAngle = static_cast<float>(truth.b);
        calibrator.baseline = 0.075f;
        calibrator.radialCalibration = test.radial;
        bool ok = false;
        const std::string out = printedBy([&] {
            ok = calibrator.calibrateStereoPairs({scene.left, scene.right}, *scene.cloud, nullptr);
        });
        ASSERT_TRUE(ok) << out;
        EXPECT_EQ(calibrator.refinementPasses, test.passes);
        EXPECT_NE(out.find(test.radial ? "enabled" : "disabled"), std::string::npos);
        EXPECT_EQ(out.find("Warning"), std::string::npos);

        const StereoRig& rig = calibrator.rig;
        EXPECT_NEAR(rig.b, truth.b, 1e-7);  // fixed
        // The tolerances are smaller than the distance from the starting values, so an adjustment
        // that did nothing would fail: c has to move 0.004 with 2e-4 allowed, the focal lengths 8
        // with 2, the vertical centres 3 with 1.
        EXPECT_NEAR(rig.c, truth.c, 2e-4);
        EXPECT_NEAR(rig.fLeft, truth.fLeft, 2.0);
        EXPECT_NEAR(rig.fRight, truth.fRight, 2.0);
        EXPECT_NEAR(rig.cyLeft, truth.cyLeft, 1.0);
        EXPECT_NEAR(rig.cyRight, truth.cyRight, 1.0);
        // Without radial distortion the tolerance is zero, so k1 has to stay exactly 0.
        EXPECT_NEAR(rig.k1, truth.k1, test.radial ? 0.01 : 0.0);

        // One shared sensor: it receives the right camera's calibration.
        ASSERT_EQ(calibrator.sensorCalibrations.count(0), 1u);
        EXPECT_NEAR(calibrator.sensorCalibrations[0].fx, rig.fRight, 1e-9);
        // The key is asserted first, since indexing the map would insert a default entry for a
        // missing camera.
        ASSERT_EQ(calibrator.cameraTransforms.count(1), 1u);
        // The rig's right centre is (1, 0, 0), so after scaling the x translation is the baseline
        // itself.
        EXPECT_NEAR(calibrator.cameraTransforms[1](0, 3), 0.075, 1e-7);

        const auto points = scene.cloud->points();
        ASSERT_TRUE(points);
        // Some of the 300 matches may be dropped as outliers, so the points are found again by
        // track and not by position.
        ASSERT_GT(points->records().size(), 250u);
        for (const PointCloud::Point& p : points->records()) {
            const vector3d& expected = scene.truth[p.track];
            // The true points are in units of the baseline. One at depth 10 must come back at
            // 0.75, within 0.015.
            EXPECT_NEAR(p.z, expected.z * 0.075, 0.02 * expected.z * 0.075);
            // The tolerance follows depth and not x, which can be close to zero.
            EXPECT_NEAR(p.x, expected.x * 0.075, 0.02 * expected.z * 0.075);
        }
    }
}

TEST(StereoPairCalibration, MissingBaselineFallsBackToUnitScaleWithAWarning) {
    const StereoRig truth = trueRig(0);
    StereoScene scene;
    scene.addMatches(truth, 100, 0.1);
    StereoPairCalibrator calibrator;
    calibrator.convergenceAngle = static_cast<float>(truth.b);
    bool ok = false;
    const std::string out = printedBy([&] {
        ok = calibrator.calibrateStereoPairs({scene.left, scene.right}, *scene.cloud, nullptr);
    });
    ASSERT_TRUE(ok);
    EXPECT_NE(out.find("Warning: no baseline length recorded, using baseline 1"), std::string::npos);
    // The baseline was left at its default 0. With unit scale the result is already in the units
    // of truth, so the depth below is compared without a factor.
    EXPECT_NEAR(calibrator.cameraTransforms[1](0, 3), 1.0, 1e-12);
    const auto& first = scene.cloud->points()->records().front();
    EXPECT_NEAR(first.z, scene.truth[first.track].z, 0.02 * scene.truth[first.track].z);
}

TEST(StereoPairCalibration, StereoChunkOfATwoLensMakeIsAlignedOnTheRig) {
    struct Case {
        const char* make;
        bool selectThird;
        bool aligned;
    };
    // Only the first case meets both conditions; the second has another make and the third selects
    // three cameras.
    for (const Case& test :
         {Case{"FUJIFILM", false, true}, Case{"Velmo", false, false}, Case{"FUJIFILM", true, false}}) {
        SCOPED_TRACE(std::string(test.make) + (test.selectThird ? " three" : ""));
        const StereoRig truth = trueRig(0);
        StereoScene scene;
        scene.addMatches(truth, 100, 0.1);
        scene.left->photo()->meta()->setValue("Exif/Make", test.make);
        const auto meta = scene.right->photo()->meta();
        // Metadata holds degrees while the rig uses radians: 0.02 is written as 1.145916, and the
        // six decimals cost less than 1e-8 radians.
        meta->setValue("MPF/ConvergenceAngle", std::to_string(truth.b * 180 / M_PI));
        meta->setValue("MPF/BaselineLength", "77");
        // The right camera is listed first, yet it must receive the 77 baseline below, so the
        // outcome may not depend on the order of selection.
        std::vector<std::shared_ptr<CameraBase>> selected = {scene.right->base(), scene.left->base()};
        if (test.selectThird)
            selected.push_back(scene.frameBase->addCameraWithKey(5));
        bool ok = false;
        printedBy([&] { ok = alignStereoChunk(*scene.chunk, selected, nullptr); });
        EXPECT_EQ(ok, test.aligned);
        // A refused chunk must leave the sensor's calibration unset, not merely return false.
        EXPECT_EQ(scene.sensor->calibrationSet, test.aligned);
        if (test.aligned) {
            EXPECT_NEAR(scene.right->base()->transform()(0, 3), 77, 1e-9);
            EXPECT_NEAR(scene.sensor->adjustedCalibration.fx, truth.fRight, 2.0);
        }
    }
}

TEST(StereoPairCalibration, NoCommonTrackFailsWithNothingStored) {
    StereoScene scene;
    // The left tracks are 0 to 49 and the right ones 50 to 99, so the two lists have none in
    // common.
    scene.addMatches(trueRig(0), 50, 0.0, false);
    StereoPairCalibrator calibrator;
    calibrator.baseline = 1;
    // Starts as true so that the false expected below can only come from the call.
    bool ok = true;
    printedBy([&] {
        ok = calibrator.calibrateStereoPairs({scene.left, scene.right}, *scene.cloud, nullptr);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(calibrator.matchCount, 0u);
    EXPECT_TRUE(calibrator.cameraTransforms.empty());
    EXPECT_TRUE(calibrator.sensorCalibrations.empty());
    EXPECT_FALSE(scene.cloud->points());
}

TEST(StereoPairCalibration, EightMatchesAreTheLeastForInliers) {
    for (int n : {7, 8}) {
        StereoScene scene;
        scene.addMatches(trueRig(0), n, 0.0);
        StereoPairCalibrator calibrator;
        ASSERT_TRUE(calibrator.loadStereoMatches({scene.left, scene.right}, *scene.cloud));
        ASSERT_EQ(calibrator.matchCount, static_cast<uint64_t>(n));
        // Seven matches load normally and are refused only at inlier selection; with eight it is
        // enough that some are kept.
        if (n < 8)
            EXPECT_EQ(calibrator.selectStereoInliers(2.0), 0u);
        else
            EXPECT_GT(calibrator.selectStereoInliers(2.0), 0u);
    }
}

// The adjustment's Jacobian against central differences of its predictions, with every parameter
// free and the focal and principal point differences away from zero, where their signs show.
TEST(StereoPairCalibration, RigJacobianMatchesCentralDifferences) {
    StereoRig rig;
    rig.a = 0.05;
    rig.b = 0.3;
    rig.c = -0.2;
    rig.fLeft = 1200;
    rig.fRight = 1150;
    rig.cxLeft = 640;
    rig.cyLeft = 480;
    rig.cxRight = 650;
    rig.cyRight = 470;
    rig.optimiseA = rig.optimiseB = rig.optimiseC = 1;
    rig.radialCount = 2;
    const int n = stereoRigParameterCount(rig);
    // Stops the test if the count differs, as the arrays of seven below are indexed up to n.
    ASSERT_EQ(n, 7);
    // a, b, c, df, dcy, k1, k2
    const double shared[7] = {0.05, 0.25, -0.15, 30, -4, -0.08, 0.02};
    // The last point has w = 0.5 and stands for (1.8, 0.8, 6), which tests the derivatives for
    // homogeneous points that are not normalised.
    const double points[][4] = {{0.3, -0.2, 4, 1}, {-1.5, 0.8, 6, 1}, {0.9, 0.4, 3, 0.5}};
    for (const auto& X : points) {
        std::vector<double> J(4 * (n + 4));
        stereoRigJacobian(rig, shared, X, J.data());
        for (int j = 0; j < n + 4; ++j) {
            double plusShared[7], minusShared[7], plusX[4], minusX[4];
            std::copy_n(shared, 7, plusShared);
            std::copy_n(shared, 7, minusShared);
            std::copy_n(X, 4, plusX);
            std::copy_n(X, 4, minusX);
            // Exactly one entry moves per step: j from 0 to 6 picks a shared parameter, 7 to 10 a
            // coordinate of X. The angle a enters no projection, so its derivatives must come out
            // as zero.
            double& up = j < n ? plusShared[j] : plusX[j - n];
            double& down = j < n ? minusShared[j] : minusX[j - n];
            // The step grows with the value, about 3.1e-5 for df = 30 and 1e-6 for k2, to balance
            // truncation against rounding. It must be computed before the value is changed.
            const double h = 1e-6 * (1 + std::fabs(up));
            up += h;
            down -= h;
            double plus[4], minus[4];
            stereoRigPredictions(rig, plusShared, plusX, plus);
            stereoRigPredictions(rig, minusShared, minusX, minus);
            for (int i = 0; i < 4; ++i) {
                const double numeric = (plus[i] - minus[i]) / (2 * h);
                // Four predictions are stored together for each parameter: the right u by df is
                // J[4 * 3 + 2], entry 14.
                EXPECT_NEAR(J[4 * j + i], numeric, 1e-5 * (1 + std::fabs(numeric)))
                    << "parameter " << j << " prediction " << i << " at " << X[0];
            }
        }
    }
}

TEST(StereoPairCalibration, RotationDerivativesMatchDifferences) {
    StereoRig rig;
    rig.b = 0.3;
    rig.c = -0.2;
    double dL[9], dRB[9], dRC[9], L0[9], R0[9], L1[9], R1[9];
    stereoRotations(rig, L0, R0, dL, dRB, dRC);
    // One-sided differences err by about half the step, near 5e-8 here, which the tolerance of
    // 1e-6 covers.
    const double h = 1e-7;
    StereoRig moved = rig;
    moved.c += h;
    stereoRotations(moved, L1, R1);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR((L1[i] - L0[i]) / h, dL[i], 1e-6);
        EXPECT_NEAR((R1[i] - R0[i]) / h, dRC[i], 1e-6);
    }
    // Starts again from the unmoved rig, otherwise the step in c would still be present and spoil
    // the difference by b.
    moved = rig;
    moved.b += h;
    stereoRotations(moved, nullptr, R1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR((R1[i] - R0[i]) / h, dRB[i], 1e-6);
    // Rolls of opposite sign: the left x axis turns by +c.
    EXPECT_NEAR(L0[3], std::sin(rig.c), 1e-15);
}

}  // namespace
