#pragma once

// Photos resampled into the rectified grid of a stereo pair before matching.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camera/corrected_calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

// Where resampleToRectified samples the photo for a row of rectified pixels: (u, v) of
// camera.project (pixel (0, 0)'s centre at (0.5, 0.5)), NaN for rays that do not point in front of a
// frame or fisheye camera. For the rectified type the column tangents are computed once and the
// row angle once per row, with unprojectRectified's expressions, so the rays are its rays. The
// rotation is that of cameraTransform^-1 x rectifiedTransform, column-normalised. Safe to call
// from several threads at once.
class RectificationRowMap {
public:
    RectificationRowMap(const matrix4d& cameraTransform, const matrix4d& rectifiedTransform,
                        const Calibration& camera, const CorrectedCalibration& rectified);
    // Row y (0 <= y < rectified.height), rectified.width positions into us and vs.
    void operator()(int64_t y, double* us, double* vs) const;

private:
    CorrectedCalibration rectified_;
    Calibration camera_;
    matrix3d R_;                          // rectified directions to camera directions
    std::vector<double> columnTangents_;  // empty unless the grid is of the rectified type
    bool needsFront_;
};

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
// thread count. Null for a null source. The rows are done in pieces of about 65,536 pixels;
// heard(done), when given, runs on the calling thread after each piece but the last, with the
// share of pieces finished, and what it throws stops the pass and is raised here.
std::unique_ptr<image<unsigned char>> resampleToRectified(
    const image<unsigned char>* source, const matrix4d& cameraTransform, const matrix4d& rectifiedTransform,
    const Calibration& camera, const CorrectedCalibration& rectified,
    const std::function<void(double done)>& heard = nullptr);
std::unique_ptr<image<float>> resampleToRectified(const image<float>* source, const matrix4d& cameraTransform,
                                                  const matrix4d& rectifiedTransform,
                                                  const Calibration& camera,
                                                  const CorrectedCalibration& rectified,
                                                  const std::function<void(double done)>& heard = nullptr);
