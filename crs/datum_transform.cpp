/*
 * Builds the 4x4 matrices that carry geocentric points from one datum to another by way of WGS 84:
 * the source's own matrix, then the inverse of the target's. datumTransform returns the identity
 * both for equal datums and when a side lacks parameters, so canTransformTo is what tells the two
 * cases apart.
 */
#include <cmath>

#include "crs/coordinate_system.h"

namespace {

constexpr double kPi = 3.141592653589793;

matrix4d identity4() {
    matrix4d M;
    M(0, 0) = M(1, 1) = M(2, 2) = M(3, 3) = 1.0;
    return M;
}

}  // namespace

bool Datum::toWgs84Matrix(matrix4d& matrix) const {
    if (!canTransformToWgs84())
        return false;
    const double* p = toWgs84;
    // p[6] is in parts per million: -20.489 gives s = 0.999979511.
    const double s = 1.0 + p[6] / 1000000.0;
    const double arcSecond = kPi / 648000.0;
    const double rx = p[3] * arcSecond, ry = p[4] * arcSecond, rz = p[5] * arcSecond;
    // The small-angle rotation of the EPSG position-vector convention.
    matrix4d H;
    H(0, 0) = s;
    H(0, 1) = -s * rz;
    H(0, 2) = s * ry;
    H(0, 3) = p[0];
    H(1, 0) = s * rz;
    H(1, 1) = s;
    H(1, 2) = -s * rx;
    H(1, 3) = p[1];
    H(2, 0) = -s * ry;
    H(2, 1) = s * rx;
    H(2, 2) = s;
    H(2, 3) = p[2];
    H(3, 3) = 1.0;
    // Geocentric coordinates are measured from the datum's own prime meridian;
    // turn them to Greenwich before the Helmert parameters apply.
    if (primeMeridian.longitude != 0.0) {
        const double theta = primeMeridian.longitude * kPi / 180.0;
        matrix4d turn = identity4();
        turn(0, 0) = std::cos(theta);
        turn(0, 1) = -std::sin(theta);
        turn(1, 0) = std::sin(theta);
        turn(1, 1) = std::cos(theta);
        // The right-hand factor acts on a point first; the other order would turn the translation
        // p[0] to p[2] as well.
        H = multiplyMatrix4x4(H, turn);
    }
    matrix = H;
    return true;
}

bool Datum::canTransformTo(const Datum& other) const {
    return *this == other || (canTransformToWgs84() && other.canTransformToWgs84());
}

matrix4d datumTransform(const Datum& source, const Datum& target) {
    if (source == target)
        return identity4();
    matrix4d toWgs84, fromWgs84;
    if (source.toWgs84Matrix(toWgs84) && target.toWgs84Matrix(fromWgs84))
        return multiplyMatrix4x4(invertMatrix4x4(fromWgs84), toWgs84);
    return identity4();
}
