/*
 * Implements strided scale, axpy, dot, copy and swap on doubles, with faster loops for vectors
 * whose elements are adjacent. Unit-increment axpy and dot choose on each call between an SSE2
 * form and a scalar one, using a processor flag read at start-up and the alignment of the
 * pointers. Both dot forms sum in the same order, so the choice does not alter the result. Other
 * increments first move the pointers to element 0, after which one loop serves both signs.
 */
#include "numerics/vector_kernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "numerics/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// First element in memory of a vector walked with a possibly negative increment.
template <typename T>
T* firstElement(T* p, int n, int inc) {
    // For n = 3 and inc = -2 the offset is (1 - 3) · -2 = 4, and the callers' index i · inc then
    // visits 4, 2, 0. The cast comes before the product, so that it is not computed in int.
    return inc < 0 ? p + static_cast<std::ptrdiff_t>(1 - n) * inc : p;
}

bool isAligned(const void* p, std::uintptr_t bytes) {
    return reinterpret_cast<std::uintptr_t>(p) % bytes == 0;
}

// Read once at start-up: the solvers call these kernels on short vectors, where a
// feature query per call would cost as much as the arithmetic. Before it is set
// (a static initialiser elsewhere calling in) the scalar path runs, which is
// equally correct.
const bool kSse2Available = vector_kernels_detail::haveSse2Kernels();

// Eight-byte alignment is what lets axpySse2 reach a 16-byte boundary by peeling one element; from
// any other address no number of whole doubles would get there.
bool useSse2(const double* x, const double* y) {
    return kSse2Available && isAligned(x, 8) && isAligned(y, 8);
}

}  // namespace

namespace vector_kernels_detail {

// Works in blocks of 16, then 4, then single elements: n = 23 runs as 16 + 4 + 3. For n < 1 no
// loop is entered.
void axpyUnrolled(int n, double alpha, const double* x, double* y) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        for (int k = 0; k < 16; ++k)
            y[i + k] += alpha * x[i + k];
    }
    for (; i + 4 <= n; i += 4) {
        y[i] += alpha * x[i];
        y[i + 1] += alpha * x[i + 1];
        y[i + 2] += alpha * x[i + 2];
        y[i + 3] += alpha * x[i + 3];
    }
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

double dotUnrolled(int n, const double* x, const double* y) {
    // Shares the inline header function, so a change of summation order there must be matched in
    // dotSse2.
    return dotInFourSums(n, x, y);
}

#if defined(__SSE2__)

bool haveSse2Kernels() {
    // Reached only in builds with SSE2 enabled; the processor must report it as well.
    return (cpuFeatures() & kCpuSse2) != 0;
}

void axpySse2(int n, double alpha, const double* x, double* y) {
    // This must come before the peel below, which touches element 0 without looking at n.
    if (n < 1)
        return;
    int i = 0;
    // Peel one element so that y, which is stored, runs on 16-byte boundaries.
    if (!isAligned(y, 16)) {
        y[0] += alpha * x[0];
        i = 1;
    }
    const __m128d a = _mm_set1_pd(alpha);
    // y + i is now on a 16-byte boundary, but x + i is only if both vectors started at the same
    // offset from one. _mm_load_pd may fault on other addresses, hence the second loop with
    // _mm_loadu_pd.
    if (isAligned(x + i, 16)) {
        for (; i + 4 <= n; i += 4) {
            _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_load_pd(x + i))));
            _mm_store_pd(y + i + 2,
                         _mm_add_pd(_mm_load_pd(y + i + 2), _mm_mul_pd(a, _mm_load_pd(x + i + 2))));
        }
    } else {
        for (; i + 4 <= n; i += 4) {
            _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_loadu_pd(x + i))));
            _mm_store_pd(y + i + 2,
                         _mm_add_pd(_mm_load_pd(y + i + 2), _mm_mul_pd(a, _mm_loadu_pd(x + i + 2))));
        }
    }
    // At most three elements are left. i has moved in even steps since the peel, so y + i is still
    // aligned for the store. For n = 8 with a peel: 0 alone, 1 to 4, the pair 5 and 6, then 7.
    if (i + 2 <= n) {
        _mm_store_pd(y + i, _mm_add_pd(_mm_load_pd(y + i), _mm_mul_pd(a, _mm_loadu_pd(x + i))));
        i += 2;
    }
    if (i < n)
        y[i] += alpha * x[i];
}

// The four partial sums of dotUnrolled, two to a register, so that both forms give the same bits
// whatever the alignment of x and y.
double dotSse2(int n, const double* x, const double* y) {
    if (n < 1)
        return 0.0;
    int i = 0;
    // s01 holds the sums for indices 0 and 1 mod 4, s23 those for 2 and 3.
    __m128d s01 = _mm_setzero_pd();
    __m128d s23 = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        // Unaligned loads instead of a peel: peeling would shift elements into other partial sums
        // and make the rounding depend on the address.
        s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i)));
        s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_loadu_pd(x + i + 2), _mm_loadu_pd(y + i + 2)));
    }
    double lanes[4];
    _mm_storeu_pd(lanes, s01);
    _mm_storeu_pd(lanes + 2, s23);
    // The tail goes entirely into the first sum, as in dotInFourSums: for n = 6, elements 4 and 5
    // are both added to lanes[0].
    for (; i < n; ++i)
        lanes[0] += x[i] * y[i];
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

#else

// Builds without SSE2 report false, which sends the public functions to the scalar loops; the two
// forwarding versions below keep the declared names defined.
bool haveSse2Kernels() {
    return false;
}
void axpySse2(int n, double alpha, const double* x, double* y) {
    axpyUnrolled(n, alpha, x, y);
}
double dotSse2(int n, const double* x, const double* y) {
    return dotUnrolled(n, x, y);
}

#endif

}  // namespace vector_kernels_detail

// Unlike the other operations, this one rejects zero and negative increments, so it has no need of
// firstElement.
void vectorScale(int n, double alpha, double* x, int incx) {
    if (n < 1 || incx < 1)
        return;
    if (incx == 1) {
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 16; ++k)
                x[i + k] *= alpha;
        }
        for (; i + 4 <= n; i += 4) {
            x[i] *= alpha;
            x[i + 1] *= alpha;
            x[i + 2] *= alpha;
            x[i + 3] *= alpha;
        }
        for (; i < n; ++i)
            x[i] *= alpha;
        return;
    }
    // Widened so that i · inc is not computed in int, where a long vector with a large stride
    // could overflow.
    const std::ptrdiff_t inc = incx;
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x[i * inc] *= alpha;
        x[(i + 1) * inc] *= alpha;
        x[(i + 2) * inc] *= alpha;
        x[(i + 3) * inc] *= alpha;
    }
    for (; i < n; ++i)
        x[i * inc] *= alpha;
}

// The early return for alpha == 0 also affects results: a NaN or infinity in x then leaves y
// unchanged, whereas 0 · NaN would spread into it.
void vectorAxpy(int n, double alpha, const double* x, int incx, double* y, int incy) {
    if (n < 1 || alpha == 0.0)
        return;
    if (incx == 1 && incy == 1) {
        if (useSse2(x, y))
            vector_kernels_detail::axpySse2(n, alpha, x, y);
        else
            vector_kernels_detail::axpyUnrolled(n, alpha, x, y);
        return;
    }
    x = firstElement(x, n, incx);
    y = firstElement(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        y[i * iy] += alpha * x[i * ix];
        y[(i + 1) * iy] += alpha * x[(i + 1) * ix];
        y[(i + 2) * iy] += alpha * x[(i + 2) * ix];
        y[(i + 3) * iy] += alpha * x[(i + 3) * ix];
    }
    for (; i < n; ++i)
        y[i * iy] += alpha * x[i * ix];
}

double vectorDot(int n, const double* x, int incx, const double* y, int incy) {
    if (n < 1)
        return 0.0;
    if (incx == 1 && incy == 1) {
        return useSse2(x, y) ? vector_kernels_detail::dotSse2(n, x, y)
                             : vector_kernels_detail::dotUnrolled(n, x, y);
    }
    x = firstElement(x, n, incx);
    y = firstElement(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    // One running sum takes four products at a time, so a strided dot may differ in its last bits
    // from the unit-increment dot of the same values.
    double sum = 0.0;
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        sum += x[i * ix] * y[i * iy] + x[(i + 1) * ix] * y[(i + 1) * iy] + x[(i + 2) * ix] * y[(i + 2) * iy] +
               x[(i + 3) * ix] * y[(i + 3) * iy];
    }
    for (; i < n; ++i)
        sum += x[i * ix] * y[i * iy];
    return sum;
}

// Elements are copied in ascending order of i. With unit increments and y starting inside x's
// range, later reads would see values already overwritten.
void vectorCopy(int n, const double* x, int incx, double* y, int incy) {
    if (n < 1)
        return;
    if (incx == 1 && incy == 1) {
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 16; ++k)
                y[i + k] = x[i + k];
        }
        for (; i + 4 <= n; i += 4) {
            y[i] = x[i];
            y[i + 1] = x[i + 1];
            y[i + 2] = x[i + 2];
            y[i + 3] = x[i + 3];
        }
        for (; i < n; ++i)
            y[i] = x[i];
        return;
    }
    x = firstElement(x, n, incx);
    y = firstElement(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        y[i * iy] = x[i * ix];
        y[(i + 1) * iy] = x[(i + 1) * ix];
        y[(i + 2) * iy] = x[(i + 2) * ix];
        y[(i + 3) * iy] = x[(i + 3) * ix];
    }
    for (; i < n; ++i)
        y[i * iy] = x[i * ix];
}

void vectorSwap(int n, double* x, int incx, double* y, int incy) {
    if (n < 1)
        return;
    if (incx == 1 && incy == 1) {
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            for (int k = 0; k < 16; ++k)
                std::swap(x[i + k], y[i + k]);
        }
        for (; i + 4 <= n; i += 4) {
            std::swap(x[i], y[i]);
            std::swap(x[i + 1], y[i + 1]);
            std::swap(x[i + 2], y[i + 2]);
            std::swap(x[i + 3], y[i + 3]);
        }
        for (; i < n; ++i)
            std::swap(x[i], y[i]);
        return;
    }
    // Each vector is adjusted by its own sign, so opposite signs exchange x with y reversed.
    x = firstElement(x, n, incx);
    y = firstElement(y, n, incy);
    const std::ptrdiff_t ix = incx, iy = incy;
    std::ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::swap(x[i * ix], y[i * iy]);
        std::swap(x[(i + 1) * ix], y[(i + 1) * iy]);
        std::swap(x[(i + 2) * ix], y[(i + 2) * iy]);
        std::swap(x[(i + 3) * ix], y[(i + 3) * iy]);
    }
    for (; i < n; ++i)
        std::swap(x[i * ix], y[i * iy]);
}
