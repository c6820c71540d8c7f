/*
 * Shrinks images to half size with the weights 1, 4, 6, 4, 1 in both directions. The row kernels
 * work in two passes: a horizontal one turns a source row into weighted sums, storing the weight
 * used beside each pixel's channels, and a vertical one joins five such buffers and divides by the
 * total weight. Samples beyond the border are left out and the division uses the weight that
 * remains, so borders do not darken. The whole-image functions do not use these kernels but hand
 * the work to binomial_halving.
 */
#include "processing/ortho/mosaic/pyramid_kernels.h"

#include <algorithm>
#include <vector>

#include "numerics/kernels/binomial_halving.h"

namespace {

// The weights add up to 16 along one direction and to 256 over both.
constexpr int kTaps[5] = {1, 4, 6, 4, 1};

// NC > 0 fixes the channel count at compile time (the common 1, 3 and 4), 0 takes n.
template <int NC, class S, class A>
void reduceRowN(const S* row, int64_t w, A* buffer, int64_t count, int64_t start, int n) {
    if (NC > 0)
        n = NC;
    for (int64_t k = 0; k < count; ++k) {
        // Each output pixel takes n + 1 places, its channel sums followed by their weight, so the
        // buffer needs count · (n + 1) elements.
        A* out = buffer + k * (n + 1);
        // Output pixel k is centred on source column start + 2k. With w = 8, centres 2 to 5 take
        // the short path and the others the checked loop.
        const int64_t c = start + 2 * k;
        if (c >= 2 && c + 2 < w) {  // all five taps inside: same sums, no bounds tests
            const S* in = row + (c - 2) * n;
            for (int j = 0; j < n; ++j)
                out[j] = static_cast<A>(in[j]) + 4 * static_cast<A>(in[n + j]) +
                         6 * static_cast<A>(in[2 * n + j]) + 4 * static_cast<A>(in[3 * n + j]) +
                         static_cast<A>(in[4 * n + j]);
            out[n] = 16;
            continue;
        }
        for (int j = 0; j <= n; ++j)
            out[j] = 0;
        // Near a border only the taps inside the row count: at centre 0 they are 6, 4 and 1, a
        // weight of 11. If all five fall outside, sums and weight stay 0.
        for (int t = -2; t <= 2; ++t) {
            const int64_t s = c + t;
            if (s < 0 || s >= w)
                continue;
            const A weight = static_cast<A>(kTaps[t + 2]);
            const S* in = row + s * n;
            for (int j = 0; j < n; ++j)
                out[j] += weight * static_cast<A>(in[j]);
            out[n] += weight;
        }
    }
}

template <class S, class A>
void reduceRow(const S* row, int64_t w, A* buffer, int64_t count, int64_t start, int n) {
    switch (n) {
        case 1:
            return reduceRowN<1>(row, w, buffer, count, start, n);
        case 3:
            return reduceRowN<3>(row, w, buffer, count, start, n);
        case 4:
            return reduceRowN<4>(row, w, buffer, count, start, n);
        default:
            return reduceRowN<0>(row, w, buffer, count, start, n);
    }
}

// Integer sums of non-negative samples over the full weight 256 truncate exactly as a shift.
inline unsigned char divideSum(int32_t sum, int32_t total) {
    // The result is cut, not rounded: 511 over 256 gives 1. The total must not be 0, which the
    // callers test first.
    return static_cast<unsigned char>(total == 256 ? sum >> 8 : sum / total);
}
// Over the full weight the quotient is a product by an exact power of two: the same float.
inline float divideSum(float sum, float total) {
    return total == 256.0f ? sum * 0.00390625f : sum / total;
}

// A null entry in rows stands for a row outside the image. The buffers must have been filled with
// the same n, since the stride of n + 1 locates each pixel's weight.
template <int NC, class A, class S>
void combineRowsN(const A* const rows[5], S* out, int64_t count, int n) {
    if (NC > 0)
        n = NC;
    const int stride = n + 1;
    if (rows[0] && rows[1] && rows[2] && rows[3] && rows[4]) {
        const A *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
        for (int64_t k = 0; k < count; ++k) {
            const int64_t b = k * stride;
            // 256 in the interior, but 11 · 16 = 176 at centre column 0, so the weight is summed
            // for each pixel even when all five rows exist.
            const A total = r0[b + n] + 4 * r1[b + n] + 6 * r2[b + n] + 4 * r3[b + n] + r4[b + n];
            S* o = out + k * n;
            // No sample reached this pixel; it becomes 0 instead of dividing by zero.
            if (total == 0) {
                for (int j = 0; j < n; ++j)
                    o[j] = 0;
                continue;
            }
            for (int j = 0; j < n; ++j) {
                const A sum = r0[b + j] + 4 * r1[b + j] + 6 * r2[b + j] + 4 * r3[b + j] + r4[b + j];
                o[j] = static_cast<S>(divideSum(sum, total));
            }
        }
        return;
    }
    // With rows missing, their taps drop out of sum and total alike. In a corner the weight is 11
    // · 11 = 121, and with all five null the output is 0.
    for (int64_t k = 0; k < count; ++k) {
        A total = 0;
        for (int m = 0; m < 5; ++m)
            if (rows[m])
                total += static_cast<A>(kTaps[m]) * rows[m][k * stride + n];
        S* o = out + k * n;
        for (int j = 0; j < n; ++j) {
            if (total == 0) {
                o[j] = 0;
                continue;
            }
            A sum = 0;
            for (int m = 0; m < 5; ++m)
                if (rows[m])
                    sum += static_cast<A>(kTaps[m]) * rows[m][k * stride + j];
            o[j] = static_cast<S>(divideSum(sum, total));
        }
    }
}

template <class A, class S>
void combineRows(const A* const rows[5], S* out, int64_t count, int n) {
    switch (n) {
        case 1:
            return combineRowsN<1>(rows, out, count, n);
        case 3:
            return combineRowsN<3>(rows, out, count, n);
        case 4:
            return combineRowsN<4>(rows, out, count, n);
        default:
            return combineRowsN<0>(rows, out, count, n);
    }
}

// Allocates the smaller image, which the caller then owns, and passes both strides on.
template <class S>
std::unique_ptr<image<S>> reduceLevel(const image<S>& src) {
    const int64_t w = static_cast<int64_t>(src.width), h = static_cast<int64_t>(src.height);
    auto out = std::make_unique<image<S>>(binomial_halving::halvedLength(w),
                                          binomial_halving::halvedLength(h), src.channels);
    binomial_halving::halve(src.data, static_cast<std::ptrdiff_t>(src.stride), w, h, src.channels, out->data,
                            static_cast<std::ptrdiff_t>(out->stride), true);
    return out;
}

}  // namespace

// Sums stay far inside 32 bits: at most 16 · 255 = 4080 a row and 65280 over five rows.
void reduceRowByte(const unsigned char* row, int64_t w, int32_t* buffer, int64_t count, int64_t start,
                   int n) {
    reduceRow(row, w, buffer, count, start, n);
}

void reduceRowFloat(const float* row, int64_t w, float* buffer, int64_t count, int64_t start, int n) {
    reduceRow(row, w, buffer, count, start, n);
}

// Expects buffers made by reduceRowByte for the same count and n, in source order, with rows[2] as
// the centre.
void combineRowsByte(const int32_t* const rows[5], unsigned char* out, int64_t count, int n) {
    combineRows(rows, out, count, n);
}

void combineRowsFloat(const float* const rows[5], float* out, int64_t count, int n) {
    combineRows(rows, out, count, n);
}

std::unique_ptr<image<unsigned char>> reducePyramidLevel(const image<unsigned char>& source) {
    return reduceLevel(source);
}

std::unique_ptr<image<float>> reducePyramidLevel(const image<float>& source) {
    return reduceLevel(source);
}
