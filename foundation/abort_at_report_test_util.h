// For tests of aborts: a progress that throws aborted at one report and counts and keeps every
// report's value, also those a step that swallowed the abort would make after it.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "foundation/progress.h"

struct AbortAtReport : ProgressCallback {
    // Throws at report `at` (never for 0); seen, when given, runs at each report before it counts.
    explicit AbortAtReport(std::size_t at, std::function<void()> seen = {}) : at(at), seen(std::move(seen)) {}
    void progress(double percent) override {
        if (seen)
            seen();
        values.push_back(percent);
        if (++reports == at)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::size_t at;
    std::function<void()> seen;
    std::size_t reports = 0;
    std::vector<double> values;
};
