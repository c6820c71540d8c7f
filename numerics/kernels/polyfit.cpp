/*
 * Forms scaled products of a matrix with its own transpose, and solves weighted polynomial least
 * squares through them. Both products first copy the offset-corrected matrix into contiguous
 * storage, compute the upper triangle with one dot-product routine and copy it to the lower one.
 * The fit builds a weighted design matrix, gets its normal matrix from the left product, and
 * solves by singular value decomposition after a conditioning test.
 */
#include "numerics/kernels/polyfit.h"

#include <cstddef>
#include <vector>

#include "numerics/svd.h"

namespace {

// Four independent partial sums let the additions overlap instead of waiting on one another. The 0
// .. 3 leftover elements go into s0: for n = 7 the first loop takes 0 .. 3 and the second takes 4
// .. 6. An n of 0 gives 0.
double dot(const double* a, const double* b, int n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Element (row, col) of A - D.
struct Centred {
    const double* A;
    int lda;
    // Null means no offset, in which case ldd and perRow are not used.
    const double* D;
    int ldd;
    bool perRow;

    double operator()(int row, int col) const {
        // Widening before the multiplication keeps the row offset from overflowing int on large
        // matrices.
        const double a = A[static_cast<std::ptrdiff_t>(row) * lda + col];
        if (!D)
            return a;
        return a - D[static_cast<std::ptrdiff_t>(row) * ldd + (perRow ? 0 : col)];
    }
};

// Copying rather than recomputing makes the two halves bit-identical. Entries past column n - 1 in
// a row are left alone.
void mirrorUpper(double* R, int ldr, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            R[static_cast<std::ptrdiff_t>(i) * ldr + j] = R[static_cast<std::ptrdiff_t>(j) * ldr + i];
}

}  // namespace

void multiplyTransposedLeft(const double* A, int lda, double* R, int ldr, const double* D, int ldd, int cols,
                            int rows, int dCols, double scale) {
    if (cols <= 0)
        return;
    const Centred m{A, lda, D, ldd, dCols < cols};
    // A - D is copied in full before R is first written. With zero rows the dot products are empty
    // and R is filled with zeros.
    std::vector<double> columns(static_cast<std::size_t>(cols) * (rows > 0 ? rows : 0));
    // Columns of A - D laid out contiguously so the dot products run on
    // unit-stride data.
    for (int j = 0; j < cols; ++j)
        for (int k = 0; k < rows; ++k)
            columns[static_cast<std::size_t>(j) * rows + k] = m(k, j);
    for (int j = 0; j < cols; ++j) {
        const double* cj = columns.data() + static_cast<std::size_t>(j) * rows;
        for (int i = j; i < cols; ++i)
            R[static_cast<std::ptrdiff_t>(j) * ldr + i] =
                scale * dot(cj, columns.data() + static_cast<std::size_t>(i) * rows, rows);
    }
    mirrorUpper(R, ldr, cols);
}

void multiplyTransposedRight(const double* A, int lda, double* R, int ldr, const double* D, int ldd, int cols,
                             int rows, int dCols, double scale) {
    if (rows <= 0)
        return;
    const Centred m{A, lda, D, ldd, dCols < cols};
    const int n = cols > 0 ? cols : 0;
    // Rows are already contiguous in A, but this copy drops the stride padding and applies the
    // offset once per element rather than once per product.
    std::vector<double> centred(static_cast<std::size_t>(rows) * n);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < n; ++k)
            centred[static_cast<std::size_t>(i) * n + k] = m(i, k);
    for (int i = 0; i < rows; ++i) {
        const double* ri = centred.data() + static_cast<std::size_t>(i) * n;
        for (int j = i; j < rows; ++j)
            R[static_cast<std::ptrdiff_t>(i) * ldr + j] =
                scale * dot(ri, centred.data() + static_cast<std::size_t>(j) * n, n);
    }
    mirrorUpper(R, ldr, rows);
}

bool fitPolynomialWeighted(const double* x, const double* y, const double* sigma, int count, double* coeffs,
                           int degree) {
    if (degree < 0)
        return false;
    const int m = degree + 1;
    if (count < m)
        return false;

    std::vector<double> design(static_cast<std::size_t>(count) * m);
    std::vector<double> rhs(m, 0.0);
    for (int i = 0; i < count; ++i) {
        // The small term keeps a zero deviation from dividing by zero; such a sample gets a weight
        // of about 2^52 instead.
        const double w = sigma ? 1.0 / (sigma[i] + 2.220446049250313e-16) : 1.0;
        double* row = design.data() + static_cast<std::size_t>(i) * m;
        double power = 1.0;
        for (int k = 0; k < m; ++k) {
            row[k] = w * power;
            // row[k] already carries one factor w, so the second makes w squared, matching the
            // normal matrix. For points (1, 2) and (3, 8) with unit weights and degree 1, rhs is
            // {10, 26} and the normal matrix {2, 4; 4, 10}, solved by -1 and 3.
            rhs[k] += w * row[k] * y[i];
            power *= x[i];
        }
    }

    std::vector<double> normal(static_cast<std::size_t>(m) * m);
    multiplyTransposedLeft(design.data(), m, normal.data(), m, nullptr, 0, m, count, 0, 1.0);

    std::vector<double> values(m), u(static_cast<std::size_t>(m) * m), v(static_cast<std::size_t>(m) * m),
        work(2 * static_cast<std::size_t>(m));
    computeSvd(normal.data(), m, m, m, values.data(), u.data(), m, v.data(), m, work.data());
    // Comparing the last singular value with the sum makes the test independent of the data's
    // scale; it relies on the smallest value coming last. Four samples all at x = 2 give {4, 8; 8,
    // 16}, with singular values 20 and 0, and are refused.
    double sum = 0.0;
    for (double s : values)
        sum += s;
    // Written so that a NaN singular value also refuses the fit.
    if (!(values[m - 1] > 4.440892098500626e-16 * sum))
        return false;

    // coeffs is first handed out here, after every refusal, so a false return leaves it unchanged.
    svdBackSubstitute(m, m, values.data(), u.data(), m, v.data(), m, rhs.data(), 1, 1, coeffs, 1,
                      work.data());
    return true;
}
