// Scanline conversion of one triangle with attributes that vary affinely across it, the raster
// step of texture blending (texel rules in page space, the depth pass in image space).
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace texture {

// One corner: raster position x, y and N attribute values.
template <int N>
struct ScanVertex {
    double x = 0.0;
    double y = 0.0;
    double a[N] = {};
};

namespace scan_detail {

// Integer part, rounding toward zero (callers skip negative rows and columns, so this matches the
// half-open coverage rule wherever it matters); far-off or non-finite values are clamped.
inline long long truncate(double v) {
    constexpr double kLimit = 1e18;
    if (!(v > -kLimit))
        return -static_cast<long long>(kLimit);
    if (v > kLimit)
        return static_cast<long long>(kLimit);
    return static_cast<long long>(v);
}

// x of the edge at row y, always evaluated from its upper end so that two triangles sharing the
// edge see the same bits on it.
inline double edgeX(double x0, double y0, double x1, double y1, double y) {
    if (y1 < y0 || (y1 == y0 && x1 < x0)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (y1 == y0)
        return x0;
    return x0 + (y - y0) * ((x1 - x0) / (y1 - y0));
}

}  // namespace scan_detail

// Visits the texels of rows [rowBegin, rowEnd) and columns [0, columns) that the triangle covers,
// left to right within a row and rows top to bottom. A texel (c, r) is covered when
// yA < r <= yC and xa < c <= xb for the sorted corners and the span ends at that row: the top and
// left edges are excluded and the bottom and right edges included, so triangles that share an
// edge cover each texel once. Positions are taken as given (callers shift by -0.5 to put texel
// centres on integers). rule(column, row, attributes) receives the attributes' affine values at
// the texel. A triangle of zero area, or whose corners lie in one half-open row band, draws
// nothing, and so does one with a corner that is not finite (a corner projected from the camera's
// plane).
template <int N, class Rule>
void scanTriangle(const ScanVertex<N>& v0, const ScanVertex<N>& v1, const ScanVertex<N>& v2,
                  long long columns, long long rowBegin, long long rowEnd, Rule&& rule) {
    if (!(std::isfinite(v0.x) && std::isfinite(v0.y) && std::isfinite(v1.x) && std::isfinite(v1.y) &&
          std::isfinite(v2.x) && std::isfinite(v2.y)))
        return;
    const ScanVertex<N>* A = &v0;
    const ScanVertex<N>* B = &v1;
    const ScanVertex<N>* C = &v2;
    if (A->y > B->y)
        std::swap(A, B);
    if (B->y > C->y)
        std::swap(B, C);
    if (A->y > B->y)
        std::swap(A, B);
    const long long first = scan_detail::truncate(A->y + 1.0);
    const long long split = scan_detail::truncate(B->y + 1.0);
    const long long end = scan_detail::truncate(C->y + 1.0);
    if (first == end)
        return;
    const double dxC = C->x - A->x, dyC = C->y - A->y;
    const double dxB = B->x - A->x, dyB = B->y - A->y;
    const double S = dxC * dyB - dyC * dxB;
    if (S == 0.0 || !std::isfinite(S))
        return;
    double ax[N], ay[N];
    for (int k = 0; k < N; ++k) {
        const double dB = B->a[k] - A->a[k], dC = C->a[k] - A->a[k];
        ax[k] = (dC * dyB - dB * dyC) / S;
        ay[k] = (dxC * dB - dxB * dC) / S;
    }
    const long long lo = std::max({first, rowBegin, 0LL});
    const long long hi = std::min(end, rowEnd);
    double attributes[N];
    for (long long row = lo; row < hi; ++row) {
        const double y = static_cast<double>(row);
        const double xLong = scan_detail::edgeX(A->x, A->y, C->x, C->y, y);
        const double xShort = row < split ? scan_detail::edgeX(A->x, A->y, B->x, B->y, y)
                                          : scan_detail::edgeX(B->x, B->y, C->x, C->y, y);
        const double xa = std::min(xLong, xShort), xb = std::max(xLong, xShort);
        // scanSpan
        const double ca = xa + 1.0, cb = xb + 1.0;
        if (!(cb > 0.0) || !(ca < static_cast<double>(columns)))
            continue;
        const long long c0 = std::max(scan_detail::truncate(ca), 0LL);
        const long long c1 = std::min(scan_detail::truncate(cb), columns);
        for (long long c = c0; c < c1; ++c) {
            const double dx = static_cast<double>(c) - A->x, dy = y - A->y;
            for (int k = 0; k < N; ++k)
                attributes[k] = A->a[k] + dx * ax[k] + dy * ay[k];
            rule(c, row, attributes);
        }
    }
}

template <int N>
using ScanTriangle = std::array<ScanVertex<N>, 3>;

// Draws the triangles into the rows [0, rows) and columns [0, columns) of a target, in row bands
// spread over the threads (a single band inside a parallel region). Every band walks the triangles
// in list order, so each pixel sees the same sequence of rule calls at any thread count and no two
// threads touch one pixel.
template <int N, class Rule>
void scanTrianglesInBands(const std::vector<ScanTriangle<N>>& triangles, long long columns, long long rows,
                          Rule&& rule) {
    if (triangles.empty() || columns <= 0 || rows <= 0)
        return;
    const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    const long long bands = std::max<long long>(1, std::min<long long>(threads * 4LL, rows));
    std::vector<std::vector<std::uint32_t>> inBand(static_cast<std::size_t>(bands));
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const ScanTriangle<N>& t = triangles[i];
        const double y0 = std::min({t[0].y, t[1].y, t[2].y}), y1 = std::max({t[0].y, t[1].y, t[2].y});
        if (!(y1 >= -1.0) || !(y0 < static_cast<double>(rows)))
            continue;
        const long long r0 = std::max(0LL, scan_detail::truncate(y0));
        const long long r1 = std::min(rows - 1, scan_detail::truncate(y1) + 1);
        for (long long b = std::max(0LL, r0 * bands / rows - 1); b < bands && rows * b / bands <= r1; ++b)
            inBand[static_cast<std::size_t>(b)].push_back(static_cast<std::uint32_t>(i));
    }
#pragma omp parallel for schedule(dynamic, 1) if (threads > 1)
    for (long long b = 0; b < bands; ++b) {
        const long long r0 = rows * b / bands, r1 = rows * (b + 1) / bands;
        for (const std::uint32_t i : inBand[static_cast<std::size_t>(b)]) {
            const ScanTriangle<N>& t = triangles[i];
            scanTriangle(t[0], t[1], t[2], columns, r0, r1, rule);
        }
    }
}

}  // namespace texture
