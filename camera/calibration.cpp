#include "camera/calibration.h"

#include <algorithm>
#include <cmath>

#include "numerics/polynomial_roots.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fisheye scale of a normalised point at radius rho: equidistant (type 2) or
// equisolid-angle (type 3); 1 on the optical axis.
double fisheyeScale(int32_t type, double rho) {
    if (rho == 0.0)
        return 1.0;
    const double theta = std::atan(rho);
    return type == Calibration::Fisheye ? theta / rho : 2.0 * std::sin(theta / 2.0) / rho;
}

// The fisheye scale of a camera-frame point off the axis, by its angle atan2(|(X, Y)|, Z) from
// the axis: the same as fisheyeScale of its normalised radius in front of the camera, and defined
// at 90 degrees and beyond, where the normalised point is not.
double fisheyeSideScale(int32_t type, double X, double Y, double Z) {
    const double rho = std::sqrt(X * X + Y * Y);
    const double theta = std::atan2(rho, Z);
    return (type == Calibration::Fisheye ? theta : 2.0 * std::sin(theta / 2.0)) / rho;
}

// Whether a fisheye takes a point's angle from the point itself: beyond 80 degrees from the axis,
// where x/z and y/z grow without bound (and at 90 degrees and beyond do not exist).
bool nearSide(double X, double Y, double Z) {
    constexpr double kTan10Degrees = 0.17632698070846498;
    return (X != 0.0 || Y != 0.0) && Z < kTan10Degrees * std::sqrt(X * X + Y * Y);
}

// d(fisheyeScale)/d(rho); 0 on the optical axis.
double fisheyeScaleDerivative(int32_t type, double rho, double s) {
    if (rho == 0.0)
        return 0.0;
    const double rho2 = 1.0 + rho * rho;
    if (type == Calibration::Fisheye)
        return (1.0 / rho2 - s) / rho;
    return (std::cos(std::atan(rho) / 2.0) / rho2 - s) / rho;
}

// Unit vector of (x, y, z), or zero when the length is negligible.
vector3d normalised(double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    if (n < 1e-20)
        return {0.0, 0.0, 0.0};
    return {x / n, y / n, z / n};
}

// Inverts the radial and tangential terms of the distorted normalised point
// (xd, yd). A fixed count of steps keeps the cost per pixel constant; strong
// distortion is then only approximately removed.
void removeDistortion(const Calibration& c, double xd, double yd, double& x, double& y) {
    x = xd;
    y = yd;
    for (int step = 0; step < 5; ++step) {
        const double r2 = x * x + y * y;
        const double L = 1.0 / (1.0 + r2 * (c.k1 + r2 * (c.k2 + r2 * (c.k3 + r2 * c.k4))));
        const double nx = (xd - c.p2 * (r2 + 2.0 * x * x) - 2.0 * c.p1 * x * y) * L;
        const double ny = (yd - c.p1 * (r2 + 2.0 * y * y) - 2.0 * c.p2 * x * y) * L;
        x = nx;
        y = ny;
    }
}

}  // namespace

bool operator==(const Calibration& a, const Calibration& b) {
    return a.type == b.type && a.width == b.width && a.height == b.height && a.fx == b.fx && a.fy == b.fy &&
           a.cx == b.cx && a.cy == b.cy && a.skew == b.skew && a.k1 == b.k1 && a.k2 == b.k2 && a.k3 == b.k3 &&
           a.k4 == b.k4 && a.p1 == b.p1 && a.p2 == b.p2 && a.distortionLimit == b.distortionLimit;
}

Calibration initCalibration(int32_t type, uint64_t width, uint64_t height) {
    Calibration c;
    c.type = type;
    c.width = width;
    c.height = height;
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    c.cx = w / 2.0;
    c.cy = h / 2.0;
    c.distortionLimit = 1e9;
    switch (type) {
        case Calibration::Pinhole:
        case Calibration::Frame:
        case Calibration::Fisheye:
        case Calibration::EquisolidFisheye:
            // 50 mm on the 36 x 24 mm frame, whose diagonal is sqrt(1872) mm.
            c.fx = c.fy = 50.0 * std::sqrt((w * w + h * h) / 1872.0);
            break;
        case Calibration::Spherical:
            c.fx = w / (2.0 * kPi);
            c.fy = h / kPi;
            break;
        case Calibration::TransverseSpherical:
            c.fx = w / kPi;
            c.fy = h / (2.0 * kPi);
            break;
        case Calibration::Cylindrical:
            c.fx = c.fy = w / (2.0 * kPi);
            break;
        case Calibration::TransverseCylindrical:
            c.fx = c.fy = h / (2.0 * kPi);
            break;
        default:
            break;
    }
    return c;
}

ImagePoint Calibration::undistortPoint(const ImagePoint& pixel) const {
    if (type != Frame && type != Fisheye && type != EquisolidFisheye)
        return pixel;
    const double y0 = (pixel.v - cy) / fy;
    const double x0 = (pixel.u - cx - skew * y0) / fx;
    double x, y;
    removeDistortion(*this, x0, y0, x, y);
    return {fx * x + cx + skew * y, fy * y + cy};
}

ImagePoint Calibration::project(const vector3d& point) const {
    const double X = point.x, Y = point.y, Z = point.z;
    switch (type) {
        case Pinhole:
        case Frame:
        case Fisheye:
        case EquisolidFisheye: {
            // A point in the camera plane goes to the principal point rather than dividing by zero.
            const double w = Z == 0.0 ? 0.0 : 1.0 / Z;
            double x = X * w, y = Y * w;
            if (type == Pinhole)
                return {fx * x + skew * y + cx, fy * y + cy};
            if (type != Frame && nearSide(X, Y, Z)) {
                // A fisheye sees 90 degrees from its axis and beyond: the angle from the point itself.
                const double s = fisheyeSideScale(type, X, Y, Z);
                x = X * s;
                y = Y * s;
            } else if (type != Frame) {
                const double s = fisheyeScale(type, std::sqrt(x * x + y * y));
                x *= s;
                y *= s;
            }
            // Beyond the limit the radial factor is frozen at the limit radius and the
            // tangential shift is that of the point moved along its ray onto the limit circle.
            double r2 = x * x + y * y;
            double c = 1.0;
            if (r2 > distortionLimit) {
                c = distortionLimit / r2;
                r2 = distortionLimit;
            }
            const double R = r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4)));
            const double xd = x * (1.0 + R) + p2 * (r2 + 2.0 * c * x * x) + 2.0 * p1 * c * x * y;
            const double yd = y * (1.0 + R) + p1 * (r2 + 2.0 * c * y * y) + 2.0 * p2 * c * x * y;
            return {fx * xd + skew * yd + cx, fy * yd + cy};
        }
        case Spherical:
            return {fx * std::atan2(X, Z) + cx, fy * std::atan2(Y, std::sqrt(X * X + Z * Z)) + cy};
        case TransverseSpherical:
            return {fx * std::atan2(X, std::sqrt(Y * Y + Z * Z)) + cx, fy * std::atan2(Y, Z) + cy};
        case Cylindrical:
            return {fx * std::atan2(X, Z) + cx, fy * Y / std::sqrt(X * X + Z * Z) + cy};
        case TransverseCylindrical:
            return {fx * X / std::sqrt(Y * Y + Z * Z) + cx, fy * std::atan2(Y, Z) + cy};
        default:
            return {0.0, 0.0};
    }
}

vector3d Calibration::unproject(const ImagePoint& pixel) const {
    const double a = (pixel.u - cx) / fx;
    const double b = (pixel.v - cy) / fy;
    switch (type) {
        case Pinhole:
        case Frame:
        case Fisheye:
        case EquisolidFisheye: {
            const double yd = b;
            const double xd = (pixel.u - cx - skew * yd) / fx;
            if (type == Pinhole)
                return {xd, yd, 1.0};
            double x, y;
            removeDistortion(*this, xd, yd, x, y);
            if (type == Frame)
                return {x, y, 1.0};
            const double rho = std::sqrt(x * x + y * y);
            double t = 1.0;
            if (rho != 0.0) {
                t = type == Fisheye ? std::tan(rho) / rho : std::tan(2.0 * std::asin(rho / 2.0)) / rho;
            }
            return {t * x, t * y, 1.0};
        }
        case Spherical:
            return {std::sin(a) * std::cos(b), std::sin(b), std::cos(a) * std::cos(b)};
        case TransverseSpherical:
            return {std::sin(a), std::sin(b) * std::cos(a), std::cos(b) * std::cos(a)};
        case Cylindrical:
            return normalised(std::sin(a), b, std::cos(a));
        case TransverseCylindrical:
            return normalised(a, std::sin(b), std::cos(b));
        default:
            return {0.0, 0.0, 0.0};
    }
}

matrix3d Calibration::cameraMatrix() const {
    matrix3d K;
    if (isPanoramic()) {
        K(0, 0) = K(1, 1) = K(2, 2) = 1.0;
        return K;
    }
    K(0, 0) = fx;
    K(0, 1) = skew;
    K(0, 2) = cx;
    K(1, 1) = fy;
    K(1, 2) = cy;
    K(2, 2) = 1.0;
    return K;
}

matrix3d Calibration::inverseCameraMatrix() const {
    matrix3d K;
    K(0, 0) = K(1, 1) = K(2, 2) = 1.0;
    if (isPanoramic())
        return K;
    K(0, 0) = 1.0 / fx;
    K(0, 1) = -skew / (fx * fy);
    K(0, 2) = (skew * cy - cx * fy) / (fx * fy);
    K(1, 1) = 1.0 / fy;
    K(1, 2) = -cy / fy;
    return K;
}

bool Calibration::isPanoramic() const {
    return type < Pinhole || type > EquisolidFisheye;
}

ImagePoint Calibration::error(const vector3d& point, const ImagePoint& observed) const {
    const ImagePoint p = project(point);
    ImagePoint e(p.u - observed.u, p.v - observed.v);
    if (type == Spherical) {
        // Azimuths on either side of the seam are close, not a full turn apart.
        if (e.u < -kPi * fx)
            e.u += 2.0 * kPi * fx;
        if (e.u > kPi * fx)
            e.u -= 2.0 * kPi * fx;
    }
    return e;
}

void Calibration::updateDistortionLimit() {
    distortionLimit = 1e9;
    if (type != Frame && type != Fisheye && type != EquisolidFisheye)
        return;
    // d/dr of r(1 + k1 r^2 + k2 r^4 + k3 r^6 + k4 r^8) as a polynomial in t = r^2;
    // its first positive root is where the radial mapping stops growing.
    const double coefficients[5] = {9.0 * k4, 7.0 * k3, 5.0 * k2, 3.0 * k1, 1.0};
    double roots[4] = {};
    const int count = polynomialRoots(coefficients, 5, roots);
    for (int i = 0; i < count && i < 4; ++i) {
        if (roots[i] > 0.0)
            distortionLimit = std::min(distortionLimit, roots[i]);
    }
}

void Calibration::projectWithJacobian(const vector3d& point, CalibrationJacobian& J) const {
    using C = CalibrationJacobian;
    const double X = point.x, Y = point.y, Z = point.z;

    if (type == Spherical) {
        const double c2 = X * X + Z * Z;
        const double c = std::sqrt(c2);
        const double d = Y * Y + c2;
        J.du(C::X) = fx * Z / c2;
        J.du(C::Y) = 0.0;
        J.du(C::Z) = -fx * X / c2;
        J.dv(C::X) = -fy * X * Y / (c * d);
        J.dv(C::Y) = fy * c / d;
        J.dv(C::Z) = -fy * Z * Y / (c * d);
        return;
    }
    if (isPanoramic())
        return;

    // Normalisation, with the same guard as project: the camera plane maps to
    // a single pixel, so its derivatives there are zero rather than infinite.
    const double w = Z == 0.0 ? 0.0 : 1.0 / Z;
    double x = X * w, y = Y * w;
    // Derivatives of (x, y) with respect to (X, Y, Z): dx[i], dy[i].
    double dx[3] = {w, 0.0, -x * w};
    double dy[3] = {0.0, w, -y * w};

    if ((type == Fisheye || type == EquisolidFisheye) && nearSide(X, Y, Z)) {
        // The angle form of project's for points 90 degrees from the axis and beyond.
        const double rho = std::sqrt(X * X + Y * Y), d2 = rho * rho + Z * Z;
        const double theta = std::atan2(rho, Z);
        const double m = type == Fisheye ? theta : 2.0 * std::sin(theta / 2.0);
        const double dm = type == Fisheye ? 1.0 : std::cos(theta / 2.0);
        const double g = m / rho;
        const double dTheta[3] = {Z * X / (rho * d2), Z * Y / (rho * d2), -rho / d2};
        const double P[2] = {X, Y};
        double dg[3];
        for (int i = 0; i < 3; ++i)
            dg[i] = (dm * dTheta[i] * rho - m * (i < 2 ? P[i] / rho : 0.0)) / (rho * rho);
        for (int i = 0; i < 3; ++i) {
            dx[i] = (i == 0 ? g : 0.0) + X * dg[i];
            dy[i] = (i == 1 ? g : 0.0) + Y * dg[i];
        }
        x = X * g;
        y = Y * g;
    } else if (type == Fisheye || type == EquisolidFisheye) {
        const double rho = std::sqrt(x * x + y * y);
        const double s = fisheyeScale(type, rho);
        const double ds = fisheyeScaleDerivative(type, rho, s);
        for (int i = 0; i < 3; ++i) {
            const double drho = rho == 0.0 ? 0.0 : (x * dx[i] + y * dy[i]) / rho;
            const double nx = s * dx[i] + x * ds * drho;
            const double ny = s * dy[i] + y * ds * drho;
            dx[i] = nx;
            dy[i] = ny;
        }
        x *= s;
        y *= s;
    }

    double xd = x, yd = y;
    if (type != Pinhole) {
        // Unlike project: no limit clamp, and the radial factor floored at 0.5.
        const double r2 = x * x + y * y;
        const double r4 = r2 * r2, r6 = r4 * r2, r8 = r4 * r4;
        const double R = k1 * r2 + k2 * r4 + k3 * r6 + k4 * r8;
        const double F = std::max(1.0 + R, 0.5);
        const double dR = k1 + 2.0 * k2 * r2 + 3.0 * k3 * r4 + 4.0 * k4 * r6;
        xd = x * F + p2 * (r2 + 2.0 * x * x) + 2.0 * p1 * x * y;
        yd = y * F + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;

        for (int i = 0; i < 3; ++i) {
            const double dr2 = 2.0 * (x * dx[i] + y * dy[i]);
            const double dxy = dx[i] * y + x * dy[i];
            const double nx = F * dx[i] + x * dR * dr2 + p2 * (dr2 + 4.0 * x * dx[i]) + 2.0 * p1 * dxy;
            const double ny = F * dy[i] + y * dR * dr2 + p1 * (dr2 + 4.0 * y * dy[i]) + 2.0 * p2 * dxy;
            dx[i] = nx;
            dy[i] = ny;
        }

        const double q[4] = {r2, r4, r6, r8};
        for (int k = 0; k < 4; ++k) {
            J.du(C::K1 + k) = fx * x * q[k] + skew * y * q[k];
            J.dv(C::K1 + k) = fy * y * q[k];
        }
        J.du(C::P1) = 2.0 * fx * x * y + skew * (r2 + 2.0 * y * y);
        J.dv(C::P1) = fy * (r2 + 2.0 * y * y);
        J.du(C::P2) = fx * (r2 + 2.0 * x * x) + 2.0 * skew * x * y;
        J.dv(C::P2) = 2.0 * fy * x * y;
    }

    J.du(C::Fx) = xd;
    J.dv(C::Fx) = 0.0;
    J.du(C::Fy) = 0.0;
    J.dv(C::Fy) = yd;
    J.du(C::Cx) = 1.0;
    J.dv(C::Cx) = 0.0;
    J.du(C::Cy) = 0.0;
    J.dv(C::Cy) = 1.0;
    J.du(C::Skew) = yd;
    J.dv(C::Skew) = 0.0;

    for (int i = 0; i < 3; ++i) {
        J.du(C::X + i) = fx * dx[i] + skew * dy[i];
        J.dv(C::X + i) = fy * dy[i];
    }
}
