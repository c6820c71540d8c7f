/*
 * Maps points to pixels and back with the bent and scaled column of type 5. Every other type goes
 * straight to the base calibration and ignores the four terms. Projection adds the correction
 * before it scales, so unprojection must undo the scale first and subtract the correction last.
 */
#include "camera/corrected_calibration.h"

#include <cmath>

ImagePoint projectRectified(const CorrectedCalibration& c, const vector3d& X) {
    if (c.type != Calibration::TransverseSpherical)
        return c.project(X);
    const double theta = std::atan2(X.y, X.z);
    const double rho = std::sqrt(X.y * X.y + X.z * X.z);
    const double phi =
        std::atan((X.x / rho + c.correction(std::cos(theta), std::sin(theta))) * std::exp(c.logScale));
    return {phi * c.fx + c.cx, theta * c.fy + c.cy};
}

vector3d unprojectRectified(const CorrectedCalibration& c, const ImagePoint& pixel) {
    if (c.type != Calibration::TransverseSpherical)
        return c.unproject(pixel);
    const double theta = (pixel.v - c.cy) / c.fy;
    const double cosTheta = std::cos(theta), sinTheta = std::sin(theta);
    return rectifiedDirection(rectifiedColumnTangent(c, pixel.u), sinTheta, cosTheta,
                              c.correction(cosTheta, sinTheta));
}
