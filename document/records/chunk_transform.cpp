/*
 * Converts a chunk's stored translation, rotation and scale to and from one 4x4 matrix, and
 * rotation matrices to and from three sets of angles in degrees. Each builder multiplies three
 * elementary rotations, and its inverse reads the angles back from single entries of that product,
 * so the order and signs in a builder must change together with the entries its inverse reads.
 * Where the middle angle makes the outer two turn about the same axis, the inverse sets one to 0
 * and gives the whole turn to the other.
 */
#include "document/records/chunk_transform.h"

#include <algorithm>
#include <cmath>

#include "numerics/rotation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansToDegrees = 57.29577951308232;

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// asin of a matrix entry that rounding may have pushed just past ±1.
double clampedAsin(double value) {
    return std::asin(std::clamp(value, -1.0, 1.0));
}

matrix3d rotationX(double degrees) {
    matrix3d R;
    rotationMatrixX(R, radians(degrees));
    return R;
}

matrix3d rotationY(double degrees) {
    matrix3d R;
    rotationMatrixY(R, radians(degrees));
    return R;
}

matrix3d rotationZ(double degrees) {
    matrix3d R;
    rotationMatrixZ(R, radians(degrees));
    return R;
}

matrix3d product(const matrix3d& A, const matrix3d& B, const matrix3d& C) {
    return multiplyMatrix3x3(multiplyMatrix3x3(A, B), C);
}

}  // namespace

vector3d ChunkTransform::translation() const {
    return translationSet ? storedTranslation : vector3d();
}

matrix3d ChunkTransform::rotation() const {
    return rotationSet ? storedRotation : identity();
}

double ChunkTransform::scale() const {
    return scaleSet ? storedScale : 1.0;
}

matrix4d ChunkTransform::matrix() const {
    const vector3d t = translation();
    const matrix3d R = rotation();
    const double s = scale();
    matrix4d M;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            M(i, j) = s * R(i, j);
        M(i, 3) = t[i];
    }
    // The other three entries of the bottom row are not written; they rely on a default matrix4d
    // being all zero.
    M(3, 3) = 1.0;
    return M;
}

double ChunkTransform::setMatrix(const matrix4d& M) {
    storedTranslation = {M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
    storedRotation = rotationWithoutScale(M);
    storedScale = matrixScale(M);
    translationSet = rotationSet = scaleSet = true;
    return storedScale;
}

matrix3d matrixFromYawPitchRoll(double yaw, double pitch, double roll) {
    return product(rotationZ(-yaw), rotationX(pitch), rotationY(roll));
}

vector3d yawPitchRollFromMatrix(const matrix3d& R) {
    // Rz leaves row 2 alone, so R21 is sin(pitch) and the limit 0.999 lies at a pitch of about
    // 87.4 degrees.
    const double c = R(2, 1);
    double y, pitch, roll;
    if (c > 0.999) {
        // With pitch at 90 degrees column 0 holds the angle roll − yaw: yaw 30 and roll 20 come
        // back as yaw 10. At −90 it holds −yaw − roll, which gives 50.
        y = std::atan2(R(1, 0), R(0, 0));
        pitch = kPi / 2;
        roll = 0.0;
    } else if (c < -0.999) {
        y = std::atan2(R(1, 0), R(0, 0));
        pitch = -kPi / 2;
        roll = 0.0;
    } else {
        y = std::atan2(-R(0, 1), R(1, 1));
        pitch = std::asin(c);
        roll = std::atan2(-R(2, 0), R(2, 2));
    }
    // y in (−π, 0] makes yaw = −y run from 0 up to 360 degrees.
    if (y > 0.0)
        y -= 2.0 * kPi;
    // A yaw of 270 reaches atan2 as y = 90 degrees, is shifted to −270 and leaves negated as 270.
    return {-y * kRadiansToDegrees, pitch * kRadiansToDegrees, roll * kRadiansToDegrees};
}

matrix3d matrixFromOmegaPhiKappa(double omega, double phi, double kappa) {
    return product(rotationZ(-kappa), rotationY(-phi), rotationX(-omega));
}

vector3d omegaPhiKappaFromMatrix(const matrix3d& R) {
    const double phi = clampedAsin(R(2, 0));
    double omega, kappa;
    if (std::fabs(R(2, 0)) < 1.0) {
        omega = std::atan2(-R(2, 1), R(2, 2));
        kappa = std::atan2(-R(1, 0), R(0, 0));
    } else {
        omega = 0.0;
        // With omega taken as 0, column 1 is (sin kappa, cos kappa, 0) and still fixes kappa.
        kappa = std::atan2(R(0, 1), R(1, 1));
    }
    return {omega * kRadiansToDegrees, phi * kRadiansToDegrees, kappa * kRadiansToDegrees};
}

matrix3d matrixFromPhiOmegaKappa(double phi, double omega, double kappa) {
    return product(rotationZ(-kappa), rotationX(-omega), rotationY(-phi));
}

vector3d phiOmegaKappaFromMatrix(const matrix3d& R) {
    // R21 is −sin(omega), hence the minus sign on a in the result.
    const double a = clampedAsin(R(2, 1));
    double phi, kappa;
    if (std::fabs(R(2, 1)) < 1.0) {
        phi = std::atan2(R(2, 0), R(2, 2));
        kappa = std::atan2(R(0, 1), R(1, 1));
    } else {
        phi = 0.0;
        kappa = std::atan2(-R(1, 0), R(0, 0));
    }
    return {phi * kRadiansToDegrees, -a * kRadiansToDegrees, kappa * kRadiansToDegrees};
}
