// Scanline conversion of one triangle with attributes that vary affinely across it, the raster
// step of texture blending (texel rules in page space, the depth pass in image space).
#pragma once

#include <algorithm>
#include <cmath>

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
// nothing.
template <int N, class Rule>
void scanTriangle(const ScanVertex<N>& v0, const ScanVertex<N>& v1, const ScanVertex<N>& v2,
                  long long columns, long long rowBegin, long long rowEnd, Rule&& rule) {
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
