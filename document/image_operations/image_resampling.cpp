/*
 * Shrinks, resizes and turns images, giving each result as a new image and null for arguments it
 * cannot serve. The area and box variants share one path: a public function checks its arguments,
 * picks the core for its sample type and lets resampleInto size the result and run it. Turning,
 * averaging around missing samples and nearest-neighbour copying have loops of their own. The
 * nearest-neighbour routine works on raw byte rows that the caller provides and reports failure as
 * false.
 */
#include "document/image_operations/image_resampling.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "numerics/kernels/area_resize.h"

namespace {

// Channel count and channel roles follow img; the samples are left for the caller to write.
template <class T>
std::unique_ptr<image<T>> newImageLike(const image<T>& img, uint64_t width, uint64_t height) {
    std::unique_ptr<image<T>> out(new image<T>(width, height, img.channels));
    out->setChannelLayout(img.channelLayout());
    return out;
}

// Testing factor >= 1 first keeps a negative value from turning into a huge unsigned one. A factor
// no larger than either side gives a result of at least 1 x 1, and an empty image has no usable
// factor.
bool usableFactor(uint64_t width, uint64_t height, int factor) {
    return factor >= 1 && static_cast<uint64_t>(factor) <= width && static_cast<uint64_t>(factor) <= height;
}

// A resampling core of area_resize.h for samples of type T.
template <class T>
using ResampleCore = void (*)(const T*, std::ptrdiff_t, int64_t, int64_t, T*, std::ptrdiff_t, int64_t,
                              int64_t, int);

template <class T>
ResampleCore<T> areaCore() {
    // The cast to an exact signature picks the core for T; a sample type without one does not
    // compile.
    return static_cast<ResampleCore<T>>(&resizeArea);
}

template <class T>
ResampleCore<T> boxCore() {
    return static_cast<ResampleCore<T>>(&boxDownsample);
}

// Runs core from the top-left sw x sh part of img into a new width x height image.
template <class T>
std::unique_ptr<image<T>> resampleInto(const image<T>& img, uint64_t sw, uint64_t sh, uint64_t width,
                                       uint64_t height, ResampleCore<T> core) {
    std::unique_ptr<image<T>> out = newImageLike(img, width, height);
    core(img.data, static_cast<std::ptrdiff_t>(img.stride), static_cast<int64_t>(sw),
         static_cast<int64_t>(sh), out->data, static_cast<std::ptrdiff_t>(out->stride),
         static_cast<int64_t>(width), static_cast<int64_t>(height), img.channels);
    return out;
}

template <class T>
std::unique_ptr<image<T>> downsampleWith(const image<T>* img, int factor, ResampleCore<T> core) {
    if (!img || !usableFactor(img->width, img->height, factor))
        return nullptr;
    const uint64_t f = static_cast<uint64_t>(factor);
    // Whole blocks only: 203 x 101 at factor 8 gives 25 x 12 from the top-left 200 x 96, and the
    // last 3 columns and 5 rows are ignored.
    const uint64_t w = img->width / f, h = img->height / f;
    return resampleInto(*img, w * f, h * f, w, h, core);
}

// The source pixel that result pixel (x, y) of a quarter turn copies.
struct TurnMap {
    // 90, 180 or 270, clockwise with y pointing down. rotateImage lets no other value through, so
    // the default case is 270.
    int angle;
    uint64_t w, h;  // source size
    void source(uint64_t x, uint64_t y, uint64_t& sx, uint64_t& sy) const {
        switch (angle) {
            case 90:
                // Result (0, 0) takes the source's bottom-left pixel. x runs over the result's
                // width, which is h here, so h - 1 - x does not wrap below zero.
                sx = y;
                sy = h - 1 - x;
                break;
            case 180:
                sx = w - 1 - x;
                sy = h - 1 - y;
                break;
            default:
                // Result (0, 0) takes the source's top-right pixel, (w - 1, 0).
                sx = w - 1 - y;
                sy = x;
                break;
        }
    }
};

}  // namespace

template <class T>
std::unique_ptr<image<T>> downsampleImage(const image<T>* img, int factor) {
    return downsampleWith(img, factor, areaCore<T>());
}

template <class T>
std::unique_ptr<image<T>> downsampleImageBox(const image<T>* img, int factor) {
    return downsampleWith(img, factor, boxCore<T>());
}

template <class T>
std::unique_ptr<image<T>> resizeImage(const image<T>* img, uint64_t width, uint64_t height) {
    // An empty source has nothing to sample: the result would stay uninitialised.
    if (!img || img->width == 0 || img->height == 0 || width == 0 || height == 0)
        return nullptr;
    return resampleInto(*img, img->width, img->height, width, height, areaCore<T>());
}

template <class T>
std::unique_ptr<image<T>> resizeImageBox(const image<T>* img, uint64_t width, uint64_t height) {
    // A target larger than the source would make a block of no pixels.
    if (!img || width == 0 || height == 0 || width > img->width || height > img->height)
        return nullptr;
    return resampleInto(*img, img->width, img->height, width, height, boxCore<T>());
}

template <class T>
std::unique_ptr<image<T>> rotateImage(const image<T>* img, int angle) {
    if (!img || (angle != 90 && angle != 180 && angle != 270))
        return nullptr;
    const bool swap = angle != 180;
    std::unique_ptr<image<T>> out =
        newImageLike(*img, swap ? img->height : img->width, swap ? img->width : img->height);
    const TurnMap map{angle, img->width, img->height};
    const int cn = img->channels;
    for (uint64_t y = 0; y < out->height; ++y) {
        T* d = out->row(y);
        for (uint64_t x = 0; x < out->width; ++x, d += cn) {
            uint64_t sx, sy;
            map.source(x, y, sx, sy);
            const T* s = img->row(sy) + sx * cn;
            for (int c = 0; c < cn; ++c)
                d[c] = s[c];
        }
    }
    return out;
}

// Each channel averages its own valid samples in a factor x factor block: with noData = -1, the
// block 1, 3, -1, 5 gives 3, and a block of only -1 stays -1. A sample is missing only when it
// equals noData exactly. Columns and rows beyond the last whole block are ignored.
std::unique_ptr<image<float>> downsampleImageNoData(const image<float>* img, int factor, float noData) {
    // A factor below 1 would divide the size by zero.
    if (!img || !usableFactor(img->width, img->height, factor))
        return nullptr;
    const uint64_t f = static_cast<uint64_t>(factor);
    std::unique_ptr<image<float>> out(new image<float>(img->width / f, img->height / f, img->channels));
    const int cn = img->channels;
    // Each thread writes rows of its own and only reads img, so the loop needs no locking.
    const int64_t rows = static_cast<int64_t>(out->height);
#pragma omp parallel for schedule(static)
    for (int64_t y = 0; y < rows; ++y) {
        float* d = out->row(static_cast<uint64_t>(y));
        for (uint64_t x = 0; x < out->width; ++x)
            for (int c = 0; c < cn; ++c) {
                // Summing in double keeps small samples from being rounded away in large blocks.
                double sum = 0.0;
                uint64_t count = 0;
                for (uint64_t j = 0; j < f; ++j) {
                    const float* s = img->row(static_cast<uint64_t>(y) * f + j) + x * f * cn + c;
                    for (uint64_t i = 0; i < f; ++i, s += cn)
                        if (*s != noData) {
                            sum += *s;
                            ++count;
                        }
                }
                d[x * cn + c] = count ? static_cast<float>(sum / static_cast<double>(count)) : noData;
            }
    }
    return out;
}

// The templates are defined in a source file, so other files can link only to the sample types
// listed here. A new type also needs its own versions of the two cores.
#define LUMAK_RESAMPLING_INSTANTIATE(T)                                                        \
    template std::unique_ptr<image<T>> downsampleImage<T>(const image<T>*, int);               \
    template std::unique_ptr<image<T>> downsampleImageBox<T>(const image<T>*, int);            \
    template std::unique_ptr<image<T>> resizeImage<T>(const image<T>*, uint64_t, uint64_t);    \
    template std::unique_ptr<image<T>> resizeImageBox<T>(const image<T>*, uint64_t, uint64_t); \
    template std::unique_ptr<image<T>> rotateImage<T>(const image<T>*, int);

LUMAK_RESAMPLING_INSTANTIATE(unsigned char)
LUMAK_RESAMPLING_INSTANTIATE(unsigned short)
LUMAK_RESAMPLING_INSTANTIATE(float)

int64_t nearestSourceIndex(int64_t i, int64_t s, int64_t d) {
    // The bias m, below min(s, d), leaves equal sizes mapped to themselves: with s = d it adds (s
    // - 1) / 2s, less than one. From 4 to 2 the indices are 0 and 2; from 2 to 4 they are 0, 0, 1,
    // 1. d must be positive, and i = d would give s, which steps back to s - 1.
    const int64_t m = std::min(s, d) - 1;
    const int64_t j = (m + 2 * i * s) / (2 * d);
    return j >= s ? j - 1 : j;
}

// Rows are found by signed byte strides, so a negative stride can walk an image stored bottom-up.
// dst is untouched when the result is false, because the size check and the table come before the
// first write.
bool resampleNearest(const unsigned char* src, std::ptrdiff_t srcStride, int sw, int sh, unsigned char* dst,
                     std::ptrdiff_t dstStride, int dw, int dh, int channels) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || channels <= 0)
        return false;
    // Byte offset in a source row of every destination sample of a row.
    std::vector<std::ptrdiff_t> columns;
    // length_error covers a count beyond what a vector can hold, bad_alloc a lack of memory.
    try {
        columns.resize(static_cast<size_t>(dw) * static_cast<size_t>(channels));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    for (int i = 0; i < dw; ++i) {
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(nearestSourceIndex(i, sw, dw)) * channels;
        for (int c = 0; c < channels; ++c)
            columns[static_cast<size_t>(i) * channels + c] = base + c;
    }
    const size_t rowBytes = columns.size();
    const bool sameWidth = sw == dw;
    for (int y = 0; y < dh; ++y) {
        const unsigned char* in =
            src + static_cast<std::ptrdiff_t>(nearestSourceIndex(y, sh, dh)) * srcStride;
        unsigned char* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        // Equal widths make the table the identity: the row is copied whole.
        if (sameWidth) {
            std::memcpy(out, in, rowBytes);
        } else if (channels == 3) {
            // The three offsets of a pixel are consecutive, so the first one serves all three
            // channels.
            for (size_t k = 0; k < rowBytes; k += 3) {
                const unsigned char* p = in + columns[k];
                out[k] = p[0];
                out[k + 1] = p[1];
                out[k + 2] = p[2];
            }
        } else {
            for (size_t k = 0; k < rowBytes; ++k)
                out[k] = in[columns[k]];
        }
    }
    return true;
}
