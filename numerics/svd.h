#pragma once

// Singular value decomposition of dense row-major matrices (Golub–Reinsch:
// Householder bidiagonalisation, then implicitly shifted QR sweeps).
//
// The factors come out transposed: row i of U and row i of V are the left and
// right singular vectors of w[i], and w is sorted in descending order, so the
// null vector of a rank-deficient matrix is always the last row of V. For
// m >= n, A = (first n columns of Uᵀ) · diag(w) · V.

// Any shape. A is m×n with row stride lda. w receives min(m, n) values; U (if
// not null) m rows of m values, stride ldu; V (if not null) n rows of n values,
// stride ldv. work holds 2·min(m, n) doubles. A tall or square A is destroyed;
// a wide one (m < n) is decomposed through a transposed copy and left intact.
void computeSvd(double* A, int lda, int m, int n, double* w, double* U, int ldu, double* V, int ldv,
                double* work);

// The decomposition proper; requires m >= n. A is destroyed; w gets n values.
void svdDecompose(double* A, int lda, int m, int n, double* w, double* U, int ldu, double* V, int ldv,
                  double* work);

// Minimum-norm least-squares solution X (n×nb, stride ldx) of A·X = B from a
// decomposition of the m×n matrix A made by computeSvd. B is m×nb with stride
// ldb; when B is null, nb is taken as m and B as the identity, giving the
// pseudo-inverse. Singular values not above 2^-51 times their sum count as
// zero. work holds nb doubles.
void svdBackSubstitute(int m, int n, const double* w, const double* U, int ldu, const double* V, int ldv,
                       const double* B, int ldb, int nb, double* X, int ldx, double* work);

// The same operation under the name the lens calibration knows it by.
inline void solveSvd(int m, int n, const double* w, const double* U, int ldu, const double* V, int ldv,
                     const double* B, int ldb, int nb, double* X, int ldx, double* work) {
    svdBackSubstitute(m, n, w, U, ldu, V, ldv, B, ldb, nb, X, ldx, work);
}

// The same operation under the name the solver code knows it by.
inline void svdPseudoInverse(int m, int n, const double* w, const double* U, int ldu, const double* V,
                             int ldv, const double* B, int ldb, int nb, double* X, int ldx, double* work) {
    svdBackSubstitute(m, n, w, U, ldu, V, ldv, B, ldb, nb, X, ldx, work);
}
