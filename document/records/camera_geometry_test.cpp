#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"

namespace {

const double kEpsilon = std::ldexp(1.0, -23);
const double kPi = std::acos(-1.0);

matrix4d pose(const matrix3d& R, const vector3d& centre) {
    matrix4d T = matrix3x3ToMatrix4x4(R);
    T(0, 3) = centre.x;
    T(1, 3) = centre.y;
    T(2, 3) = centre.z;
    return T;
}

matrix3d identity() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

// Cameras on one FrameBase; 128 x 64 pixels with f = 128 and the principal point in the centre,
// so the image spans x/z in [-0.5, 0.5) and y/z in [-0.25, 0.25).
class CameraGeometry : public testing::Test {
protected:
    std::shared_ptr<CameraBase> makeCamera(int32_t type, const matrix4d& T) {
        const int32_t key = static_cast<int32_t>(frameBase->cameraCount());
        auto sensor = frameBase->addSensorWithKey(key);
        sensor->setResolution(128, 64);
        sensor->setType(type);
        Calibration c = initCalibration(type, 128, 64);
        if (!c.isPanoramic())
            c.fx = c.fy = 128.0;
        sensor->setUserCalibration(c);
        auto camera = frameBase->addCameraWithKey(key);
        camera->setSensor(sensor);
        camera->setTransform(T);
        return camera;
    }

    std::shared_ptr<FrameBase> frameBase = FrameBase::create(nullptr);
};

TEST_F(CameraGeometry, ProjectAndTheBehindCameraTest) {
    const auto camera = makeCamera(Calibration::Frame, pose(identity(), {}));
    ImagePoint pixel;
    ASSERT_TRUE(camera->project({0, 0, 1, 1}, pixel));
    EXPECT_EQ(pixel.u, 64.0);
    EXPECT_EQ(pixel.v, 32.0);
    EXPECT_FALSE(camera->project({0, 0, -1, 1}, pixel));
    EXPECT_FALSE(camera->project({0, 0, 0, 1}, pixel));  // the centre itself

    // Too close to the centre for its own magnitude: rejected below 2^-23 of |P|.
    EXPECT_TRUE(camera->project({0, 0, 2 * kEpsilon, 1}, pixel));
    EXPECT_FALSE(camera->project({0, 0, 0.5 * kEpsilon, 1}, pixel));

    // A spherical camera has no behind: the centre and points behind project.
    const auto sphere = makeCamera(Calibration::Spherical, pose(identity(), {}));
    EXPECT_TRUE(sphere->project({0, 0, 0, 1}, pixel));
    EXPECT_TRUE(sphere->project({0, 0, -1, 1}, pixel));
    EXPECT_NEAR(pixel.u, 64.0 + 128.0 / 2, 1e-9);  // azimuth pi: the right edge
}

TEST_F(CameraGeometry, PosedCameraMapsThroughItsInverse) {
    const matrix3d R = matrixFromYawPitchRoll(90, 20, -10);
    const vector3d c(10, -4, 2);
    const auto camera = makeCamera(Calibration::Frame, pose(R, c));
    EXPECT_EQ(camera->center(), c);

    // A point at camera coordinates 5·(0.125, 0.0625, 1) lands on pixel (80, 40).
    vector3d local(0.625, 0.3125, 5.0), turned;
    transformVector3(R, local, false, turned);
    const vector3d world = c + turned;
    ImagePoint pixel;
    ASSERT_TRUE(camera->project({world.x, world.y, world.z, 1}, pixel));
    EXPECT_NEAR(pixel.u, 80.0, 1e-9);
    EXPECT_NEAR(pixel.v, 40.0, 1e-9);
    ASSERT_TRUE(camera->project({2 * world.x, 2 * world.y, 2 * world.z, 2}, pixel));  // same point
    EXPECT_NEAR(pixel.u, 80.0, 1e-9);

    const std::array<double, 12> P = camera->inverseTransform();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(P[4 * i] * world.x + P[4 * i + 1] * world.y + P[4 * i + 2] * world.z + P[4 * i + 3],
                    local[i], 1e-12);

    // unproject gives a point on the ray at depth 1, which projects back to the pixel.
    const vector3d onRay = camera->unproject(ImagePoint(80, 40));
    EXPECT_NEAR(onRay.x, c.x + turned.x / 5, 1e-12);
    EXPECT_NEAR(onRay.z, c.z + turned.z / 5, 1e-12);

    const ImagePoint residual = camera->reprojectionError({world.x, world.y, world.z, 1}, ImagePoint(79, 43));
    EXPECT_NEAR(residual.u, 1.0, 1e-9);
    EXPECT_NEAR(residual.v, -3.0, 1e-9);
    // No behind-camera test for the residual.
    const vector3d behind = c - turned;
    const ImagePoint back = camera->reprojectionError({behind.x, behind.y, behind.z, 1}, ImagePoint(0, 0));
    EXPECT_NEAR(back.u, 80.0, 1e-9);
}

TEST_F(CameraGeometry, VisibilityEndsAtTheImageBorder) {
    const auto camera = makeCamera(Calibration::Frame, pose(identity(), {}));
    EXPECT_TRUE(camera->isPointVisible({-0.5, -0.25, 1}));  // pixel (0, 0)
    EXPECT_FALSE(camera->isPointVisible({0.5, 0, 1}));      // pixel (128, 32): u = width
    EXPECT_TRUE(camera->isPointVisible({0.49, 0.24, 1}));
    EXPECT_FALSE(camera->isPointVisible({0, 0.25, 1}));  // v = height
    EXPECT_FALSE(camera->isPointVisible({-0.51, 0, 1}));
    EXPECT_FALSE(camera->isPointVisible({0, 0, -1}));
    EXPECT_TRUE(camera->isHomogeneousPointVisible({-1, -0.5, 2, 2}));
    EXPECT_FALSE(camera->isHomogeneousPointVisible({1, 0, 2, 2}));
    EXPECT_FALSE(camera->isPointVisible({std::nan(""), 0, 1}));

    const auto bare = frameBase->addCameraWithKey(99);  // no sensor: nothing is visible
    bare->setTransform(pose(identity(), {}));
    EXPECT_FALSE(bare->isPointVisible({0, 0, 1}));
}

TEST_F(CameraGeometry, FrustumTests) {
    const auto camera = makeCamera(Calibration::Frame, pose(matrixFromYawPitchRoll(30, 0, 0), {5, 5, 5}));
    const auto ahead = [&](double x, double y, double z) {
        vector3d turned;
        transformVector3(matrixFromYawPitchRoll(30, 0, 0), vector3d(x, y, z), false, turned);
        return vector3d(5, 5, 5) + turned;
    };
    EXPECT_FALSE(camera->intersectsFrustum({}));
    EXPECT_TRUE(camera->intersectsFrustum({ahead(0.1, 0.1, 3)}));
    EXPECT_FALSE(camera->intersectsFrustum({ahead(0.1, 0.1, -3)}));
    EXPECT_FALSE(camera->intersectsFrustum({ahead(2, 0, 3)}));  // right of the image
    // Conservative: points on opposite sides pass although neither is seen.
    EXPECT_TRUE(camera->intersectsFrustum({ahead(2, 0, 3), ahead(-2, 0, 3)}));
    // Homogeneous points are taken as they are: the zero point is inside no plane.
    const vector3d p = ahead(0, 0, 1);
    const vector4d scaled{p.x * 3, p.y * 3, p.z * 3, 3};
    EXPECT_FALSE(camera->intersectsFrustumHomogeneous({vector4d{}}));
    EXPECT_TRUE(camera->intersectsFrustumHomogeneous({vector4d{}, scaled}));

    Region region;
    identityMatrix3x3(region.rotation);
    region.size = {1, 1, 1};
    region.center = ahead(0, 0, 4);
    EXPECT_TRUE(camera->seesRegion(region));
    region.center = ahead(0, 0, -4);
    EXPECT_FALSE(camera->seesRegion(region));
}

TEST_F(CameraGeometry, FisheyeSidesAreTestedInAngleSpace) {
    // Image half-width 64 px at f = 45.7: the sides lie 1.4 rad (80 degrees) off the axis.
    const matrix4d T = pose(identity(), {});
    const auto fisheye = makeCamera(Calibration::Fisheye, T);
    const auto frame = makeCamera(Calibration::Frame, T);
    for (const auto& sensor : frameBase->sensors()) {
        Calibration c = sensor->calibration();
        c.fx = c.fy = 64.0 / 1.4;
        sensor->setUserCalibration(c);
    }
    const double a = 70.0 * kPi / 180.0;  // off the axis to the right, within the fisheye's view
    const vector3d side(std::sin(a), 0, std::cos(a));
    EXPECT_TRUE(fisheye->intersectsFrustum({side}));
    EXPECT_FALSE(frame->intersectsFrustum({side}));  // tan 70° lies beyond the pinhole sides
    EXPECT_FALSE(fisheye->intersectsFrustum({vector3d(0, 0, -1)}));
    EXPECT_FALSE(fisheye->intersectsFrustum({vector3d(std::sin(1.5), 0, std::cos(1.5))}));
}

TEST_F(CameraGeometry, PanoramicCamerasAlwaysIntersect) {
    for (int32_t type : {Calibration::Spherical, Calibration::Cylindrical}) {
        const auto camera = makeCamera(type, pose(identity(), {}));
        EXPECT_TRUE(camera->intersectsFrustum({})) << type;
        EXPECT_TRUE(camera->intersectsFrustum({vector3d(0, 0, -1)})) << type;
        Region behind;
        identityMatrix3x3(behind.rotation);
        behind.center = {0, 0, -10};
        behind.size = {1, 1, 1};
        EXPECT_TRUE(camera->seesRegion(behind)) << type;
        const auto away = makeCamera(Calibration::Frame, pose(matrixFromYawPitchRoll(0, 180, 0), {0, 0, -1}));
        EXPECT_TRUE(camera->frustumsIntersect(*away)) << type;
        EXPECT_TRUE(away->frustumsIntersect(*camera)) << type;
    }
}

TEST_F(CameraGeometry, FrustumsIntersect) {
    const auto a = makeCamera(Calibration::Frame, pose(identity(), {}));
    // Facing away from a, one unit behind it.
    const auto away = makeCamera(Calibration::Frame, pose(matrixFromYawPitchRoll(0, 180, 0), {0, 0, -1}));
    a->meta()->setValue("far_plane", "1");
    away->meta()->setValue("far_plane", "1");
    EXPECT_FALSE(a->frustumsIntersect(*away));
    EXPECT_FALSE(away->frustumsIntersect(*a));

    // Looking at the same point from two sides, without far planes.
    const vector3d target(0, 0, 10);
    const auto b = makeCamera(Calibration::Frame, pose(matrixFromYawPitchRoll(0, 0, 0), {0, 0, 0}));
    const auto c = makeCamera(Calibration::Frame, pose(matrixFromYawPitchRoll(0, 0, 45), {-10, 0, 0}));
    ImagePoint pixel;
    ASSERT_TRUE(c->project({target.x, target.y, target.z, 1}, pixel));
    EXPECT_TRUE(b->frustumsIntersect(*c));

    // Side by side 100 units apart: bounded by far planes of 1 they cannot meet, unbounded
    // they can.
    const auto d = makeCamera(Calibration::Frame, pose(identity(), {100, 0, 0}));
    EXPECT_TRUE(b->frustumsIntersect(*d));
    b->meta()->setValue("far_plane", "1");
    d->meta()->setValue("far_plane", "1");
    EXPECT_FALSE(b->frustumsIntersect(*d));
}

TEST_F(CameraGeometry, UndistortPointThroughTheCalibration) {
    const auto camera = makeCamera(Calibration::Frame, pose(identity(), {}));
    const std::array<float, 2> same = camera->undistortPoint({10.5f, 20.25f});
    EXPECT_EQ(same[0], 10.5f);
    EXPECT_EQ(same[1], 20.25f);
    const auto sensor = camera->sensor();
    Calibration c = sensor->calibration();
    c.k1 = 0.2;
    sensor->setUserCalibration(c);
    const ImagePoint distorted = c.project(vector3d(0.3, 0.2, 1.0));
    const std::array<float, 2> undistorted =
        camera->undistortPoint({static_cast<float>(distorted.u), static_cast<float>(distorted.v)});
    EXPECT_NEAR(undistorted[0], 64.0 + 128 * 0.3, 2e-3);
    EXPECT_NEAR(undistorted[1], 32.0 + 128 * 0.2, 2e-3);
}

}  // namespace
