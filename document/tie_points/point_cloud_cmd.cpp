/*
 * Applies, undoes and redoes removals of tie points by switching valid bits at recorded positions,
 * and keeps the cloud's two command stacks. removePoints records the selection into a command and
 * hands it to execute, whose first redo performs the removal. Undo and redo then check sizes and
 * generations, switch the bits, recount and pass the touched parts to afterCommand. The sorting at
 * the end ties in through the generation: renewing it stops older records from matching.
 */
#include "document/tie_points/point_cloud_cmd.h"

#include <algorithm>

#include "document/tie_points/small_geometry.h"

PointCloudCmd::PointCloudCmd(PointCloud* cloud) : cloud_(cloud) {}

void PointCloudCmd::recordList(PointSelectionRecord& record, const PointCloud::Points& part, bool crop) {
    const auto& points = part.records();
    record.indices.clear();
    record.size = points.size();
    record.generation = part.generation();
    // The mask drops other flag bits before the comparison. With crop, wanted is Valid alone, so a
    // point that also has Selected fails; without crop both bits must be set.
    const uint32_t wanted = crop ? PointCloud::Valid : PointCloud::Valid | PointCloud::Selected;
    const uint32_t mask = PointCloud::Valid | PointCloud::Selected;
    for (size_t i = 0; i < points.size(); ++i)
        if ((points[i].flags & mask) == wanted)
            record.indices.push_back(static_cast<uint32_t>(i));
}

bool PointCloudCmd::matches(const PointSelectionRecord& record, const PointCloud::Points* part) {
    const uint64_t size = part ? part->records().size() : 0;
    if (size != record.size)
        return false;
    // An empty list holds no position that could be taken for another.
    return size == 0 || part->generation() == record.generation;
}

void PointCloudCmd::record(bool crop) {
    main_ = PointSelectionRecord();
    groups_.clear();
    if (const auto part = cloud_->points())
        recordList(main_, *part, crop);
    // A group with a part gets an entry even when none of its points qualify, so isApplicable
    // checks its size and generation too.
    for (int32_t id : cloud_->groupIds())
        if (const auto part = cloud_->groupPoints(id))
            recordList(groups_[id], *part, crop);
}

bool PointCloudCmd::isApplicable() const {
    if (!matches(main_, cloud_->points().get()))
        return false;
    for (const auto& entry : groups_) {
        const auto part = cloud_->groupPoints(entry.first);
        // A recorded group must still have a part, even if it was recorded with size 0. Only the
        // main list may be absent. Groups added after recording are not looked at.
        if (!part || !matches(entry.second, part.get()))
            return false;
    }
    return true;
}

std::vector<std::shared_ptr<PointCloud::Points>> PointCloudCmd::setValid(bool valid) {
    std::vector<std::shared_ptr<PointCloud::Points>> changed;
    const auto apply = [&](const PointSelectionRecord& record,
                           const std::shared_ptr<PointCloud::Points>& part) {
        if (!part || !matches(record, part.get()))
            return;
        // The Selected bit is left as it is. A removed selected point goes from Valid | Selected
        // to Selected, and undo makes it valid and selected again.
        auto& points = part->records();
        for (uint32_t i : record.indices) {
            if (valid)
                points[i].flags |= PointCloud::Valid;
            else
                points[i].flags &= ~uint32_t(PointCloud::Valid);
        }
        if (!record.indices.empty())
            changed.push_back(part);
    };
    apply(main_, cloud_->points());
    for (const auto& entry : groups_)
        apply(entry.second, cloud_->groupPoints(entry.first));
    return changed;
}

bool PointCloudCmd::applyAndRecount(bool valid) {
    // Checking every list before the first write keeps the command from being applied to some
    // lists and not to others, since setValid by itself skips mismatches one by one.
    if (!isApplicable())
        return false;
    changed_ = setValid(valid);
    // The valid count is renewed first, so that listeners to the selection signal already find the
    // new number.
    cloud_->updatePointCount();
    cloud_->updateSelection();
    return true;
}

bool PointCloudCmd::undo() {
    return applyAndRecount(true);
}

bool PointCloudCmd::redo() {
    return applyAndRecount(false);
}

std::vector<std::shared_ptr<PointCloud::Points>> PointCloudCmd::takeChangedParts() {
    return std::move(changed_);
}

// ---- The cloud's side: stacks and whole-cloud edits ----

void PointCloud::afterCommand(PointCloudCmd& command) {
    const auto changed = command.takeChangedParts();
    for (const auto& part : changed)
        part->setModified(true);
    if (!changed.empty())
        markFrameModified();
    emitModified();
}

bool PointCloud::execute(const std::shared_ptr<PointCloudCmd>& command) {
    // The command must succeed before the stacks change: a null or inapplicable one leaves both as
    // they were.
    if (!command || !command->redo())
        return false;
    while (!redoStack_.empty())
        redoStack_.pop_back();
    undoStack_.push_back(command);
    afterCommand(*command);
    return true;
}

bool PointCloud::undo() {
    if (undoStack_.empty())
        return false;
    const auto command = undoStack_.back();
    undoStack_.pop_back();
    // The command changes stacks even when it does not apply, and the modified signal goes out as
    // well; only the returned value tells the difference.
    const bool result = command->undo();
    redoStack_.push_back(command);
    afterCommand(*command);
    return result;
}

bool PointCloud::redo() {
    if (redoStack_.empty())
        return false;
    const auto command = redoStack_.back();
    redoStack_.pop_back();
    const bool result = command->redo();
    undoStack_.push_back(command);
    afterCommand(*command);
    return result;
}

bool PointCloud::canUndo() const {
    return !undoStack_.empty() && undoStack_.back()->canUndo();
}

bool PointCloud::canRedo() const {
    return !redoStack_.empty() && redoStack_.back()->canRedo();
}

void PointCloud::removePoints(bool crop) {
    // Without this check, a crop with nothing selected would remove every valid point.
    if (countSelectedPoints() == 0)
        return;
    auto command = std::make_shared<PointCloudCmd>(this);
    command->record(crop);
    execute(command);
    emitModified();
}

namespace {

template <class Part>
void sortPart(const std::shared_ptr<Part>& part) {
    if (!part)
        return;
    auto& records = part->records();
    // std::sort is not stable, so records that share a track may end up in a different order among
    // themselves.
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.track < b.track; });
    part->renewGeneration();
}

}  // namespace

void PointCloud::sortByTrack() {
    sortPart(pointsRef());
    for (int32_t id : groupIds())
        sortPart(groupPointsRef(id));
    for (int32_t key : cameraKeys())
        sortPart(projectionsRef(key));
}

void PointCloud::transformPoints(const matrix4f& matrix) {
    const auto part = points();
    if (!part)
        return;
    // Only the main list is mapped. Records keep their positions, tracks and flags, so the
    // generation stays and recorded commands still apply.
    for (Point& point : part->records()) {
        const float p[3] = {point.x, point.y, point.z};
        float q[3];
        projectPoint(matrix.m, p, q);
        point.x = q[0];
        point.y = q[1];
        point.z = q[2];
    }
}
