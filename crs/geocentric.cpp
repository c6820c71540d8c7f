// Geocentric coordinates of geographic systems and local east-north-up frames.
#include <cmath>

#include "crs/coordinate_system.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Spheroid {
    double a;
    double e2;  // first eccentricity squared; 0 for a sphere
};

Spheroid spheroidOf(const Datum& datum) {
    const double invf = datum.ellipsoid.inverseFlattening;
    const double f = invf == 0.0 ? 0.0 : 1.0 / invf;
    return {datum.ellipsoid.semiMajorAxis, f * (2.0 - f)};
}

vector3d geocentric(const Spheroid& s, double latitude, double longitude, double height) {
    const double sinLat = std::sin(latitude), cosLat = std::cos(latitude);
    const double n = s.a / std::sqrt(1.0 - s.e2 * sinLat * sinLat);
    return {(n + height) * cosLat * std::cos(longitude), (n + height) * cosLat * std::sin(longitude),
            (n * (1.0 - s.e2) + height) * sinLat};
}

// Geodetic latitude and longitude (radians) of a geocentric point, by fixed-point steps on the
// latitude, which converge to rounding within a handful for points near the ellipsoid.
void geodetic(const Spheroid& s, const vector3d& p, double& latitude, double& longitude) {
    longitude = std::atan2(p.y, p.x);
    const double r = std::hypot(p.x, p.y);
    latitude = std::atan2(p.z, r * (1.0 - s.e2));
    for (int step = 0; step < 10; ++step) {
        const double sinLat = std::sin(latitude);
        const double n = s.a / std::sqrt(1.0 - s.e2 * sinLat * sinLat);
        latitude = std::atan2(p.z + s.e2 * n * sinLat, r);
    }
}

}  // namespace

vector3d CoordinateSystem::unproject(const vector3d& point, bool* ok) const {
    if (ok)
        *ok = !isProjected();
    if (!isGeographic())
        return point;
    // The coordinates are in the system's angular unit; one without a factor scales nothing.
    const double toRadians = unit.factor == 0.0 ? 1.0 : unit.factor;
    const double meridian = datum().primeMeridian.longitude * kPi / 180.0;
    return geocentric(spheroidOf(datum()), point.y * toRadians, point.x * toRadians + meridian, point.z);
}

matrix4d CoordinateSystem::localFrame(const vector3d& point, bool* ok) const {
    if (ok)
        *ok = !isProjected();
    matrix4d M;
    M(0, 0) = M(1, 1) = M(2, 2) = M(3, 3) = 1.0;
    if (datum().kind != Datum::Geodetic)
        return M;
    const Spheroid s = spheroidOf(datum());
    double latitude, longitude;
    geodetic(s, point, latitude, longitude);
    const double sinLat = std::sin(latitude), cosLat = std::cos(latitude);
    const double sinLon = std::sin(longitude), cosLon = std::cos(longitude);
    const double rows[3][3] = {{-sinLon, cosLon, 0.0},
                               {-sinLat * cosLon, -sinLat * sinLon, cosLat},
                               {cosLat * cosLon, cosLat * sinLon, sinLat}};
    const vector3d base = geocentric(s, latitude, longitude, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            M(i, j) = rows[i][j];
        M(i, 3) = -(rows[i][0] * base.x + rows[i][1] * base.y + rows[i][2] * base.z);
    }
    return M;
}
