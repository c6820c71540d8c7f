/*
 * Turns scattered heights into a grid whose gaps are closed wherever interpolation succeeds. The
 * grid itself carries the state from step to step, with kNoHeight as the mark of an empty cell:
 * points are written into it, neighbourhood passes smooth it and close small holes, and the cells
 * left on hole borders become the vertices from which the other empty cells are computed. On large
 * grids the interpolation calls itself on a half-size level and samples the result back into cells
 * still empty.
 */
#include "processing/dense/height_grid_interpolation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

#include "document/products/dense_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "numerics/kernels/component_labelling.h"
#include "numerics/kernels/distance_transform.h"
#include "numerics/median.h"
#include "processing/dense/height_field_source.h"

// Works as a compare-and-swap loop: the height is stored only if the cell still holds the bits
// last read. When another thread got in first, the failed exchange loads the new bits into old and
// the comparison starts again. Relaxed order is enough, since a cell's value vouches for no other
// memory.
void keepHighest(float* cell, float z) {
    static_assert(sizeof(float) == sizeof(std::uint32_t), "float cells are 32-bit");
    std::uint32_t* bits = reinterpret_cast<std::uint32_t*>(cell);
    std::uint32_t old = __atomic_load_n(bits, __ATOMIC_RELAXED);
    for (;;) {
        float current;
        std::memcpy(&current, &old, sizeof current);
        // The empty mark is tested separately because it is the largest finite float: by
        // comparison alone no finite height could replace it.
        if (current != kNoHeight && !(z > current))
            return;
        std::uint32_t wanted;
        std::memcpy(&wanted, &z, sizeof wanted);
        if (__atomic_compare_exchange_n(bits, &old, wanted, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return;
    }
}

namespace {

using Clock = std::chrono::steady_clock;

void report(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

void rasterizePoint(float* grid, std::uint64_t width, std::uint64_t height, const GridRect& rect, float x,
                    float y, float z) {
    // With xmin 0, xmax 10 and width 5, x = 3.9 gives 1.95 and column 1, while x = 10 gives 5 and
    // is dropped. The cast truncates towards zero, so x = -1 gives -0.5 and lands in column 0.
    const std::int64_t column =
        static_cast<std::int64_t>((x - rect.xmin) * double(width) / (rect.xmax - rect.xmin));
    const std::int64_t row =
        static_cast<std::int64_t>((y - rect.ymin) * double(height) / (rect.ymax - rect.ymin));
    if (column < 0 || row < 0 || std::uint64_t(column) >= width || std::uint64_t(row) >= height)
        return;
    keepHighest(&grid[std::uint64_t(row) * width + std::uint64_t(column)], z);
}

// Gathers the valid values of the 3x3 window around (j, i) in ring-buffer column order; above,
// centre and below are the three input rows (null outside the grid). inGrid counts the window
// cells inside the grid.
int gatherWindow(const float* above, const float* centre, const float* below, std::uint64_t width,
                 std::uint64_t j, float noData, float* values, int& inGrid) {
    // The order affects the result when the number of values is even, because the median then
    // leaves out the last one. For j = 4 the remainder is 1 and the columns are read as 5, 3, 4.
    static const int kOrder[3][3] = {{-1, 0, 1}, {1, -1, 0}, {0, 1, -1}};
    const float* rows[3] = {above, centre, below};
    int count = 0;
    inGrid = 0;
    for (const int dc : kOrder[j % 3]) {
        const std::int64_t c = std::int64_t(j) + dc;
        if (c < 0 || std::uint64_t(c) >= width)
            continue;
        for (const float* row : rows) {
            if (!row)
                continue;
            ++inGrid;
            const float v = row[c];
            if (v != noData)
                values[count++] = v;
        }
    }
    return count;
}

// Both 3x3 passes: the rows are split into one band per thread; each thread copies the rows
// just outside its band before any thread writes, then filters its band in place keeping the
// unfiltered copy of the row above.
template <class Decide>
void medianPass(float* grid, std::uint64_t width, std::uint64_t height, float noData, Decide decide) {
    if (!grid || width == 0 || height == 0)
        return;
    std::uint64_t threads = std::uint64_t(std::max(1, omp_get_max_threads()));
    std::uint64_t band = (height + threads - 1) / threads;
    // Drops threads until the last one has at least one row. For 10 rows and 8 threads the band is
    // 2 and the eighth band would start at row 14, so the count falls to 5.
    while (threads > 1 && band * (threads - 1) >= height) {
        --threads;
        band = (height + threads - 1) / threads;
    }
#pragma omp parallel num_threads(int(threads))
    {
        const std::uint64_t t = std::uint64_t(omp_get_thread_num());
        const std::uint64_t first = std::min(height, t * band), last = std::min(height, first + band);
        // outside holds the row above the band in its first half and the row below in its second.
        // Both must be copied before the barrier, because after it the neighbouring threads
        // overwrite those rows.
        std::vector<float> outside(2 * width, noData), previous(width), current(width);
        const bool hasAbove = first > 0 && first < last, hasBelow = last < height && first < last;
        if (hasAbove)
            std::copy_n(grid + (first - 1) * width, width, outside.begin());
        if (hasBelow)
            std::copy_n(grid + last * width, width, outside.begin() + std::ptrdiff_t(width));
#pragma omp barrier
        float values[9];
        int inGrid = 0;
        for (std::uint64_t i = first; i < last; ++i) {
            float* row = grid + i * width;
            std::copy_n(row, width, current.begin());
            // The row above has already been filtered in the grid, so a saved copy is used; the
            // row below within the band is still untouched and can be read directly.
            const float* above = i == 0 ? nullptr : (i == first ? outside.data() : previous.data());
            const float* below =
                i + 1 >= height ? nullptr : (i + 1 == last ? outside.data() + width : row + width);
            for (std::uint64_t j = 0; j < width; ++j) {
                const int count =
                    gatherWindow(above, current.data(), below, width, j, noData, values, inGrid);
                row[j] = decide(current[j], count, std::min(5, inGrid), values);
            }
            std::swap(previous, current);
        }
    }
}

// Bilinear sample at (j / 2, i / 2) of a coarse grid; null when a corner with weight is empty.
bool sampleHalf(const float* coarse, std::uint64_t cw, std::uint64_t j, std::uint64_t i, float noData,
                double& out) {
    const std::uint64_t j0 = j / 2, i0 = i / 2;
    const double fu = j % 2 ? 0.5 : 0.0, fv = i % 2 ? 0.5 : 0.0;
    const double w[4] = {(1 - fu) * (1 - fv), fu * (1 - fv), (1 - fu) * fv, fu * fv};
    const std::uint64_t at[4] = {i0 * cw + j0, i0 * cw + j0 + 1, (i0 + 1) * cw + j0, (i0 + 1) * cw + j0 + 1};
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        // Corners without weight are skipped before the empty test, so an empty cell that
        // contributes nothing does not spoil the sample.
        if (w[k] == 0.0)
            continue;
        if (coarse[at[k]] == noData)
            return false;
        sum += w[k] * coarse[at[k]];
    }
    out = sum;
    return true;
}

}  // namespace

bool rasterizeSourcePoints(const HeightFieldSource& source, float* grid, std::uint64_t width,
                           std::uint64_t height, const GridRect& rect) {
    const std::int64_t n = std::int64_t(source.points.size());
#pragma omp parallel for schedule(dynamic, 10)
    for (std::int64_t k = 0; k < n; ++k) {
        const HeightFieldPoint& p = source.points[std::size_t(k)];
        rasterizePoint(grid, width, height, rect, p.x, p.y, p.z);
    }
    return true;
}

bool rasterizeDenseCloud(const HeightFieldSource& source, const DenseCloud& cloud, float* grid,
                         std::uint64_t width, std::uint64_t height, const GridRect& rect) {
    const matrix4d m = multiplyMatrix4x4(source.transform, cloud.transform());
    forEachLiveDensePoint(cloud, source.classes, [&](const vector3d& p) {
        const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
        const float x = float((m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w);
        const float y = float((m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w);
        const float z = float((m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w);
        rasterizePoint(grid, width, height, rect, x, y, z);
    });
    return true;
}

void medianFill3x3(float* grid, std::uint64_t width, std::uint64_t height, float noData) {
    // A window cut by the grid edge holds fewer than 5 cells at the corners (4, or fewer on grids
    // one or two cells wide): there a complete window is enough, so a full grid keeps its corners.
    medianPass(grid, width, height, noData, [noData](float, int count, int needed, float* values) {
        return count < needed ? noData : medianOfOdd(values, count);
    });
}

// With threshold 2 and median 7, a value of 10 becomes 7 while 8 stays. Corner cells never change,
// since their window holds at most 4 values.
void medianReplace3x3(float* grid, std::uint64_t width, std::uint64_t height, float noData, float threshold) {
    medianPass(grid, width, height, noData, [noData, threshold](float value, int count, int, float* values) {
        if (count < 5)
            return value;
        const float median = medianOfOdd(values, count);
        return value == noData || std::fabs(value - median) > threshold ? median : value;
    });
}

void fillSmallHolesTiled(float* grid, std::uint64_t width, std::uint64_t height, float tolerance,
                         std::uint64_t largestHole) {
    if (!grid || width == 0 || height == 0)
        return;
    // For largestHole 40 the margin is 20 and the tile 1000, so the second window starts at column
    // 980 and ends at 2020 at the latest. The overlap lets a hole that crosses a tile border lie
    // inside one window.
    const std::uint64_t margin = (largestHole + 1) / 2;
    const std::uint64_t tile = std::max<std::uint64_t>(1000, 10 * margin);
    std::vector<float> scratch((tile + 2 * margin) * (tile + 2 * margin));
    ComponentLabeler labeler(tolerance);
    for (std::uint64_t ty = 0; ty < height; ty += tile)
        for (std::uint64_t tx = 0; tx < width; tx += tile) {
            const std::uint64_t x0 = tx > margin ? tx - margin : 0, y0 = ty > margin ? ty - margin : 0;
            const std::uint64_t x1 = std::min(width, tx + tile + margin),
                                y1 = std::min(height, ty + tile + margin);
            const std::uint64_t w = x1 - x0, h = y1 - y0;
            for (std::uint64_t y = 0; y < h; ++y)
                std::copy_n(grid + (y0 + y) * width + x0, w, scratch.data() + y * w);
            labeler.resize(w, h);
            labeler.fillSmallHoles(scratch.data(), std::int64_t(largestHole), kNoHeight);
            // The whole window is written back, margins included, so the next window reads cells
            // already filled here. Running the tiles in parallel would break this.
            for (std::uint64_t y = 0; y < h; ++y)
                std::copy_n(scratch.data() + y * w, w, grid + (y0 + y) * width + x0);
        }
}

bool interpolateHoles(const HoleBorderTriangulation& triangulation, double s, const float* base,
                      float* target, std::uint64_t width, std::uint64_t height, const GridRect& rect,
                      ProgressCallback* progress) {
    const bool coarse = width + height > 10000;
    // The added 3 leaves room for the far corners that sampleHalf addresses: for width 5, j = 4
    // refers to coarse columns 2 and 3, and cw is 4.
    const std::uint64_t cw = (width + 3) / 2, ch = (height + 3) / 2;
    std::vector<float> level;
    auto fineCell = [&](std::uint64_t cj, std::uint64_t ci, int k) -> const float* {
        const std::uint64_t j = 2 * cj + (k & 1), i = 2 * ci + (k >> 1);
        return j < width && i < height ? &target[i * width + j] : nullptr;
    };
    if (coarse) {
        // level first serves as a distance map, with 0 where at least one fine cell holds a height
        // and a large start value elsewhere. Later the same memory holds the coarse heights.
        level.assign(cw * ch, 1000000.0f);
        for (std::uint64_t ci = 0; ci < ch; ++ci)
            for (std::uint64_t cj = 0; cj < cw; ++cj)
                for (int k = 0; k < 4; ++k) {
                    const float* cell = fineCell(cj, ci, k);
                    if (cell && *cell != kNoHeight)
                        level[ci * cw + cj] = 0.0f;
                }
        if (!distanceTransform(level.data(), std::ptrdiff_t(cw * sizeof(float)), cw, ch))
            return false;
    }

    const double sx = (rect.xmax - rect.xmin) / double(width), sy = (rect.ymax - rect.ymin) / double(height);
    std::uint64_t failures = 0, rowsDone = 0;
    std::mutex lock;
    ParallelError error;
    const std::int64_t rows = std::int64_t(height);
#pragma omp parallel
    {
        // Each thread has its own object because compute leaves its result in it for weights() to
        // return.
        NaturalNeighbourWeights<std::int64_t> weights(triangulation);
#pragma omp for schedule(dynamic, 10)
        for (std::int64_t i = 0; i < rows; ++i) {
            if (error.failed())
                continue;
            try {
                std::uint64_t rowFailures = 0;
                for (std::uint64_t j = 0; j < width; ++j) {
                    float& cell = target[std::uint64_t(i) * width + j];
                    if (cell != kNoHeight)
                        continue;
                    double distance = 0.0;
                    // Cells far from the known heights are left to the half-resolution level and
                    // do not count as failures. Where no distance can be sampled, the cell is
                    // interpolated here.
                    if (coarse && sampleHalf(level.data(), cw, j, std::uint64_t(i), kNoHeight, distance) &&
                        distance > 1000.0)
                        continue;
                    // Positions must be formed as for the vertices in triangulateHeightField, with
                    // the same rectangle and s, or cells and vertices would no longer line up.
                    const float x = float((rect.xmin + double(j) * sx) * s);
                    const float y = float((rect.ymin + double(i) * sy) * s);
                    double sum = 0.0, weighted = 0.0;
                    if (weights.compute(x, y)) {
                        const auto& vertices = triangulation.vertices();
                        for (const auto& w : weights.weights()) {
                            const std::int64_t id = vertices[w.vertex].payload;
                            // Frame corners have negative payloads and no height. Dividing by the
                            // remaining weight makes up for them: weights 0.5 and 0.25 on heights
                            // 10 and 14, with 0.25 on a corner, give 8.5 / 0.75 = 11.33.
                            if (id < 0)
                                continue;
                            weighted += w.weight * base[id];
                            sum += w.weight;
                        }
                    }
                    if (sum != 0.0)
                        cell = float(weighted / sum);
                    else
                        ++rowFailures;
                }
                std::lock_guard<std::mutex> guard(lock);
                failures += rowFailures;
                ++rowsDone;
                report(progress, 50.0 * double(rowsDone) / double(height));
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    // An exception must not leave the parallel region, so it is stored there, a cancel from the
    // callback included, and thrown again here.
    rethrowStoredError(error);
    if (failures)
        std::cout << failures << " interpolations failed" << std::endl;
    if (!coarse)
        return true;

    // Heights of the half-resolution level: the mean of its fine cells inside the grid when all
    // hold heights; no-data otherwise, also for cells with no fine cell inside the grid.
    for (std::uint64_t ci = 0; ci < ch; ++ci)
        for (std::uint64_t cj = 0; cj < cw; ++cj) {
            double sum = 0.0;
            int count = 0;
            bool complete = true;
            for (int k = 0; k < 4; ++k)
                if (const float* cell = fineCell(cj, ci, k)) {
                    complete &= *cell != kNoHeight;
                    sum += *cell;
                    ++count;
                }
            level[ci * cw + cj] = complete && count > 0 ? float(sum / count) : kNoHeight;
        }
    ProgressCallbackAdaptor sub(progress, 50.0, 90.0, false);
    // base stays the top-level grid because the payloads index it, while the target shrinks. For
    // 15000 x 15000 cells the levels below are 7501 x 7501 and 3752 x 3752, where the sum 7504
    // ends the recursion.
    if (!interpolateHoles(triangulation, s, base, level.data(), cw, ch, rect, progress ? &sub : nullptr))
        return false;
    for (std::uint64_t i = 0; i < height; ++i)
        for (std::uint64_t j = 0; j < width; ++j) {
            float& cell = target[i * width + j];
            double value;
            if (cell == kNoHeight && sampleHalf(level.data(), cw, j, i, kNoHeight, value))
                cell = float(value);
        }
    return true;
}

bool triangulateHeightField(const HeightFieldSource& source, float* grid, std::uint64_t width,
                            std::uint64_t height, const GridRect& rect, ProgressCallback* progress) {
    const auto start = Clock::now();
    // keepHighest treats kNoHeight as free, so the grid is cleared before any point arrives; old
    // contents would otherwise compete as heights.
    std::fill_n(grid, width * height, kNoHeight);
    if (source.denseCloud()) {
        if (!rasterizeDenseCloud(source, *source.denseCloud(), grid, width, height, rect))
            return false;
    } else if (!rasterizeSourcePoints(source, grid, width, height, rect)) {
        return false;
    }
    std::cout << "grid rasterized in " << secondsSince(start) << " sec" << std::endl;
    report(progress, 2);

    const double sx = rect.xmax - rect.xmin, sy = rect.ymax - rect.ymin;
    // The mean side of a cell. A rectangle of 100 x 50 units on 1000 x 500 cells gives 0.1, hence
    // a height tolerance of 0.4 in the steps below.
    const float cell = float((sx / double(width) + sy / double(height)) / 2);
    auto step = Clock::now();
    std::cout << "filtering median..." << std::flush;
    medianFill3x3(grid, width, height, kNoHeight);
    std::cout << " done in " << secondsSince(step) << " sec" << std::endl;
    report(progress, 4);
    step = Clock::now();
    std::cout << "filtering idw..." << std::flush;
    fillSmallHolesTiled(grid, width, height, 4 * cell, 40);
    std::cout << " done in " << secondsSince(step) << " sec" << std::endl;
    report(progress, 8);
    step = Clock::now();
    std::cout << "filtering median..." << std::flush;
    medianReplace3x3(grid, width, height, kNoHeight, 4 * cell);
    std::cout << " done in " << secondsSince(step) << " sec" << std::endl;
    report(progress, 10);

    // The mean number of cells per unit, 10 in the example above, so triangulation coordinates
    // count roughly in cells whatever the size of the rectangle.
    const double s = (double(width) / sx + double(height) / sy) / 2;
    HoleBorderTriangulation triangulation;
    // The frame reaches half a side beyond the rectangle all round, so cell positions lie inside
    // it even when the heights cover only one part of the grid.
    const double x0 = rect.xmin - sx / 2, x1 = rect.xmax + sx / 2, y0 = rect.ymin - sy / 2,
                 y1 = rect.ymax + sy / 2;
    triangulation.insert({float(x0 * s), float(y0 * s), -1}, 0);
    triangulation.insert({float(x0 * s), float(y1 * s), -2}, 0);
    triangulation.insert({float(x1 * s), float(y0 * s), -3}, 0);
    triangulation.insert({float(x1 * s), float(y1 * s), -4}, 0);
    std::uint64_t rejected = 0;
    for (std::uint64_t i = 0; i < height; ++i) {
        for (std::uint64_t j = 0; j < width; ++j) {
            const std::uint64_t at = i * width + j;
            if (grid[at] == kNoHeight)
                continue;
            // A neighbour beyond the grid edge does not count as empty, nor does a diagonal one.
            // Cells inside filled areas are left out, which keeps the triangulation small.
            const bool border =
                (j > 0 && grid[at - 1] == kNoHeight) || (j + 1 < width && grid[at + 1] == kNoHeight) ||
                (i > 0 && grid[at - width] == kNoHeight) || (i + 1 < height && grid[at + width] == kNoHeight);
            if (!border)
                continue;
            const float x = float((rect.xmin + double(j) / double(width) * sx) * s);
            const float y = float((rect.ymin + double(i) / double(height) * sy) * s);
            // The payload is the cell's index and its height is read from the grid later, so
            // border cells must keep their values until interpolation is done.
            if (!triangulation.insert({x, y, std::int64_t(at)}, std::int32_t(triangulation.faceCount()) - 1))
                ++rejected;
        }
        report(progress, 10 + 20 * double(i) / double(height));
    }
    if (rejected)
        std::cout << rejected << " vertices rejected" << std::endl;
    std::cout << "constructed triangulation from " << triangulation.vertexCount() << " vertices, "
              << triangulation.faceCount() << " faces" << std::endl;

    ProgressCallbackAdaptor sub(progress, 30.0, 100.0, false);
    // The grid is both base and target. This works because payloads point at occupied cells while
    // interpolation writes only empty ones, so no thread reads a height that another is writing.
    if (!interpolateHoles(triangulation, s, grid, grid, width, height, rect, progress ? &sub : nullptr))
        return false;
    std::cout << "grid interpolated in " << secondsSince(start) << " sec" << std::endl;
    return true;
}
