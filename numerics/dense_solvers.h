#pragma once

// Small dense solvers for square systems A x = b in double precision. Matrices
// are n x n, row-major with row stride n; every function works in place on the
// caller's arrays and allocates nothing.

// Cholesky factorisation of a symmetric positive definite matrix. Lower: A = L Lt
// with L written over the lower triangle, reading only that triangle; upper:
// A = Ut U over the upper triangle. The other triangle is left as it was.
// n = 0 succeeds; a negative n, a null matrix or a pivot that is not positive
// fails (entries computed so far stay overwritten).
bool choleskyDecompose(double* A, int n, bool upper);

// Solves A x = b from a factor made by choleskyDecompose with the same
// orientation. The solution replaces b and is also copied to x. Fails, before
// touching b, when n < 1, a pointer is null or a diagonal entry of the factor
// is exactly 0.
bool choleskyBackSubstitute(const double* factor, double* b, int n, bool upper, double* x);

// choleskyDecompose (lower) then choleskyBackSubstitute: A holds L afterwards,
// b and x the solution. An empty system fails.
bool choleskySolve(double* A, double* b, double* x, int n);

// Gaussian elimination with partial pivoting that never gives up: a vanishing
// pivot leaves the corresponding solution component 0. A is overwritten by the
// eliminated matrix, b is left unchanged. False only for a null pointer.
bool gaussianEliminationSolve(double* A, const double* b, double* x, int n);

// As gaussianEliminationSolve, with the rows below each pivot updated in a
// parallel loop; the results are identical.
bool gaussianEliminationSolveParallel(double* A, const double* b, double* x, int n);

// LU decomposition with scaled partial pivoting (Crout) and the solve. A is
// replaced by its factors (unit lower triangle implied). indexBuffer must hold
// 12 * n bytes: n 32-bit pivot rows followed directly by n double row scales
// (starting at byte 4 * n, whatever its alignment). A zero pivot is replaced by
// 2^-52, so a singular matrix still yields a solution. Returns 0, with x holding
// b and A untouched, when a row is all zero; 0 for a null pointer; 1 otherwise.
int luDecomposeSolve(double* A, const double* b, double* x, int n, void* indexBuffer);
