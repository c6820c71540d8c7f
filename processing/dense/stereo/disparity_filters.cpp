/*
 * Applies three in-place clean-up passes to a disparity tile, each after a resize to that tile's
 * size. The in-place results do not depend on the visiting order, because decisions are taken from
 * side data: the median reads a copy, the speckle filter reads finished region counts, and the
 * hole filler reads candidates gathered before its first write. The median's rows and the filler's
 * scan lines run on OpenMP threads.
 */
#include "processing/dense/stereo/disparity_filters.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "numerics/kernels/component_labelling.h"
#include "numerics/median.h"
#include "processing/dense/heard_blocks.h"
#include "processing/dense/stereo/stereo_components.h"
#include "processing/dense/stereo/tile_border.h"

namespace {

using Index = std::ptrdiff_t;

// The eight scan directions of the hole filler, in their order.
constexpr int kFillDirections[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}};

}  // namespace

bool DisparityMedianFilter::resize(std::int64_t width, std::int64_t height) {
    if (width != width_ || height != height_) {
        // The size is zeroed first so that a throwing allocation does not leave the new size
        // recorded. The next call with that size then tries again.
        width_ = height_ = 0;
        copy_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        width_ = width;
        height_ = height;
    }
    return true;
}

// T must be four bytes wide, since copy_ holds one 32-bit word per pixel and is reread as T.
template <typename T>
void DisparityMedianFilter::filter(T* values, T invalid, const std::function<void(double)>& heard) {
    const Index width = width_, height = height_;
    // This also keeps a zero width, as before the first resize, away from the division below.
    if (width < 2 || height < 2)
        return;
    T* copy = reinterpret_cast<T*>(copy_.data());
    // Rows between two reports: about 2^18 pixels.
    const Index rows = std::max<Index>(1, (Index(1) << 18) / width);
    if (!heard) {
        std::memcpy(copy, values, static_cast<std::size_t>(width * height) * sizeof(T));
    } else {
        // The copy of a large map touches fresh pages, a good part of a second on a loaded thread.
        for (Index y = 0; y < height; y += rows) {
            // Reporting before each piece but the first, and once after the loop, gives one report
            // per piece: 1000 rows copied at 0, 436 and 872 make three.
            if (y > 0)
                heard(0.0);
            std::memcpy(copy + y * width, values + y * width,
                        static_cast<std::size_t>(std::min(rows, height - y) * width) * sizeof(T));
        }
        heard(0.0);
    }
    const auto filterRow = [&](Index y) {
        for (Index x = 0; x < width; ++x) {
            T gathered[9];
            int m = 0;
            // The window is clipped to the tile, so a corner gathers at most 4 values and an edge
            // pixel at most 6.
            for (Index yy = std::max<Index>(y - 1, 0); yy <= std::min(y + 1, height - 1); ++yy) {
                for (Index xx = std::max<Index>(x - 1, 0); xx <= std::min(x + 1, width - 1); ++xx) {
                    const T v = copy[yy * width + xx];
                    if (v != invalid)
                        gathered[m++] = v;
                }
            }
            // For an even m the last gathered value is left out of the median, so the row-by-row
            // gathering order is part of the result.
            values[y * width + x] = m >= 5 ? medianOfOdd(gathered, m) : invalid;
        }
    };
    if (!heard) {
#pragma omp parallel for schedule(static)
        for (Index y = 0; y < height; ++y)
            filterRow(y);
        return;
    }
    // Each row reads only the copy, so pieces of rows give the values of the whole pass.
    const std::int64_t pieces = dense_detail::pieceCount(height, rows);
    std::int64_t reported = 0;
    dense_detail::forBlocksHeard(
        pieces, [&] { heard(static_cast<double>(++reported) / static_cast<double>(pieces)); },
        [&](std::int64_t k) {
            // The last piece is cut at the tile's end: with 436 rows a piece and height 1000, k =
            // 2 covers rows 872 to 999.
            for (Index y = k * rows, end = std::min<Index>(height, (k + 1) * rows); y < end; ++y)
                filterRow(y);
        });
}

void DisparityMedianFilter::apply(float* disparity, const std::function<void(double)>& heard) {
    filter(disparity, INVALID_DISPARITY, heard);
}

void DisparityMedianFilter::apply(std::int32_t* labels) {
    filter(labels, INVALID_LABEL, nullptr);
}

bool DisparitySpeckleFilter::resize(std::int32_t width, std::int32_t height) {
    if (width != width_ || height != height_) {
        width_ = height_ = 0;
        labels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        width_ = width;
        height_ = height;
    }
    return true;
}

void DisparitySpeckleFilter::apply(float* disparity) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
    // Each pixel's label is used below as an index into sizes_, so labels must lie in [0,
    // regions). Invalid pixels form regions too, and erasing those changes nothing.
    const std::int32_t regions =
        labelComponents(disparity, INVALID_DISPARITY, labels_.data(), static_cast<std::uint64_t>(width_),
                        static_cast<std::uint64_t>(height_), 4.0f);
    if (regions <= 0)
        return;
    sizes_.assign(static_cast<std::size_t>(regions), 0);
    for (std::uint64_t i = 0; i < pixels; ++i)
        ++sizes_[labels_[i]];
    // A second pass is needed because a region's size is known only once the whole tile is
    // counted. With a minimum of 100, a region of 99 goes and one of 100 stays.
    for (std::uint64_t i = 0; i < pixels; ++i) {
        if (sizes_[labels_[i]] < minimumSize_)
            disparity[i] = INVALID_DISPARITY;
    }
}

bool DisparityHoleFiller::resize(std::int32_t width, std::int32_t height) {
    if (width != width_ || height != height_) {
        width_ = height_ = 0;
        candidates_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 8);
        width_ = width;
        height_ = height;
    }
    return true;
}

// Walks each scan line in each direction, carrying the last valid value along, so a pixel's
// candidate is the nearest valid value behind it. Direction (1, 0) therefore supplies the left
// neighbour's side.
void DisparityHoleFiller::apply(float* disparity) {
    const int width = width_, height = height_;
    float* candidates = candidates_.data();
    const std::int64_t starts = tileBorderCount(width, height);
    for (int dir = 0; dir < 8; ++dir) {
        const int dx = kFillDirections[dir][0], dy = kFillDirections[dir][1];
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < starts; ++i) {
            int u, t;
            tileBorderPixel(i, width, height, u, t);
            // A line starts where its previous pixel falls outside the tile. For direction (1, 0),
            // pixel (0, 2) starts a line, while (3, 0) is skipped because (2, 0) already lies on
            // its line.
            const int pu = u - dx, pt = t - dy;
            if (pu >= 0 && pu < width && pt >= 0 && pt < height)
                continue;  // not the start of a scan line
            float carried = INVALID_DISPARITY;
            for (; u >= 0 && u < width && t >= 0 && t < height; u += dx, t += dy) {
                const Index p = static_cast<Index>(t) * width + u;
                // Updating before storing gives valid pixels their own value, which does no harm
                // as only the candidates of holes are read.
                if (disparity[p] != INVALID_DISPARITY)
                    carried = disparity[p];
                candidates[p * 8 + dir] = carried;
            }
        }
    }
    const Index pixels = static_cast<Index>(width) * height;
    for (Index p = 0; p < pixels; ++p) {
        if (disparity[p] != INVALID_DISPARITY)
            continue;
        const float* c = candidates + p * 8;
        if (std::find(c, c + 8, INVALID_DISPARITY) != c + 8)
            continue;
        // The second smallest, a repeated smallest counting twice.
        float first = c[0], second = INVALID_DISPARITY;
        for (int k = 1; k < 8; ++k) {
            if (c[k] < first) {
                second = first;
                first = c[k];
            } else if (c[k] < second) {
                second = c[k];
            }
        }
        disparity[p] = second;
    }
}
