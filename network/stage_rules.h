// What the stages of the staged jobs may declare: a node's "finished" lists the stages that follow
// its item, and the server takes only what the job itself would declare there. The stage names,
// their order, the stages that always run as one item and the counts that must agree come from
// the jobs; the number of groups of photos or cameras a stage may declare comes from the
// scope's cameras when the server could count them, else from the jobs' own cap on groups. The
// tiled export's blocks follow the model, which the server does not read: the job's own cap on
// blocks holds them. The dense cloud's regions follow the volume: only the queue's bounds hold them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/network_job.h"

namespace stage_rules {

// What the server knows of a task queue's scope: the cameras of its chunk (enabled or not; the
// jobs group the enabled ones, or a subset). known false when it could not count them.
struct ScopeCounts {
    bool known = false;
    std::uint64_t cameras = 0;
};

// Whether the task is one of the staged jobs, whose declarations are checked.
bool hasRule(const std::string& taskName);

// The most items the job declares for a stage over counts: the groups of the cameras or of
// their pairs, at most the jobs' cap of 100 where they have one (the cap alone when the cameras
// are not known, the alignment's groups and merges too); the tiled export's cap on blocks for its
// block stages; UINT64_MAX for a stage no count bounds.
std::uint64_t maxItems(const std::string& taskName, const std::string& stage, const ScopeCounts& counts);

// Why the subtasks an item of stage declaringStage ("" for the planning item) of the task
// declared are not what the job declares there; empty when they are. Every task the task
// factory makes other than the staged jobs runs as one item and declares no stages; a name the
// factory does not know has no rule here (the control server refuses such a batch before it
// is made). An empty declaration always passes (a stage that declares nothing).
std::string check(const std::string& taskName, const std::string& declaringStage,
                  const std::vector<SubtaskSpec>& subtasks, const ScopeCounts& counts = ScopeCounts());

}  // namespace stage_rules
