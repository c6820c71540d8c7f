#pragma once

// Bilinear sampling of an image at a sub-pixel position, and the writing of one pixel from float
// channel values: the one place where the software raster paths (texture blending, orthomosaic
// accumulation, raster exports, the software renderer) read between pixel centres.
//
// Positions are normalised image coordinates: u runs across, v down; u = 0 is the left edge of
// column 0 and u = 1 the right edge of the last column (v likewise for rows), so the centre of
// column i lies at u = (i + 0.5) / width. Inside the image the result interpolates the four
// neighbouring pixel centres; anywhere from the outer half of the edge pixels outward it is the
// edge pixel's value (no extrapolation, so integer sources never leave their range).
//
// Nothing here allocates or fails: views are stack values and the caller owns the output array.

#include <cstdint>

#include "foundation/image.h"

// A non-owning view of one image for a single sampling call. Exactly one of the three sample
// pointers is set; pixel (i, j), channel c lies at stride * j + channels * i + c from it.
// Width, height, channel count and stride describe the buffer behind the pointer.
struct RasterView {
    const unsigned char* bytes = nullptr;
    const unsigned short* words = nullptr;
    const float* floats = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    int32_t channels = 0;
    uint64_t stride = 0;  // in samples

    RasterView() = default;
    explicit RasterView(const image<unsigned char>& img)
        : bytes(img.data), width(img.width), height(img.height), channels(img.channels), stride(img.stride) {}
    explicit RasterView(const image<unsigned short>& img)
        : words(img.data), width(img.width), height(img.height), channels(img.channels), stride(img.stride) {}
    explicit RasterView(const image<float>& img)
        : floats(img.data),
          width(img.width),
          height(img.height),
          channels(img.channels),
          stride(img.stride) {}

    // Writes count values: the interpolated channels 0 .. count - 1 where the image has them, 0 for
    // the channels it lacks; nothing past out[count - 1]. Conversions from the source's samples:
    //
    //   source | to float  | to 8-bit    | to 16-bit
    //   8-bit  | s / 255   | s           | s * 255 (255 becomes 65025)
    //   16-bit | s / 65535 | s / 257     | s
    //   float  | s         | s * 255     | s * 65535
    //
    // Integer destinations take the value truncated toward zero and saturated to their range (a
    // float source outside 0 .. 1 gives 0 or the maximum; NaN gives 0). A view whose pointers are
    // all null writes nothing; an empty view (width or height 0) writes zeros.
    void sampleToFloat(float u, float v, float* out, int count) const;
    void sampleToByte(float u, float v, unsigned char* out, int count) const;
    void sampleToWord(float u, float v, unsigned short* out, int count) const;
};

// One sampling position split once for every image of one size (taps and weights): sampling
// several images of that size at one position costs one split. Needs width and height above 0.
struct BilinearPoint {
    uint64_t i0, i1, j0, j1;  // columns and rows of the four taps
    float w00, w10, w01, w11;
};

namespace bilinear_detail {

// Position x = size * t - 0.5 clamped to the centres of the edge pixels (NaN goes to 0), split
// into the integer part and the fraction. Inside the image this is the plain bilinear split;
// outside it the fraction is 0 on the edge pixel, so the edge value comes back exactly and the
// float-to-integer conversion never sees a value out of its range.
inline void splitPosition(uint64_t size, float t, uint64_t& i0, uint64_t& i1, float& f) {
    const float last = static_cast<float>(size - 1);
    float x = static_cast<float>(size) * t - 0.5f;
    x = x > 0.f ? (x < last ? x : last) : 0.f;
    const int64_t i = static_cast<int64_t>(x);
    f = x - static_cast<float>(i);
    // float(size - 1) may round up for sizes past 2^24.
    i0 = static_cast<uint64_t>(i) < size - 1 ? static_cast<uint64_t>(i) : size - 1;
    i1 = i0 + 1 < size - 1 ? i0 + 1 : size - 1;
}

// Channels 0 .. count - 1 of the four taps, each interpolated in one fixed order.
template <class T>
inline void interpolateTaps(const T* image, uint64_t stride, uint64_t channels, const BilinearPoint& p,
                            float scale, float* out, int count) {
    const T* a = image + stride * p.j0 + channels * p.i0;
    const T* b = image + stride * p.j0 + channels * p.i1;
    const T* c = image + stride * p.j1 + channels * p.i0;
    const T* d = image + stride * p.j1 + channels * p.i1;
    for (int k = 0; k < count; ++k) {
        const float s = static_cast<float>(a[k]) * p.w00 + static_cast<float>(b[k]) * p.w10 +
                        static_cast<float>(c[k]) * p.w01 + static_cast<float>(d[k]) * p.w11;
        out[k] = scale == 1.f ? s : s / scale;
    }
}

}  // namespace bilinear_detail

inline BilinearPoint bilinearPoint(uint64_t width, uint64_t height, float u, float v) {
    BilinearPoint p;
    float fx, fy;
    bilinear_detail::splitPosition(width, u, p.i0, p.i1, fx);
    bilinear_detail::splitPosition(height, v, p.j0, p.j1, fy);
    p.w00 = (1.f - fx) * (1.f - fy);
    p.w10 = fx * (1.f - fy);
    p.w01 = (1.f - fx) * fy;
    p.w11 = fx * fy;
    return p;
}

// sampleToFloat(u, v, out, count) of a view whose width and height are those the point was split
// for, with the same bits.
void sampleToFloatAt(const RasterView& view, const BilinearPoint& point, float* out, int count);

// The same for an image of one of the two colour types with at least count channels, inline: the
// inner step of per-pixel resampling.
inline void sampleToFloatAt(const image<float>& img, const BilinearPoint& point, float* out, int count) {
    bilinear_detail::interpolateTaps(img.data, img.stride, static_cast<uint64_t>(img.channels), point, 1.f,
                                     out, count);
}
inline void sampleToFloatAt(const image<unsigned char>& img, const BilinearPoint& point, float* out,
                            int count) {
    bilinear_detail::interpolateTaps(img.data, img.stride, static_cast<uint64_t>(img.channels), point, 255.f,
                                     out, count);
}

// sampleToFloat of a view over the image at (u, v) rounded to single precision.
void sampleBilinearFloat(const image<float>& img, double u, double v, float* out, int count);
// The same over an 8-bit image; the results are floats in 0 .. 1.
void sampleBilinearByte(const image<unsigned char>& img, double u, double v, float* out, int count);

// Pixel (x, y), which must lie inside the image: channel c gets values[c] for c < count and 0
// beyond; values past the image's channel count are ignored. The integer forms clamp each value
// to 0 .. 1 (NaN to 0), scale it by 255 or 65535 and truncate toward zero.
void writePixelFloat(image<float>& img, int x, int y, const float* values, int count);
void writePixelWord(image<unsigned short>& img, int x, int y, const float* values, int count);
void writePixelByte(image<unsigned char>& img, int x, int y, const float* values, int count);

// Float to integer samples, truncated toward zero and saturated: NaN and values below 0 give 0,
// values at or above the maximum give the maximum. The raster paths use them wherever a float
// channel value becomes an 8- or 16-bit sample.
inline unsigned char saturateToByte(float value) {
    return value > 0.f ? (value < 255.f ? static_cast<unsigned char>(value) : 255) : 0;
}
inline unsigned short saturateToWord(float value) {
    return value > 0.f ? (value < 65535.f ? static_cast<unsigned short>(value) : 65535) : 0;
}
