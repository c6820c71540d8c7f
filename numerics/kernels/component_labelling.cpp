#include "numerics/kernels/component_labelling.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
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

// Rows of a band at the least: thinner bands cost more in joining than they save.
constexpr int64_t kMinimumBandRows = 32;

// labelRegions by bands of rows on the OpenMP threads, then one join pass. Each band is labelled
// on its own; a band's regions are numbered in the raster order of their first pixels, and bands
// follow each other in raster order, so that numbering the band regions one after the other
// (provisional labels) keeps that order across the image. The join pass unites the provisional
// labels of the pixels that join across each band border, each set under its lowest label; the
// sets, numbered in the order of those lowest labels, are the regions in the raster order of
// their first pixels: the labels of labelRegions at any band count, since the regions are the
// connected sets of the (symmetric) join relation whatever order visits them.
// Pixels [begin, end) before labelling: kMaskedOut where the mask (if any) is 0, else kUnlabelled.
void clearLabels(int32_t* labels, const uint8_t* mask, std::size_t begin, std::size_t end) {
    if (!mask) {
        std::fill(labels + begin, labels + end, kUnlabelled);
        return;
    }
    for (std::size_t i = begin; i < end; ++i)
        labels[i] = mask[i] == 0 ? kMaskedOut : kUnlabelled;
}

// Masked pixels end at kUnlabelled, as the interface gives them.
void releaseMasked(int32_t* labels, const uint8_t* mask, std::size_t begin, std::size_t end) {
    if (mask)
        for (std::size_t i = begin; i < end; ++i)
            if (labels[i] == kMaskedOut)
                labels[i] = kUnlabelled;
}

template <class Joins>
int32_t labelRegionsByBands(int32_t* labels, const uint8_t* mask, int64_t width, int64_t height,
                            const Joins& joins, const std::function<void()>& heard = nullptr) {
    // Inside another parallel region the caller's thread labels the whole image, as before.
    const int64_t threads = omp_in_parallel() ? 1 : omp_get_max_threads();
    // With reports, bands of about 2^18 pixels, a team's worth at a time with a report between;
    // the labels do not depend on the bands.
    const int64_t wanted =
        heard ? std::max(threads, (width * height + (int64_t(1) << 18) - 1) >> 18) : threads;
    const int64_t bands = std::min<int64_t>(wanted, height / kMinimumBandRows);
    const int64_t team = std::max<int64_t>(1, std::min(threads, bands));
    // body(band) for every band, team bands at a time over the threads.
    const auto byTeams = [&](auto&& body) {
        for (int64_t first = 0; first < bands; first += team) {
            if (heard && first > 0)
                heard();
            const int64_t last = std::min(bands, first + team);
#pragma omp parallel for num_threads(static_cast <int>(team)) schedule(static, 1)
            for (int64_t band = first; band < last; ++band)
                body(band);
        }
    };
    if (bands <= 1 || width == 0) {
        const std::size_t n = static_cast<std::size_t>(width * height);
        clearLabels(labels, mask, 0, n);
        const int32_t count = labelRegions(labels, width, height, joins);
        releaseMasked(labels, mask, 0, n);
        return count;
    }
    const auto bandStart = [&](int64_t band) { return height * band / bands; };
    std::vector<int32_t> bandCounts(static_cast<std::size_t>(bands), 0);
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
    byTeams([&](int64_t band) {
        try {
            const std::size_t first = static_cast<std::size_t>(bandStart(band) * width);
            clearLabels(labels, mask, first, static_cast<std::size_t>(bandStart(band + 1) * width));
            bandCounts[static_cast<std::size_t>(band)] = labelRegions(
                labels + first, width, bandStart(band + 1) - bandStart(band),
                [&joins, first](std::size_t a, std::size_t b) { return joins(first + a, first + b); });
        } catch (...) {
            errors[static_cast<std::size_t>(band)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);

    std::vector<int64_t> offsets(static_cast<std::size_t>(bands) + 1, 0);
    for (int64_t band = 0; band < bands; ++band)
        offsets[static_cast<std::size_t>(band) + 1] =
            offsets[static_cast<std::size_t>(band)] + bandCounts[static_cast<std::size_t>(band)];
    // Union-find over the provisional labels, each set rooted at its lowest label.
    std::vector<int64_t> parent(static_cast<std::size_t>(offsets.back()));
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = static_cast<int64_t>(i);
    const auto find = [&parent](int64_t x) {
        while (parent[static_cast<std::size_t>(x)] != x) {
            const int64_t up = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
            parent[static_cast<std::size_t>(x)] = up;
            x = up;
        }
        return x;
    };
    for (int64_t band = 1; band < bands; ++band) {
        const std::size_t below = static_cast<std::size_t>(bandStart(band) * width);
        const std::size_t above = below - static_cast<std::size_t>(width);
        const int64_t offsetAbove = offsets[static_cast<std::size_t>(band) - 1];
        const int64_t offsetBelow = offsets[static_cast<std::size_t>(band)];
        for (int64_t x = 0; x < width; ++x) {
            const int32_t a = labels[above + x], b = labels[below + x];
            if (a < 0 || b < 0 || !joins(below + x, above + x))
                continue;
            const int64_t ra = find(offsetAbove + a), rb = find(offsetBelow + b);
            if (ra < rb)
                parent[static_cast<std::size_t>(rb)] = ra;
            else if (rb < ra)
                parent[static_cast<std::size_t>(ra)] = rb;
        }
    }
    // Final numbers in the order of the sets' lowest labels; a root comes before its members.
    std::vector<int32_t> numbers(parent.size());
    int32_t count = 0;
    for (std::size_t i = 0; i < parent.size(); ++i) {
        const int64_t root = find(static_cast<int64_t>(i));
        if (root == static_cast<int64_t>(i)) {
            if (count == std::numeric_limits<int32_t>::max())
                throw std::length_error("too many image regions to label");
            numbers[i] = count++;
        } else {
            numbers[i] = numbers[static_cast<std::size_t>(root)];
        }
    }
    if (heard)
        heard();
    byTeams([&](int64_t band) {
        const int32_t* map = numbers.data() + offsets[static_cast<std::size_t>(band)];
        int32_t* line = labels + bandStart(band) * width;
        int32_t* const end = labels + bandStart(band + 1) * width;
        for (; line != end; ++line)
            if (*line >= 0)
                *line = map[*line];
            else
                *line = kUnlabelled;  // masked
    });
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
                        float threshold, const std::function<void()>& heard) {
    return labelRegionsByBands(
        labels, nullptr, static_cast<int64_t>(width), static_cast<int64_t>(height),
        [values, invalid, threshold](std::size_t a, std::size_t b) {
            const float va = values[a], vb = values[b];
            const bool invalidA = va == invalid, invalidB = vb == invalid;
            if (invalidA || invalidB)
                return invalidA && invalidB;
            return std::fabs(va - vb) <= threshold;
        },
        heard);
}

int32_t labelComponentsRelative(const float* values, const uint8_t* mask, int32_t* labels, uint64_t width,
                                uint64_t height, float relativeThreshold, float invalid) {
    return labelComponentsRelative(values, mask, labels, width, height, relativeThreshold, invalid, nullptr);
}

int32_t labelComponentsRelative(const float* values, const uint8_t* mask, int32_t* labels, uint64_t width,
                                uint64_t height, float relativeThreshold, float invalid,
                                const std::function<void()>& heard) {
    const float t = relativeThreshold;
    return labelRegionsByBands(
        labels, mask, static_cast<int64_t>(width), static_cast<int64_t>(height),
        [values, invalid, t](std::size_t a, std::size_t b) {
            const float va = values[a], vb = values[b];
            const bool invalidA = va == invalid, invalidB = vb == invalid;
            if (invalidA || invalidB)
                return invalidA && invalidB;
            return t == 0.0f || std::fabs(va - vb) <= t * std::fabs(va + vb);
        },
        heard);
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

int32_t ComponentLabeler::label(const float* values, float invalid, const std::function<void()>& heard) {
    return labelComponents(values, invalid, labels_.get(), width_, height_, threshold_, heard);
}

bool ComponentLabeler::removeSmallComponents(float* values, int64_t minimumSize, float invalid,
                                             const std::function<void()>& heard) {
    const int32_t count = label(values, invalid, heard);
    const std::size_t n = pixelCount(width_, height_);
    if (heard)
        heard();
    const std::vector<int64_t> sizes = componentSizes(labels_.get(), n, count);
    if (heard)
        heard();
    for (std::size_t i = 0; i < n; ++i)
        if (sizes[static_cast<std::size_t>(labels_[i])] < minimumSize)
            values[i] = invalid;
    return true;
}

bool ComponentLabeler::fillSmallHoles(float* values, int64_t maximumSize, float invalid,
                                      const std::function<void()>& heard) {
    const auto hear = [&heard] {
        if (heard)
            heard();
    };
    const int32_t count = label(values, invalid, heard);
    const int64_t width = static_cast<int64_t>(width_), height = static_cast<int64_t>(height_);
    const std::size_t n = pixelCount(width_, height_);
    if (n == 0)
        return true;
    hear();
    const std::vector<int64_t> sizes = componentSizes(labels_.get(), n, count);
    hear();
    std::vector<BorderRecord> records = holeBorders(values, labels_.get(), width, height, invalid);
    hear();
    const std::vector<char> edge = touchesEdge(labels_.get(), width, height, count);
    hear();
    // Holes at the edge stay open, and so do holes larger than the limit.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const BorderRecord& r) {
                                     const std::size_t h = static_cast<std::size_t>(r.hole);
                                     return edge[h] || sizes[h] > maximumSize;
                                 }),
                  records.end());
    hear();
    // Per hole, its neighbour regions in decreasing number, each in raster order: the records
    // grouped by hole in their order, then each hole's by region, which is the one stable sort
    // by both in pieces a report apart (millions of records on a map of small holes).
    constexpr std::size_t kRecordsPerReport = std::size_t(1) << 18;
    std::size_t unreported = 0;
    const auto tally = [&](std::size_t done) {
        unreported += done;
        if (unreported >= kRecordsPerReport) {
            unreported = 0;
            hear();
        }
    };
    std::vector<std::size_t> start(static_cast<std::size_t>(count) + 1, 0);
    for (const BorderRecord& r : records)
        ++start[static_cast<std::size_t>(r.hole) + 1];
    for (std::size_t h = 0; h < static_cast<std::size_t>(count); ++h)
        start[h + 1] += start[h];
    {
        std::vector<BorderRecord> grouped(records.size());
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const BorderRecord& r : records) {
            grouped[next[static_cast<std::size_t>(r.hole)]++] = r;
            tally(1);
        }
        records.swap(grouped);
    }
    for (std::size_t h = 0; h < static_cast<std::size_t>(count); ++h) {
        std::stable_sort(records.begin() + static_cast<std::ptrdiff_t>(start[h]),
                         records.begin() + static_cast<std::ptrdiff_t>(start[h + 1]),
                         [](const BorderRecord& a, const BorderRecord& b) { return a.region > b.region; });
        tally(start[h + 1] - start[h] + 1);
    }
    hear();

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
        tally(g - begin);
        if (bestEnd > bestBegin) {
            keptOf[static_cast<std::size_t>(hole)] = static_cast<int32_t>(kept.size());
            kept.emplace_back(bestBegin, bestEnd);
        }
        begin = g;
    }

    hear();
    // Inverse-distance weighting of the kept records; only hole pixels have a kept range.
    const int64_t rows = std::max<int64_t>(1, (int64_t(1) << 18) / std::max<int64_t>(width, 1));
    for (int64_t y = 0; y < height; ++y) {
        if (y > 0 && y % rows == 0)
            hear();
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
    }
    return true;
}
