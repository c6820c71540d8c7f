#pragma once

// A height-field source becomes a complete regular grid of heights over a rectangle: its points
// are rasterised (highest point per cell), the grid is cleaned by two 3x3 median passes and a
// small-hole filler, and every remaining hole is closed by natural-neighbour interpolation over a
// Delaunay triangulation of the hole borders. Grids with width + height above 10000 close
// far-away holes on a grid of half the resolution first.
//
// Grids are width x height floats, row-major (cell (j, i) at i * width + j, columns along x).
// kNoHeight (the largest finite float) marks an empty cell. The rectangle is (xmin, ymin, xmax,
// ymax) in the source's grid-plane coordinates; cell (j, i) is anchored at its low corner
// (xmin + j (xmax - xmin) / width, ymin + i (ymax - ymin) / height).

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "document/products/dense_cloud.h"
#include "processing/dense/planar_triangulation.h"

class HeightFieldSource;
class ProgressCallback;

constexpr float kNoHeight = 3.4028235e38f;

// Keeps the higher of the stored height and z (an empty cell takes z) without losing a
// concurrent write: many threads rasterise into one grid.
void keepHighest(float* cell, float z);

// Calls visit(p) for every live point of the cloud's deepest level whose class is among classes
// (every class when empty). Nodes are shared out among the threads, so visit must be safe to run
// concurrently and its result must not depend on the order of the points.
template <class Visit>
void forEachLiveDensePoint(const DenseCloud& cloud, const std::set<int>& classes, Visit visit) {
    std::vector<std::uint8_t> keep;
    if (!classes.empty()) {
        keep.assign(256, 0);
        for (const int c : classes)
            if (c >= 0 && c < 256)
                keep[std::size_t(c)] = 1;
    }
    DenseCloudIterator shared = cloud.beginNodes(-1);
    std::mutex lock;
#pragma omp parallel
    for (DenseCloudIterator node(cloud);;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            node = shared;
            if (!shared.valid())
                break;
            shared.nextAtLevel(-1);
        }
        const DensePoint* points = node.points();
        for (std::uint64_t i = 0; i < node.pointCount(); ++i) {
            const std::uint8_t classByte = points[i].classByte;
            if ((classByte & kDenseRemovedBit) || (!keep.empty() && !keep[classByte & kDenseClassMask]))
                continue;
            visit(node.point(i));
        }
    }
}

struct GridRect {
    double xmin, ymin, xmax, ymax;
};

// Vertex payload: the grid index of the border cell, or -1 .. -4 for the frame corners.
using HoleBorderTriangulation = PlanarTriangulation<std::int64_t>;

// Fills the grid from the source. True when every step ran; false when the hole interpolation
// could not get its memory (the grid is then partly filled). Logs each step to standard output;
// progress may be null, and a cancel raises aborted.
bool triangulateHeightField(const HeightFieldSource& source, float* grid, std::uint64_t width,
                            std::uint64_t height, const GridRect& rect, ProgressCallback* progress);

// Keeps in every cell the highest point falling into it; points outside the grid (on xmax or
// ymax included) are dropped, points less than one cell below xmin or ymin land in column or
// row 0. The grid must be initialised by the caller. Always true.
bool rasterizeSourcePoints(const HeightFieldSource& source, float* grid, std::uint64_t width,
                           std::uint64_t height, const GridRect& rect);
// The same for the live points of the bound dense cloud's deepest level that pass the source's
// class filter, mapped by the source's transform times the cloud's. Always true.
bool rasterizeDenseCloud(const HeightFieldSource& source, const DenseCloud& cloud, float* grid,
                         std::uint64_t width, std::uint64_t height, const GridRect& rect);

// 3x3 median of the valid window values into every cell; fewer than 5 valid values empty the
// cell, unless the window cut by the grid edge has fewer than 5 cells and all are valid. With an even count
// the last gathered value is left out: the window's columns come in ring-buffer order ((j-1, j, j+1) for j
// mod 3 = 0, (j+1, j-1, j) for 1, (j, j+1, j-1) for 2), each from row i-1 to i+1. Every cell reads the
// unfiltered input.
void medianFill3x3(float* grid, std::uint64_t width, std::uint64_t height, float noData);
// The same window and median, taken only by an empty cell or one differing from it by more than
// threshold, and only with at least 5 valid values.
void medianReplace3x3(float* grid, std::uint64_t width, std::uint64_t height, float noData, float threshold);
// Closes holes of at most largestHole cells that do not touch the edge of their window, from
// their lowest adjacent surface (ComponentLabeler::fillSmallHoles with the height tolerance),
// tile by tile over tiles of max(1000, 10 m) cells grown by m = ceil(largestHole / 2).
void fillSmallHolesTiled(float* grid, std::uint64_t width, std::uint64_t height, float tolerance,
                         std::uint64_t largestHole);

// Closes the empty cells of target from the triangulation, whose vertex payloads index the base
// grid (the top-level grid). s scales grid-plane positions to triangulation positions. Cells
// that cannot be interpolated stay empty and are counted (" interpolations failed"). False when
// the distance transform of the coarse level cannot get its memory.
bool interpolateHoles(const HoleBorderTriangulation& triangulation, double s, const float* base,
                      float* target, std::uint64_t width, std::uint64_t height, const GridRect& rect,
                      ProgressCallback* progress);
