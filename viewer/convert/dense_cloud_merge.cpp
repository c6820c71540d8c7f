/*
 * Merges several octree point clouds into one new octree file in a shared local frame.
 * mergeDenseClouds finds a matrix per input into that frame, then reads the leaves once for their
 * boxes, which give the output cube, its depth and an empty node skeleton. The leaves are read
 * again batch by batch: points are sorted into the skeleton, rounded to bytes at the deepest level
 * and averaged upwards for the inner levels. Children are written before parents, the node table
 * follows because it needs their offsets, and a final rename puts the file in place.
 */
#include "viewer/convert/dense_cloud_merge.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>

#include <unistd.h>

#include "document/products/oc3_file.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "viewer/convert/conversion_output.h"
#include "viewer/datasets/dataset_oc3.h"

namespace viewer {
namespace {

// Sets just the diagonal, so it relies on a new matrix4d being all zeros.
matrix4d identity() {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    return m;
}

matrix4d translation(const vector3d& t) {
    matrix4d m = identity();
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

// Boxes that merely touch count as meeting: a leaf ending at 128 meets an octant starting at 128.
// This matters because a point on a shared face belongs to the upper octant. Empty boxes meet
// nothing.
bool meets(const box3d& a, const box3d& b) {
    for (int k = 0; k < 3; ++k)
        if (a.max[k] < b.min[k] || b.max[k] < a.min[k])
            return false;
    return !a.isEmpty() && !b.isEmpty();
}

// Bit k of the octant picks the upper half on axis k, so octant 5 (binary 101) is upper x, lower
// y, upper z. distribute and downsample use the same numbering and must change together with it.
box3d octantBox(const box3d& box, int octant) {
    const vector3d c = 0.5 * (box.min + box.max);
    box3d child = box;
    for (int k = 0; k < 3; ++k)
        (octant >> k & 1 ? child.min[k] : child.max[k]) = c[k];
    return child;
}

// One source cloud. toOutput and boxes are first filled in the frame before its origin is moved;
// mergeDenseClouds then shifts both, and they must stay in step.
struct Input {
    DenseOctree octree;
    matrix4d toOutput;            // input's internal coordinates to the output frame
    std::vector<box3d> boxes;     // per node, in the output frame
    std::vector<int32_t> leaves;  // sorted by file offset
};

// A point in full precision in the output frame, kept from gather until distribute rounds it at
// the deepest level. The normal has unit length or is zero.
struct GatheredPoint {
    vector3d position;
    vector3d normal;
    uint8_t colour[3];
    uint8_t cls;
};

// A point as stored in a record: the position counts 1/256 steps of its node's box, the normal is
// scaled by 127. Points whose class has the top bit set are passed over when averaging and
// writing.
struct OutPoint {
    uint8_t p[3];
    int8_t n[3];
    uint8_t c[3];
    uint8_t cls;
};

// A node of the output skeleton; children are indices into Merger::nodes, -1 for none. A size of 0
// means that no record was written for it.
struct OutNode {
    box3d box;
    uint64_t offset = 0;
    uint32_t size = 0;
    int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Set levels and rootCell first, then call build, then write. Offsets and sizes in nodes are
// complete only after write has succeeded.
class Merger {
public:
    Merger(std::vector<Input>& inputs, ProgressCallback* progress) : inputs_(inputs), progress_(progress) {}

    std::vector<OutNode> nodes;
    // Counts the root, so 1 means a tree of the root alone and the deepest nodes lie at depth
    // levels - 1.
    int levels = 1;
    box3d rootCell;
    int batchTotal = 1;

    // Creates nodes from leaf boxes alone, without reading points. A box can touch an octant in
    // which no point falls, so some nodes may end up without a record.
    void build() {
        nodes.assign(1, OutNode());
        nodes[0].box = rootCell;
        for (Input& in : inputs_)
            for (int32_t leaf : in.leaves)
                if (meets(in.boxes[size_t(leaf)], rootCell))
                    insert(0, 0, in.boxes[size_t(leaf)]);
    }

    // Writes the records below and of the root; false on a failed read or write.
    bool write(std::ostream& out) {
        out_ = &out;
        // A batch is a subtree of at most five levels, which limits how many points are held at
        // once. With 8 levels batches start at depth 3; with 5 or fewer the whole tree is one
        // batch.
        const int k = std::max(levels - 5, 0);
        batchDepth_ = k;
        batchTotal = countAtDepth(0, 0, k);
        std::vector<OutPoint> root;
        // process leaves the node's own list to its caller to write; the root has no parent, so
        // that falls to this method.
        if (!process(0, 0, root))
            return false;
        // The root is written even without points so that the file keeps one root record.
        return writeRecord(0, root, true);
    }

private:
    // Follows each octant the leaf box touches down to the deepest level, so one leaf may create
    // several branches.
    void insert(int32_t node, int depth, const box3d& leaf) {
        if (depth >= levels - 1)
            return;
        for (int o = 0; o < 8; ++o) {
            const box3d box = octantBox(nodes[size_t(node)].box, o);
            if (!meets(box, leaf))
                continue;
            // Nodes are looked up by index each time because push_back may move the vector's
            // storage and would leave a held reference dangling.
            if (nodes[size_t(node)].children[o] < 0) {
                nodes[size_t(node)].children[o] = int32_t(nodes.size());
                OutNode child;
                child.box = box;
                nodes.push_back(child);
            }
            insert(nodes[size_t(node)].children[o], depth + 1, leaf);
        }
    }

    int countAtDepth(int32_t node, int depth, int k) const {
        if (depth == k)
            return 1;
        int n = 0;
        for (int32_t child : nodes[size_t(node)].children)
            if (child >= 0)
                n += countAtDepth(child, depth + 1, k);
        // At least 1, which keeps the divisor of the progress sum from being zero when the root
        // has no children.
        return std::max(n, 1);
    }

    // Fills list with the node's own points. Above the batch depth they come from the children's
    // lists; at that depth the points are read and the whole subtree is handled by distribute.
    bool process(int32_t node, int depth, std::vector<OutPoint>& list) {
        if (depth == batchDepth_) {
            std::vector<GatheredPoint> points;
            if (!gather(node, points))
                return false;
            const bool ok = distribute(node, depth, points, list);
            ++batchesDone_;
            // The first 20 percent went to the node bounds. With 4 batches the first one ends at
            // 40.
            if (progress_)
                progress_->progress(20 + 80.0 * batchesDone_ / batchTotal);
            return ok;
        }
        std::vector<std::vector<OutPoint>> lists(8);
        for (int o = 0; o < 8; ++o) {
            const int32_t child = nodes[size_t(node)].children[o];
            if (child < 0)
                continue;
            if (!process(child, depth + 1, lists[size_t(o)]))
                return false;
            downsample(lists[size_t(o)], o, list);
        }
        return writeChildren(node, lists);
    }

    // Called once the parent's list has been made from these lists. A child with an empty list
    // gets no record and keeps size 0.
    bool writeChildren(int32_t node, const std::vector<std::vector<OutPoint>>& lists) {
        for (int o = 0; o < 8; ++o) {
            const int32_t child = nodes[size_t(node)].children[o];
            if (child >= 0 && !lists[size_t(o)].empty() && !writeRecord(child, lists[size_t(o)], false))
                return false;
        }
        return true;
    }

    // A point belongs to the node when it lies in its box, upper faces excluded except where they
    // are the root's, so that a point on a face between two batches is gathered once, by the
    // upper one, as the octant split does.
    bool owns(const box3d& box, const vector3d& p) const {
        for (int k = 0; k < 3; ++k) {
            if (p[k] < box.min[k] || p[k] > box.max[k])
                return false;
            // Exact comparison works because octantBox copies face values down the tree, so boxes
            // on both sides of a face hold the identical number.
            if (p[k] == box.max[k] && box.max[k] != rootCell.max[k])
                return false;
        }
        return true;
    }

    // Collects the points of one output node from the inputs' leaves. Inner records of the inputs
    // are not read, since downsample rebuilds those levels for the merged cloud.
    bool gather(int32_t node, std::vector<GatheredPoint>& points) {
        const box3d& box = nodes[size_t(node)].box;
        for (Input& in : inputs_) {
            std::vector<int32_t> leaves, queue{0};
            for (size_t q = 0; q < queue.size(); ++q) {
                const int32_t i = queue[q];
                // Cuts off the whole input subtree, which is valid because an inner box is the
                // union of its children's boxes.
                if (!meets(in.boxes[size_t(i)], box))
                    continue;
                bool leaf = true;
                for (int32_t child : in.octree.nodes[size_t(i)].children)
                    if (child >= 0) {
                        queue.push_back(child);
                        leaf = false;
                    }
                if (leaf)
                    leaves.push_back(i);
            }
            // Ascending offsets make the reads run forward through the file.
            std::stable_sort(leaves.begin(), leaves.end(), [&](int32_t a, int32_t b) {
                return in.octree.offsets[size_t(a)] < in.octree.offsets[size_t(b)];
            });
            const matrix4d& m = in.toOutput;
            NodePoints read;
            for (int32_t leaf : leaves) {
                if (!in.octree.readNode(leaf, read)) {
                    std::cout << "can't load node " << leaf << std::endl;
                    return false;
                }
                const size_t n = read.classes.size();
                for (size_t j = 0; j < n; ++j) {
                    // Negative as a signed byte means the top bit is set. leafBoxes skips the same
                    // points, so the boxes cover just what is taken here.
                    if (static_cast<int8_t>(read.classes[j]) < 0)
                        continue;
                    GatheredPoint g;
                    // Stored positions are cell counts from the node's minimum: 3 with minimum 10
                    // and cell size 0.5 gives 10 + 3 * 0.5 = 11.5.
                    const vector3d local(read.minimum.x + read.positions[3 * j] * read.cellSize.x,
                                         read.minimum.y + read.positions[3 * j + 1] * read.cellSize.y,
                                         read.minimum.z + read.positions[3 * j + 2] * read.cellSize.z);
                    g.position = transformPointProjective(m, local);
                    // A leaf can reach across several batches and is then read for each of them;
                    // this test keeps a point from being taken twice.
                    if (!owns(box, g.position))
                        continue;
                    const vector3d raw(read.normals[3 * j] / 127.0, read.normals[3 * j + 1] / 127.0,
                                       read.normals[3 * j + 2] / 127.0);
                    vector3d turned;
                    // A direction takes the 3x3 part of the matrix without the translation.
                    for (int r = 0; r < 3; ++r)
                        turned[r] = m(r, 0) * raw.x + m(r, 1) * raw.y + m(r, 2) * raw.z;
                    const double length = std::sqrt(dot(turned, turned));
                    // The matrix may scale, so the length is restored to 1. A zero normal stays
                    // zero instead of being divided by zero.
                    g.normal = length < 1e-20 ? vector3d(0, 0, 0) : (1.0 / length) * turned;
                    for (int c = 0; c < 3; ++c)
                        g.colour[c] = read.colours[3 * j + c];
                    // Keeps the low six bits, so 0x45 becomes 0x05, and the top bit is clear in
                    // what gets written.
                    g.cls = read.classes[j] & 0x3F;
                    points.push_back(g);
                }
            }
        }
        return true;
    }

    // Splits the points down to the deepest level, rounds them there and builds the levels above
    // on the way back. It empties the caller's points and leaves the node's own list in list for
    // the caller to write.
    bool distribute(int32_t node, int depth, std::vector<GatheredPoint>& points,
                    std::vector<OutPoint>& list) {
        const box3d& box = nodes[size_t(node)].box;
        if (depth >= levels - 1) {
            bool overflow = false;
            list.reserve(points.size());
            for (const GatheredPoint& g : points) {
                OutPoint o;
                for (int k = 0; k < 3; ++k) {
                    // Rounds to the nearest of 256 steps: in a box from 0 to 64, position 10.1
                    // gives 40.4 and is stored as 40.
                    const double q =
                        std::floor((g.position[k] - box.min[k]) * 256 / (box.max[k] - box.min[k]) + 0.5);
                    // 256 is allowed, since a point in the last half step rounds up to it: 63.9 of
                    // 64 gives 255.6, then 256, and is stored as 255. Values beyond that are
                    // clamped too, but reported.
                    if (q < 0 || q > 256)
                        overflow = true;
                    o.p[k] = static_cast<uint8_t>(std::clamp(q, 0.0, 255.0));
                    o.n[k] = static_cast<int8_t>(std::trunc(g.normal[k] * 127));
                    o.c[k] = g.colour[k];
                }
                o.cls = g.cls;
                list.push_back(o);
            }
            if (overflow)
                std::cout << "overflow" << std::endl;
            return true;
        }
        const vector3d centre = 0.5 * (box.min + box.max);
        std::vector<std::vector<GatheredPoint>> parts(8);
        for (const GatheredPoint& g : points) {
            int o = 0;
            // A point exactly on the centre goes to the upper octant, in agreement with owns.
            for (int k = 0; k < 3; ++k)
                if (g.position[k] >= centre[k])
                    o |= 1 << k;
            parts[size_t(o)].push_back(g);
        }
        // The parts hold copies, so the memory is given back before going deeper; clear alone
        // would keep the capacity.
        points.clear();
        points.shrink_to_fit();
        std::vector<std::vector<OutPoint>> lists(8);
        for (int o = 0; o < 8; ++o) {
            const int32_t child = nodes[size_t(node)].children[o];
            if (child < 0)
                continue;
            if (!distribute(child, depth + 1, parts[size_t(o)], lists[size_t(o)]))
                return false;
            downsample(lists[size_t(o)], o, list);
        }
        return writeChildren(node, lists);
    }

    // Appends to the parent one averaged point for each occupied cell of a 32 by 32 by 32 grid
    // over the child. A non-empty child thus adds at least one point, and at most 32768.
    static void downsample(const std::vector<OutPoint>& child, int octant, std::vector<OutPoint>& parent) {
        struct Cell {
            int64_t p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, c[3] = {0, 0, 0};
            int64_t count = 0;
            uint8_t cls = 0xFF;
        };
        std::vector<Cell> grid(32 * 32 * 32);
        // Lists occupied cells in order of first use, which spares a pass over the whole grid and
        // makes the result follow the input order.
        std::vector<int32_t> used;
        for (const OutPoint& o : child) {
            if (o.cls & 0x80)
                continue;
            // Each cell spans 8 steps per axis. Position (9, 16, 255) falls in cell (1, 2, 31),
            // index (31 * 32 + 2) * 32 + 1 = 31809.
            const int32_t at = (o.p[2] / 8 * 32 + o.p[1] / 8) * 32 + o.p[0] / 8;
            Cell& cell = grid[size_t(at)];
            if (cell.count == 0)
                used.push_back(at);
            for (int k = 0; k < 3; ++k) {
                cell.p[k] += o.p[k];
                cell.n[k] += o.n[k];
                cell.c[k] += o.c[k];
            }
            ++cell.count;
            // The lowest class in the cell wins: classes 2 and 6 give 2. The start value 0xFF
            // gives way to the first point.
            cell.cls = std::min<uint8_t>(cell.cls, o.cls & 0x3F);
        }
        for (int32_t at : used) {
            const Cell& cell = grid[size_t(at)];
            OutPoint o;
            for (int k = 0; k < 3; ++k) {
                // The parent's box is twice as wide, so the mean is halved and upper octants add
                // 128. For x values 10 and 13 this is 23 / 4 = 5, or 133 in the upper half; the
                // largest result, 127 + 128, still fits a byte.
                o.p[k] = static_cast<uint8_t>(cell.p[k] / (2 * cell.count) + (octant >> k & 1 ? 128 : 0));
                // The mean normal is not brought back to full length, so opposite normals cancel:
                // 100 and -100 give 0.
                o.n[k] = static_cast<int8_t>(cell.n[k] / cell.count);
                o.c[k] = static_cast<uint8_t>(cell.c[k] / cell.count);
            }
            o.cls = cell.cls;
            parent.push_back(o);
        }
    }

    // Writes one node and notes where it landed. An empty list counts as success without a record
    // unless evenEmpty is set, as it is for the root.
    bool writeRecord(int32_t node, const std::vector<OutPoint>& list, bool evenEmpty) {
        std::vector<uint8_t> positions, colours, classes;
        std::vector<int8_t> normals;
        for (const OutPoint& o : list) {
            if (o.cls & 0x80)
                continue;
            positions.insert(positions.end(), o.p, o.p + 3);
            normals.insert(normals.end(), o.n, o.n + 3);
            colours.insert(colours.end(), o.c, o.c + 3);
            classes.push_back(o.cls);
        }
        if (classes.empty() && !evenEmpty)
            return true;
        // The stream begins with the file header, so this position is an offset from the start of
        // the file. The size is the distance the stream moved.
        const auto start = static_cast<uint64_t>(out_->tellp());
        if (!writeOc3Node(positions, normals, colours, classes, *out_))
            return false;
        nodes[size_t(node)].offset = start;
        nodes[size_t(node)].size = static_cast<uint32_t>(static_cast<uint64_t>(out_->tellp()) - start);
        return true;
    }

    std::vector<Input>& inputs_;
    ProgressCallback* progress_;
    std::ostream* out_ = nullptr;
    int batchDepth_ = 0;
    int batchesDone_ = 0;
};

// Node boxes of one input in the output frame: leaves from their points, inner nodes as the union
// of their children.
box3d fillBoxes(Input& in, int32_t node) {
    // The reference stays valid through the recursion because boxes already has its full size.
    box3d& box = in.boxes[size_t(node)];
    for (int32_t child : in.octree.nodes[size_t(node)].children)
        if (child >= 0)
            expandBoundingBox(box, fillBoxes(in, child));
    return box;
}

// Reads the leaves to find the true extent of their points in the output frame, reporting progress
// from lo to hi. A leaf with nothing but skipped points keeps an empty box and is passed over
// later by meets.
bool leafBoxes(Input& in, ProgressCallback* progress, double lo, double hi) {
    const size_t count = in.octree.nodes.size();
    in.boxes.assign(count, box3d::empty());
    for (size_t i = 0; i < count; ++i) {
        bool leaf = true;
        for (int32_t child : in.octree.nodes[i].children)
            leaf = leaf && child < 0;
        if (leaf)
            in.leaves.push_back(int32_t(i));
    }
    std::stable_sort(in.leaves.begin(), in.leaves.end(), [&](int32_t a, int32_t b) {
        return in.octree.offsets[size_t(a)] < in.octree.offsets[size_t(b)];
    });
    NodePoints read;
    for (size_t n = 0; n < in.leaves.size(); ++n) {
        const int32_t leaf = in.leaves[n];
        if (!in.octree.readNode(leaf, read)) {
            std::cout << "can't load node " << leaf << std::endl;
            return false;
        }
        box3d& box = in.boxes[size_t(leaf)];
        for (size_t j = 0; j < read.classes.size(); ++j) {
            if (static_cast<int8_t>(read.classes[j]) < 0)
                continue;
            const vector3d local(read.minimum.x + read.positions[3 * j] * read.cellSize.x,
                                 read.minimum.y + read.positions[3 * j + 1] * read.cellSize.y,
                                 read.minimum.z + read.positions[3 * j + 2] * read.cellSize.z);
            extendBox(box, transformPointProjective(in.toOutput, local));
        }
        if (progress)
            progress->progress(lo + (hi - lo) * double(n + 1) / double(in.leaves.size()));
    }
    // Needs the leaf boxes complete, since the inner boxes are built from them.
    if (!in.octree.nodes.empty())
        fillBoxes(in, 0);
    return true;
}

// The written tree: nodes with a record, depth first, children in octant order; a child without a
// record is left out with its subtree.
void buildWrittenTree(const std::vector<OutNode>& nodes, int32_t node, int32_t parent, DenseOctree& octree) {
    // Kept as an index because the recursion adds to octree.nodes, which may move its elements.
    const int32_t at = int32_t(octree.nodes.size());
    octree.nodes.push_back(DenseOctreeNode());
    octree.nodes.back().parent = parent;
    octree.offsets.push_back(nodes[size_t(node)].offset);
    octree.sizes.push_back(nodes[size_t(node)].size);
    for (int o = 0; o < 8; ++o) {
        const int32_t child = nodes[size_t(node)].children[o];
        // Dropping the subtree loses no points: a node with points passes at least one up through
        // downsample, so a node without a record has none below it.
        if (child < 0 || nodes[size_t(child)].size == 0)
            continue;
        // The recursive call appends the child first, so the current size is the index it will
        // get.
        octree.nodes[size_t(at)].children[o] = int32_t(octree.nodes.size());
        buildWrittenTree(nodes, child, at, octree);
    }
}

}  // namespace

// Returns false when there is nothing to merge, the output is refused, or a read or write fails.
// The result carries the coordinate system of the first dataset, so the order of datasets matters.
bool mergeDenseClouds(const std::string& output, const std::vector<std::shared_ptr<DatasetOC3>>& datasets,
                      ProgressCallback* progress) {
    if (progress)
        progress->status("Converting point clouds...");
    if (datasets.empty())
        return false;
    std::vector<std::string> paths;
    for (const auto& dataset : datasets)
        paths.push_back(dataset->path());
    const std::string refused = refusedOutput(output, paths);
    if (!refused.empty()) {
        std::cout << refused << std::endl;
        return false;
    }

    std::vector<Input> inputs(datasets.size());
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (!inputs[i].octree.open(datasets[i]->path())) {
            std::cout << "can't load " << datasets[i]->path() << std::endl;
            return false;
        }
        // Placement and coordinate system come from the dataset in memory, while the points are
        // read through this separately opened octree.
        inputs[i].octree.transform = datasets[i]->transform();
        inputs[i].octree.crs = datasets[i]->coordinateSystem();
    }

    // The frame: geocentric of the first system (or of WGS 84 when its datum gets there) turned
    // into east-north-up at the first input's centre. Every input reaches it through its own datum.
    const CoordinateSystem& first = inputs[0].octree.crs;
    CoordinateSystem frameSystem = first;
    // A local or invalid first system cannot be tied to a datum, so it stays the frame's system as
    // it is.
    if (!first.isLocal() && first.isValid()) {
        CoordinateSystem wgs84;
        if (wgs84.initFromAuthority("EPSG::4326") && first.datum().canTransformTo(wgs84.datum()))
            frameSystem = wgs84;
    }
    std::vector<matrix4d> toFrameDatum(inputs.size());
    // If either side is local or invalid no datum change is possible, and the input's world
    // coordinates are taken as already matching.
    for (size_t i = 0; i < inputs.size(); ++i)
        toFrameDatum[i] = frameSystem.isValid() && !frameSystem.isLocal() && inputs[i].octree.crs.isValid() &&
                                  !inputs[i].octree.crs.isLocal()
                              ? datumTransform(inputs[i].octree.crs.datum(), frameSystem.datum())
                              : identity();
    const box3d firstBounds = inputs[0].octree.bounds;
    const vector3d c = firstBounds.isEmpty() ? vector3d(0, 0, 0) : 0.5 * (firstBounds.min + firstBounds.max);
    const vector3d p =
        transformPointProjective(toFrameDatum[0], transformPointProjective(inputs[0].octree.transform, c));
    const matrix4d frame = frameSystem.localFrame(p);
    // World of the first system to the frame.
    const matrix4d worldToFrame = multiplyMatrix4x4(frame, toFrameDatum[0]);
    // Read from right to left: internal coordinates to the input's world, to the frame's datum, to
    // the local frame.
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i].toOutput =
            multiplyMatrix4x4(frame, multiplyMatrix4x4(toFrameDatum[i], inputs[i].octree.transform));

    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::cout << "calculating node bounds for "
                  << std::filesystem::path(datasets[i]->path()).filename().string() << "... " << std::flush;
        // Each input gets an equal part of the first 20 percent; with two inputs the second runs
        // from 10 to 20.
        const double share = 20.0 / double(inputs.size());
        if (!leafBoxes(inputs[i], progress, share * double(i), share * double(i + 1)))
            return false;
        std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    }

    box3d all = box3d::empty();
    for (const Input& in : inputs)
        if (!in.boxes.empty())
            expandBoundingBox(all, in.boxes[0]);
    // No input has a usable point, so there is no extent to build a tree on.
    if (all.isEmpty())
        return false;
    for (int k = 0; k < 3; ++k) {
        // Adds 1 percent on each side, so 0 to 200 becomes -2 to 202. An axis without thickness
        // stays as it is.
        const double widen = 0.01 * (all.max[k] - all.min[k]);
        all.min[k] -= widen;
        all.max[k] += widen;
    }
    double spacing = 0;
    for (const Input& in : inputs)
        spacing += in.octree.rootExtent.x / std::ldexp(256.0, std::max(1, in.octree.depth()) - 1) *
                   matrixScale(in.toOutput);
    spacing /= double(inputs.size());

    // Moves the lower corner of the extent to zero, where the root cube starts. Matrices and boxes
    // must move together, or gather would look for points in the wrong nodes.
    const vector3d shift = all.min;
    const matrix4d unshift = translation(-1.0 * shift);
    for (Input& in : inputs) {
        in.toOutput = multiplyMatrix4x4(unshift, in.toOutput);
        for (box3d& box : in.boxes)
            if (!box.isEmpty()) {
                box.min = box.min - shift;
                box.max = box.max - shift;
            }
    }
    all.max = all.max - shift;
    all.min = vector3d(0, 0, 0);

    Merger merger(inputs, progress);
    double edge = 256 * spacing;
    const double largest = std::max({all.max.x, all.max.y, all.max.z});
    // Written as a negation so that NaN is caught as well as zero.
    if (!(edge > 0) || !std::isfinite(largest))
        return false;
    // Doubling the edge with each level keeps the deepest nodes at 256 steps of spacing. With
    // spacing 0.5 the edge starts at 128; for an extent of 1000 it grows to 1024 at 4 levels.
    while (edge < largest && merger.levels < 32) {
        ++merger.levels;
        edge *= 2;
    }
    merger.rootCell = box3d{vector3d(0, 0, 0), vector3d(edge, edge, edge)};
    merger.build();

    DenseOctree result;
    result.crs = first;
    // Frame to the first system's world: the inverse of the way in, then the shift.
    result.transform = multiplyMatrix4x4(invertMatrix4x4(worldToFrame), translation(shift));
    // The widened extent of the points, which may be smaller than the root cube given by
    // rootExtent.
    result.bounds = all;
    result.origin = vector3d(0, 0, 0);
    result.rootExtent = vector3d(edge, edge, edge);
    result.storedDepth = uint32_t(merger.levels);

    if (progress)
        progress->progress(20);
    std::string temporary;
    // A temporary in the same folder lets the final rename stay within one file system. The
    // descriptor is closed at once, since the stream below opens the file by name.
    const int fd = utf8::createTemporaryBeside(output, temporary);
    if (fd < 0)
        return false;
    ::close(fd);
    bool written = false;
    {
        // The enclosing block closes the stream before the file is renamed or removed.
        utf8::ofstream out(temporary.c_str(), std::ios::binary | std::ios::trunc);
        if (out && writeOc3Header(out)) {
            const auto start = std::chrono::steady_clock::now();
            std::cout << "writing data... " << std::flush;
            if (merger.write(out)) {
                std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
                // Must follow the writing of the records, which fills in the offsets and sizes
                // used here.
                buildWrittenTree(merger.nodes, 0, -1, result);
                // Flushing within the condition makes a late write error, such as a full disk,
                // count as failure.
                written = writeOc3Octree(result, out) && out.flush();
            }
        }
    }
    std::error_code ec;
    if (written)
        std::filesystem::rename(std::filesystem::path(temporary), std::filesystem::path(output), ec);
    // A failure up to this point leaves a file already at the output path as it was. The error
    // code form is used for removal too, so that it does not throw.
    if (!written || ec) {
        std::filesystem::remove(std::filesystem::path(temporary), ec);
        return false;
    }
    if (progress)
        progress->progress(100);
    return true;
}

}  // namespace viewer
