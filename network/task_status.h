#pragma once

// The status of a task of the network batch queue, and of each of its task queues: state,
// progress and counters, copied out under the locks so that sums are formed without them.

#include <cstdint>
#include <vector>

// A status code (network_job.h), the progress in percent and three counters: work items waiting,
// running and given back unfinished. States 1 and 4 are under way (their progress counts), state
// 2 is finished.
struct TaskStatus {
    int32_t state = 0;
    double progress = 0.0;
    int64_t counters[3] = {0, 0, 0};
};

// The mean progress of a batch's tasks, or of a task's queues, in percent: entries in state 1 or 4
// add their progress, finished ones (state 2) 100, the others nothing; 0 for an empty list. The
// counters are summed into totals.
double batchProgress(const std::vector<TaskStatus>& tasks, int64_t totals[3]);
