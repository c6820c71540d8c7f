#include "numerics/kernels/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr int kTableSteps = 1024;

template <typename T>
std::vector<T> buildCubicTable() {
    std::vector<T> table(2 * (kTableSteps + 1));
    for (int i = 0; i <= kTableSteps; ++i) {
        const double f = static_cast<double>(i) / kTableSteps;
        table[2 * i] = static_cast<T>(cubicWeight(f));
        table[2 * i + 1] = static_cast<T>(cubicWeight(1.0 + f));
    }
    return table;
}

// The four tap weights for offsets -1, 0, 1, 2 at fraction index i.
template <typename T>
void cubicTaps(const T* table, int i, T* w) {
    w[0] = table[2 * i + 1];
    w[1] = table[2 * i];
    w[2] = table[2 * (kTableSteps - i)];
    w[3] = table[2 * (kTableSteps - i) + 1];
}

// ---------------------------------------------------------------------------
// Bilinear enlargement with area-style fractions, 10-bit fixed point.

struct LinearTap {
    int index;   // source element of channel 0
    int weight;  // fraction of the next pixel, 0..1024
};

// The fraction (i + 1) - inverse * (s + 1), 0 when not positive, else its
// fractional part, as a 10-bit weight.
int areaFraction(int i, float inverse, int s) {
    float f = static_cast<float>(i + 1) - inverse * static_cast<float>(s + 1);
    if (f <= 0.0f)
        return 0;
    f -= std::trunc(f);
    return static_cast<int>(f * 1024.0f + 0.5f);
}

// C is the channel count when fixed at compile time, 0 otherwise.
template <int C>
void linearRowPassFor(const unsigned char* s, int* out, const LinearTap* taps, int xmax, int dstWidth,
                      int channels) {
    const int c = C > 0 ? C : channels;
    for (int x = 0; x < xmax; ++x, out += c) {
        const unsigned char* p = s + taps[x].index;
        const int w = taps[x].weight;
        for (int ch = 0; ch < c; ++ch)
            out[ch] = p[ch] * 1024 + (p[ch + c] - p[ch]) * w;
    }
    for (int x = xmax; x < dstWidth; ++x, out += c) {
        const unsigned char* p = s + taps[x].index;
        for (int ch = 0; ch < c; ++ch)
            out[ch] = p[ch] * 1024;
    }
}

void linearRowPass(const unsigned char* s, int* out, const LinearTap* taps, int xmax, int dstWidth,
                   int channels) {
    switch (channels) {
        case 1:
            return linearRowPassFor<1>(s, out, taps, xmax, dstWidth, channels);
        case 3:
            return linearRowPassFor<3>(s, out, taps, xmax, dstWidth, channels);
        case 4:
            return linearRowPassFor<4>(s, out, taps, xmax, dstWidth, channels);
        default:
            return linearRowPassFor<0>(s, out, taps, xmax, dstWidth, channels);
    }
}

void resampleLinear(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                    std::ptrdiff_t dstStride, int dw, int dh, int channels) {
    const float scaleX = static_cast<float>(sw) / static_cast<float>(dw);
    const float inverseX = static_cast<float>(dw) / static_cast<float>(sw);
    const float scaleY = static_cast<float>(sh) / static_cast<float>(dh);
    const float inverseY = static_cast<float>(dh) / static_cast<float>(sh);

    std::vector<LinearTap> taps(dw);
    int xmax = dw;
    for (int dx = 0; dx < dw; ++dx) {
        int sx = static_cast<int>(scaleX * static_cast<float>(dx));
        int w = 0;
        if (sx < sw - 1) {
            w = areaFraction(dx, inverseX, sx);
        } else {
            sx = sw - 1;
            if (xmax == dw)
                xmax = dx;
        }
        taps[dx] = {sx * channels, w};
    }

    const std::size_t n = static_cast<std::size_t>(dw) * channels;
    std::vector<int> buffers(2 * n);
    int* rowA = buffers.data();
    int* rowB = rowA + n;
    int haveA = -1, haveB = -1;  // source rows held by rowA and rowB

    for (int dy = 0; dy < dh; ++dy) {
        int sy = std::min(static_cast<int>(scaleY * static_cast<float>(dy)), sh - 1);
        const int fy = areaFraction(dy, inverseY, sy);
        const int sy2 = (fy > 0 && sy < sh - 1) ? sy + 1 : sy;

        if (haveA != sy || haveB != sy2) {
            if (haveB == sy) {
                std::swap(rowA, rowB);
                haveA = sy;
                haveB = -1;
            }
            if (haveA != sy) {
                linearRowPass(src + sy * srcStride, rowA, taps.data(), xmax, dw, channels);
                haveA = sy;
            }
            if (sy2 != sy && haveB != sy2) {
                linearRowPass(src + sy2 * srcStride, rowB, taps.data(), xmax, dw, channels);
                haveB = sy2;
            }
        }

        unsigned char* out = dst + dy * dstStride;
        if (sy2 == sy) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char>((rowA[i] + 512) >> 10);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                out[i] =
                    static_cast<unsigned char>(((rowB[i] - rowA[i]) * fy + rowA[i] * 1024 + 524288) >> 20);
        }
    }
}

// ---------------------------------------------------------------------------
// Block mean for integer shrink factors.

// Adds the horizontal block sums of one source row into sums. C is the
// channel count when fixed at compile time, 0 otherwise.
template <int C, typename Sum>
void blockRowSums(const unsigned char* s, Sum* sums, int dw, int channels, int kx) {
    const int c = C > 0 ? C : channels;
    for (int dx = 0; dx < dw; ++dx) {
        const unsigned char* p = s + static_cast<std::ptrdiff_t>(dx) * kx * c;
        Sum* o = sums + static_cast<std::ptrdiff_t>(dx) * c;
        for (int k = 0; k < kx; ++k, p += c)
            for (int ch = 0; ch < c; ++ch)
                o[ch] += p[ch];
    }
}

template <typename Sum>
void resampleBlockMean(const unsigned char* src, std::ptrdiff_t srcStride, unsigned char* dst,
                       std::ptrdiff_t dstStride, int dw, int dh, int channels, int kx, int ky) {
    const std::size_t n = static_cast<std::size_t>(dw) * channels;
    const float inverse = 1.0f / static_cast<float>(static_cast<std::int64_t>(kx) * ky);
    std::vector<Sum> sums(n);
    for (int dy = 0; dy < dh; ++dy) {
        std::fill(sums.begin(), sums.end(), Sum(0));
        for (int j = 0; j < ky; ++j) {
            const unsigned char* s = src + (static_cast<std::ptrdiff_t>(dy) * ky + j) * srcStride;
            switch (channels) {
                case 1:
                    blockRowSums<1>(s, sums.data(), dw, channels, kx);
                    break;
                case 3:
                    blockRowSums<3>(s, sums.data(), dw, channels, kx);
                    break;
                case 4:
                    blockRowSums<4>(s, sums.data(), dw, channels, kx);
                    break;
                default:
                    blockRowSums<0>(s, sums.data(), dw, channels, kx);
                    break;
            }
        }
        unsigned char* out = dst + dy * dstStride;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(static_cast<float>(sums[i]) * inverse + 0.5f);
    }
}

// ---------------------------------------------------------------------------
// Area-weighted mean for other shrink factors.

struct AreaTap {
    int column;
    int output;  // output column
    float weight;
};

// Adds the weighted samples of one source row into sums. C is the channel
// count when it is fixed at compile time, 0 otherwise.
template <int C>
void areaAccumulate(const unsigned char* s, float* sums, const std::vector<AreaTap>& taps, int channels) {
    const int c = C > 0 ? C : channels;
    for (const AreaTap& t : taps) {
        const unsigned char* p = s + static_cast<std::ptrdiff_t>(t.column) * c;
        float* o = sums + static_cast<std::ptrdiff_t>(t.output) * c;
        for (int k = 0; k < c; ++k)
            o[k] += t.weight * static_cast<float>(p[k]);
    }
}

void resampleArea(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                  std::ptrdiff_t dstStride, int dw, int dh, int channels) {
    const float gx = static_cast<float>(sw) / static_cast<float>(dw);
    const float gy = static_cast<float>(sh) / static_cast<float>(dh);
    const float p = 1.0f / (gx * gy);

    std::vector<AreaTap> taps;
    taps.reserve(static_cast<std::size_t>(sw) + 2 * static_cast<std::size_t>(dw));
    // Rounding of f1 + gx can put the tail one column past the row on very wide
    // images; such taps are dropped rather than read.
    auto add = [&](int column, int output, float weight) {
        if (column < sw)
            taps.push_back({column, output, weight});
    };
    for (int dx = 0; dx < dw; ++dx) {
        const float f1 = static_cast<float>(dx) * gx;
        const int i1 = static_cast<int>(f1 + 1.0f);
        const int i2 = static_cast<int>(f1 + gx);
        if (f1 < static_cast<float>(i1))
            add(i1 - 1, dx, (static_cast<float>(i1) - f1) * p);
        for (int i = i1; i < i2; ++i)
            add(i, dx, p);
        const float tail = f1 + gx - static_cast<float>(i2);
        if (tail > 0.001f)
            add(i2, dx, tail * p);
    }

    const std::size_t n = static_cast<std::size_t>(dw) * channels;
    std::vector<float> buffers(2 * n, 0.0f);
    float* sums = buffers.data();
    float* carry = sums + n;

    int d = 0;
    for (int r = 0; r < sh && d < dh; ++r) {
        const unsigned char* s = src + r * srcStride;
        switch (channels) {
            case 1:
                areaAccumulate<1>(s, sums, taps, channels);
                break;
            case 2:
                areaAccumulate<2>(s, sums, taps, channels);
                break;
            case 3:
                areaAccumulate<3>(s, sums, taps, channels);
                break;
            case 4:
                areaAccumulate<4>(s, sums, taps, channels);
                break;
            default:
                areaAccumulate<0>(s, sums, taps, channels);
                break;
        }
        const float bound = static_cast<float>(d + 1) * gy;
        const float next = static_cast<float>(r + 1);
        // The same 0.001 tolerance as the column table: without it, rounding of
        // (d + 1) * gy can miss a boundary and leave the last output row unwritten.
        if (next + 0.001f >= bound || r == sh - 1) {
            const float beta = std::max(next - bound, 0.0f);
            unsigned char* out = dst + d * dstStride;
            if (std::fabs(beta) < 0.001f) {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = static_cast<unsigned char>(static_cast<int>(carry[i] + sums[i] + 0.5f));
                    carry[i] = 0.0f;
                    sums[i] = 0.0f;
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    out[i] = static_cast<unsigned char>(
                        static_cast<int>((1.0f - beta) * sums[i] + carry[i] + 0.5f));
                    carry[i] = beta * sums[i];
                    sums[i] = 0.0f;
                }
            }
            ++d;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                carry[i] += sums[i];
                sums[i] = 0.0f;
            }
        }
    }
}

// Source index for output index i of an integer nearest-neighbour mapping.
int nearestIndex(int i, int srcSize, int dstSize) {
    const std::int64_t num = 2 * static_cast<std::int64_t>(i) * srcSize + std::min(srcSize, dstSize) - 1;
    int s = static_cast<int>(num / (2 * static_cast<std::int64_t>(dstSize)));
    if (s >= srcSize)
        s = srcSize - 1;
    return s;
}

bool bicubicInside(int width, int height, double x, double y) {
    // Written so that a NaN position counts as outside.
    return x >= 4 && y >= 4 && x <= width - 4 && y <= height - 4;
}

// Sum over the 4x4 neighbourhood of (x, y) for each channel.
template <typename T, typename W, typename Out>
void bicubicSum(const T* data, std::ptrdiff_t stride, int channels, double x, double y, const W* table,
                Out* out) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    const int fi = static_cast<int>((x - ix) * kTableSteps);
    const int fj = static_cast<int>((y - iy) * kTableSteps);
    W wx[4], wy[4];
    cubicTaps(table, fi, wx);
    cubicTaps(table, fj, wy);
    for (int c = 0; c < channels; ++c) {
        W sum = 0;
        for (int j = 0; j < 4; ++j) {
            const T* row = data + (iy - 1 + j) * stride + (ix - 1) * channels + c;
            W h = 0;
            for (int i = 0; i < 4; ++i)
                h += wx[i] * static_cast<W>(row[i * channels]);
            sum += wy[j] * h;
        }
        out[c] = static_cast<Out>(sum);
    }
}

template <typename T>
void sampleChannels(const T* data, std::ptrdiff_t stride, int width, int height, int channels, double x,
                    double y, double* out) {
    if (!bicubicInside(width, height, x, y)) {
        for (int c = 0; c < channels; ++c)
            out[c] = 0.0;
        return;
    }
    bicubicSum(data, stride, channels, x, y, cubicWeightTable(), out);
}

}  // namespace

double cubicWeight(double t) {
    const double a = std::fabs(t);
    if (a <= 1.0)
        return (1.25 * a - 2.25) * a * a + 1.0;
    if (a < 2.0)
        return ((-0.75 * a + 3.75) * a - 6.0) * a + 3.0;
    return 0.0;
}

const double* cubicWeightTable() {
    static const std::vector<double> table = buildCubicTable<double>();
    return table.data();
}

const float* cubicWeightTableFloat() {
    static const std::vector<float> table = buildCubicTable<float>();
    return table.data();
}

double cubicBSplineWeight(double t) {
    auto cube = [](double v) { return v > 0.0 ? v * v * v : 0.0; };
    return (cube(t + 2.0) - 4.0 * cube(t + 1.0) + 6.0 * cube(t) - 4.0 * cube(t - 1.0)) / 6.0;
}

int resampleImage(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                  unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight, int channels) {
    if (dstWidth <= 0 || dstHeight <= 0)
        return 0;
    // An empty source has nothing to sample; every method would divide by zero.
    if (srcWidth <= 0 || srcHeight <= 0 || channels <= 0)
        return 0;
    if (dstWidth > srcWidth || dstHeight > srcHeight) {
        resampleLinear(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
    } else if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
        const int kx = srcWidth / dstWidth, ky = srcHeight / dstHeight;
        // 32-bit sums hold any block of up to 2^24 samples.
        if (static_cast<std::int64_t>(kx) * ky <= (1 << 24))
            resampleBlockMean<std::uint32_t>(src, srcStride, dst, dstStride, dstWidth, dstHeight, channels,
                                             kx, ky);
        else
            resampleBlockMean<std::uint64_t>(src, srcStride, dst, dstStride, dstWidth, dstHeight, channels,
                                             kx, ky);
    } else {
        resampleArea(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, channels);
    }
    return 1;
}

void resizeNearestByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                       unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                       int channels) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || channels <= 0)
        return;
    std::vector<int> columns;
    try {
        columns.resize(static_cast<std::size_t>(dstWidth));
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int i = 0; i < dstWidth; ++i)
        columns[i] = nearestIndex(i, srcWidth, dstWidth) * channels;
    for (int j = 0; j < dstHeight; ++j) {
        const unsigned char* s = src + nearestIndex(j, srcHeight, dstHeight) * srcStride;
        unsigned char* d = dst + j * dstStride;
        if (channels == 1) {
            for (int i = 0; i < dstWidth; ++i)
                d[i] = s[columns[i]];
        } else if (channels == 3) {
            for (int i = 0; i < dstWidth; ++i, d += 3)
                std::memcpy(d, s + columns[i], 3);
        } else if (channels == 4) {
            for (int i = 0; i < dstWidth; ++i, d += 4)
                std::memcpy(d, s + columns[i], 4);
        } else {
            for (int i = 0; i < dstWidth; ++i, d += channels)
                std::memcpy(d, s + columns[i], channels);
        }
    }
}

void resizeNearestInt32(const std::int32_t* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                        std::int32_t* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    std::vector<int> columns(static_cast<std::size_t>(dstWidth));
    for (int i = 0; i < dstWidth; ++i)
        columns[i] = nearestIndex(i, srcWidth, dstWidth);
    for (int j = 0; j < dstHeight; ++j) {
        const std::int32_t* s = src + nearestIndex(j, srcHeight, dstHeight) * srcStride;
        std::int32_t* d = dst + j * dstStride;
        for (int i = 0; i < dstWidth; ++i)
            d[i] = s[columns[i]];
    }
}

void sampleBicubicByteChannels(const unsigned char* data, std::ptrdiff_t stride, int width, int height,
                               int channels, double x, double y, double* out) {
    sampleChannels(data, stride, width, height, channels, x, y, out);
}

void sampleBicubicFloatChannels(const float* data, std::ptrdiff_t stride, int width, int height, int channels,
                                double x, double y, double* out) {
    sampleChannels(data, stride, width, height, channels, x, y, out);
}

double sampleBicubicByte(const unsigned char* data, std::ptrdiff_t stride, int width, int height, double x,
                         double y) {
    if (!bicubicInside(width, height, x, y))
        return 0.0;
    float v;
    bicubicSum(data, stride, 1, x, y, cubicWeightTableFloat(), &v);
    return v;
}

float sampleBicubicFloat(const float* data, std::ptrdiff_t stride, int width, int height, double x,
                         double y) {
    if (!bicubicInside(width, height, x, y))
        return 0.0f;
    float v;
    bicubicSum(data, stride, 1, x, y, cubicWeightTableFloat(), &v);
    return v;
}

void resizeBicubicFloat(const float* src, int srcWidth, int srcHeight, float* dst, int dstWidth,
                        int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    const float* table = cubicWeightTableFloat();
    const float scaleX = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    const float scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);

    // Per output column: four clamped source columns and their weights.
    std::vector<int> columns(4 * static_cast<std::size_t>(dstWidth));
    std::vector<float> weights(4 * static_cast<std::size_t>(dstWidth));
    for (int x = 0; x < dstWidth; ++x) {
        const float fx = static_cast<float>(x) * scaleX;
        const int ix = static_cast<int>(fx);
        const int fi = static_cast<int>((fx - static_cast<float>(ix)) * kTableSteps + 0.5f);
        cubicTaps(table, fi, &weights[4 * x]);
        for (int k = 0; k < 4; ++k)
            columns[4 * x + k] = std::clamp(ix - 1 + k, 0, srcWidth - 1);
    }

    // A ring of four horizontally filtered rows, tagged by source row.
    std::vector<float> ring(4 * static_cast<std::size_t>(dstWidth));
    int tags[4] = {-1, -1, -1, -1};
    auto filterRow = [&](int sy, float* out) {
        const float* s = src + static_cast<std::ptrdiff_t>(sy) * srcWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const int* c = &columns[4 * x];
            const float* w = &weights[4 * x];
            out[x] = w[0] * s[c[0]] + w[1] * s[c[1]] + w[2] * s[c[2]] + w[3] * s[c[3]];
        }
    };

    for (int y = 0; y < dstHeight; ++y) {
        const float fy = static_cast<float>(y) * scaleY;
        const int iy = static_cast<int>(fy);
        const int fj = static_cast<int>((fy - static_cast<float>(iy)) * kTableSteps + 0.5f);
        float wy[4];
        cubicTaps(table, fj, wy);
        int needed[4];
        for (int k = 0; k < 4; ++k)
            needed[k] = std::clamp(iy - 1 + k, 0, srcHeight - 1);
        const float* rows[4];
        for (int k = 0; k < 4; ++k) {
            int slot = -1;
            for (int s = 0; s < 4; ++s)
                if (tags[s] == needed[k])
                    slot = s;
            if (slot < 0) {
                // Reuse a slot whose row no tap of this output row needs.
                for (int s = 0; s < 4 && slot < 0; ++s) {
                    if (std::find(needed, needed + 4, tags[s]) == needed + 4)
                        slot = s;
                }
                filterRow(needed[k], &ring[static_cast<std::size_t>(slot) * dstWidth]);
                tags[slot] = needed[k];
            }
            rows[k] = &ring[static_cast<std::size_t>(slot) * dstWidth];
        }
        float* out = dst + static_cast<std::ptrdiff_t>(y) * dstWidth;
        for (int x = 0; x < dstWidth; ++x)
            out[x] = wy[0] * rows[0][x] + wy[1] * rows[1][x] + wy[2] * rows[2][x] + wy[3] * rows[3][x];
    }
}

int resizeBSplineByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                      unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                      int channels) {
    if (channels != 1)
        return 0;
    if (srcWidth <= 0 || srcHeight <= 0)
        return 1;
    for (int i = 0; i < dstHeight; ++i) {
        const double sy = static_cast<double>(i) * srcHeight / dstHeight;
        const int iy = static_cast<int>(sy);
        const double fy = sy - iy;
        double wy[4];
        const unsigned char* rows[4];
        for (int g = -1; g <= 2; ++g) {
            wy[g + 1] = cubicBSplineWeight(fy - g);
            rows[g + 1] = src + std::clamp(iy + g, 0, srcHeight - 1) * srcStride;
        }
        unsigned char* out = dst + i * dstStride;
        for (int j = 0; j < dstWidth; ++j) {
            const double sx = static_cast<double>(j) * srcWidth / dstWidth;
            const int ix = static_cast<int>(sx);
            const double fx = sx - ix;
            double value = 0.0;
            for (int l = -1; l <= 2; ++l) {
                const double wx = cubicBSplineWeight(l - fx);
                const int column = std::clamp(ix + l, 0, srcWidth - 1);
                for (int g = 0; g < 4; ++g)
                    value += wx * wy[g] * rows[g][column];
            }
            out[j] = static_cast<unsigned char>(static_cast<int>(value));
        }
    }
    return 1;
}

int warpAffineBilinearByte(const unsigned char* src, std::ptrdiff_t srcStride, int srcWidth, int srcHeight,
                           unsigned char* dst, std::ptrdiff_t dstStride, int dstWidth, int dstHeight,
                           int channels, const double* m) {
    if (channels != 1 && channels != 3 && channels != 4)
        return 1;
    const double maxU = srcWidth - 1, maxV = srcHeight - 1;
    for (int y = 0; y < dstHeight; ++y) {
        unsigned char* out = dst + y * dstStride;
        for (int x = 0; x < dstWidth; ++x, out += channels) {
            const double u = m[0] * x + m[1] * y + m[2];
            const double v = m[3] * x + m[4] * y + m[5];
            if (!(u >= 0.0 && v >= 0.0 && u <= maxU && v <= maxV))
                continue;
            const int iu = static_cast<int>(u), iv = static_cast<int>(v);
            if (iu >= srcWidth - 1 || iv >= srcHeight - 1)
                continue;
            const double a = u - iu, b = v - iv;
            const unsigned char* s0 = src + iv * srcStride + iu * channels;
            const unsigned char* s1 = s0 + srcStride;
            for (int c = 0; c < channels; ++c) {
                // The bilinear mix in nested form: exact on flat regions, so
                // truncation does not lose a level there.
                const double top = s0[c] + a * (s0[c + channels] - s0[c]);
                const double bottom = s1[c] + a * (s1[c + channels] - s1[c]);
                out[c] = static_cast<unsigned char>(static_cast<int>(top + b * (bottom - top)));
            }
        }
    }
    return 1;
}
