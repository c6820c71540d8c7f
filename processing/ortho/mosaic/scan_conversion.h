#pragma once

// The one scan-conversion rule of the orthomosaic: camera depth and weight maps, the tile's
// elevation map and the blending accumulator are all drawn with it, so a ground point that one
// pass covers is covered by the others too.
//
// Pixel convention: the centre of pixel (c, r) lies at the integer point (c, r); callers turn a
// normalised coordinate s (0 .. 1 across the image) into s·size − 0.5. Rows grow downwards.
//
// Ownership: a triangle owns the pixels whose centre lies inside it or on its lower or right
// boundary: rows r with y0 < r <= y2 and, on each row, columns c with xmin < c <= xmax. Two
// triangles sharing an edge draw a pixel centred exactly on it once.
//
// Edge positions and attributes are evaluated from the triangle's top vertex for every row (not
// stepped from row to row), so a row's pixels do not depend on which rows a caller draws: the
// accumulator is drawn in row bands on several threads and must match a single-threaded draw bit
// for bit. Along a row the attributes are stepped by addition.

#include <cmath>
#include <cstdint>
#include <memory>

#include "foundation/image.h"

struct MeshRenderer;

namespace mosaic {

// A corner with pixel position x, y and NA interpolated attributes, all in double precision.
template <int NA>
struct ScanVertex {
    double x = 0, y = 0;
    double a[NA] = {};
};

namespace scan_detail {

// Row or column index of a coordinate: v + 1 clamped to [-1, limit] and truncated toward zero.
// The clamp keeps faces near a camera's plane (coordinates far beyond int, or not finite) from
// overflowing the conversion or walking billions of rows outside the target.
inline int64_t firstIndexAfter(double v, int64_t limit) {
    double t = v + 1.0;
    if (!(t > -1.0))
        t = -1.0;
    if (t > static_cast<double>(limit))
        t = static_cast<double>(limit);
    return static_cast<int64_t>(t);
}

template <int NA, class PixelOp>
inline void span(double xa, double xb, double xRef, int64_t r, const double* A, const double* gx, int64_t W,
                 PixelOp& op) {
    const double xmin = xa < xb ? xa : xb;
    const double xmax = xa < xb ? xb : xa;
    int64_t c0 = firstIndexAfter(xmin, W);
    if (c0 < 0)
        c0 = 0;
    const int64_t cE = firstIndexAfter(xmax, W);
    if (c0 >= cE)
        return;
    double attr[NA];
    const double dc = static_cast<double>(c0) - xRef;
    for (int i = 0; i < NA; ++i)
        attr[i] = A[i] + dc * gx[i];
    for (int64_t c = c0; c < cE; ++c) {
        op(c, r, attr);
        for (int i = 0; i < NA; ++i)
            attr[i] += gx[i];
    }
}

}  // namespace scan_detail

// Draws the triangle into the rows [rowBegin, rowEnd) of a W-column target (rowBegin >= 0),
// calling op(column, row, attributes) once for every owned pixel. Vertex order and winding do
// not matter. Nothing is drawn for a zero-area triangle, one lying between two rows of pixel
// centres, or one with a coordinate that is not finite.
template <int NA, class PixelOp>
void scanTriangle(ScanVertex<NA> p0, ScanVertex<NA> p1, ScanVertex<NA> p2, uint64_t W, int64_t rowBegin,
                  int64_t rowEnd, PixelOp& op) {
    using std::swap;
    if (!(std::isfinite(p0.x) && std::isfinite(p0.y) && std::isfinite(p1.x) && std::isfinite(p1.y) &&
          std::isfinite(p2.x) && std::isfinite(p2.y)))
        return;
    if (p0.y > p1.y)
        swap(p0, p1);
    if (p1.y > p2.y)
        swap(p1, p2);
    if (p0.y > p1.y)
        swap(p0, p1);

    const int64_t H = rowEnd;
    const int64_t r0 = scan_detail::firstIndexAfter(p0.y, H);
    const int64_t rE = scan_detail::firstIndexAfter(p2.y, H);
    if (r0 == rE)
        return;
    const double dx1 = p1.x - p0.x, dy1 = p1.y - p0.y;
    const double dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
    const double D = dx2 * dy1 - dy2 * dx1;
    if (D == 0.0)
        return;

    double gx[NA], gy[NA];
    const double inv = 1.0 / D;
    for (int i = 0; i < NA; ++i) {
        const double da1 = p1.a[i] - p0.a[i], da2 = p2.a[i] - p0.a[i];
        gx[i] = (da2 * dy1 - da1 * dy2) * inv;
        gy[i] = (da1 * dx2 - da2 * dx1) * inv;
    }
    const double sL = dx2 / dy2;
    const int64_t r1 = scan_detail::firstIndexAfter(p1.y, H);
    const int64_t W64 = static_cast<int64_t>(W);
    double A[NA];

    // Upper half: rows above the middle vertex, between the long and the upper edge.
    if (r1 > r0) {
        const double sU = dx1 / dy1;
        const int64_t begin = r0 > rowBegin ? r0 : rowBegin;
        for (int64_t r = begin; r < r1; ++r) {
            const double d = static_cast<double>(r) - p0.y;
            for (int i = 0; i < NA; ++i)
                A[i] = p0.a[i] + gy[i] * d;
            scan_detail::span<NA>(p0.x + sL * d, p0.x + sU * d, p0.x, r, A, gx, W64, op);
        }
    }
    // Lower half: between the long and the lower edge.
    if (rE > r1) {
        const double sB = (p2.x - p1.x) / (p2.y - p1.y);
        int64_t begin = r1 > r0 ? r1 : r0;
        if (begin < rowBegin)
            begin = rowBegin;
        for (int64_t r = begin; r < rE; ++r) {
            const double d = static_cast<double>(r) - p0.y;
            for (int i = 0; i < NA; ++i)
                A[i] = p0.a[i] + gy[i] * d;
            scan_detail::span<NA>(p0.x + sL * d, p1.x + sB * (static_cast<double>(r) - p1.y), p0.x, r, A, gx,
                                  W64, op);
        }
    }
}

}  // namespace mosaic

// Raises the float at address to value when value is greater, as one indivisible step
// (compare-and-swap on the bits). A NaN value is ignored and -0 counts as +0, so the result
// does not depend on the order in which threads arrive.
void atomicMaxFloat(float* address, float value);
// Adds value to the float at address by a compare-and-swap loop.
void atomicAddFloat(float* address, float value);

// The z-buffer pass of a camera: vertices (x, y, depth, weight) in the camera's pixel
// coordinates. A pixel whose stored depth is not at most the interpolated depth (so also a
// stored NaN) takes that depth and weight; an equal depth keeps what is stored. depth and weight
// are one-channel float images of the same size. One thread per camera's maps.
void rasterizeCameraDepth(const mosaic::ScanVertex<2>& a, const mosaic::ScanVertex<2>& b,
                          const mosaic::ScanVertex<2>& c, image<float>& depth, image<float>& weight);

// The elevation pass: vertices (x, y, elevation); every owned pixel of the one-channel float
// image is raised to the interpolated elevation (atomicMaxFloat), so many threads may draw into
// one map at once and the result does not depend on their order.
void rasterizeElevation(const mosaic::ScanVertex<1>& a, const mosaic::ScanVertex<1>& b,
                        const mosaic::ScanVertex<1>& c, image<float>& elevation);

// The pixels covered by the request's mesh in a width x height raster spanning the rectangle
// from (x0, y0) (the outer corner of pixel (0, 0)) to (x1, y1), in the mesh's mapped coordinates:
// vertex x maps to column width·(x − x0)/(x1 − x0) − 0.5, y likewise to rows. Covered pixels are
// 255, the rest 0. Faces are drawn in parallel; faces whose box misses the rectangle are skipped.
std::unique_ptr<image<unsigned char>> renderCoverageMask(const MeshRenderer& request, uint64_t width,
                                                         uint64_t height, float x0, float y0, float x1,
                                                         float y1);

// The highest mapped z of the request's faces over every pixel, the request's empty value where
// no face lies. Unlike the mask, x maps to column width·(x − x0)/(x1 − x0) without the half-pixel
// shift: a pixel holds the surface at its upper-left corner. Faces are drawn in parallel.
std::unique_ptr<image<float>> renderElevationRaster(const MeshRenderer& request, uint64_t width,
                                                    uint64_t height, float x0, float y0, float x1, float y1);
