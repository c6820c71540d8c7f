#include "numerics/kernels/component_labelling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace {

constexpr int32_t kUnlabelled = -1;
// Masked-out pixels while labelling: never -1, so no region reaches them.
constexpr int32_t kMaskedOut = -2;

// One run of pixels of a row, columns [x0, x1).
struct Run {
    int64_t row, x0, x1;
};

// Labels every pixel still at kUnlabelled; joins(a, b) tells whether the unlabelled pixel a joins
// the region of its labelled neighbour b (indices into the image).
template <class Joins>
int32_t labelRegions(int32_t* labels, int64_t width, int64_t height, const Joins& joins) {
    std::vector<Run> queue;
    int32_t count = 0;
    // Labels the run through (row, column) and queues it.
    const auto fillRun = [&](int64_t row, int64_t column, int32_t label) {
        int32_t* line = labels + row * width;
        const std::size_t base = static_cast<std::size_t>(row * width);
        line[column] = label;
        int64_t x1 = column + 1;
        while (x1 < width && line[x1] == kUnlabelled && joins(base + x1, base + x1 - 1))
            line[x1++] = label;
        int64_t x0 = column;
        while (x0 > 0 && line[x0 - 1] == kUnlabelled && joins(base + x0 - 1, base + x0))
            line[--x0] = label;
        queue.push_back({row, x0, x1});
    };
    // A row next to a run: every unlabelled pixel that joins the run pixel beside it starts a run.
    const auto visitRow = [&](const Run& run, int64_t row, int32_t label) {
        const std::size_t from = static_cast<std::size_t>(run.row * width);
        const std::size_t to = static_cast<std::size_t>(row * width);
        for (int64_t x = run.x0; x < run.x1; ++x)
            if (labels[to + x] == kUnlabelled && joins(to + x, from + x))
                fillRun(row, x, label);
    };
    for (int64_t r = 0; r < height; ++r)
        for (int64_t c = 0; c < width; ++c) {
            if (labels[r * width + c] != kUnlabelled)
                continue;
            if (count == std::numeric_limits<int32_t>::max())
                throw std::length_error("too many image regions to label");
            queue.clear();
            fillRun(r, c, count);
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const Run run = queue[head];
                if (run.row > 0)
                    visitRow(run, run.row - 1, count);
                if (run.row + 1 < height)
                    visitRow(run, run.row + 1, count);
            }
            ++count;
        }
    return count;
}

std::size_t pixelCount(uint64_t width, uint64_t height) {
    return static_cast<std::size_t>(width * height);
}

// A hole's neighbour: the valid pixel (x, y) of value v in region `region`, beside hole `hole`.
struct BorderRecord {
    int32_t hole, region;
    int32_t x, y;
    float v;
};

// Border records of every hole, in the raster order of the valid pixels; for each valid pixel its
// invalid neighbours' holes left, right, up, down, each once.
std::vector<BorderRecord> holeBorders(const float* values, const int32_t* labels, int64_t width,
                                      int64_t height, float invalid) {
    std::vector<BorderRecord> records;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * width + x);
            if (values[i] == invalid)
                continue;
            int32_t seen[4];
            int count = 0;
            const auto consider = [&](std::size_t n) {
                if (values[n] != invalid)
                    return;
                const int32_t hole = labels[n];
                for (int k = 0; k < count; ++k)
                    if (seen[k] == hole)
                        return;
                seen[count++] = hole;
            };
            if (x > 0)
                consider(i - 1);
            if (x + 1 < width)
                consider(i + 1);
            if (y > 0)
                consider(i - static_cast<std::size_t>(width));
            if (y + 1 < height)
                consider(i + static_cast<std::size_t>(width));
            for (int k = 0; k < count; ++k)
                records.push_back(
                    {seen[k], labels[i], static_cast<int32_t>(x), static_cast<int32_t>(y), values[i]});
        }
    return records;
}

// Whether each region has a pixel in the first or last row or column.
std::vector<char> touchesEdge(const int32_t* labels, int64_t width, int64_t height, int32_t count) {
    std::vector<char> edge(static_cast<std::size_t>(count), 0);
    const auto mark = [&](int64_t x, int64_t y) {
        edge[static_cast<std::size_t>(labels[y * width + x])] = 1;
    };
    for (int64_t x = 0; x < width; ++x) {
        mark(x, 0);
        mark(x, height - 1);
    }
    for (int64_t y = 0; y < height; ++y) {
        mark(0, y);
        mark(width - 1, y);
    }
    return edge;
}

}  // namespace

int32_t labelComponents(const float* values, float invalid, int32_t* labels, uint64_t width, uint64_t height,
                        float threshold) {
    const std::size_t n = pixelCount(width, height);
    std::fill(labels, labels + n, kUnlabelled);
    return labelRegions(labels, static_cast<int64_t>(width), static_cast<int64_t>(height),
                        [values, invalid, threshold](std::size_t a, std::size_t b) {
                            const float va = values[a], vb = values[b];
                            const bool invalidA = va == invalid, invalidB = vb == invalid;
                            if (invalidA || invalidB)
                                return invalidA && invalidB;
                            return std::fabs(va - vb) <= threshold;
                        });
}

int32_t labelComponentsRelative(const float* values, const uint8_t* mask, int32_t* labels, uint64_t width,
                                uint64_t height, float relativeThreshold, float invalid) {
    const std::size_t n = pixelCount(width, height);
    for (std::size_t i = 0; i < n; ++i)
        labels[i] = mask && mask[i] == 0 ? kMaskedOut : kUnlabelled;
    const float t = relativeThreshold;
    const int32_t count = labelRegions(labels, static_cast<int64_t>(width), static_cast<int64_t>(height),
                                       [values, invalid, t](std::size_t a, std::size_t b) {
                                           const float va = values[a], vb = values[b];
                                           const bool invalidA = va == invalid, invalidB = vb == invalid;
                                           if (invalidA || invalidB)
                                               return invalidA && invalidB;
                                           return t == 0.0f || std::fabs(va - vb) <= t * std::fabs(va + vb);
                                       });
    if (mask)
        for (std::size_t i = 0; i < n; ++i)
            if (labels[i] == kMaskedOut)
                labels[i] = kUnlabelled;
    return count;
}

std::vector<int64_t> componentSizes(const int32_t* labels, uint64_t pixels, int32_t count) {
    std::vector<int64_t> sizes(static_cast<std::size_t>(std::max(count, 0)), 0);
    for (uint64_t i = 0; i < pixels; ++i)
        if (labels[i] >= 0 && labels[i] < count)
            ++sizes[static_cast<std::size_t>(labels[i])];
    return sizes;
}

bool ComponentLabeler::resize(uint64_t width, uint64_t height) {
    if (width != width_ || height != height_) {
        labels_.reset();
        // Every labelling writes every label first: no need to clear them here.
        labels_.reset(new int32_t[pixelCount(width, height)]);
    }
    width_ = width;
    height_ = height;
    return true;
}

int32_t ComponentLabeler::label(const float* values, float invalid) {
    return labelComponents(values, invalid, labels_.get(), width_, height_, threshold_);
}

bool ComponentLabeler::removeSmallComponents(float* values, int64_t minimumSize, float invalid) {
    const int32_t count = label(values, invalid);
    const std::size_t n = pixelCount(width_, height_);
    const std::vector<int64_t> sizes = componentSizes(labels_.get(), n, count);
    for (std::size_t i = 0; i < n; ++i)
        if (sizes[static_cast<std::size_t>(labels_[i])] < minimumSize)
            values[i] = invalid;
    return true;
}

bool ComponentLabeler::fillSmallHoles(float* values, int64_t maximumSize, float invalid) {
    const int32_t count = label(values, invalid);
    const int64_t width = static_cast<int64_t>(width_), height = static_cast<int64_t>(height_);
    const std::size_t n = pixelCount(width_, height_);
    if (n == 0)
        return true;
    const std::vector<int64_t> sizes = componentSizes(labels_.get(), n, count);
    std::vector<BorderRecord> records = holeBorders(values, labels_.get(), width, height, invalid);
    const std::vector<char> edge = touchesEdge(labels_.get(), width, height, count);
    // Holes at the edge stay open, and so do holes larger than the limit.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const BorderRecord& r) {
                                     const std::size_t h = static_cast<std::size_t>(r.hole);
                                     return edge[h] || sizes[h] > maximumSize;
                                 }),
                  records.end());
    // Per hole, its neighbour regions in decreasing number, each in raster order.
    std::stable_sort(records.begin(), records.end(), [](const BorderRecord& a, const BorderRecord& b) {
        return a.hole != b.hole ? a.hole < b.hole : a.region > b.region;
    });

    // Per hole the records of its lowest neighbour region, as [begin, end) into records.
    std::vector<int32_t> keptOf(static_cast<std::size_t>(count), -1);
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (std::size_t begin = 0; begin < records.size();) {
        const int32_t hole = records[begin].hole;
        float best = invalid;
        std::size_t bestBegin = 0, bestEnd = 0;
        std::size_t g = begin;
        while (g < records.size() && records[g].hole == hole) {
            std::size_t e = g;
            float sum = 0.0f;
            while (e < records.size() && records[e].hole == hole && records[e].region == records[g].region)
                sum += records[e++].v;
            const float mean = sum / static_cast<float>(e - g);
            if (mean < best) {
                best = mean;
                bestBegin = g;
                bestEnd = e;
            }
            g = e;
        }
        if (bestEnd > bestBegin) {
            keptOf[static_cast<std::size_t>(hole)] = static_cast<int32_t>(kept.size());
            kept.emplace_back(bestBegin, bestEnd);
        }
        begin = g;
    }

    // Inverse-distance weighting of the kept records; only hole pixels have a kept range.
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * width + x);
            const int32_t k = keptOf[static_cast<std::size_t>(labels_[i])];
            if (k < 0)
                continue;
            float num = 0.0f, den = 0.0f;
            for (std::size_t r = kept[static_cast<std::size_t>(k)].first;
                 r < kept[static_cast<std::size_t>(k)].second; ++r) {
                const float dx = static_cast<float>(records[r].x - x),
                            dy = static_cast<float>(records[r].y - y);
                const float d = std::sqrt(dx * dx + dy * dy);
                num += records[r].v / d;
                den += 1.0f / d;
            }
            values[i] = num / den;
        }
    return true;
}
