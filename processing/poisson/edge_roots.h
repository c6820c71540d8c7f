#pragma once

// Where the implicit function crosses the iso-value along one edge of a leaf, from the values x0,
// x1 at its two ends (t = 0 and t = 1) and, when known, the slopes g0, g1 there (derivatives with
// respect to t, that is the gradient component along the edge times the edge's length).
//
// The end slopes are scaled so that their mean is the secant slope x1 - x0 while keeping their
// ratio (in double: M = (x1 - x0) / ((g0 + g1) / 2), d0 = g0 M, d1 = g1 M). The cubic Hermite
// interpolant of (x0, d0) and (x1, d1) then has no cubic term, so it is the quadratic
// Q(t) = x0 + d0 t + (3 (x1 - x0) - d1 - 2 d0) t^2, whose real roots of Q(t) = isoValue (imaginary
// part within 1e-6) that lie in [0, 1] are averaged in single precision. Without slopes, with
// g0 + g1 = 0 (no finite fit) or without a root in [0, 1], t is the linear crossing
// (x0 - iso) / (x0 - x1). A t outside [0, 1] writes "[WARNING] Bad average root: <t>" and
// "\t(<x0> <x1>) , (<d0> <d1>) (<iso>)" to standard error (printf's %f; d0 = d1 = 0 when there was
// no fit) and is clamped into [0, 1].

namespace poisson6 {

float fitEdgeRoot(float x0, float x1, float g0, float g1, bool withSlopes, float isoValue);

}  // namespace poisson6
