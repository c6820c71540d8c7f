#pragma once

// Operations on the fundamental matrix of an image pair. F is nine doubles
// row-major with x2ᵀ·F·x1 = 0 for x1 = (x, y, 1) of the first image and x2 of
// the second; F·x1 is the epipolar line of x1 in the second image. Point sets
// are n packed (x, y) pairs, one array per image; a mask holds one byte per
// correspondence (non-zero: used on input, inlier on output). Projection
// matrices are twelve doubles row-major.

// F of the cameras P1 (first image) and P2 (second image): F[i][j] is the
// determinant of rows i+1, i+2 of P2 and j+1, j+2 of P1 (indices cyclic). For
// P1 = [I | 0], P2 = [R | t] this is [t]×R.
void fundamentalFromCameras(double* F, const double* P1, const double* P2);

// Unit epipoles: F·e1 = 0 (first image), e2ᵀ·F = 0 (second image). Either
// output may be null; only the requested side is computed.
void epipoles(const double* F, double* e1, double* e2);

// A camera pair that realises F: P1 = [I | 0], P2 = [[e2]×F | e2].
void canonicalCamerasFromFundamental(const double* F, double* P1, double* P2);

// Sets mask[i] to 1 when x2 lies closer than threshold to the line F·x1 and x1
// closer than threshold to the line Fᵀ·x2 (strict), else to 0. Returns the
// number of entries that changed between zero and non-zero.
int markEpipolarInliers(const double* F, const double* x1, const double* x2, int n, unsigned char* mask,
                        double threshold);

// markEpipolarInliers with the F of the two cameras.
int markEpipolarInliersFromCameras(const double* P1, const double* P2, const double* x1, const double* x2,
                                   int n, unsigned char* mask, double threshold);

// The three-view counterpart: markTrifocalInliers (trifocal.h) with the tensor
// of the cameras P1, P2, P3 and image points x1, x2, x3.
int markTrifocalInliersFromCameras(const double* P1, const double* P2, const double* P3, const double* x1,
                                   const double* x2, const double* x3, int n, unsigned char* mask,
                                   double threshold);

// Sum of (x2ᵀ·F·x1)² over the used correspondences (all when mask is null).
double algebraicEpipolarError(const double* F, const double* x1, const double* x2, int n,
                              const unsigned char* mask);

// out = H·(x, y, 1), respectively Hᵀ·(x, y, 1).
void mapPoint(const double* H, double x, double y, double* out);
void mapPointTransposed(const double* H, double x, double y, double* out);

// E = [t]×·R.
void essentialFromTranslationRotation(double* E, const double* R, const double* t);

// Focal lengths of both cameras from F, for principal points at the image
// origin and square pixels. Either output may be null. False, writing nothing,
// when the configuration has no real solution or an epipole lies on an image
// axis through the origin in a way that leaves the focal length undetermined.
bool focalLengthsFromFundamental(const double* F, double* f1, double* f2);
