// Selection, undoable edits and history of the dense cloud.
#include <memory>

#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_cmd.h"
#include "document/products/dense_cloud_selection.h"
#include "document/records/frame_base.h"
#include "document/tie_points/view_projection.h"

// Stores the pointer as given, null included, which clears the selection. The size counts tree
// bytes, and both fields are set before the signal so that listeners read matching values.
void DenseCloud::setSelection(const std::shared_ptr<DenseCloudSelection>& selection) {
    selection_ = selection;
    selectionSize_ = selection ? selection->tree.size() : 0;
    emitSelChanged();
}

// Mode 0 replaces, 1 adds and -1 subtracts. Without a current selection, adding amounts to
// replacing, and other modes do nothing and send no signal.
void DenseCloud::select(const std::shared_ptr<DenseCloudSelection>& selection, int mode) {
    if (!selection_) {
        if (mode == 0 || mode == 1)
            setSelection(selection);
        return;
    }
    if (mode == 0) {
        setSelection(selection);
        return;
    }
    // The current object may be held elsewhere (the renderer draws it): combine a copy.
    std::shared_ptr<DenseCloudSelection> combined = selection_->clone();
    if (selection && mode == 1)
        combined->add(*selection);
    else if (selection && mode == -1)
        combined->subtract(*selection);
    // Reached for an unknown mode or a null argument too: the unchanged copy then takes the place
    // of the old object and the signal is sent.
    setSelection(combined);
}

void DenseCloud::invertSelection() {
    if (!selection_)
        return;
    std::shared_ptr<DenseCloudSelection> inverted = selection_->clone();
    inverted->invert();
    setSelection(inverted);
}

// Maps cloud coordinates to the window. Matrices apply from right to left: the cloud's own
// transform first, then the chunk's frame if there is a chunk, then the view.
matrix4d DenseCloud::windowMatrix(const ViewProjection& view) const {
    matrix4d M = view.windowMatrix();
    if (const std::shared_ptr<Chunk> owner = chunk())
        M = multiplyMatrix4x4(M, owner->frameBase()->transform().matrix());
    return multiplyMatrix4x4(M, transform_);
}

namespace {

std::shared_ptr<DenseCloudSelection> filled(const DenseCloudSelection::Selector& shape,
                                            const DenseCloud& cloud, const matrix4d& window) {
    auto selection = std::make_shared<DenseCloudSelection>();
    shape.fill(*selection, cloud, window);
    return selection;
}

}  // namespace

void DenseCloud::selectRectangle(const ViewProjection& view, const WindowPoint& a, const WindowPoint& b,
                                 int mode) {
    select(filled(DenseCloudSelection::RectangularSelector(a.x, a.y, b.x, b.y), *this, windowMatrix(view)),
           mode);
}

void DenseCloud::selectCircle(const ViewProjection& view, const WindowPoint& centre, double radius,
                              int mode) {
    select(
        filled(DenseCloudSelection::CircularSelector(centre.x, centre.y, radius), *this, windowMatrix(view)),
        mode);
}

void DenseCloud::selectFreeform(const ViewProjection& view, const image<unsigned char>& mask, int mode) {
    select(filled(DenseCloudSelection::MaskSelector(mask), *this, windowMatrix(view)), mode);
}

// Common course of the edits: record, apply, announce. A command that recorded nothing is dropped
// here, so it leaves no empty step in the history. The signal here follows the one execute()
// sends, so a successful edit is announced twice.
template <class Record>
bool DenseCloud::edit(Record record) {
    auto command = std::make_shared<DenseCloudCmd>(this);
    if (!record(*command))
        return false;
    if (!execute(command))
        return false;
    emitModified();
    return true;
}

bool DenseCloud::removePoints(int classFilter) {
    return edit([&](DenseCloudCmd& c) { return c.removePoints(classFilter); });
}

bool DenseCloud::removeSelectedPoints(int classFilter) {
    return edit([&](DenseCloudCmd& c) { return c.removeSelectedPoints(classFilter, false); });
}

bool DenseCloud::cropSelectedPoints(int classFilter) {
    return edit([&](DenseCloudCmd& c) { return c.removeSelectedPoints(classFilter, true); });
}

bool DenseCloud::assignClass(int to, int from) {
    return edit([&](DenseCloudCmd& c) { return c.assignClass(to, from); });
}

bool DenseCloud::assignClassToSelection(int to, int from) {
    return edit([&](DenseCloudCmd& c) { return c.assignClassToSelection(to, from); });
}

// Applies a recorded command for the first time by way of its redo(). The redo stack is emptied
// only after that succeeds; its commands hold absolute bytes and would overwrite the new edit if
// they were replayed.
bool DenseCloud::execute(const std::shared_ptr<DenseCloudCmd>& command) {
    if (!command || !command->redo())
        return false;
    redoStack_.clear();
    undoStack_.push_back(command);
    modified_ = true;
    emitModified();
    return true;
}

// The command changes stacks whatever its outcome, and the cloud is marked and announced even when
// false is returned. The local pointer keeps the command alive between the two stacks.
bool DenseCloud::undo() {
    if (undoStack_.empty())
        return false;
    const std::shared_ptr<DenseCloudCmd> command = undoStack_.back();
    undoStack_.pop_back();
    const bool ok = command->undo();
    redoStack_.push_back(command);
    modified_ = true;
    emitModified();
    return ok;
}

// Mirror of undo(): the command goes back to the undo stack even when it could not write.
bool DenseCloud::redo() {
    if (redoStack_.empty())
        return false;
    const std::shared_ptr<DenseCloudCmd> command = redoStack_.back();
    redoStack_.pop_back();
    const bool ok = command->redo();
    undoStack_.push_back(command);
    modified_ = true;
    emitModified();
    return ok;
}

// Looks at the top command alone, the one that undo() would take next.
bool DenseCloud::canUndo() const {
    return !undoStack_.empty() && undoStack_.back()->canUndo();
}

bool DenseCloud::canRedo() const {
    return !redoStack_.empty() && redoStack_.back()->canRedo();
}
