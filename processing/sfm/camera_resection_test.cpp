#include "processing/sfm/camera_resection.h"

#include <gtest/gtest.h>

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

    // n points on a twisted grid (the first four off one plane), seen exactly; then `outliers` more,
    // 30 pixels or more off.
    void observe(int n, int outliers = 0, bool direction = false) {
        for (int k = 0; k < n + outliers; ++k) {
            const vector3d X(-1.5 + 0.37 * (k % 7), -1.0 + 0.61 * ((k * 2) % 5), 0.3 * ((k * 3) % 4));
            ImagePoint p = scene.pixel(0, X, direction);
            if (k >= n) {  // scattered, so that the outliers agree on no pose
                p.u += 30.0 + 13.0 * k;
                p.v -= 7.0 * k * (k % 3);
            }
            points.push_back(X);
            pixels.push_back(p);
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

TEST(CameraResection, RobustNeedsFiveInliersButWritesThePose) {
    PoseScene s;
    s.observe(4, 6);
    double R[9] = {}, C[3] = {};
    EXPECT_EQ(resectCamera(s.calibration, s.points, s.pixels, true, s.settings, R, C), 0u);
    s.expectPose(R, C);

    PoseScene many;
    many.observe(20, 3);
    EXPECT_EQ(resectCamera(many.calibration, many.points, many.pixels, true, many.settings, R, C), 20u);
    many.expectPose(R, C);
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
