// Projection, unprojection and view-volume tests of a chunk-wide camera.
#include <algorithm>
#include <cmath>

#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace {

// 2^-23: a point closer to the centre than this fraction of its own magnitude has lost its
// direction to rounding.
constexpr double kEpsilon = 1.1920928955078125e-07;

double squaredNorm(const vector3d& v) {
    return dot(v, v);
}

double squaredNorm(const vector4d& v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
}

// Depends on the numeric order of the type constants: a type between the two bounds gets the plane
// tests, and for a type outside them the intersection tests answer true without looking at a
// point.
bool isFrameType(int32_t type) {
    return type >= Calibration::Pinhole && type <= Calibration::EquisolidFisheye;
}

double side(const vector4d& plane, const vector4d& p) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] * p[3];
}

vector4d homogeneous(const vector3d& p) {
    return {p.x, p.y, p.z, 1.0};
}
vector4d homogeneous(const vector4d& p) {
    return p;
}

// The camera-space point of a fisheye view-volume test: the unit direction, and for the side
// planes its position in the equidistant angle space, where the sides are flat.
struct FisheyePoint {
    vector4d unit;
    vector4d angular;
};

// Turns a camera-space point into a direction (w = 0), so distance plays no part. A point 70
// degrees off the axis to the right, unit (0.940, 0, 0.342), has theta = 1.222 and rho = 0.940, so
// angular becomes (1.222, 0, 1, 0): its x is the angle itself.
FisheyePoint fisheyePoint(const vector3d& p) {
    const double length = std::sqrt(squaredNorm(p));
    // A point at the centre has no direction. It stays the zero vector, which gives 0 against each
    // plane and so counts as inside none.
    const vector3d u = length < 1e-20 ? vector3d() : (1.0 / length) * p;
    FisheyePoint result{{u.x, u.y, u.z, 0.0}, {u.x, u.y, u.z, 0.0}};
    const double theta = std::acos(u.z);
    const double rho = std::sqrt(u.x * u.x + u.y * u.y);
    // On the axis rho is 0 and the division would fail, so the unit direction stays. A u.z rounded
    // just above 1 makes theta NaN, which fails the comparison and ends the same way.
    if (theta > 0.0 && rho > 0.0)
        result.angular = {u.x * theta / rho, u.y * theta / rho, 1.0, 0.0};
    return result;
}

}  // namespace

vector3d CameraBase::center() const {
    const double h = transform_(3, 3);
    return {transform_(0, 3) / h, transform_(1, 3) / h, transform_(2, 3) / h};
}

// Row-major 3x4 matrix from chunk to camera coordinates, built as the transposed rotation and
// minus that rotation times the centre. For an unrotated camera at (10, -4, 2) the last column is
// (-10, 4, -2). Any scale in the transform is dropped.
std::array<double, 12> CameraBase::inverseTransform() const {
    const matrix3d R = rotationWithoutScale(transform_);
    const vector3d c = center();
    std::array<double, 12> P{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            P[4 * i + j] = R(j, i);
        P[4 * i + 3] = -(R(0, i) * c.x + R(1, i) * c.y + R(2, i) * c.z);
    }
    return P;
}

// The result is not divided by w. Doubling all four coordinates doubles the camera-space vector
// and keeps its direction, while a negative w flips z and makes a point ahead look as if it were
// behind.
vector3d CameraBase::cameraCoordinates(const vector4d& point) const {
    const matrix4d Ti = invertMatrix4x4(transform_);
    vector3d p;
    for (int i = 0; i < 3; ++i)
        p[i] = Ti(i, 0) * point[0] + Ti(i, 1) * point[1] + Ti(i, 2) * point[2] + Ti(i, 3) * point[3];
    return p;
}

vector3d CameraBase::cameraCoordinates(const vector3d& point) const {
    return transformPointProjective(invertMatrix4x4(transform_), point);
}

bool CameraBase::inFront(const Calibration& c, const vector3d& p, double inputNorm2) {
    if (c.type != Calibration::Frame && c.type != Calibration::Fisheye)
        return true;
    // Negated so that a NaN depth is rejected along with zero and negative ones.
    if (!(p.z > 0.0))
        return false;
    // Both sides are squared, which saves the roots. For (0, 0, 0.5 * 2^-23, 1) and a camera at
    // the origin, the input norm is about 1 and the distance half the limit, so the point is
    // refused.
    return !(kEpsilon * kEpsilon * inputNorm2 > squaredNorm(p));
}

// Leaves pixel untouched when it returns false. Success does not mean that the pixel lies within
// the image; isVisible adds that test.
bool CameraBase::project(const vector4d& point, ImagePoint& pixel) const {
    const Calibration c = calibration();
    const vector3d p = cameraCoordinates(point);
    if (!inFront(c, p, squaredNorm(point)))
        return false;
    pixel = c.project(p);
    return true;
}

// Does not call inFront, so a point behind the camera still yields a residual; callers that care
// must test for it themselves.
ImagePoint CameraBase::reprojectionError(const vector4d& point, const ImagePoint& observed) const {
    return calibration().error(cameraCoordinates(point), observed);
}

// Returns a point in chunk coordinates, not a direction: subtract center() to get the ray.
vector3d CameraBase::unproject(const ImagePoint& pixel) const {
    return transformPointProjective(transform_, calibration().unproject(pixel));
}

std::array<float, 2> CameraBase::undistortPoint(const std::array<float, 2>& pixel) const {
    const ImagePoint p = calibration().undistortPoint(ImagePoint(pixel[0], pixel[1]));
    return {static_cast<float>(p.u), static_cast<float>(p.v)};
}

bool CameraBase::isVisible(const Calibration& c, const vector3d& p, double inputNorm2) const {
    if (!inFront(c, p, inputNorm2))
        return false;
    const ImagePoint pixel = c.project(p);
    // Written so that a NaN coordinate fails.
    return pixel.u >= 0.0 && pixel.u < static_cast<double>(width()) && pixel.v >= 0.0 &&
           pixel.v < static_cast<double>(height());
}

// The magnitude here leaves out w, unlike the homogeneous version. For a camera at the origin, (0,
// 0, 1e-8) passes the closeness test, while (0, 0, 1e-8, 1) is measured against a norm of 1 and
// fails.
bool CameraBase::isPointVisible(const vector3d& point) const {
    return isVisible(calibration(), cameraCoordinates(point), squaredNorm(point));
}

bool CameraBase::isHomogeneousPointVisible(const vector4d& point) const {
    return isVisible(calibration(), cameraCoordinates(point), squaredNorm(point));
}

template <class Point>
bool CameraBase::intersectsFrustumOf(const std::vector<Point>& points) const {
    // Answers false only if a single plane has no point strictly inside it, so points on opposite
    // sides of the view pass together. An empty list fails at the first plane, yet gives true for
    // types without planes.
    Calibration c = calibration();
    if (!isFrameType(c.type))
        return true;
    // Clamped before the cast, since a negative size would wrap to a huge unsigned one.
    c.width = static_cast<uint64_t>(std::max<int64_t>(width(), 0));
    c.height = static_cast<uint64_t>(std::max<int64_t>(height(), 0));
    const std::array<vector4d, 5> planes = c.frustumPlanes();

    if (c.type == Calibration::Fisheye) {
        // Fisheye sides are flat only in the equidistant angle space, so test in camera space.
        std::vector<FisheyePoint> mapped;
        mapped.reserve(points.size());
        for (const Point& point : points)
            mapped.push_back(fisheyePoint(cameraCoordinates(point)));
        // The last plane takes the unit direction because angular has z = 1 anywhere off the axis,
        // which hides whether the point is behind the camera.
        for (int i = 0; i < 5; ++i) {
            bool inside = false;
            for (const FisheyePoint& p : mapped)
                inside = inside || side(planes[i], i < 4 ? p.angular : p.unit) > 0.0;
            if (!inside)
                return false;
        }
        return true;
    }

    // Planes carried into chunk coordinates: π' = (Tᵀ)⁻¹·π = (T⁻¹)ᵀ·π.
    const matrix4d Ti = invertMatrix4x4(transform_);
    // Moving the five planes once spares transforming each point, and homogeneous points can be
    // used without dividing by w.
    for (const vector4d& plane : planes) {
        vector4d carried{};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                carried[j] += Ti(i, j) * plane[i];
        bool inside = false;
        for (const Point& point : points)
            inside = inside || side(carried, homogeneous(point)) > 0.0;
        if (!inside)
            return false;
    }
    return true;
}

bool CameraBase::intersectsFrustum(const std::vector<vector3d>& points) const {
    return intersectsFrustumOf(points);
}

bool CameraBase::intersectsFrustumHomogeneous(const std::vector<vector4d>& points) const {
    return intersectsFrustumOf(points);
}

bool CameraBase::seesRegion(const Region& region) const {
    std::vector<vector3d> corners;
    for (const double sz : {1.0, -1.0})
        for (const double sy : {1.0, -1.0})
            for (const double sx : {1.0, -1.0}) {
                // The size holds full edge lengths, so a size of 1 puts corners 0.5 from the
                // centre along the region's own axes.
                const vector3d offset(sx * region.size.x / 2, sy * region.size.y / 2, sz * region.size.z / 2);
                vector3d turned;
                transformVector3(region.rotation, offset, false, turned);
                corners.push_back(region.center + turned);
            }
    return intersectsFrustum(corners);
}

namespace {

double farPlane(const CameraBase& camera) {
    const auto meta = camera.meta();
    return meta ? parseDouble(meta->value("far_plane", doubleToString(0.0))) : 0.0;
}

}  // namespace

// Tests both ways because a plane of one pyramid may separate the two when none of the other does.
// True means that no such plane was found, not that the volumes surely overlap.
bool CameraBase::frustumsIntersect(const CameraBase& other) const {
    const Calibration mine = calibration();
    const Calibration theirs = other.calibration();
    if (!isFrameType(mine.type) || !isFrameType(theirs.type))
        return true;
    const auto pyramid2 = theirs.frustumCorners(other.transform(), farPlane(other));
    if (!intersectsFrustumHomogeneous(std::vector<vector4d>(pyramid2.begin(), pyramid2.end())))
        return false;
    const auto pyramid1 = mine.frustumCorners(transform_, farPlane(*this));
    return other.intersectsFrustumHomogeneous(std::vector<vector4d>(pyramid1.begin(), pyramid1.end()));
}
