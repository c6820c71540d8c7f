#pragma once

// 3D similarity transforms between corresponding point sets. Points are three
// doubles, packed; the source set P and target set Q correspond by index. A
// transform is a 4x4 row-major matrix [s·R t; 0 0 0 1] mapping p to s·R·p + t;
// the robust estimators and the inlier update read only its first three rows.
// A mask holds one byte per point: non-zero takes part (input) or is an inlier
// (output).

// Weighted least squares over the points in use (all when mask is null; every
// weight 1 when weights is null). R is always a proper rotation; the scale is
// the ratio of the weighted spreads, and 1 without withScale. False, with T
// untouched, when fewer than 3 points take part, or when the scale is asked
// for and the source points all coincide (no finite scale).
bool estimateSimilarityTransform(double* T, const double* P, const double* Q, int count,
                                 const unsigned char* mask, bool withScale, const double* weights);

// RANSAC over samples of three points: inliers lie strictly closer than
// threshold to their target. At most 1000 trials, fewer for 0 < confidence < 1.
// Writes the best transform and (when mask is given and some model was found)
// its inlier mask; returns its inlier count, 0 when count < 3 or no sample gave
// a transform.
int ransacSimilarityTransform(double* T, const double* P, const double* Q, int count, unsigned char* mask,
                              double threshold, double confidence, bool withScale);

// Least median of squares over 1000 samples of three points. Inliers are the
// points whose squared residual is below three times the best median (those
// fitted exactly when that median is 0). Returns their count; 0, with T and
// mask untouched, when count < 3.
int lmedsSimilarityTransform(double* T, const double* P, const double* Q, int count, unsigned char* mask,
                             bool withScale);

// Sets mask[i] to 1 when |T·p_i − q_i| < threshold and to 0 otherwise; returns
// the number of entries that changed between zero and non-zero.
int updateTransformInliers(const double* T, const double* P, const double* Q, int count, unsigned char* mask,
                           double threshold);
