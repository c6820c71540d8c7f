// The similarity that places a chunk in the world, and the three rotation-angle conventions.
#pragma once

#include "numerics/matrix.h"

// Maps internal chunk coordinates (cameras, tie points, clouds, meshes) to world coordinates: p'
// = t + s·R·p. Each of the three parts counts only while its set flag is on; an unset part is
// neutral. Copied as a whole, numbers and flags together; resetting clears only the flags.
struct ChunkTransform {
    vector3d storedTranslation;
    matrix3d storedRotation = identity();
    double storedScale = 1.0;
    bool translationSet = false;
    bool rotationSet = false;
    bool scaleSet = false;

    // t when set, else (0, 0, 0).
    vector3d translation() const;
    // R when set, else the identity.
    matrix3d rotation() const;
    // s when set, else 1.
    double scale() const;
    // [[s·R, t], [0, 0, 0, 1]] of the three accessors; the identity with no flag set.
    matrix4d matrix() const;
    // Sets all three parts from M and returns the scale: t = (M03, M13, M23) / M33, R = the
    // upper-left 3x3 A with its columns normalised (a zero column stays zero; A is not divided
    // by M33), s = sqrt(trace(AᵀA) / 3) (0 when that is not positive). For a similarity with
    // M33 = 1, matrix() gives M back.
    double setMatrix(const matrix4d& M);

private:
    static matrix3d identity() {
        matrix3d R;
        identityMatrix3x3(R);
        return R;
    }
};

// Rotation angles in degrees <-> rotations acting on column vectors, with the elementary
// rotations Rx, Ry, Rz of numerics/rotation.h. Each *FromMatrix function inverts its matrix
// function; entries that rounding pushes past ±1 are clamped before asin.

// Yaw, pitch, roll (camera reference angles, the camera offset, reference files):
// R = Rz(−yaw)·Rx(pitch)·Ry(roll).
matrix3d matrixFromYawPitchRoll(double yaw, double pitch, double roll);
// (yaw, pitch, roll) with yaw in [0, 360). When |R21| > 0.999 (pitch at ±90 degrees) the whole
// turn about the vertical goes into yaw and roll is 0.
vector3d yawPitchRollFromMatrix(const matrix3d& R);

// Omega, phi, kappa: R = Rz(−kappa)·Ry(−phi)·Rx(−omega), the transpose of
// Rx(omega)·Ry(phi)·Rz(kappa).
matrix3d matrixFromOmegaPhiKappa(double omega, double phi, double kappa);
// (omega, phi, kappa), unwrapped; at |R20| >= 1 omega is 0.
vector3d omegaPhiKappaFromMatrix(const matrix3d& R);

// Phi, omega, kappa: R = Rz(−kappa)·Rx(−omega)·Ry(−phi), the transpose of
// Ry(phi)·Rx(omega)·Rz(kappa).
matrix3d matrixFromPhiOmegaKappa(double phi, double omega, double kappa);
// (phi, omega, kappa), unwrapped; at |R21| >= 1 phi is 0.
vector3d phiOmegaKappaFromMatrix(const matrix3d& R);
