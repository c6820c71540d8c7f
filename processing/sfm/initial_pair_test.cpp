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

namespace {

Calibration frameCalibration() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 640;
    c.height = 480;
    c.fx = c.fy = 500;
    c.cx = 320;
    c.cy = 240;
    return c;
}

// Deterministic points in a box 6 to 10 units in front of the origin.
std::vector<vector3d> scenePoints(int n) {
    unsigned state = 7;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    std::vector<vector3d> points;
    for (int k = 0; k < n; ++k)
        points.emplace_back(-2 + 4 * next(), -1.5 + 3 * next(), 6 + 4 * next());
    return points;
}

matrix3d turnY(double angle) {
    matrix3d R;
    rotationMatrixY(R, angle);
    return R;
}

ImagePoint projectFrom(const Calibration& c, const matrix3d& R, const double* C, const vector3d& X) {
    const vector3d d(X.x - C[0], X.y - C[1], X.z - C[2]);
    return c.project(vector3d(R(0, 0) * d.x + R(0, 1) * d.y + R(0, 2) * d.z,
                              R(1, 0) * d.x + R(1, 1) * d.y + R(1, 2) * d.z,
                              R(2, 0) * d.x + R(2, 1) * d.y + R(2, 2) * d.z));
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

// Camera 1 at the origin, camera 2 turned 5 degrees about y at (1, 0.1, 0).
struct PairScene {
    explicit PairScene(int n) {
        const double origin[3] = {0, 0, 0};
        for (const vector3d& X : scenePoints(n)) {
            const ImagePoint p1 = projectFrom(calibration, turnY(0), origin, X);
            const ImagePoint p2 = projectFrom(calibration, rotation, centre, X);
            pixels1.push_back({p1.u, p1.v});
            pixels2.push_back({p2.u, p2.v});
        }
    }
    Calibration calibration = frameCalibration();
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
    const Case cases[] = {{8, 8, 5, true}, {7, 7, 5, false}, {8, 8, 9, false}, {8, 7, 5, false}, {0, 0, 5, false}};
    for (const Case& c : cases) {
        seedRandom15(3);
        AlignSettings settings = pairSettings();
        settings.minPairInliers = c.minPairInliers;
        const PairPixels p1(scene.pixels1.begin(), scene.pixels1.begin() + static_cast<long>(c.n1));
        const PairPixels p2(scene.pixels2.begin(), scene.pixels2.begin() + static_cast<long>(c.n2));
        double R[9], C[3];
        const std::int32_t r = estimateRelativePose(p1, p2, scene.calibration, scene.calibration, R, C, settings);
        if (c.passes)
            EXPECT_EQ(r, 8) << c.n1;
        else
            EXPECT_EQ(r, -1) << c.n1 << " " << c.minPairInliers;
    }
}

TEST(RelativePose, RecoversPoseAndCountsOnlyWideRays) {
    PairScene scene(60);
    // Ten correspondences moved off their epipolar lines.
    for (std::size_t k = 50; k < 60; ++k)
        scene.pixels2[k][1] += 25;
    for (const int type : {Calibration::Frame, Calibration::Spherical}) {
        seedRandom15(1);
        Calibration calibration = scene.calibration;
        PairScene typed = scene;
        if (type == Calibration::Spherical) {
            // Same geometry seen through panoramas: no pixel refinement, rays straight from RANSAC.
            calibration = initCalibration(Calibration::Spherical, 2000, 1000);
            const double origin[3] = {0, 0, 0};
            const std::vector<vector3d> X = scenePoints(60);
            for (std::size_t k = 0; k < 60; ++k) {
                const ImagePoint p1 = projectFrom(calibration, turnY(0), origin, X[k]);
                const ImagePoint p2 = projectFrom(calibration, scene.rotation, scene.centre, X[k]);
                typed.pixels1[k] = {p1.u, p1.v};
                typed.pixels2[k] = {p2.u, p2.v + (k >= 50 ? 25 : 0)};
            }
        }
        double R[9], C[3];
        const AlignSettings settings = pairSettings();
        EXPECT_EQ(estimateRelativePose(typed.pixels1, typed.pixels2, calibration, calibration, R, C, settings), 50)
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
        EXPECT_EQ(estimateRelativePose(typed.pixels1, typed.pixels2, calibration, calibration, R, C, narrow), 0)
            << type;
    }
}

TEST(RelativeRotation, OneCentre) {
    const Calibration c = frameCalibration();
    const matrix3d R = turnY(0.2);
    const double origin[3] = {0, 0, 0};
    PairPixels p1, p2;
    for (const vector3d& X : scenePoints(20)) {
        const ImagePoint a = projectFrom(c, turnY(0), origin, X), b = projectFrom(c, R, origin, X);
        p1.push_back({a.u, a.v});
        p2.push_back({b.u, b.v});
    }
    seedRandom15(2);
    double out[9];
    EXPECT_EQ(estimateRelativeRotation(p1, p2, c, c, out, pairSettings()), 20);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(out[i], R.m[i], 1e-6);
    EXPECT_EQ(estimateRelativeRotation({}, {}, c, c, out, pairSettings()), -1);
    p2.pop_back();
    EXPECT_EQ(estimateRelativeRotation(p1, p2, c, c, out, pairSettings()), -1);
}

// A block of cameras (centre, rotation about y, station) seeing generated points; a track seen
// from two stations gets a point, one seen by two cameras of one station a line.
struct PairBlock {
    CameraBlock block;

    PairBlock() {
        BlockSensor s;
        s.calibration = frameCalibration();
        block.sensors.push_back(s);
    }

    void camera(double x, double angle, int sameStationAs = -1) {
        BlockCamera c;
        const matrix3d R = turnY(angle);
        std::copy(R.m, R.m + 9, c.rotation);
        c.key = static_cast<std::uint32_t>(100 + block.cameras.size());
        if (sameStationAs >= 0) {
            c.station = block.cameras[static_cast<std::size_t>(sameStationAs)].station;
        } else {
            BlockStation station;
            station.position[0] = x;
            c.station = block.stations.size();
            block.stations.push_back(station);
        }
        block.cameras.push_back(c);
    }

    // Tracks of n generated points, each seen by the listed cameras (ascending).
    void tracks(int n, std::vector<std::uint32_t> cameras, int seedShift = 0) {
        const std::vector<vector3d> X = scenePoints(n + seedShift);
        for (int k = seedShift; k < n + seedShift; ++k) {
            const std::uint32_t t = static_cast<std::uint32_t>(block.tracks.size());
            block.tracks.push_back(t);
            std::vector<std::uint64_t> stations;
            for (std::uint32_t c : cameras) {
                const BlockCamera& camera = block.cameras[c];
                matrix3d R;
                std::copy(camera.rotation, camera.rotation + 9, R.m);
                const ImagePoint p = projectFrom(block.sensors[0].calibration, R,
                                                 block.stations[camera.station].position, X[static_cast<std::size_t>(k)]);
                block.obs.push_back({c, t, static_cast<float>(p.u), static_cast<float>(p.v)});
                stations.push_back(camera.station);
            }
            block.ofs.push_back(block.obs.size());
            if (stations.front() != stations.back()) {
                BlockPoint point;
                point.track = t;
                block.points.push_back(point);
            } else {
                BlockLine line;
                line.track = t;
                line.station = static_cast<std::uint32_t>(stations.front());
                block.lines.push_back(line);
            }
        }
    }
};

TEST(InitialPair, EqualCountsTryLargerIndicesFirstAndStopEarly) {
    PairBlock scene;
    for (int i = 0; i < 4; ++i)
        scene.camera(0.5 * i, 0.02 * i);
    scene.tracks(30, {0, 1, 2, 3});
    AlignSettings settings = pairSettings();
    settings.angleThreshold = 0.5 * M_PI / 180;
    settings.verbose = 1;
    seedRandom15(4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(scene.block.selectInitialPair(settings));
    // Every pair shares 30 tracks; the first tried, (2, 3), reaches 30 robust and ends the search.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pair 102 and 103: 30 robust from 30\nadding photos 102 and 103 (30 robust)\n");
    const CameraBlock& b = scene.block;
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
        scene.tracks(c.apartTracks, {2, 3}, 40);
        AlignSettings settings = pairSettings();
        seedRandom15(5);
        ASSERT_TRUE(scene.block.selectInitialPair(settings)) << c.apartTracks;
        const CameraBlock& b = scene.block;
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

TEST(InitialPair, NoSharedTracks) {
    PairBlock scene;
    scene.camera(0, 0);
    scene.camera(1, 0);
    scene.tracks(10, {0, 0});  // seen twice by one camera: neither a point pair nor a line pair
    AlignSettings settings = pairSettings();
    settings.verbose = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(scene.block.selectInitialPair(settings));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(scene.block.cameras[0].valid || scene.block.stations[0].valid);
}

}  // namespace
