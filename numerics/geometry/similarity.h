#pragma once

#include <cstddef>
#include <cstdint>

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

// RANSAC with a threshold per pair, the scale always estimated: pair i is an inlier when its
// distance after mapping is strictly below thresholds[i] (in target units). Samples of three
// distinct pairs; at most 1000 trials, the limit lowered to log(1 − confidence) / log(1 − w³)
// for the best inlier ratio w so far when 0 < confidence < 1; stops once every pair is an
// inlier; ties keep the earlier transform. Writes T and, when mask is given, the inliers of T,
// only when a transform with an inlier was found; returns its inlier count, 0 when count < 3
// (nothing written) or no sample gave one.
std::uint64_t ransacSimilarityTransform(double* T, const double* P, const double* Q, std::size_t count,
                                        unsigned char* mask, const double* thresholds, double confidence);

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
