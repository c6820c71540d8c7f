#pragma once

namespace poisson6 {

// Roots of a*t^2 + b*t + c = 0 as (real, imaginary) pairs written to roots[0..1]; returns how
// many were written.
// - |a| <= eps: the linear equation; 0 roots when also |b| <= eps, else the single root -c/b.
// - Otherwise 2 roots: a conjugate pair (m, -s), (m, +s) for a negative discriminant, else
//   (-b - sqrt(D)) / 2a first and (-b + sqrt(D)) / 2a second, so for negative a the larger root
//   comes first. A double root is written twice.
int solveQuadratic(double a, double b, double c, double roots[2][2], double eps);

}  // namespace poisson6
