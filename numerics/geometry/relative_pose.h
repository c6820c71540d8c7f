#pragma once

// The camera pair of an epipolar geometry: P1 = K1·[I | 0] and, of the four
// decompositions of E = K2ᵀ·F·K1, the second camera that puts the most used
// correspondences in front of both (ties go to the earlier candidate). The
// translation of P2 has unit length (K2 aside). Projection matrices are twelve
// doubles row-major, K1 and K2 nine; the mask is optional (null: all used).
// With identity intrinsic matrices F is the essential matrix itself.

// For image points (x, y): a vote when the triangulated point has positive
// depth in both cameras. Returns true.
bool relativePoseFromFundamental(const double* F, double* P1, double* P2, const double* K1, const double* K2,
                                 const double* x1, const double* x2, int n, const unsigned char* mask);

// For bearing rays (x, y, z): a vote when the reprojected directions point the
// way of the observed rays in both cameras. Returns true.
bool relativePoseFromFundamentalRays(const double* F, double* P1, double* P2, const double* K1,
                                     const double* K2, const double* rays1, const double* rays2, int n,
                                     const unsigned char* mask);
