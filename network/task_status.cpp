/*
 * One pass forms the progress mean and the counter sums, overwriting whatever totals held.
 */
#include "network/task_status.h"

double batchProgress(const std::vector<TaskStatus>& tasks, int64_t totals[3]) {
    double sum = 0.0;
    totals[0] = totals[1] = totals[2] = 0;
    for (const TaskStatus& t : tasks) {
        if (t.state == 1 || t.state == 4)
            sum += t.progress;
        else if (t.state == 2)
            sum += 100.0;
        for (int i = 0; i < 3; ++i)
            totals[i] += t.counters[i];
    }
    // Entries that add no progress still count in the divisor.
    return tasks.empty() ? 0.0 : sum / static_cast<double>(tasks.size());
}
