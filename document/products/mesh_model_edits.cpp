// Face selection, undoable edits and history of the mesh model.
#include <cmath>

#include "document/chunk.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"
#include "document/records/frame_base.h"
#include "document/tie_points/view_projection.h"

namespace {

struct WindowVertex {
    double x, y, depth;
};

// Applies the 4x4 matrix to the point (x, y, z, 1) in double precision and divides by the fourth
// component, so perspective and orthographic windows go through the same code.
WindowVertex toWindow(const matrix4d& M, const MeshVertex& v) {
    double h[4];
    for (int r = 0; r < 4; ++r)
        h[r] = M(r, 0) * v.x + M(r, 1) * v.y + M(r, 2) * v.z + M(r, 3);
    // A zero h[3] makes the depth infinite or NaN. Both fail inDepthRange, which is why callers
    // test the depth before they use x and y.
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

// Both ends belong to the range, and a NaN depth gives false.
bool inDepthRange(double depth) {
    return depth >= -1 && depth <= 1;
}

bool isSelected(const MeshFace& face) {
    return (face.flags & kFaceSelected) != 0;
}

// Touches the selection bit only; the other flag bits of the face stay as they are.
void setSelected(MeshFace& face, bool selected) {
    face.flags = selected ? (face.flags | kFaceSelected) : (face.flags & ~kFaceSelected);
}

// Faces with at least one marked vertex take the selection bit `select`.
void markFacesOfVertices(std::vector<MeshFace>& faces, const std::vector<uint8_t>& marked, bool select) {
    // One marked corner is enough, but a face that merely covers the shape without a corner in it
    // is not marked. `marked` needs one byte per vertex, and the face indices must be valid for
    // it.
    for (MeshFace& face : faces)
        if (marked[static_cast<size_t>(face.vertices[0])] || marked[static_cast<size_t>(face.vertices[1])] ||
            marked[static_cast<size_t>(face.vertices[2])])
            setSelected(face, select);
}

}  // namespace

// ---- Selection ----

void MeshModel::updateSelection() {
    // Recounts from the flags, which are the real selection; the stored count is only a cache.
    // Code that changes selection bits has to end here or set the count itself. The signal goes
    // out even when the count is the same as before.
    uint64_t count = 0;
    for (const MeshFace& face : mesh_.faces)
        count += isSelected(face) ? 1 : 0;
    selectedFaceCount_ = count;
    emitSelChanged();
}

void MeshModel::clearSelection() {
    for (MeshFace& face : mesh_.faces)
        face.flags &= ~kFaceSelected;
    // No recount is needed, as every bit has just been cleared.
    selectedFaceCount_ = 0;
    emitSelChanged();
}

void MeshModel::invertSelection() {
    if (mesh_.faces.empty())
        return;
    // The count is signed to match the loop index. Below 65536 faces the loop runs on one thread;
    // above that it can be split freely, since each step changes only its own face.
    const int64_t count = static_cast<int64_t>(mesh_.faces.size());
#pragma omp parallel for schedule(static) if (count >= 65536)
    for (int64_t f = 0; f < count; ++f)
        mesh_.faces[static_cast<size_t>(f)].flags ^= kFaceSelected;
    updateSelection();
}

// Adds, n times over, every face that shares a vertex with a selected one. An empty mesh gives
// false and no signal; n of 0 or less changes no face but still recounts and returns true.
bool MeshModel::growSelection(int n) {
    if (mesh_.faces.empty() || mesh_.vertices.empty())
        return false;
    std::vector<uint8_t> touched(mesh_.vertices.size());
    const int64_t count = static_cast<int64_t>(mesh_.faces.size());
    // Each step first marks the vertices of selected faces and only then selects faces. In a
    // single pass, a face selected early would mark its own vertices for later faces, and the
    // growth would depend on face order.
    for (int step = 0; step < n; ++step) {
        std::fill(touched.begin(), touched.end(), 0);
        // Every thread writes the same value, so the shared bytes need no lock.
#pragma omp parallel for schedule(static) if (count >= 65536)
        for (int64_t f = 0; f < count; ++f) {
            const MeshFace& face = mesh_.faces[static_cast<size_t>(f)];
            if (isSelected(face))
                for (int32_t v : face.vertices)
                    touched[static_cast<size_t>(v)] = 1;
        }
#pragma omp parallel for schedule(static) if (count >= 65536)
        for (int64_t f = 0; f < count; ++f) {
            MeshFace& face = mesh_.faces[static_cast<size_t>(f)];
            if (!isSelected(face) && (touched[static_cast<size_t>(face.vertices[0])] ||
                                      touched[static_cast<size_t>(face.vertices[1])] ||
                                      touched[static_cast<size_t>(face.vertices[2])]))
                setSelected(face, true);
        }
    }
    // One recount and one signal, however many steps were made.
    updateSelection();
    return true;
}

// The mirror of growSelection: a selected face is dropped when it shares a vertex with an
// unselected one. The open border of the mesh does not count as unselected, so a fully selected
// mesh does not shrink.
bool MeshModel::shrinkSelection(int n) {
    if (mesh_.faces.empty() || mesh_.vertices.empty())
        return false;
    std::vector<uint8_t> inside(mesh_.vertices.size());
    const int64_t count = static_cast<int64_t>(mesh_.faces.size());
    for (int step = 0; step < n; ++step) {
        // Vertices start as inside and lose the mark when an unselected face uses them, so a
        // vertex used only by selected faces keeps it.
        std::fill(inside.begin(), inside.end(), 1);
#pragma omp parallel for schedule(static) if (count >= 65536)
        for (int64_t f = 0; f < count; ++f) {
            const MeshFace& face = mesh_.faces[static_cast<size_t>(f)];
            if (!isSelected(face))
                for (int32_t v : face.vertices)
                    inside[static_cast<size_t>(v)] = 0;
        }
#pragma omp parallel for schedule(static) if (count >= 65536)
        for (int64_t f = 0; f < count; ++f) {
            MeshFace& face = mesh_.faces[static_cast<size_t>(f)];
            if (isSelected(face) && (!inside[static_cast<size_t>(face.vertices[0])] ||
                                     !inside[static_cast<size_t>(face.vertices[1])] ||
                                     !inside[static_cast<size_t>(face.vertices[2])]))
                setSelected(face, false);
        }
    }
    updateSelection();
    return true;
}

void MeshModel::selectFaces(const matrix4d& window, double x, double y, double width, double height,
                            bool isCircle, bool select) {
    // Turns a box dragged leftwards or downwards into the same box with a positive size: from x =
    // 30 with width -20 it becomes x = 10 with width 20. A circle is left alone, because x and y
    // are its centre and its size is only used squared.
    if (!isCircle) {
        if (width < 0) {
            x += width;
            width = -width;
        }
        if (height < 0) {
            y += height;
            height = -height;
        }
    }
    if (mesh_.faces.empty() || mesh_.vertices.empty())
        return;
    // A NaN size counts as not zero: it takes the area test, which then holds nothing.
    if (width != 0 || height != 0) {
        std::vector<uint8_t> inside(mesh_.vertices.size(), 0);
        // For a circle the size acts as a vector whose length is the radius: width 3 and height 0
        // give 9.
        const double r2 = width * width + height * height;
        for (size_t i = 0; i < mesh_.vertices.size(); ++i) {
            const WindowVertex w = toWindow(window, mesh_.vertices[i]);
            if (!inDepthRange(w.depth))
                continue;
            const double dx = w.x - x, dy = w.y - y;
            // Points on the circle itself are outside. The box holds its low edges but not its
            // high ones, so a box with just one zero side holds nothing.
            inside[i] = isCircle ? dx * dx + dy * dy < r2 : (dx >= 0 && dx < width && dy >= 0 && dy < height);
        }
        markFacesOfVertices(mesh_.faces, inside, select);
        return;
    }
    // A point: the face under it, along the ray between window depths 0 and 1.
    const matrix4d N = invertMatrix4x4(window);
    // Takes a window position back to model coordinates, the space in which pick works, and
    // narrows it to the floats pick takes.
    const auto unproject = [&](double depth) {
        const vector3d p = transformPointProjective(N, vector3d{x, y, depth});
        return vector3f{float(p.x), float(p.y), float(p.z)};
    };
    vector3f hit;
    // The ray starts at window depth 0, so a face in front of that depth is not found. The hit
    // point itself is not needed.
    const int32_t face = pick(unproject(0), unproject(1), hit);
    if (face >= 0)
        setSelected(mesh_.faces[static_cast<size_t>(face)], select);
}

// Mode 0 replaces the selection, -1 subtracts from it and any other value adds to it; the other
// selection tools read it the same way. Mode 0 signals twice, for the clear and for the recount,
// and a click beside the model leaves nothing selected.
void MeshModel::selectAtPoint(const matrix4d& window, double x, double y, int mode) {
    if (mode == 0)
        clearSelection();
    // A zero size sends selectFaces down its single-face path.
    selectFaces(window, x, y, 0, 0, false, mode != -1);
    updateSelection();
}

void MeshModel::selectRectangle(const matrix4d& window, double x0, double y0, double x1, double y1,
                                int mode) {
    if (mode == 0)
        clearSelection();
    // The size may be negative here, which selectFaces sorts out. Two equal corners give a zero
    // size and so act as a click.
    selectFaces(window, x0, y0, x1 - x0, y1 - y0, false, mode != -1);
    updateSelection();
}

void MeshModel::selectCircle(const matrix4d& window, double cx, double cy, double radius, int mode) {
    if (mode == 0)
        clearSelection();
    // The radius travels as the width with a height of 0; a radius of 0 therefore picks the face
    // at the centre.
    selectFaces(window, cx, cy, radius, 0, true, mode != -1);
    updateSelection();
}

void MeshModel::selectFreeform(const matrix4d& window, const image<unsigned char>* mask, int mode) {
    if (mode == 0)
        clearSelection();
    // No recount is needed on this way out: either the clear has already set the count to 0, or no
    // bit was changed.
    if (mesh_.faces.empty() || mesh_.vertices.empty() || !mask)
        return;
    std::vector<uint8_t> inside(mesh_.vertices.size(), 0);
    const double width = double(mask->width), height = double(mask->height);
    for (size_t i = 0; i < mesh_.vertices.size(); ++i) {
        const WindowVertex w = toWindow(window, mesh_.vertices[i]);
        // This comes before the conversion to unsigned integers, which is undefined for negative
        // or far too large values. Written as a negated condition, it also drops NaN.
        if (!inDepthRange(w.depth) || !(w.x >= 0 && w.y >= 0 && w.x <= width && w.y <= height))
            continue;
        // Truncation gives the pixel, so (2.5, 1.9) falls in pixel (2, 1). A point exactly on the
        // far edge passed the check above and is dropped by the next one: x = 4 in a mask 4 wide
        // gives ix = 4.
        const uint64_t ix = static_cast<uint64_t>(w.x), iy = static_cast<uint64_t>(w.y);
        if (ix < mask->width && iy < mask->height)
            inside[i] = mask->data[iy * mask->stride + ix * static_cast<uint64_t>(mask->channels)] != 0;
    }
    markFacesOfVertices(mesh_.faces, inside, mode != -1);
    updateSelection();
}

matrix4d MeshModel::windowMatrix(const ViewProjection& view) const {
    // Without a chunk the vertices are taken as they are, with no transform in front of the view.
    const std::shared_ptr<Chunk> owner = chunk();
    if (!owner)
        return view.windowMatrix();
    // The chunk transform stands on the right, so it acts on a vertex first and the view's window
    // mapping second.
    return multiplyMatrix4x4(view.windowMatrix(), owner->frameBase()->transform().matrix());
}

void MeshModel::selectAtPoint(const ViewProjection& view, const WindowPoint& point, int mode) {
    selectAtPoint(windowMatrix(view), point.x, point.y, mode);
}

void MeshModel::selectRectangle(const ViewProjection& view, const WindowPoint& corner1,
                                const WindowPoint& corner2, int mode) {
    selectRectangle(windowMatrix(view), corner1.x, corner1.y, corner2.x, corner2.y, mode);
}

void MeshModel::selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius, int mode) {
    selectCircle(windowMatrix(view), centre.x, centre.y, radius, mode);
}

void MeshModel::selectFaces(const ViewProjection& view, double x, double y, double width, double height,
                            bool isCircle, bool select) {
    // Like the matrix form, this neither recounts nor signals; that is left to the caller.
    selectFaces(windowMatrix(view), x, y, width, height, isCircle, select);
}

void MeshModel::selectFreeform(const ViewProjection& view, const image<unsigned char>* mask, int mode) {
    selectFreeform(windowMatrix(view), mask, mode);
}

// ---- Edits and history ----

void MeshModel::runEdit(const std::shared_ptr<MeshModelCmd>& command) {
    // The command is already recorded, and execute applies it. A successful edit announces itself
    // twice, once from execute and once from here.
    execute(command);
    modified_ = true;
    emitModified(GeometryChanged);
}

void MeshModel::removeFaces(bool crop) {
    std::vector<uint8_t> mask(mesh_.faces.size());
    uint64_t selected = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        mask[i] = isSelected(mesh_.faces[i]) ? 1 : 0;
        selected += mask[i];
    }
    // Needed for cropping above all: with nothing selected, a crop would remove every face.
    if (selected == 0)
        return;
    auto command = std::make_shared<MeshModelCmd>(this);
    // Must come before runEdit, because the command is applied from what is recorded here.
    command->removeFaces(mask, crop);
    runEdit(command);
}

void MeshModel::addFaces(const std::vector<MeshFace>& faces) {
    if (faces.empty())
        return;
    auto command = std::make_shared<MeshModelCmd>(this);
    command->addFaces(faces);
    runEdit(command);
}

bool MeshModel::execute(const std::shared_ptr<MeshModelCmd>& command) {
    // The first application is a redo, so a new edit and a repeated one run the same code. When it
    // fails, both stacks stay as they were.
    if (!command || !command->redo())
        return false;
    // The undone commands start from a state that this edit has just left, so they are dropped.
    redoStack_.clear();
    undoStack_.push_back(command);
    modified_ = true;
    emitModified(GeometryChanged);
    return true;
}

bool MeshModel::undo() {
    if (undoStack_.empty())
        return false;
    // The copied pointer keeps the command alive between leaving one stack and joining the other.
    const std::shared_ptr<MeshModelCmd> command = undoStack_.back();
    undoStack_.pop_back();
    // The command changes stacks whatever the result. A false return therefore still means a moved
    // command and a signal, though the mesh is unchanged; canUndo tells in advance.
    const bool ok = command->undo();
    redoStack_.push_back(command);
    modified_ = true;
    emitModified(GeometryChanged);
    return ok;
}

bool MeshModel::redo() {
    if (redoStack_.empty())
        return false;
    const std::shared_ptr<MeshModelCmd> command = redoStack_.back();
    redoStack_.pop_back();
    const bool ok = command->redo();
    undoStack_.push_back(command);
    modified_ = true;
    emitModified(GeometryChanged);
    return ok;
}

bool MeshModel::canUndo() const {
    // Only the newest command is asked, since it is the one undo would take.
    return !undoStack_.empty() && undoStack_.back()->canUndo();
}

bool MeshModel::canRedo() const {
    return !redoStack_.empty() && redoStack_.back()->canRedo();
}

void MeshModel::clearHistory() {
    undoStack_.clear();
    redoStack_.clear();
}
