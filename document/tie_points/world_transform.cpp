#include "document/tie_points/world_transform.h"

namespace {

matrix4d identity4() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

}  // namespace

WorldTransform::WorldTransform() : matrix_(identity4()), post_(identity4()) {}

WorldTransform::WorldTransform(const matrix4d& matrix) : matrix_(matrix), post_(identity4()) {}

WorldTransform::WorldTransform(const matrix4d& matrix, const CoordinateSystem& crs, const matrix4d& post)
    : matrix_(matrix), post_(post), crs_(crs), projected_(true) {}

vector3d WorldTransform::toWorld(const vector3d& point) const {
    const vector3d q = transformPointProjective(matrix_, point);
    if (!projected_)
        return q;
    return transformPointProjective(post_, crs_.project(q));
}

matrix3d WorldTransform::localFrame(const vector3d& point) const {
    const matrix3d first = rotationWithoutScale(matrix_);
    if (!projected_)
        return first;
    const matrix4d frame = crs_.localFrame(transformPointProjective(matrix_, point));
    const matrix3d east = rotationWithoutScale(frame);
    return multiplyMatrix3x3(rotationWithoutScale(post_), multiplyMatrix3x3(east, first));
}
