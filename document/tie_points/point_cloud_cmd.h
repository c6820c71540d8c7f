// The undo record of one removal of tie points from a sparse cloud.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "document/tie_points/point_cloud.h"

// A removal never deletes records: it clears the valid bit of the affected points, and the
// record lists them so that undo sets the bit again. Held by shared pointer on its cloud's
// stacks; refers to the cloud by a plain pointer (the cloud owns its stacks and outlives them).
class PointCloudCmd {
public:
    // The points of one Points part that the command affects. The positions count only while
    // the part still has the recorded size and generation: a part that was replaced, reloaded,
    // sorted or compacted since (even to the same size) no longer matches.
    struct PointSelectionRecord {
        std::vector<uint32_t> indices;  // ascending, each once
        uint64_t size = 0;              // records of the part when recorded
        uint64_t generation = 0;        // of the part when recorded; 0 without a part
    };

    // An empty record: no main indices, size 0, no groups.
    explicit PointCloudCmd(PointCloud* cloud);

    // Fills the records from the cloud's current selection (loading the parts): with crop false
    // the valid selected points of the main and every group list, with crop true the valid
    // unselected ones. Invalid points are never recorded.
    void record(bool crop);
    // The cloud's main list (none counting as size 0) and every recorded group's list still have
    // the recorded sizes and generations.
    bool isApplicable() const;
    bool canUndo() const { return isApplicable(); }
    bool canRedo() const { return isApplicable(); }
    // When applicable: sets (undo) or clears (redo) the valid bit of the recorded points, then
    // recounts the valid points and the selection (which emits selChanged); true. Otherwise
    // false and nothing changes.
    bool undo();
    bool redo();
    // Sets bit 0 of every recorded point of each list that still matches to valid; a list that
    // no longer matches is left alone. Returns the parts whose records changed.
    std::vector<std::shared_ptr<PointCloud::Points>> setValid(bool valid);

    // The parts the last undo or redo changed, handed over once.
    std::vector<std::shared_ptr<PointCloud::Points>> takeChangedParts();

    const PointSelectionRecord& mainRecord() const { return main_; }
    const std::map<int32_t, PointSelectionRecord>& groupRecords() const { return groups_; }

private:
    static void recordList(PointSelectionRecord& record, const PointCloud::Points& part, bool crop);
    static bool matches(const PointSelectionRecord& record, const PointCloud::Points* part);
    bool applyAndRecount(bool valid);

    PointCloud* const cloud_;
    PointSelectionRecord main_;
    std::map<int32_t, PointSelectionRecord> groups_;
    std::vector<std::shared_ptr<PointCloud::Points>> changed_;
};
