#pragma once

// Test fixture of the depth-map code: transforms, the full rectified grid of a pair, and cameras in
// a chunk with a sensor of their own.

#include <cmath>
#include <cstdint>
#include <memory>

#include "camera/corrected_calibration.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "numerics/matrix.h"

namespace dense_test {

inline matrix4d pose(const matrix3d& R, const vector3d& centre) {
    matrix4d M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            M(r, c) = R(r, c);
        M(r, 3) = centre[r];
    }
    M(3, 3) = 1.0;
    return M;
}

inline matrix3d identity3() {
    matrix3d R;
    identityMatrix3x3(R);
    return R;
}

inline matrix4d translation(const vector3d& centre) {
    return pose(identity3(), centre);
}

// Rotation by angle (radians) about the unit axis.
inline matrix3d rotation(const vector3d& axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    matrix3d R;
    R(0, 0) = t * x * x + c, R(0, 1) = t * x * y - s * z, R(0, 2) = t * x * z + s * y;
    R(1, 0) = t * x * y + s * z, R(1, 1) = t * y * y + c, R(1, 2) = t * y * z - s * x;
    R(2, 0) = t * x * z - s * y, R(2, 1) = t * y * z + s * x, R(2, 2) = t * z * z + c;
    return R;
}

// The full rectified grid of K columns (ray angles -90 to 90 degrees) and 2K rows (epipolar
// planes -180 to 180 degrees).
inline CorrectedCalibration rectifiedGrid(uint64_t K) {
    CorrectedCalibration c;
    c.type = Calibration::TransverseSpherical;
    c.width = K;
    c.height = 2 * K;
    c.fx = c.fy = 2.0 * K / (2.0 * M_PI);
    c.cx = K / 2.0;
    c.cy = static_cast<double>(K);
    return c;
}

// A frame camera of w x h pixels with focal length f and the principal point in the middle.
inline Calibration frameCalibration(uint64_t w, uint64_t h, double f) {
    Calibration c = initCalibration(Calibration::Frame, w, h);
    c.fx = c.fy = f;
    return c;
}

// Cameras of a detached chunk, each with a sensor of its own.
struct Cameras {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    int32_t next = 0;

    std::shared_ptr<CameraBase> add(const Calibration& calibration, const matrix4d& transform) {
        const auto sensor = chunk->addSensorWithKey(next);
        sensor->setType(calibration.type);
        sensor->setResolution(static_cast<int64_t>(calibration.width),
                              static_cast<int64_t>(calibration.height));
        sensor->setUserCalibration(calibration);
        sensor->setCalibration(calibration);
        const auto camera = chunk->addCameraWithKey(next++);
        camera->setSensor(sensor);
        camera->setTransform(transform);
        return camera;
    }
};

}  // namespace dense_test
