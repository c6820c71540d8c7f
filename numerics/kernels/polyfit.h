#pragma once

// Transposed products of row-major double matrices, and a weighted polynomial
// fit built on them.
//
// A is rows x cols with row stride lda. The optional offset D is subtracted
// from A first: with dCols >= cols it is a full matrix of A's shape (stride
// ldd); with fewer columns its first column holds one value per row, taken
// from every element of that row. The result R is exactly symmetric.

// R (cols x cols, stride ldr) = scale * (A - D)^T (A - D).
void multiplyTransposedLeft(const double* A, int lda, double* R, int ldr, const double* D, int ldd, int cols,
                            int rows, int dCols, double scale);

// R (rows x rows, stride ldr) = scale * (A - D) (A - D)^T.
void multiplyTransposedRight(const double* A, int lda, double* R, int ldr, const double* D, int ldd, int cols,
                             int rows, int dCols, double scale);

// The left product under the name the estimators know it by.
inline void multiplyTransposed(const double* A, int lda, double* R, int ldr, const double* D, int ldd,
                               int cols, int rows, int dCols, double scale) {
    multiplyTransposedLeft(A, lda, R, ldr, D, ldd, cols, rows, dCols, scale);
}

// Fits c[0] + c[1] x + ... + c[degree] x^degree to (x[i], y[i]) minimising
// sum_i w_i^2 (p(x_i) - y_i)^2 with w_i = 1 / (sigma[i] + 2^-52), or w_i = 1
// when sigma is null. Returns false, writing nothing, for fewer samples than
// coefficients or a system too ill-conditioned to solve.
bool fitPolynomialWeighted(const double* x, const double* y, const double* sigma, int count, double* coeffs,
                           int degree);
