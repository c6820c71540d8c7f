// SSE column kernels of the separable convolution: single-precision sums, 16
// samples per step, then 4, then one at a time. The rows are read with
// aligned loads; the destination is written with unaligned stores.

#include "numerics/kernels/convolution.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Selects how the taps are folded. General reads each tap; the other two read only kernel[c] and
// the taps after it and take the left half as its mirror or its negated mirror, so a kernel of
// another shape gives a different sum without any error. As a template argument it settles the
// branches below at compile time.
enum class Column { General, Symmetric, Antisymmetric };

// One output sample in the same order of operations as the vector lanes.
template <Column Kind>
inline float columnSample(const float* const* rows, int x, const float* kernel, int length) {
    // The centre tap: length 7 gives c = 3, and the pairs then reach rows 0 to 6. The folded forms
    // need an odd length; with length 4, c would be 1 and kernel[3] would never be read.
    const int c = (length - 1) / 2;
    if (Kind == Column::General) {
        // Starts from +0 and adds in tap order, as the vector code does. Starting from the first
        // product instead could leave a -0.0 where the lanes give +0.0.
        float s = 0.0f;
        for (int j = 0; j < length; ++j)
            s += kernel[j] * rows[j][x];
        return s;
    }
    // The folded sum starts from the centre product, not from zero, in both the scalar and the
    // vector code; the Antisymmetric form applies this tap too.
    float s = kernel[c] * rows[c][x];
    for (int i = 1; i <= c; ++i) {
        // The two rows are combined before the multiplication, which saves one product per pair
        // but rounds differently from General. Taps {-1, 0, 1} over samples 2, 5, 7 give 0 * 5 + 1
        // * (7 - 2) = 5.
        const float pair =
            Kind == Column::Symmetric ? rows[c + i][x] + rows[c - i][x] : rows[c + i][x] - rows[c - i][x];
        s += kernel[c + i] * pair;
    }
    return s;
}

#if defined(__SSE2__)

// Lanes x..x+4*Lanes-1 of one output row, kept in Lanes registers.
template <Column Kind, int Lanes>
inline void columnVectors(const float* const* rows, float* dst, int x, const float* kernel, int length) {
    const int c = (length - 1) / 2;
    __m128 acc[Lanes];
    if (Kind == Column::General) {
        for (int v = 0; v < Lanes; ++v)
            acc[v] = _mm_setzero_ps();
        // Taps run in the outer loop and registers in the inner one, so the sums of the whole
        // block stay in acc and dst is written once, after the last row has been read.
        for (int j = 0; j < length; ++j) {
            const __m128 k = _mm_set1_ps(kernel[j]);
            // The loads below need this pointer on 16 bytes. It is when rows[j] is, because x is a
            // multiple of 4 floats in both calls from columnsSse.
            const float* r = rows[j] + x;
            for (int v = 0; v < Lanes; ++v)
                acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(k, _mm_load_ps(r + 4 * v)));
        }
    } else {
        const __m128 kc = _mm_set1_ps(kernel[c]);
        for (int v = 0; v < Lanes; ++v)
            acc[v] = _mm_mul_ps(kc, _mm_load_ps(rows[c] + x + 4 * v));
        for (int i = 1; i <= c; ++i) {
            const __m128 k = _mm_set1_ps(kernel[c + i]);
            const float* hi = rows[c + i] + x;
            const float* lo = rows[c - i] + x;
            for (int v = 0; v < Lanes; ++v) {
                const __m128 a = _mm_load_ps(hi + 4 * v), b = _mm_load_ps(lo + 4 * v);
                const __m128 pair = Kind == Column::Symmetric ? _mm_add_ps(a, b) : _mm_sub_ps(a, b);
                acc[v] = _mm_add_ps(acc[v], _mm_mul_ps(k, pair));
            }
        }
    }
    for (int v = 0; v < Lanes; ++v)
        _mm_storeu_ps(dst + x + 4 * v, acc[v]);
}

template <Column Kind>
void columnsSse(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    // The widest step goes first, which keeps x a multiple of 4 for the aligned loads, and no step
    // reads past count. A count of 39 takes two steps of 16, one of 4 and three single samples; a
    // count of 0 writes nothing.
    int x = 0;
    for (; x + 16 <= count; x += 16)
        columnVectors<Kind, 4>(rows, dst, x, kernel, length);
    for (; x + 4 <= count; x += 4)
        columnVectors<Kind, 1>(rows, dst, x, kernel, length);
    for (; x < count; ++x)
        dst[x] = columnSample<Kind>(rows, x, kernel, length);
}

// Lanes x..x+8*Lanes-1 with AVX2 registers, unaligned.
template <Column Kind, int Lanes>
__attribute__((target("avx2"))) inline void columnVectorsAvx2(const float* const* rows, float* dst, int x,
                                                              const float* kernel, int length) {
    const int c = (length - 1) / 2;
    __m256 acc[Lanes];
    if (Kind == Column::General) {
        for (int v = 0; v < Lanes; ++v)
            acc[v] = _mm256_setzero_ps();
        for (int j = 0; j < length; ++j) {
            const __m256 k = _mm256_set1_ps(kernel[j]);
            const float* r = rows[j] + x;
            // Multiply and add stay separate, and the target names avx2 without fma: a fused
            // operation would round once where the scalar and SSE forms round twice, and the bits
            // would part. The unaligned loads accept rows that lie on 16 bytes but not on 32.
            for (int v = 0; v < Lanes; ++v)
                acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(k, _mm256_loadu_ps(r + 8 * v)));
        }
    } else {
        const __m256 kc = _mm256_set1_ps(kernel[c]);
        for (int v = 0; v < Lanes; ++v)
            acc[v] = _mm256_mul_ps(kc, _mm256_loadu_ps(rows[c] + x + 8 * v));
        for (int i = 1; i <= c; ++i) {
            const __m256 k = _mm256_set1_ps(kernel[c + i]);
            const float* hi = rows[c + i] + x;
            const float* lo = rows[c - i] + x;
            for (int v = 0; v < Lanes; ++v) {
                const __m256 a = _mm256_loadu_ps(hi + 8 * v), b = _mm256_loadu_ps(lo + 8 * v);
                const __m256 pair = Kind == Column::Symmetric ? _mm256_add_ps(a, b) : _mm256_sub_ps(a, b);
                acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(k, pair));
            }
        }
    }
    for (int v = 0; v < Lanes; ++v)
        _mm256_storeu_ps(dst + x + 8 * v, acc[v]);
}

template <Column Kind>
__attribute__((target("avx2"))) void columnsAvx2(const float* const* rows, float* dst, int count,
                                                 const float* kernel, int length) {
    // Nothing here asks the processor whether it has AVX2, so the caller must do so first. A count
    // of 45 takes one step of 32, one of 8 and five single samples.
    int x = 0;
    for (; x + 32 <= count; x += 32)
        columnVectorsAvx2<Kind, 4>(rows, dst, x, kernel, length);
    for (; x + 8 <= count; x += 8)
        columnVectorsAvx2<Kind, 1>(rows, dst, x, kernel, length);
    for (; x < count; ++x)
        dst[x] = columnSample<Kind>(rows, x, kernel, length);
}

#else

// Without SSE2 both names fall back to the one-sample loop, so the functions below exist in either
// build, and here the rows need no alignment.
template <Column Kind>
void columnsAvx2(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    for (int x = 0; x < count; ++x)
        dst[x] = columnSample<Kind>(rows, x, kernel, length);
}

template <Column Kind>
void columnsSse(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    for (int x = 0; x < count; ++x)
        dst[x] = columnSample<Kind>(rows, x, kernel, length);
}

#endif

}  // namespace

void convolveColumnsSse(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    columnsSse<Column::General>(rows, dst, count, kernel, length);
}

void convolveColumnsSymmetricSse(const float* const* rows, float* dst, int count, const float* kernel,
                                 int length) {
    columnsSse<Column::Symmetric>(rows, dst, count, kernel, length);
}

// A centre tap that is not zero still counts: {-2, 7, 2} over three equal samples of 1 gives 7 + 2
// * (1 - 1) = 7.
void convolveColumnsAntisymmetricSse(const float* const* rows, float* dst, int count, const float* kernel,
                                     int length) {
    columnsSse<Column::Antisymmetric>(rows, dst, count, kernel, length);
}

namespace convolution_detail {

void convolveColumnsAvx2(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    columnsAvx2<Column::General>(rows, dst, count, kernel, length);
}

void convolveColumnsSymmetricAvx2(const float* const* rows, float* dst, int count, const float* kernel,
                                  int length) {
    columnsAvx2<Column::Symmetric>(rows, dst, count, kernel, length);
}

void convolveColumnsAntisymmetricAvx2(const float* const* rows, float* dst, int count, const float* kernel,
                                      int length) {
    columnsAvx2<Column::Antisymmetric>(rows, dst, count, kernel, length);
}

// The plain single-precision forms do one sample at a time through the same columnSample that
// finishes the vector loops, so a sample should not change its bits when it moves from a vector
// step to a tail.
void convolveColumnsSingle(const float* const* rows, float* dst, int count, const float* kernel, int length) {
    for (int x = 0; x < count; ++x)
        dst[x] = columnSample<Column::General>(rows, x, kernel, length);
}

void convolveColumnsSymmetricSingle(const float* const* rows, float* dst, int count, const float* kernel,
                                    int length) {
    for (int x = 0; x < count; ++x)
        dst[x] = columnSample<Column::Symmetric>(rows, x, kernel, length);
}

void convolveColumnsAntisymmetricSingle(const float* const* rows, float* dst, int count, const float* kernel,
                                        int length) {
    for (int x = 0; x < count; ++x)
        dst[x] = columnSample<Column::Antisymmetric>(rows, x, kernel, length);
}

}  // namespace convolution_detail
