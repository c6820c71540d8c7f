#pragma once

// The interior model of one camera: the map from a point in the camera's own
// frame to pixel coordinates, its inverse ray, and the derivatives the
// least-squares code needs. The camera looks along +z; x grows with the pixel
// column u and y with the pixel row v. A plain value record, copied freely;
// every const member is a pure function safe to call from any thread.
// Calibration's members are in calibration.cpp, except the view volume
// (calibration_frustum.cpp) and the fit to point matches (calibration_fit.cpp).

#include <array>
#include <cstdint>
#include <vector>

#include "numerics/matrix.h"

// A pixel position (column u, row v), or a residual in pixels.
struct ImagePoint {
    double u = 0.0;
    double v = 0.0;

    constexpr ImagePoint() = default;
    constexpr ImagePoint(double u_, double v_) : u(u_), v(v_) {}
};

// Derivatives of the projected pixel: 2 rows (u, v) by 14 columns, stored
// column by column, each column holding (du, dv). The first eleven columns are
// the calibration parameters, the last three the camera-frame point.
struct CalibrationJacobian {
    enum Column {
        Fx = 0,
        Fy = 1,
        Cx = 2,
        Cy = 3,
        Skew = 4,
        K1 = 5,
        K2 = 6,
        K3 = 7,
        K4 = 8,
        P1 = 9,
        P2 = 10,
        X = 11,
        Y = 12,
        Z = 13,
    };
    static constexpr int kColumns = 14;
    static constexpr int kParameterColumns = 11;

    // values[2 * c] = du/d(column c), values[2 * c + 1] = dv/d(column c).
    double values[2 * kColumns] = {};

    double& du(int column) { return values[2 * column]; }
    double& dv(int column) { return values[2 * column + 1]; }
    double du(int column) const { return values[2 * column]; }
    double dv(int column) const { return values[2 * column + 1]; }
};

struct PointMatch;

struct Calibration {
    // Camera model codes, shared with the sensor's type.
    enum Type : int32_t {
        Pinhole = 0,                // pinhole without distortion
        Frame = 1,                  // pinhole with radial and tangential distortion
        Fisheye = 2,                // equidistant fisheye, then the Frame distortion
        EquisolidFisheye = 3,       // equisolid-angle fisheye, then the Frame distortion
        Spherical = 4,              // equirectangular panorama, pole on the y axis
        TransverseSpherical = 5,    // equirectangular panorama, pole on the x axis
        Cylindrical = 6,            // cylinder about the y axis
        TransverseCylindrical = 7,  // cylinder about the x axis
    };

    int32_t type = Frame;
    uint64_t width = 0;
    uint64_t height = 0;
    // Pixels per unit of normalised coordinate for types 0 to 3; pixels per
    // radian (or per unit of cylinder height) for types 4 to 7.
    double fx = 0.0;
    double fy = 0.0;
    double cx = 0.0;
    double cy = 0.0;
    double skew = 0.0;  // adds skew times the distorted y to the column
    double k1 = 0.0, k2 = 0.0, k3 = 0.0, k4 = 0.0;
    double p1 = 0.0, p2 = 0.0;
    // Squared normalised radius beyond which the distortion of types 1 to 3
    // is frozen; see updateDistortionLimit.
    double distortionLimit = 1e9;

    // Camera-frame point to pixel. Types 0 to 3 send Z = 0 to (cx, cy); an
    // unknown type gives (0, 0).
    ImagePoint project(const vector3d& point) const;
    ImagePoint project(double X, double Y, double Z) const { return project(vector3d(X, Y, Z)); }

    // Pixel to viewing direction: (x, y, 1) for types 0 to 3 (undistorted by
    // exactly five fixed-point steps), a unit vector for types 4 to 7, the
    // zero vector for an unknown type. A zero fx or fy gives non-finite values.
    vector3d unproject(const ImagePoint& pixel) const;
    vector3d unproject(double u, double v) const { return unproject(ImagePoint(u, v)); }

    // The lens distortion applied to a distortion-free pixel position, in pixel units: types 1 to
    // 3 apply the radial k1..k4 and tangential p1, p2 terms to the normalised position, with no
    // distortion limit and, for the fisheye types, without their angle mapping; every other type
    // returns the position unchanged. Inline because image warps call it once per pixel.
    ImagePoint distortPoint(const ImagePoint& pixel) const;

    // The pixel with the polynomial distortion of types 1 to 3 removed by the
    // five fixed-point steps of unproject and mapped back through the camera
    // matrix; the fisheye mapping of types 2 and 3 stays. Other types return
    // the pixel unchanged.
    ImagePoint undistortPoint(const ImagePoint& pixel) const;

    // [[fx, skew, cx], [0, fy, cy], [0, 0, 1]] for types 0 to 3, else identity.
    matrix3d cameraMatrix() const;
    // Its inverse in closed form for types 0 to 3: [[1/fx, -skew/(fx fy), (skew cy - cx fy)/(fx fy)],
    // [0, 1/fy, -cy/fy], [0, 0, 1]]; the identity for the other types.
    matrix3d inverseCameraMatrix() const;

    // The view volume in camera coordinates as five planes (a, b, c, d), all
    // through the centre (d = 0) with unit normals pointing inwards: the sides
    // through the top, right, bottom and left edges of the undistorted image
    // bounding box (see below), then z > 0. A point p is inside a plane when
    // a*x + b*y + c*z + d*w > 0. A degenerate side (normal shorter than 1e-20)
    // is the zero plane, which nothing is inside. For types 4 to 7 the sides
    // are taken through the identity camera matrix and mean nothing.
    std::array<vector4d, 5> frustumPlanes() const;

    // The view pyramid as homogeneous points mapped by transform (camera to
    // chunk): the corners (min x, min y), (max x, min y), (max x, max y),
    // (min x, max y) of the undistorted bounding box at depth far, then the
    // camera centre. far = 0 gives the corners as directions at infinity.
    //
    // The undistorted bounding box is the box of the undistorted pixels
    // (0, 0), (0, h), (w, 0), (w, h), (0, h/2), (w, h/2), (w/2, 0), (w/2, h).
    std::array<vector4d, 5> frustumCorners(const matrix4d& transform, double far) const;

    // False for the frame types 0 to 3, true for every other code.
    bool isPanoramic() const;

    // project(point) - observed. For Spherical the column difference is
    // brought back by one period of 2*pi*fx into [-pi*fx, pi*fx].
    ImagePoint error(const vector3d& point, const ImagePoint& observed) const;

    // Sets distortionLimit to the smallest positive root t = r^2 where the
    // distorted radius stops growing with r (types 1 to 3), else to 1e9.
    // Called by the owner each time it stores a calibration; fits and file
    // readers keep the limit they were built with.
    void updateDistortionLimit();

    // Fits this model to camera-frame points and their pixels (calibration_fit.h).
    static bool fromPointMatches(Calibration& calibration, const std::vector<PointMatch>& matches);

    // Writes the derivatives of the projection into J, which the caller passes
    // zeroed; columns a type does not define are left untouched. Types 0 to 3
    // fill every column, with the distortion unclamped and its radial factor
    // floored at 0.5; Spherical fills only the point columns; types 5 to 7
    // and unknown codes write nothing.
    void projectWithJacobian(const vector3d& point, CalibrationJacobian& J) const;
};

inline ImagePoint Calibration::distortPoint(const ImagePoint& pixel) const {
    if (type != Frame && type != Fisheye && type != EquisolidFisheye)
        return pixel;
    const double yn = (pixel.v - cy) / fy;
    const double xn = (pixel.u - cx - skew * yn) / fx;
    const double r2 = xn * xn + yn * yn;
    const double radial = 1.0 + r2 * (k1 + r2 * (k2 + r2 * (k3 + r2 * k4)));
    const double xd = xn * radial + 2.0 * p1 * xn * yn + p2 * (r2 + 2.0 * xn * xn);
    const double yd = yn * radial + p1 * (r2 + 2.0 * yn * yn) + 2.0 * p2 * xn * yn;
    return {fx * xd + skew * yd + cx, fy * yd + cy};
}

// The start calibration of a new sensor of the given type and size: principal
// point in the image centre, no skew or distortion, distortion limit 1e9, and
// focal lengths of a 50 mm lens on a 36 x 24 mm frame for types 0 to 3
// (fx = fy = 50*sqrt((w^2 + h^2) / 1872)); for the panoramic types the image
// spans the full turn: type 4 fx = w/(2 pi), fy = h/pi; type 5 fx = w/pi,
// fy = h/(2 pi); type 6 fx = fy = w/(2 pi); type 7 fx = fy = h/(2 pi). Unknown
// types get zero focal lengths.
Calibration initCalibration(int32_t type, uint64_t width, uint64_t height);

// Every field equal (doubles by ==, so a NaN field never matches).
bool operator==(const Calibration& a, const Calibration& b);
inline bool operator!=(const Calibration& a, const Calibration& b) {
    return !(a == b);
}
