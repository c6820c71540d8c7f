// The view's projection, its world frame, the fit to the cameras and the view from a photo.
#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"

namespace model_view_navigation {

constexpr double kPi = 3.14159265358979323846;

matrix4d identity4() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

matrix4d translation(const vector3d& t) {
    matrix4d m = identity4();
    m(0, 3) = t.x, m(1, 3) = t.y, m(2, 3) = t.z;
    return m;
}

vector3d column(const matrix3d& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

double length(const vector3d& v) {
    return std::sqrt(dot(v, v));
}

bool placed(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.rotationSet && t.translationSet && t.scaleSet;
}

}  // namespace model_view_navigation

using namespace model_view_navigation;

ViewProjection ModelView::viewProjection(int eye) const {
    const Viewpoint& vp = viewpoint_;
    ViewProjection view;
    view.width = vp.width;
    view.height = vp.height;
    const double focus = vp.focusDistance();
    matrix4d P = multiplyMatrix4x4(translation(vp.center()), matrix3x3ToMatrix4x4(vp.rot));
    double near = focus / 100, far = focus * 100;
    double top, right;
    view.perspective = vp.fov != 0;
    if (view.perspective) {
        top = near * std::tan(vp.fov * kPi / 180 / 2);
        right = top * vp.width / vp.height;
    } else {
        top = vp.height * 0.5 * vp.mag;
        right = vp.width * 0.5 * vp.mag;
    }
    // One eye unit is s world units, so the centre of orbit lies five units in front of the eye.
    const double s = focus / 5;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            P(r, c) *= s;
    near /= s, far /= s, top /= s, right /= s;
    double left = -right;
    if (eye == 1 || eye == 2) {
        const double b = stereoBase_ * 5 / 20;
        const double d = near * (b / 2) / 5;
        const double sign = eye == 1 ? -1 : 1;
        P = multiplyMatrix4x4(P, translation({sign * b / 2, 0, 0}));
        left += sign * d;
        right += sign * d;
    }
    view.transform = P;
    view.left = left, view.right = right, view.bottom = -top, view.top = top;
    view.near = near, view.far = far;
    return view;
}

matrix3d ModelView::worldFrame() const {
    matrix3d F;
    identityMatrix3x3(F);
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk)
        return F;
    const CoordinateSystem crs = chunk->crs();
    if (crs.isLocal() || !(placed(*chunk) || chunk->alignedCameraKeys().empty()))
        return F;
    return rotationWithoutScale(crs.localFrame(viewpoint_.coo));
}

void ModelView::resetView() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    box3d box = box3d::empty();
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunksByKeys(visibleChunkKeys())) {
        if (!chunk)
            continue;
        const matrix4d M = chunk->frameBase()->transform().matrix();
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            if (camera->aligned())
                extendBox(box, transformPointProjective(M, camera->center()));
            else if (camera->reference.locationSet && camera->reference.enabled)
                extendBox(box, chunk->frameBase()->cameraReferencePosition(camera));
        }
    }
    if (box.isEmpty())
        return;
    double size = std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
    if (size == 0)
        size = 4;
    viewpoint_.coo = 0.5 * (box.min + box.max);
    viewpoint_.mag = size / viewpoint_.width;
    update();
}

void ModelView::resetViewpoint(const std::shared_ptr<CameraBase>& camera) {
    const std::shared_ptr<Chunk> chunk = camera ? camera->chunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame || !camera->aligned())
        return;
    // The target: the centre of the model's box, else of the sparse cloud's. Without either
    // there is no distance to orbit at, and the view stays as it is.
    box3d bounds = box3d::empty();
    if (const std::shared_ptr<MeshModel> model = frame->model())
        bounds = model->bounds(identity4());
    else if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
        bounds = cloud->boundsOf(identity4(), Region());
    if (bounds.isEmpty())
        return;
    const vector3d target = 0.5 * (bounds.min + bounds.max);

    const int orientation = camera->orientation();
    const double phi = orientation == 3   ? kPi
                       : orientation == 6 ? kPi / 2
                       : orientation == 8 ? 3 * kPi / 2
                                          : 0;
    const matrix3d Rc = rotationWithoutScale(camera->transform());
    const vector3d c = camera->center();
    matrix3d RzT;  // Rz(phi) transposed
    RzT(0, 0) = std::cos(phi), RzT(0, 1) = std::sin(phi);
    RzT(1, 0) = -std::sin(phi), RzT(1, 1) = std::cos(phi);
    RzT(2, 2) = 1;
    matrix3d flip;
    flip(0, 0) = 1, flip(1, 1) = -1, flip(2, 2) = -1;
    const matrix3d rot = multiplyMatrix3x3(multiplyMatrix3x3(Rc, RzT), flip);

    double C = length(c - target);
    if (C == 0)
        C = 1;
    Viewpoint vp = viewpoint_;
    vp.rot = rot;
    vp.coo = c - C * column(rot, 2);
    vp.mag = 2 * C * std::tan(15 * kPi / 180) / vp.height;
    transformCameraPose(vp, invertMatrix4x4(chunk->frameBase()->transform().matrix()));
    viewpoint_.rot = vp.rot;
    viewpoint_.coo = vp.coo;
    viewpoint_.mag = vp.mag;
    update();
}

void ModelView::onViewPerspOrtho() {
    viewpoint_.fov = viewpoint_.fov != 0 ? 0 : 30;
    update();
}

void ModelView::onResetView() {
    resetView();
}
