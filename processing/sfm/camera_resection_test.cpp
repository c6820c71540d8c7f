#include "processing/sfm/camera_resection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "numerics/rotation.h"
#include "processing/sfm/synthetic_scene.h"

namespace {

// The pinhole of focal 100 of the hand-placed scenes at C looking along +z, turned slightly about y.
struct PoseScene {
    synthetic::Scene scene = synthetic::pinholeAndPanorama();
    Calibration calibration = scene.lenses[0];
    matrix3d R;
    double C[3] = {0.5, -0.3, -10.0};
    AlignSettings settings;
    std::vector<vector3d> points;
    std::vector<ImagePoint> pixels;

    PoseScene() {
        rotationMatrixY(R, 0.1);
        scene.addCamera({C[0], C[1], C[2]}, &R);
        settings.filterThreshold = 1.0;
    }

    // n points on a twisted grid (the first four off one plane) spread over the photo, seen exactly;
    // then `outliers` more, 30 pixels or more off.
    void observe(int n, int outliers = 0, bool direction = false) {
        const double s = direction ? 1.0 : 4.0;
        for (int k = 0; k < n + outliers; ++k) {
            const vector3d X(s * (-1.5 + 0.37 * (k % 7)), s * (-1.0 + 0.61 * ((k * 2) % 5)),
                             0.3 * ((k * 3) % 4));
            ImagePoint p = scene.pixel(0, X, direction);
            if (k >= n) {  // scattered, so that the outliers agree on no pose
                p.u += 30.0 + 13.0 * k;
                p.v -= 7.0 * k * (k % 3);
            }
            points.push_back(X);
            pixels.push_back(p);
        }
    }

    // n points (directions from the centre) seen exactly at the cells of a grid over the square
    // patch of the photo from (u0, v0) of the given side, at depths from 8 to 12.
    void observePatch(int n, double u0, double v0, double side, bool direction) {
        const int m = static_cast<int>(std::ceil(std::sqrt(n)));
        for (int k = 0; k < n; ++k) {
            const ImagePoint p(u0 + side * ((k % m) + 0.5) / m, v0 + side * ((k / m) + 0.5) / m);
            const vector3d ray = calibration.unproject(p);
            const double depth = direction ? 1.0 : 8.0 + (k * 7) % 5;
            const double Y[3] = {ray.x * depth, ray.y * depth, ray.z * depth};
            vector3d X = direction ? vector3d(0, 0, 0) : vector3d(C[0], C[1], C[2]);
            X.x += R[0] * Y[0] + R[3] * Y[1] + R[6] * Y[2];
            X.y += R[1] * Y[0] + R[4] * Y[1] + R[7] * Y[2];
            X.z += R[2] * Y[0] + R[5] * Y[1] + R[8] * Y[2];
            points.push_back(X);
            pixels.push_back(scene.pixel(0, X, direction));
        }
    }

    void expectPose(const double* R_, const double* C_) const {
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(R_[i], R[i], 1e-6) << i;
        for (int i = 0; C_ && i < 3; ++i)
            EXPECT_NEAR(C_[i], C[i], 1e-5) << i;
    }
};

TEST(CameraResection, TooFewCorrespondences) {
    for (bool robust : {true, false}) {
        PoseScene s;
        s.observe(3);
        double R[9], C[3];
        EXPECT_EQ(resectCamera(s.calibration, s.points, s.pixels, robust, s.settings, R, C), 0u);
        s.points.resize(1);
        s.pixels.resize(1);
        EXPECT_EQ(resectCameraRotation(s.calibration, s.points, s.pixels, robust, s.settings, R), 0u);
    }
}

TEST(CameraResection, ExhaustiveFromFourPoints) {
    PoseScene s;
    s.observe(4);
    double R[9], C[3];
    EXPECT_EQ(resectCamera(s.calibration, s.points, s.pixels, false, s.settings, R, C), 4u);
    s.expectPose(R, C);
}

TEST(CameraResection, RobustNeedsTheLeastInliersButWritesThePose) {
    // Below the least count the pose is still written; a setting below 5 counts as 5.
    const struct {
        std::uint64_t setting;
        int inliers, outliers;
        std::uint64_t expected;
    } cases[] = {{12, 11, 6, 0}, {12, 12, 3, 12}, {12, 20, 3, 20}, {0, 4, 6, 0}, {0, 5, 6, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inliers << " inliers, least " << c.setting);
        PoseScene s;
        s.settings.minResectionInliers = c.setting;
        s.observe(c.inliers, c.outliers);
        double R[9] = {}, C[3] = {};
        ResectionCheck check;
        EXPECT_EQ(resectCamera(s.calibration, s.points, s.pixels, true, s.settings, R, C, &check),
                  c.expected);
        s.expectPose(R, C);
        EXPECT_EQ(check.inputs, std::uint64_t(c.inliers + c.outliers));
        EXPECT_EQ(check.inliers, std::uint64_t(c.inliers));
        EXPECT_EQ(check.needed, std::max<std::uint64_t>(c.setting, 5));
        EXPECT_EQ(check.outcome, c.expected ? ResectionOutcome::Accepted : ResectionOutcome::TooFewInliers);
    }
}

TEST(CameraResection, InliersClusteredInACornerAreRefused) {
    // The same count in a corner patch of a tenth of the photo's side, or over nearly all of it;
    // a spread of 0 turns the check off, and a photo of unknown size is not measured.
    const struct {
        const char* name;
        double u0, side, minSpread;
        bool sized, accepted;
    } cases[] = {
        {"corner", -95.0, 20.0, 0.1, true, false},
        {"whole photo", -90.0, 180.0, 0.1, true, true},
        {"corner, check off", -95.0, 20.0, 0.0, true, true},
        {"corner, size unknown", -95.0, 20.0, 0.1, false, true},
    };
    for (const auto& c : cases)
        for (const bool rotation : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (rotation ? ", rotation" : ", pose"));
            PoseScene s;
            s.settings.minInlierSpread = c.minSpread;
            if (!c.sized)
                s.calibration.width = s.calibration.height = 0;
            s.observePatch(16, c.u0, c.u0, c.side, rotation);
            double R[9] = {}, C[3] = {};
            ResectionCheck check;
            const std::uint64_t n =
                rotation
                    ? resectCameraRotation(s.calibration, s.points, s.pixels, true, s.settings, R, &check)
                    : resectCamera(s.calibration, s.points, s.pixels, true, s.settings, R, C, &check);
            EXPECT_EQ(n, c.accepted ? 16u : 0u);
            EXPECT_EQ(check.inliers, 16u);
            EXPECT_EQ(check.outcome, c.accepted ? ResectionOutcome::Accepted : ResectionOutcome::Clustered);
            if (c.minSpread > 0 && c.sized) {  // a 4 × 4 grid over a square of side a: a·√2.5 / 4
                EXPECT_NEAR(check.spread, c.side * std::sqrt(2.5) / 4 / 200.0, 1e-6);
            }
            // The same pixels in a panorama are not measured.
            const Calibration panorama = initCalibration(Calibration::Spherical, 200, 200);
            EXPECT_EQ(inlierSpread(panorama, s.pixels, std::vector<unsigned char>(s.pixels.size(), 1)), -1.0);
        }
}

TEST(CameraResection, RotationFromDirections) {
    for (bool robust : {true, false}) {
        PoseScene s;
        s.observe(6, robust ? 2 : 0, true);
        double R[9] = {};
        EXPECT_EQ(resectCameraRotation(s.calibration, s.points, s.pixels, robust, s.settings, R), 6u)
            << robust;
        s.expectPose(R, nullptr);
    }
}

}  // namespace
