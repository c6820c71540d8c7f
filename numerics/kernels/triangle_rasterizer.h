#pragma once

// Software scan conversion of single screen-space triangles with twelve interpolated attributes,
// used wherever a mesh is drawn into an image without OpenGL (report elevation images, atlas
// overlap counts, the UV-mapping analysis).
//
// Pixel convention: the centre of pixel (i, j) lies at the integer point (i, j); callers working
// in continuous image coordinates (pixel i spanning i .. i + 1) subtract 0.5 from x and y first.
//
// Fill rule: pixel (i, j) is drawn when ceil(top) <= j < ceil(bottom) and ceil(left edge at j) <=
// i < ceil(right edge at j): a centre exactly on the left or top edge is drawn, one on the right
// or bottom edge is not, so triangles sharing an edge draw the pixels along it once (up to the
// rounding of the incrementally stepped edges). Vertex order and winding do not matter; there is
// no back-face culling.
//
// Nothing allocates and no state outlives a call, so any number of threads may rasterise at once
// (into disjoint pixels, or with pixel functions that are safe to share).

#include <cstdint>

#include "numerics/kernels/bilinear_sampler.h"

// Twelve single-precision attributes, as the default pixel function reads them:
//   0 x (screen column), 1 y (screen row), 2 z (depth; the greater value wins),
//   3 auxiliary value, 4 spare scalar (interpolated, read by no shading),
//   5..8 red, green, blue, alpha in 0 .. 1 (used without a texture),
//   9 u * q, 10 v * q, 11 q.
// Texture coordinates are divided by q at each pixel: q = 1 / w gives perspective-correct
// texturing, q = 1 affine texturing.
struct RasterVertex {
    static constexpr int kCount = 12;
    float a[kCount] = {};

    RasterVertex() = default;
    RasterVertex(float x, float y, float z, float aux, float spare, float r, float g, float b, float alpha,
                 float uq, float vq, float q)
        : a{x, y, z, aux, spare, r, g, b, alpha, uq, vq, q} {}

    float& operator[](int i) { return a[i]; }
    float operator[](int i) const { return a[i]; }

    RasterVertex& operator+=(const RasterVertex& o) {
        for (int i = 0; i < kCount; ++i)
            a[i] += o.a[i];
        return *this;
    }
    friend RasterVertex operator+(RasterVertex l, const RasterVertex& r) { return l += r; }
    friend RasterVertex operator-(const RasterVertex& l, const RasterVertex& r) {
        RasterVertex d;
        for (int i = 0; i < kCount; ++i)
            d.a[i] = l.a[i] - r.a[i];
        return d;
    }
    friend RasterVertex operator*(const RasterVertex& l, float s) {
        RasterVertex d;
        for (int i = 0; i < kCount; ++i)
            d.a[i] = l.a[i] * s;
        return d;
    }
};

// The shading context: the texture to sample, or null for untextured drawing.
struct RasterContext {
    const RasterView* texture = nullptr;
};

// Where pixels go. Buffers are packed (a row holds width values, width * channels for colour
// buffers) and any of them may be null. The buffers' first pixel is screen pixel (x0, y0).
struct RasterTarget {
    float* depth = nullptr;
    float* aux = nullptr;
    float* colorFloat = nullptr;
    unsigned short* colorWord = nullptr;
    unsigned char* auxByte = nullptr;
    unsigned char* colorByte = nullptr;
    uint64_t width = 0;  // also the row pitch of every buffer
    uint64_t height = 0;
    int32_t channels = 0;  // of the colour buffers
    int32_t x0 = 0;
    int32_t y0 = 0;

    // A copy with every non-null pointer advanced by n pixels (n * channels samples for colour).
    RasterTarget offset(int64_t n) const {
        RasterTarget t = *this;
        const int64_t c = n * channels;
        if (t.depth)
            t.depth += n;
        if (t.aux)
            t.aux += n;
        if (t.colorFloat)
            t.colorFloat += c;
        if (t.colorWord)
            t.colorWord += c;
        if (t.auxByte)
            t.auxByte += n;
        if (t.colorByte)
            t.colorByte += c;
        return t;
    }
};

// Called once per covered pixel with the interpolated attributes there, the context and the
// target whose pointers point at that pixel's values.
using PixelFunction = void (*)(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel);

// Per-triangle state of one call: rows, edge positions and slopes, attribute gradients.
struct TriangleSetup {
    float longX = 0, longSlope = 0;      // long edge (top to bottom) at the first row
    float shortX = 0, shortSlope = 0;    // top-to-middle edge at the first row
    float secondX = 0, secondSlope = 0;  // middle-to-bottom edge at the middle row
    RasterVertex top;                    // vertex with the smallest row
    RasterVertex gradX, gradY;           // per column and per row
    int64_t firstRow = 0, middleRow = 0, endRow = 0;
};

// Draws one triangle; fn null selects shadePixelDefault. Only pixels inside the target are
// visited, with the attributes of the unclipped triangle there.
void rasterizeTriangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
                       RasterContext* ctx, const RasterTarget& target, PixelFunction fn);

// False when there is nothing to draw: all three vertices in one ceiling row, zero area, or a
// coordinate that is not finite.
bool setupTriangle(TriangleSetup& out, const RasterVertex& a, const RasterVertex& b, const RasterVertex& c);

// Steps the rows of a set-up triangle; rows outside the target are skipped.
void scanTriangle(const TriangleSetup& setup, RasterContext* ctx, const RasterTarget& target,
                  PixelFunction fn);

// Draws row `row` (the target positioned at the row's first buffer pixel) between the edge
// positions xa and xb, in either order. rowStart holds the attributes at the row's x1 (its x
// attribute). Columns are clipped to [x0, x0 + width).
void scanSpan(float xa, float xb, const RasterVertex& rowStart, const RasterVertex& gradX, RasterContext* ctx,
              const RasterTarget& row, int64_t width, PixelFunction fn);

// The default pixel function:
//  - depth: with a depth buffer, a pixel whose z is not greater than the stored value is left
//    untouched; otherwise z is stored (initialise the buffer to -3.4028235e38);
//  - colour: with a texture, the sample at (u*q / q, v*q / q) goes to each colour buffer in its
//    sample type; without one, channel c < 4 gets attribute 5 + c clamped to 0 .. 1 and channels
//    from 4 get 0 (integer buffers: times 255 or 65535, truncated);
//  - auxiliary: the float buffer stores attribute 3, the 8-bit one attribute 3 * 255 truncated
//    and saturated to 0 .. 255.
void shadePixelDefault(const RasterVertex& v, RasterContext* ctx, RasterTarget* pixel);
