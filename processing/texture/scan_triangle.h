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

// Draws faces 0 .. faceCount - 1 into the rows [0, rows) and columns [0, columns) of a target.
// make(face, triangle) fills the face's triangle and returns false to skip it; it runs in parallel
// over contiguous blocks of faces (a static schedule), one block per thread, each thread binning
// its triangles by row band. The bands are then drawn in parallel, every band walking the blocks
// in order and each block's triangles in face order: every pixel sees the rule calls in face
// order at any thread count, and no two threads touch one pixel. Inside a parallel region all of
// it runs on the calling thread.
template <int N, class Make, class Rule>
void scanFacesInBands(std::size_t faceCount, long long columns, long long rows, Make&& make, Rule&& rule) {
    if (faceCount == 0 || columns <= 0 || rows <= 0)
        return;
    const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    const long long bands = std::max<long long>(1, std::min<long long>(threads * 4LL, rows));
    struct Block {
        std::vector<ScanTriangle<N>> triangles;
        std::vector<std::vector<std::uint32_t>> inBand;
    };
    std::vector<Block> blocks(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
        const std::size_t t = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t T = static_cast<std::size_t>(omp_get_num_threads());
        Block& block = blocks[t];
        block.inBand.resize(static_cast<std::size_t>(bands));
        const std::size_t first = faceCount * t / T, last = faceCount * (t + 1) / T;
        // Room for every face of the block: growing by copies costs more than untouched pages.
        block.triangles.reserve(last - first);
        ScanTriangle<N> tri;
        for (std::size_t f = first; f < last; ++f) {
            if (!make(f, tri))
                continue;
            const double y0 = std::min({tri[0].y, tri[1].y, tri[2].y}),
                         y1 = std::max({tri[0].y, tri[1].y, tri[2].y});
            if (!(y1 >= -1.0) || !(y0 < static_cast<double>(rows)))
                continue;
            const long long r0 = std::max(0LL, scan_detail::truncate(y0));
            const long long r1 = std::min(rows - 1, scan_detail::truncate(y1) + 1);
            const std::uint32_t index = static_cast<std::uint32_t>(block.triangles.size());
            block.triangles.push_back(tri);
            for (long long b = std::max(0LL, r0 * bands / rows - 1); b < bands && rows * b / bands <= r1; ++b)
                block.inBand[static_cast<std::size_t>(b)].push_back(index);
        }
    }
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
    for (long long b = 0; b < bands; ++b) {
        const long long r0 = rows * b / bands, r1 = rows * (b + 1) / bands;
        for (const Block& block : blocks) {
            if (block.inBand.empty())
                continue;
            for (const std::uint32_t i : block.inBand[static_cast<std::size_t>(b)]) {
                const ScanTriangle<N>& tri = block.triangles[i];
                scanTriangle(tri[0], tri[1], tri[2], columns, r0, r1, rule);
            }
        }
    }
}

}  // namespace texture
