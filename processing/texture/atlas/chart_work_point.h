#pragma once

// The points where a long chart operation (a flattening's iterations, a partition's passes, a
// packing's placements) may hear a cancel. The atlas driver says, for the thread working on a
// chart, what such a point does: on the reporting thread it reports, on any thread it throws once
// the run is to stop. Outside a driver's scope a point does nothing, so the operations stay usable
// on their own and their results never depend on it.

#include <cstdint>
#include <functional>

namespace geom {

// Runs the current thread's work point, if a scope set one; may throw what that one throws.
void chartWorkPoint();

// The number of faces or rows a loop over a chart goes through between two work points: a few
// milliseconds of the slowest such loop.
constexpr std::uint64_t kChartWorkSpan = 8192;

// Runs the work point once every kChartWorkSpan items of a loop, item being the loop's index.
inline void chartWorkPointAt(std::uint64_t item) {
    if (item % kChartWorkSpan == kChartWorkSpan - 1) {
        chartWorkPoint();
    }
}

// Sets the current thread's work point for its lifetime and restores the one before it.
class ChartWorkScope {
public:
    explicit ChartWorkScope(const std::function<void()>& point);
    ~ChartWorkScope();
    ChartWorkScope(const ChartWorkScope&) = delete;
    ChartWorkScope& operator=(const ChartWorkScope&) = delete;

private:
    const std::function<void()>* previous_;
};

}  // namespace geom
