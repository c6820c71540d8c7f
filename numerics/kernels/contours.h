// Boundaries of the areas of an 8-bit mask as polygons on the pixel corners, and filling of
// polygons back into a mask. Pixel (x, y) is the square from corner (x, y) to corner (x + 1, y + 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ContourPoint {
    int x = 0;
    int y = 0;
};

using Contour = std::vector<ContourPoint>;

// Rewrites the one-channel buffer to 1 where a sample differs from background and 0 elsewhere, then
// traces the pixel-edge boundary of every foreground area (8-connected) and of every hole in one,
// each exactly once, and appends it to contours as a closed list of corner points, one point per
// unit edge (so the count is the boundary's length in pixels; the first point is not repeated).
// Bit 7 marks the pixel right of every traced vertical edge afterwards. Filling all
// the boundaries together with the even-odd rule gives back the foreground exactly. rowStride
// counts bytes. Always true.
bool traceContours(unsigned char* samples, std::ptrdiff_t rowStride, int width, int height,
                   std::vector<Contour>& contours, unsigned char background);

// Redraws every row of the one-channel buffer: fill where the row's centre line y + 0.5 lies inside
// the polygons by the even-odd rule, 0 elsewhere. An edge crossing the centre line toggles from
// the pixel at the crossing's x (rounded, at least 0); toggles at or past the width change nothing.
// Every polygon is closed from its last point back to its first. Rows are split over OpenMP
// threads. rowStride counts bytes. Always true.
bool fillPolygons(const std::vector<Contour>& polygons, unsigned char* samples, std::ptrdiff_t rowStride,
                  int width, int height, unsigned char fill);

// ---- Polygon sets in pixel coordinates ----
//
// A polygon is closed (the edge from the last vertex back to the first is implicit); a set is read
// with the even-odd rule, so holes are simply further polygons. Pixel (i, j) covers [i, i+1) by
// [j, j+1) and its centre is (i + 0.5, j + 0.5).

// A point or offset in the plane.
template <class T>
struct vector2 {
    T x{}, y{};

    constexpr vector2() = default;
    constexpr vector2(T x_, T y_) : x(x_), y(y_) {}

    friend bool operator==(const vector2& a, const vector2& b) { return a.x == b.x && a.y == b.y; }
};

using Polygon = std::vector<vector2<float>>;
using PolygonSet = std::vector<Polygon>;

// Four int32 x0, y0, x1, y1; empty when x1 < x0 or y1 < y0. The right and bottom edges are not part
// of the frame.
struct PolygonFrame {
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0 || y1 < y0; }
};

// Every row is rewritten: a pixel gets ~background when its centre lies inside the set and
// background otherwise. An edge crossing the row's centre line complements the byte at
// (x + 0.5) truncated (0 when negative, ignored at or past the width), x interpolated in single
// precision, and the row becomes its running XOR from background. Parts left of the raster are
// clipped at column 0, parts right of it run to the row end. Rows are split over OpenMP threads;
// the bytes do not depend on their number. Always true.
bool rasterizePolygons(const PolygonSet& polygons, unsigned char* samples, std::ptrdiff_t rowStride,
                       int width, int height, unsigned char background);

// Replaces out by the outlines of the pixels whose sample differs from value: outer outlines run
// clockwise on the screen (y down) and holes counter-clockwise, one vertex per unit step on the
// pixel corners, and pixels touching only at a corner stay apart. Every boundary is traced once,
// from its first vertical edge in row order. The raster is only read (its traced edges are marked
// in a bit array of the call's own), so callers need no scratch copy. Rasterising the result with
// any background gives back the inside exactly. Always true.
bool traceContours(const unsigned char* samples, std::ptrdiff_t rowStride, int width, int height,
                   PolygonSet& out, unsigned char value);

// Moves along pixel corners: 0 is +x, 1 is +y (down), 2 is -x, 3 is -y.
using ContourMoves = std::vector<unsigned char>;

// Walks the boundary of a raster whose bit 0 is the inside flag from corner (x, y), the inside on
// the right, marking bit 7 of the pixel right of each vertical edge walked, and records the moves.
// True when the walk came back to the start; false when the start is negative or on no boundary.
bool followContour(unsigned char* samples, std::ptrdiff_t rowStride, int width, int height, int x, int y,
                   ContourMoves& moves);

// Douglas-Peucker in single precision after dropping trailing vertices within tolerance of the
// first: the result keeps vertex 0 and the ends of the kept chords, 0 or at least 2 vertices.
Polygon simplifyPolygon(const Polygon& polygon, float tolerance);
// The simplified polygons of at least 3 vertices, in order.
PolygonSet simplifyPolygons(const PolygonSet& polygons, float tolerance);

struct PolygonBounds {
    float minX, minY, maxX, maxY;
    // No vertex: min is above max.
    bool empty() const { return !(minX <= maxX) || !(minY <= maxY); }
};
// FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX for a set without vertices.
PolygonBounds polygonBounds(const PolygonSet& polygons);
void translatePolygons(PolygonSet& polygons, float dx, float dy);

enum class PolygonCombine : int { Union = 1, Difference = 2 };

// out = A op B (Difference is A minus B) through two rasters over the frame, traced back and
// simplified with tolerance 0.1: clipped to the frame, at whole-pixel resolution, a pixel inside
// when its centre was. An empty frame becomes the bounds of both sets widened by 10 pixels. out may
// be A or B. False with out untouched when a vertex is not finite, the frame is too large to
// address or its rasters cannot be allocated; false with out emptied when both sets and the frame
// are empty.
bool combinePolygons(const PolygonSet& a, const PolygonSet& b, PolygonSet& out, int kind, PolygonFrame frame);
