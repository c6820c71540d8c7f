/*
 * Draws triangles into images by handing scanTriangle a small functor that decides what happens to
 * a covered pixel: a depth test that also stores a weight, an atomic maximum, or an atomic store
 * of 255. The raster functions fill their image first, then drawMappedFaces scales the mesh's
 * faces to pixels and may draw them on several threads into that one image. The functors it
 * receives therefore write atomically, while the depth functor uses plain reads and writes.
 */
#include "processing/ortho/mosaic/scan_conversion.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "processing/ortho/mosaic/uv_mesh.h"

namespace {

// A copy of the bits, not a numeric conversion; the compare-and-swap loops below work on these
// words.
uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float floatOf(uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

struct DepthPixel {
    image<float>* depth;
    image<float>* weight;
    void operator()(int64_t c, int64_t r, const double* a) const {
        float* d = depth->data + r * depth->stride + c;
        // Negated so that a stored NaN, for which the comparison is false, counts as empty and is
        // replaced.
        if (!(a[0] >= *d)) {
            *d = static_cast<float>(a[0]);
            weight->data[r * weight->stride + c] = static_cast<float>(a[1]);
        }
    }
};

struct ElevationPixel {
    image<float>* elevation;
    void operator()(int64_t c, int64_t r, const double* a) const {
        atomicMaxFloat(elevation->data + r * elevation->stride + c, static_cast<float>(a[0]));
    }
};

// Overlapping faces store the same 255, so their order is irrelevant and relaxed atomics are
// enough.
struct CoveragePixel {
    image<unsigned char>* mask;
    void operator()(int64_t c, int64_t r, const double*) const {
        __atomic_store_n(mask->data + r * mask->stride + c, static_cast<unsigned char>(255),
                         __ATOMIC_RELAXED);
    }
};

// The faces of the mesh in mapped coordinates mapped into a width x height raster; faces whose
// box misses [x0, x1] x [y0, y1] are skipped. shift is subtracted from the pixel positions.
template <class PixelOp>
void drawMappedFaces(const UVMesh* mesh, uint64_t width, uint64_t height, float x0, float y0, float x1,
                     float y1, double shift, PixelOp& op) {
    if (!mesh || width == 0 || height == 0)
        return;
    // The rectangle may be given in reverse: the sorted bounds serve the box test, while sx and sy
    // keep their sign and mirror the drawing. Equal bounds make a scale infinite, and scanTriangle
    // then rejects the faces as not finite.
    const float rx0 = std::min(x0, x1), rx1 = std::max(x0, x1);
    const float ry0 = std::min(y0, y1), ry1 = std::max(y0, y1);
    const double sx = static_cast<double>(width) / (static_cast<double>(x1) - x0);
    const double sy = static_cast<double>(height) / (static_cast<double>(y1) - y0);
    const int64_t faceCount = static_cast<int64_t>(mesh->faces.size());
#pragma omp parallel for schedule(static) if (faceCount >= 1024)
    for (int64_t f = 0; f < faceCount; ++f) {
        const auto& face = mesh->faces[f];
        const vector3f& a = mesh->vertices[face.vertices[0]].mapped;
        const vector3f& b = mesh->vertices[face.vertices[1]].mapped;
        const vector3f& c = mesh->vertices[face.vertices[2]].mapped;
        if (std::max({a.x, b.x, c.x}) < rx0 || std::min({a.x, b.x, c.x}) > rx1 ||
            std::max({a.y, b.y, c.y}) < ry0 || std::min({a.y, b.y, c.y}) > ry1)
            continue;
        mosaic::ScanVertex<1> v[3];
        const vector3f* p[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            // With width 4 over 0 .. 4, x = 1 becomes 0.5 for shift 0.5 and stays 1 for shift 0.
            v[k].x = sx * (static_cast<double>(p[k]->x) - x0) - shift;
            v[k].y = sy * (static_cast<double>(p[k]->y) - y0) - shift;
            v[k].a[0] = p[k]->z;
        }
        mosaic::scanTriangle<1>(v[0], v[1], v[2], width, 0, static_cast<int64_t>(height), op);
    }
}

}  // namespace

void atomicMaxFloat(float* address, float value) {
    // Without this test a NaN would be stored, since the loop condition below holds for it
    // whatever the pixel contains.
    if (value != value)
        return;
    value += 0.0f;  // -0 becomes +0
    uint32_t* word = reinterpret_cast<uint32_t*>(address);
    uint32_t expected = __atomic_load_n(word, __ATOMIC_RELAXED);
    const uint32_t desired = bitsOf(value);
    // A failed exchange reloads expected with the current bits, so the loop also ends once another
    // thread has stored a value at least as high. The weak exchange may fail without cause; the
    // next turn retries it.
    while (!(floatOf(expected) >= value)) {
        if (__atomic_compare_exchange_n(word, &expected, desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
}

void atomicAddFloat(float* address, float value) {
    uint32_t* word = reinterpret_cast<uint32_t*>(address);
    uint32_t expected = __atomic_load_n(word, __ATOMIC_RELAXED);
    // The sum is formed afresh from the reloaded bits on each try, so no addition is lost;
    // rounding can still make the total depend on the order of arrival.
    while (!__atomic_compare_exchange_n(word, &expected, bitsOf(floatOf(expected) + value), true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
    }
}

void rasterizeCameraDepth(const mosaic::ScanVertex<2>& a, const mosaic::ScanVertex<2>& b,
                          const mosaic::ScanVertex<2>& c, image<float>& depth, image<float>& weight) {
    DepthPixel op{&depth, &weight};
    mosaic::scanTriangle<2>(a, b, c, depth.width, 0, static_cast<int64_t>(depth.height), op);
}

void rasterizeElevation(const mosaic::ScanVertex<1>& a, const mosaic::ScanVertex<1>& b,
                        const mosaic::ScanVertex<1>& c, image<float>& elevation) {
    ElevationPixel op{&elevation};
    mosaic::scanTriangle<1>(a, b, c, elevation.width, 0, static_cast<int64_t>(elevation.height), op);
}

std::unique_ptr<image<unsigned char>> renderCoverageMask(const MeshRenderer& request, uint64_t width,
                                                         uint64_t height, float x0, float y0, float x1,
                                                         float y1) {
    auto mask = std::make_unique<image<unsigned char>>(width, height, 1);
    std::fill(mask->data, mask->data + width * height, static_cast<unsigned char>(0));
    CoveragePixel op{mask.get()};
    drawMappedFaces(request.mesh.get(), width, height, x0, y0, x1, y1, 0.5, op);
    return mask;
}

std::unique_ptr<image<float>> renderElevationRaster(const MeshRenderer& request, uint64_t width,
                                                    uint64_t height, float x0, float y0, float x1, float y1) {
    auto raster = std::make_unique<image<float>>(width, height, 1);
    float* data = raster->data;
    const size_t n = static_cast<size_t>(width * height);
    // The lowest finite float marks untouched pixels. The request's empty value goes in after
    // drawing, because as a starting value of 0, say, it would hide elevations below 0.
    std::fill(data, data + n, -FLT_MAX);
    ElevationPixel op{raster.get()};
    drawMappedFaces(request.mesh.get(), width, height, x0, y0, x1, y1, 0.0, op);
    const float empty = request.emptyValue;
    for (size_t i = 0; i < n; ++i)
        if (data[i] == -FLT_MAX)
            data[i] = empty;
    return raster;
}
