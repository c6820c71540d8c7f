/*
 * Records class-byte edits of a dense cloud as runs of point indices with their old and new byte,
 * and writes either side of them back. The four edit methods differ only in the filter and new
 * value they give record(), which walks the octree and fills the runs without touching a point.
 * undo() and redo() both go through apply(), so an edit takes effect only once redo() is called.
 * Points are never erased: removal sets a bit, which keeps the recorded indices usable.
 */
#include "document/products/dense_cloud_cmd.h"

#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"

namespace {

// Appends a changing point to the current run or starts a new one.
void addToRuns(std::vector<ClassRun>& runs, ClassRun& current, int64_t index, uint8_t oldByte,
               uint8_t newByte) {
    // A length of 0 means no run is open yet. Points 10, 11 and 12 going from byte 2 to 5 make one
    // run of length 3; a gap in the index or a different old or new byte closes it.
    if (current.length > 0 && current.first + current.length == index && current.oldByte == oldByte &&
        current.newByte == newByte) {
        ++current.length;
        return;
    }
    if (current.length > 0)
        runs.push_back(current);
    current = ClassRun{index, 1, oldByte, newByte};
}

}  // namespace

bool DenseCloudCmd::removePoints(int classFilter) {
    return record(classFilter, AllPoints, false, 0);
}

bool DenseCloudCmd::removeSelectedPoints(int classFilter, bool crop) {
    return record(classFilter, crop ? Unselected : Selected, false, 0);
}

bool DenseCloudCmd::assignClass(int to, int classFilter) {
    if (to < 0 || to > kDenseClassMask)
        return false;
    return record(classFilter, AllPoints, true, to);
}

bool DenseCloudCmd::assignClassToSelection(int to, int classFilter) {
    if (to < 0 || to > kDenseClassMask)
        return false;
    return record(classFilter, Selected, true, to);
}

bool DenseCloudCmd::record(int classFilter, Filter filter, bool assign, int to) {
    runs_.clear();
    if (!cloud_)
        return false;
    const DenseCloud& cloud = *cloud_;
    // isValid() compares this size before the stored indices are used again.
    recordedCount_ = static_cast<int64_t>(cloud.points().size());
    const std::shared_ptr<DenseCloudSelection> selection = cloud.selection();
    DenseCloudSelectionCursor cursor(filter == AllPoints ? nullptr : selection.get());
    std::vector<uint8_t> flags;
    ClassRun current;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        bool all = true;
        bool none = false;
        if (filter != AllPoints) {
            const DenseCloudSelectionCursor::Coverage coverage = cursor.seek(it.path());
            none = coverage == DenseCloudSelectionCursor::NotCovered;
            all = coverage == DenseCloudSelectionCursor::WhollySelected;
            // Subtrees where nothing can change are skipped.
            if ((filter == Selected && none) || (filter == Unselected && all)) {
                it.skipChildren();
                continue;
            }
            if (!all && !none)
                DenseCloudSelection::selectTileByClasses(*selection, cloud, it.node(), cursor, flags);
        }
        const DenseNode& node = cloud.nodes()[static_cast<size_t>(it.node())];
        for (uint64_t i = 0; i < node.count; ++i) {
            const DensePoint& p = cloud.points()[node.first + i];
            if (p.removed())
                continue;
            if (classFilter >= 0 && (p.classByte & kDenseClassMask) != classFilter)
                continue;
            // flags is filled only for a partly selected node, so all and none must be tested
            // first; otherwise values left from an earlier node would be read.
            const bool selected = all || (!none && flags[i] != 0);
            if ((filter == Selected && !selected) || (filter == Unselected && selected))
                continue;
            // Byte 0x42 (class 2, bit 6 set) becomes 0x45 when assigned class 5 and 0xC2 when
            // removed.
            const uint8_t newByte = assign ? static_cast<uint8_t>((p.classByte & ~kDenseClassMask) | to)
                                           : static_cast<uint8_t>(p.classByte | kDenseRemovedBit);
            addToRuns(runs_, current, static_cast<int64_t>(node.first + i), p.classByte, newByte);
        }
    }
    // addToRuns() stores a run only when the next one starts, so the last is still pending here.
    if (current.length > 0)
        runs_.push_back(current);
    return !runs_.empty();
}

bool DenseCloudCmd::isValid() const {
    return cloud_ && static_cast<int64_t>(cloud_->points().size()) == recordedCount_;
}

bool DenseCloudCmd::apply(bool newBytes) {
    if (!isValid())
        return false;
    std::vector<DensePoint>& points = cloud_->points();
    for (const ClassRun& run : runs_) {
        const uint8_t byte = newBytes ? run.newByte : run.oldByte;
        for (int64_t i = 0; i < run.length; ++i)
            points[static_cast<size_t>(run.first + i)].classByte = byte;
    }
    // Setting or restoring the removed bit changes the number of live points.
    cloud_->updatePointCount();
    return true;
}

bool DenseCloudCmd::undo() {
    return apply(false);
}

bool DenseCloudCmd::redo() {
    return apply(true);
}
