#pragma once

// Placing a 3D point from its images in cameras with known 3x4 projection
// matrices (twelve doubles, row-major). Image points are (x, y); homogeneous
// points or rays are (x, y, w); lists of cameras and points are packed.
//
// A null camera stands for the canonical [I | 0]. Results are homogeneous
// 4-vectors X = (X, Y, Z, W), written to the first argument:
// - the linear routines return the unit-length null vector of the stacked
//   constraints x·P3 − P1, y·P3 − P2 (sign as the SVD gives it);
// - the inverse-depth routines return (X, Y, 1, W): with a canonical first
//   camera the point scaled to unit depth, W its inverse depth, so that
//   distant points stay finite.

// Linear two-view triangulation of image points p (camera P) and q (camera Q).
// Always true.
bool triangulateTwoViews(double* X, const double* P, const double* Q, const double* p, const double* q);

// The same with homogeneous points or rays (x, y, w).
bool triangulateTwoRays(double* X, const double* P, const double* Q, const double* p, const double* q);

// Linear three-view triangulation. Always true.
bool triangulateThreeViews(double* X, const double* P1, const double* P2, const double* P3, const double* p1,
                           const double* p2, const double* p3);

// n views: cameras holds n packed 3x4 matrices, points n packed (x, y). Solves
// the 4x4 normal matrix, so the cost beyond accumulation does not grow with n.
// With no views the result is (0, 0, 0, 1). Always true.
bool triangulateViews(double* X, int n, const double* cameras, const double* points);

// As triangulateViews with n packed homogeneous points (x, y, w).
bool triangulatePoint(double* X, int n, const double* cameras, const double* points);

// Least squares over (X, Y, W) with Z fixed to 1; result (X, Y, 1, W). False,
// with X untouched, when the 3x3 normal matrix is singular (e.g. coincident
// centres or an image point on the camera's line at infinity).
bool triangulateInverseDepthTwoViews(double* X, const double* P, const double* Q, const double* p,
                                     const double* q);
bool triangulateInverseDepthThreeViews(double* X, const double* P1, const double* P2, const double* P3,
                                       const double* p1, const double* p2, const double* p3);

// Optimal two-view triangulation: moves p and q the least distance that makes
// them satisfy the epipolar constraint of P and Q, then triangulates linearly.
// Always true.
bool triangulateOptimalTwoViews(double* X, const double* P, const double* Q, const double* p,
                                const double* q);

// Levenberg-Marquardt on the reprojection error over the four homogeneous
// coordinates of X (in: start, out: result). tolerance bounds the relative
// change of X at which the optimiser stops, maxSteps its trial steps. True
// when the optimiser succeeds.
bool refinePointTwoViews(double* X, const double* P, const double* Q, const double* p, const double* q,
                         double tolerance, int maxSteps);
bool refinePointThreeViews(double* X, const double* P1, const double* P2, const double* P3, const double* p1,
                           const double* p2, const double* p3, double tolerance, int maxSteps);
bool refinePoint(double* X, int n, const double* cameras, const double* points, double tolerance,
                 int maxSteps);
