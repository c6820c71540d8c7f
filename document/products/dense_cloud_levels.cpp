#include "document/products/dense_cloud_levels.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>

#include "foundation/parallel_errors.h"

namespace {

constexpr size_t kGridCells = 32 * 32 * 32;
// Below this many points a team of threads costs more than it saves.
constexpr uint64_t kParallelPoints = 65536;
// Points read between two reports of a level's build: a few milliseconds on one thread.
constexpr uint64_t kPointsPerReport = 1 << 18;

// Moves the leaves' points to the front of the array, in node order, and empties the inner
// nodes, dropping whatever an earlier run (or a file) gave them.
void dropInnerPoints(DenseCloud& cloud) {
    std::vector<DenseNode>& nodes = cloud.nodes();
    bool innerPoints = false;
    for (const DenseNode& node : nodes)
        innerPoints = innerPoints || (!node.isLeaf() && node.count > 0);
    if (!innerPoints)
        return;
    const std::vector<DensePoint>& points = cloud.points();
    std::vector<DensePoint> kept;
    kept.reserve(points.size());
    for (DenseNode& node : nodes) {
        if (!node.isLeaf()) {
            node.first = 0;
            node.count = 0;
            continue;
        }
        const uint64_t first = kept.size();
        kept.insert(kept.end(), points.begin() + static_cast<int64_t>(node.first),
                    points.begin() + static_cast<int64_t>(node.first + node.count));
        node.first = first;
    }
    cloud.points().swap(kept);
}

// Builds the points of one level's nodes in parallel, each into its own list, then appends them
// in the level's order.
void buildDenseCloudLevel(DenseCloud& cloud, const std::vector<int32_t>& level, uint64_t sizeHint,
                          const std::function<void()>& heard) {
    std::vector<std::vector<DensePoint>> built(level.size());
    ParallelError error;
    // What heard threw on the calling thread: raised after the loop, unprinted.
    std::exception_ptr stopped;
    std::atomic<bool> stopping{false};
    const int64_t n = static_cast<int64_t>(level.size());
    const bool parallel = cloud.points().size() >= kParallelPoints;
#pragma omp parallel if (parallel)
    {
        std::vector<LevelCell> grid;
        // The calling thread reports after every kPointsPerReport children's points it has read.
        const bool caller = heard && omp_get_thread_num() == 0;
        uint64_t read = 0;
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < n; ++i) {
            if (error.failed() || stopping.load(std::memory_order_relaxed))
                continue;
            if (caller) {
                const DenseNode& node = cloud.nodes()[static_cast<size_t>(level[static_cast<size_t>(i)])];
                for (const int32_t child : node.children)
                    if (child >= 0)
                        read += cloud.nodes()[static_cast<size_t>(child)].count;
                if (read >= kPointsPerReport) {
                    read = 0;
                    try {
                        heard();
                    } catch (...) {
                        stopped = std::current_exception();
                        stopping = true;
                        continue;
                    }
                }
            }
            try {
                buildNodeFromChildren(cloud, level[static_cast<size_t>(i)], built[static_cast<size_t>(i)],
                                      grid);
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    if (stopped)
        std::rethrow_exception(stopped);
    std::vector<DensePoint>& points = cloud.points();
    points.reserve(points.size() + sizeHint);
    for (size_t i = 0; i < level.size(); ++i) {
        DenseNode& node = cloud.nodes()[static_cast<size_t>(level[i])];
        node.first = points.size();
        node.count = built[i].size();
        points.insert(points.end(), built[i].begin(), built[i].end());
    }
    rethrowStoredError(error);
}

}  // namespace

void buildNodeFromChildren(const DenseCloud& cloud, int32_t node, std::vector<DensePoint>& out,
                           std::vector<LevelCell>& grid) {
    if (grid.size() != kGridCells)
        grid.assign(kGridCells, LevelCell{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0});
    // The cells a child's points fall in, in the order first met.
    std::vector<uint32_t> touched;
    const DenseNode& parent = cloud.nodes()[static_cast<size_t>(node)];
    for (int32_t s = 0; s < 8; ++s) {
        const int32_t childIndex = parent.children[s];
        if (childIndex < 0)
            continue;
        const DenseNode& child = cloud.nodes()[static_cast<size_t>(childIndex)];
        touched.clear();
        for (uint64_t i = 0; i < child.count; ++i) {
            const DensePoint& p = cloud.points()[child.first + i];
            if (p.removed())
                continue;
            const uint32_t cell = (uint32_t(p.z >> 3) << 10) | (uint32_t(p.y >> 3) << 5) | uint32_t(p.x >> 3);
            LevelCell& c = grid[cell];
            const int32_t cls = p.classByte & kDenseClassMask;
            const int32_t values[9] = {p.nx, p.ny, p.nz, p.x, p.y, p.z, p.red, p.green, p.blue};
            if (c.count == 0) {
                touched.push_back(cell);
                std::copy(values, values + 3, c.normalSum);
                std::copy(values + 3, values + 6, c.positionSum);
                std::copy(values + 6, values + 9, c.colorSum);
                c.smallestClass = cls;
            } else {
                for (int k = 0; k < 3; ++k) {
                    c.normalSum[k] += values[k];
                    c.positionSum[k] += values[3 + k];
                    c.colorSum[k] += values[6 + k];
                }
                c.smallestClass = std::min(c.smallestClass, cls);
            }
            ++c.count;
        }
        // Cells in index order (x fastest, then y, then z), as a scan of the whole grid gives: a
        // few cells sorted, many through a bit per cell of the grid, whichever costs less.
        if (touched.size() < kGridCells / 64) {
            std::sort(touched.begin(), touched.end());
        } else {
            uint64_t bits[kGridCells / 64] = {};
            for (const uint32_t cell : touched)
                bits[cell >> 6] |= uint64_t(1) << (cell & 63);
            touched.clear();
            for (uint32_t word = 0; word < kGridCells / 64; ++word)
                for (uint64_t left = bits[word]; left != 0; left &= left - 1)
                    touched.push_back(word * 64 + static_cast<uint32_t>(__builtin_ctzll(left)));
        }
        for (const uint32_t cell : touched) {
            LevelCell& c = grid[cell];
            const int32_t f = c.count;
            DensePoint p;
            uint8_t* position[3] = {&p.x, &p.y, &p.z};
            int8_t* normal[3] = {&p.nx, &p.ny, &p.nz};
            uint8_t* colour[3] = {&p.red, &p.green, &p.blue};
            for (int axis = 0; axis < 3; ++axis) {
                *position[axis] =
                    static_cast<uint8_t>(((s >> axis) & 1 ? 128 : 0) + c.positionSum[axis] / (2 * f));
                *normal[axis] = static_cast<int8_t>(c.normalSum[axis] / f);
                *colour[axis] = static_cast<uint8_t>(c.colorSum[axis] / f);
            }
            p.classByte = static_cast<uint8_t>(c.smallestClass & kDenseClassMask);
            out.push_back(p);
            c.count = 0;
        }
    }
}

uint64_t denseCloudLevelsCapacity(uint64_t leafPoints, int32_t depth) {
    uint64_t total = leafPoints;
    uint64_t hint = leafPoints;
    for (int32_t level = depth - 2; level >= 0 && hint > 0; --level) {
        hint >>= 2;
        total += hint;
    }
    return total;
}

void buildDenseCloudLevels(DenseCloud& cloud, const std::function<void()>& heard) {
    if (cloud.nodes().empty() || cloud.depth() <= 1)
        return;
    dropInnerPoints(cloud);
    if (heard)
        heard();
    cloud.points().reserve(denseCloudLevelsCapacity(cloud.points().size(), cloud.depth()));
    std::vector<std::vector<int32_t>> levels(static_cast<size_t>(cloud.depth()));
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        // Nodes without children keep their points, wherever they sit.
        if (it.level() < cloud.depth() && !cloud.nodes()[static_cast<size_t>(it.node())].isLeaf())
            levels[static_cast<size_t>(it.level())].push_back(it.node());
    }
    uint64_t hint = cloud.points().size();
    for (int32_t level = cloud.depth() - 2; level >= 0; --level) {
        hint >>= 2;
        buildDenseCloudLevel(cloud, levels[static_cast<size_t>(level)], hint, heard);
        if (heard)
            heard();
    }
}
