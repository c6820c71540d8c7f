#pragma once

namespace poisson6 {

// Seconds on a monotonic clock with millisecond resolution (whole seconds plus milliseconds /
// 1000). Only differences are meaningful: the solver times its steps with them, and a clock that
// never steps back keeps those differences non-negative when the time of day is adjusted.
double wallSeconds();

}  // namespace poisson6
