// Bilinear sampling of an image at the source positions a mapping gives for every target pixel,
// shared by the warps of this folder and the rectification of stereo pairs. Header templates, so
// each mapping is inlined into its sampling loop; include it only where images are sampled.
//
// Pixel convention: pixel (x, y) has its centre at (x + 0.5, y + 0.5); a mapping takes target
// centres to source positions (u, v) in the same convention. With x = u - 0.5 and y = v - 0.5, the
// 2 x 2 cell at (x0, y0) = (trunc(x), trunc(y)) is interpolated, in double. Positions outside the
// edge rule below, non-finite or huge, give 0 in every channel. Integer results are truncated
// toward zero and clamped to the type's range, float results rounded to single precision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "foundation/image.h"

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

template <class T, int C, Edge E, class RowMap>
void sampleRowsFor(const image<T>& src, image<T>& dst, const RowMap& mapRow, bool parallel) {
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
            for (uint64_t x = 0; x < width; ++x, d += cn)
                sampleBilinear<T, C, E>(view, us[x], vs[x], d, cn);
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
