#pragma once

// Orientation of one camera from known 3D inputs and the pixels that observe them, robustly
// (RANSAC, then alternating refinement and re-marking) for tie points, or exhaustively (the
// minimal solution of every combination, the best refined) for the few reliable marker
// projections. Both read only their arguments, so they run concurrently for different cameras.

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"

// How much a pose must rest on. A pose has six unknowns and each point two equations: three
// points fit it exactly (up to four ways) and leave nothing to check it with, so a wrong pose
// through three or four points reports no residual at all. RANSAC keeps the pose most points agree
// with, and with only a handful of points a wrong one agrees as well as the right one. Hence:
// - robust resection of centre and rotation: at least AlignSettings::minResectionInliers, 12 by
//   default: 24 equations for 6 unknowns, four times as many, so that beyond its sample of three
//   a pose must be confirmed by nine more points within the threshold;
// - robust resection of a rotation (centre known): minRotationInliers, 6 by default, the same
//   ratio for 3 unknowns;
// - the inliers of a robust resection must cover the photo: the root-mean-square distance of
//   their pixels from their centroid, over (width + height) / 2, at least minInlierSpread, 0.1 by
//   default. Points in a small patch are seen along a narrow cone of rays, along which a turn and a
//   shift of the camera trade off, so the pose is loose whatever their number. 0.1 is a square
//   patch of about a quarter of the photo's side (a patch of side s has a spread of 0.41 s);
//   a photo that shares only a third of its width with the block measures about 0.25, points all
//   over it 0.4. Photos of unknown size (0 × 0) and panoramas (spherical and cylindrical types,
//   whose pixels span their whole turn) are not measured.
// The floors are the least a resection can be checked with at all: 5 inliers for a pose, 3 for
// a rotation; a smaller setting counts as the floor, and a spread of 0 turns the check off.
// Exhaustive resection from markers keeps 4 (pose) and 2 (rotation) and no spread check: markers
// are placed by hand, few and exact, and four of them already over-determine a pose.

// Why a resection was refused, for the line that reports a camera left unaligned.
enum class ResectionOutcome : std::uint8_t {
    Accepted,
    TooFewInputs,   // fewer inputs than the minimal solution needs
    NoPose,         // no minimal sample gave a pose
    TooFewInliers,  // below the least inlier count
    Clustered,      // the inliers cover too little of the photo
};

struct ResectionCheck {
    ResectionOutcome outcome = ResectionOutcome::TooFewInputs;
    std::uint64_t inputs = 0;   // correspondences given
    std::uint64_t inliers = 0;  // of the final pose, 0 when none was found
    std::uint64_t needed = 0;   // the least inlier count that applied
    double spread = -1.0;       // of the inliers (see above); -1 when not measured
    double neededSpread = 0.0;  // the least spread that applied, 0 for none
};

// The spread of the pixels whose mask byte is set (see above); -1 for a photo of unknown size, a
// panorama, or without such pixels.
double inlierSpread(const Calibration& calibration, const std::vector<ImagePoint>& pixels,
                    const std::vector<unsigned char>& mask);

// Rotation R (row-major, world-to-camera) and centre C from points in block coordinates and
// their pixels (pixel k observes point k; the shorter list sets n). Returns the inlier count,
// or 0 when n < 4, no pose is found, fewer inliers remain than the least count above (robust) or
// 4 (exhaustive), or the robust inliers are clustered. R and C are written whenever the final
// inlier count is non-zero, even when 0 is returned. Inliers: squared residual strictly below
// settings.filterThreshold². check, when given, receives the reason.
std::uint64_t resectCamera(const Calibration& calibration, const std::vector<vector3d>& points,
                           const std::vector<ImagePoint>& pixels, bool robust, const AlignSettings& settings,
                           double R[9], double C[3], ResectionCheck* check = nullptr);

// The rotation alone of a camera whose centre is known, from directions seen from that centre
// (block axes, any length). Returns 0 when n < 2, no rotation is found, fewer inliers remain than
// the least rotation count above (robust) or 2 (exhaustive), or the robust inliers are clustered;
// R is written and check filled as for resectCamera.
std::uint64_t resectCameraRotation(const Calibration& calibration, const std::vector<vector3d>& directions,
                                   const std::vector<ImagePoint>& pixels, bool robust,
                                   const AlignSettings& settings, double R[9],
                                   ResectionCheck* check = nullptr);
