#pragma once

// Gold-standard refinement of a fundamental matrix: the reprojection error of
// the correspondences is minimised over a projective camera pair [I | 0], P2
// and the points, with the sparse optimiser. F is nine doubles row-major with
// x2ᵀ·F·x1 = 0; point sets are n packed (x, y) pairs; a mask holds one byte per
// correspondence (non-zero: used), null uses all.

#include "numerics/sparse_problem.h"

// Refines F in place, scaled to unit Frobenius norm; the result has rank 2.
// tolerance bounds the relative parameter change at which the optimiser stops,
// maxIterations its trial steps. A correspondence whose start point lies in the
// first camera's principal plane cannot be expressed as (x, y, 1, r) and is
// left out. False, with F untouched, only when the camera pair yields a zero
// matrix (F itself zero, so no pair realises it).
bool refineFundamentalGoldStandard(double* F, const double* x1, const double* x2, int n,
                                   const unsigned char* mask, double tolerance, int maxIterations);

// Callbacks of the problem: the shared block is the twelve entries of P2
// row by row, a point is (x, y, r) standing for (x, y, 1, r); predictions per
// point are (x1, y1, x2, y2).
int projectiveTwoViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                               double* predictions);
int projectiveTwoViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                              double* jacobian);
