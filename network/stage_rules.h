// What the stages of the staged jobs may declare: a node's "finished" lists the stages that follow
// its item, and the server takes only what the job itself would declare there. The stage names,
// their order, the stages that always run as one item and the counts that must agree come from
// the jobs; the number of groups of photos, cameras or blocks a planning item declares is the
// project's, and only the queue's bounds hold it.
#pragma once

#include <string>
#include <vector>

#include "network/network_job.h"

namespace stage_rules {

// Whether the task is one of the staged jobs, whose declarations are checked.
bool hasRule(const std::string& taskName);

// Why the subtasks an item of stage declaringStage ("" for the planning item) of the task
// declared are not what the job declares there; empty when they are, and for a task without a
// rule. An empty declaration always passes (a stage that declares nothing).
std::string check(const std::string& taskName, const std::string& declaringStage,
                  const std::vector<SubtaskSpec>& subtasks);

}  // namespace stage_rules
