#include "processing/ortho/mosaic/pyramid_kernels.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kTaps[5] = {1, 4, 6, 4, 1};

// NC > 0 fixes the channel count at compile time (the common 1, 3 and 4), 0 takes n.
template <int NC, class S, class A>
void reduceRowN(const S* row, int64_t w, A* buffer, int64_t count, int64_t start, int n) {
    if (NC > 0)
        n = NC;
    for (int64_t k = 0; k < count; ++k) {
        A* out = buffer + k * (n + 1);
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
    return static_cast<unsigned char>(total == 256 ? sum >> 8 : sum / total);
}
// Over the full weight the quotient is a product by an exact power of two: the same float.
inline float divideSum(float sum, float total) {
    return total == 256.0f ? sum * 0.00390625f : sum / total;
}

template <int NC, class A, class S>
void combineRowsN(const A* const rows[5], S* out, int64_t count, int n) {
    if (NC > 0)
        n = NC;
    const int stride = n + 1;
    if (rows[0] && rows[1] && rows[2] && rows[3] && rows[4]) {
        const A *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
        for (int64_t k = 0; k < count; ++k) {
            const int64_t b = k * stride;
            const A total = r0[b + n] + 4 * r1[b + n] + 6 * r2[b + n] + 4 * r3[b + n] + r4[b + n];
            S* o = out + k * n;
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

template <class S, class A>
std::unique_ptr<image<S>> reduceLevel(const image<S>& src,
                                      void (*rowPass)(const S*, int64_t, A*, int64_t, int64_t, int),
                                      void (*combine)(const A* const[5], S*, int64_t, int)) {
    const int64_t w = static_cast<int64_t>(src.width), h = static_cast<int64_t>(src.height);
    const int n = src.channels;
    const int64_t ow = (w + 3) / 2, oh = (h + 3) / 2;
    auto out = std::make_unique<image<S>>(ow, oh, n);
    const size_t rowSize = static_cast<size_t>(ow * (n + 1));
    // Output rows in chunks, each with its own ring (three input rows are filtered twice at a
    // chunk's edge); every output row is computed the same way in any chunk.
    constexpr int64_t kChunk = 64;
    const int64_t chunks = (oh + kChunk - 1) / kChunk;
#pragma omp parallel for schedule(dynamic, 1) if (chunks > 1 && ow * n >= 1024)
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        std::vector<A> ring(5 * rowSize);
        int64_t filtered[5] = {-1, -1, -1, -1, -1};  // input row held by each ring slot
        const int64_t end = std::min(oh, (chunk + 1) * kChunk);
        for (int64_t i = chunk * kChunk; i < end; ++i) {
            const A* rows[5];
            for (int m = 0; m < 5; ++m) {
                const int64_t r = 2 * i - 2 + m;
                if (r < 0 || r >= h) {
                    rows[m] = nullptr;
                    continue;
                }
                const int slot = static_cast<int>(r % 5);
                A* buffer = ring.data() + slot * rowSize;
                if (filtered[slot] != r) {
                    rowPass(src.row(r), w, buffer, ow, 0, n);
                    filtered[slot] = r;
                }
                rows[m] = buffer;
            }
            combine(rows, out->row(i), ow, n);
        }
    }
    return out;
}

}  // namespace

void reduceRowByte(const unsigned char* row, int64_t w, int32_t* buffer, int64_t count, int64_t start,
                   int n) {
    reduceRow(row, w, buffer, count, start, n);
}

void reduceRowFloat(const float* row, int64_t w, float* buffer, int64_t count, int64_t start, int n) {
    reduceRow(row, w, buffer, count, start, n);
}

void combineRowsByte(const int32_t* const rows[5], unsigned char* out, int64_t count, int n) {
    combineRows(rows, out, count, n);
}

void combineRowsFloat(const float* const rows[5], float* out, int64_t count, int n) {
    combineRows(rows, out, count, n);
}

std::unique_ptr<image<unsigned char>> reducePyramidLevel(const image<unsigned char>& source) {
    return reduceLevel<unsigned char, int32_t>(source, reduceRowByte, combineRowsByte);
}

std::unique_ptr<image<float>> reducePyramidLevel(const image<float>& source) {
    return reduceLevel<float, float>(source, reduceRowFloat, combineRowsFloat);
}
