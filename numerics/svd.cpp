/*
 * Computes singular value decompositions of row-major matrices and applies the pseudo-inverse they
 * give. Householder reflections reduce a tall or square matrix to bidiagonal form and are then
 * multiplied out into U and V, after which shifted QR sweeps remove the superdiagonal. A wide
 * matrix takes the same path as its transpose. U and V hold singular vectors as rows, so A =
 * Uᵀ·diag(w)·V over the first min(m, n) rows, and back substitution relies on that layout.
 */
#include "numerics/svd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;        // 2^-52
constexpr double kDropThreshold = 4.440892098500626e-16;  // 2^-51

// sqrt(a² + b²) without overflow or underflow of the squares.
double hypotSafe(double a, double b) {
    // Dividing the smaller magnitude by the larger keeps the ratio at most 1: 3e200 and 4e200 give
    // 4e200·sqrt(1 + 0.5625) = 5e200.
    a = std::fabs(a);
    b = std::fabs(b);
    if (a > b) {
        const double r = b / a;
        return a * std::sqrt(1.0 + r * r);
    }
    if (b != 0.0) {
        const double r = a / b;
        return b * std::sqrt(1.0 + r * r);
    }
    return 0.0;
}

// Replaces each pair (x, y) of rows a and b by (c·x + s·y, c·y − s·x).
void rotateRows(double* a, double* b, int len, double c, double s) {
    for (int k = 0; k < len; ++k) {
        const double x = a[k], y = b[k];
        a[k] = c * x + s * y;
        b[k] = c * y - s * x;
    }
}

// Turns the strided vector x (len values) into a Householder vector v such that
// (I + h·v·vᵀ)·x_original = alpha·e0, and returns h (0 for the identity, when x
// is all zero). alpha is g·scale with g of the opposite sign to x0.
double makeReflection(double* x, int len, std::ptrdiff_t stride, double& alpha) {
    // For x = (3, 4) the scale is 7, s = 25/49 and g = −5/7, so v = (8/7, 4/7), h = −49/40 and
    // alpha = −5. Applying the reflection to (3, 4) gives (3 − 8, 4 − 4) = (−5, 0).
    double scale = 0.0;
    for (int k = 0; k < len; ++k)
        scale += std::fabs(x[k * stride]);
    if (scale == 0.0) {
        alpha = 0.0;
        return 0.0;
    }
    double s = 0.0;
    for (int k = 0; k < len; ++k) {
        x[k * stride] /= scale;
        s += x[k * stride] * x[k * stride];
    }
    const double v0 = x[0];
    // With g opposite in sign to v0, both v0 − g and v0·g − s add magnitudes, so neither loses
    // digits to cancellation and h is negative.
    const double g = v0 >= 0.0 ? -std::sqrt(s) : std::sqrt(s);
    const double h = 1.0 / (v0 * g - s);
    x[0] = v0 - g;
    alpha = g * scale;
    return h;
}

void setIdentity(double* M, int ld, int n) {
    for (int i = 0; i < n; ++i) {
        double* row = M + static_cast<std::ptrdiff_t>(i) * ld;
        std::fill(row, row + n, 0.0);
        row[i] = 1.0;
    }
}

// Rows first..last of X (stride ld) times the reflection I + h·v·vᵀ acting on
// columns col..col+len−1.
void reflectRows(double* X, int ld, int first, int last, int col, const double* v, std::ptrdiff_t vstride,
                 int len, double h) {
    for (int r = first; r <= last; ++r) {
        double* row = X + static_cast<std::ptrdiff_t>(r) * ld + col;
        double t = 0.0;
        for (int k = 0; k < len; ++k)
            t += row[k] * v[k * vstride];
        t *= h;
        for (int k = 0; k < len; ++k)
            row[k] += t * v[k * vstride];
    }
}

}  // namespace

// Needs m >= n; otherwise, or when empty, it returns with the outputs unwritten. A is overwritten
// by the reflection vectors. U (m×m) and V (n×n) may each be null. work needs 2n doubles.
void svdDecompose(double* A, int lda, int m, int n, double* w, double* U, int ldu, double* V, int ldv,
                  double* work) {
    if (m <= 0 || n <= 0 || m < n)
        return;
    auto a = [A, lda](int i, int j) -> double& { return A[static_cast<std::ptrdiff_t>(i) * lda + j]; };

    // Reflection factors of both sides; small problems keep them on the stack.
    double stackFactors[64];
    std::vector<double> heapFactors;
    double* factors = stackFactors;
    if (2 * n > 64) {
        heapFactors.resize(2 * static_cast<std::size_t>(n));
        factors = heapFactors.data();
    }
    double* leftH = factors;
    double* rightH = factors + n;
    double* e = work;  // superdiagonal, e[0] stays 0
    double* products = work + n;
    std::fill(w, w + n, 0.0);
    std::fill(e, e + n, 0.0);

    // Householder bidiagonalisation. The reflection vectors stay in A: the left
    // one in column j below the diagonal, the right one in row j right of it.
    for (int j = 0; j < n; ++j) {
        // The new diagonal value goes to w[j] because a(j, j) now holds the first component of v.
        // It may be negative until the sweeps finish.
        const double hl = makeReflection(&a(j, j), m - j, lda, w[j]);
        leftH[j] = hl;
        rightH[j] = 0.0;
        if (hl != 0.0 && j + 1 < n) {
            // Two passes, t = h·vᵀ·A and then A += v·t, walk A along its rows instead of down its
            // columns.
            double* t = products + j + 1;
            const int cols = n - j - 1;
            std::fill(t, t + cols, 0.0);
            for (int i = j; i < m; ++i) {
                const double vi = a(i, j);
                const double* row = &a(i, j + 1);
                for (int k = 0; k < cols; ++k)
                    t[k] += vi * row[k];
            }
            for (int k = 0; k < cols; ++k)
                t[k] *= hl;
            for (int i = j; i < m; ++i) {
                const double vi = a(i, j);
                double* row = &a(i, j + 1);
                for (int k = 0; k < cols; ++k)
                    row[k] += vi * t[k];
            }
        }
        if (j + 1 >= n)
            break;
        const double hr = makeReflection(&a(j, j + 1), n - j - 1, 1, e[j + 1]);
        rightH[j] = hr;
        if (hr != 0.0)
            reflectRows(A, lda, j + 1, m - 1, j + 1, &a(j, j + 1), 1, n - j - 1, hr);
    }

    // Accumulate the factors from the last reflection back to the first.
    if (U) {
        setIdentity(U, ldu, m);
        // Going from last to first, the rows above j are still unit rows with zeros from column j
        // on, so the reflection can start at row j. The product is the transposed left factor,
        // which puts the singular vectors in rows.
        for (int j = n - 1; j >= 0; --j)
            if (leftH[j] != 0.0)
                reflectRows(U, ldu, j, m - 1, j, &a(j, j), lda, m - j, leftH[j]);
    }
    if (V) {
        setIdentity(V, ldv, n);
        for (int j = n - 2; j >= 0; --j)
            if (rightH[j] != 0.0)
                reflectRows(V, ldv, j + 1, n - 1, j + 1, &a(j, j + 1), 1, n - j - 1, rightH[j]);
    }

    double anorm = 0.0;
    for (int i = 0; i < n; ++i)
        anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    // From here on anorm is the absolute tolerance below which an entry counts as zero. It is 0
    // for a zero matrix, where the <= tests still succeed.
    anorm *= kEpsilon;

    // Diagonalise the bidiagonal form by implicitly shifted QR sweeps.
    bool converged = true;
    for (int k = n - 1; k >= 0 && converged; --k) {
        for (int iteration = 0;; ++iteration) {
            int l = k;
            bool cancel = false;
            // Searches upwards for the start l of the block still coupled to w[k]. A negligible
            // e[l] splits the matrix there; a negligible w[l − 1] requires e[l] to be rotated away
            // first.
            for (; l >= 0; --l) {
                // e[0] is 0; testing l == 0 also keeps a NaN tolerance from reading w[-1].
                if (l == 0 || std::fabs(e[l]) <= anorm)
                    break;
                if (std::fabs(w[l - 1]) <= anorm) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                // These starting values move e[l] whole into f and leave 0 behind. Each rotation
                // folds f into w[i] and passes −f/h·e[i + 1] on as the next f.
                double c = 0.0, s = 1.0;
                for (int i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (anorm + std::fabs(f) == anorm)
                        break;
                    const double g = w[i];
                    const double h = hypotSafe(f, g);
                    w[i] = h;
                    c = g / h;
                    s = -f / h;
                    if (U)
                        rotateRows(U + static_cast<std::ptrdiff_t>(l - 1) * ldu,
                                   U + static_cast<std::ptrdiff_t>(i) * ldu, m, c, s);
                }
            }
            double z = w[k];
            // w[k] stands alone. Negating both a negative value and its row of V leaves the
            // product unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    if (V) {
                        double* row = V + static_cast<std::ptrdiff_t>(k) * ldv;
                        for (int i = 0; i < n; ++i)
                            row[i] = -row[i];
                    }
                }
                break;
            }
            // After 30 sweeps without isolating w[k] both loops end, and the sort below still runs
            // on the values as they stand.
            if (iteration == 30) {
                converged = false;
                break;
            }

            // Shift from the bottom 2x2 minor.
            double x = w[l];
            double y = w[k - 1];
            double g = e[k - 1];
            double h = e[k];
            // In a pass without cancellation the scan found w[k − 1], e[k] and w[l] above the
            // tolerance; they are divisors here and in the next value of f.
            double f = ((g - z) / y * (g + z) / h + y / h - h / y) / 2.0;
            g = hypotSafe(f, 1.0);
            // Matching signs keep |f + g| at least 1: f = −3 gives g = −√10, where +√10 would
            // nearly cancel.
            if (f < 0.0)
                g = -g;
            f = x - (z / x) * z + (h / x) * (y / (f + g) - h);

            // QR sweep.
            double c = 1.0, s = 1.0;
            // The first rotation of each step acts on columns i − 1 and i and goes into V; it
            // clears the stray entry h above the superdiagonal but creates one below the diagonal.
            // The second acts on rows and goes into U; it clears that one and pushes a new stray
            // entry one column right, until the block ends at k.
            for (int i = l + 1; i <= k; ++i) {
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = hypotSafe(f, h);
                e[i - 1] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                if (V)
                    rotateRows(V + static_cast<std::ptrdiff_t>(i - 1) * ldv,
                               V + static_cast<std::ptrdiff_t>(i) * ldv, n, c, s);
                z = hypotSafe(f, h);
                w[i - 1] = z;
                // When z is zero, f and h are both zero and any rotation will do; keeping the
                // previous c and s avoids 0/0.
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                if (U)
                    rotateRows(U + static_cast<std::ptrdiff_t>(i - 1) * ldu,
                               U + static_cast<std::ptrdiff_t>(i) * ldu, m, c, s);
            }
            // The first step wrote to e[l], which lies outside the block, so it is set back to
            // zero.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }

    // Descending order; ties keep the lower index.
    for (int i = 0; i < n; ++i) {
        int best = i;
        for (int j = i + 1; j < n; ++j)
            if (w[j] > w[best])
                best = j;
        if (best == i)
            continue;
        // The rows of U and V move with their value. Rows n to m − 1 of U only complete the basis
        // and stay in place.
        std::swap(w[i], w[best]);
        if (V)
            std::swap_ranges(V + static_cast<std::ptrdiff_t>(i) * ldv,
                             V + static_cast<std::ptrdiff_t>(i) * ldv + n,
                             V + static_cast<std::ptrdiff_t>(best) * ldv);
        if (U)
            std::swap_ranges(U + static_cast<std::ptrdiff_t>(i) * ldu,
                             U + static_cast<std::ptrdiff_t>(i) * ldu + m,
                             U + static_cast<std::ptrdiff_t>(best) * ldu);
    }
}

// Handles both shapes; w receives min(m, n) values and work needs twice that many doubles. A is
// overwritten when m >= n, while a wide A is only read.
void computeSvd(double* A, int lda, int m, int n, double* w, double* U, int ldu, double* V, int ldv,
                double* work) {
    if (m <= 0 || n <= 0)
        return;
    if (m >= n) {
        svdDecompose(A, lda, m, n, w, U, ldu, V, ldv, work);
        return;
    }
    // Wide: decompose Aᵀ (n×m, tall); its left factor is the right factor of A.
    std::vector<double> at(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            at[static_cast<std::size_t>(j) * m + i] = A[static_cast<std::ptrdiff_t>(i) * lda + j];
    svdDecompose(at.data(), m, n, m, w, V, ldv, U, ldu, work);
}

// Computes X = Vᵀ·diag(1/w)·U·B, the minimum-norm least-squares solution of A·X = B, as n rows of
// nb values. A null B stands for the m×m identity and makes X the pseudo-inverse. work needs nb
// doubles, but is unused when nb is 1.
void svdBackSubstitute(int m, int n, const double* w, const double* U, int ldu, const double* V, int ldv,
                       const double* B, int ldb, int nb, double* X, int ldx, double* work) {
    if (m <= 0 || n <= 0)
        return;
    if (!B)
        nb = m;
    if (nb <= 0)
        return;
    // X is cleared before B is read, so the two must not overlap.
    for (int j = 0; j < n; ++j)
        std::fill(X + static_cast<std::ptrdiff_t>(j) * ldx, X + static_cast<std::ptrdiff_t>(j) * ldx + nb,
                  0.0);

    const int p = std::min(m, n);
    double sum = 0.0;
    for (int i = 0; i < p; ++i)
        sum += w[i];
    // For w = (4, 1e-16) the threshold is about 1.8e-15, so the second value is dropped instead of
    // blowing up the result.
    const double threshold = kDropThreshold * sum;

    for (int i = 0; i < p; ++i) {
        // The negated comparison also skips NaN, and when all values are zero it skips each one
        // and leaves X zero.
        if (!(w[i] > threshold))
            continue;
        const double* ui = U + static_cast<std::ptrdiff_t>(i) * ldu;
        const double* vi = V + static_cast<std::ptrdiff_t>(i) * ldv;
        if (nb == 1) {
            double s = 0.0;
            if (B) {
                for (int j = 0; j < m; ++j)
                    s += ui[j] * B[static_cast<std::ptrdiff_t>(j) * ldb];
            } else {
                s = ui[0];
            }
            s /= w[i];
            for (int j = 0; j < n; ++j)
                X[static_cast<std::ptrdiff_t>(j) * ldx] += s * vi[j];
        } else {
            for (int k = 0; k < nb; ++k) {
                double t = 0.0;
                if (B) {
                    for (int j = 0; j < m; ++j)
                        t += ui[j] * B[static_cast<std::ptrdiff_t>(j) * ldb + k];
                } else {
                    // Row i of U times column k of the identity is just component k.
                    t = ui[k];
                }
                work[k] = t / w[i];
            }
            for (int j = 0; j < n; ++j) {
                double* row = X + static_cast<std::ptrdiff_t>(j) * ldx;
                for (int k = 0; k < nb; ++k)
                    row[k] += vi[j] * work[k];
            }
        }
    }
}
