#pragma once

// Minimal relative orientation of two calibrated views from five
// correspondences: every essential matrix E (up to ten, nine doubles each,
// row-major, consecutive) with q2ᵀ·E·q1 = 0 for the five pairs. The matrices
// are not normalised; callers score them against their data. Allocation-free
// and reentrant.

// Points are five (x, y) pairs per view, taken as (x, y, 1). Returns the number
// of matrices written, 0 to 10 (0 also for degenerate samples).
int fivePointEssential(double* out, const double* points1, const double* points2);

// The same for five homogeneous points or rays (x, y, z) per view.
int fivePointEssentialRays(double* out, const double* rays1, const double* rays2);

// The names the two-view estimators call them by.
inline int essentialFivePoint(double* out, const double* points1, const double* points2) {
    return fivePointEssential(out, points1, points2);
}
inline int essentialFivePointRays(double* out, const double* rays1, const double* rays2) {
    return fivePointEssentialRays(out, rays1, rays2);
}
