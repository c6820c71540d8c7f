// The output camera of the photo undistortion task.
#pragma once

#include <cstdint>

#include "camera/calibration.h"
#include "numerics/matrix.h"

namespace photo_undistortion {

// The intrinsic matrix K of the calibration ([fx, skew, cx; 0, fy, cy; 0, 0, 1] for types 0 to 3,
// the identity otherwise) and K' of the output camera of a W x H image: the principal point moved
// to (W/2, H/2) and the focal lengths made their mean with zero skew, as chosen.
matrix3d intrinsicMatrix(const Calibration& calibration);
matrix3d outputMatrix(const matrix3d& K, uint64_t width, uint64_t height, bool fixPrincipalPoint,
                      bool fixPixelAspect);
// K'·K⁻¹ (the zero matrix for a singular K): what warpImage takes.
matrix3d warpMatrix(const matrix3d& K, const matrix3d& Kout);

}  // namespace photo_undistortion
