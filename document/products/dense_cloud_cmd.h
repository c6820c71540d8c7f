// The undo record of one edit of a dense cloud's class bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class DenseCloud;

// Consecutive points that share their old and their new class byte.
struct ClassRun {
    int64_t first = 0;
    int64_t length = 0;
    uint8_t oldByte = 0;
    uint8_t newByte = 0;
};

// Held by shared pointer on the cloud's stacks; refers to the cloud by a plain pointer (the cloud
// owns its commands). A command is recorded once and then only applied: its runs stay meaningful
// while the cloud keeps the number of point records it had when it was recorded.
//
// Recording walks every node depth first (levels of detail included) and, within a node, its
// points in order; removed points never change. Recording reads the cloud and changes nothing; it
// gives true when at least one point was recorded, false for a command without cloud.
class DenseCloudCmd {
public:
    explicit DenseCloudCmd(DenseCloud* cloud) : cloud_(cloud) {}

    // Points of class k (negative: every class) get the removed bit.
    bool removePoints(int classFilter);
    // Selected points of the class (with crop, the unselected ones) get the removed bit. Without
    // a selection nothing is selected.
    bool removeSelectedPoints(int classFilter, bool crop);
    // Points of class k (negative: all) take class `to`, keeping bits 6 and 7; points already of
    // that class are recorded too, with equal bytes. False, recording nothing, for `to` outside
    // 0-63: the class would reach the kept and removed bits.
    bool assignClass(int to, int classFilter);
    bool assignClassToSelection(int to, int classFilter);

    // The cloud is set and holds as many point records as when recorded.
    bool isValid() const;
    bool canUndo() const { return isValid(); }
    bool canRedo() const { return isValid(); }
    // Write every run's old (undo) or new (redo) byte and recount the cloud's points; false,
    // writing nothing, when the command is not valid. No signal.
    bool undo();
    bool redo();

    const std::vector<ClassRun>& runs() const { return runs_; }
    int64_t recordedCount() const { return recordedCount_; }

private:
    enum Filter { AllPoints, Selected, Unselected };
    bool record(int classFilter, Filter filter, bool assign, int to);
    bool apply(bool newBytes);

    int64_t recordedCount_ = 0;
    std::vector<ClassRun> runs_;
    DenseCloud* cloud_;
};
