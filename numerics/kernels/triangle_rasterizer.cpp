/*
 * Draws a triangle row by row, calling a pixel function for each covered pixel with its
 * interpolated vertex values. Setup orders the corners by row and derives edge slopes and
 * gradients once. The scan clips the rows to the target, steps edges and row values by addition,
 * and passes each span on to be clipped in x. Coverage is half-open in both directions: edges at
 * 2.0 and 5.0 cover pixels 2, 3 and 4.
 */
#include "numerics/kernels/triangle_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Rows are kept as integers; ceilings far outside any target are pulled in so that they convert
// without overflow (such rows are never drawn, and the sort has already used the true values).
constexpr float kRowLimit = 1099511627776.f;  // 2^40

int64_t rowIndex(float ceilRow) {
    return static_cast<int64_t>(std::max(-kRowLimit, std::min(ceilRow, kRowLimit)));
}

bool finite(const RasterVertex& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]);
}

// Clamped to 0 .. 1; NaN becomes 0.
inline float unitClamp(float value) {
    return value > 0.f ? (value < 1.f ? value : 1.f) : 0.f;
}

}  // namespace

bool setupTriangle(TriangleSetup& out, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
    if (!finite(a) || !finite(b) || !finite(c))
        return false;
    const RasterVertex* v[3] = {&a, &b, &c};
    float row[3] = {std::ceil(a[1]), std::ceil(b[1]), std::ceil(c[1])};
    // Three compare-and-swaps; equal rows keep the argument order.
    auto order = [&](int i, int j) {
        if (row[i] > row[j]) {
            std::swap(row[i], row[j]);
            std::swap(v[i], v[j]);
        }
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    // Equal ceilings mean no integer row is crossed, as with y from 0.2 to 0.9. Past this test y3
    // > y1, so the long edge's slope can divide by their difference.
    if (row[0] == row[2])
        return false;

    const RasterVertex& p1 = *v[0];
    const RasterVertex& p2 = *v[1];
    const RasterVertex& p3 = *v[2];
    const float x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1], x3 = p3[0], y3 = p3[1];
    // The sign depends on the winding, but it cancels in the gradients, so both windings are
    // drawn.
    const float d = (y2 - y1) * (x3 - x1) - (x2 - x1) * (y3 - y1);
    if (d == 0.f)
        return false;

    // A short edge without rows is never stepped; its slope stays 0.
    out.longSlope = (x3 - x1) / (y3 - y1);
    // Edges start at the first integer row, not at the vertex: with y1 = 0.25 and slope 2, row 1
    // begins at x1 + 1.5.
    out.longX = x1 + out.longSlope * (row[0] - y1);
    out.shortSlope = row[1] > row[0] ? (x2 - x1) / (y2 - y1) : 0.f;
    out.shortX = x1 + out.shortSlope * (row[0] - y1);
    out.secondSlope = row[2] > row[1] ? (x3 - x2) / (y3 - y2) : 0.f;
    out.secondX = x2 + out.secondSlope * (row[1] - y2);

    for (int i = 0; i < RasterVertex::kCount; ++i) {
        const float d2 = p2[i] - p1[i], d3 = p3[i] - p1[i];
        // Solves d2 and d3 as a plane in x and y. For corners (0,0), (4,0), (0,4), d is -16 and
        // component 0 gets gradX = (0 * 0 - 4 * 4) / -16 = 1.
        out.gradX[i] = (d3 * (y2 - y1) - d2 * (y3 - y1)) / d;
        out.gradY[i] = (d2 * (x3 - x1) - d3 * (x2 - x1)) / d;
    }
    out.top = p1;
    out.firstRow = rowIndex(row[0]);
    out.middleRow = rowIndex(row[1]);
    out.endRow = rowIndex(row[2]);
    return true;
}

void scanSpan(float xa, float xb, const RasterVertex& rowStart, const RasterVertex& gradX, RasterContext* ctx,
              const RasterTarget& row, int64_t width, PixelFunction fn) {
    float first = std::ceil(std::min(xa, xb));
    float end = std::ceil(std::max(xa, xb));
    const float left = static_cast<float>(row.x0), right = static_cast<float>(row.x0 + width);
    // Clipping happens while the bounds are still floats, so an edge far outside the target is
    // pulled in before the integer conversion.
    first = std::max(first, left);
    end = std::min(end, right);
    if (!(first < end))  // also when an edge is NaN
        return;
    const int64_t i0 = static_cast<int64_t>(first), i1 = static_cast<int64_t>(end);

    RasterVertex v;
    // Component 0 is x itself, with gradient 1 along x and 0 along y, so rowStart[0] is the x at
    // which the row's values hold.
    const float dx = first - rowStart[0];
    for (int k = 0; k < RasterVertex::kCount; ++k)
        v[k] = rowStart[k] + dx * gradX[k];
    for (int64_t i = i0; i < i1; ++i) {
        RasterTarget pixel = row.offset(i - row.x0);
        fn(v, ctx, &pixel);
        v += gradX;
    }
}

void scanTriangle(const TriangleSetup& s, RasterContext* ctx, const RasterTarget& target, PixelFunction fn) {
    if (!fn)
        fn = shadePixelDefault;
    const int64_t targetTop = target.y0;
    const int64_t targetEnd = target.y0 + static_cast<int64_t>(target.height);
    const int64_t begin = std::max(s.firstRow, targetTop);
    const int64_t end = std::min(s.endRow, targetEnd);
    if (begin >= end)
        return;

    // The plane at (x1, first row).
    RasterVertex rowVertex;
    const float dy = static_cast<float>(s.firstRow) - s.top[1];
    for (int k = 0; k < RasterVertex::kCount; ++k)
        rowVertex[k] = s.top[k] + dy * s.gradY[k];
    float longX = s.longX, shortX = s.shortX, secondX = s.secondX;

    int64_t r = s.firstRow;
    if (begin > r) {
        // Rows above the target: one jump instead of stepping through them.
        const float skipped = static_cast<float>(begin - r);
        longX += s.longSlope * skipped;
        // secondX is held at middleRow, so it moves only by the rows skipped below that. With
        // firstRow 0, middleRow 10 and begin 14, the long edge jumps 14 rows and the second edge
        // 4.
        if (begin < s.middleRow)
            shortX += s.shortSlope * skipped;
        else
            secondX += s.secondSlope * static_cast<float>(begin - s.middleRow);
        for (int k = 0; k < RasterVertex::kCount; ++k)
            rowVertex[k] += s.gradY[k] * skipped;
        r = begin;
    }
    const int64_t width = static_cast<int64_t>(target.width);
    for (; r < end; ++r) {
        // The long edge bounds every row; the other side changes from the short to the second edge
        // at middleRow. Which one lies left does not matter, since scanSpan sorts them.
        const bool upper = r < s.middleRow;
        scanSpan(longX, upper ? shortX : secondX, rowVertex, s.gradX, ctx,
                 target.offset(width * (r - targetTop)), width, fn);
        longX += s.longSlope;
        if (upper)
            shortX += s.shortSlope;
        else
            secondX += s.secondSlope;
        rowVertex += s.gradY;
    }
}

void rasterizeTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                       RasterContext* ctx, const RasterTarget& target, PixelFunction fn) {
    TriangleSetup setup;
    if (setupTriangle(setup, a, b, c))
        scanTriangle(setup, ctx, target, fn);
}

void shadePixelDefault(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel) {
    RasterTarget& t = *pixel;
    if (t.depth) {
        // Greater depth wins and ties keep the earlier pixel. Written this way round, the test
        // also rejects a NaN depth. A rejected pixel leaves colour and aux untouched.
        if (!(v[2] > *t.depth))
            return;
        *t.depth = v[2];
    }
    if (t.colorFloat || t.colorWord || t.colorByte) {
        if (ctx && ctx->texture) {
            // The division is done per pixel because the interpolation is linear in x and y: v[9]
            // = 0.5 with v[11] = 0.25 samples at 2.
            const float inv = 1.f / v[11];
            const float u = inv * v[9], w = inv * v[10];
            if (t.colorFloat)
                ctx->texture->sampleToFloat(u, w, t.colorFloat, t.channels);
            if (t.colorWord)
                ctx->texture->sampleToWord(u, w, t.colorWord, t.channels);
            if (t.colorByte)
                ctx->texture->sampleToByte(u, w, t.colorByte, t.channels);
        } else {
            for (int c = 0; c < t.channels; ++c) {
                // Channels past the fourth are written as 0. The clamp keeps the integer casts in
                // range, and they truncate: 0.5 becomes 127 as a byte and 32767 as a word.
                const float value = c < 4 ? unitClamp(v[5 + c]) : 0.f;
                if (t.colorFloat)
                    t.colorFloat[c] = value;
                if (t.colorWord)
                    t.colorWord[c] = static_cast<unsigned short>(value * 65535.f);
                if (t.colorByte)
                    t.colorByte[c] = static_cast<unsigned char>(value * 255.f);
            }
        }
    }
    if (t.aux)
        *t.aux = v[3];
    if (t.auxByte)
        *t.auxByte = saturateToByte(v[3] * 255.f);
}
