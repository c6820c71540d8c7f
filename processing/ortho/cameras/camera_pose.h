// The camera pose that every camera-export writer derives from a camera's transform.
#pragma once

#include "numerics/matrix.h"

class CameraBase;
class WorldTransform;

// Position C and rotation R (columns: the camera's x right, y down the image, z along the view)
// in output coordinates.
struct ExportPose {
    vector3d center;
    matrix3d rotation;
};

// From the camera transform T: the centre divided by T33 and the rotation with unit columns;
// with asStored the centre column and the 3x3 block exactly as stored. With a world transform R
// is first turned by its local frame at the internal centre, then C is mapped to output
// coordinates.
ExportPose exportPose(const CameraBase& camera, const WorldTransform* world, bool asStored = false);

// M = diag(1, -1, -1)·Rᵀ: output directions to image space with y up and z back from the view.
// Zero elements come out as +0 so that no "-0" reaches a file.
matrix3d photogrammetricRotation(const matrix3d& R);
