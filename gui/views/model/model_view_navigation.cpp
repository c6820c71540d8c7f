// The view's projection, its world frame, the fit to the cameras and the view from a photo; the
// trackball, the mouse, wheel and key handlers, and the standard viewpoints and turns.
#include <algorithm>
#include <cmath>
#include <limits>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "numerics/rotation.h"

namespace model_view_navigation {

constexpr double kPi = 3.14159265358979323846;
// The fitted view leaves a tenth of the window free around what it shows.
constexpr double kFitMargin = 1.1;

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

vector3d times(const matrix3d& m, const vector3d& v) {
    vector3d out;
    transformVector3(m, v, false, out);
    return out;
}

matrix3d rows(const vector3d& r0, const vector3d& r1, const vector3d& r2) {
    matrix3d m;
    for (int c = 0; c < 3; ++c)
        m(0, c) = r0[c], m(1, c) = r1[c], m(2, c) = r2[c];
    return m;
}

// v / |v|, or zero when shorter than 1e-20.
vector3d unitOrZero(const vector3d& v) {
    const double l = length(v);
    return l < 1e-20 ? vector3d{0, 0, 0} : (1 / l) * v;
}

// A tool slot: the tool, remembered for the Space key, then the actions and a repaint.
void chooseTool(ModelView& view, int tool) {
    if (view.tool != tool) {
        view.tool = tool;
        view.lastTool = tool;
    }
    view.updateActions();
    view.update();
}

bool placed(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.rotationSet && t.translationSet && t.scaleSet;
}

// The chunk's up is its coordinate system's local up when that system is the chunk's world, as
// for the world frame of the standard views.
bool georeferenced(const Chunk& chunk) {
    return !chunk.crs().isLocal() && (placed(chunk) || chunk.alignedCameraKeys().empty());
}

// The box, along the axes (columns of R, world coordinates), of what the chunk shows: its model,
// else its dense cloud, else its tie points (inside the region, or their 10th to 90th percentiles
// without one), else its cameras (aligned ones at their centres, the others at their reference
// locations). Cameras circle the object, so they frame it only when nothing else is there.
box3d chunkContentBox(const Chunk& chunk, const matrix3d& R) {
    const matrix4d M = chunk.frameBase()->transform().matrix();
    const matrix4d V = multiplyMatrix4x4(matrix3x3ToMatrix4x4(transposeMatrix3x3(R)), M);
    const Region& region = chunk.frameBase()->region();
    box3d box = box3d::empty();
    if (const std::shared_ptr<Frame> frame = chunk.frame()) {
        if (const std::shared_ptr<MeshModel> model = frame->model())
            box = model->bounds(V);
        if (box.isEmpty())
            if (const std::shared_ptr<DenseCloud> dense = frame->denseCloud())
                box = dense->boundsOf(V, &region);
        if (box.isEmpty())
            if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                box = cloud->boundsOf(V, region);
    }
    if (!box.isEmpty())
        return box;
    const matrix3d Rt = transposeMatrix3x3(R);
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        if (camera->aligned())
            extendBox(box, times(Rt, transformPointProjective(M, camera->center())));
        else if (camera->reference.locationSet && camera->reference.enabled)
            extendBox(box, times(Rt, chunk.frameBase()->cameraReferencePosition(camera)));
    }
    return box;
}

box3d contentBox(const std::vector<std::shared_ptr<Chunk>>& chunks, const matrix3d& R) {
    box3d box = box3d::empty();
    for (const std::shared_ptr<Chunk>& chunk : chunks)
        expandBoundingBox(box, chunkContentBox(*chunk, R));
    return box;
}

// The view rotation, in the chunk's internal coordinates, that looks at the scene as the camera's
// photo shows it: columns screen right and screen up as the photo is displayed (its Exif
// orientation applied), and towards the viewer. The photo camera looks along its +z axis with y
// down the image; the view looks along -z with y up.
matrix3d photoRotation(const CameraBase& camera) {
    const int orientation = camera.orientation();
    const double phi = orientation == 3   ? kPi
                       : orientation == 6 ? kPi / 2
                       : orientation == 8 ? 3 * kPi / 2
                                          : 0;
    matrix3d RzT;  // Rz(phi) transposed
    RzT(0, 0) = std::cos(phi), RzT(0, 1) = std::sin(phi);
    RzT(1, 0) = -std::sin(phi), RzT(1, 1) = std::cos(phi);
    RzT(2, 2) = 1;
    matrix3d flip;
    flip(0, 0) = 1, flip(1, 1) = -1, flip(2, 2) = -1;
    const matrix3d Rc = rotationWithoutScale(camera.transform());
    return multiplyMatrix3x3(multiplyMatrix3x3(Rc, RzT), flip);
}

// Columns right, up and back with `up` as screen up and `back` as near as may be to the viewer's
// direction; false when back lies (nearly) along up.
bool rotationFromUpAndBack(const vector3d& up, const vector3d& back, matrix3d& rot) {
    const vector3d z = back - dot(back, up) * up;
    if (length(back) == 0 || length(z) < 0.2 * length(back))
        return false;
    const vector3d zUnit = (1 / length(z)) * z;
    const vector3d x = cross(up, zUnit);
    for (int r = 0; r < 3; ++r)
        rot(r, 0) = x[r], rot(r, 1) = up[r], rot(r, 2) = zUnit[r];
    return true;
}

// The rotation of a fitted view. Screen up is the active chunk's local up when it is
// georeferenced, else the mean up of the aligned photos as they are displayed; the view looks the
// way the photos look on average (when they agree), else the way the first photo looks, else the
// way it looks now. A georeferenced survey looking down is seen from above with north up. Without
// an up (no georeference, no aligned photo) the rotation stays.
matrix3d uprightRotation(const std::vector<std::shared_ptr<Chunk>>& chunks, const Chunk* active,
                         const vector3d& centre, const matrix3d& current) {
    vector3d upSum{0, 0, 0}, backSum{0, 0, 0}, firstBack{0, 0, 0};
    int count = 0;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        const matrix4d M = chunk->frameBase()->transform().matrix();
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            if (!camera->aligned())
                continue;
            const matrix3d R = multiplyMatrix3x3(rotationWithoutScale(M), photoRotation(*camera));
            if (count++ == 0)
                firstBack = column(R, 2);
            upSum = upSum + column(R, 1);
            backSum = backSum + column(R, 2);
        }
    }
    vector3d up = unitOrZero(upSum);
    vector3d north{0, 0, 0};
    if (active && georeferenced(*active)) {
        const matrix3d F = rotationWithoutScale(active->crs().localFrame(centre));
        north = unitOrZero({F(1, 0), F(1, 1), F(1, 2)});
        up = unitOrZero({F(2, 0), F(2, 1), F(2, 2)});
    }
    if (up == vector3d{0, 0, 0})
        return current;
    const vector3d meanBack = count > 0 ? (1.0 / count) * backSum : vector3d{0, 0, 0};
    matrix3d rot;
    // Photos that agree on looking down at a georeferenced scene: a map view.
    if (!(north == vector3d{0, 0, 0}) && length(meanBack) > 0.5 && dot(unitOrZero(meanBack), up) > 0.7 &&
        rotationFromUpAndBack(north, up, rot))
        return rot;
    if (length(meanBack) > 0.5 && rotationFromUpAndBack(up, meanBack, rot))
        return rot;
    if (rotationFromUpAndBack(up, firstBack, rot))
        return rot;
    if (rotationFromUpAndBack(up, column(current, 2), rot))
        return rot;
    // Looking straight along up: any side view will do.
    const vector3d side = std::abs(up.x) < 0.9 ? vector3d{1, 0, 0} : vector3d{0, 1, 0};
    rotationFromUpAndBack(up, side, rot);
    return rot;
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
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunksByKeys(visibleChunkKeys()))
        if (chunk)
            chunks.push_back(chunk);
    matrix3d worldAxes;
    identityMatrix3x3(worldAxes);
    const box3d world = contentBox(chunks, worldAxes);
    if (world.isEmpty())
        return;
    const std::shared_ptr<Chunk> active = scene_.activeChunk();
    const matrix3d rot = uprightRotation(chunks, active.get(), 0.5 * (world.min + world.max), viewpoint_.rot);
    // The box again along the view's own axes: its extents across the screen and in depth.
    const box3d box = contentBox(chunks, rot);
    if (box.isEmpty())
        return;
    viewpoint_.rot = rot;
    viewpoint_.coo = times(rot, 0.5 * (box.min + box.max));
    fittedExtent_ = box.max - box.min;
    viewpoint_.mag = fittedMag(fittedExtent_);
    fittedViewpoint_ = viewpoint_;
    hasFit_ = true;
    update();
}

double ModelView::fittedMag(const vector3d& extent) const {
    const double w = std::max(viewpoint_.width, 1), h = std::max(viewpoint_.height, 1);
    double across = std::max(extent.x / w, extent.y / h);
    // A box without extent (one camera) is shown 4 units across.
    if (!(across > 0))
        return 4 / w;
    // In perspective the near face of the box is larger than its middle: the window must take it.
    const double t = viewpoint_.fov != 0 ? std::tan(viewpoint_.fov * kPi / 180 / 2) : 0;
    return kFitMargin * (across + std::max(extent.z, 0.0) * t / h);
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

    const vector3d c = camera->center();
    const matrix3d rot = photoRotation(*camera);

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

// ---- Trackball ----

vector3d ModelView::trackballVector(const WindowPoint& offset, double radius) {
    double x = offset.x, y = offset.y, z;
    const double q = x * x + y * y, r2 = radius * radius;
    if (r2 / 2 >= q) {
        z = std::sqrt(r2 - q);
    } else {
        // Beyond the sphere's edge the hyperbolic sheet keeps the turn going smoothly.
        z = r2 / (2 * std::sqrt(q));
        const double l = std::sqrt(z * z + q);
        x /= l, y /= l, z /= l;
    }
    return unitOrZero({x, y, z});
}

int ModelView::axisUnderCursor(const WindowPoint& offset, double radius, const matrix3d& orientation) {
    if (!(radius > 0))
        return -1;
    const double px = offset.x / radius, py = offset.y / radius, l2 = px * px + py * py;
    vector3d lifted{px, py, 0};
    if (l2 < 1) {
        lifted.z = std::sqrt(1 - l2);
    } else {
        const double l = std::sqrt(l2);
        lifted = {px / l, py / l, 0};
    }
    double D[3];
    for (int i = 0; i < 3; ++i) {
        const vector3d n = unitOrZero(column(orientation, i));
        const vector3d onRing = unitOrZero(lifted - dot(lifted, n) * n);
        // A point on the ring's own axis has no nearest ring point.
        if (n == vector3d{0, 0, 0} || onRing == vector3d{0, 0, 0}) {
            D[i] = std::numeric_limits<double>::infinity();
            continue;
        }
        const double dx = onRing.x * radius - offset.x, dy = onRing.y * radius - offset.y;
        D[i] = dx * dx + dy * dy;
    }
    for (int i = 0; i < 3; ++i)
        if (D[i] < 25 && D[i] <= D[(i + 1) % 3] && D[i] <= D[(i + 2) % 3])
            return i;
    return -1;
}

matrix3d ModelView::axisRotation(const vector3d& from, const vector3d& to, int axis) {
    vector3d a = from, b = to;
    if (axis >= 0 && axis <= 2) {
        a[axis] = 0, b[axis] = 0;
        a = unitOrZero(a);
        b = unitOrZero(b);
    }
    const vector3d n = cross(a, b);
    const double ln = length(n);
    matrix3d R;
    identityMatrix3x3(R);
    if (ln == 0)
        return R;
    const double angle = std::atan2(ln, dot(a, b));
    const double w[3] = {n.x / ln * angle, n.y / ln * angle, n.z / ln * angle};
    angleAxisToRotation(w, R, nullptr);
    return R;
}

// ---- Mouse, wheel and keys ----

WindowPoint ModelView::windowPoint(const QPointF& position) const {
    return {position.x(), height() - position.y()};
}

void ModelView::navigationDrag(const WindowPoint& p) {
    Viewpoint& vp = viewpoint_;
    if (dragState == 3) {
        const WindowPoint c{vp.width / 2.0, vp.height / 2.0};
        const double r = 0.15 * vp.height;
        const matrix3d F = worldFrame();
        const vector3d S = trackballVector({dragStart.x - c.x, dragStart.y - c.y}, r);
        const vector3d T = trackballVector({p.x - c.x, p.y - c.y}, r);
        // Both vectors in the local frame, so that a ring turns about a local axis.
        const matrix3d FS = multiplyMatrix3x3(F, savedRotation);
        const matrix3d R = axisRotation(times(FS, S), times(FS, T), highlightedAxis);
        vp.rot = multiplyMatrix3x3(multiplyMatrix3x3(transposeMatrix3x3(F), transposeMatrix3x3(R)), FS);
    } else if (dragState == 2) {
        const double dx = dragStart.x - p.x, dy = dragStart.y - p.y;
        dragStart = p;
        vp.coo = vp.coo + vp.mag * (dx * vp.axisX() + dy * vp.axisY());
    } else if (dragState == 1) {
        vp.mag *= std::pow(1.005, dragStart.y - p.y);
        dragStart = p;
    }
}

void ModelView::mousePressEvent(QMouseEvent* event) {
    const WindowPoint p = windowPoint(event->position());
    const Qt::MouseButton button = event->button();
    if (button == Qt::RightButton)
        movedSinceRightPress = false;
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        // The pan takes over; a rotation written so far must still reach the document.
        if (dragState == 7)
            finishObjectRotation();
        dragState = 2;
        dragStart = p;
    } else if (button == Qt::LeftButton) {
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        if (tool == 0 || (tool == 4 && hoveredRegionCorner == -1)) {
            if (modifiers & Qt::ControlModifier) {
                dragState = 2;
            } else if (modifiers & Qt::ShiftModifier) {
                dragState = 1;
            } else {
                dragState = 3;
                savedRotation = viewpoint_.rot;
            }
            dragStart = p;
        } else if (tool >= 1 && tool <= 3) {
            dragState = 4;
            dragStart = p;
            selectionPolygon = {p};
        } else if (tool == 4) {
            dragState = 5;
        } else if (tool == 5 || tool == 6) {
            toolPress(p);
        }
    }
    event->accept();
    update();
}

void ModelView::mouseMoveEvent(QMouseEvent* event) {
    movedSinceRightPress = true;
    const WindowPoint p = windowPoint(event->position());
    if (dragState >= 1 && dragState <= 3) {
        navigationDrag(p);
    } else if (dragState == 4) {
        if (tool == 3)
            selectionPolygon.push_back(p);
    } else if (dragState == 0) {
        if (tool == 0) {
            const ViewProjection view = viewProjection(0);
            const matrix3d W = rotationWithoutScale(view.transform);
            const matrix3d M = multiplyMatrix3x3(transposeMatrix3x3(W), transposeMatrix3x3(worldFrame()));
            highlightedAxis =
                axisUnderCursor({p.x - view.width / 2.0, p.y - view.height / 2.0}, 0.15 * view.height, M);
        } else {
            toolHover(p);
        }
    } else if (dragState >= 5 && dragState <= 7) {
        toolDrag(p);
    }
    event->accept();
    // Hover highlights follow the cursor, so every move repaints.
    update();
}

void ModelView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton && !movedSinceRightPress) {
        dragState = 0;
        showContextMenu(event->position().toPoint());
        return;
    }
    if (dragState == 4 && event->button() == Qt::LeftButton)
        releaseSelection(windowPoint(event->position()), event->modifiers());
    else if (dragState == 7)
        finishObjectRotation();
    dragState = 0;
    update();
}

void ModelView::wheelEvent(QWheelEvent* event) {
    const double delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier)
        viewpoint_.fov = std::clamp(viewpoint_.fov + delta / 24, 0.0, 175.0);
    else
        viewpoint_.mag *= std::pow(1.001, -delta);
    event->accept();
    update();
}

void ModelView::keyPressEvent(QKeyEvent* event) {
    ModelWidgetGL::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_Space:
            if (tool != 0) {
                tool = 0;
                updateActions();
                update();
                break;
            }
            switch (lastTool) {
                case 2:
                    onToolSelectCircle();
                    break;
                case 3:
                    onToolSelectRegion();
                    break;
                case 4:
                    onToolVolumeMove();
                    break;
                case 5:
                    onToolVolumeRotate();
                    break;
                case 6:
                    onToolObjectRotate();
                    break;
                default:
                    onToolSelectRect();
                    break;
            }
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
            const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
            const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
            if (displayCategory() != 2 || !model || model->selectedFaceCount() == 0)
                break;
            const int steps = event->modifiers() & Qt::ShiftModifier ? 5 : 1;
            if (event->key() == Qt::Key_PageUp)
                model->growSelection(steps);
            else
                model->shrinkSelection(steps);
            break;
        }
        case Qt::Key_Delete:
            onEditDelete();
            break;
        default:
            return;
    }
    event->accept();
}

// ---- Standard viewpoints and turns ----

void ModelView::setStandardView(const matrix3d& S) {
    viewpoint_.rot = multiplyMatrix3x3(transposeMatrix3x3(worldFrame()), S);
    update();
}

void ModelView::rotateViewBy(const matrix3d& M) {
    viewpoint_.rot = multiplyMatrix3x3(viewpoint_.rot, M);
    update();
}

void ModelView::onViewTop() {
    setStandardView(rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
}

void ModelView::onViewBottom() {
    setStandardView(rows({1, 0, 0}, {0, -1, 0}, {0, 0, -1}));
}

void ModelView::onViewLeft() {
    setStandardView(rows({0, 0, -1}, {-1, 0, 0}, {0, 1, 0}));
}

void ModelView::onViewRight() {
    setStandardView(rows({0, 0, 1}, {1, 0, 0}, {0, 1, 0}));
}

void ModelView::onViewFront() {
    setStandardView(rows({1, 0, 0}, {0, 0, -1}, {0, 1, 0}));
}

void ModelView::onViewBack() {
    setStandardView(rows({-1, 0, 0}, {0, 0, 1}, {0, 1, 0}));
}

void ModelView::onViewRotateUp() {
    rotateViewBy(rows({1, 0, 0}, {0, 0, 1}, {0, -1, 0}));
}

void ModelView::onViewRotateDown() {
    rotateViewBy(rows({1, 0, 0}, {0, 0, -1}, {0, 1, 0}));
}

void ModelView::onViewRotateLeft() {
    rotateViewBy(rows({0, 0, -1}, {0, 1, 0}, {1, 0, 0}));
}

void ModelView::onViewRotateRight() {
    rotateViewBy(rows({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}));
}

// ---- Tool choice ----

void ModelView::onToolMove() {
    tool = 0;
    updateActions();
    update();
}

void ModelView::onToolSelectRect() {
    chooseTool(*this, 1);
}

void ModelView::onToolSelectCircle() {
    chooseTool(*this, 2);
}

void ModelView::onToolSelectRegion() {
    chooseTool(*this, 3);
}

void ModelView::onToolVolumeMove() {
    chooseTool(*this, 4);
}

void ModelView::onToolVolumeRotate() {
    chooseTool(*this, 5);
}

void ModelView::onToolObjectRotate() {
    chooseTool(*this, 6);
}
