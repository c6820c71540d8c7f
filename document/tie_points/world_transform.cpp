/*
 * Carries points, cameras and boxes between internal and output coordinates. The projected_ flag
 * picks the path: matrix_ alone, or matrix_, then the projection of crs_, then post_. localMatrix
 * and localFrame give that chain's linear map and rotation near one point, and the box and camera
 * conversions build on them.
 */
#include "document/tie_points/world_transform.h"

#include <algorithm>
#include <cmath>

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

void WorldTransform::setMatrix(const matrix4d& matrix) {
    matrix_ = matrix;
    // The plain paths don't read post_; the reset keeps postMatrix() true to the form.
    post_ = identity4();
    projected_ = false;
}

void WorldTransform::setProjected(const matrix4d& matrix, const CoordinateSystem& crs, const matrix4d& post) {
    matrix_ = matrix;
    post_ = post;
    crs_ = crs;
    projected_ = true;
}

vector3d WorldTransform::toWorld(const vector3d& point) const {
    const vector3d q = transformPointProjective(matrix_, point);
    if (!projected_)
        return q;
    return transformPointProjective(post_, crs_.project(q));
}

vector3d WorldTransform::toInternal(const vector3d& point) const {
    vector3d q = point;
    // Undoes the steps of toWorld last to first: post_, the projection, then matrix_.
    if (projected_)
        q = crs_.unproject(transformPointProjective(invertMatrix4x4(post_), q));
    return transformPointProjective(invertMatrix4x4(matrix_), q);
}

matrix4d WorldTransform::localMatrix(const vector3d& point) const {
    if (!projected_)
        return matrix_;
    // The system linearises at a geocentric point, so matrix_ is applied to the internal point
    // first.
    const matrix4d J = crs_.localMatrix(transformPointProjective(matrix_, point));
    return multiplyMatrix4x4(post_, multiplyMatrix4x4(J, matrix_));
}

matrix3d WorldTransform::localFrame(const vector3d& point) const {
    if (!projected_)
        return rotationWithoutScale(matrix_);
    const matrix4d F = crs_.localFrame(transformPointProjective(matrix_, point));
    return rotationWithoutScale(multiplyMatrix4x4(post_, multiplyMatrix4x4(F, matrix_)));
}

Viewpoint WorldTransform::transformCamera(const Viewpoint& view) const {
    Viewpoint result = view;
    if (!projected_) {
        // transformCameraPose applies the inverse of what it is given, so passing the inverse
        // moves the view forward: with a matrix_ of scale 2, mag 3 becomes 3 / 0.5 = 6.
        transformCameraPose(result, invertMatrix4x4(matrix_));
        return result;
    }
    const matrix4d S = multiplyMatrix4x4(post_, matrix_);
    double k = 0;
    for (int r = 0; r < 3; ++r)
        k += std::sqrt(S(r, 0) * S(r, 0) + S(r, 1) * S(r, 1) + S(r, 2) * S(r, 2));
    k /= 3;
    result.rot = multiplyMatrix3x3(localFrame(view.coo), view.rot);
    result.coo = toWorld(view.coo);
    result.mag = view.mag * k;
    return result;
}

Region WorldTransform::transformRegion(const box3d& box) const {
    Region region;
    setIdentityTransform(region);
    if (box.min.x > box.max.x || box.min.y > box.max.y || box.min.z > box.max.z)
        return region;
    const vector3d c = 0.5 * (box.min + box.max);
    // localMatrix expects an internal point, hence toInternal first; K then maps output to
    // internal near the centre.
    const matrix4d K = invertMatrix4x4(localMatrix(toInternal(c)));
    region.center = transformPointProjective(K, c);
    const vector3d extent = box.max - box.min;
    vector3d s;
    for (int r = 0; r < 3; ++r)
        s[r] = K(r, 0) * extent.x + K(r, 1) * extent.y + K(r, 2) * extent.z;
    const matrix3d R = rotationWithoutScale(K);
    // Multiplying by R's transpose measures the mapped diagonal along the box's own axes. If K is
    // R times 0.5, an extent of (4, 2, 6) gives size (2, 1, 3), whatever the turn.
    for (int c2 = 0; c2 < 3; ++c2)
        region.size[c2] = R(0, c2) * s.x + R(1, c2) * s.y + R(2, c2) * s.z;
    region.rotation = R;
    return region;
}

int outputPositionDecimals(int precision, const WorldTransform* transform) {
    // The default is set before the minimum applies: -1 gives 6, or 9 for degrees, while 2 gives 4
    // or 9.
    if (precision < 0)
        precision = 6;
    const bool degrees = transform && transform->isProjected() && transform->crs().isGeographic();
    // 1e-9 degree is 0.1 mm on the equator, as 1e-4 is in metres.
    return std::max(precision, degrees ? 9 : 4);
}
