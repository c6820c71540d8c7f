// A progress that cancels at every report made once a step's product has changed: a step must
// make none that ends it as cancelled, or the run would say "cancelled" with the chunk changed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "foundation/progress.h"

namespace task_testing {

class CancelAfterChange : public ProgressCallback {
public:
    explicit CancelAfterChange(std::function<bool()> changed) : changed_(std::move(changed)) {}
    void progress(double) override {
        ++reports;
        if (changed_())
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}

    int reports = 0;

private:
    std::function<bool()> changed_;
};

// Runs work with standard output captured: true when it returned true, false when it returned
// false or was cancelled.
inline bool finishes(const std::function<bool()>& work) {
    testing::internal::CaptureStdout();
    bool done = false;
    try {
        done = work();
    } catch (const aborted&) {
    }
    testing::internal::GetCapturedStdout();
    return done;
}

}  // namespace task_testing
