/*
 * Splits a camera's 4x4 pose into centre and axes, optionally carried into world coordinates, and
 * turns such axes into an axis and angle.
 */
#include "formats/mesh/scene_camera_pose.h"

#include <cmath>

#include "document/products/mesh_writer.h"
#include "document/tie_points/world_transform.h"
#include "numerics/rotation.h"

namespace scene_mesh {

void cameraPose(const MeshCamera& camera, const WorldTransform* transform, vector3d& center, matrix3d& axes) {
    const matrix4d& pose = camera.transform;
    center = {pose(0, 3), pose(1, 3), pose(2, 3)};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            axes(r, c) = pose(r, c);
    if (transform) {
        // The axes go first: localFrame needs the centre in internal coordinates, which the next
        // statement overwrites.
        axes = multiplyMatrix3x3(transform->localFrame(center), axes);
        center = transform->toWorld(center);
    }
}

AxisAngle sceneCameraOrientation(const matrix3d& axes) {
    matrix3d flip;
    flip(0, 0) = 1;
    flip(1, 1) = -1;
    flip(2, 2) = -1;
    // Multiplying on the right negates the second and third columns, the camera's own y and z; two
    // sign changes keep the determinant, so a rotation stays a rotation.
    const matrix3d turned = multiplyMatrix3x3(axes, flip);
    double w[3];
    rotationToAngleAxis(turned, w);
    AxisAngle result;
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // A zero, NaN or infinite length keeps the defaults and is never divided by.
    if (angle > 0 && std::isfinite(angle)) {
        result.axis = {w[0] / angle, w[1] / angle, w[2] / angle};
        result.angle = angle;
    }
    return result;
}

}  // namespace scene_mesh
