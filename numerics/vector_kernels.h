#pragma once

// Level-1 vector operations on doubles with the argument conventions of the
// BLAS routines of the same role: a count n and vectors given by their first
// element and a signed element increment. For a negative increment the vector
// is walked from its far end: element i sits (n - 1 - i) * |inc| past the start.

// x[i] = alpha * x[i]. Nothing when n < 1 or incx < 1.
void vectorScale(int n, double alpha, double* x, int incx);

// y[i] += alpha * x[i]. Nothing when n < 1 or alpha == 0 (x is then not read).
void vectorAxpy(int n, double alpha, const double* x, int incx, double* y, int incy);

// Sum of x[i] * y[i]; 0 when n < 1. The summation order depends on the code
// path, so results may differ from a plain loop in the last bits.
double vectorDot(int n, const double* x, int incx, const double* y, int incy);

// y[i] = x[i]. Nothing when n < 1.
void vectorCopy(int n, const double* x, int incx, double* y, int incy);

// Exchanges x[i] and y[i]. Nothing when n < 1.
void vectorSwap(int n, double* x, int incx, double* y, int incy);

// The unit-increment code paths behind vectorAxpy and vectorDot, callable on
// their own so that tests can hold them against each other. The SSE2 variants
// need 8-byte aligned vectors and a processor with SSE2.
namespace vector_kernels_detail {
// The order every unit-increment dot product sums in, whatever its form or the alignment: four
// partial sums by index mod 4, the tail added to the first, then (s0 + s1) + (s2 + s3). Inline
// for the fixed-size solvers, which repeat vectorDot's bits without a call.
inline double dotInFourSums(int n, const double* x, const double* y) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i] * y[i];
        s1 += x[i + 1] * y[i + 1];
        s2 += x[i + 2] * y[i + 2];
        s3 += x[i + 3] * y[i + 3];
    }
    for (; i < n; ++i)
        s0 += x[i] * y[i];
    return (s0 + s1) + (s2 + s3);
}
void axpyUnrolled(int n, double alpha, const double* x, double* y);
double dotUnrolled(int n, const double* x, const double* y);
bool haveSse2Kernels();
void axpySse2(int n, double alpha, const double* x, double* y);
double dotSse2(int n, const double* x, const double* y);
}  // namespace vector_kernels_detail
