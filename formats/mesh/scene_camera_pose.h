// The camera poses the VRML, COLLADA and 3DS writers embed, for the first two as an axis and an
// angle.
#pragma once

#include "numerics/matrix.h"

class WorldTransform;
struct MeshCamera;

namespace scene_mesh {

struct AxisAngle {
    vector3d axis{0, 0, 1};
    double angle = 0;  // radians
};

// The camera's centre and axes in output coordinates: the pose's translation and upper-left 3x3,
// through localFrame at the centre and toWorld when a transform is given.
void cameraPose(const MeshCamera& camera, const WorldTransform* transform, vector3d& center, matrix3d& axes);
// The rotation vector of R·diag(1, -1, -1) (the camera's y-down, z-forward axes turned into the
// y-up, z-backward axes of a scene camera) as axis and angle. A zero rotation vector (the turned
// axes are the identity) has no axis of its own: it gives the identity orientation, angle 0 about z.
AxisAngle sceneCameraOrientation(const matrix3d& axes);

}  // namespace scene_mesh
