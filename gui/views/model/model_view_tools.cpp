// The selection tools (rectangle, circle, free-form, marker clicks), the edit commands on the
// displayed object, and the region resize, region rotation and object rotation drags.
#include <cmath>
#include <cstring>

#include <QAction>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "numerics/kernels/contours.h"

namespace model_view_tools {

// Left squared to save the root. Callers compare it with squared pixel distances: 25 stands for 5
// pixels and 4 for 2.
double squaredDistance(const WindowPoint& a, const WindowPoint& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Applies a matrix without translation, so a caller that needs a position adds the origin itself,
// as resizeRegionTo does for the new centre.
vector3d applyMatrix(const matrix3d& m, const vector3d& v) {
    vector3d out;
    transformVector3(m, v, false, out);
    return out;
}

// A column of a rotation is the image of one axis. For the view's rotation, columns 0 and 1 are
// the directions of the screen's axes in world coordinates.
vector3d columnOf(const matrix3d& m, int c) {
    return {m(0, c), m(1, c), m(2, c)};
}

// Drops the translation and keeps whatever scale the matrix has. resizeRegionTo needs that scale
// to bring screen directions into box coordinates.
matrix3d linearPart(const matrix4d& m) {
    matrix3d out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out(r, c) = m(r, c);
    return out;
}

// Box coordinates to internal coordinates.
matrix4d regionMatrix(const Region& region) {
    // The size is not part of the matrix. Box coordinates therefore keep the length unit of the
    // internal ones and have their origin at the region's centre.
    matrix4d m = matrix3x3ToMatrix4x4(region.rotation);
    m(0, 3) = region.center.x, m(1, 3) = region.center.y, m(2, 3) = region.center.z;
    return m;
}

// Corner i in box coordinates: bit k of i picks the upper half-size along axis k.
vector3d regionCorner(const Region& region, int i) {
    // For size (2, 4, 6), corner 5 is binary 101 and gives (1, -2, 3). The hit test and the resize
    // drag share this numbering.
    vector3d corner;
    for (int k = 0; k < 3; ++k)
        corner[k] = (i >> k & 1 ? 0.5 : -0.5) * region.size[k];
    return corner;
}

// Lengths below 1e-20 give the zero vector, which avoids a division by zero.
vector3d unitOrZero(const vector3d& v) {
    const double l = std::sqrt(dot(v, v));
    return l < 1e-20 ? vector3d{0, 0, 0} : (1 / l) * v;
}

// A camera's world position: its centre when aligned, its reference position when it has a
// reference location; false otherwise.
bool cameraWindowSource(const Chunk& chunk, const std::shared_ptr<CameraBase>& camera, vector3d& world) {
    // Alignment takes precedence over the reference. When the result is false, world is left
    // untouched and must not be read.
    if (camera->aligned()) {
        world = transformPointProjective(chunk.frameBase()->transform().matrix(), camera->center());
        return true;
    }
    if (camera->reference.locationSet) {
        world = chunk.frameBase()->cameraReferencePosition(camera);
        return true;
    }
    return false;
}

// A locatable marker's world position.
bool markerWorldPosition(const Chunk& chunk, const Marker& marker, vector3d& world) {
    if (!marker.isLocatable())
        return false;
    // The estimate is homogeneous, so (2, 4, 6, 2) means the point (1, 2, 3). A zero last
    // component is replaced by 1, which uses the first three as they are instead of dividing by
    // zero.
    const vector4d e = marker.estimatedPosition();
    const double w = e[3] != 0 ? e[3] : 1;
    world = transformPointProjective(chunk.frameBase()->transform().matrix(),
                                     vector3d{e[0] / w, e[1] / w, e[2] / w});
    return true;
}

void setAction(QAction* action, bool enabled, bool checked) {
    // Null actions are skipped, so callers need no check of their own. The checked value has an
    // effect on checkable actions only.
    if (!action)
        return;
    action->setEnabled(enabled);
    if (action->isCheckable())
        action->setChecked(checked);
}

// The three parts must all be set. A chunk with a rotation alone, for example, is not placed, and
// the object rotation tool stays available for it.
bool isPlacedChunk(const Chunk& chunk) {
    const ChunkTransform& t = chunk.frameBase()->transform();
    return t.rotationSet && t.translationSet && t.scaleSet;
}

}  // namespace model_view_tools

using namespace model_view_tools;

// ---- Hit tests ----

int ModelView::selectionMode(Qt::KeyboardModifiers modifiers) {
    // Shift is tested first, so Ctrl and Shift together remove from the selection. The result is
    // -1 to remove, 1 to add and 0 to replace.
    if (modifiers & Qt::ShiftModifier)
        return -1;
    return modifiers & Qt::ControlModifier ? 1 : 0;
}

// Mode 0 also clears what the shape missed. For an item that was selected but not hit the modes 0,
// 1 and -1 give false, true and true; for one that was selected and hit they give true, true and
// false.
bool ModelView::combinedSelection(int mode, bool hit, bool selected) {
    if (mode == 0)
        return hit;
    if (mode > 0)
        return hit || selected;
    return hit ? false : selected;
}

bool ModelView::insideShape(int tool, const WindowPoint& start, const WindowPoint& end,
                            const image<unsigned char>* mask, const WindowPoint& point) {
    // The bounds are strict, and the corners may come in either order because of min and max. A
    // rectangle without width or height contains nothing, and neither does a circle whose end
    // equals its start.
    if (tool == 1)
        return std::min(start.x, end.x) < point.x && point.x < std::max(start.x, end.x) &&
               std::min(start.y, end.y) < point.y && point.y < std::max(start.y, end.y);
    if (tool == 2)
        return squaredDistance(point, start) < squaredDistance(end, start);
    // Written as a negated "at least zero" so that a NaN coordinate is refused too; a plain "less
    // than zero" would let it through to the conversion to an index.
    if (tool != 3 || !mask || !(point.x >= 0 && point.y >= 0) || point.x >= double(mask->width) ||
        point.y >= double(mask->height))
        return false;
    // Truncation picks the pixel that contains the point: (12.7, 3.2) reads column 12 of row 3.
    // The bounds tested above keep both indices within the mask.
    return mask->row(uint64_t(point.y))[uint64_t(point.x)] != 0;
}

std::shared_ptr<Marker> ModelView::markerUnderCursor(const WindowPoint& point) const {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return nullptr;
    // Hit tests use the projection of eye 0, the same one that the selection shapes and the drags
    // use.
    const ViewProjection view = viewProjection(0);
    for (const std::shared_ptr<Marker>& marker : frame->markers()) {
        vector3d world;
        if (!markerWorldPosition(*chunk, *marker, world))
            continue;
        const vector3d w = view.project(world);
        // Within 5 pixels. The first marker in the frame's order wins, even if a later one is
        // closer to the cursor.
        if (squaredDistance({w.x, w.y}, point) < 25)
            return marker;
    }
    return nullptr;
}

int ModelView::regionCornerUnderCursor(const WindowPoint& point, const Chunk* chunk) const {
    if (!chunk)
        return -1;
    const ViewProjection view = viewProjection(0);
    const Region& region = chunk->frameBase()->region();
    // Takes box coordinates to internal ones and then through the chunk's transform to the world,
    // the space that the view projects from.
    const matrix4d M = multiplyMatrix4x4(chunk->frameBase()->transform().matrix(), regionMatrix(region));
    for (int i = 0; i < 8; ++i) {
        const vector3d w = view.project(transformPointProjective(M, regionCorner(region, i)));
        // The index returned is also the bit pattern that resizeRegionTo reads to decide which
        // faces move, so the order of the corners must not change.
        if (squaredDistance({w.x, w.y}, point) < 25)
            return i;
    }
    return -1;
}

// ---- Selection release ----

void ModelView::releaseSelection(const WindowPoint& p, Qt::KeyboardModifiers modifiers) {
    // Ends a selection gesture at p. A click on a hovered marker is handled first and alone;
    // otherwise the shape from dragStart to p is applied to the visible cameras and markers and
    // then to the displayed product, with one mode throughout.
    const int category = displayCategory();
    const int mode = selectionMode(modifiers);
    const ViewProjection view = viewProjection(0);
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    // A release less than 2 pixels from the press counts as a click, which tolerates a slight
    // movement of the hand.
    const bool click = squaredDistance(p, dragStart) < 4;
    if (showMarkers_ && chunk && hoveredMarker && click) {
        if (frame)
            for (const std::shared_ptr<Marker>& marker : frame->markers())
                marker->base()->setSelected(
                    combinedSelection(mode, marker == hoveredMarker, marker->base()->selected()));
        // A marker click ends here, so cameras and the displayed product keep their selection. The
        // other markers have gone through the mode: in mode 0 they are deselected.
        return;
    }
    // Stays null unless the free-form tool is in use. insideShape and the product calls below
    // share it, so the outline is rasterized once per release.
    std::unique_ptr<image<unsigned char>> mask;
    if (tool == 3) {
        // A negative view size is raised to zero first, since converting it to an unsigned type
        // would ask for a huge image.
        mask = std::make_unique<image<unsigned char>>(uint64_t(std::max(view.width, 0)),
                                                      uint64_t(std::max(view.height, 0)), 1);
        // Cleared row by row because the image has a stride of its own, which need not equal the
        // width.
        for (uint64_t y = 0; y < mask->height; ++y)
            std::memset(mask->row(y), 0, mask->width);
        // Fewer than three points enclose nothing: the mask stays empty.
        if (selectionPolygon.size() >= 3 && mask->width > 0 && mask->height > 0) {
            // The outline is in window pixels and the mask has one byte per pixel, so a projected
            // point can be looked up in it without scaling.
            Polygon outline;
            for (const WindowPoint& q : selectionPolygon)
                outline.push_back({float(q.x), float(q.y)});
            rasterizePolygons({outline}, mask->data, std::ptrdiff_t(mask->stride), int(mask->width),
                              int(mask->height), 0);
        }
    }
    // Cameras and markers are tested by projecting their world position, so what counts is where
    // they appear in the window.
    auto inside = [&](const vector3d& world) {
        const vector3d w = view.project(world);
        return insideShape(tool, dragStart, p, mask.get(), {w.x, w.y});
    };
    // Hidden cameras are skipped altogether and keep their selection, even in mode 0. The same
    // holds for hidden markers below.
    if (frame && showCameras_)
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            vector3d world;
            // A camera without a position cannot be hit, and the order of the test keeps its unset
            // world from being used. Mode 0 therefore deselects it, while the other modes leave it
            // as it was.
            const bool hit = cameraWindowSource(*chunk, camera->base(), world) && inside(world);
            camera->base()->setSelected(combinedSelection(mode, hit, camera->base()->selected()));
        }
    if (frame && showMarkers_)
        for (const std::shared_ptr<Marker>& marker : frame->markers()) {
            vector3d world;
            const bool hit = markerWorldPosition(*chunk, *marker, world) && inside(world);
            marker->base()->setSelected(combinedSelection(mode, hit, marker->base()->selected()));
        }
    if (!frame)
        return;
    // The same radius that insideShape uses in squared form, so cameras, markers and products are
    // judged by one circle.
    const double radius = std::sqrt(squaredDistance(p, dragStart));
    if (category == 2) {
        if (const std::shared_ptr<MeshModel> model = frame->model()) {
            // For a mesh, a click with the rectangle or circle tool picks at the cursor, where a
            // shape of almost no size would find little. The clouds have no such case and get the
            // tiny shape.
            if (tool != 3 && click)
                model->selectAtPoint(view, p, mode);
            else if (tool == 1)
                model->selectRectangle(view, dragStart, p, mode);
            else if (tool == 2)
                model->selectCircle(view, dragStart, radius, mode);
            else
                model->selectFreeform(view, mask.get(), mode);
        }
    } else if (category == 1) {
        // The dense cloud takes its mask by reference, so it is called only when a mask exists;
        // the other products take a pointer.
        if (const std::shared_ptr<DenseCloud> dense = frame->denseCloud()) {
            if (tool == 1)
                dense->selectRectangle(view, dragStart, p, mode);
            else if (tool == 2)
                dense->selectCircle(view, dragStart, radius, mode);
            else if (mask)
                dense->selectFreeform(view, *mask, mode);
        }
    } else if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
        if (tool == 1)
            cloud->selectRectangle(view, dragStart, p, mode);
        else if (tool == 2)
            cloud->selectCircle(view, dragStart, radius, mode);
        else
            cloud->selectFreeform(view, mask.get(), mode);
    }
}

// ---- Edit commands ----

namespace model_view_tools {

// The active frame, or null when there is no active chunk or frame.
std::shared_ptr<Frame> activeFrame(const Scene& scene) {
    const std::shared_ptr<Chunk> chunk = scene.activeChunk();
    return chunk ? chunk->frame() : nullptr;
}

// Runs the operation of the displayed object.
template <class Sparse, class Dense, class Model>
void onDisplayed(const ModelView& view, const Scene& scene, Sparse sparse, Dense dense, Model model) {
    // Receives one callable per kind of product and runs at most one of them. The choice follows
    // displayCategory, so after a fallback the command acts on what is displayed and not on what
    // was requested. If the frame lacks the product, nothing happens.
    const std::shared_ptr<Frame> frame = activeFrame(scene);
    if (!frame)
        return;
    const int category = view.displayCategory();
    if (category == 2) {
        if (const auto m = frame->model())
            model(*m);
    } else if (category == 1) {
        if (const auto d = frame->denseCloud())
            dense(*d);
    } else if (const auto c = frame->pointCloud()) {
        sparse(*c);
    }
}

}  // namespace model_view_tools

// Does not look at the selection itself. updateToolActions keeps the action disabled while nothing
// is selected.
void ModelView::onEditDelete() {
    onDisplayed(
        *this, scene_, [](PointCloud& c) { c.removePoints(false); },
        [](DenseCloud& d) { d.removeSelectedPoints(-1); }, [](MeshModel& m) { m.removeFaces(false); });
}

// Depends on the enabled state of its action in the same way as deletion.
void ModelView::onEditCrop() {
    onDisplayed(
        *this, scene_, [](PointCloud& c) { c.cropSelection(); },
        [](DenseCloud& d) { d.cropSelectedPoints(-1); }, [](MeshModel& m) { m.cropSelection(); });
}

// Its action, too, is enabled only while something is selected, so an inversion through it starts
// from a selection that is not empty.
void ModelView::onSelectionInvert() {
    onDisplayed(
        *this, scene_, [](PointCloud& c) { c.invertSelection(); }, [](DenseCloud& d) { d.invertSelection(); },
        [](MeshModel& m) { m.invertSelection(); });
}

// The history belongs to the product, so switching the displayed object switches what is undone.
// The handler asks canUndo itself and does not depend on the action's state being up to date.
void ModelView::onEditUndo() {
    onDisplayed(
        *this, scene_,
        [](PointCloud& c) {
            if (c.canUndo())
                c.undo();
        },
        [](DenseCloud& d) {
            if (d.canUndo())
                d.undo();
        },
        [](MeshModel& m) {
            if (m.canUndo())
                m.undo();
        });
}

// Mirrors onEditUndo, with the history of the displayed product and its own check.
void ModelView::onEditRedo() {
    onDisplayed(
        *this, scene_,
        [](PointCloud& c) {
            if (c.canRedo())
                c.redo();
        },
        [](DenseCloud& d) {
            if (d.canRedo())
                d.redo();
        },
        [](MeshModel& m) {
            if (m.canRedo())
                m.redo();
        });
}

// Works on the active frame's model without looking at the displayed category. The restriction to
// a displayed model with selected faces comes from updateToolActions.
void ModelView::onSelectionGrow() {
    if (const std::shared_ptr<Frame> frame = activeFrame(scene_))
        if (const std::shared_ptr<MeshModel> model = frame->model())
            model->growSelection(1);
}

void ModelView::onSelectionShrink() {
    if (const std::shared_ptr<Frame> frame = activeFrame(scene_))
        if (const std::shared_ptr<MeshModel> model = frame->model())
            model->shrinkSelection(1);
}

// Derives the state of the tool and edit actions from the chunk, the current tool and the
// displayed product. It has to run again when one of these changes, or the actions show an earlier
// state.
void ModelView::updateToolActions(Actions& a) {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    setAction(a.actToolSelectRect, bool(chunk), tool == 1);
    setAction(a.actToolSelectCircle, bool(chunk), tool == 2);
    setAction(a.actToolSelectRegion, bool(chunk), tool == 3);
    setAction(a.actToolVolumeMove, bool(chunk), tool == 4);
    setAction(a.actToolVolumeRotate, bool(chunk), tool == 5);
    // Offered only while the chunk lacks some part of its placement, so a chunk that is fully
    // placed is not turned by hand.
    setAction(a.actToolObjectRotate, chunk && !isPlacedChunk(*chunk), tool == 6);
    // These defaults stay when there is no frame or the displayed product is missing, which
    // disables the edit actions.
    bool undo = false, redo = false, exists = false, model = false;
    uint64_t selected = 0;
    if (frame) {
        const int category = displayCategory();
        if (category == 2 && frame->model()) {
            const auto m = frame->model();
            undo = m->canUndo(), redo = m->canRedo(), selected = m->selectedFaceCount();
            exists = model = true;
        } else if (category == 1 && frame->denseCloud()) {
            const auto d = frame->denseCloud();
            // For the dense cloud only the presence of a selection is known here. The 1 stands for
            // "some", which is enough because the value is merely compared with zero. The exists
            // flag stays false, so gradual selection is off for dense clouds.
            undo = d->canUndo(), redo = d->canRedo(), selected = d->selection() ? 1 : 0;
        } else if (category == 0 && frame->pointCloud()) {
            const auto c = frame->pointCloud();
            undo = c->canUndo(), redo = c->canRedo(), selected = uint64_t(c->selectedPointCount());
            exists = true;
        }
    }
    setAction(a.actEditUndo, undo, false);
    setAction(a.actEditRedo, redo, false);
    for (QAction* action : {a.actEditDelete, a.actEditCrop, a.actSelectionInvert})
        setAction(action, selected != 0, false);
    // Growing and shrinking need a mesh, so a selection in a cloud does not enable them.
    setAction(a.actSelectionGrow, model && selected != 0, false);
    setAction(a.actSelectionShrink, model && selected != 0, false);
    setAction(a.actSelectionGradual, exists, false);
}

// ---- Region and object transform tools ----

void ModelView::toolHover(const WindowPoint& p) {
    // Keeps up to date what the next press or release will act on: the marker for tools 1 to 3,
    // the corner for tool 4, the axis for tools 5 and 6. When markers are hidden the hovered one
    // is dropped, so a click cannot select something invisible.
    if (tool >= 1 && tool <= 3) {
        if (showMarkers_)
            hoveredMarker = markerUnderCursor(p);
        else
            hoveredMarker.reset();
        return;
    }
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk || tool < 4 || tool > 6)
        return;
    if (tool == 4) {
        hoveredRegionCorner = regionCornerUnderCursor(p, chunk.get());
        return;
    }
    const ViewProjection view = viewProjection(0);
    // The transpose of the view's rotation brings world directions into the view's axes, in which
    // the cursor offset is measured.
    const matrix3d Wt = transposeMatrix3x3(rotationWithoutScale(view.transform));
    const matrix4d C = chunk->frameBase()->transform().matrix();
    // A tenth of the viewport height, for example 80 pixels at a height of 800. The two rotation
    // drags use the same radius and have to stay in step, or the axis highlighted here would not
    // match the ball being turned.
    const double r = 0.1 * view.height;
    if (tool == 5) {
        const Region& region = chunk->frameBase()->region();
        // The region's ball is centred on the projected centre of the box, so the cursor offset is
        // taken from there.
        const vector3d c = view.project(transformPointProjective(C, region.center));
        const matrix3d axes =
            multiplyMatrix3x3(Wt, rotationWithoutScale(multiplyMatrix4x4(C, regionMatrix(region))));
        highlightedAxis = axisUnderCursor({p.x - c.x, p.y - c.y}, r, axes);
    } else {
        const matrix3d axes = multiplyMatrix3x3(Wt, rotationWithoutScale(C));
        // The object's ball sits in the middle of the viewport, where the centre of orbit
        // projects. rotateObjectTo turns the chunk about that same point.
        highlightedAxis = axisUnderCursor({p.x - view.width / 2.0, p.y - view.height / 2.0}, r, axes);
    }
}

void ModelView::toolPress(const WindowPoint& p) {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk)
        return;
    if (tool == 5) {
        // The drag state decides which handler toolDrag calls: 6 turns the region, 7 the object.
        // The rotation at the time of the press is saved, because the drag handlers compute their
        // result from it and not from the previous step.
        dragState = 6;
        savedRotation = rotationWithoutScale(regionMatrix(chunk->frameBase()->region()));
    } else {
        dragState = 7;
        const ChunkTransform& t = chunk->frameBase()->transform();
        savedRotation = t.rotation();
        savedChunkMatrix = t.matrix();
        // Stays false until the first drag step, so a press and release without movement is not
        // announced as a change.
        objectRotated_ = false;
    }
    dragStart = p;
}

void ModelView::toolDrag(const WindowPoint& p) {
    // Checked here for the three handlers below, which use the active chunk without a test of
    // their own.
    if (!scene_.activeChunk())
        return;
    if (dragState == 5)
        resizeRegionTo(p);
    else if (dragState == 6)
        rotateRegionTo(p);
    else if (dragState == 7)
        rotateObjectTo(p);
}

void ModelView::resizeRegionTo(const WindowPoint& p) {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (hoveredRegionCorner < 0 || hoveredRegionCorner > 7)
        return;
    // A copy: the region is changed locally and handed over once through setRegion, so no
    // half-updated box is seen.
    Region region = chunk->frameBase()->region();
    const matrix4d M = multiplyMatrix4x4(chunk->frameBase()->transform().matrix(), regionMatrix(region));
    // Takes world coordinates to box coordinates, in which the faces lie at plus and minus half
    // the size and each axis can be treated separately.
    const matrix4d N = invertMatrix4x4(M);
    const ViewProjection view = viewProjection(0);
    // The cursor is unprojected at depths 0 and 1, which gives two points on its ray. This works
    // for perspective and orthographic views alike.
    const vector3d P0 = transformPointProjective(N, view.unproject({p.x, p.y, 0}));
    const vector3d P1 = transformPointProjective(N, view.unproject({p.x, p.y, 1}));
    const vector3d d = unitOrZero(P1 - P0);
    const matrix3d W = rotationWithoutScale(view.transform);
    const matrix3d L = linearPart(N);
    // The screen's two directions in box coordinates. They span the plane through the corner that
    // the handle moves in.
    const vector3d X = applyMatrix(L, columnOf(W, 0)), Y = applyMatrix(L, columnOf(W, 1));
    const vector3d K = regionCorner(region, hoveredRegionCorner);
    // Solves P0 + s * d = K + a * X + b * Y for (s, a, b), the point where the cursor's ray meets
    // that plane. The columns are -d, X and Y and the right-hand side is P0 - K.
    matrix3d A;
    for (int r = 0; r < 3; ++r)
        A(r, 0) = -d[r], A(r, 1) = X[r], A(r, 2) = Y[r];
    // A ray parallel to the screen plane makes A singular: the zero inverse keeps the corner.
    const vector3d tab = applyMatrix(invertMatrix3x3(A), P0 - K);
    // The second and third unknowns are the shifts along X and Y; the first, the distance along
    // the ray, is not needed.
    const vector3d Q = K + tab.y * X + tab.z * Y;
    // A degenerate box frame has no inverse and would write a region of NaNs.
    if (!std::isfinite(Q.x) || !std::isfinite(Q.y) || !std::isfinite(Q.z))
        return;
    vector3d centre, size;
    // Along each axis the face at the handle moves to Q and the opposite one stays. With size 4,
    // an upper corner and Q = 3, the faces are -2 and 3, so the size is 5 and the centre 0.5. With
    // Q = -3 the difference is -1: the size becomes 1, the centre is -2.5 and the handle's bit
    // flips.
    for (int k = 0; k < 3; ++k) {
        double lower = -region.size[k] / 2, upper = region.size[k] / 2;
        if (hoveredRegionCorner >> k & 1)
            upper = Q[k];
        else
            lower = Q[k];
        size[k] = upper - lower;
        centre[k] = (lower + upper) / 2;
        if (size[k] < 0) {
            // The handle crossed the opposite face: it follows the cursor as the other corner.
            size[k] = -size[k];
            hoveredRegionCorner ^= 1 << k;
        }
    }
    // The new centre was found relative to the old one in box axes, so it is rotated and then
    // added to the old centre.
    region.center = applyMatrix(region.rotation, centre) + region.center;
    region.size = size;
    chunk->setRegion(region);
}

void ModelView::rotateRegionTo(const WindowPoint& p) {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const ViewProjection view = viewProjection(0);
    Region region = chunk->frameBase()->region();
    const ChunkTransform& transform = chunk->frameBase()->transform();
    const vector3d c = view.project(transformPointProjective(transform.matrix(), region.center));
    const double r = 0.1 * view.height;
    // Read from the right: view axes to world, world to the chunk's internal axes, internal to the
    // box axes at the time of the press. The cursor vectors then refer to the frame in which the
    // highlighted axis is defined.
    const matrix3d toBox = multiplyMatrix3x3(
        multiplyMatrix3x3(transposeMatrix3x3(savedRotation), transposeMatrix3x3(transform.rotation())),
        rotationWithoutScale(view.transform));
    // The press and the present cursor are both placed on the ball around the projected centre.
    // The turn is thus measured over the whole drag, and rounding does not build up from step to
    // step.
    const vector3d u1 = applyMatrix(toBox, trackballVector({dragStart.x - c.x, dragStart.y - c.y}, r));
    const vector3d u2 = applyMatrix(toBox, trackballVector({p.x - c.x, p.y - c.y}, r));
    // The turn is expressed in box axes, so it multiplies the saved rotation from the right. The
    // region's centre and size are not changed.
    region.rotation = multiplyMatrix3x3(savedRotation, axisRotation(u1, u2, highlightedAxis));
    chunk->setRegion(region);
}

void ModelView::rotateObjectTo(const WindowPoint& p) {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    const ViewProjection view = viewProjection(0);
    const WindowPoint c{view.width / 2.0, view.height / 2.0};
    const double r = 0.1 * view.height;
    // Uses the rotation saved at the press and not the current one, which earlier steps of this
    // drag have already changed.
    const matrix3d toInternal =
        multiplyMatrix3x3(transposeMatrix3x3(savedRotation), rotationWithoutScale(view.transform));
    const vector3d u1 = applyMatrix(toInternal, trackballVector({dragStart.x - c.x, dragStart.y - c.y}, r));
    const vector3d u2 = applyMatrix(toInternal, trackballVector({p.x - c.x, p.y - c.y}, r));
    const matrix3d R = axisRotation(u1, u2, highlightedAxis);
    ChunkTransform transform = chunk->frameBase()->transform();
    // The internal point at the centre of orbit, found with the transform as it is before this
    // step. It must be taken before storedRotation changes, or the point could not be put back
    // below.
    const vector3d centre = transformPointProjective(invertMatrix4x4(transform.matrix()), viewpoint_.coo);
    // Built from the matrix saved at the press, so each step replaces the previous result instead
    // of adding to it.
    transform.storedRotation =
        rotationWithoutScale(multiplyMatrix4x4(savedChunkMatrix, matrix3x3ToMatrix4x4(R)));
    transform.rotationSet = true;
    // Moves the centre of orbit to where the same internal point lies now. The object therefore
    // appears to turn in place; without this it would swing away from the middle of the window.
    viewpoint_.coo = transformPointProjective(transform.matrix(), centre);
    // Announced once when the drag ends: a transform change mid-drag would reset the view.
    const bool blocked = chunk->blockSignals(true);
    chunk->setTransform(transform);
    // Restores the earlier state instead of simply unblocking, in case the signals were blocked
    // before the call.
    chunk->blockSignals(blocked);
    objectRotated_ = true;
}

void ModelView::finishObjectRotation() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace())
        workspace->setModified(true);
    if (!chunk || !objectRotated_)
        return;
    // Cleared before the announcement, so a second call without another drag step emits nothing.
    objectRotated_ = false;
    // The other panes learn of the new transform; this view keeps the viewpoint it followed
    // (the relayed signal arrives later, see onChunkModified).
    ++ownTransformChanges_;
    // The counter is raised before this call, so it already accounts for the change when the
    // signal is handled.
    chunk->emitModified(Chunk::TransformChanged);
}
