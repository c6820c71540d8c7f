/*
 * Turns a position into four sample offsets and four weights, blends the four samples channel by
 * channel, and converts each blend to the destination type. The view methods pass through
 * sampleKernel, which settles a zero count and an empty image before the position is split;
 * sampleToFloatAt joins one step later, with a split made beforehand. Whichever view pointer is
 * set selects the source type, and a lambda carries the conversion, so one template covers the
 * source and destination pairs. Pixel writing stands apart and shares only the stride and channel
 * addressing.
 */
#include "numerics/kernels/bilinear_sampler.h"

#include <algorithm>
#include <cstdint>

namespace {

// The four taps of one sampling position and their weights.
struct Taps {
    // The first digit picks the column, the second the row: o10 is column i1 in row j0.
    uint64_t o00, o10, o01, o11;  // sample offsets of the first channel
    float w00, w10, w01, w11;
};

// With stride 24, 3 channels, i0 = 5 and j0 = 2, o00 is 48 + 15 = 63. On the last column i1 equals
// i0, so o10 repeats o00 instead of reaching past the row.
inline Taps tapsAt(const RasterView& view, const BilinearPoint& p) {
    const uint64_t ch = static_cast<uint64_t>(view.channels);
    return {view.stride * p.j0 + ch * p.i0,
            view.stride * p.j0 + ch * p.i1,
            view.stride * p.j1 + ch * p.i0,
            view.stride * p.j1 + ch * p.i1,
            p.w00,
            p.w10,
            p.w01,
            p.w11};
}

inline Taps tapsOf(const RasterView& view, float u, float v) {
    return tapsAt(view, bilinearPoint(view.width, view.height, u, v));
}

// The order of these additions must match on every float path: float sums depend on it, and
// sampleToFloatAt promises the bits of sampleToFloat.
template <class Src>
inline float interpolate(const Src* p, const Taps& t, int c) {
    return static_cast<float>(p[t.o00 + c]) * t.w00 + static_cast<float>(p[t.o10 + c]) * t.w10 +
           static_cast<float>(p[t.o01 + c]) * t.w01 + static_cast<float>(p[t.o11 + c]) * t.w11;
}

// Writes count values of destination type Dst from source samples p, convert taking the
// interpolated value in source units. Four channels per iteration, then the tail.
template <class Src, class Dst, class Convert>
void sampleTaps(const Src* p, const RasterView& view, const Taps& t, Dst* out, int count, Convert convert) {
    // Channels the image lacks are never read: count 4 on a 3-channel image gives 3 here and
    // leaves out[3] to the zero fill.
    const int present = std::max(0, std::min(count, static_cast<int>(view.channels)));
    int c = 0;
    for (; c + 4 <= present; c += 4) {
        const float s0 = interpolate(p, t, c), s1 = interpolate(p, t, c + 1);
        const float s2 = interpolate(p, t, c + 2), s3 = interpolate(p, t, c + 3);
        out[c] = convert(s0);
        out[c + 1] = convert(s1);
        out[c + 2] = convert(s2);
        out[c + 3] = convert(s3);
    }
    for (; c < present; ++c)
        out[c] = convert(interpolate(p, t, c));
    for (; c < count; ++c)
        out[c] = Dst(0);
}

template <class Src, class Dst, class Convert>
void sampleKernel(const Src* p, const RasterView& view, float u, float v, Dst* out, int count,
                  Convert convert) {
    if (count <= 0)
        return;
    // splitPosition forms size - 1 in unsigned arithmetic, which would wrap for size 0, so an
    // empty view has to stop here.
    if (view.width == 0 || view.height == 0) {
        std::fill(out, out + count, Dst(0));
        return;
    }
    sampleTaps(p, view, tapsOf(view, u, v), out, count, convert);
}

}  // namespace

// The tap indices are used unchecked, so point must have been split for this view's width and
// height.
void sampleToFloatAt(const RasterView& view, const BilinearPoint& point, float* out, int count) {
    if (count <= 0)
        return;
    const Taps t = tapsAt(view, point);
    if (view.bytes)
        sampleTaps(view.bytes, view, t, out, count, [](float s) { return s / 255.f; });
    if (view.words)
        sampleTaps(view.words, view, t, out, count, [](float s) { return s / 65535.f; });
    if (view.floats)
        sampleTaps(view.floats, view, t, out, count, [](float s) { return s; });
}

void RasterView::sampleToFloat(float u, float v, float* out, int count) const {
    if (bytes)
        sampleKernel(bytes, *this, u, v, out, count, [](float s) { return s / 255.f; });
    if (words)
        sampleKernel(words, *this, u, v, out, count, [](float s) { return s / 65535.f; });
    if (floats)
        sampleKernel(floats, *this, u, v, out, count, [](float s) { return s; });
}

// Truncation comes after scaling: a 16-bit 32768 gives 127.5 and is stored as 127.
void RasterView::sampleToByte(float u, float v, unsigned char* out, int count) const {
    if (bytes)
        sampleKernel(bytes, *this, u, v, out, count, [](float s) { return saturateToByte(s); });
    // 65535 / 257 = 255 exactly, so the full 16-bit range maps onto the full 8-bit range.
    if (words)
        sampleKernel(words, *this, u, v, out, count, [](float s) { return saturateToByte(s / 257.f); });
    if (floats)
        sampleKernel(floats, *this, u, v, out, count, [](float s) { return saturateToByte(s * 255.f); });
}

// The fraction left by blending takes part in the product: 8-bit taps blending to 10.5 give 2677,
// not 10 * 255 = 2550.
void RasterView::sampleToWord(float u, float v, unsigned short* out, int count) const {
    if (bytes)
        sampleKernel(bytes, *this, u, v, out, count, [](float s) { return saturateToWord(s * 255.f); });
    if (words)
        sampleKernel(words, *this, u, v, out, count, [](float s) { return saturateToWord(s); });
    if (floats)
        sampleKernel(floats, *this, u, v, out, count, [](float s) { return saturateToWord(s * 65535.f); });
}

void sampleBilinearFloat(const image<float>& img, double u, double v, float* out, int count) {
    RasterView(img).sampleToFloat(static_cast<float>(u), static_cast<float>(v), out, count);
}

void sampleBilinearByte(const image<unsigned char>& img, double u, double v, float* out, int count) {
    RasterView(img).sampleToFloat(static_cast<float>(u), static_cast<float>(v), out, count);
}

namespace {

// Loops over the image's channels rather than count, so no channel keeps its old value, and values
// is read only below count.
template <class T, class Store>
void writePixel(image<T>& img, int x, int y, const float* values, int count, Store store) {
    T* p = img.data + img.stride * static_cast<uint64_t>(y) +
           static_cast<uint64_t>(img.channels) * static_cast<uint64_t>(x);
    for (int c = 0; c < img.channels; ++c)
        p[c] = store(c < count ? values[c] : 0.f);
}

// Clamped to 0 .. 1; NaN becomes 0.
inline float unitClamp(float value) {
    // NaN fails the first comparison and so takes the 0 branch; a test written as value < 0 would
    // let it through.
    return value > 0.f ? (value < 1.f ? value : 1.f) : 0.f;
}

}  // namespace

void writePixelFloat(image<float>& img, int x, int y, const float* values, int count) {
    writePixel(img, x, y, values, count, [](float value) { return value; });
}

void writePixelWord(image<unsigned short>& img, int x, int y, const float* values, int count) {
    writePixel(img, x, y, values, count,
               [](float value) { return static_cast<unsigned short>(unitClamp(value) * 65535.f); });
}

// Clamping before the cast matters because converting an out-of-range float to an integer is
// undefined. Truncation makes 0.5 into 127 and 0.999 into 254.
void writePixelByte(image<unsigned char>& img, int x, int y, const float* values, int count) {
    writePixel(img, x, y, values, count,
               [](float value) { return static_cast<unsigned char>(unitClamp(value) * 255.f); });
}
