#pragma once

// Robust estimation of the epipolar geometry of an image pair from
// correspondences with outliers. Conventions as in epipolar.h: the model M is
// row-major with x2ᵀ·M·x1 = 0, points are packed (x, y), rays packed
// (x, y, z).
//
// All four return the inlier count of the selected model, 0 when there is
// none. The output matrix is written only when a model better than every one
// before is found, so it keeps its content when none is. The mask, when given,
// is output only: it is rewritten (1 inlier, 0 outlier) when a model was
// found and left alone otherwise. Fewer than eight correspondences give 0.
//
// A correspondence is an inlier when x2 lies closer than t2 to its epipolar
// line M·x1 and x1 closer than t1 to the line Mᵀ·x2 (strict). A confidence p
// in (0, 1) lowers the trial limit of 500 to log(1 − p)/log(1 − wˢ) for the
// inlier ratio w of the best model; outside that interval the limit stays.
// Samples come from the calling thread's random15 generator.

// RANSAC over the seven-point solver.
int ransacFundamentalSevenPoint(double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                                double threshold, double confidence);

// Least median of squared epipolar distances over the seven-point solver, then
// eight-point refits on the inliers while their number grows.
int lmedsFundamental(double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                     double threshold, double confidence);

// RANSAC over the five-point solver on normalised image points, with
// threshold t1 in the first image and t2 in the second.
int ransacEssentialFivePoint(double* E, const double* x1, const double* x2, int n, unsigned char* mask,
                             double t1, double t2, double confidence);

// The same on bearing rays; the full 3-vectors enter the error test.
int ransacEssentialFivePointRays(double* E, const double* rays1, const double* rays2, int n,
                                 unsigned char* mask, double t1, double t2, double confidence);
