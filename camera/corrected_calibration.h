#pragma once

// The camera model of depth images and of the rectified images of a stereo pair: a Calibration
// followed by four terms that bend and scale the column coordinate of the rectified geometry (type
// 5, TransverseSpherical, whose rows are the angles of the planes through the x axis and whose
// columns the angles within them). A depth image of an ordinary photo has all four at zero.
//
// Pixel convention: pixel (j, i) stands for the image point (j + 0.5, i + 0.5), as for Calibration.

#include <cmath>

#include "camera/calibration.h"
#include "numerics/matrix.h"

struct CorrectedCalibration : Calibration {
    double offset = 0.0;    // added to the tangent of the column angle
    double logScale = 0.0;  // the tangent is scaled by exp(logScale)
    double cosTerm = 0.0;   // offset terms in cos and sin of the row angle
    double sinTerm = 0.0;

    CorrectedCalibration() = default;
    // The calibration with zero correction.
    explicit CorrectedCalibration(const Calibration& calibration) : Calibration(calibration) {}

    // offset + cosTerm cos(theta) + sinTerm sin(theta): the correction of row angle theta.
    double correction(double cosTheta, double sinTheta) const {
        return offset + cosTerm * cosTheta + sinTerm * sinTheta;
    }
};

// Camera-frame point to pixel. For type 5: theta = atan2(y, z), rho = sqrt(y^2 + z^2),
// phi = atan((x / rho + correction(theta)) * exp(logScale)), u = phi fx + cx, v = theta fy + cy;
// with all four terms zero this is Calibration::project of type 5 (to rounding). Every other type:
// Calibration::project.
ImagePoint projectRectified(const CorrectedCalibration& calibration, const vector3d& point);

// Pixel to viewing direction, the inverse of projectRectified. For type 5 the unit vector along
// (t, sin theta, cos theta) with theta = (v - cy) / fy and
// t = tan((u - cx) / fx) exp(-logScale) - correction(theta); the zero vector when its length is
// below 1e-20. Every other type: Calibration::unproject, unscaled (z = 1 for types 0 to 3).
vector3d unprojectRectified(const CorrectedCalibration& calibration, const ImagePoint& pixel);

// The pieces of the type-5 unprojection, for loops over a pixel grid that hoist them out of the
// rows and columns: the column's scaled tangent tan((u - cx) / fx) exp(-logScale), and the direction
// from it, the row angle's sine and cosine and the row's correction.
inline double rectifiedColumnTangent(const CorrectedCalibration& c, double u) {
    return std::tan((u - c.cx) / c.fx) * std::exp(-c.logScale);
}
inline vector3d rectifiedDirection(double columnTangent, double sinTheta, double cosTheta,
                                   double correction) {
    const double t = columnTangent - correction;
    const double norm = std::sqrt(t * t + sinTheta * sinTheta + cosTheta * cosTheta);
    if (norm < 1e-20)
        return {0.0, 0.0, 0.0};
    const double inverse = 1.0 / norm;
    return {t * inverse, sinTheta * inverse, cosTheta * inverse};
}
