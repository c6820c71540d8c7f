#pragma once

// Direct estimators of plane and projective transforms between corresponding
// point sets S and D (packed 2D points of two doubles, or 3D points of three),
// with RANSAC wrappers. A 3x3 transform H maps (x, y) to
// ((h00·x + h01·y + h02)/w, (h10·x + h11·y + h12)/w), w = h20·x + h21·y + h22;
// the 4x4 one does the same in 3D. Matrices are row-major. A mask holds one
// byte per point: non-zero is used (input) or an inlier (output); a null mask
// uses every point. Estimators return false with H untouched.

// Linear estimate (DLT) with the destination points normalised; h22 = 1. False
// with fewer than 4 points, when the destination points do not spread on both
// axes, or when the solution maps to infinity (h22 would be 0).
bool estimateHomography(double* H, const double* S, const double* D, int count, const unsigned char* mask);

// u = a·x − b·y + tx, v = b·x + a·y + ty in closed form. False with fewer than
// 2 points or coincident source points.
bool estimateSimilarity2D(double* H, const double* S, const double* D, int count, const unsigned char* mask);

// Affine map from the centred normal equations. False with no point or with
// collinear or coincident source points.
bool estimateAffine2D(double* H, const double* S, const double* D, int count, const unsigned char* mask);

// 4x4 projective map of 3D points (DLT, destination normalised); h33 = 1.
// False with fewer than 5 points, when the destination points do not spread on
// every axis, or when h33 would be 0.
bool estimateProjective3D(double* H, const double* S, const double* D, int count, const unsigned char* mask);

// Sets mask[i] to 1 when H maps s_i strictly closer than threshold to d_i and
// to 0 otherwise; returns the number of entries that changed.
int updateHomographyInliers(const double* H, const double* S, const double* D, int count, unsigned char* mask,
                            double threshold);

// RANSAC over samples of 4 (homography) or 2 (similarity) points; at most 1000
// trials, fewer for 0 < confidence < 1. Writes the best transform and, when a
// mask is given and a model was found, its inliers. Returns the inlier count;
// 0 when count is below the sample size.
int ransacHomography(double* H, const double* S, const double* D, int count, unsigned char* mask,
                     double threshold, double confidence);
int ransacSimilarity2D(double* H, const double* S, const double* D, int count, unsigned char* mask,
                       double threshold, double confidence);

// Multiplies every element of the 3x3 matrix M by factor in place; returns M.
double* scaleMatrix3x3(double* M, double factor);
