#pragma once

// The status of the tasks of the network task queue: one task's snapshot, taken under the
// queue's lock, and the batch progress the queue's status update forms from them.

#include <cstdint>
#include <mutex>
#include <vector>

// What a task reports: its state, its progress in percent and three counters. States 1 and 4
// are under way (their progress counts), state 2 is finished.
struct TaskStatus {
    int32_t state = 0;
    double progress = 0.0;
    int64_t counters[3] = {0, 0, 0};
};

// A task of the network queue; its fields are written under the queue's lock.
class Task {
public:
    TaskStatus status;

    // A copy of the state, progress and counters, taken under the queue's lock.
    TaskStatus statusSnapshot(std::mutex& queueLock) const;
};

// The mean progress of a batch in percent: tasks in state 1 or 4 add their progress,
// finished ones (state 2) 100, the others nothing; 0 for an empty batch. The counters are summed into
// totals.
double batchProgress(const std::vector<TaskStatus>& tasks, int64_t totals[3]);
