#pragma once

// What the Levenberg-Marquardt optimisers share about their trial steps: the
// damping moves by factors of ten within a fixed range, and a run ends once no
// later trial can change the parameters.
//
// Unbounded, a long run of rejected trials overflows the damping to infinity,
// after which every step is zero, and a long run of accepted trials underflows
// it to zero, from which no factor of ten brings it back. Within the range a
// rejected trial at the largest damping would be repeated bit for bit, so the
// optimisers end there instead.

#include <algorithm>
#include <cstddef>
#include <cstring>

constexpr double kLmMinDamping = 1e-32;
constexpr double kLmMaxDamping = 1e32;

// The damping after a rejected (or singular) trial.
inline double lmRaiseDamping(double damping) {
    return std::min(damping * 10.0, kLmMaxDamping);
}

// The damping after an accepted trial.
inline double lmLowerDamping(double damping) {
    return std::max(damping / 10.0, kLmMinDamping);
}

// True when the trial holds exactly the current values, bit for bit. Such a
// trial has the current error and is rejected, and more damping only shortens
// the step, so the run ends there. (Rounding can, rarely, let a later and
// shorter step move one parameter by a unit in the last place, where a
// direction of the problem has no curvature, as the scale of a homogeneous
// point.)
inline bool lmTrialChangesNothing(const double* trial, const double* current, std::size_t count) {
    return count == 0 || std::memcmp(trial, current, count * sizeof(double)) == 0;
}
