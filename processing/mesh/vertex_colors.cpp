#include "processing/mesh/vertex_colors.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"

namespace {

double splineWeight(double x) {
    const double a = std::abs(x);
    if (a < 0.5)
        return 0.75 - x * x;
    if (a < 1.5)
        return 1.125 - 1.5 * a + 0.5 * x * x;
    return 0;
}

// How far below a whole number a channel may fall and still count as it.
constexpr double kByteTolerance = 1e-6;

// A node on a walk, with its cube and its depth below the root.
struct NodeBox {
    int32_t node;
    int32_t depth;
    box3d box;
};

// The children of a node that a walk may enter: existing nodes, and no deeper than any cloud may
// be, so a damaged child table cannot send a walk round in circles.
int32_t childAt(const DenseCloud& cloud, const DenseNode& node, int k, int32_t depth) {
    const int32_t child = node.children[k];
    if (child < 0 || static_cast<size_t>(child) >= cloud.nodes().size() || depth + 1 >= kMaxDenseCloudDepth)
        return -1;
    return child;
}

bool hasChildren(const DenseCloud& cloud, const DenseNode& node, int32_t depth) {
    for (int k = 0; k < 8; ++k)
        if (childAt(cloud, node, k, depth) >= 0)
            return true;
    return false;
}

box3d childBox(const box3d& parent, int k) {
    box3d box = parent;
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (parent.min[axis] + parent.max[axis]) / 2;
        if (k & (1 << axis))
            box.min[axis] = centre;
        else
            box.max[axis] = centre;
    }
    return box;
}

// Pushes the children so that they come off the stack in slot order: the walks visit nodes in
// pre-order, which fixes the order of every floating-point sum.
void pushChildren(const DenseCloud& cloud, const NodeBox& at, std::vector<NodeBox>& stack) {
    const DenseNode& node = cloud.nodes()[static_cast<size_t>(at.node)];
    for (int k = 7; k >= 0; --k) {
        const int32_t child = childAt(cloud, node, k, at.depth);
        if (child >= 0)
            stack.push_back({child, at.depth + 1, childBox(at.box, k)});
    }
}

NodeBox rootOf(const DenseCloud& cloud) {
    return {0, 0, box3d{cloud.origin(), cloud.origin() + cloud.rootSide()}};
}

// The points [first, first + count) of a node, clipped to the point array.
std::pair<const DensePoint*, const DensePoint*> pointsOf(const DenseCloud& cloud, const DenseNode& node) {
    const std::vector<DensePoint>& points = cloud.points();
    const uint64_t first = std::min<uint64_t>(node.first, points.size());
    const uint64_t end = first + std::min<uint64_t>(node.count, points.size() - first);
    return {points.data() + first, points.data() + end};
}

// 1 + the depth of the deepest node reachable from the root.
int32_t levelCount(const DenseCloud& cloud) {
    int32_t deepest = 0;
    std::vector<NodeBox> stack{rootOf(cloud)};
    while (!stack.empty()) {
        const NodeBox at = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, at.depth);
        pushChildren(cloud, at, stack);
    }
    return deepest + 1;
}

// What one thread needs to colour vertices; reused from vertex to vertex.
struct VertexScratch {
    std::vector<NodeBox> stack;
    std::vector<ColorSum> depthSums;
    // Per axis the spline weight of each byte coordinate in a leaf's window; 0 outside it, and all 0
    // between leaves, so that a leaf clears only the window it set.
    std::vector<double> axisWeights[3] = {std::vector<double>(256, 0.0), std::vector<double>(256, 0.0),
                                          std::vector<double>(256, 0.0)};
};

// The points of each leaf with many of them, grouped by the 16 x 16 x 16 blocks of the node's
// 256-cell grid (a leaf's own order kept within a block), so that a kernel window visits only the
// blocks it overlaps instead of every point of the leaf. Leaves of few points are scanned whole.
class LeafBlocks {
public:
    static constexpr int kBlocksPerAxis = 16;
    static constexpr uint64_t kIndexedPoints = 4096;

    explicit LeafBlocks(const DenseCloud& cloud) : leafOf_(cloud.nodes().size(), -1) {
        std::vector<NodeBox> stack{rootOf(cloud)};
        while (!stack.empty()) {
            const NodeBox at = stack.back();
            stack.pop_back();
            const DenseNode& node = cloud.nodes()[static_cast<size_t>(at.node)];
            if (hasChildren(cloud, node, at.depth)) {
                pushChildren(cloud, at, stack);
                continue;
            }
            const auto range = pointsOf(cloud, node);
            const auto count = static_cast<uint64_t>(range.second - range.first);
            if (count <= kIndexedPoints || leafOf_[static_cast<size_t>(at.node)] >= 0)
                continue;
            leafOf_[static_cast<size_t>(at.node)] = static_cast<int32_t>(leaves_.size());
            leaves_.emplace_back();
            Leaf& leaf = leaves_.back();
            leaf.offsets.assign(kBlockCount + 1, 0);
            for (const DensePoint* p = range.first; p != range.second; ++p)
                ++leaf.offsets[blockOf(*p) + 1];
            for (size_t b = 1; b < leaf.offsets.size(); ++b)
                leaf.offsets[b] += leaf.offsets[b - 1];
            leaf.order.resize(count);
            std::vector<uint32_t> fill(leaf.offsets.begin(), leaf.offsets.end() - 1);
            for (uint32_t i = 0; i < count; ++i)
                leaf.order[fill[blockOf(range.first[i])]++] = i;
        }
    }

    // Calls visit(point) for the points of the leaf whose byte coordinates may lie in (lo, hi] on
    // every axis: all points of a leaf without blocks, else those of the blocks the window overlaps.
    template <class Visit>
    void forPointsIn(const DenseCloud& cloud, int32_t node, const int32_t lo[3], const int32_t hi[3],
                     Visit visit) const {
        const auto range = pointsOf(cloud, cloud.nodes()[static_cast<size_t>(node)]);
        const int32_t index = leafOf_[static_cast<size_t>(node)];
        if (index < 0) {
            for (const DensePoint* p = range.first; p != range.second; ++p)
                visit(*p);
            return;
        }
        int32_t from[3], to[3];
        for (int axis = 0; axis < 3; ++axis) {
            from[axis] = std::max(lo[axis] + 1, 0) >> kBlockShift;
            to[axis] = std::min(hi[axis], 255) >> kBlockShift;
            if (from[axis] > to[axis])
                return;
        }
        const Leaf& leaf = leaves_[static_cast<size_t>(index)];
        for (int32_t z = from[2]; z <= to[2]; ++z)
            for (int32_t y = from[1]; y <= to[1]; ++y)
                for (int32_t x = from[0]; x <= to[0]; ++x) {
                    const size_t block = static_cast<size_t>((z * kBlocksPerAxis + y) * kBlocksPerAxis + x);
                    for (uint32_t k = leaf.offsets[block]; k < leaf.offsets[block + 1]; ++k)
                        visit(range.first[leaf.order[k]]);
                }
    }

private:
    static constexpr int kBlockShift = 4;
    static constexpr size_t kBlockCount = kBlocksPerAxis * kBlocksPerAxis * kBlocksPerAxis;

    static size_t blockOf(const DensePoint& p) {
        return static_cast<size_t>((((p.z >> kBlockShift) * kBlocksPerAxis) + (p.y >> kBlockShift)) *
                                       kBlocksPerAxis +
                                   (p.x >> kBlockShift));
    }

    struct Leaf {
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> order;
    };
    std::vector<int32_t> leafOf_;
    std::vector<Leaf> leaves_;
};

class VertexColorer {
public:
    VertexColorer(const VertexColorCalculator& calculator, const DenseCloud& cloud, const LeafBlocks& blocks,
                  int32_t levels)
        : cloud_(cloud),
          blocks_(blocks),
          nodeColors_(calculator.nodeColors()),
          cell_(cloud.cellSize()),
          levels_(levels),
          toCloud_(invertMatrix4x4(cloud.transform())) {
        for (int b = 0; b < 256; ++b)
            passes_[b] = calculator.passes(static_cast<uint8_t>(b));
    }

    void colour(MeshVertex& vertex, VertexScratch& scratch) const {
        const vector3d q = transformPointProjective(toCloud_, vector3d{vertex.x, vertex.y, vertex.z});
        ColorSum acc;
        double total = 0;
        for (int k = 0; k < 4 && total < 1; ++k) {
            const vector3d s = std::ldexp(1.0, 3 + k) * cell_;
            const double f = std::ldexp(1.0, -2 * k);
            const ColorSum level = fineLevel(q, s, scratch);
            const double weight = f * level.weight;
            if (total + weight > 1) {
                addColour(acc, level, f * (1 - total) / weight);
                total = 1;
            } else {
                addColour(acc, level, f);
                total += weight;
            }
        }
        if (total < 1)
            coarseLevels(q, acc, total, scratch);
        acc *= 1 / total;
        uint8_t rgb[3];
        acc.toBytes(rgb);
        vertex.red = rgb[0];
        vertex.green = rgb[1];
        vertex.blue = rgb[2];
    }

private:
    static void addColour(ColorSum& acc, const ColorSum& sum, double factor) {
        acc.red += sum.red * factor;
        acc.green += sum.green * factor;
        acc.blue += sum.blue * factor;
    }

    // The B-spline sums of kernel scale s (per axis) over the points of the leaves within 1.5 s of q.
    ColorSum fineLevel(const vector3d& q, const vector3d& s, VertexScratch& scratch) const {
        std::vector<NodeBox>& stack = scratch.stack;
        ColorSum sum;
        const vector3d reach = 1.5 * s;
        stack.assign(1, rootOf(cloud_));
        while (!stack.empty()) {
            const NodeBox at = stack.back();
            stack.pop_back();
            if (nodeColors_[static_cast<size_t>(at.node)].count == 0)
                continue;
            bool near = true;
            for (int axis = 0; axis < 3; ++axis)
                near = near && q[axis] >= at.box.min[axis] - reach[axis] &&
                       q[axis] <= at.box.max[axis] + reach[axis];
            if (!near)
                continue;
            if (hasChildren(cloud_, cloud_.nodes()[static_cast<size_t>(at.node)], at.depth))
                pushChildren(cloud_, at, stack);
            else
                splatLeafColors(sum, q, at, s, scratch.axisWeights);
        }
        return sum;
    }

    // A leaf's points within the kernel's reach of q. Points lie at the node minimum plus their
    // byte coordinates times the spacing of the node's level (the cell size at the deepest level).
    void splatLeafColors(ColorSum& sum, const vector3d& q, const NodeBox& at, const vector3d& s,
                         std::vector<double> (&axisWeights)[3]) const {
        const vector3d spacing = std::ldexp(1.0, cloud_.depth() - 1 - at.depth) * cell_;
        int32_t lo[3], hi[3], first[3], last[3];
        for (int axis = 0; axis < 3; ++axis) {
            lo[axis] = static_cast<int32_t>((q[axis] - at.box.min[axis] - 1.5 * s[axis]) / spacing[axis]);
            hi[axis] = static_cast<int32_t>((q[axis] - at.box.min[axis] + 1.5 * s[axis]) / spacing[axis]);
            // A point's weight is the product of one factor per axis, which depends only on its
            // byte coordinate there: each factor is computed once per leaf.
            first[axis] = std::max(lo[axis] + 1, 0);
            last[axis] = std::min(hi[axis], 255);
            std::vector<double>& weights = axisWeights[axis];
            for (int32_t b = first[axis]; b <= last[axis]; ++b)
                weights[static_cast<size_t>(b)] =
                    splineWeight((at.box.min[axis] + b * spacing[axis] - q[axis]) / s[axis]);
        }
        const double* wx = axisWeights[0].data();
        const double* wy = axisWeights[1].data();
        const double* wz = axisWeights[2].data();
        // Locals the compiler can keep in registers; the sums run in the same order.
        double red = sum.red, green = sum.green, blue = sum.blue, weight = sum.weight;
        blocks_.forPointsIn(cloud_, at.node, lo, hi, [&](const DensePoint& p) {
            // Coordinates outside the window have weight 0 on their axis.
            const double w = wx[p.x] * wy[p.y] * wz[p.z];
            if (w != 0 && passes_[p.classByte]) {
                red += p.red * w;
                green += p.green * w;
                blue += p.blue * w;
                weight += w;
            }
        });
        sum = ColorSum{red, green, blue, weight};
        for (int axis = 0; axis < 3; ++axis)
            for (int32_t b = first[axis]; b <= last[axis]; ++b)
                axisWeights[axis][static_cast<size_t>(b)] = 0.0;
    }

    // The node means around q, each node weighted by a B-spline of its own size, deepest level
    // first; what is still missing comes from the whole cloud's mean.
    void coarseLevels(const vector3d& q, ColorSum& acc, double& total, VertexScratch& scratch) const {
        scratch.depthSums.assign(static_cast<size_t>(levels_), ColorSum());
        scratch.stack.assign(1, rootOf(cloud_));
        while (!scratch.stack.empty()) {
            const NodeBox at = scratch.stack.back();
            scratch.stack.pop_back();
            const NodeColor& node = nodeColors_[static_cast<size_t>(at.node)];
            if (node.count == 0 || at.depth >= levels_)
                continue;
            const double side = std::ldexp(256.0, levels_ - at.depth - 1);
            double X = 1;
            for (int axis = 0; axis < 3; ++axis) {
                const double centre = (at.box.min[axis] + at.box.max[axis]) / 2;
                X *= splineWeight((q[axis] - centre) / (side * cell_[axis]));
            }
            if (X == 0)
                continue;
            const double weight = static_cast<double>(node.count) * X;
            ColorSum& sums = scratch.depthSums[static_cast<size_t>(at.depth)];
            sums.red += node.red * weight;
            sums.green += node.green * weight;
            sums.blue += node.blue * weight;
            sums.weight += weight;
            pushChildren(cloud_, at, scratch.stack);
        }
        for (int32_t j = 0; j < levels_; ++j) {
            const ColorSum& sums = scratch.depthSums[static_cast<size_t>(levels_ - 1 - j)];
            const double g = std::ldexp(1.0, -10 - j);
            const double weight = g * sums.weight;
            if (total + weight > 1) {
                addColour(acc, sums, g * (1 - total) / weight);
                total = 1;
                return;
            }
            addColour(acc, sums, g);
            total += weight;
        }
        const NodeColor& root = nodeColors_[0];
        acc.red += root.red * (1 - total);
        acc.green += root.green * (1 - total);
        acc.blue += root.blue * (1 - total);
        total = 1;
    }

    const DenseCloud& cloud_;
    const LeafBlocks& blocks_;
    const std::vector<NodeColor>& nodeColors_;
    vector3d cell_;
    int32_t levels_;
    matrix4d toCloud_;
    bool passes_[256];
};

bool hasUsableGrid(const DenseCloud& cloud) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(cloud.cellSize()[axis] > 0) || !std::isfinite(cloud.cellSize()[axis]) ||
            !std::isfinite(cloud.origin()[axis]))
            return false;
    return true;
}

// Vertices a thread colours between two reports: a vertex in a dense part of a cloud of millions
// takes some microseconds, so that 100,000 were half a second at one thread.
constexpr uint64_t kColouredPerReport = 16384;

void colourVertices(const VertexColorer& colorer, std::vector<MeshVertex>& vertices,
                    ProgressCallback* progress) {
    const auto n = static_cast<int64_t>(vertices.size());
    ParallelError error;
    std::mutex progressMutex;
    uint64_t reported = 0;
#pragma omp parallel
    {
        VertexScratch scratch;
        uint64_t counted = 0;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            if (error.failed())
                continue;
            try {
                colorer.colour(vertices[static_cast<size_t>(i)], scratch);
                if (++counted > kColouredPerReport && progress) {
                    const std::lock_guard<std::mutex> lock(progressMutex);
                    reported += counted;
                    counted = 0;
                    progress->progress(static_cast<double>(reported) * 100 / static_cast<double>(n));
                }
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    rethrowStoredError(error);
}

}  // namespace

void ColorSum::toBytes(uint8_t rgb[3]) const {
    const double channels[3] = {red, green, blue};
    // A weighted mean of equal colours comes out of the sums a hair below the colour as often as
    // not; truncated as it stands, a cloud of one colour would give the next lower byte.
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<uint8_t>(std::clamp(channels[c] + kByteTolerance, 0.0, 255.0));
}

double quadraticBSpline(double x) {
    return splineWeight(x);
}

void VertexColorCalculator::setClasses(const std::set<int>& classes) {
    classMask_.clear();
    if (classes.empty())
        return;
    classMask_.assign(256, 0);
    for (int c : classes)
        if (c >= 0 && c <= 255)
            classMask_[static_cast<size_t>(c)] = 1;
}

bool VertexColorCalculator::passes(uint8_t classByte) const {
    if (classByte & kDenseRemovedBit)
        return false;
    return classMask_.empty() || classMask_[classByte & kDenseClassMask] != 0;
}

bool computeNodeColors(VertexColorCalculator& calculator, const DenseCloud& cloud) {
    std::vector<NodeColor>& table = calculator.nodeColors();
    table.assign(cloud.nodes().size(), NodeColor());
    if (table.empty())
        return false;
    // Post-order: a node is finished once every child is.
    struct Visit {
        int32_t node;
        int32_t depth;
        int nextSlot;
    };
    std::vector<Visit> stack{{0, 0, 0}};
    while (!stack.empty()) {
        Visit& visit = stack.back();
        const DenseNode& node = cloud.nodes()[static_cast<size_t>(visit.node)];
        int32_t child = -1;
        while (visit.nextSlot < 8 && child < 0)
            child = childAt(cloud, node, visit.nextSlot++, visit.depth);
        if (child >= 0) {
            stack.push_back({child, visit.depth + 1, 0});
            continue;
        }
        NodeColor colour;
        if (hasChildren(cloud, node, visit.depth)) {
            for (int k = 0; k < 8; ++k) {
                const int32_t c = childAt(cloud, node, k, visit.depth);
                if (c < 0)
                    continue;
                const NodeColor& part = table[static_cast<size_t>(c)];
                colour.count += part.count;
                colour.red += part.red * static_cast<double>(part.count);
                colour.green += part.green * static_cast<double>(part.count);
                colour.blue += part.blue * static_cast<double>(part.count);
            }
        } else {
            const auto range = pointsOf(cloud, node);
            for (const DensePoint* p = range.first; p != range.second; ++p) {
                if (!calculator.passes(p->classByte))
                    continue;
                ++colour.count;
                colour.red += p->red;
                colour.green += p->green;
                colour.blue += p->blue;
            }
        }
        if (colour.count != 0) {
            const double n = static_cast<double>(colour.count);
            colour.red /= n;
            colour.green /= n;
            colour.blue /= n;
        }
        table[static_cast<size_t>(visit.node)] = colour;
        stack.pop_back();
    }
    return true;
}

bool calculateVertexColors(VertexColorCalculator& calculator, MeshModel& model,
                           const std::shared_ptr<DenseCloud>& cloud, ProgressCallback* progress) {
    if (!cloud)
        return false;
    std::cout << "processing nodes... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    if (!computeNodeColors(calculator, *cloud)) {
        std::cout << std::endl;
        return false;
    }
    std::cout << " done in " << secondsSince(start) << " sec" << std::endl;
    if (calculator.nodeColors().empty() || calculator.nodeColors()[0].count == 0 || !hasUsableGrid(*cloud))
        return false;
    const int32_t levels = levelCount(*cloud);
    std::cout << "calculating colors... " << std::flush;
    start = std::chrono::steady_clock::now();
    const LeafBlocks blocks(*cloud);
    const VertexColorer colorer(calculator, *cloud, blocks, levels);
    colourVertices(colorer, model.mesh().vertices, progress);
    if (progress)
        progress->progress(100);
    std::cout << " done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

namespace {

// The temporary cloud's cell: the larger horizontal side of the box / 16384, with the floors
// described at calculateVertexColorsSparse.
double sparseCellSize(const box3d& box) {
    double cell = std::max(box.max.x - box.min.x, box.max.y - box.min.y) / 16384;
    if (!(cell > 0))
        cell = (box.max.z - box.min.z) / 16384;
    double largest = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (const double c : {box.min[axis], box.max[axis]})
            if (std::isfinite(c))
                largest = std::max(largest, std::abs(c));
    cell = std::max(cell, std::ldexp(largest, -20));
    return cell > 0 && std::isfinite(cell) ? cell : 1.0;
}

}  // namespace

bool calculateVertexColorsSparse(VertexColorCalculator& calculator, MeshModel& model,
                                 const std::shared_ptr<PointCloud>& cloud, ProgressCallback* progress) {
    if (!cloud || !cloud->chunk() || !cloud->frame())
        return false;
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    if (!points || !tracks)
        return false;
    const std::vector<PointCloudTrack>& colours = tracks->records();
    std::vector<DenseInputPoint> input;
    for (const PointCloudPoint& p : points->records()) {
        // A point naming no track has no colour to give.
        if (!(p.flags & PointCloud::Valid) || p.track >= colours.size())
            continue;
        DenseInputPoint point;
        point.x = p.x;
        point.y = p.y;
        point.z = p.z;
        point.red = colours[p.track].red;
        point.green = colours[p.track].green;
        point.blue = colours[p.track].blue;
        input.push_back(point);
    }
    if (input.empty() || model.mesh().vertices.empty())
        return false;
    box3d box = box3d::empty();
    for (const MeshVertex& v : model.mesh().vertices)
        for (int axis = 0; axis < 3; ++axis) {
            const double c = axis == 0 ? v.x : axis == 1 ? v.y : v.z;
            if (!std::isnan(c)) {
                box.min[axis] = std::min(box.min[axis], c);
                box.max[axis] = std::max(box.max[axis], c);
            }
        }
    const std::shared_ptr<DenseCloud> temporary = DenseCloud::create();
    temporary->reset(box, sparseCellSize(box));
    temporary->buildFrom(input, false);
    return calculateVertexColors(calculator, model, temporary, progress);
}
