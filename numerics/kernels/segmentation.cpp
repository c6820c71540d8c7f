/*
 * Turns a photo into labelled regions and keeps a selection made of whole regions. Edge strength
 * is computed first, each pixel then walks downhill to a minimum, and the number of that minimum
 * becomes its label. SelTools stores the labels with one flag per label, so the wand, painting and
 * erasing change flags and leave the labels alone. setImage has to come first, because the other
 * methods find a pixel's segment through the labels it builds. The outline is traced on demand and
 * cached until a flag may have changed.
 */
#include "numerics/kernels/segmentation.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "numerics/kernels/box_filter.h"

namespace watershed_segments {

// Scale s blurs with a window of 2s + 1 and compares the blurred samples s pixels to either side,
// clamped at the borders. Beside a one-channel step from 60 to 180, s = 1 gives |140 - 60| / 2 =
// 40 and s = 2 gives |156 - 60| / 4 = 24, so 40 is kept.
void computeEdgeStrength(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                         int32_t channels, std::vector<unsigned char>& edges) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    edges.assign(w * h, 0);
    if ((channels != 1 && channels != 3) || width <= 0 || height <= 0)
        return;
    const size_t rowSamples = w * static_cast<size_t>(channels);
    // The copy drops any row padding, so source and blurred share one stride and the fallback
    // below can assign one to the other.
    std::vector<unsigned char> source(rowSamples * h), blurred(rowSamples * h);
    for (size_t y = 0; y < h; ++y)
        std::copy(
            pixels + static_cast<std::ptrdiff_t>(y) * rowStride,
            pixels + static_cast<std::ptrdiff_t>(y) * rowStride + static_cast<std::ptrdiff_t>(rowSamples),
            source.begin() + static_cast<std::ptrdiff_t>(y * rowSamples));
    for (int s = 1; s <= 4; ++s) {
        const int k = 2 * s + 1;
        if (w >= static_cast<size_t>(k) && h >= static_cast<size_t>(k))
            boxFilter(source.data(), static_cast<std::ptrdiff_t>(rowSamples), blurred.data(),
                      static_cast<std::ptrdiff_t>(rowSamples), static_cast<int>(width),
                      static_cast<int>(height), channels, k, k);
        else
            blurred = source;  // the box filter copies images smaller than its window unchanged
        // Each channel adds at most 255 vertically and 255 horizontally, so the quotient is at
        // most 255 even at s = 1 and fits the byte. Integer division turns faint differences into
        // 0; a pixel that rounds to 0 at every scale counts as flat.
        const int divisor = 2 * s * channels;
        for (size_t y = 0; y < h; ++y) {
            const size_t up = y >= static_cast<size_t>(s) ? y - s : 0, down = std::min(h - 1, y + s);
            for (size_t x = 0; x < w; ++x) {
                const size_t left = x >= static_cast<size_t>(s) ? x - s : 0, right = std::min(w - 1, x + s);
                int sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const auto at = [&](size_t px, size_t py) {
                        return static_cast<int>(blurred[py * rowSamples + px * static_cast<size_t>(channels) +
                                                        static_cast<size_t>(c)]);
                    };
                    sum += std::abs(at(x, down) - at(x, up)) + std::abs(at(right, y) - at(left, y));
                }
                unsigned char& e = edges[y * w + x];
                e = std::max(e, static_cast<unsigned char>(sum / divisor));
            }
        }
    }
}

// Works breadth-first on horizontal runs: a queued span names columns to examine in one row, and
// an unlabelled zero pixel found there is widened to its full run, which may reach past the span.
// The label doubles as the visited mark, so pixels queued from two sides are filled once and the
// loop ends.
void fillZeroPlateau(std::vector<int32_t>& labels, const std::vector<unsigned char>& edges, int64_t width,
                     int64_t height, int64_t x, int64_t y, int32_t label) {
    struct Span {
        int64_t row, first, last;
    };
    std::deque<Span> queue{{y, x, x}};
    const auto free = [&](int64_t px, int64_t py) {
        const size_t i = static_cast<size_t>(py * width + px);
        return edges[i] == 0 && labels[i] < 0;
    };
    while (!queue.empty()) {
        const Span span = queue.front();
        queue.pop_front();
        for (int64_t c = span.first; c <= span.last; ++c) {
            if (!free(c, span.row))
                continue;
            int64_t a = c, b = c;
            while (a > 0 && free(a - 1, span.row))
                --a;
            while (b + 1 < width && free(b + 1, span.row))
                ++b;
            for (int64_t i = a; i <= b; ++i)
                labels[static_cast<size_t>(span.row * width + i)] = label;
            // Only columns directly above and below the run are queued, which keeps the region
            // 4-connected.
            if (span.row > 0)
                queue.push_back({span.row - 1, a, b});
            if (span.row + 1 < height)
                queue.push_back({span.row + 1, a, b});
            c = b;
        }
    }
}

// Traced on a single row of strengths 3 2 0 0 4 1: pixel 0 walks through 1 to 2, whose zero region
// {2, 3} gets label 0, and the path takes it too. Pixel 4 links to 3, already labelled 0. Pixel 5
// has no lower neighbour and starts label 1. The labels are 0 0 0 0 0 1 and the return value is 2.
int64_t segmentWatershed(const std::vector<unsigned char>& edges, int64_t width, int64_t height,
                         std::vector<int32_t>& labels) {
    const size_t n = static_cast<size_t>(width * height);
    std::vector<int32_t> links(n, -1);
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y * width + x);
            unsigned char lowest = edges[i];
            int32_t link = -1;
            const auto consider = [&](int64_t px, int64_t py) {
                const size_t j = static_cast<size_t>(py * width + px);
                // Strictly lower, so every link leads downhill and the walks below cannot loop.
                // Among equally low neighbours the first wins, in the order left, right, up, down.
                if (edges[j] < lowest) {
                    lowest = edges[j];
                    link = static_cast<int32_t>(j);
                }
            };
            if (x > 0)
                consider(x - 1, y);
            if (x + 1 < width)
                consider(x + 1, y);
            if (y > 0)
                consider(x, y - 1);
            if (y + 1 < height)
                consider(x, y + 1);
            links[i] = link;
        }
    labels.assign(n, -1);
    int32_t count = 0;
    for (size_t p = 0; p < n; ++p) {
        if (labels[p] >= 0)
            continue;
        size_t t = p;
        while (labels[t] < 0 && links[t] >= 0)
            t = static_cast<size_t>(links[t]);
        if (labels[t] < 0) {
            // A minimum above 0 labels only itself, so adjacent minima of equal nonzero strength
            // become separate segments; only strength 0 is merged into regions.
            if (edges[t] != 0)
                labels[t] = count;
            else
                fillZeroPlateau(labels, edges, width, height, static_cast<int64_t>(t) % width,
                                static_cast<int64_t>(t) / width, count);
            ++count;
        }
        const int32_t label = labels[t];
        // Labels the whole walked path and stops at t, which has its label by now. Later walks end
        // at the first labelled pixel, so long paths are not walked again.
        for (size_t q = p; labels[q] < 0; q = static_cast<size_t>(links[q]))
            labels[q] = label;
    }
    return count;
}

// Taking the maximum over the channels keeps the result within a byte: 110, 95, 130 against a
// reference of 100, 100, 100 gives 30.
void colorDistance(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                   int32_t channels, const unsigned char* reference, std::vector<unsigned char>& distances) {
    distances.assign(static_cast<size_t>(width * height), 0);
    for (int64_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * rowStride;
        for (int64_t x = 0; x < width; ++x) {
            int d = 0;
            for (int c = 0; c < channels; ++c)
                d = std::max(d, std::abs(static_cast<int>(row[x * channels + c]) - reference[c]));
            distances[static_cast<size_t>(y * width + x)] = static_cast<unsigned char>(d);
        }
    }
}

// Fills by runs like fillZeroPlateau, but span bounds lie just outside the columns: {y, x - 1, x +
// 1} is the single pixel x. The comparison is strict, so tolerance 0 marks nothing, not even a
// start pixel at distance 0.
void floodFillBelow(const std::vector<unsigned char>& distances, int64_t width, int64_t height, int64_t x,
                    int64_t y, int32_t tolerance, std::vector<unsigned char>& fill) {
    fill.assign(static_cast<size_t>(width * height), 0);
    struct Span {
        int64_t row, left, right;  // both bounds excluded
    };
    std::deque<Span> queue{{y, x - 1, x + 1}};
    const auto open = [&](int64_t px, int64_t py) {
        const size_t i = static_cast<size_t>(py * width + px);
        return !fill[i] && distances[i] < tolerance;
    };
    while (!queue.empty()) {
        const Span span = queue.front();
        queue.pop_front();
        for (int64_t c = std::max<int64_t>(span.left + 1, 0); c < span.right && c < width; ++c) {
            if (!open(c, span.row))
                continue;
            int64_t a = c, b = c;
            while (a > 0 && open(a - 1, span.row))
                --a;
            while (b + 1 < width && open(b + 1, span.row))
                ++b;
            for (int64_t i = a; i <= b; ++i)
                fill[static_cast<size_t>(span.row * width + i)] = 1;
            if (span.row + 1 < height)
                queue.push_back({span.row + 1, a - 1, b + 1});
            if (span.row > 0)
                queue.push_back({span.row - 1, a - 1, b + 1});
            c = b;
        }
    }
}

}  // namespace watershed_segments

bool SelTools::setImage(const unsigned char* pixels, std::ptrdiff_t rowStride, int64_t width, int64_t height,
                        int32_t channels) {
    labels_.clear();
    selected_.clear();
    outline_.clear();
    pixels_ = pixels;
    rowStride_ = rowStride;
    width_ = std::max<int64_t>(width, 0);
    height_ = std::max<int64_t>(height, 0);
    channels_ = channels;
    {
        std::vector<unsigned char> edges;
        watershed_segments::computeEdgeStrength(pixels, rowStride, width_, height_, channels, edges);
        segmentCount_ = watershed_segments::segmentWatershed(edges, width_, height_, labels_);
    }
    // With every flag clear, the emptied outline is already right, so dirty_ can be false without
    // a trace.
    selected_.assign(static_cast<size_t>(segmentCount_), 0);
    dirty_ = false;
    return true;
}

void SelTools::reset() {
    if (selected_.empty())
        return;
    std::fill(selected_.begin(), selected_.end(), 0);
    outline_.clear();
    dirty_ = false;
}

// Adds to the selection and never clears a flag. One filled pixel selects its entire segment, so
// the selection can extend past the colour region.
bool SelTools::wand(int32_t x, int32_t y) {
    if ((channels_ != 1 && channels_ != 3) || x < 0 || y < 0 || x >= width_ || y >= height_)
        return false;
    const unsigned char* reference = pixels_ + y * rowStride_ + static_cast<std::ptrdiff_t>(x) * channels_;
    std::vector<unsigned char> distances, fill;
    watershed_segments::colorDistance(pixels_, rowStride_, width_, height_, channels_, reference, distances);
    watershed_segments::floodFillBelow(distances, width_, height_, x, y, tolerance_, fill);
    for (size_t i = 0; i < fill.size(); ++i)
        if (fill[i])
            selected_[static_cast<size_t>(labels_[i])] = 1;
    dirty_ = true;
    return true;
}

bool SelTools::setFlag(int32_t x, int32_t y, unsigned char flag) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return false;
    unsigned char& s = selected_[static_cast<size_t>(labels_[static_cast<size_t>(y * width_ + x)])];
    // Painting a segment that is already selected leaves the cached outline valid, so only a real
    // change costs a new trace.
    if (s != flag) {
        s = flag;
        dirty_ = true;
    }
    return true;
}

bool SelTools::paint(int32_t x, int32_t y) {
    return setFlag(x, y, 1);
}

bool SelTools::erase(int32_t x, int32_t y) {
    return setFlag(x, y, 0);
}

void SelTools::getOutline(PolygonSet& out) {
    if (dirty_) {
        // Spreads the segment flags to one byte per pixel, the raster that is traced with width_
        // as its row stride.
        std::vector<unsigned char> flags(labels_.size());
        for (size_t i = 0; i < labels_.size(); ++i)
            flags[i] = selected_[static_cast<size_t>(labels_[i])];
        traceContours(flags.data(), static_cast<std::ptrdiff_t>(width_), static_cast<int>(width_),
                      static_cast<int>(height_), outline_, 0);
        dirty_ = false;
    }
    out = outline_;
}
