/*
 * Builds the octree of a dense cloud from unordered input points. A list of point indices is split
 * level by level into octants, so that each node covers one contiguous range of it, and the last
 * level's ranges are then packed into the cloud's point array in that same order. Two lists carry
 * the frontier: the current level's entries produce the next level's, and the two are swapped
 * after each level. Ranges move down from parent to child, so after the build only the deepest
 * nodes hold points. Input points are never moved; only their indices are.
 */
#include "document/products/dense_octree_builder.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace {

// Below this many points a team of threads costs more than it saves.
constexpr uint64_t kParallelPoints = 65536;
// Points packed between two reports: a few tens of milliseconds on one loaded thread.
constexpr uint64_t kPointsPerReport = 1 << 18;

// A node waiting to be split or packed. The node is held as an index, not a pointer, because the
// node vector grows and may move while children are added.
struct LevelEntry {
    int32_t node;
    int32_t level;
    box3d box;
};

// Bit 0 of k selects the upper half in x, bit 1 in y and bit 2 in z, the same coding
// partitionByOctant uses. For a box from 0 to 8 on all axes, k = 5 gives x 4..8, y 0..4, z 4..8.
box3d octantBox(const box3d& box, int32_t k) {
    box3d out = box;
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (box.min[axis] + box.max[axis]) / 2;
        if (k & (1 << axis))
            out.min[axis] = centre;
        else
            out.max[axis] = centre;
    }
    return out;
}

// Shared faces count as inside, and the negated test makes a NaN bound fail.
bool containsBox(const box3d& outer, const box3d& inner) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(outer.min[axis] <= inner.min[axis] && inner.max[axis] <= outer.max[axis]))
            return false;
    return true;
}

// Classifies the points of one node by octant (strictly above the centre goes up) and groups the
// range by octant in ascending order, swapping index and code entries together.
void partitionByOctant(const std::vector<DenseInputPoint>& input, uint64_t* index, uint64_t count,
                       const vector3d& centre, uint8_t* codes, uint64_t counters[8]) {
    std::fill(counters, counters + 8, 0);
    for (uint64_t j = 0; j < count; ++j) {
        const DenseInputPoint& p = input[index[j]];
        // A NaN coordinate compares false and so goes to the lower half; packPoint later marks
        // such a point removed.
        const uint8_t code =
            static_cast<uint8_t>((double(p.x) > centre.x ? 1 : 0) | (double(p.y) > centre.y ? 2 : 0) |
                                 (double(p.z) > centre.z ? 4 : 0));
        codes[j] = code;
        ++counters[code];
    }
    // Everything before "at" is already in its final octant. Codes 2 0 2 0 become 0 0 2 2 in the
    // pass for octant 0, which leaves "at" at 2 for the following passes. The swaps do not keep
    // the input order within an octant.
    uint64_t at = 0;
    for (uint8_t k = 0; k < 8 && at < count; ++k) {
        if (counters[k] == 0)
            continue;
        for (uint64_t j = at; j < count; ++j) {
            if (codes[j] != k)
                continue;
            std::swap(codes[j], codes[at]);
            std::swap(index[j], index[at]);
            ++at;
        }
    }
}

// Shortcut for a level whose one node holds all points in one octant: link a single child that
// takes over the node's range. True when it applied.
bool descendSingleOctant(DenseCloud& cloud, std::vector<LevelEntry>& current, std::vector<LevelEntry>& next,
                         const box3d& inputBox) {
    // Children are made only for occupied octants, so a single entry holds all the points and
    // inputBox describes its content exactly.
    if (current.size() != 1)
        return false;
    const LevelEntry entry = current[0];
    // With inputs from 5 to 5.5 on each axis and a box from 0 to 8, successive levels pick octant
    // 7 (4..8), octant 0 (4..6) and octant 7 (5..6) without touching a point.
    for (int32_t k = 0; k < 8; ++k) {
        const box3d box = octantBox(entry.box, k);
        if (!containsBox(box, inputBox))
            continue;
        std::vector<DenseNode>& nodes = cloud.nodes();
        DenseNode child;
        child.first = nodes[static_cast<size_t>(entry.node)].first;
        child.count = nodes[static_cast<size_t>(entry.node)].count;
        const int32_t index = static_cast<int32_t>(nodes.size());
        nodes.push_back(child);
        nodes[static_cast<size_t>(entry.node)].children[k] = index;
        nodes[static_cast<size_t>(entry.node)].first = 0;
        nodes[static_cast<size_t>(entry.node)].count = 0;
        next.assign(1, LevelEntry{index, entry.level + 1, box});
        return true;
    }
    return false;
}

// One level of splitting: classify every node's points in parallel, then make the children.
void splitLevel(DenseCloud& cloud, const std::vector<DenseInputPoint>& input, std::vector<uint64_t>& index,
                std::vector<uint8_t>& codes, std::vector<LevelEntry>& current,
                std::vector<LevelEntry>& next) {
    std::vector<DenseNode>& nodes = cloud.nodes();
    std::vector<std::array<uint64_t, 8>> counters(current.size());
    const int64_t n = static_cast<int64_t>(current.size());
    const bool parallel = input.size() >= kParallelPoints;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
    // Node ranges do not overlap and each node has its own counters, so the threads write to
    // separate memory. The node vector must not grow in this loop.
    for (int64_t i = 0; i < n; ++i) {
        const LevelEntry& entry = current[static_cast<size_t>(i)];
        const DenseNode& node = nodes[static_cast<size_t>(entry.node)];
        const vector3d centre = 0.5 * (entry.box.min + entry.box.max);
        partitionByOctant(input, index.data() + node.first, node.count, centre, codes.data() + node.first,
                          counters[static_cast<size_t>(i)].data());
    }
    next.clear();
    // Children are appended serially, so their numbering does not depend on thread scheduling. A
    // node starting at 100 with 3 points in octant 0 and 5 in octant 6 gets children starting at
    // 100 and 103.
    for (size_t i = 0; i < current.size(); ++i) {
        const LevelEntry& entry = current[i];
        uint64_t running = nodes[static_cast<size_t>(entry.node)].first;
        for (int32_t k = 0; k < 8; ++k) {
            if (counters[i][k] == 0)
                continue;
            DenseNode child;
            child.first = running;
            child.count = counters[i][k];
            running += child.count;
            const int32_t childIndex = static_cast<int32_t>(nodes.size());
            nodes.push_back(child);
            nodes[static_cast<size_t>(entry.node)].children[k] = childIndex;
            next.push_back({childIndex, entry.level + 1, octantBox(entry.box, k)});
        }
    }
    for (const LevelEntry& entry : current) {
        nodes[static_cast<size_t>(entry.node)].first = 0;
        nodes[static_cast<size_t>(entry.node)].count = 0;
    }
}

// Truncates toward zero, so 0.5 gives 63 and -0.5 gives -63. Components beyond unit length are
// clamped, and -128 is never produced.
int8_t packNormal(float component) {
    if (std::isnan(component))
        return 0;
    const float scaled = std::trunc(component * 127.0f);
    return static_cast<int8_t>(std::min(127.0f, std::max(-127.0f, scaled)));
}

// A point outside its leaf is kept with the removed bit set, not dropped, so node counts and array
// positions stay as the split left them.
DensePoint packPoint(const DenseInputPoint& p, const box3d& leaf, const vector3d& cellSize) {
    DensePoint out;
    out.classByte = p.classByte;
    out.red = p.red;
    out.green = p.green;
    out.blue = p.blue;
    out.nx = packNormal(p.nx);
    out.ny = packNormal(p.ny);
    out.nz = packNormal(p.nz);
    const double c[3] = {p.x, p.y, p.z};
    uint8_t cell[3];
    bool outside = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(c[axis] >= leaf.min[axis] && c[axis] <= leaf.max[axis]))
            outside = true;
        // Rounds to the nearest cell step: an offset of 10.6 cells gives 11. An offset of 255.7
        // gives 256, which is accepted but stored as 255.
        const double v = std::trunc((c[axis] - leaf.min[axis]) / cellSize[axis] + 0.5);
        if (!(v >= 0 && v <= 256))
            outside = true;
        // Clamped in double first: a huge or undefined value has no integer form.
        cell[axis] = std::isnan(v) ? 0 : static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
    out.x = cell[0];
    out.y = cell[1];
    out.z = cell[2];
    if (outside)
        out.classByte |= kDenseRemovedBit;
    return out;
}

}  // namespace

// Replaces the cloud's nodes and points; its origin, root side, cell size and depth must be set
// beforehand. An exception from heard ends the build and reaches the caller, leaving the cloud
// partly built.
void buildDenseOctree(DenseCloud& cloud, const std::vector<DenseInputPoint>& input,
                      const std::function<void()>& heard) {
    const uint64_t n = input.size();
    box3d inputBox = box3d::empty();
    for (const DenseInputPoint& p : input)
        extendBox(inputBox, vector3d{p.x, p.y, p.z});
    std::vector<uint64_t> index(n);
    for (uint64_t i = 0; i < n; ++i)
        index[i] = i;
    std::vector<uint8_t> codes(n, 0);
    std::vector<DenseNode>& nodes = cloud.nodes();
    std::vector<DensePoint>& points = cloud.points();
    nodes.clear();
    points.clear();
    // Reserving before the resize leaves spare capacity: 300 points reserve room for 430.
    points.reserve(n + n / 10 + n / 3);
    points.resize(n);

    DenseNode root;
    root.count = n;
    nodes.push_back(root);
    std::vector<LevelEntry> current{{0, 0, {cloud.origin(), cloud.origin() + cloud.rootSide()}}};
    std::vector<LevelEntry> next;
    // Runs depth - 1 times; at depth 1 the root itself is the leaf.
    for (int32_t level = 1; level < cloud.depth(); ++level) {
        if (heard)
            heard();
        if (!descendSingleOctant(cloud, current, next, inputBox))
            splitLevel(cloud, input, index, codes, current, next);
        current.swap(next);
        next.clear();
    }
    if (heard)
        heard();

    const int64_t leafCount = static_cast<int64_t>(current.size());
    const vector3d cellSize = cloud.cellSize();
    // Packing is most of a second for millions of points on one loaded thread: the calling thread
    // reports every kPointsPerReport points it packed, and what that throws stops the team.
    std::exception_ptr stopped;
    std::atomic<bool> stopping{false};
#pragma omp parallel if (n >= kParallelPoints)
    {
        const bool caller = heard && omp_get_thread_num() == 0;
        uint64_t packed = 0;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < leafCount; ++i) {
            // An OpenMP loop cannot be left with break, so the remaining leaves are skipped one by
            // one.
            if (stopping.load(std::memory_order_relaxed))
                continue;
            const LevelEntry& entry = current[static_cast<size_t>(i)];
            const DenseNode& node = nodes[static_cast<size_t>(entry.node)];
            for (uint64_t j = node.first; j < node.first + node.count; ++j)
                points[j] = packPoint(input[index[j]], entry.box, cellSize);
            // Counts this thread's points only, and is tested after a whole leaf, so a large leaf
            // delays the report.
            packed += node.count;
            if (caller && packed >= kPointsPerReport) {
                packed = 0;
                try {
                    heard();
                } catch (...) {
                    // An exception must not leave the parallel region. Only the calling thread
                    // writes this pointer, and it is read after the team has joined.
                    stopped = std::current_exception();
                    stopping = true;
                }
            }
        }
    }
    if (stopped)
        std::rethrow_exception(stopped);
}
