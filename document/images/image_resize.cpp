/*
 * Reduces images by halves or to fit a box, and gives transparent pixels a colour taken from their
 * surroundings. The fill is recursive: an alpha-weighted half-size level is made, that level is
 * filled the same way down to a single pixel, and on the way back the holes of each level are
 * interpolated from the filled level below it. The byte version runs on the calling thread; the
 * float version spreads rows over threads, reports progress between blocks and can pass its large
 * levels to a releaser instead of freeing them itself.
 */
#include "document/images/image_resize.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/parallel_loop.h"
#include "numerics/kernels/resample.h"

namespace {

// Source rows (or columns) of result index j: 2j and 2j + 1, or 2j twice at an odd end.
inline uint64_t secondIndex(uint64_t j, uint64_t size) {
    // For size 5, j = 2 gives 4 again, since index 5 does not exist.
    return 2 * j + 1 < size ? 2 * j + 1 : 2 * j;
}

template <class T>
void copyRoles(const image<T>& from, image<T>& to) {
    to.setChannelLayout(from.channelLayout());
}

// Bilinear position of fine pixel index i in the half-size level: base index and fraction.
inline void coarsePosition(uint64_t i, uint64_t& base, double& fraction) {
    // The centre of fine pixel i, i + 0.5, is halved into coarse units and shifted back to an
    // index: i = 3 gives u = 1.25, so base 1 and fraction 0.25.
    double u = (static_cast<double>(i) + 0.5) * 0.5 - 0.5;
    // Pixel 0 gives u = -0.25; left negative, it would yield a negative weight for the second
    // neighbour.
    if (u < 0.0)
        u = 0.0;
    base = static_cast<uint64_t>(u);
    fraction = u - static_cast<double>(base);
}

// Colour of a transparent fine pixel from its up to four coarse neighbours; the neighbours past
// the right or bottom edge are left out with their weights.
template <class T, class Store>
void interpolateFromCoarse(const image<T>& coarse, uint64_t x, uint64_t y, Store store) {
    uint64_t x0, y0;
    double fu, fv;
    coarsePosition(x, x0, fu);
    coarsePosition(y, y0, fv);
    double sum[3] = {0.0, 0.0, 0.0};
    double weights = 0.0;
    for (int k = 0; k < 4; ++k) {
        const uint64_t cx = x0 + (k & 1), cy = y0 + (k >> 1);
        // Bit 0 of k steps right and bit 1 steps down. Leaving a neighbour out makes the weights
        // sum to less than 1, which the division by their sum corrects: in a row 2 pixels wide, x
        // = 1 keeps only weight 0.75 of its single coarse column.
        if (cx >= coarse.width || cy >= coarse.height)
            continue;
        const double w = ((k & 1) ? fu : 1.0 - fu) * ((k >> 1) ? fv : 1.0 - fv);
        const T* p = coarse.row(cy) + cx * 4;
        for (int c = 0; c < 3; ++c)
            sum[c] += w * p[c];
        weights += w;
    }
    const double scale = weights != 0.0 ? 1.0 / weights : 0.0;
    store(sum[0] * scale, sum[1] * scale, sum[2] * scale);
}

// row(j) for rows 0 to rows - 1 of `width` pixels on the threads, with heard, when set, called from
// this thread after about every pixelsPerReport pixels.
template <class Row>
void rowsHeard(int64_t rows, uint64_t width, uint64_t pixelsPerReport, const std::function<void()>& heard,
               Row row) {
    // Rows per report, at least 1: 192 pixels over rows of 64 make blocks of 3 rows. The inner
    // maximum keeps a zero width from dividing by zero.
    const auto step =
        static_cast<int64_t>(std::max<uint64_t>(1, pixelsPerReport / std::max<uint64_t>(width, 1)));
    parallel::parallelForHeard(omp_get_max_threads(), 0, rows, step, heard, row);
}

// Fills out, img's half-size level ((w + 1) / 2 x (h + 1) / 2, 4 channels), as
// halveImageAlphaWeighted does.
void halveImageAlphaWeightedFloat(const image<float>& img, image<float>& out, uint64_t pixelsPerReport,
                                  const std::function<void()>& heard) {
    const uint64_t w = img.width, h = img.height;
    const uint64_t W = out.width, H = out.height;
    copyRoles(img, out);
    // Each result row reads two source rows, so the work per row is counted as 2 w pixels. A call
    // writes only row j of out, which lets rows run in parallel.
    rowsHeard(static_cast<int64_t>(H), 2 * w, pixelsPerReport, heard, [&](int64_t j) {
        const uint64_t y0 = 2 * static_cast<uint64_t>(j);
        float* dst = out.row(static_cast<uint64_t>(j));
        for (uint64_t i = 0; i < W; ++i) {
            double s[3] = {0.0, 0.0, 0.0};
            double a = 0.0;
            for (uint64_t y = y0; y < std::min(y0 + 2, h); ++y)
                for (uint64_t x = 2 * i; x < std::min(2 * i + 2, w); ++x) {
                    const float* p = img.row(y) + x * 4;
                    for (int c = 0; c < 3; ++c)
                        s[c] += static_cast<double>(p[c]) * p[3];
                    a += p[3];
                }
            float* q = dst + i * 4;
            // Any coverage gives a full alpha of 1, so the next level weighs this pixel by its
            // colour alone. Alphas 0.25 and 0.75 with reds 1 and 0 give red 0.25, alpha 1.
            if (a != 0.0) {
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<float>(s[c] / a);
                q[3] = 1.0f;
            } else {
                // Alpha 0 marks the pixel as a hole for the fill of this level.
                q[0] = q[1] = q[2] = q[3] = 0.0f;
            }
        }
    });
}

// Hands a level of the float fill to `aside` however the fill leaves it, when it has at least
// `pixels` pixels; smaller ones, and any the releaser refuses, are freed here.
class LevelHandedAside {
public:
    // Keeps references to the caller's pointer and releaser, so both must outlive this object.
    LevelHandedAside(std::unique_ptr<image<float>>& level, uint64_t pixels,
                     const std::function<void(std::function<void()>)>& aside)
        : level_(level), pixels_(pixels), aside_(aside) {}
    LevelHandedAside(const LevelHandedAside&) = delete;
    LevelHandedAside& operator=(const LevelHandedAside&) = delete;
    // This may run while a cancel unwinds the stack, where a second exception leaving it would end
    // the program; hence the catch-all.
    ~LevelHandedAside() {
        if (!aside_ || !level_ || level_->width * level_->height < pixels_)
            return;
        try {
            // std::function needs a copyable callable, which a captured unique_ptr would prevent,
            // so the level sits behind a shared_ptr. If the releaser throws, dropping the last
            // reference frees the level.
            auto left = std::make_shared<std::unique_ptr<image<float>>>(std::move(level_));
            aside_([left] { left->reset(); });
        } catch (...) {
            // Freed here.
        }
    }

private:
    std::unique_ptr<image<float>>& level_;
    uint64_t pixels_;
    const std::function<void(std::function<void()>)>& aside_;
};

}  // namespace

image<unsigned char>* halveImage(const image<unsigned char>* img) {
    if (!img)
        return nullptr;
    const uint64_t w = img->width, h = img->height;
    const int cn = img->channels;
    std::unique_ptr<image<unsigned char>> out(new image<unsigned char>((w + 1) / 2, (h + 1) / 2, cn));
    copyRoles(*img, *out);
    for (uint64_t j = 0; j < out->height; ++j) {
        const unsigned char* top = img->row(2 * j);
        const unsigned char* bottom = img->row(secondIndex(j, h));
        unsigned char* dst = out->row(j);
        for (uint64_t i = 0; i < out->width; ++i) {
            // These are sample offsets, not pixel indices; at an odd end both are equal and the
            // column counts twice.
            const uint64_t left = 2 * i * cn, right = secondIndex(i, w) * cn;
            for (int c = 0; c < cn; ++c)
                dst[i * cn + c] = static_cast<unsigned char>(
                    (top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) >> 2);
        }
    }
    return out.release();
}

image<unsigned char>* fitImageToSize(const image<unsigned char>* img, uint64_t maxWidth, uint64_t maxHeight) {
    if (!img || maxWidth == 0 || maxHeight == 0 || img->width == 0 || img->height == 0)
        return nullptr;
    // The resampler takes int sizes.
    if (img->width > INT_MAX || img->height > INT_MAX)
        return nullptr;
    using wide = unsigned __int128;  // the products of two 64-bit sizes must not wrap
    const wide w = img->width, h = img->height, mw = maxWidth, mh = maxHeight;
    wide nw, nh;
    // Compares h / w with mh / mw without division: a relatively taller image is limited by the
    // height, otherwise by the width. For 4000 x 3000 in 160 x 160, 480000 is not above 640000, so
    // nh = 3000 x 160 / 4000 = 120 and nw = 160. The minimum with the source size prevents
    // enlarging.
    if (h * mw > w * mh) {
        nw = std::min(w, w * mh / h);
        nh = nw * h / w;
    } else {
        nh = std::min(h, h * mw / w);
        nw = nh * w / h;
    }
    const uint64_t rw = static_cast<uint64_t>(std::min(mw, nw));
    const uint64_t rh = static_cast<uint64_t>(std::min(mh, nh));
    std::unique_ptr<image<unsigned char>> out(new image<unsigned char>(rw, rh, img->channels));
    copyRoles(*img, *out);
    resampleImage(img->data, static_cast<std::ptrdiff_t>(img->stride), static_cast<int>(img->width),
                  static_cast<int>(img->height), out->data, static_cast<std::ptrdiff_t>(out->stride),
                  static_cast<int>(rw), static_cast<int>(rh), img->channels);
    return out.release();
}

image<unsigned char>* halveImageAlphaWeighted(const image<unsigned char>* img) {
    if (!img || img->channels != 4)
        return nullptr;
    const uint64_t w = img->width, h = img->height;
    std::unique_ptr<image<unsigned char>> out(new image<unsigned char>((w + 1) / 2, (h + 1) / 2, 4));
    copyRoles(*img, *out);
    for (uint64_t j = 0; j < out->height; ++j) {
        // At an odd height the last row is read twice, which doubles both s and a and leaves their
        // quotient unchanged.
        const unsigned char* rows[2] = {img->row(2 * j), img->row(secondIndex(j, h))};
        unsigned char* dst = out->row(j);
        for (uint64_t i = 0; i < out->width; ++i) {
            const uint64_t columns[2] = {2 * i, secondIndex(i, w)};
            const int columnCount = columns[1] != columns[0] ? 2 : 1;
            uint64_t s[3] = {0, 0, 0};
            uint64_t a = 0;
            for (const unsigned char* row : rows)
                for (int k = 0; k < columnCount; ++k) {
                    const unsigned char* p = row + columns[k] * 4;
                    for (int c = 0; c < 3; ++c)
                        s[c] += static_cast<uint64_t>(p[c]) * p[3];
                    a += p[3];
                }
            unsigned char* q = dst + i * 4;
            if (a > 0) {
                for (int c = 0; c < 3; ++c)
                    q[c] = static_cast<unsigned char>(s[c] / a);
                q[3] = 255;
            } else {
                q[0] = q[1] = q[2] = q[3] = 0;
            }
        }
    }
    return out.release();
}

bool fillTransparent(image<unsigned char>* img) {
    if (!img || img->channels != 4)
        return false;
    // Ends the recursion. With nothing opaque in the image, the last level is all 0 and that
    // colour spreads to every hole above.
    if (img->width <= 1 && img->height <= 1)
        return true;
    std::unique_ptr<image<unsigned char>> coarse(halveImageAlphaWeighted(img));
    // The coarse level must have its own holes filled before it is read below, or their zeros
    // would darken the interpolated colours.
    if (!coarse || !fillTransparent(coarse.get()))
        return false;
    for (uint64_t y = 0; y < img->height; ++y) {
        unsigned char* row = img->row(y);
        for (uint64_t x = 0; x < img->width; ++x) {
            unsigned char* p = row + x * 4;
            if (p[3] != 0)
                continue;
            // Only colour is written, truncated to a byte; alpha stays 0.
            interpolateFromCoarse(*coarse, x, y, [p](double r, double g, double b) {
                p[0] = static_cast<unsigned char>(r);
                p[1] = static_cast<unsigned char>(g);
                p[2] = static_cast<unsigned char>(b);
            });
        }
    }
    return true;
}

bool fillTransparent(image<float>* img, uint64_t pixelsPerReport, const std::function<void()>& heard,
                     const std::function<void(std::function<void()>)>& aside) {
    if (!img || img->channels != 4)
        return false;
    if (img->width <= 1 && img->height <= 1)
        return true;
    // Held before it is filled, so that a cancel during the halving hands it aside too.
    std::unique_ptr<image<float>> coarse(new image<float>((img->width + 1) / 2, (img->height + 1) / 2, 4));
    // Declared after coarse, so it is destroyed first and can still take the level before the
    // unique_ptr would free it.
    const LevelHandedAside handed(coarse, pixelsPerReport, aside);
    halveImageAlphaWeightedFloat(*img, *coarse, pixelsPerReport, heard);
    if (heard)
        heard();
    if (!fillTransparent(coarse.get(), pixelsPerReport, heard, aside))
        return false;
    if (heard)
        heard();
    // Rows write only to themselves and read the finished coarse level, so the result does not
    // depend on the thread count.
    rowsHeard(static_cast<int64_t>(img->height), img->width, pixelsPerReport, heard, [&](int64_t y) {
        float* row = img->row(static_cast<uint64_t>(y));
        for (uint64_t x = 0; x < img->width; ++x) {
            float* p = row + x * 4;
            if (p[3] != 0.0f)
                continue;
            interpolateFromCoarse(*coarse, x, static_cast<uint64_t>(y), [p](double r, double g, double b) {
                p[0] = static_cast<float>(r);
                p[1] = static_cast<float>(g);
                p[2] = static_cast<float>(b);
            });
        }
    });
    return true;
}
