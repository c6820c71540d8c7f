#pragma once

// Bundle refinement of two or three calibrated views: the relative poses of the
// cameras and the points they observe are refined together by minimising the
// reprojection error with the sparse optimiser, the intrinsic matrices staying
// fixed. Cameras are 3x4 projection matrices K·R·[I | −C] (twelve doubles,
// row-major); point sets are n packed (x, y) pairs, one array per view; a mask
// holds one byte per correspondence (non-zero: used), null uses all.
//
// The refinement works in the first camera's frame: camera 1 is K1·[I | 0]
// and stays fixed, camera k is Kk·R(rotk)·[I | −Ck] with rotk an angle-axis
// vector. A point is (x, y, r), the homogeneous point (x, y, 1, r) in the first
// camera's frame, r being its inverse depth.

#include "numerics/sparse_problem.h"

// Refines P2 against P1 and returns true. On return P1 = [K1 | 0] and P2 is the
// refined second camera in the first camera's frame. tolerance bounds the
// relative parameter change at which the optimiser stops, maxIterations its
// trial steps. A correspondence whose start point lies in the first camera's
// principal plane cannot be expressed by (x, y, r) and is left out.
bool refineTwoViewCalibrated(double* P1, double* P2, const double* x1, const double* x2, int n,
                             const unsigned char* mask, double tolerance, int maxIterations);

// The same for three views: P1 = [K1 | 0], P2 and P3 refined in its frame.
bool refineThreeViewCalibrated(double* P1, double* P2, double* P3, const double* x1, const double* x2,
                               const double* x3, int n, const unsigned char* mask, double tolerance,
                               int maxIterations);

// Callbacks of the two problems. Shared parameters are (rot2, C2), and
// (rot2, C2, rot3, C3) for three views; the user data holds K1, K2 (and K3),
// nine doubles each, one after the other. Predictions per point are
// (x1, y1, x2, y2) and (x1, y1, x2, y2, x3, y3).
int twoViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                     double* predictions);
int twoViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                    double* jacobian);
int threeViewResiduals(const SparseProblem* problem, const double* shared, const double* points,
                       double* predictions);
int threeViewJacobian(const SparseProblem* problem, const double* shared, const double* points,
                      double* jacobian);
