// What the stages of the staged jobs may declare: a node's "finished" lists the stages that follow
// its item, and the server takes only what the job itself would declare there. The stage names,
// their order, the stages that always run as one item and the counts that must agree come from
// the jobs; the number of groups of photos or cameras a stage may declare comes from the
// scope's cameras when the server could count them, else from the jobs' own cap on groups. The
// tiled export's blocks follow the model's extent, which the chunk's region holds: the blocks of
// the region when the server could read it and the parameters give the pixel size, else the job's
// own cap on blocks, hold them. The dense cloud's regions follow the volume: only the queue's bounds hold
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/network_job.h"
#include "numerics/matrix.h"

namespace stage_rules {

// What the server knows of a task queue's scope: the cameras of its chunk (enabled or not; the
// jobs group the enabled ones, or a subset). known false when it could not count them.
struct ScopeCounts {
    bool known = false;
    std::uint64_t cameras = 0;
    // The chunk's region as the tiled export frames it: the box of its corners in the export's
    // frame, which holds every point the export reads. placed false when the region limits nothing
    // or could not be read.
    bool placed = false;
    box3d regionBox = box3d::empty();
    // The most blocks the tiled export cuts over that box with the task's parameters
    // (boundBlocks); UINT64_MAX when not known.
    std::uint64_t blocks = UINT64_MAX;
};

// Sets counts.blocks for a tiled export whose parameters give its pixel size, over the placed
// region; leaves it for any other task, an unplaced region or a pixel size taken from the cloud.
void boundBlocks(const std::string& taskName, const TaskParams& params, ScopeCounts& counts);

// Whether the task is one of the staged jobs, whose declarations are checked.
bool hasRule(const std::string& taskName);

// The most items the job declares for a stage over counts: the groups of the cameras or of
// their pairs, at most the jobs' cap of 100 where they have one (the cap alone when the cameras
// are not known, the alignment's groups and merges too); for the tiled export's block stages the
// blocks of the placed region, at most the export's cap on blocks; UINT64_MAX for a stage no count
// bounds.
std::uint64_t maxItems(const std::string& taskName, const std::string& stage, const ScopeCounts& counts);

// Why the subtasks an item of stage declaringStage ("" for the planning item) of the task
// declared are not what the job declares there; empty when they are. Every task the task
// factory makes other than the staged jobs runs as one item and declares no stages; a name the
// factory does not know has no rule here (the control server refuses such a batch before it
// is made). An empty declaration always passes (a stage that declares nothing).
std::string check(const std::string& taskName, const std::string& declaringStage,
                  const std::vector<SubtaskSpec>& subtasks, const ScopeCounts& counts = ScopeCounts());

}  // namespace stage_rules
