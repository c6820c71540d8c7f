/*
 * Reads a camera's centre and axes from its transform, optionally maps them to output coordinates,
 * and turns the rotation into the image-space matrix.
 */
#include "processing/ortho/cameras/camera_pose.h"

#include "document/records/camera.h"
#include "document/tie_points/world_transform.h"

ExportPose exportPose(const CameraBase& camera, const WorldTransform* world, bool asStored) {
    const matrix4d& T = camera.transform();
    ExportPose pose;
    pose.center = vector3d(T(0, 3), T(1, 3), T(2, 3));
    if (asStored) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                pose.rotation(r, c) = T(r, c);
    } else {
        // Divides out the homogeneous scale: a stored 10 with T33 = 2 means 5.
        pose.center = vector3d(T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3));
        pose.rotation = rotationWithoutScale(T);
    }
    if (world) {
        // Must run before the centre is replaced, since localFrame takes the internal position.
        pose.rotation = multiplyMatrix3x3(world->localFrame(pose.center), pose.rotation);
        pose.center = world->toWorld(pose.center);
    }
    return pose;
}

matrix3d photogrammetricRotation(const matrix3d& R) {
    matrix3d M;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            M(r, c) = (r == 0 ? R(c, r) : -R(c, r)) + 0.0;
    return M;
}
