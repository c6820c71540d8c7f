#pragma once

// Photos resampled into the rectified grid of a stereo pair before matching.

#include <memory>

#include "camera/corrected_calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

// The source photo seen through the rectified grid: a new image of rectified.width x
// rectified.height with the source's channels, sample type and channel roles (keys 5 to 10).
// cameraTransform and rectifiedTransform map camera and rectified camera coordinates into the
// chunk; only the rotation between them (column-normalised) is used, the centres being shared.
// Each pixel (x, y) takes the ray unprojectRectified(rectified, (x + 0.5, y + 0.5)), turned into
// the camera, and samples the photo bilinearly where camera.project puts it, with pixel (0, 0)'s
// centre at (0.5, 0.5). A pixel is 0 in every channel when its ray does not point in front of a
// frame or fisheye camera (z <= 0; panoramic cameras see every direction), or when its position
// s = projection - 0.5 leaves 0 <= s < size - 1 in either direction: the photo is never
// extrapolated, so a position up to a pixel before the first centre is outside too and 8-bit
// results stay within their four samples. Rows over OpenMP threads; the same result for any
// thread count. Null for a null source.
std::unique_ptr<image<unsigned char>> resampleToRectified(const image<unsigned char>* source,
                                                          const matrix4d& cameraTransform,
                                                          const matrix4d& rectifiedTransform,
                                                          const Calibration& camera,
                                                          const CorrectedCalibration& rectified);
std::unique_ptr<image<float>> resampleToRectified(const image<float>* source, const matrix4d& cameraTransform,
                                                  const matrix4d& rectifiedTransform,
                                                  const Calibration& camera,
                                                  const CorrectedCalibration& rectified);
