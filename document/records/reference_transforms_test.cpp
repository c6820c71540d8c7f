#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"

namespace {

const double kCos30 = std::sqrt(3.0) / 2.0;
const double kDegree = std::acos(-1.0) / 180.0;

void expectRows(const matrix4d& M, const double (&rows)[4][4], double tolerance = 1e-12) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(M(i, j), rows[i][j], tolerance) << "element " << i << ", " << j;
}

void expectPoint(const vector3d& p, const vector3d& expected, double tolerance = 1e-12) {
    EXPECT_NEAR(p.x, expected.x, tolerance);
    EXPECT_NEAR(p.y, expected.y, tolerance);
    EXPECT_NEAR(p.z, expected.z, tolerance);
}

CoordinateSystem wgs84Geographic() {
    CoordinateSystem crs;
    Datum datum;
    datum.name = "World Geodetic System 1984";
    datum.kind = Datum::Geodetic;
    datum.ellipsoid.semiMajorAxis = 6378137.0;
    datum.ellipsoid.inverseFlattening = 298.257223563;
    crs.setDatum(datum);
    crs.method = MethodGeographic;
    crs.unit.name = "degree";
    crs.unit.factor = kDegree;
    return crs;
}

class ReferenceTransforms : public testing::Test {
protected:
    ReferenceTransforms() {
        camera->reference.location = {10, 20, 30};
        camera->reference.locationSet = true;
    }

    void setRotation(double yaw, double pitch, double roll) {
        camera->reference.rotation = {yaw, pitch, roll};
        camera->reference.rotationSet = true;
    }

    std::shared_ptr<FrameBase> frameBase = FrameBase::create(nullptr);
    std::shared_ptr<CameraBase> camera = frameBase->addCameraWithKey(0);
};

TEST_F(ReferenceTransforms, LocalSystemWithoutOffset) {
    const double flipped[4][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
    expectRows(frameBase->cameraOffsetTransform(), flipped, 0);

    expectPoint(frameBase->cameraReferencePosition(camera), {10, 20, 30}, 0);
    const double plain[4][4] = {{1, 0, 0, 10}, {0, -1, 0, 20}, {0, 0, -1, 30}, {0, 0, 0, 1}};
    expectRows(frameBase->cameraReferenceTransform(camera), plain);

    setRotation(90, 0, 0);
    const double turned[4][4] = {{0, -1, 0, 10}, {-1, 0, 0, 20}, {0, 0, -1, 30}, {0, 0, 0, 1}};
    expectRows(frameBase->cameraReferenceTransform(camera), turned);
    expectPoint(frameBase->cameraReferencePosition(camera), {10, 20, 30}, 0);  // no offset

    // Without a location: the origin for the position; the transform still carries the rotation.
    camera->reference.locationSet = false;
    expectPoint(frameBase->cameraReferencePosition(camera), {0, 0, 0}, 0);
    const double atOrigin[4][4] = {{0, -1, 0, 0}, {-1, 0, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}};
    expectRows(frameBase->cameraReferenceTransform(camera), atOrigin);
}

TEST_F(ReferenceTransforms, CameraOffsetMovesThePosition) {
    CameraOffset& offset = frameBase->cameraOffset();
    offset.location = {0, 0, -1.5};
    offset.locationSet = true;
    expectPoint(frameBase->cameraReferencePosition(camera), {10, 20, 28.5});

    setRotation(0, 30, 0);
    const vector3d expected(10, 20 + 0.75, 30 - 1.5 * kCos30);
    expectPoint(frameBase->cameraReferencePosition(camera), expected);
    // The transform's translation agrees with the position whenever the location is set.
    const matrix4d T = frameBase->cameraReferenceTransform(camera);
    expectPoint({T(0, 3), T(1, 3), T(2, 3)}, expected);

    // An unset location counts as zero even when numbers are stored.
    offset.locationSet = false;
    offset.rotation = {0, 0, 90};
    offset.rotationSet = true;
    expectPoint(frameBase->cameraReferencePosition(camera), {10, 20, 30});
    // Only the offset rotation set: the position stays, the transform's rotation turns.
    const matrix3d R = multiplyMatrix3x3(
        multiplyMatrix3x3(matrixFromYawPitchRoll(0, 30, 0), matrixFromYawPitchRoll(0, 0, 90)),
        matrix3d{{1, 0, 0, 0, -1, 0, 0, 0, -1}});
    const matrix4d turned = frameBase->cameraReferenceTransform(camera);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(turned(i, j), R(i, j), 1e-12) << i << ", " << j;
    EXPECT_NEAR(turned(0, 0), 0.0, 1e-12);  // the roll of 90 degrees moved x
}

TEST_F(ReferenceTransforms, MarkerPositions) {
    const auto marker = frameBase->addMarkerWithKey(0);
    expectPoint(frameBase->markerReferencePosition(marker), {0, 0, 0}, 0);
    marker->reference.location = {1, 2, 3};
    marker->reference.locationSet = true;
    expectPoint(frameBase->markerReferencePosition(marker), {1, 2, 3}, 0);

    frameBase->setCrs(wgs84Geographic());
    expectPoint(frameBase->markerReferencePosition(marker), frameBase->crs().unproject({1, 2, 3}), 0);
    marker->reference.locationSet = false;
    expectPoint(frameBase->markerReferencePosition(marker), {0, 0, 0}, 0);
}

TEST_F(ReferenceTransforms, GeographicSystemWorksInEarthCentredAxes) {
    const CoordinateSystem crs = wgs84Geographic();
    frameBase->setCrs(crs);
    camera->reference.location = {15, 45, 300};  // longitude, latitude, height
    const vector3d P = crs.unproject({15, 45, 300});
    expectPoint(frameBase->cameraReferencePosition(camera), P, 0);

    // With no angles the camera looks down: its z axis is the negative local up.
    const double sl = std::sin(45 * kDegree), cl = std::cos(45 * kDegree);
    const double so = std::sin(15 * kDegree), co = std::cos(15 * kDegree);
    const vector3d up(cl * co, cl * so, sl), east(-so, co, 0);
    const matrix4d T = frameBase->cameraReferenceTransform(camera);
    expectPoint({T(0, 2), T(1, 2), T(2, 2)}, -1.0 * up, 1e-9);
    expectPoint({T(0, 0), T(1, 0), T(2, 0)}, east, 1e-9);
    expectPoint({T(0, 3), T(1, 3), T(2, 3)}, P, 1e-6);

    // An offset of 1.5 m below the antenna is 1.5 m lower on the ellipsoid normal.
    frameBase->cameraOffset().location = {0, 0, -1.5};
    frameBase->cameraOffset().locationSet = true;
    expectPoint(frameBase->cameraReferencePosition(camera), crs.unproject({15, 45, 298.5}), 1e-6);

    // Without a location the position is the origin; the transform converts (0, 0, 0) of the
    // system like any location (on the equator at the prime meridian) and applies the offset.
    camera->reference.locationSet = false;
    expectPoint(frameBase->cameraReferencePosition(camera), {0, 0, 0}, 0);
    const matrix4d origin = frameBase->cameraReferenceTransform(camera);
    expectPoint({origin(0, 3), origin(1, 3), origin(2, 3)}, {6378137.0 - 1.5, 0, 0}, 1e-6);
}

}  // namespace
