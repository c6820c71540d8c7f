// Geocentric coordinates, projections and local frames of a CoordinateSystem.

#include <GeographicLib/Constants.hpp>
#include <GeographicLib/Geocentric.hpp>

#include <cmath>

#include "crs/coordinate_system.h"
#include "crs/projector.h"

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

void setOk(bool* ok, bool value) {
    if (ok)
        *ok = value;
}

// An inverse flattening of 0 denotes a sphere, so it maps to 0 instead of being divided;
// 298.257223563 gives about 0.0033528.
double flattening(const Ellipsoid& e) {
    return e.inverseFlattening != 0 ? 1 / e.inverseFlattening : 0.0;
}

// Latitude, longitude (degrees) and height of a geocentric point; false, with
// the outputs untouched, when the ellipsoid is unusable.
bool geodetic(const Ellipsoid& e, const vector3d& p, double& lat, double& lon, double& h) {
    // Written as a negation so that a NaN axis is refused as well.
    if (!(e.semiMajorAxis > 0))
        return false;
    try {
        GeographicLib::Geocentric(e.semiMajorAxis, flattening(e)).Reverse(p.x, p.y, p.z, lat, lon, h);
    } catch (const GeographicLib::GeographicErr&) {
        return false;
    }
    return std::isfinite(lat) && std::isfinite(lon) && std::isfinite(h);
}

// Inverse of geodetic. On failure p keeps what the caller put in it, which localFrame uses by
// preloading foot with the point.
bool geocentric(const Ellipsoid& e, double lat, double lon, double h, vector3d& p) {
    if (!(e.semiMajorAxis > 0))
        return false;
    try {
        GeographicLib::Geocentric(e.semiMajorAxis, flattening(e)).Forward(lat, lon, h, p.x, p.y, p.z);
    } catch (const GeographicLib::GeographicErr&) {
        return false;
    }
    return true;
}

// The east, north and up rows at (lat, lon) in degrees, with exact zeros at
// right angles so that frames at the poles and the quarter meridians are exact.
matrix3d eastNorthUp(double lat, double lon) {
    // Folds 180 onto -180, so the exact zero of the sine below needs testing for one value only.
    if (lon >= 180)
        lon -= 360;
    if (lon < -180)
        lon += 360;
    const double pi = std::atan2(0.0, -1.0);
    const double phi = lat * (pi / 180), lambda = lon * (pi / 180);
    // The cosine of a rounded pi/2 comes out near 6e-17, not 0, hence the explicit test.
    const double sinPhi = std::sin(phi), cosPhi = std::fabs(lat) == 90 ? 0.0 : std::cos(phi);
    const double sinLambda = lon == -180 ? 0.0 : std::sin(lambda);
    const double cosLambda = std::fabs(lon) == 90 ? 0.0 : std::cos(lambda);
    matrix3d R;
    R(0, 0) = -sinLambda;
    R(0, 1) = cosLambda;
    R(0, 2) = 0;
    R(1, 0) = -cosLambda * sinPhi;
    R(1, 1) = -sinLambda * sinPhi;
    R(1, 2) = cosPhi;
    R(2, 0) = cosLambda * cosPhi;
    R(2, 1) = sinLambda * cosPhi;
    R(2, 2) = sinPhi;
    return R;
}

// Turns the east and north rows by the convergence gamma (degrees) to grid east
// and grid north.
void turnToGridNorth(matrix3d& R, double gamma) {
    // At gamma 90 grid north points true east: the new north row is the old east row, and the new
    // east row is the old north row negated.
    const double g = gamma * kDegreesToRadians;
    const double c = std::cos(g), s = std::sin(g);
    for (int col = 0; col < 3; ++col) {
        const double east = R(0, col), north = R(1, col);
        R(0, col) = c * east - s * north;
        R(1, col) = s * east + c * north;
    }
}

void scaleRows(matrix3d& R, double east, double north, double up) {
    for (int c = 0; c < 3; ++c) {
        R(0, c) *= east;
        R(1, c) *= north;
        R(2, c) *= up;
    }
}

matrix4d identity4() {
    // Only the diagonal is set; the rest relies on matrix4d starting as zeros, as does the bottom
    // row in affine.
    matrix4d M;
    M(0, 0) = M(1, 1) = M(2, 2) = M(3, 3) = 1;
    return M;
}

vector3d times(const matrix3d& R, const vector3d& p) {
    return {R(0, 0) * p.x + R(0, 1) * p.y + R(0, 2) * p.z, R(1, 0) * p.x + R(1, 1) * p.y + R(1, 2) * p.z,
            R(2, 0) * p.x + R(2, 1) * p.y + R(2, 2) * p.z};
}

matrix4d affine(const matrix3d& L, const vector3d& t) {
    matrix4d M;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            M(r, c) = L(r, c);
    }
    M(0, 3) = t.x;
    M(1, 3) = t.y;
    M(2, 3) = t.z;
    M(3, 3) = 1;
    return M;
}

}  // namespace

bool CoordinateSystem::forward(double latitude, double longitude, ProjectedPoint& out) const {
    // Reset first, so a failure leaves zeros and a scale k of 1 instead of the caller's old
    // values.
    out = ProjectedPoint();
    return Projector(*this).forward(latitude, longitude, out);
}

bool CoordinateSystem::reverse(double x, double y, GeographicPoint& out) const {
    out = GeographicPoint();
    return Projector(*this).reverse(x, y, out);
}

// Goes from geocentric to longitude, latitude and height, then to the plane or to radians, and
// last to the system's unit. Without a geodetic datum or a method only the unit applies.
vector3d CoordinateSystem::project(const vector3d& point, bool* ok) const {
    vector3d q = point;
    bool good = true;
    if (datum_.kind == Datum::Geodetic && method != MethodNone) {
        double lat = 0, lon = 0, h = 0;
        if (geodetic(datum_.ellipsoid, point, lat, lon, h)) {
            q = {lon, lat, h};
        } else {
            // The steps below still run and z stays as given: with a zero semi-major axis, a
            // projected system turns (1, 2, 3) into 0, 0 and 3 divided by the unit factor.
            good = false;
        }
        if (method == MethodGeographic) {
            q.x *= kDegreesToRadians;
            q.y *= kDegreesToRadians;
        } else {
            ProjectedPoint plane;
            good = forward(q.y, q.x, plane) && good;
            q.x = plane.x;
            q.y = plane.y;
        }
    }
    if (unit.factor != 0) {
        q.x /= unit.factor;
        q.y /= unit.factor;
        // Geographic heights stay in metres; dividing 512 by a degree's 0.01745 would give about
        // 29335.
        if (!isGeographic())
            q.z /= unit.factor;
    }
    setOk(ok, good);
    return q;
}

vector3d CoordinateSystem::unproject(const vector3d& point, bool* ok) const {
    vector3d p = point;
    if (unit.factor != 0) {
        p.x *= unit.factor;
        p.y *= unit.factor;
        if (!isGeographic())
            p.z *= unit.factor;
    }
    bool good = true;
    if (datum_.kind == Datum::Geodetic && method != MethodNone) {
        if (method == MethodGeographic) {
            p.x *= kRadiansToDegrees;
            p.y *= kRadiansToDegrees;
        } else {
            GeographicPoint geo;
            good = reverse(p.x, p.y, geo);
            p.x = geo.longitude;
            p.y = geo.latitude;
        }
        // A separate result, since p supplies the arguments and keeps longitude, latitude and
        // height if the call fails.
        vector3d g;
        if (geocentric(datum_.ellipsoid, p.y, p.x, p.z, g)) {
            p = g;
        } else {
            good = false;
        }
    }
    setOk(ok, good);
    return p;
}

// A rigid frame without scaling: its rows point east, north and up, turned to the grid for a
// projected system. The origin is the ellipsoid point below the given one, so a point 250 m up
// maps to (0, 0, 250).
matrix4d CoordinateSystem::localFrame(const vector3d& point, bool* ok) const {
    setOk(ok, true);
    if (datum_.kind != Datum::Geodetic || method == MethodNone)
        return identity4();
    double lat = 0, lon = 0, h = 0;
    vector3d foot = point;
    bool good =
        geodetic(datum_.ellipsoid, point, lat, lon, h) && geocentric(datum_.ellipsoid, lat, lon, 0, foot);
    matrix3d R = eastNorthUp(lat, lon);
    if (isProjected()) {
        ProjectedPoint plane;
        good = forward(lat, lon, plane) && good;
        turnToGridNorth(R, plane.gamma);
    }
    setOk(ok, good);
    return affine(R, -1.0 * times(R, foot));
}

// Builds the derivative of project analytically, by scaling and turning the east, north and up
// rows, so a change to project's formulas or units has to be matched here.
matrix4d CoordinateSystem::localMatrix(const vector3d& point, bool* ok) const {
    setOk(ok, true);
    if (datum_.kind != Datum::Geodetic || method == MethodNone)
        return identity4();
    const Ellipsoid& e = datum_.ellipsoid;
    double lat = 0, lon = 0, h = 0;
    bool good = geodetic(e, point, lat, lon, h);
    matrix3d L = eastNorthUp(lat, lon);
    if (method == MethodGeographic) {
        // Radians of longitude and latitude per metre.
        const double f = flattening(e), e2 = f * (2 - f), a = e.semiMajorAxis;
        const double sinPhi = std::sin(lat * kDegreesToRadians);
        const double W = std::sqrt(1 - e2 * sinPhi * sinPhi);
        // Radii of curvature: N along the parallel, M along the meridian. At the WGS 84 equator W
        // is 1, N is 6378137 and M about 6335439, or roughly 111319 and 110574 metres per degree.
        const double N = a / W, M = a * (1 - e2) / (W * W * W);
        scaleRows(L, 1 / ((N + h) * std::cos(lat * kDegreesToRadians)), 1 / (M + h), 1);
    } else {
        ProjectedPoint plane;
        good = forward(lat, lon, plane) && good;
        // The order matters where the two scales differ. Albers scales along the true parallel and
        // meridian, so it scales before turning; Cassini-Soldner scales along the grid axes, so it
        // turns first. With equal factors either order gives the same result.
        if (method == MethodAlbersEqualArea) {
            // Equal area: the parallels scale by k and the meridians by 1/k.
            scaleRows(L, plane.k, 1 / plane.k, 1);
            turnToGridNorth(L, plane.gamma);
        } else {
            turnToGridNorth(L, plane.gamma);
            // Cassini-Soldner keeps true lengths along its easting lines.
            scaleRows(L, method == MethodCassiniSoldner ? 1.0 : plane.k, plane.k, 1);
        }
        // The West Orientated conic counts its eastings westward.
        if (method == MethodLambertConicWest) {
            scaleRows(L, -1, 1, 1);
        }
    }
    const double u = unit.factor != 0 ? unit.factor : 1.0;
    scaleRows(L, 1 / u, 1 / u, isGeographic() ? 1.0 : 1 / u);
    bool projected = true;
    // Chosen so that the matrix reproduces project at the point itself; false easting and northing
    // enter through this term.
    const vector3d t = project(point, &projected) - times(L, point);
    setOk(ok, good && projected);
    return affine(L, t);
}

std::array<double, 2> CoordinateSystem::unitScale(const vector3d& point, bool* ok) const {
    bool good[4] = {true, true, true, true};
    vector3d q = project(point, &good[0]);
    // For a geodetic datum, height 0 measures on the ellipsoid. A step of 0.1 unit, multiplied by
    // 10, gives metres per unit: on the WGS 84 equator 0.1 degree of longitude spans about 11131.9
    // m, so the result is about 111319.
    q.z = 0;
    const vector3d A = unproject(q, &good[1]);
    const vector3d B = unproject(q + vector3d(0.1, 0, 0), &good[2]);
    const vector3d C = unproject(q + vector3d(0, 0.1, 0), &good[3]);
    auto length = [](const vector3d& v) { return std::sqrt(dot(v, v)); };
    setOk(ok, good[0] && good[1] && good[2] && good[3]);
    return {10 * length(B - A), 10 * length(C - A)};
}
