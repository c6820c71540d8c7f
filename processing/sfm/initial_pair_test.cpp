#include "processing/sfm/initial_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numerics/matrix.h"
#include "numerics/random.h"
#include "numerics/rotation.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/synthetic_block.h"

namespace {

Calibration frameCalibration() {
    return synthetic::frameLens(640, 480, 500.0);
}

matrix3d turnY(double angle) {
    matrix3d R;
    rotationMatrixY(R, angle);
    return R;
}

// Points in a box 6 to 10 units in front of the origin, drawn from the seed.
std::uint32_t addBoxPoints(synthetic::Scene& scene, int n, std::uint64_t seed) {
    return synthetic::addRandomPoints(scene, n, {-2, -1.5, 6}, {2, 1.5, 10}, seed);
}

// Every point of the scene seen exactly by the two cameras, as pixel lists.
void pixelsOfBoth(synthetic::Scene& scene, std::uint32_t a, std::uint32_t b, PairPixels& pixels1,
                  PairPixels& pixels2) {
    for (std::uint32_t p = 0; p < scene.points.size(); ++p) {
        const ImagePoint q1 = scene.pixel(a, scene.points[p].X), q2 = scene.pixel(b, scene.points[p].X);
        pixels1.push_back({q1.u, q1.v});
        pixels2.push_back({q2.u, q2.v});
    }
}

AlignSettings pairSettings() {
    AlignSettings s;
    s.filterThreshold = 1.0;
    s.modelThreshold = 1.0;
    s.angleThreshold = 2 * M_PI / 180;
    s.confidence = 0.99;
    s.minPairInliers = 5;
    return s;
}

// Camera 1 at the origin, camera 2 turned 5 degrees about y at (1, 0.1, 0), both with the lens,
// seeing n points of the box.
struct PairScene {
    explicit PairScene(int n, const Calibration& lens = frameCalibration()) : calibration(lens) {
        synthetic::Scene scene(lens);
        scene.addCamera({0, 0, 0});
        scene.addCamera({centre[0], centre[1], centre[2]}, &rotation);
        addBoxPoints(scene, n, 7);
        pixelsOfBoth(scene, 0, 1, pixels1, pixels2);
    }
    Calibration calibration;
    matrix3d rotation = turnY(5 * M_PI / 180);
    double centre[3] = {1, 0.1, 0};
    PairPixels pixels1, pixels2;
};

TEST(RelativePose, InlierMinimumNeverBelowEight) {
    const PairScene scene(8);
    struct Case {
        std::size_t n1, n2;
        std::uint64_t minPairInliers;
        bool passes;
    };
    const Case cases[] = {
        {8, 8, 5, true}, {7, 7, 5, false}, {8, 8, 9, false}, {8, 7, 5, false}, {0, 0, 5, false}};
    for (const Case& c : cases) {
        seedRandom15(3);
        AlignSettings settings = pairSettings();
        settings.minPairInliers = c.minPairInliers;
        const PairPixels p1(scene.pixels1.begin(), scene.pixels1.begin() + static_cast<long>(c.n1));
        const PairPixels p2(scene.pixels2.begin(), scene.pixels2.begin() + static_cast<long>(c.n2));
        double R[9], C[3];
        const std::int32_t r =
            estimateRelativePose(p1, p2, scene.calibration, scene.calibration, R, C, settings);
        if (c.passes)
            EXPECT_EQ(r, 8) << c.n1;
        else
            EXPECT_EQ(r, -1) << c.n1 << " " << c.minPairInliers;
    }
}

TEST(RelativePose, RecoversPoseAndCountsOnlyWideRays) {
    // The same geometry seen through panoramas too: no pixel refinement, rays straight from RANSAC.
    for (const Calibration& lens :
         {frameCalibration(), initCalibration(Calibration::Spherical, 2000, 1000)}) {
        const int type = lens.type;
        PairScene scene(60, lens);
        const Calibration& calibration = scene.calibration;
        // Ten correspondences moved off their epipolar lines.
        for (std::size_t k = 50; k < 60; ++k)
            scene.pixels2[k][1] += 25;
        seedRandom15(1);
        double R[9], C[3];
        const AlignSettings settings = pairSettings();
        EXPECT_EQ(
            estimateRelativePose(scene.pixels1, scene.pixels2, calibration, calibration, R, C, settings), 50)
            << type;
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(R[i], scene.rotation.m[i], 1e-5) << type;
        const double length = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(C[i] / length, scene.centre[i] / std::sqrt(1.01), 1e-5) << type;

        // Rays of a 1-unit baseline 6 to 10 units away meet at 5 to 10 degrees: all narrower than
        // 20 degrees, so the pair is oriented but none of its inliers is robust.
        AlignSettings narrow = settings;
        narrow.angleThreshold = 20 * M_PI / 180;
        seedRandom15(1);
        EXPECT_EQ(estimateRelativePose(scene.pixels1, scene.pixels2, calibration, calibration, R, C, narrow),
                  0)
            << type;
    }
}

TEST(RelativeRotation, OneCentre) {
    const Calibration c = frameCalibration();
    const matrix3d R = turnY(0.2);
    synthetic::Scene scene(c);
    scene.addCameraOnStationOf(scene.addCamera({0, 0, 0}), &R);
    addBoxPoints(scene, 20, 7);
    PairPixels p1, p2;
    pixelsOfBoth(scene, 0, 1, p1, p2);
    seedRandom15(2);
    double out[9];
    EXPECT_EQ(estimateRelativeRotation(p1, p2, c, c, out, pairSettings()), 20);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], R.m[i], 1e-6);
    EXPECT_EQ(estimateRelativeRotation({}, {}, c, c, out, pairSettings()), -1);
    p2.pop_back();
    EXPECT_EQ(estimateRelativeRotation(p1, p2, c, c, out, pairSettings()), -1);
}

// Cameras (centre on x, rotation about y, station) seeing points of the box, as an unaligned
// block: a track seen from two stations gets a point, one seen by two cameras of one station a
// line.
struct PairBlock {
    synthetic::Scene scene{frameCalibration()};

    void camera(double x, double angle, int sameStationAs = -1) {
        const matrix3d R = turnY(angle);
        if (sameStationAs >= 0)
            scene.addCameraOnStationOf(static_cast<std::uint32_t>(sameStationAs), &R);
        else
            scene.addCamera({x, 0, 0}, &R);
    }

    // Tracks of n points of the box drawn from the seed, each seen exactly by the cameras.
    void tracks(int n, const std::vector<std::uint32_t>& cameras, std::uint64_t seed = 7) {
        const std::uint32_t first = addBoxPoints(scene, n, seed);
        for (std::uint32_t p = first; p < scene.points.size(); ++p)
            scene.observe(p, cameras);
    }

    CameraBlock block() const { return synthetic::makeBlock(scene); }
};

TEST(InitialPair, EqualCountsTryLargerIndicesFirstAndStopEarly) {
    PairBlock scene;
    for (int i = 0; i < 4; ++i)
        scene.camera(0.5 * i, 0.02 * i);
    scene.tracks(30, {0, 1, 2, 3});
    CameraBlock b = scene.block();
    AlignSettings settings = pairSettings();
    settings.angleThreshold = 0.5 * M_PI / 180;
    settings.verbose = 1;
    seedRandom15(4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(b.selectInitialPair(settings));
    // Every pair shares 30 tracks; the first tried, (2, 3), reaches 30 robust and ends the search.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pair 102 and 103: 30 robust from 30\nadding photos 102 and 103 (30 robust)\n");
    EXPECT_TRUE(b.cameras[2].valid && b.cameras[3].valid && b.stations[2].valid && b.stations[3].valid);
    EXPECT_FALSE(b.cameras[0].valid || b.cameras[1].valid || b.stations[0].valid || b.stations[1].valid);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b.stations[2].position[i], 0.0);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(b.cameras[2].rotation[i], i % 4 == 0 ? 1.0 : 0.0);
    // Camera 3 relative to camera 2: turned 0.02 about y, moved along the world x axis as camera 2
    // sees it.
    const matrix3d expected = turnY(0.02), R2 = turnY(0.04);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(b.cameras[3].rotation[i], expected.m[i], 1e-5);
    const double* C = b.stations[3].position;
    const double length = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(C[i] / length, R2(i, 0), 1e-4);
}

TEST(InitialPair, OneStationPairsOnlyWhenNoOtherPairWorks) {
    struct Case {
        int apartTracks;  // tracks shared by cameras 2 and 3 on their own stations
        bool oneStation;  // cameras 0 and 1 (one station, 40 lines) become the pair
    };
    for (const Case c : {Case{7, true}, Case{12, false}}) {
        PairBlock scene;
        scene.camera(0, 0);
        scene.camera(0, 0.1, 0);
        scene.camera(2, 0);
        scene.camera(2.5, 0.05);
        scene.tracks(40, {0, 1});
        scene.tracks(c.apartTracks, {2, 3}, 8);
        CameraBlock b = scene.block();
        AlignSettings settings = pairSettings();
        seedRandom15(5);
        ASSERT_TRUE(b.selectInitialPair(settings)) << c.apartTracks;
        EXPECT_EQ(b.cameras[0].valid && b.cameras[1].valid, c.oneStation) << c.apartTracks;
        EXPECT_EQ(b.cameras[2].valid && b.cameras[3].valid, !c.oneStation) << c.apartTracks;
        if (c.oneStation) {
            const matrix3d expected = turnY(0.1);
            for (int i = 0; i < 9; ++i)
                EXPECT_NEAR(b.cameras[1].rotation[i], expected.m[i], 1e-6);
            EXPECT_TRUE(b.stations[0].valid);
        }
    }
}

// A photo and its copy (one centre and rotation on two stations) share the most tracks, but any
// pose fits them: they are never the initial pair, and a pair with a baseline is taken instead.
TEST(InitialPair, PairWithoutBaselineIsRefused) {
    PairBlock scene;
    scene.camera(0, 0);
    scene.camera(0, 0);
    scene.camera(1, 0.05);
    scene.camera(1.5, 0.08);
    scene.tracks(60, {0, 1}, 9);
    scene.tracks(40, {0, 1, 2, 3});
    CameraBlock b = scene.block();
    AlignSettings settings = pairSettings();
    settings.angleThreshold = 0.5 * M_PI / 180;
    settings.verbose = 1;
    seedRandom15(6);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(b.selectInitialPair(settings));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("pair 100 and 101"), std::string::npos) << log;
    EXPECT_FALSE(b.cameras[0].valid && b.cameras[1].valid) << log;
    int chosen = 0;
    for (const BlockCamera& camera : b.cameras)
        chosen += camera.valid ? 1 : 0;
    EXPECT_EQ(chosen, 2) << log;
}

TEST(InitialPair, NoSharedTracks) {
    PairBlock scene;
    scene.camera(0, 0);
    scene.camera(1, 0);
    scene.tracks(10, {0, 0});  // seen twice by one camera: neither a point pair nor a line pair
    CameraBlock b = scene.block();
    AlignSettings settings = pairSettings();
    settings.verbose = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b.selectInitialPair(settings));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(b.cameras[0].valid || b.stations[0].valid);
}

}  // namespace
