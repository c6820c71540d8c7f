/*
 * Fits one set of lens intrinsics and a pose per photo to the corners of a board, by least squares
 * on the reprojection error in pixels. solve() runs the whole path: starting intrinsics, then a
 * starting pose for each photo, then three joint fits with outliers dropped between them, then the
 * checks that accept or refuse the result. The steps hand their results on through calibration_
 * and photos_, which projectPhoto reads, so a trial parameter vector counts only once it is
 * unpacked into them. That vector holds the fitted intrinsics in the order of fitted_, then six
 * numbers per photo, rotation before translation. Photos must be given through setPhoto before
 * solve() is called.
 */
#include "lens/calibration/calibration_solver.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "numerics/geometry/homography.h"
#include "numerics/matrix.h"
#include "numerics/rotation.h"
#include "numerics/svd.h"

namespace lens {

namespace {

// The intrinsic fields by Jacobian column.
constexpr double Calibration::*kFields[CalibrationJacobian::kParameterColumns] = {
    &Calibration::fx,   &Calibration::fy, &Calibration::cx, &Calibration::cy,
    &Calibration::skew, &Calibration::k1, &Calibration::k2, &Calibration::k3,
    &Calibration::k4,   &Calibration::p1, &Calibration::p2,
};

// Running out of iterations is not a failure in itself: the loop ends with the state it has
// reached, and checkFit judges the result.
constexpr int kMaxIterations = 30;
constexpr int kMaxPoseIterations = 20;
// About 1.2e-7, compared with the length of a step over the length of the parameters, so it is a
// relative change and has no unit.
const double kStopStep = std::ldexp(1.0, -23);
// The fisheye's pass: Levenberg-Marquardt (the diagonal scaled by 1 + lambda), since full
// Gauss-Newton steps on a distortion of up to 90 degrees overshoot and diverge.
constexpr int kMostDampedIterations = 200;
// Damping falls tenfold on a step that lowers the error and rises tenfold on one that does not.
// From 1e-3 it takes nine accepted steps to reach the floor, and about sixteen refusals in a row
// to pass the ceiling, which ends the pass.
constexpr double kFirstDamping = 1e-3, kLeastDamping = 1e-12, kMostDamping = 1e12;
// The relative drop in the sum of squares below which an accepted step is the last one.
constexpr double kStopGain = 1e-12;
// Beyond this angle from its axis a corner is behind any fisheye's field (135 degrees).
constexpr double kMostFisheyeAngle = 0.75 * 3.14159265358979323846;

// Decides in each stage between the two paths: how the focal length is first estimated, whether a
// pose starts from rays or from x/z and y/z, whether the fit is damped, and which radius checkFit
// tests.
bool isFisheye(int32_t type) {
    return type == Calibration::Fisheye || type == Calibration::EquisolidFisheye;
}

// The angle from the axis of a fisheye's normalised radius r, and back; the equidistant mapping
// r = theta or the equisolid one r = 2 sin(theta / 2).
double fisheyeAngle(int32_t type, double r) {
    // The equisolid radius cannot exceed 2, which is 180 degrees. The clamp maps a larger one
    // there too, where asin would otherwise give NaN. A radius of 1 gives 2 asin(0.5), or 60
    // degrees.
    return type == Calibration::Fisheye ? r : 2.0 * std::asin(std::min(r / 2.0, 1.0));
}
// Undoes fisheyeAngle for angles from 0 to 180 degrees; at 180 the equisolid radius reaches its
// largest value, 2.
double fisheyeRadius(int32_t type, double theta) {
    return type == Calibration::Fisheye ? theta : 2.0 * std::sin(theta / 2.0);
}

// The unit ray of a pixel through the fisheye mapping alone (no distortion, no skew).
vector3d fisheyeRay(const Calibration& c, double u, double v) {
    // In units of the focal length, so that r below is the radius the mapping is defined on.
    const double x = (u - c.cx) / c.fx, y = (v - c.cy) / c.fy;
    const double r = std::hypot(x, y);
    // At the principal point x / r and y / r would be 0 / 0; the ray there is the axis itself.
    if (r == 0.0)
        return vector3d(0.0, 0.0, 1.0);
    const double theta = fisheyeAngle(c.type, r);
    // The direction across the axis is (x, y) / r, weighted by sin(theta), so the ray has length
    // 1. Beyond 90 degrees its z is negative, which a point x/z, y/z on an image plane could not
    // express.
    return vector3d(std::sin(theta) * x / r, std::sin(theta) * y / r, std::cos(theta));
}

// The homography H (row-major) that maps plane points (x, y, 1) onto the directions of their
// rays (DLT on the cross product of ray and image, the plane points centred and scaled first), its
// sign chosen so that the images point along the rays. False with fewer than 5 points or no
// unique solution.
bool rayHomography(const std::vector<double>& plane, const std::vector<double>& rays, double H[9]) {
    // Points are packed flat: two numbers each in plane, three each in rays, in the same order.
    // The caller must supply as many rays as points.
    const std::size_t n = plane.size() / 2;
    // Fewer than 5 points leave the DLT fewer rows than unknowns.
    if (n < 5)
        return false;
    // The centroid and the mean distance from it. Bringing the points to the origin and to unit
    // size keeps the columns of A comparable, so the singular values tested below do not depend on
    // the board's units.
    double mx = 0, my = 0, spread = 0;
    for (std::size_t i = 0; i < n; ++i)
        mx += plane[2 * i] / n, my += plane[2 * i + 1] / n;
    for (std::size_t i = 0; i < n; ++i)
        spread += std::hypot(plane[2 * i] - mx, plane[2 * i + 1] - my) / n;
    // Points that all coincide have no scale to divide by. Written as a negation, the test refuses
    // NaN as well.
    if (!(spread > 0))
        return false;
    const double s = 1.0 / spread;
    // Two rows for each point and one column for each of the nine entries of H, row by row.
    std::vector<double> A(2 * n * 9, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double X[3] = {(plane[2 * i] - mx) * s, (plane[2 * i + 1] - my) * s, 1.0};
        const double* d = &rays[3 * i];
        double* row0 = &A[(2 * i) * 9];
        double* row1 = &A[(2 * i + 1) * 9];
        for (int k = 0; k < 3; ++k) {
            // The rows are the x and y components of d × (H X), which vanish when the ray d and
            // the image H X are parallel. The z component is left out because it follows from
            // these two wherever d[2] is not 0.
            row0[3 + k] = -d[2] * X[k], row0[6 + k] = d[1] * X[k];
            row1[k] = d[2] * X[k], row1[6 + k] = -d[0] * X[k];
        }
    }
    double w[9], V[81], work[18];
    computeSvd(A.data(), 9, int(2 * n), 9, w, nullptr, 9, V, 9, work);
    // A unique H needs exactly one vanishing direction, so the eighth singular value must stand
    // clear of 0. Points on a single line, for example, leave more than one direction and are
    // refused here; the ninth value is the one expected to be small.
    if (!(w[7] > 1e-12 * w[0]))
        return false;
    // Back to the plane's own coordinates: H = Hn · [[s, 0, -s mx], [0, s, -s my], [0, 0, 1]].
    const double* h = V + 8 * 9;
    for (int r = 0; r < 3; ++r) {
        H[3 * r] = h[3 * r] * s;
        H[3 * r + 1] = h[3 * r + 1] * s;
        H[3 * r + 2] = h[3 * r + 2] - s * (mx * h[3 * r] + my * h[3 * r + 1]);
    }
    // The equations hold for H and -H alike. The dot products of rays and images, summed over all
    // points, settle the sign: the z of a single image would not do, since rays beyond 90 degrees
    // rightly have a negative one.
    double along = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r)
            along +=
                rays[3 * i + r] * (H[3 * r] * plane[2 * i] + H[3 * r + 1] * plane[2 * i + 1] + H[3 * r + 2]);
    // With the wrong sign initPose would read a translation pointing away from the board.
    if (along < 0)
        for (int k = 0; k < 9; ++k)
            H[k] = -H[k];
    return true;
}

// How far, in pixels squared summed over the corners, the image of the plane through H falls from
// the corners (focal length f, principal point c, no distortion).
double fisheyePlaneError(int32_t type, double f, double cx, double cy, const std::vector<double>& plane,
                         const std::vector<CornerPoint2>& image, const double H[9]) {
    // Measures in pixels rather than in the algebraic residual of rayHomography, so that sums for
    // different focal lengths can be compared.
    double sum = 0.0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = H[3 * r] * plane[2 * i] + H[3 * r + 1] * plane[2 * i + 1] + H[3 * r + 2];
        // Only the direction of q counts, so the scale of H does not matter as long as it is
        // positive. atan2 gives angles from 0 to 180 degrees, past 90 where q[2] is negative.
        const double side = std::hypot(q[0], q[1]);
        const double radius = f * fisheyeRadius(type, std::atan2(side, q[2]));
        // A point on the axis has no direction across it and lands on the principal point, without
        // the division by 0.
        const double u = side > 0 ? cx + radius * q[0] / side : cx,
                     v = side > 0 ? cy + radius * q[1] / side : cy;
        sum += (u - image[i].x) * (u - image[i].x) + (v - image[i].y) * (v - image[i].y);
    }
    return sum;
}

// The start for both the intrinsics and their variances. solve() then sets the type and size on
// calibration_, while the record of variances stays of type Frame.
Calibration emptyRecord() {
    Calibration c;
    c.type = Calibration::Frame;
    return c;
}

// With derivatives given, they are filled with 27 numbers: three row-major 3 x 3 blocks, one for
// each component of w, as projectPhoto reads them.
matrix3<double> rotationOf(const double w[3], double* derivatives = nullptr) {
    matrix3<double> R;
    angleAxisToRotation(w, R, derivatives);
    return R;
}

// Rotates only; callers add the translation themselves.
vector3d apply(const matrix3<double>& R, const CornerPoint3& X) {
    return vector3d(R(0, 0) * X.x + R(0, 1) * X.y + R(0, 2) * X.z,
                    R(1, 0) * X.x + R(1, 1) * X.y + R(1, 2) * X.z,
                    R(2, 0) * X.x + R(2, 1) * X.y + R(2, 2) * X.z);
}

// Solves the symmetric n x n system A x = b through its SVD with the pseudo-inverse cut; A is
// destroyed. Optionally returns the singular values (descending) and the pseudo-inverse.
void solveSymmetric(std::vector<double>& A, int n, const std::vector<double>& b, std::vector<double>& x,
                    std::vector<double>* singular = nullptr, std::vector<double>* inverse = nullptr) {
    // Going through the singular values rather than a plain elimination means that a direction the
    // data leaves undetermined gets no step instead of a huge one.
    std::vector<double> w(n), U(std::size_t(n) * n), V(std::size_t(n) * n), work(2 * std::size_t(n));
    computeSvd(A.data(), n, n, n, w.data(), U.data(), n, V.data(), n, work.data());
    x.assign(n, 0.0);
    std::vector<double> back(std::max(n, 1));
    solveSvd(n, n, w.data(), U.data(), n, V.data(), n, b.data(), 1, 1, x.data(), 1, back.data());
    if (singular)
        *singular = w;
    // With no right-hand side and n columns asked for, solveSvd yields the pseudo-inverse itself.
    if (inverse) {
        inverse->assign(std::size_t(n) * n, 0.0);
        std::vector<double> backAll(n);
        solveSvd(n, n, w.data(), U.data(), n, V.data(), n, nullptr, n, n, inverse->data(), n, backAll.data());
    }
}

}  // namespace

// The order in which columns are added to fitted_ is the order of the parameter vector and of the
// Jacobian's columns. Fx comes first, and Fy, Cx and Cy follow when they are fitted, which the
// stopping test in optimize() relies on when it looks at the first four parameters. With every
// option off only Fx is fitted, and three photos make 1 + 6 * 3 = 19 parameters.
CalibrationSolver::CalibrationSolver(int photoCount, const CalibrationOptions& options)
    : options_(options),
      photos_(std::size_t(std::max(0, photoCount))),
      calibration_(emptyRecord()),
      variances_(emptyRecord()) {
    fitted_.push_back(CalibrationJacobian::Fx);
    // While the aspect is not fitted, fy is no parameter of its own but follows fx: projectPhoto
    // adds its derivative to that of fx, and unpackIntrinsics copies the value.
    tied_ = !options.fitAspect;
    if (options.fitAspect)
        fitted_.push_back(CalibrationJacobian::Fy);
    if (options.fitCxCy)
        fitted_.insert(fitted_.end(), {CalibrationJacobian::Cx, CalibrationJacobian::Cy});
    if (options.fitSkew)
        fitted_.push_back(CalibrationJacobian::Skew);
    if (options.fitK1K2K3)
        fitted_.insert(fitted_.end(),
                       {CalibrationJacobian::K1, CalibrationJacobian::K2, CalibrationJacobian::K3});
    if (options.fitK4)
        fitted_.push_back(CalibrationJacobian::K4);
    if (options.fitP1P2)
        fitted_.insert(fitted_.end(), {CalibrationJacobian::P1, CalibrationJacobian::P2});
}

// Replaces the photo's corners and marks them all as inliers. A bad index or lists of different
// lengths change nothing. Too few corners are accepted here and refused by solve().
bool CalibrationSolver::setPhoto(int index, const std::vector<CornerPoint2>& imagePoints,
                                 const std::vector<CornerPoint3>& objectPoints) {
    if (index < 0 || std::size_t(index) >= photos_.size() || imagePoints.size() != objectPoints.size())
        return false;
    photos_[index].image = imagePoints;
    photos_[index].object = objectPoints;
    photos_[index].inlier.assign(imagePoints.size(), 1);
    return true;
}

// The rotation is an angle-axis vector, and a board point X lies at R X + t in the camera's frame.
// With a bad index the outputs are left untouched.
bool CalibrationSolver::pose(int index, double rotation[3], double translation[3]) const {
    if (index < 0 || std::size_t(index) >= photos_.size())
        return false;
    std::copy(photos_[index].rotation, photos_[index].rotation + 3, rotation);
    std::copy(photos_[index].translation, photos_[index].translation + 3, translation);
    return true;
}

// One flag per corner in the order given to setPhoto, 1 for a corner in use and 0 for one that
// rejectOutliers dropped.
bool CalibrationSolver::inliers(int index, std::vector<unsigned char>& flags) const {
    if (index < 0 || std::size_t(index) >= photos_.size())
        return false;
    flags = photos_[index].inlier;
    return true;
}

// The two checks on the input come before anything is reset, so a call refused by them leaves the
// earlier calibration in place and changes only the reason for the failure.
bool CalibrationSolver::solve() {
    if (photos_.size() < 3) {
        failure_ = "fewer than 3 photos";
        return false;
    }
    for (const Photo& photo : photos_)
        if (photo.image.size() < 4) {
            failure_ = "a photo has fewer than 4 corners";
            return false;
        }
    // Clears what an earlier call left, so that a repeated solve() estimates its intrinsics
    // afresh. Inlier flags are reset further down for the same reason.
    calibration_ = emptyRecord();
    calibration_.type = options_.type;
    calibration_.width = uint64_t(std::max(0, options_.width));
    calibration_.height = uint64_t(std::max(0, options_.height));
    variances_ = emptyRecord();
    failure_.clear();
    rms_ = 0.0;
    const bool fisheye = isFisheye(options_.type);
    if (fisheye)
        estimateFisheyeIntrinsics();
    else
        estimateInitialIntrinsics();
    // Needs the intrinsics from above, because initPose turns corners into rays through
    // calibration_.
    for (Photo& photo : photos_) {
        initPose(photo);
        photo.inlier.assign(photo.image.size(), 1);
    }
    // Fit, reject, fit, reject, fit. Nothing is rejected after the last pass, so the flags that
    // inliers() returns are those the final fit was made with.
    for (int pass = 0; pass < 3; ++pass) {
        if (!optimize()) {
            failure_ = "a photo kept fewer than 4 corners";
            return false;
        }
        if (pass < 2)
            rejectOutliers();
    }
    failure_ = checkFit();
    return failure_.empty();
}

// Measures the fit over the inliers, stores the result in rms_, and returns the reason for
// refusing it, or an empty string. Of several failed tests the earliest is reported, beginning
// with divergence, since the later comparisons say little about values that are not finite.
std::string CalibrationSolver::checkFit() {
    const Calibration& c = calibration_;
    double squared = 0.0;
    std::size_t count = 0;
    bool behind = false, floored = false, folded = false;
    // A copy, so that calibration_ itself stays as the fit left it.
    Calibration limit = c;
    limit.updateDistortionLimit();
    for (const Photo& photo : photos_) {
        const matrix3<double> R = rotationOf(photo.rotation);
        for (std::size_t i = 0; i < photo.image.size(); ++i) {
            if (!photo.inlier[i])
                continue;
            vector3d Xc = apply(R, photo.object[i]);
            for (int a = 0; a < 3; ++a)
                Xc[a] += photo.translation[a];
            // Added to the error before the test for corners behind the camera, so such a corner
            // still counts towards the rms in the message.
            const ImagePoint p = c.project(Xc);
            squared += std::pow(p.u - photo.image[i].x, 2) + std::pow(p.v - photo.image[i].y, 2);
            ++count;
            double x = 0.0, y = 0.0;
            if (isFisheye(c.type)) {
                // A fisheye sees 90 degrees from its axis and beyond, though not behind itself.
                const double side = std::hypot(Xc.x, Xc.y);
                const double theta = std::atan2(side, Xc.z);
                if (theta > kMostFisheyeAngle) {
                    behind = true;
                    continue;
                }
                // x and y become the undistorted point on the radius of the lens's own mapping,
                // the quantity the radial polynomial below works on.
                const double radius = fisheyeRadius(c.type, theta);
                x = side > 0 ? Xc.x * radius / side : 0.0;
                y = side > 0 ? Xc.y * radius / side : 0.0;
            } else {
                // At z = 0 the division below has no result, and at negative z it would mirror the
                // corner through the centre to a plausible place.
                if (!(Xc.z > 0)) {
                    behind = true;
                    continue;
                }
                x = Xc.x / Xc.z, y = Xc.y / Xc.z;
            }
            // Horner's form of 1 + k1 r² + k2 r⁴ + k3 r⁶ + k4 r⁸. With k1 = -0.5 and the others 0,
            // a corner at r² = 1 gives exactly 0.5 and is flagged.
            const double r2 = x * x + y * y;
            if (1.0 + r2 * (c.k1 + r2 * (c.k2 + r2 * (c.k3 + r2 * c.k4))) <= 0.5)
                floored = true;
            // Both sides are squared radii.
            if (r2 > limit.distortionLimit)
                folded = true;
        }
    }
    rms_ = count ? std::sqrt(squared / double(count)) : 0.0;
    std::ostringstream rms;
    rms << "rms = " << rms_ << " px";
    // Looks at every intrinsic, fitted or not, as one value that is not finite spoils all
    // projections.
    for (double Calibration::*field : kFields)
        if (!std::isfinite(c.*field) || !std::isfinite(rms_))
            return "the fit diverged (" + rms.str() + ")";
    // Negated comparisons here and below, so that a NaN would fail them too.
    if (!(c.fx > 0) || !(c.fy > 0))
        return "the focal length ended at or below 0 (" + rms.str() + ")";
    if (!(c.cx >= 0 && c.cx <= options_.width && c.cy >= 0 && c.cy <= options_.height))
        return "the principal point ended outside the image (" + rms.str() + ")";
    if (behind)
        return "a corner ended behind the camera (" + rms.str() + ")";
    if (floored)
        return "the radial distortion ended at its bound, shrinking a corner's radius to half (" + rms.str() +
               ")";
    if (folded)
        return "the radial distortion ended past its turn, where a larger radius maps to a smaller one (" +
               rms.str() + ")";
    if (rms_ > kMostFitRms) {
        std::ostringstream out;
        out << "the fit ended at " << rms.str() << ", far above the corners' precision (at most "
            << kMostFitRms << " px)";
        return out.str();
    }
    return {};
}

// A closed-form start for lenses that are not fisheyes, with the principal point fixed at the
// image centre and no distortion. Only X and Y of the board points enter, so the board is taken to
// lie in a plane of constant Z.
void CalibrationSolver::estimateInitialIntrinsics() {
    // Pixel centres are at whole numbers, so a width of 640 spans 0 to 639 and its centre is
    // 319.5.
    const double cx = (options_.width - 1) / 2.0, cy = (options_.height - 1) / 2.0;
    // Two equations per photo in u = 1/fx², v = 1/fy², gathered as normal equations.
    double ata[4] = {0, 0, 0, 0}, atb[2] = {0, 0};
    // Only the upper triangle of the symmetric 2 x 2 matrix is gathered; ata[2] is filled in after
    // the loop.
    auto addEquation = [&](double a, double b, double rhs) {
        ata[0] += a * a, ata[1] += a * b, ata[3] += b * b;
        atb[0] += a * rhs, atb[1] += b * rhs;
    };
    for (const Photo& photo : photos_) {
        std::vector<double> source, target;
        for (std::size_t i = 0; i < photo.image.size(); ++i) {
            source.insert(source.end(), {photo.object[i].x, photo.object[i].y});
            target.insert(target.end(), {photo.image[i].x, photo.image[i].y});
        }
        double H[9];
        // A photo without a homography adds no equations, and the others carry the estimate.
        if (!estimateHomography(H, source.data(), target.data(), int(photo.image.size()), nullptr))
            continue;
        // Columns of T·H with the principal point moved to the origin.
        double c1[3] = {H[0] - cx * H[6], H[3] - cy * H[6], H[6]};
        // With the centre moved, c1 and c2 are the board's x and y axes as seen by the camera,
        // their first two entries stretched by fx and fy. Undoing the stretch must make them
        // perpendicular and equally long, which is what gives the two equations.
        double c2[3] = {H[1] - cx * H[7], H[4] - cy * H[7], H[7]};
        auto unit = [](const double* p, double sign, const double* q, double out[3]) {
            for (int k = 0; k < 3; ++k)
                out[k] = p[k] + sign * (q ? q[k] : 0.0);
            const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
            for (int k = 0; k < 3; ++k)
                out[k] /= length;
        };
        double a[3], b[3], s[3], d[3];
        unit(c1, 0.0, nullptr, a);
        unit(c2, 0.0, nullptr, b);
        unit(c1, 1.0, c2, s);
        unit(c1, -1.0, c2, d);
        // Perpendicular axes: a[0] b[0] u + a[1] b[1] v + a[2] b[2] = 0. Unit vectors keep the
        // arbitrary scale of each H from weighting its photo.
        addEquation(a[0] * b[0], a[1] * b[1], -a[2] * b[2]);
        // Equally long axes: (c1 + c2) · (c1 - c2) = |c1|² - |c2|² = 0 once the stretch is undone,
        // so the sum and the difference obey the same kind of equation.
        addEquation(s[0] * d[0], s[1] * d[1], -s[2] * d[2]);
    }
    ata[2] = ata[1];
    std::vector<double> A(ata, ata + 4), b(atb, atb + 2), x;
    solveSymmetric(A, 2, b, x);
    // The absolute value keeps the root real when noise pushes a solution below 0. A solution of
    // 1e-6 gives a focal length of 1000 px.
    double fx = std::sqrt(std::fabs(1.0 / x[0])), fy = std::sqrt(std::fabs(1.0 / x[1]));
    if (tied_)
        fx = fy = (fx + fy) / 2.0;
    calibration_.fx = fx;
    calibration_.fy = fy;
    calibration_.cx = cx;
    calibration_.cy = cy;
    calibration_.skew = 0.0;
}

// Searches for the focal length by trial, since the linear equations of estimateInitialIntrinsics
// hold only for a perspective image. The principal point stays at the image centre and the
// distortion out of account; the joint fit takes over from there.
void CalibrationSolver::estimateFisheyeIntrinsics() {
    const double cx = (options_.width - 1) / 2.0, cy = (options_.height - 1) / 2.0;
    const int32_t type = options_.type;
    double farthest = 0.0;
    std::vector<std::vector<double>> planes(photos_.size());
    for (std::size_t p = 0; p < photos_.size(); ++p)
        for (std::size_t i = 0; i < photos_[p].image.size(); ++i) {
            // Sets the lower end of the search, as a shorter focal length puts this corner at a
            // larger angle.
            farthest = std::max(farthest, std::hypot(photos_[p].image[i].x - cx, photos_[p].image[i].y - cy));
            planes[p].insert(planes[p].end(), {photos_[p].object[i].x, photos_[p].object[i].y});
        }
    Calibration trial = calibration_;
    trial.type = type;
    trial.cx = cx;
    trial.cy = cy;
    // The corners' rays through f lie on one plane per photo only for the lens's own f.
    auto cost = [&](double f) {
        // The cost of one focal length: for every photo, cast its corners to rays, fit the plane
        // to them, and sum the squared pixel distances that remain.
        trial.fx = trial.fy = f;
        double sum = 0.0;
        for (std::size_t p = 0; p < photos_.size(); ++p) {
            std::vector<double> rays;
            for (const CornerPoint2& pixel : photos_[p].image) {
                const vector3d ray = fisheyeRay(trial, pixel.x, pixel.y);
                rays.insert(rays.end(), {ray.x, ray.y, ray.z});
            }
            double H[9];
            // One photo without a plane makes this focal length unusable as a whole; leaving the
            // photo out would make the sum smaller and favour it wrongly.
            if (!rayHomography(planes[p], rays, H))
                return std::numeric_limits<double>::infinity();
            sum += fisheyePlaneError(type, f, cx, cy, planes[p], photos_[p].image, H);
        }
        return sum;
    };
    // From where the farthest corner lies 170 degrees from the axis (the equisolid mapping reaches
    // only 180) to four image sizes, in even ratios, then narrowed around the best.
    const double least = farthest / (type == Calibration::Fisheye ? 2.97 : 1.99);
    const double most = 4.0 * std::max(options_.width, options_.height);
    constexpr int kScan = 120;
    // Even ratios give short and long focal lengths the same relative resolution. From 337 px to
    // 8000 px the 120 steps are about 2.7 % each.
    const double ratio = std::pow(most / least, 1.0 / kScan);
    int best = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= kScan; ++k) {
        const double c = cost(least * std::pow(ratio, k));
        if (c < bestCost)
            best = k, bestCost = c;
    }
    // The neighbours on both sides of the best trial enclose the minimum that the golden-section
    // search then narrows.
    double lo = least * std::pow(ratio, best - 1), hi = least * std::pow(ratio, best + 1);
    const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double ca = cost(a), cb = cost(b);
    // Each round keeps 0.618 of the bracket, so 40 rounds leave about 4e-9 of it.
    for (int k = 0; k < 40; ++k) {
        // The inner point that survives becomes the other inner point, so a round costs one
        // evaluation. The assignments depend on their order: the old point and its cost are handed
        // over before the new ones replace them.
        if (ca < cb)
            hi = b, b = a, cb = ca, a = hi - golden * (hi - lo), ca = cost(a);
        else
            lo = a, a = b, ca = cb, b = lo + golden * (hi - lo), cb = cost(b);
    }
    const double f = (lo + hi) / 2.0;
    calibration_.fx = calibration_.fy = f;
    calibration_.cx = cx;
    calibration_.cy = cy;
    calibration_.skew = 0.0;
}

// Finds a pose in closed form and hands it to refinePose. The board is first centred and turned
// into its own plane, a homography from that plane to the rays gives a rotation and translation,
// and the turn and the shift are then folded back in so that the pose applies to the object points
// as given.
void CalibrationSolver::initPose(Photo& photo) const {
    const std::size_t n = photo.image.size();
    // The board's plane frame: the identity for points with Z = 0.
    double m[3] = {0, 0, 0};
    for (const CornerPoint3& X : photo.object)
        m[0] += X.x / n, m[1] += X.y / n, m[2] += X.z / n;
    // The directions of this matrix with the largest scatter lie in the board, and the one with
    // the smallest is its normal.
    double scatter[9] = {0};
    for (const CornerPoint3& X : photo.object) {
        const double d[3] = {X.x - m[0], X.y - m[1], X.z - m[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                scatter[3 * r + c] += d[r] * d[c];
    }
    double w[3], V[9], work[6];
    computeSvd(scatter, 3, 3, 3, w, nullptr, 3, V, 3, work);
    // Stays the identity when the normal lies along Z, so boards given with constant Z keep their
    // own axes.
    matrix3<double> U;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            U(r, c) = r == c ? 1.0 : 0.0;
    // V's rows are the principal directions; the third is the plane's normal.
    if (V[6] * V[6] + V[7] * V[7] >= 1e-10) {
        // Reached when the normal leans from the Z axis by about 1e-5 radians or more.
        for (int k = 0; k < 9; ++k)
            U[k] = V[k];
        // Singular vectors may form a reflection, whose determinant is -1. Negating a 3 x 3 matrix
        // flips that sign, and U must be a proper rotation for its product with R to be expressed
        // as an angle-axis vector.
        const double det = U(0, 0) * (U(1, 1) * U(2, 2) - U(1, 2) * U(2, 1)) -
                           U(0, 1) * (U(1, 0) * U(2, 2) - U(1, 2) * U(2, 0)) +
                           U(0, 2) * (U(1, 0) * U(2, 1) - U(1, 1) * U(2, 0));
        if (det < 0)
            for (int k = 0; k < 9; ++k)
                U[k] = -U[k];
    }
    std::vector<double> plane, normalised, rays;
    for (std::size_t i = 0; i < n; ++i) {
        // Centred before it is turned, so that the third coordinate is near 0 for a flat board and
        // can be dropped.
        const CornerPoint3 d{photo.object[i].x - m[0], photo.object[i].y - m[1], photo.object[i].z - m[2]};
        const vector3d p = apply(U, d);
        plane.insert(plane.end(), {p.x, p.y});
        if (isFisheye(calibration_.type)) {
            const vector3d ray = fisheyeRay(calibration_, photo.image[i].x, photo.image[i].y);
            rays.insert(rays.end(), {ray.x, ray.y, ray.z});
        } else {
            const vector3d ray = calibration_.unproject(photo.image[i].x, photo.image[i].y);
            normalised.insert(normalised.end(), {ray.x / ray.z, ray.y / ray.z});
        }
    }
    double H[9];
    Photo& out = photo;
    // A fisheye's rays reach 90 degrees and beyond, where x/z and y/z run off: its plane is fitted
    // to the rays themselves.
    if (isFisheye(calibration_.type)
            ? !rayHomography(plane, rays, H)
            : !estimateHomography(H, plane.data(), normalised.data(), int(n), nullptr))
        return;
    // Up to scale the columns of H are the first two columns of the rotation and the translation.
    double h1[3] = {H[0], H[3], H[6]}, h2[3] = {H[1], H[4], H[7]}, h3[3] = {H[2], H[5], H[8]};
    // Noise makes the two lengths differ, so the translation is divided by their mean: lengths of
    // 0.9 and 1.1 leave h3 as it is.
    const double l1 = std::sqrt(h1[0] * h1[0] + h1[1] * h1[1] + h1[2] * h1[2]);
    const double l2 = std::sqrt(h2[0] * h2[0] + h2[1] * h2[1] + h2[2] * h2[2]);
    double r1[3], r2[3], r3[3], t[3];
    for (int k = 0; k < 3; ++k)
        r1[k] = h1[k] / l1, r2[k] = h2[k] / l2, t[k] = h3[k] * 2.0 / (l1 + l2);
    // The third axis is the cross product of the others, which makes the frame right-handed.
    r3[0] = r1[1] * r2[2] - r1[2] * r2[1];
    r3[1] = r1[2] * r2[0] - r1[0] * r2[2];
    r3[2] = r1[0] * r2[1] - r1[1] * r2[0];
    matrix3<double> M;
    for (int r = 0; r < 3; ++r)
        M(r, 0) = r1[r], M(r, 1) = r2[r], M(r, 2) = r3[r];
    double omega[3];
    // r1 and r2 are only nearly perpendicular, so M is only nearly a rotation. Going to an
    // angle-axis vector and back gives an exact one for the steps below.
    rotationToAngleAxis(M, omega);
    const matrix3<double> R = rotationOf(omega);
    matrix3<double> RU;
    // From Xc = R U (X - m) + t follows Xc = (R U) X + (t - R U m): this product is the rotation
    // that is stored, and the translation below subtracts R U m.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            RU(r, c) = R(r, 0) * U(0, c) + R(r, 1) * U(1, c) + R(r, 2) * U(2, c);
    rotationToAngleAxis(RU, out.rotation);
    const vector3d Um = apply(U, CornerPoint3{m[0], m[1], m[2]});
    const vector3d RUm = apply(R, CornerPoint3{Um.x, Um.y, Um.z});
    for (int k = 0; k < 3; ++k)
        out.translation[k] = t[k] - RUm[k];

    refinePose(out);
}

// Gauss-Newton on the pose alone.
void CalibrationSolver::refinePose(Photo& out) const {
    // Uses all corners whatever their flags, and holds the intrinsics fixed.
    const std::size_t n = out.image.size();
    std::vector<int> all(n);
    for (std::size_t i = 0; i < n; ++i)
        all[i] = int(i);
    for (int iteration = 0; iteration < kMaxPoseIterations; ++iteration) {
        std::vector<CornerPoint2> pixels;
        std::vector<double> J;
        projectPhoto(out, all, pixels, nullptr, &J);
        std::vector<double> A(36, 0.0), g(6, 0.0), step;
        for (std::size_t i = 0; i < n; ++i) {
            // Observed less projected, so the solved step is added to the pose.
            const double r[2] = {out.image[i].x - pixels[i].x, out.image[i].y - pixels[i].y};
            for (int row = 0; row < 2; ++row) {
                const double* Jr = &J[(2 * i + row) * 6];
                for (int a = 0; a < 6; ++a) {
                    g[a] += Jr[a] * r[row];
                    for (int b = 0; b < 6; ++b)
                        A[6 * a + b] += Jr[a] * Jr[b];
                }
            }
        }
        std::vector<double> singular;
        solveSymmetric(A, 6, g, step, &singular);
        // Leaves before the step is applied when the corners do not determine all six pose
        // parameters, keeping the pose reached so far.
        if (singular[5] < 1e-12 * singular[0])
            break;
        double stepNorm = 0, poseNorm = 0;
        for (int k = 0; k < 3; ++k) {
            out.rotation[k] += step[k];
            out.translation[k] += step[3 + k];
            stepNorm += step[k] * step[k] + step[3 + k] * step[3 + k];
            poseNorm += out.rotation[k] * out.rotation[k] + out.translation[k] * out.translation[k];
        }
        if (std::sqrt(stepNorm / poseNorm) < 1e-10)
            break;
    }
}

// Projects the chosen corners of one photo with the current intrinsics and its pose, and on
// request fills the derivatives. Corner k owns rows 2k for u and 2k + 1 for v, with one column per
// fitted intrinsic or six for the pose. With four intrinsics, the v row of corner 3 starts at
// entry 7 * 4 = 28. Results follow the order of corners, not that of the photo.
void CalibrationSolver::projectPhoto(const Photo& photo, const std::vector<int>& corners,
                                     std::vector<CornerPoint2>& pixels, std::vector<double>* intrinsicRows,
                                     std::vector<double>* poseRows) const {
    double dR[27];
    const matrix3<double> R = rotationOf(photo.rotation, dR);
    const int E = int(fitted_.size());
    pixels.resize(corners.size());
    if (intrinsicRows)
        intrinsicRows->assign(2 * corners.size() * E, 0.0);
    if (poseRows)
        poseRows->assign(2 * corners.size() * 6, 0.0);
    for (std::size_t k = 0; k < corners.size(); ++k) {
        const CornerPoint3& X = photo.object[corners[k]];
        vector3d Xc = apply(R, X);
        for (int a = 0; a < 3; ++a)
            Xc[a] += photo.translation[a];
        const ImagePoint pixel = calibration_.project(Xc);
        pixels[k] = {pixel.u, pixel.v};
        // Callers that want only residuals stop here and are spared the Jacobian.
        if (!intrinsicRows && !poseRows)
            continue;
        CalibrationJacobian J;
        calibration_.projectWithJacobian(Xc, J);
        if (intrinsicRows)
            for (int e = 0; e < E; ++e) {
                const int column = fitted_[e];
                // With fy tied to fx, moving the one parameter moves both, so the total derivative
                // is the sum of the two.
                double du = J.du(column), dv = J.dv(column);
                if (tied_ && column == CalibrationJacobian::Fx)
                    du += J.du(CalibrationJacobian::Fy), dv += J.dv(CalibrationJacobian::Fy);
                (*intrinsicRows)[(2 * k) * E + e] = du;
                (*intrinsicRows)[(2 * k + 1) * E + e] = dv;
            }
        if (poseRows) {
            // How the pixel moves with the point in the camera's frame. The pose columns follow
            // from it by the chain rule.
            const double point[2][3] = {
                {J.du(CalibrationJacobian::X), J.du(CalibrationJacobian::Y), J.du(CalibrationJacobian::Z)},
                {J.dv(CalibrationJacobian::X), J.dv(CalibrationJacobian::Y), J.dv(CalibrationJacobian::Z)}};
            for (int w = 0; w < 3; ++w) {
                // dXc/dω_w = dR/dω_w · X.
                const double* D = dR + 9 * w;
                const double dX[3] = {D[0] * X.x + D[1] * X.y + D[2] * X.z,
                                      D[3] * X.x + D[4] * X.y + D[5] * X.z,
                                      D[6] * X.x + D[7] * X.y + D[8] * X.z};
                // Rotation fills columns 0 to 2. The translation shifts the camera point one for
                // one, so columns 3 to 5 are the point derivatives unchanged.
                for (int row = 0; row < 2; ++row) {
                    (*poseRows)[(2 * k + row) * 6 + w] =
                        point[row][0] * dX[0] + point[row][1] * dX[1] + point[row][2] * dX[2];
                    (*poseRows)[(2 * k + row) * 6 + 3 + w] = point[row][w];
                }
            }
        }
    }
}

// values needs room for fitted_.size() numbers, in the order unpackIntrinsics reads them back.
void CalibrationSolver::packIntrinsics(double* values) const {
    for (std::size_t e = 0; e < fitted_.size(); ++e)
        values[e] = calibration_.*kFields[fitted_[e]];
}

// Intrinsics that are not fitted keep the values of the initial estimate.
void CalibrationSolver::unpackIntrinsics(const double* values) {
    for (std::size_t e = 0; e < fitted_.size(); ++e)
        calibration_.*kFields[fitted_[e]] = values[e];
    if (tied_)
        calibration_.fy = calibration_.fx;
}

// Builds JᵀJ in A and Jᵀr in g for all parameters at the current state, and returns the sum of
// squared residuals there. A corner depends on the intrinsics and on its own photo's pose alone,
// so the blocks between two photos' poses stay 0.
double CalibrationSolver::normalEquations(const std::vector<std::vector<int>>& inlierCorners,
                                          std::vector<double>& A, std::vector<double>& g) const {
    const int E = int(fitted_.size());
    const int N = E + 6 * int(photos_.size());
    A.assign(std::size_t(N) * N, 0.0);
    g.assign(N, 0.0);
    double S = 0.0;
    for (std::size_t p = 0; p < photos_.size(); ++p) {
        std::vector<CornerPoint2> pixels;
        std::vector<double> Ji, Jp;
        projectPhoto(photos_[p], inlierCorners[p], pixels, &Ji, &Jp);
        // Where this photo's six pose parameters begin: with four intrinsics, photo 2 starts at 4
        // + 12 = 16.
        const int base = E + 6 * int(p);
        for (std::size_t c = 0; c < pixels.size(); ++c) {
            const CornerPoint2& observed = photos_[p].image[inlierCorners[p][c]];
            const double r[2] = {observed.x - pixels[c].x, observed.y - pixels[c].y};
            S += r[0] * r[0] + r[1] * r[1];
            for (int row = 0; row < 2; ++row) {
                const double* ji = &Ji[(2 * c + row) * E];
                const double* jp = &Jp[(2 * c + row) * 6];
                for (int a = 0; a < E; ++a) {
                    g[a] += ji[a] * r[row];
                    for (int b = 0; b < E; ++b)
                        A[std::size_t(a) * N + b] += ji[a] * ji[b];
                    for (int b = 0; b < 6; ++b)
                        A[std::size_t(a) * N + base + b] += ji[a] * jp[b];
                }
                for (int a = 0; a < 6; ++a) {
                    g[base + a] += jp[a] * r[row];
                    for (int b = 0; b < 6; ++b)
                        A[std::size_t(base + a) * N + base + b] += jp[a] * jp[b];
                }
            }
        }
    }
    // The pose-intrinsic blocks mirrored below the diagonal.
    for (int a = 0; a < E; ++a)
        for (int b = E; b < N; ++b)
            A[std::size_t(b) * N + a] = A[std::size_t(a) * N + b];
    return S;
}

// The same sum that normalEquations returns, without the cost of derivatives, to judge a trial
// step. The two can be compared only over the same inlier lists.
double CalibrationSolver::sumOfSquares(const std::vector<std::vector<int>>& inlierCorners) const {
    double S = 0.0;
    for (std::size_t p = 0; p < photos_.size(); ++p) {
        std::vector<CornerPoint2> pixels;
        projectPhoto(photos_[p], inlierCorners[p], pixels, nullptr, nullptr);
        for (std::size_t c = 0; c < pixels.size(); ++c) {
            const CornerPoint2& observed = photos_[p].image[inlierCorners[p][c]];
            S += std::pow(observed.x - pixels[c].x, 2) + std::pow(observed.y - pixels[c].y, 2);
        }
    }
    return S;
}

// Projections read calibration_ and photos_ rather than the vector, so this must run before a
// trial is measured, and again with the old vector to take the trial back.
void CalibrationSolver::unpackAll(const std::vector<double>& params) {
    const int E = int(fitted_.size());
    unpackIntrinsics(params.data());
    for (std::size_t p = 0; p < photos_.size(); ++p)
        for (int c = 0; c < 3; ++c) {
            photos_[p].rotation[c] = params[E + 6 * p + c];
            photos_[p].translation[c] = params[E + 6 * p + 3 + c];
        }
}

// Takes a step only if it lowers the error, unlike the loop in optimize(). On entry params must
// match the current state; on return both hold the best parameters found.
bool CalibrationSolver::optimizeDamped(const std::vector<std::vector<int>>& inlierCorners,
                                       std::size_t inlierCount, std::vector<double>& params) {
    const int N = int(params.size());
    std::vector<double> A, lastA, g, step, trial(N);
    double S = normalEquations(inlierCorners, A, g);
    const double firstError = S / double(inlierCount);
    double lambda = kFirstDamping;
    for (int k = 0; k < kMostDampedIterations; ++k) {
        if (options_.verbose)
            std::cout << "x" << std::flush;
        // The matrix without damping, kept for the variances, which the damping would make too
        // small.
        lastA = A;
        // Damps a fresh copy, because solveSymmetric destroys its input and a refused step needs A
        // again with a larger lambda. A small lambda gives nearly the Gauss-Newton step, a large
        // one a short step down the gradient.
        std::vector<double> damped = A;
        for (int i = 0; i < N; ++i)
            damped[std::size_t(i) * N + i] *= 1.0 + lambda;
        solveSymmetric(damped, N, g, step);
        double stepNorm = 0.0, paramNorm = 0.0;
        for (int i = 0; i < N; ++i) {
            trial[i] = params[i] + step[i];
            stepNorm += step[i] * step[i];
            paramNorm += params[i] * params[i];
        }
        unpackAll(trial);
        const double tried = sumOfSquares(inlierCorners);
        // A projection that overflows or turns into NaN counts as a refused step.
        if (std::isfinite(tried) && tried < S) {
            params = trial;
            const double gain = (S - tried) / S;
            lambda = std::max(lambda / 10.0, kLeastDamping);
            if (gain < kStopGain || std::sqrt(stepNorm / paramNorm) < kStopStep) {
                S = tried;
                break;
            }
            // The derivatives are renewed only after an accepted step; after a refused one A and g
            // still belong to the current parameters.
            S = normalEquations(inlierCorners, A, g);
        } else {
            // Puts the state back to the last accepted parameters before trying a shorter step.
            unpackAll(params);
            lambda *= 10.0;
            if (lambda > kMostDamping)
                break;
        }
    }
    unpackAll(params);
    if (options_.verbose)
        std::cout << " " << firstError << " -> " << S / double(inlierCount) << std::endl;
    storeVariances(lastA.empty() ? A : lastA, N);
    return true;
}

// A is taken by value since solving destroys it. The right-hand side is 0 because only the inverse
// is wanted. Its diagonal is stored without a factor for the residuals, so the variances are those
// for corner noise of 1 px; for noise of 0.1 px they are to be multiplied by 0.01.
void CalibrationSolver::storeVariances(std::vector<double> A, int N) {
    const int E = int(fitted_.size());
    std::vector<double> inverse, unused;
    solveSymmetric(A, N, std::vector<double>(N, 0.0), unused, nullptr, &inverse);
    variances_ = emptyRecord();
    for (int e = 0; e < E; ++e)
        variances_.*kFields[fitted_[e]] = inverse[std::size_t(e) * N + e];
    if (tied_)
        variances_.fy = variances_.fx;
}

// One joint fit of the intrinsics and all poses over the current inliers, starting from the state
// the previous pass left. It returns false before changing anything when a photo has too few
// inliers.
bool CalibrationSolver::optimize() {
    if (photos_.size() < 3)
        return false;
    std::vector<std::vector<int>> inlierCorners(photos_.size());
    std::size_t inlierCount = 0;
    for (std::size_t p = 0; p < photos_.size(); ++p) {
        const Photo& photo = photos_[p];
        if (photo.image.empty())
            return false;
        for (std::size_t i = 0; i < photo.inlier.size(); ++i)
            if (photo.inlier[i])
                inlierCorners[p].push_back(int(i));
        // A pose takes six parameters and a corner gives two equations, so three corners would be
        // used up by the pose and say nothing about the lens.
        if (inlierCorners[p].size() < 4)
            return false;
        inlierCount += inlierCorners[p].size();
    }
    const int E = int(fitted_.size());
    const int N = E + 6 * int(photos_.size());
    std::vector<double> params(N);
    packIntrinsics(params.data());
    for (std::size_t p = 0; p < photos_.size(); ++p)
        for (int k = 0; k < 3; ++k) {
            params[E + 6 * p + k] = photos_[p].rotation[k];
            params[E + 6 * p + 3 + k] = photos_[p].translation[k];
        }
    if (options_.verbose)
        std::cout << "lm opt: " << std::flush;
    if (isFisheye(options_.type))
        return optimizeDamped(inlierCorners, inlierCount, params);

    std::vector<double> A, lastA, g, step;
    double firstError = 0.0, lastError = 0.0;
    for (int k = 0; k < kMaxIterations; ++k) {
        // Evaluated at the state before this iteration's step, so the last error printed is that
        // from before the final step.
        const double S = normalEquations(inlierCorners, A, g);
        const double error = S / double(inlierCount);
        if (k == 0)
            firstError = error;
        lastError = error;
        if (options_.verbose)
            std::cout << "x" << std::flush;
        // solveSymmetric destroys A, and the variances need it after the loop.
        lastA = A;
        solveSymmetric(A, N, g, step);
        // The first steps are shortened, as the start may be far from the minimum: factors 0.4,
        // 0.64, 0.784 and so on towards 1. Every step is taken, without a check that the error
        // fell.
        const double scale = 1.0 - std::pow(0.6, k + 1);
        double stepNorm = 0.0, paramNorm = 0.0;
        for (int i = 0; i < N; ++i) {
            step[i] *= scale;
            // The stopping test looks at the first four parameters, which are fx, fy, cx and cy
            // when the aspect and the centre are both fitted. The norm uses their values from
            // before the step.
            if (i < 4) {
                stepNorm += step[i] * step[i];
                paramNorm += params[i] * params[i];
            }
        }
        for (int i = 0; i < N; ++i)
            params[i] += step[i];
        // The next normalEquations reads the members, so the new parameters have to be written
        // back first.
        unpackIntrinsics(params.data());
        for (std::size_t p = 0; p < photos_.size(); ++p)
            for (int c = 0; c < 3; ++c) {
                photos_[p].rotation[c] = params[E + 6 * p + c];
                photos_[p].translation[c] = params[E + 6 * p + 3 + c];
            }
        if (std::sqrt(stepNorm / paramNorm) < kStopStep)
            break;
    }
    if (options_.verbose)
        std::cout << " " << firstError << " -> " << lastError << std::endl;

    // Variances: the diagonal of the pseudo-inverse of the last normal matrix.
    storeVariances(lastA, N);
    return true;
}

void CalibrationSolver::rejectOutliers() {
    for (Photo& photo : photos_) {
        std::vector<int> corners;
        for (std::size_t i = 0; i < photo.inlier.size(); ++i)
            if (photo.inlier[i])
                corners.push_back(int(i));
        std::vector<CornerPoint2> pixels;
        projectPhoto(photo, corners, pixels, nullptr, nullptr);
        std::vector<double> squared(corners.size());
        double mean = 0.0;
        for (std::size_t c = 0; c < corners.size(); ++c) {
            const double dx = pixels[c].x - photo.image[corners[c]].x,
                         dy = pixels[c].y - photo.image[corners[c]].y;
            squared[c] = dx * dx + dy * dy;
            mean += squared[c];
        }
        // The guard avoids dividing by 0 when a photo has no inliers.
        mean /= double(std::max<std::size_t>(1, corners.size()));
        // Runs after the mean is complete, so the outcome does not depend on the order of the
        // corners. One square is at most the sum of all, so a photo with nine inliers or fewer
        // loses none, rounding aside.
        for (std::size_t c = 0; c < corners.size(); ++c)
            if (squared[c] > 9.0 * mean)
                photo.inlier[corners[c]] = 0;
    }
}

}  // namespace lens
