#pragma once

// Pinhole projection matrices: P (twelve doubles, three rows of four) =
// K·R·[I | −C] with K the upper-triangular intrinsic matrix, R a rotation and C
// the camera centre. 3x3 matrices are nine doubles and vectors three doubles,
// all row-major.

// P = [K·R | −K·R·C]. An absent K or R counts as the identity, an absent C as
// the origin. False only when P is absent.
bool composeProjectionMatrix(double* P, const double* K, const double* R, const double* C);

// Splits P into K, R (a proper rotation) and C, with K·R equal to the left 3x3
// block M. K has a positive diagonal exactly when det(M) > 0 (otherwise it is
// negated so that R stays a rotation). When M is singular the camera has no
// finite centre and C is set to NaN. Always returns true.
bool decomposeProjectionMatrix(const double* P, double* K, double* R, double* C);

// Rescales P in place so that its intrinsic matrix has 1 at the bottom right;
// P and −P normalise to the same matrix. Returns true.
bool normalizeProjectionMatrix(double* P);

// C = −M⁻¹·p (p the last column); NaN when M is singular. Returns true.
bool projectionMatrixCenter(const double* P, double* C);

// Re-express the cameras in the frame of the first one, which becomes
// [K1 | 0]; world points map by X' = R1·(X − C1) and keep their images.
bool canonicalizeCameraPair(double* P1, double* P2);
bool canonicalizeCameraTriple(double* P1, double* P2, double* P3);

// out = A·B for B 3x4 and A 3x3; with out null the product replaces B. Formed
// in a temporary, so out may alias an operand.
void multiply3x3By3x4(double* B, const double* A, double* out);

// out = P·T for P 3x4 and T 4x4; with out null the product replaces P.
void multiply3x4By4x4(double* P, const double* T, double* out);
