#include "numerics/dense_solvers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numerics/vector_kernels.h"

namespace {

using Index = std::ptrdiff_t;

// Replaces an exactly vanishing LU pivot so that a singular matrix still solves.
constexpr double kLuTinyPivot = 2.220446049250313e-16;  // 2^-52

bool choleskyLower(double* A, int n) {
    for (int i = 0; i < n; ++i) {
        double* rowI = A + Index(i) * n;
        const double d = rowI[i] - vectorDot(i, rowI, 1, rowI, 1);
        if (d <= 0.0)
            return false;
        const double lii = std::sqrt(d);
        rowI[i] = lii;
        for (int j = i + 1; j < n; ++j) {
            double* rowJ = A + Index(j) * n;
            rowJ[i] = (rowJ[i] - vectorDot(i, rowJ, 1, rowI, 1)) / lii;
        }
    }
    return true;
}

bool choleskyUpper(double* A, int n) {
    for (int i = 0; i < n; ++i) {
        double* rowI = A + Index(i) * n;
        const double d = rowI[i] - vectorDot(i, A + i, n, A + i, n);
        if (d <= 0.0)
            return false;
        const double uii = std::sqrt(d);
        rowI[i] = uii;
        for (int j = i + 1; j < n; ++j)
            rowI[j] = (rowI[j] - vectorDot(i, A + i, n, A + j, n)) / uii;
    }
    return true;
}

// One pivot step of the elimination: finds and swaps in the pivot row of
// column i. Returns the pivot.
double gaussianPivot(double* A, double* x, int n, int i) {
    int pivot = i;
    double best = std::fabs(A[Index(i) * n + i]);
    for (int j = i + 1; j < n; ++j) {
        const double v = std::fabs(A[Index(j) * n + i]);
        if (v >= best) {  // ties go to the later row; NaN is never taken
            best = v;
            pivot = j;
        }
    }
    if (pivot != i) {
        vectorSwap(n - i, A + Index(i) * n + i, 1, A + Index(pivot) * n + i, 1);
        const double t = x[i];
        x[i] = x[pivot];
        x[pivot] = t;
    }
    return A[Index(i) * n + i];
}

void gaussianEliminateRow(double* A, double* x, int n, int i, int j, double inversePivot) {
    double* rowJ = A + Index(j) * n;
    const double f = rowJ[i] * inversePivot;
    vectorAxpy(n - i - 1, -f, A + Index(i) * n + i + 1, 1, rowJ + i + 1, 1);
    x[j] -= f * x[i];
}

void gaussianBackSubstitute(const double* A, double* x, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const double* rowI = A + Index(i) * n;
        if (rowI[i] != 0.0)
            x[i] = (x[i] - vectorDot(n - i - 1, rowI + i + 1, 1, x + i + 1, 1)) / rowI[i];
        else
            x[i] = 0.0;
    }
}

// The LU index buffer packs 32-bit rows and doubles back to back, so the
// doubles may sit on any boundary: access them bytewise.
class LuBuffer {
public:
    LuBuffer(void* buffer, int n) : bytes_(static_cast<unsigned char*>(buffer)), n_(n) {}

    int index(int i) const {
        std::int32_t v;
        std::memcpy(&v, bytes_ + 4 * Index(i), sizeof v);
        return v;
    }
    void setIndex(int i, int v) {
        const std::int32_t w = v;
        std::memcpy(bytes_ + 4 * Index(i), &w, sizeof w);
    }
    double scale(int i) const {
        double v;
        std::memcpy(&v, bytes_ + 4 * Index(n_) + 8 * Index(i), sizeof v);
        return v;
    }
    void setScale(int i, double v) { std::memcpy(bytes_ + 4 * Index(n_) + 8 * Index(i), &v, sizeof v); }

private:
    unsigned char* bytes_;
    int n_;
};

}  // namespace

bool choleskyDecompose(double* A, int n, bool upper) {
    if (n == 0)
        return true;
    if (n < 0 || !A)
        return false;
    return upper ? choleskyUpper(A, n) : choleskyLower(A, n);
}

bool choleskyBackSubstitute(const double* factor, double* b, int n, bool upper, double* x) {
    if (n <= 0 || !factor || !b || !x)
        return false;
    for (int i = 0; i < n; ++i) {
        if (factor[Index(i) * n + i] == 0.0)
            return false;
    }
    if (upper) {
        for (int j = 0; j < n; ++j)
            b[j] = (b[j] - vectorDot(j, factor + j, n, b, 1)) / factor[Index(j) * n + j];
        for (int i = n - 1; i >= 0; --i) {
            const double* rowI = factor + Index(i) * n;
            b[i] = (b[i] - vectorDot(n - i - 1, rowI + i + 1, 1, b + i + 1, 1)) / rowI[i];
        }
    } else {
        for (int j = 0; j < n; ++j) {
            const double* rowJ = factor + Index(j) * n;
            b[j] = (b[j] - vectorDot(j, rowJ, 1, b, 1)) / rowJ[j];
        }
        for (int i = n - 1; i >= 0; --i) {
            const double* below = factor + Index(i + 1) * n + i;  // column i from row i + 1
            b[i] = (b[i] - vectorDot(n - i - 1, below, n, b + i + 1, 1)) / factor[Index(i) * n + i];
        }
    }
    vectorCopy(n, b, 1, x, 1);
    return true;
}

namespace {

// Fixed-size Cholesky solves for the small systems bundle adjustment solves
// in bulk (3 x 3 points, 6 x 6 and 9 x 9 cameras). They repeat the general
// path's operations in its order, dot products included, so the bits are the
// same; with the size known the loops unroll and nothing is called.

// vectorDot's order for unit increments, which both of its kernels follow whatever the alignment.
__attribute__((always_inline)) inline double dotInOrder(int n, const double* x, const double* y, bool) {
    return vector_kernels_detail::dotInFourSums(n, x, y);
}

// vectorDot's order for a strided x and a unit-increment y.
__attribute__((always_inline)) inline double dotStridedInOrder(int n, const double* x, Index incx,
                                                               const double* y) {
    double sum = 0.0;
    Index i = 0;
    for (; i + 4 <= n; i += 4)
        sum += x[i * incx] * y[i] + x[(i + 1) * incx] * y[i + 1] + x[(i + 2) * incx] * y[i + 2] +
               x[(i + 3) * incx] * y[i + 3];
    for (; i < n; ++i)
        sum += x[i * incx] * y[i];
    return sum;
}

// Read once, like the vector kernels' own choice of path.
const bool kSse2Dots = vector_kernels_detail::haveSse2Kernels();

template <int N>
bool choleskySolveFixed(double* A, double* b, double* x) {
    const bool sse2 = kSse2Dots;
#pragma GCC unroll 9
    for (int i = 0; i < N; ++i) {
        double* rowI = A + Index(i) * N;
        const double d = rowI[i] - dotInOrder(i, rowI, rowI, sse2);
        if (d <= 0.0)
            return false;
        const double lii = std::sqrt(d);
        rowI[i] = lii;
#pragma GCC unroll 9
        for (int j = i + 1; j < N; ++j) {
            double* rowJ = A + Index(j) * N;
            rowJ[i] = (rowJ[i] - dotInOrder(i, rowJ, rowI, sse2)) / lii;
        }
    }
    for (int i = 0; i < N; ++i) {
        if (A[Index(i) * N + i] == 0.0)
            return false;
    }
#pragma GCC unroll 9
    for (int j = 0; j < N; ++j) {
        const double* rowJ = A + Index(j) * N;
        b[j] = (b[j] - dotInOrder(j, rowJ, b, sse2)) / rowJ[j];
    }
#pragma GCC unroll 9
    for (int i = N - 1; i >= 0; --i) {
        const double* below = A + Index(i + 1) * N + i;  // column i from row i + 1
        b[i] = (b[i] - dotStridedInOrder(N - i - 1, below, N, b + i + 1)) / A[Index(i) * N + i];
    }
    for (int i = 0; i < N; ++i)
        x[i] = b[i];
    return true;
}

}  // namespace

bool choleskySolve(double* A, double* b, double* x, int n) {
    if (A && b && x) {
        switch (n) {
            case 3:
                return choleskySolveFixed<3>(A, b, x);
            case 6:
                return choleskySolveFixed<6>(A, b, x);
            case 9:
                return choleskySolveFixed<9>(A, b, x);
            default:
                break;
        }
    }
    if (!choleskyDecompose(A, n, false))
        return false;
    return choleskyBackSubstitute(A, b, n, false, x);
}

namespace {

// Row updates below each pivot are independent; with parallel set they are spread
// over OpenMP threads, each row touched by exactly one thread, so both forms give
// the same bits. The serial form never enters an OpenMP region: even a region
// with a false if clause costs more than the updates of a small system.
bool gaussianEliminationSolveImpl(double* A, const double* b, double* x, int n, bool parallel) {
    if (!A || !b || !x)
        return false;
    vectorCopy(n, b, 1, x, 1);
    for (int i = 0; i < n; ++i) {
        const double pivot = gaussianPivot(A, x, n, i);
        if (pivot == 0.0)
            continue;  // singular column: its component comes out 0
        const double inversePivot = 1.0 / pivot;
        if (parallel) {
#pragma omp parallel for schedule(static)
            for (int j = i + 1; j < n; ++j)
                gaussianEliminateRow(A, x, n, i, j, inversePivot);
        } else {
            for (int j = i + 1; j < n; ++j)
                gaussianEliminateRow(A, x, n, i, j, inversePivot);
        }
    }
    gaussianBackSubstitute(A, x, n);
    return true;
}

}  // namespace

bool gaussianEliminationSolve(double* A, const double* b, double* x, int n) {
    return gaussianEliminationSolveImpl(A, b, x, n, false);
}

bool gaussianEliminationSolveParallel(double* A, const double* b, double* x, int n) {
    return gaussianEliminationSolveImpl(A, b, x, n, true);
}

int luDecomposeSolve(double* A, const double* b, double* x, int n, void* indexBuffer) {
    if (!A || !b || !x || !indexBuffer)
        return 0;
    for (int i = 0; i < n; ++i)
        x[i] = b[i];
    LuBuffer lu(indexBuffer, n);
    auto at = [A, n](int i, int j) -> double& { return A[Index(i) * n + j]; };

    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) {
            const double v = std::fabs(at(i, j));
            if (v > big)
                big = v;
        }
        if (big == 0.0)
            return 0;
        lu.setScale(i, 1.0 / big);
    }

    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < i; ++k)
                sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
        }
        double big = 0.0;
        int pivot = j;
        for (int i = j; i < n; ++i) {
            double sum = at(i, j);
            for (int k = 0; k < j; ++k)
                sum -= at(i, k) * at(k, j);
            at(i, j) = sum;
            const double t = lu.scale(i) * std::fabs(sum);
            if (t >= big) {  // the later row wins ties, so a zero column picks the last row
                big = t;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 0; k < n; ++k) {
                const double t = at(pivot, k);
                at(pivot, k) = at(j, k);
                at(j, k) = t;
            }
            lu.setScale(pivot, lu.scale(j));
        }
        lu.setIndex(j, pivot);
        if (at(j, j) == 0.0)
            at(j, j) = kLuTinyPivot;
        if (j < n - 1) {
            const double d = at(j, j);
            for (int i = j + 1; i < n; ++i)
                at(i, j) /= d;
        }
    }

    int first = -1;  // first row whose right-hand side was non-zero
    for (int i = 0; i < n; ++i) {
        const int p = lu.index(i);
        double s = x[p];
        x[p] = x[i];
        if (first >= 0) {
            for (int k = first; k < i; ++k)
                s -= at(i, k) * x[k];
        } else if (s != 0.0) {
            first = i;
        }
        x[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = x[i];
        for (int k = i + 1; k < n; ++k)
            s -= at(i, k) * x[k];
        x[i] = s / at(i, i);
    }
    return 1;
}
