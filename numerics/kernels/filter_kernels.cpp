/*
 * Loops over strided image buffers: column filters that weigh k rows into one, then decimation,
 * doubling, multiplication and padding. The public column filters pick a path at run time, a
 * single SSE template whose parameter says how mirrored taps combine, or the scalar twin. Both
 * paths add the taps in the same order, since float sums depend on it; a change to one has to be
 * made in the other. The float and byte decimators share one template. No state is kept between
 * calls apart from the cached processor check.
 */
#include "numerics/kernels/filter_kernels.h"

#include <cstring>

#include "numerics/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace filter_kernels_detail {

// Starts from zero and adds the taps from 0 to k - 1. The SSE path follows this order, so
// reordering the loop here would let the last bits of the two drift apart.
void filterRowsGeneralScalar(const float* const* rows, float* out, int width, const float* kernel, int k) {
    for (int x = 0; x < width; ++x) {
        float sum = 0.0f;
        for (int i = 0; i < k; ++i)
            sum += kernel[i] * rows[i][x];
        out[x] = sum;
    }
}

// Folds mirrored rows together before multiplying. For k = 5, c is 2 and a sample is kernel[2] *
// rows[2] + kernel[3] * (rows[3] + rows[1]) + kernel[4] * (rows[4] + rows[0]): three products in
// place of five. The taps before c are not read. An even k breaks the pairing: with k = 4, c is 1
// and rows[3] is left out.
void filterRowsSymmetricScalar(const float* const* rows, float* out, int width, const float* kernel, int k) {
    const int c = (k - 1) / 2;
    for (int x = 0; x < width; ++x) {
        float sum = kernel[c] * rows[c][x];
        for (int i = 1; i <= c; ++i)
            sum += kernel[c + i] * (rows[c + i][x] + rows[c - i][x]);
        out[x] = sum;
    }
}

// As the symmetric form, but the row before the centre is subtracted from the one after it, which
// stands for a tap of opposite sign at c - i. The centre tap is still applied, so a kernel with a
// nonzero centre gets that term too.
void filterRowsAntisymmetricScalar(const float* const* rows, float* out, int width, const float* kernel,
                                   int k) {
    const int c = (k - 1) / 2;
    for (int x = 0; x < width; ++x) {
        float sum = kernel[c] * rows[c][x];
        for (int i = 1; i <= c; ++i)
            sum += kernel[c + i] * (rows[c + i][x] - rows[c - i][x]);
        out[x] = sum;
    }
}

}  // namespace filter_kernels_detail

namespace {

bool haveSse2() {
#if defined(__SSE2__)
    // The static asks for the processor's features once and keeps the answer; the language has it
    // initialised a single time even when several threads arrive together.
    static const bool have = (cpuFeatures() & kCpuSse2) != 0;
    return have;
#else
    return false;
#endif
}

#if defined(__SSE2__)
// Sign of the mirrored tap: +1 sums the pair, -1 takes the difference, 0 means
// a general kernel (every row its own tap).
template <int Mirror>
void filterRowsSse(const float* const* rows, float* out, int width, const float* kernel, int k) {
    // Width is used up in blocks of 16, then of 4, then singly: 37 samples are two blocks of 16,
    // one of 4 and one single. No load or store reaches past width.
    const int c = (k - 1) / 2;
    // One output sample at x, in the same order of operations as the vectors.
    auto tapSum = [&](int x) {
        // Mirror is fixed at compile time, so each instantiation has one live side of this test
        // and of those below.
        if (Mirror == 0) {
            float sum = 0.0f;
            for (int i = 0; i < k; ++i)
                sum += kernel[i] * rows[i][x];
            return sum;
        }
        float sum = kernel[c] * rows[c][x];
        for (int i = 1; i <= c; ++i)
            sum += kernel[c + i] *
                   (Mirror > 0 ? rows[c + i][x] + rows[c - i][x] : rows[c + i][x] - rows[c - i][x]);
        return sum;
    };
    // Used by the mirrored forms only. The order of the arguments matters for the difference: a
    // comes from row c + i, b from row c - i.
    auto pair = [](__m128 a, __m128 b) { return Mirror > 0 ? _mm_add_ps(a, b) : _mm_sub_ps(a, b); };

    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128 s0, s1, s2, s3;
        int first;
        // The general form starts from zero and the mirrored ones from the centre product, just as
        // the scalar loops do. Starting the general form from its first product instead could give
        // -0 where the scalar sum gives +0.
        if (Mirror == 0) {
            s0 = s1 = s2 = s3 = _mm_setzero_ps();
            first = 0;
        } else {
            const __m128 kc = _mm_set1_ps(kernel[c]);
            const float* r = rows[c] + x;
            s0 = _mm_mul_ps(kc, _mm_loadu_ps(r));
            s1 = _mm_mul_ps(kc, _mm_loadu_ps(r + 4));
            s2 = _mm_mul_ps(kc, _mm_loadu_ps(r + 8));
            s3 = _mm_mul_ps(kc, _mm_loadu_ps(r + 12));
            first = 1;
        }
        // For k = 5 the general form runs over taps 0 to 4, the mirrored ones over pairs 1 and 2,
        // the centre having been taken already.
        const int last = Mirror == 0 ? k - 1 : c;
        for (int i = first; i <= last; ++i) {
            if (Mirror == 0) {
                const __m128 w = _mm_set1_ps(kernel[i]);
                const float* r = rows[i] + x;
                s0 = _mm_add_ps(s0, _mm_mul_ps(w, _mm_loadu_ps(r)));
                s1 = _mm_add_ps(s1, _mm_mul_ps(w, _mm_loadu_ps(r + 4)));
                s2 = _mm_add_ps(s2, _mm_mul_ps(w, _mm_loadu_ps(r + 8)));
                s3 = _mm_add_ps(s3, _mm_mul_ps(w, _mm_loadu_ps(r + 12)));
            } else {
                const __m128 w = _mm_set1_ps(kernel[c + i]);
                const float* p = rows[c + i] + x;
                const float* q = rows[c - i] + x;
                s0 = _mm_add_ps(s0, _mm_mul_ps(w, pair(_mm_loadu_ps(p), _mm_loadu_ps(q))));
                s1 = _mm_add_ps(s1, _mm_mul_ps(w, pair(_mm_loadu_ps(p + 4), _mm_loadu_ps(q + 4))));
                s2 = _mm_add_ps(s2, _mm_mul_ps(w, pair(_mm_loadu_ps(p + 8), _mm_loadu_ps(q + 8))));
                s3 = _mm_add_ps(s3, _mm_mul_ps(w, pair(_mm_loadu_ps(p + 12), _mm_loadu_ps(q + 12))));
            }
        }
        _mm_storeu_ps(out + x, s0);
        _mm_storeu_ps(out + x + 4, s1);
        _mm_storeu_ps(out + x + 8, s2);
        _mm_storeu_ps(out + x + 12, s3);
    }
    // Runs at most three times, on what the blocks of 16 leave over; the single-sample loop after
    // it also has at most three samples.
    for (; x + 4 <= width; x += 4) {
        __m128 s;
        if (Mirror == 0) {
            s = _mm_setzero_ps();
            for (int i = 0; i < k; ++i)
                s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(kernel[i]), _mm_loadu_ps(rows[i] + x)));
        } else {
            s = _mm_mul_ps(_mm_set1_ps(kernel[c]), _mm_loadu_ps(rows[c] + x));
            for (int i = 1; i <= c; ++i) {
                const __m128 d = pair(_mm_loadu_ps(rows[c + i] + x), _mm_loadu_ps(rows[c - i] + x));
                s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(kernel[c + i]), d));
            }
        }
        _mm_storeu_ps(out + x, s);
    }
    for (; x < width; ++x)
        out[x] = tapSum(x);
}
#endif

// Walks the source in steps of factor in both directions while dst moves on one row for each row
// kept. With width 5 and factor 2, x takes 0, 2 and 4, so a row yields three samples. A zero width
// or height passes the checks, writes nothing and returns true.
template <typename T>
bool decimate(const T* src, std::ptrdiff_t srcStride, T* dst, std::ptrdiff_t dstStride, std::uint64_t width,
              std::uint64_t height, int channels, int factor) {
    // A factor below 1 would never advance.
    if (channels != 1 || factor < 1)
        return false;
    const std::uint64_t f = static_cast<std::uint64_t>(factor);
    for (std::uint64_t y = 0; y < height; y += f, dst += dstStride) {
        // The row index is made signed before the product, so a negative stride walks the source
        // upwards.
        const T* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        // With every sample kept a row is one block. memmove allows the source and destination
        // rows to overlap.
        if (f == 1) {
            std::memmove(dst, s, width * sizeof(T));
            continue;
        }
        T* d = dst;
        for (std::uint64_t x = 0; x < width; x += f)
            *d++ = s[x];
    }
    return true;
}

}  // namespace

// Mirror 0 gives each row its own tap, so this form takes a kernel of any shape and any k, odd or
// even.
void filterRowsGeneral(const float* const* rows, float* out, int width, const float* kernel, int k) {
#if defined(__SSE2__)
    if (haveSse2())
        return filterRowsSse<0>(rows, out, width, kernel, k);
#endif
    filter_kernels_detail::filterRowsGeneralScalar(rows, out, width, kernel, k);
}

// The kernel's symmetry is taken on trust: {1, 2, 3} would filter as {3, 2, 3}, because kernel[0]
// is not read.
void filterRowsSymmetric(const float* const* rows, float* out, int width, const float* kernel, int k) {
#if defined(__SSE2__)
    if (haveSse2())
        return filterRowsSse<1>(rows, out, width, kernel, k);
#endif
    filter_kernels_detail::filterRowsSymmetricScalar(rows, out, width, kernel, k);
}

// Only the taps from the centre on count here as well: {1, 0, 3} would filter as {-3, 0, 3}.
void filterRowsAntisymmetric(const float* const* rows, float* out, int width, const float* kernel, int k) {
#if defined(__SSE2__)
    if (haveSse2())
        return filterRowsSse<-1>(rows, out, width, kernel, k);
#endif
    filter_kernels_detail::filterRowsAntisymmetricScalar(rows, out, width, kernel, k);
}

bool decimateImage(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                   std::uint64_t width, std::uint64_t height, int channels, int factor) {
    return decimate(src, srcStride, dst, dstStride, width, height, channels, factor);
}

bool decimateImageBytes(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                        std::ptrdiff_t dstStride, std::uint64_t width, std::uint64_t height, int channels,
                        int factor) {
    return decimate(src, srcStride, dst, dstStride, width, height, channels, factor);
}

// Works in two passes: source rows go to the even output rows, widened with the means of
// horizontal neighbours, then each odd row is averaged from the finished rows around it. An odd
// row's odd samples are thus means of four source samples. The passes cannot be swapped. The
// buffers must not overlap, since d[1] is written before s[1] is copied to d[2].
bool upsampleImage2x(const float* src, std::ptrdiff_t srcStride, float* dst, std::ptrdiff_t dstStride,
                     std::uint64_t width, std::uint64_t height, int channels, int factor) {
    if (channels != 1 || factor != 2)
        return false;
    // 2 * width - 1 would wrap for an empty source.
    if (width == 0 || height == 0)
        return true;
    const std::uint64_t outWidth = 2 * width - 1;
    for (std::uint64_t y = 0; y < height; ++y) {
        const float* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        float* d = dst + static_cast<std::ptrdiff_t>(2 * y) * dstStride;
        for (std::uint64_t x = 0; x + 1 < width; ++x) {
            d[2 * x] = s[x];
            d[2 * x + 1] = (s[x] + s[x + 1]) * 0.5f;
        }
        // The last sample has no right neighbour, so it is copied alone; for width 1 it is the
        // whole row.
        d[2 * (width - 1)] = s[width - 1];
    }
    // Row 2y - 1 lies between source rows y - 1 and y. With a height of 1 the loop does not run
    // and the output is a single row.
    for (std::uint64_t y = 1; y < height; ++y) {
        const float* above = dst + static_cast<std::ptrdiff_t>(2 * y - 2) * dstStride;
        const float* below = dst + static_cast<std::ptrdiff_t>(2 * y) * dstStride;
        float* d = dst + static_cast<std::ptrdiff_t>(2 * y - 1) * dstStride;
        for (std::uint64_t x = 0; x < outWidth; ++x)
            d[x] = (above[x] + below[x]) * 0.5f;
    }
    return true;
}

int multiplyImages(const float* a, int aStride, const float* b, int bStride, float* out, int outStride,
                   int width, int height) {
    for (int y = 0; y < height; ++y) {
        // Widened before multiplying: row 50,000 with a stride of 50,000 is element 2,500,000,000,
        // beyond a 32-bit int.
        const float* pa = a + static_cast<std::ptrdiff_t>(y) * aStride;
        const float* pb = b + static_cast<std::ptrdiff_t>(y) * bStride;
        float* po = out + static_cast<std::ptrdiff_t>(y) * outStride;
        for (int x = 0; x < width; ++x)
            po[x] = pa[x] * pb[x];
    }
    return 1;
}

void padImageReplicate(const void* src, std::ptrdiff_t srcStride, std::uint64_t width, std::uint64_t height,
                       void* dst, std::ptrdiff_t dstStride, std::uint64_t dstWidth, std::uint64_t dstHeight,
                       std::uint64_t top, std::uint64_t left, std::size_t pixelSize) {
    // An empty source has no edge pixel to repeat.
    if (width == 0 || height == 0 || pixelSize == 0)
        return;
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    const std::size_t rowBytes = width * pixelSize;
    for (std::uint64_t r = 0; r < dstHeight; ++r, d += dstStride) {
        unsigned char* first = d + left * pixelSize;
        // The pointers are equal when the source already lies in place in the destination. Both
        // margins below are filled from the destination row, so this copy has to come first.
        if (first != s)
            std::memmove(first, s, rowBytes);
        // The test comes before the decrement, so a left margin of 0 skips the loop although x is
        // unsigned.
        for (std::uint64_t x = left; x-- > 0;)
            std::memcpy(d + x * pixelSize, first, pixelSize);
        const unsigned char* last = first + rowBytes - pixelSize;
        for (std::uint64_t x = width + left; x < dstWidth; ++x)
            std::memcpy(d + x * pixelSize, last, pixelSize);
        // The source row moves on only inside the image and stops at its last row. With top 1,
        // height 2 and dstHeight 5, the output rows take source rows 0, 0, 1, 1, 1.
        if (r >= top && r + 1 < top + height)
            s += srcStride;
    }
}
