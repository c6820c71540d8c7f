#pragma once

// What a stereo pair's matching needs to know before any pixel is looked at, from the 3D points
// both cameras share: whether the pair has parallax enough, which disparities to search, which
// window of each rectified image the photos cover, and a correction of the rectified column mapping
// that makes the disparities of the points as uniform as possible.
//
// A rectified pair: each camera has a rectified frame Ti (rectified camera coordinates to chunk
// coordinates; both share one rotation whose x axis is the baseline) and a CorrectedCalibration Ci
// of the rectified type, in which a row is the angle of the epipolar plane around the baseline and
// a column the angle of the ray within that plane. Rows are periodic: row H is row 0. A point's
// disparity is its column in the first image minus its column in the second (projectRectified
// after Ti^-1 with the homogeneous division). The shared points are tie points (list A), which
// enter through percentiles, and marker positions (list B), which always count in full; both are
// chunk coordinates in single precision.

#include <climits>
#include <cstdint>
#include <vector>

#include "camera/corrected_calibration.h"
#include "numerics/matrix.h"

class CameraBase;

// The first and last column covered in one rectified row; empty is {INT_MAX, -INT_MAX}.
struct RowSpan {
    int32_t first = INT_MAX;
    int32_t last = -INT_MAX;
};

// An inclusive pixel window; empty is {INT_MAX, INT_MAX, -INT_MAX, -INT_MAX}.
struct IntBox {
    int32_t x0 = INT_MAX, y0 = INT_MAX, x1 = -INT_MAX, y1 = -INT_MAX;

    bool isEmpty() const { return !(x0 <= x1 && y0 <= y1); }
    void add(int32_t x, int32_t y);
};

// A scratch object passed to every call of the pair selection of one thread: the arrays it grows
// keep their capacity between calls, and nothing else is kept.
class PairRangeEstimator {
public:
    // The angle (radians) between the rays from the two centres that only 2 % of the tie points
    // exceed (the trunc(0.02 n)-th smallest cosine, stored in single precision), raised to the
    // largest marker angle; 0 without points. Cosines are clamped to [-1, 1] and points whose
    // cosine is not finite are skipped, so the angle is never NaN. A point at a centre has angle
    // 90 degrees.
    double maxParallaxAngle(const vector3d& centre1, const vector3d& centre2,
                            const std::vector<vector3f>& tiePoints, const std::vector<vector3f>& markers);

    // The disparity interval to search: lo and hi the trunc(0.02 n)-th and trunc(0.98 n)-th
    // smallest tie-point disparities (single precision), widened to every marker's; then
    // lower = lo - m and upper = hi + m with the margin m = max(0.25 (hi - lo), 32). False without
    // points, or when no finite interval remains.
    bool disparityBounds(const std::vector<vector3f>& tiePoints, const std::vector<vector3f>& markers,
                         const matrix4d& T1, const matrix4d& T2, const CorrectedCalibration& C1,
                         const CorrectedCalibration& C2, double& lower, double& upper);

    // The outline of a photo in a rectified image: 40 points clockwise from the top-left pixel
    // centre, 10 per side, unprojected with the camera's calibration, turned by cameraToRectified
    // and projected with the rectified calibration.
    static void borderPolygon(const CorrectedCalibration& rectified, const Calibration& camera,
                              const matrix3d& cameraToRectified, std::vector<ImagePoint>& polygon);

    // The columns of each rectified row (rectified.height rows) that the photo's outline encloses:
    // edges going down raise a row's last column, edges going up lower its first one; an edge that
    // is shorter across the row seam is taken that way and wraps. A row crossed on one side only
    // gets the other side from the image edge (0 or width - 1). An equirectangular photo sees every
    // direction, so it covers every row from the first column to the last.
    void rowSpans(const CorrectedCalibration& rectified, const Calibration& camera,
                  const matrix3d& cameraToRectified, std::vector<RowSpan>& spans);

    // The disparities to search and the window of each rectified image that matching needs.
    // count is trunc(upper) - trunc(lower) rounded up to a multiple of 32 and clamped to
    // [32, 2048]; start = trunc(upper) - count, so a clamp cuts the low disparities. Each box holds
    // the rows where both photos are seen and, per row, the columns whose matches at some searched
    // disparity lie on the other photo; a box is then narrowed to the points (tie points inside
    // [lower, upper], every marker) grown by 10 % on each side; both boxes keep only their common
    // rows. Prints "skipping pair: unable to estimate disparity range" and gives false when
    // disparityBounds fails; empty windows come back as empty boxes.
    bool estimateDisparityRange(const CameraBase& camera1, const CameraBase& camera2, const matrix4d& T1,
                                const matrix4d& T2, const CorrectedCalibration& C1,
                                const CorrectedCalibration& C2, const std::vector<vector3f>& tiePoints,
                                const std::vector<vector3f>& markers, IntBox& box1, IntBox& box2,
                                int32_t& start, int32_t& count);

    // ---- Rectification correction ----
    // Model with parameters r (offset), s (logScale), c (cosTerm), d (sinTerm) and
    // J(phi) = r + c cos(phi) + d sin(phi): the tangents tau_i = q_x / sqrt(q_y^2 + q_z^2) of a
    // point q = Ti^-1 P become (tau1 + J) e^s and (tau2 - J) e^-s, the second image's terms being
    // the negated first's; phi = atan2(q_y, q_z) is averaged over both frames.

    // Fits a correction to the points (tie points within the disparity interval and the markers),
    // keeps it only when it narrows the interval, then lowers the rectified resolution where both
    // images oversample the photos at every point: by the smallest column ratio when that is above
    // 1.1 (width, cx = W'/2, fx = W'/pi), by the smallest row ratio likewise (height, cy = H'/2,
    // fy = H'/(2 pi)), never below 1. A fit with |logScale| > 0.33 is repeated without the scale
    // term. Nothing happens without points.
    void optimizeRectification(const matrix4d& T1, const matrix4d& T2, CorrectedCalibration& C1,
                               CorrectedCalibration& C2, const std::vector<vector3f>& tiePoints,
                               const std::vector<vector3f>& markers);

    // Gauss-Newton with step halving (1, 1/2, 1/4, 1/8) on sum (atan tau1' - atan tau2' - v)^2, v the
    // 5 % point of the uncorrected differences; the cos term only when some |phi| exceeds pi/4, the
    // scale only when asked. At most 10 accepted steps, ending early when the cost changes by less
    // than 1e-6 of itself. Writes the terms into C1 (and negated into C2) and gives true; false,
    // leaving both alone, without points, when not even a first step lowers the cost, or when a
    // parameter becomes non-finite.
    bool fitCorrection(const matrix4d& T1, const matrix4d& T2, CorrectedCalibration& C1,
                       CorrectedCalibration& C2, const std::vector<vector3f>& points, bool withScale);

    // The fit's cost of parameters (r, s, c, d) against the target v.
    double correctionCost(const matrix4d& T1, const matrix4d& T2, double target, double r, double s, double c,
                          double d, const std::vector<vector3f>& points);

    // How much a rectified image oversamples the photo at a point, with inverseT = Ti^-1 and this
    // image's own phi, tau and terms: row ratio sqrt(1 + tau^2), column ratio
    // (1 + tau^2) e^s / (1 + tau'^2) with tau' = (tau + J(phi)) e^s.
    static void samplingRatios(const matrix4d& inverseT, const CorrectedCalibration& C, const vector3f& point,
                               float& columnRatio, float& rowRatio);

private:
    // A point's place in both rectified frames.
    struct PairGeometry {
        double phi;         // mean of both row angles
        double tau1, tau2;  // tangents along the baseline
    };
    // The disparities of points in a pair (single precision).
    void pointDisparities(const std::vector<vector3f>& points, const matrix4d& inverseT1,
                          const matrix4d& inverseT2, const CorrectedCalibration& C1,
                          const CorrectedCalibration& C2, std::vector<float>& out);
    // Markers, then the tie points whose disparity lies within [lower, upper].
    void collectInliers(const std::vector<vector3f>& tiePoints, const std::vector<vector3f>& markers,
                        const matrix4d& T1, const matrix4d& T2, const CorrectedCalibration& C1,
                        const CorrectedCalibration& C2, double lower, double upper);
    void pairGeometry(const matrix4d& T1, const matrix4d& T2, const std::vector<vector3f>& points);
    double costOf(double target, const double* p) const;

    std::vector<float> values_;
    std::vector<RowSpan> spans1_, spans2_;
    std::vector<ImagePoint> polygon_;
    std::vector<vector3f> inliers_;
    std::vector<PairGeometry> geometry_;
};
