// The mapping from internal chunk coordinates to the coordinates of outside files.
#pragma once

#include "numerics/matrix.h"

// The plain form: one 4x4 matrix (row by row) applied with homogeneous division. A plain value,
// copied freely.
class WorldTransform {
public:
    // The identity.
    WorldTransform();
    explicit WorldTransform(const matrix4d& matrix);

    void setMatrix(const matrix4d& matrix) { matrix_ = matrix; }
    const matrix4d& matrix() const { return matrix_; }
    // Always false: no coordinate-system projection is carried.
    bool isProjected() const { return false; }

    // (q0, q1, q2) / q3 of q = matrix·(p, 1); q3 = 0 gives non-finite values.
    vector3d toWorld(const vector3d& point) const { return transformPointProjective(matrix_, point); }

private:
    matrix4d matrix_;
};
