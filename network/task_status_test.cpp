/*
 * Checks batchProgress on snapshots taken from tasks in states 0 to 4, and on an empty list.
 */
#include "network/task_status.h"

#include "network/batch_queue.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

TEST(TaskStatus, SnapshotsMakeTheBatchProgress) {
    std::mutex queueLock;
    std::vector<Task> tasks(5);
    const int32_t states[5] = {1, 4, 2, 0, 3};
    for (int i = 0; i < 5; ++i) {
        tasks[i].status.state = states[i];
        tasks[i].status.progress = 10.0 * (i + 1);  // finished, waiting and failed progress is not read
        tasks[i].status.counters[0] = i;
        tasks[i].status.counters[2] = 1;
    }
    std::vector<TaskStatus> snapshots;
    for (const Task& t : tasks)
        snapshots.push_back(t.statusSnapshot(queueLock));
    EXPECT_EQ(snapshots[1].progress, 20.0);
    int64_t totals[3];
    // The state 2 task adds 100, not its stored 30, so the mean is 130 / 5 = 26.
    EXPECT_DOUBLE_EQ(batchProgress(snapshots, totals), (10.0 + 20.0 + 100.0) / 5);
    // 0 + 1 + 2 + 3 + 4: counters are summed whatever the state.
    EXPECT_EQ(totals[0], 10);
    EXPECT_EQ(totals[1], 0);
    EXPECT_EQ(totals[2], 5);
    EXPECT_EQ(batchProgress({}, totals), 0.0);
}

}  // namespace
