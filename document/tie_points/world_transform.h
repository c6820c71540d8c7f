// The mapping from internal chunk coordinates to the coordinates of outside files.
#pragma once

#include "crs/coordinate_system.h"
#include "document/tie_points/viewpoint.h"
#include "numerics/matrix.h"

// Two forms. The plain form is one 4x4 matrix (row by row) applied with homogeneous division.
// The projected form applies a first matrix (internal to geocentric coordinates), projects into
// a coordinate system and applies a second matrix to the projected point. A plain value, copied
// freely; nothing is cached, so one transform serves several threads while nobody sets it.
class WorldTransform {
public:
    // The identity (plain form).
    WorldTransform();
    // The plain form of the matrix.
    explicit WorldTransform(const matrix4d& matrix);
    // The projected form: toWorld(p) = post·project(matrix·p).
    WorldTransform(const matrix4d& matrix, const CoordinateSystem& crs, const matrix4d& post);

    // Back to the plain form: the second matrix becomes the identity; the system is kept (and
    // unused) until the next setProjected.
    void setMatrix(const matrix4d& matrix);
    void setProjected(const matrix4d& matrix, const CoordinateSystem& crs, const matrix4d& post);
    // The first (or only) matrix.
    const matrix4d& matrix() const { return matrix_; }
    // The matrix after the projection; the identity in the plain form.
    const matrix4d& postMatrix() const { return post_; }
    // True in the projected form.
    bool isProjected() const { return projected_; }
    // The output coordinate system (the empty system unless one was ever set).
    const CoordinateSystem& crs() const { return crs_; }

    // Plain form: (q0, q1, q2) / q3 of q = matrix·(p, 1); q3 = 0 gives non-finite values.
    // Projected form: the same, projected into the system, then the second matrix.
    vector3d toWorld(const vector3d& point) const;
    // The reverse of toWorld for a point in output coordinates, the inverses taken at each call;
    // a singular matrix gives non-finite values.
    vector3d toInternal(const vector3d& point) const;
    // The mapping linearised at an internal point: the matrix in the plain form, else
    // post·J·matrix with J the system's linearisation at the geocentric point (exact there, so
    // localMatrix(p)·p = toWorld(p)).
    matrix4d localMatrix(const vector3d& point) const;

    // The rotation that turns directions in internal coordinates at the point into directions
    // along the output axes there, scale removed (each column of the 3x3 part normalised): of the
    // matrix in the plain form; in the projected form of post·F·matrix, F the system's
    // east-north-up frame (grid north for a projected system) at the geocentric point. Writers
    // rotate normals with it.
    matrix3d localFrame(const vector3d& point) const;

    // The viewpoint moved to output coordinates; width, height and fov are kept. Plain form:
    // rot turned by the matrix's rotation, coo mapped, mag scaled by the matrix's mean scale.
    // Projected form: rot turned by localFrame(coo), coo ← toWorld(coo), mag times the mean length
    // of the rows of the 3x3 part of post·matrix.
    Viewpoint transformCamera(const Viewpoint& view) const;
    // The oriented box in internal coordinates of an axis-aligned box in output coordinates,
    // linearised at the box centre: its axes turned by, and its size scaled with, the inverse of
    // localMatrix there. A box with min above max on an axis (strictly: a flat box is kept)
    // gives the null region (identity rotation, zero centre and size).
    Region transformRegion(const box3d& box) const;

private:
    matrix4d matrix_;
    matrix4d post_;
    CoordinateSystem crs_;
    bool projected_ = false;
};

// Digits after the point of output positions in text: the writer's precision (6 when negative),
// raised to 9 for degrees and to 4 for every other unit, so that neither keeps less than about
// 0.1 mm. `transform` null stands for internal coordinates.
int outputPositionDecimals(int precision, const WorldTransform* transform);
