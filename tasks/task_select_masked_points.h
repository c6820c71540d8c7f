// The select masked points task: the points of a frame's dense cloud that fall into the
// masked-out parts of chosen photos become the cloud's selection, ready to be deleted or
// reclassified as background.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/task.h"

class DenseCloud;
class DenseCloudSelection;

// Frame level, type 33, name "SelectMaskedPoints". "softness" travels as a float, "cameras" as an
// ascending uint32 array.
class TaskSelectMaskedPoints : public AbstractTask {
public:
    // Pixels, at the point's distance, by which a point is moved against its normal for the second
    // mask test: points just inside a mask border stay unselected.
    float softness = 4.0f;
    // The cameras whose masks are used; empty selects nothing.
    std::set<std::int32_t> cameras;

    ~TaskSelectMaskedPoints() override;
    int type() const override { return 33; }
    std::string name() const override { return "SelectMaskedPoints"; }
    int level() const override { return FrameLevel; }

    // The chunk's active frame has a dense cloud.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Selects the points whose own projection and whose projection moved against their normal both
    // land on a masked-out pixel (0) of one of the cameras' masks, replacing the cloud's selection
    // (cleared when nothing is selected). Cameras that are missing, not aligned, without photo or
    // without a decodable mask are skipped. False only without a dense cloud ("no dense cloud").
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // Appends the selection tree of node `node` for the point flags (one byte per point record,
    // non-zero selected): fully selected nodes and leaves collapse to a 0 byte, and the flagged
    // points of a partly selected leaf become the coarsest cells of their byte coordinates that
    // hold no unflagged point. Removed points are ignored. True when something was appended.
    static bool encodeSelection(const DenseCloud& cloud, std::int32_t node, std::vector<std::uint8_t>& tree,
                                const std::vector<std::uint8_t>& flags);
};
