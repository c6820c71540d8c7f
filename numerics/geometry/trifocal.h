#pragma once

// Geometry of three uncalibrated views. A camera is a 3x4 projection matrix
// (twelve doubles, row-major). A trifocal tensor is 27 doubles: three 3x3
// slices S1, S2, S3 one after the other, each row-major; slice i, element
// (j, k) is the determinant of rows i+1 and i+2 of P1 (cyclic), row k of P3 and
// row j of P2, which is the textbook tensor up to one common sign. Image points
// are (x, y) pairs; point triples are three parallel arrays of n points, with
// an optional byte mask (non-zero: use the triple).
//
// Nothing here throws or prints (except the optimiser's progress at non-zero
// optimizerVerbosity). Degenerate data (collinear points, coincident cameras)
// propagates as non-numbers.

// The tensor of three cameras. Returns true.
bool trifocalFromCameras(double* T, const double* P1, const double* P2, const double* P3);

// Unit epipoles e2 (view 2) and e3 (view 3): each the common null vector of the
// slices' left, respectively right, null vectors.
void trifocalEpipoles(const double* T, double* e2, double* e3);

// Cameras that realise T: P1 = [I | 0], P2 = [S1·e3 S2·e3 S3·e3 | e2],
// P3 = [(e3·e3ᵀ − I)·[S1ᵀ·e2 S2ᵀ·e2 S3ᵀ·e2] | e3], with S the slices of T
// scaled to unit norm. They equal the cameras T was made of up to a
// projective transformation of space.
void camerasFromTrifocal(const double* T, double* P1, double* P2, double* P3);

// Triangulates the point of the triple in the three cameras and returns the
// largest of its three squared reprojection errors.
double trifocalPointError(const double* P1, const double* P2, const double* P3, const double* x1,
                          const double* x2, const double* x3);

// flags[i] = 1 when threshold² > trifocalPointError of triple i in the cameras
// of T, else 0. Returns the number of flags that changed between zero and
// non-zero.
int trifocalClassify(const double* T, const double* x1, const double* x2, const double* x3, int n,
                     unsigned char* flags, double threshold);

// trifocalClassify under the name the epipolar operations use.
int markTrifocalInliers(const double* T, const double* x1, const double* x2, const double* x3, int n,
                        unsigned char* mask, double threshold);

// Replaces T by the tensor of the same cameras in image coordinates mapped by
// x' = Hk·x in view k: slices are mixed by H1⁻¹ and each becomes H2·S·H3ᵀ.
// False, with T unchanged, when H1 is singular.
bool transformTrifocal(double* T, const double* H1, const double* H2, const double* H3);

// H (nine doubles) taking the four points (x, y) to (1, 0, 0), (0, 1, 0),
// (0, 0, 1) and (1, 1, 1), up to scale. Returns 1.
int homographyToBasis(const double* points, double* H);

// P from six correspondences of homogeneous world points (4 doubles each) and
// image points (x, y): the null vector of the 12x12 linear system. Returns 1.
int cameraFromSixPoints(double* P, const double* worldPoints, const double* imagePoints);

// The tensors (27 doubles each, up to three, so T holds 81) of the six triples
// x1, x2, x3 (six points each), one per real root of the method's cubic.
// Returns their count, 1 to 3; 0 when the configuration gives no solution.
int trifocalSixPoint(double* T, const double* x1, const double* x2, const double* x3);

// Linear estimate from the used triples with algebraic minimisation on
// normalised coordinates. False, T untouched, with fewer than 7 used triples or
// when the points of a view all but coincide.
bool trifocalLinear(double* T, const double* x1, const double* x2, const double* x3, int n,
                    const unsigned char* mask);

// RANSAC over six-point samples drawn with the per-thread generator of
// random.h. Returns the number of inliers of the best tensor (written to T),
// or 0 (T untouched) when no sample reached 8 inliers or n < 7. flags, if not
// null, receives 1 for inliers and 0 for outliers when a tensor was found.
// confidence in (0, 1) lowers the iteration limit of 500 as inliers are found.
int trifocalRansac(double* T, const double* x1, const double* x2, const double* x3, int n,
                   unsigned char* flags, double threshold, double confidence);

// Minimises the reprojection error of the used triples over the second and
// third camera of T (the first fixed to [I | 0]) and the points, with the
// sparse optimiser's relative-change tolerance and iteration limit, and
// rebuilds T from the result. Returns true.
bool refineTrifocal(double* T, const double* x1, const double* x2, const double* x3, int n,
                    const unsigned char* mask, double tolerance, int maxIterations);
