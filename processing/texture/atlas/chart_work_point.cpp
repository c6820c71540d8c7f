/*
 * Holds a per-thread pointer to the callback that work points run; scopes nest by restoring the
 * previous one, and a callback must outlive its scope.
 */
#include "processing/texture/atlas/chart_work_point.h"

namespace geom {

namespace {

thread_local const std::function<void()>* currentPoint = nullptr;

}  // namespace

void chartWorkPoint() {
    if (currentPoint && *currentPoint) {
        (*currentPoint)();
    }
}

ChartWorkScope::ChartWorkScope(const std::function<void()>& point) : previous_(currentPoint) {
    currentPoint = &point;
}

ChartWorkScope::~ChartWorkScope() {
    currentPoint = previous_;
}

}  // namespace geom
