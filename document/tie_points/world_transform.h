// The mapping from internal chunk coordinates to the coordinates of outside files.
#pragma once

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

// Two forms. The plain form is one 4x4 matrix (row by row) applied with homogeneous division.
// The projected form applies a first matrix (internal to geocentric coordinates), projects into
// a coordinate system and applies a second matrix to the projected point. A plain value, copied
// freely.
class WorldTransform {
public:
    // The identity (plain form).
    WorldTransform();
    explicit WorldTransform(const matrix4d& matrix);
    // The projected form: toWorld(p) = post·project(matrix·p).
    WorldTransform(const matrix4d& matrix, const CoordinateSystem& crs, const matrix4d& post);

    void setMatrix(const matrix4d& matrix) { matrix_ = matrix; }
    // The first (or only) matrix.
    const matrix4d& matrix() const { return matrix_; }
    // The matrix after the projection; the identity in the plain form.
    const matrix4d& postMatrix() const { return post_; }
    // True in the projected form.
    bool isProjected() const { return projected_; }
    // The output coordinate system; the empty system in the plain form.
    const CoordinateSystem& crs() const { return crs_; }

    // Plain form: (q0, q1, q2) / q3 of q = matrix·(p, 1); q3 = 0 gives non-finite values.
    // Projected form: the same, projected into the system, then the second matrix.
    vector3d toWorld(const vector3d& point) const;

    // The rotation that turns directions in internal coordinates at the point into directions
    // along the output axes there, scale removed: the matrix's rotation in the plain form; in
    // the projected form the second matrix's rotation times the system's east-north-up frame
    // (grid north for a projected system) at the geocentric point times the first matrix's
    // rotation.
    matrix3d localFrame(const vector3d& point) const;

private:
    matrix4d matrix_;
    matrix4d post_;
    CoordinateSystem crs_;
    bool projected_ = false;
};
