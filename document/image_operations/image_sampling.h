// Bilinear sampling of an image at the source positions a mapping gives for every target pixel,
// shared by the warps of this folder and the rectification of stereo pairs. Header templates, so
// each mapping is inlined into its sampling loop; include it only where images are sampled.
//
// Pixel convention: pixel (x, y) has its centre at (x + 0.5, y + 0.5); a mapping takes target
// centres to source positions (u, v) in the same convention. With x = u - 0.5 and y = v - 0.5, the
// 2 x 2 cell at (x0, y0) = (trunc(x), trunc(y)) is interpolated. Positions outside the edge rule
// below, non-finite or huge, give 0 in every channel. 16-bit and float samples are interpolated in
// double, integer results truncated toward zero and clamped to the type's range, float results
// rounded to single precision. 8-bit samples inside the cells (0 <= x < width - 1, y alike) take
// sampleBilinearRowBytes' fixed-point blend with 10-bit fractions, at most one level from the
// double value truncated; those outside the cells (the extrapolated first column and row) take the
// double form.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/image.h"
#include "numerics/kernels/bilinear_rows.h"

namespace image_sampling {

// Which source positions count as inside. ExtrapolateFirst: -1 < x < width - 1 (the first column
// and row are extrapolated by up to a pixel, with a negative fraction). CellsOnly: 0 <= x <
// width - 1, so (x0, y0) = (floor(x), floor(y)) and every value lies between its four samples.
// Either way a position on the last column's or row's centre is outside; y alike.
enum class Edge { ExtrapolateFirst, CellsOnly };

template <class T>
inline T fromDouble(double v) {
    if (std::is_floating_point<T>::value)
        return static_cast<T>(v);
    if (!(v > 0.0))
        return T(0);
    if (v >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// What sampling reads of the source, held in locals so that the stores of the target do not force
// the compiler to reload it for every pixel.
template <class T>
struct SourceView {
    const T* data;
    std::ptrdiff_t stride;
    double lastX, lastY;  // width - 1 and height - 1

    explicit SourceView(const image<T>& img)
        : data(img.data),
          stride(static_cast<std::ptrdiff_t>(img.stride)),
          lastX(static_cast<double>(img.width) - 1.0),
          lastY(static_cast<double>(img.height) - 1.0) {}
};

// Bilinear sample of src at (u, v) into the channels of out; 0 outside. The range is checked in
// double before any conversion to an integer. C > 0 fixes the channel count at compile time.
template <class T, int C, Edge E>
inline void sampleBilinear(const SourceView<T>& src, double u, double v, T* out, int channels) {
    const int cn = C > 0 ? C : channels;
    const double x = u - 0.5, y = v - 0.5;
    const bool inside = E == Edge::ExtrapolateFirst
                            ? (x > -1.0 && x < src.lastX && y > -1.0 && y < src.lastY)
                            : (x >= 0.0 && x < src.lastX && y >= 0.0 && y < src.lastY);
    if (!inside) {
        for (int c = 0; c < cn; ++c)
            out[c] = T(0);
        return;
    }
    const int64_t x0 = static_cast<int64_t>(x), y0 = static_cast<int64_t>(y);
    const double ax = x - static_cast<double>(x0), ay = y - static_cast<double>(y0);
    const double w00 = (1.0 - ax) * (1.0 - ay), w10 = ax * (1.0 - ay), w01 = (1.0 - ax) * ay, w11 = ax * ay;
    const T* p0 = src.data + y0 * src.stride + x0 * cn;
    const T* p1 = p0 + src.stride;
    for (int c = 0; c < cn; ++c)
        out[c] = fromDouble<T>(w00 * p0[c] + w10 * p0[c + cn] + w01 * p1[c] + w11 * p1[c + cn]);
}

// The 8-bit form: rows are mapped a band at a time into fixed-point cells, then sampled in tiles
// of the band's rows, so that the source rows a tile reads stay in cache from one of its rows to
// the next. Bands are the OpenMP work items; each pixel still depends only on its own position, so
// the bytes are the same for any thread count and schedule.
template <int C, Edge E, class RowMap>
void sampleByteRowsFor(const image<unsigned char>& src, image<unsigned char>& dst, const RowMap& mapRow,
                       bool parallel) {
    constexpr int64_t kBand = 8, kTile = 256;
    const int cn = dst.channels;
    const int64_t rows = static_cast<int64_t>(dst.height);
    const int64_t width = static_cast<int64_t>(dst.width);
    const int64_t sw = static_cast<int64_t>(src.width), sh = static_cast<int64_t>(src.height);
    const int64_t bands = (rows + kBand - 1) / kBand;
#pragma omp parallel if (parallel)
    {
        const SourceView<unsigned char> view(src);
        const RowMap m = mapRow;
        std::vector<double> us(width), vs(width);
        std::vector<int32_t> cells(static_cast<std::size_t>(4 * kBand * width));
        int32_t* const column = cells.data();
        int32_t* const row = column + kBand * width;
        int32_t* const weights = row + kBand * width;
        int32_t* const fractions = weights + kBand * width;
        // Handed out four bands at a time as threads come free, so that a thread the system holds
        // back delays little; which thread maps a band does not change its pixels.
#pragma omp for schedule(dynamic, 4)
        for (int64_t band = 0; band < bands; ++band) {
            const int64_t y0 = band * kBand, y1 = std::min(rows, y0 + kBand);
            for (int64_t y = y0; y < y1; ++y) {
                m(y, us.data(), vs.data());
                const int64_t o = (y - y0) * width;
                const int64_t off = bilinearCells(sw, sh, us.data(), vs.data(), 0.5, width, column + o,
                                                  row + o, weights + o, fractions + o);
                // What the cells leave: positions off them, by the edge rule.
                unsigned char* d = dst.row(static_cast<uint64_t>(y));
                for (int64_t x = 0; off > 0 && x < width; ++x)
                    if (column[o + x] < 0)
                        sampleBilinear<unsigned char, C, E>(view, us[x], vs[x], d + x * cn, cn);
            }
            for (int64_t x0 = 0; x0 < width; x0 += kTile) {
                const int64_t n = std::min(kTile, width - x0);
                for (int64_t y = y0; y < y1; ++y) {
                    const int64_t o = (y - y0) * width + x0;
                    sampleBilinearCellsBytes(view.data, view.stride, sw, sh, cn, column + o, row + o,
                                             weights + o, fractions + o, n,
                                             dst.row(static_cast<uint64_t>(y)) + x0 * cn);
                }
            }
        }
    }
}

template <class T, int C, Edge E, class RowMap>
void sampleRowsFor(const image<T>& src, image<T>& dst, const RowMap& mapRow, bool parallel) {
    if constexpr (std::is_same<T, unsigned char>::value) {
        if (bilinearCellsFit(static_cast<int64_t>(src.width), static_cast<int64_t>(src.height)))
            return sampleByteRowsFor<C, E>(src, dst, mapRow, parallel);
    }
    const int cn = dst.channels;
    const int64_t rows = static_cast<int64_t>(dst.height);
    const uint64_t width = dst.width;
#pragma omp parallel if (parallel)
    {
        // Thread-local copies: nothing the target's stores could alias.
        const SourceView<T> view(src);
        const RowMap m = mapRow;
        // A row's positions are mapped in one loop and sampled in another, so the mapping, free of
        // the sampling's branches, can use vector instructions.
        std::vector<double> us(width), vs(width);
#pragma omp for schedule(static)
        for (int64_t y = 0; y < rows; ++y) {
            m(y, us.data(), vs.data());
            T* d = dst.row(static_cast<uint64_t>(y));
            if constexpr (std::is_same<T, unsigned char>::value) {
                // Sources too large for the cells: the same arithmetic a row at a time.
                sampleBilinearRowBytes(view.data, view.stride, static_cast<int64_t>(src.width),
                                       static_cast<int64_t>(src.height), cn, us.data(), vs.data(), 0.5,
                                       static_cast<int64_t>(width), d);
                for (uint64_t x = 0; x < width; ++x, d += cn) {
                    const double sx = us[x] - 0.5, sy = vs[x] - 0.5;
                    if (!(sx >= 0.0 && sx < view.lastX && sy >= 0.0 && sy < view.lastY))
                        sampleBilinear<T, C, E>(view, us[x], vs[x], d, cn);
                }
            } else {
                for (uint64_t x = 0; x < width; ++x, d += cn)
                    sampleBilinear<T, C, E>(view, us[x], vs[x], d, cn);
            }
        }
    }
}

// Fills every pixel of dst (which keeps its size and channel count, that of src) from src.
// mapRow(y, us, vs) writes the source positions of the centres of row y's dst.width pixels; it is
// copied once per thread and called for each row, so it may keep per-row work to itself. Rows over
// OpenMP threads (static schedule) when parallel; each pixel depends only on its own position, so
// the result is the same for every thread count.
template <Edge E, class T, class RowMap>
void sampleRows(const image<T>& src, image<T>& dst, const RowMap& mapRow, bool parallel) {
    switch (dst.channels) {
        case 1:
            return sampleRowsFor<T, 1, E>(src, dst, mapRow, parallel);
        case 3:
            return sampleRowsFor<T, 3, E>(src, dst, mapRow, parallel);
        case 4:
            return sampleRowsFor<T, 4, E>(src, dst, mapRow, parallel);
        default:
            return sampleRowsFor<T, 0, E>(src, dst, mapRow, parallel);
    }
}

}  // namespace image_sampling
