#pragma once

// The three steps that turn a stereo pair's disparity into depth in the reference camera: ray
// intersection into distances in the first rectified geometry, clipping to what each camera of the
// pair can see, and warping into the reference camera's own grid. Depth images follow DepthImage's
// conventions (0 is no depth; z-depth in frame and fisheye grids, distance along the ray in
// panoramic ones, the rectified grid among them); disparity images are DepthImages whose invalid
// samples are INVALID_DISPARITY. Pixel (j, i) stands for the image point (j + 0.5, i + 0.5). Each
// step is an OpenMP loop in which every pixel reads only its own inputs, so the result is the same
// for any thread count. The rows are done in pieces of about 65,536 pixels; heard, when given, runs
// on the calling thread after each piece but the last, and what it throws stops the step (the
// image is then partly done) and is raised to the caller.

#include <functional>

#include "camera/calibration.h"
#include "camera/corrected_calibration.h"
#include "document/image_operations/depth_image.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class CameraBase;

// Replaces each disparity d of the first rectified image by the distance from the first centre to
// the point of ray 1 closest to ray 2: ray 1 through (j + 0.5, i + 0.5) of the first grid, ray 2
// through (j + 0.5 - d, i + 0.5) of the second, both turned by the 3 x 3 parts of their poses as
// they are; centres are the poses' last columns over their bottom elements. An invalid disparity,
// rays that meet behind the first camera (t <= 0), and rays so near parallel that 1 - cos^2 of
// their angle is below 1e-12 (or any other non-finite t) give 0. Afterwards the image carries the
// first calibration and pose. Always true.
bool disparityToRange(DepthImage& disparity, const matrix4d& firstPose, const matrix4d& secondPose,
                      const CorrectedCalibration& first, const CorrectedCalibration& second,
                      const std::function<void()>& heard = nullptr);

// The clipping border of a camera: max(trunc(width / 200), 5) pixels for the frame and fisheye
// types, 0 for the panoramic ones.
int depthClipBorder(const Calibration& calibration);

// Sets to `invalid` every sample (not already invalid) whose point the camera cannot see: the
// point is the sample value times its ray, mapped by camera.transform()^-1 x depth.transform and
// projected with the camera's full-resolution calibration to (x, y); it is cut when x < border,
// y < border, x > W - border or y > H - border (W x H the camera's sensor size), when the
// projection is not finite, when it lies behind a frame or fisheye camera (z <= 0, where those
// models would still give a pixel), and, with a mask of exactly W x H (0 meaning masked out; a mask
// of another size is ignored), when the mask is 0 at (trunc(x), trunc(y)) or that lies outside
// the mask.
void clipDepthToCamera(DepthImage& depth, const CameraBase& camera, const image<unsigned char>* mask,
                       int border, float invalid, const std::function<void()>& heard = nullptr);

// Fills every sample of destination (sized, with camera and transform set) from source, the two
// sharing their camera centre, so the mapping is the rotation between them and needs no depth.
// Each destination ray is projected into the source (rays behind a frame or fisheye source give
// 0) to s = (u - 0.5, v - 0.5); the 2 x 2 cell at
// floor(s) must lie inside the source (0 <= s < size - 1). Of its two triangles (split along the
// TR-BL diagonal) the one holding s is interpolated linearly, and only when its three samples are
// non-zero and its surface faces the source camera at less than arccos(0.05), about 87.1 degrees,
// from the line of sight, so holes and depth steps stay 0. Source z-depths become distances, and
// distances become z-depths in a destination of a frame or fisheye type. Always true.
bool warpDepthImage(const DepthImage& source, DepthImage& destination,
                    const std::function<void()>& heard = nullptr);
