// Fixed-size matrix and vector operations of the point-cloud code and of the processing code
// that projects points into cameras. Matrices are row-major; each operation writes its result
// into the caller's output and returns it.
#pragma once

// C = A·B for A 3x3 and B 3x4 (a camera's projection matrix from its intrinsic matrix and
// world-to-camera pose). Formed in a temporary, so C may be A or B.
double* matrixProduct3x4(const double* A, const double* B, double* C);

// r = M·v for M 4x4 and a 4-vector v; r must not share storage with v.
float* transformPoint4(const float* M, const float* v, float* r);

// (M·(p, 1)) divided by its fourth component, for M 4x4 and a 3-vector p; w = 0 is not tested
// and gives non-finite values. r must not share storage with p.
float* projectPoint(const float* M, const float* p, float* r);

// The 3x3 part of the 3x4 M applied to the direction d (no translation); r must not share
// storage with d.
float* transformDirection3x4(const float* M, const float* d, float* r);

// v / |v|, or the zero vector when |v| < 1e-20; the length is taken in double precision, so
// neither tiny nor huge components lose it. r may be v.
float* normalizeVector3(const float* v, float* r);

// Each of the sixteen elements narrowed to float, in order.
float* toFloatMatrix4(const double* M, float* r);
