/*
 * Builds a multi-resolution octree from a dense or sparse point cloud and writes it to a zip
 * archive as one binary record file per non-empty node plus a cloud.js index. A point is offered
 * to the nodes on its path from the root downwards and stays in the first one where no kept point
 * is too close; the deepest level takes whatever is left. The sparse path inserts points one at a
 * time from the root, while the dense path pre-builds nodes near the bottom, fills them in
 * parallel batches and reproduces the same top-down order. Both share a PotreeBuilder, which must
 * be set up before any node is filled and collects the written names, counts and tight bounds. The
 * index is built from those, so it goes into the archive after the last node file.
 */
#include "formats/points/potree_point_writer.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_parallel.h"
#include "formats/points/point_export_walk.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/mesh/poisson_point_stream.h"
#include "processing/mesh/region_overlap.h"
#include "project/zip_writer.h"

namespace potree_export {

// Octants hold x in bit 0, y in bit 1 and z in bit 2, but the digits in node names give x the
// weight 4 and z the weight 1. Octant 1 (upper x) becomes '4' and octant 6 (upper y and z) becomes
// '3'. Slot order and name order therefore differ.
char childDigit(int octant) {
    return static_cast<char>('0' + 4 * (octant & 1) + 2 * ((octant >> 1) & 1) + ((octant >> 2) & 1));
}

// Bounds are copied or set to the centre, never recomputed from a size. Siblings thus share the
// very same face value, and an outer face stays bit-equal to the root cube's, which inHalfOpenBox
// relies on.
box3d octantBox(const box3d& box, int octant) {
    const vector3d centre = 0.5 * (box.min + box.max);
    box3d half = box;
    for (int i = 0; i < 3; ++i) {
        if (octant & (1 << i))
            half.min[i] = centre[i];
        else
            half.max[i] = centre[i];
    }
    return half;
}

// Lower faces belong to the box and upper faces to the neighbour, so a point on a shared face
// falls in exactly one of the sibling boxes. The upper faces of the whole cube have no neighbour
// and are closed, or points on them would be lost.
bool inHalfOpenBox(const box3d& box, const box3d& cube, const vector3d& p) {
    for (int i = 0; i < 3; ++i) {
        // The comparisons are negated so that a NaN coordinate is refused as well.
        if (!(p[i] >= box.min[i]))
            return false;
        if (!(p[i] < box.max[i] || (box.max[i] == cube.max[i] && p[i] <= box.max[i])))
            return false;
    }
    return true;
}

// Picks the number of levels and the root cube so that halving from the root reaches the requested
// spacing at the deepest level. On false the builder has not been touched.
bool setupPotreeBuilder(PotreeBuilder& builder, const box3d& box, double spacing) {
    if (!(spacing > 0) || !std::isfinite(spacing))
        return false;
    // An empty box becomes a single point at the origin, which gives one level and an archive
    // without node files.
    box3d b = box.isEmpty() ? box3d{{0, 0, 0}, {0, 0, 0}} : box;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i]))
            return false;
    const double e = std::max({b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z});
    uint32_t levels = 1;
    // Takes the smallest level count whose cube covers the longest side, at 128 cells per node
    // side. With spacing 0.1 and a side of 100 the limits are 12.8, 25.6, 51.2 and 102.4, so there
    // are 4 levels. A spacing of zero would never end this loop, hence the check above.
    while (e > std::ldexp(128.0 * spacing, static_cast<int>(levels) - 1))
        ++levels;
    builder.levels = levels;
    // The largest power of ten not above a quarter of the spacing, used as the step of stored
    // coordinates: 0.1 gives 0.025 and so 0.01.
    builder.scale = std::pow(10.0, std::floor(std::log10(spacing * 0.25)));
    builder.rootSpacing = std::ldexp(spacing, static_cast<int>(levels) - 1);
    builder.cube.min = b.min;
    // The cube grows from the box's minimum corner, so its upper faces usually lie beyond the
    // data. In the example above, the root spacing is 0.8 and the side 102.4.
    for (int i = 0; i < 3; ++i)
        builder.cube.max[i] = b.min[i] + 128.0 * builder.rootSpacing;
    builder.tight = box3d::empty();
    builder.writtenNodes.clear();
    builder.root = std::make_unique<PotreeNode>();
    builder.root->box = builder.cube;
    builder.root->name = "r";
    return true;
}

namespace {

// Keys lie in -16513..2113663 (cells and their neighbours): this one is never a key.
constexpr int32_t kFreeKey = INT32_MIN;

}  // namespace

// Returns the slot that holds the key, or the free slot where it would go. Linear probing ends
// only because findOrCreate leaves at least half of the slots free. The table must not be empty,
// and its size must be a power of two for the mask to work.
size_t PotreeGrid::slotOf(int32_t key) const {
    // The high bits of a Fibonacci product: the low ones would repeat with the key's own.
    const size_t mask = keys_.size() - 1;
    // Going through uint32_t keeps a negative neighbour key from being sign-extended to 64 bits.
    size_t slot = static_cast<size_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
    while (keys_[slot] != key && keys_[slot] != kFreeKey)
        slot = (slot + 1) & mask;
    return slot;
}

// Lookup without insertion, so probing the neighbours of a point does not fill the table. The
// pointer is valid until the table next grows.
const std::array<int32_t, 4>* PotreeGrid::find(int32_t key) const {
    if (keys_.empty())
        return nullptr;
    const size_t slot = slotOf(key);
    return keys_[slot] == key ? &cells_[slot] : nullptr;
}

// Starts at 64 slots and doubles from there, rehashing each used key. The number of used keys does
// not change.
void PotreeGrid::grow() {
    std::vector<int32_t> keys = std::move(keys_);
    std::vector<std::array<int32_t, 4>> cells = std::move(cells_);
    const size_t capacity = keys.empty() ? 64 : 2 * keys.size();
    // The shift keeps as many top bits as the capacity needs: 64 slots take 6 bits, so it ends at
    // 58. It has to be set, and the new arrays filled, before slotOf is called below.
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1)
        --shift_;
    keys_.assign(capacity, kFreeKey);
    cells_.assign(capacity, std::array<int32_t, 4>{-1, -1, -1, -1});
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != kFreeKey) {
            const size_t slot = slotOf(keys[i]);
            keys_[slot] = keys[i];
            cells_[slot] = cells[i];
        }
}

// The returned reference is valid until the next call that grows the table. A new cell starts with
// four entries of -1, as grow left it.
std::array<int32_t, 4>& PotreeGrid::findOrCreate(int32_t key) {
    // Growth comes before the slot is looked up, because it moves the slots. A table of 64 takes
    // 32 keys and doubles when the 33rd is asked for.
    if (2 * (used_ + 1) > keys_.size())
        grow();
    const size_t slot = slotOf(key);
    if (keys_[slot] != key) {
        keys_[slot] = key;
        ++used_;
    }
    return cells_[slot];
}

namespace {

// Index 0..127 of the cell along one axis. A value on the upper face computes as 128 and is put in
// cell 127; values below the minimum, and NaN, go to cell 0.
int32_t cellIndex(double p, double minimum, double extent) {
    const double v = (p - minimum) * 128.0 / extent;
    if (!(v > 0))
        return 0;
    return v >= 127.0 ? 127 : static_cast<int32_t>(v);
}

}  // namespace

// Keeps the point if no point already kept in the node lies closer than one cell side, and returns
// whether it did. The result depends on the order of the points offered. It changes the node
// without locking, so only one thread at a time may work on a given node.
bool tryKeep(const PotreeBuilder& builder, PotreeNode& node, const PotreePoint& point) {
    // The deepest level takes points without a distance test or a grid. This is what guarantees
    // that a point handed down is not dropped.
    if (node.level >= static_cast<int32_t>(builder.levels) - 1) {
        node.points.push_back(point);
        return true;
    }
    const box3d& b = node.box;
    const vector3d& p = point.position;
    const int32_t key = cellIndex(p.x, b.min.x, b.max.x - b.min.x) +
                        128 * cellIndex(p.y, b.min.y, b.max.y - b.min.y) +
                        16384 * cellIndex(p.z, b.min.z, b.max.z - b.min.z);
    // The cell side is also the minimum distance, so a point that is too close can only be in the
    // same cell or one of its 26 neighbours.
    const double w = (b.max.x - b.min.x) / 128.0;
    // Any kept point closer than w rejects, so the order of the cells does not change the
    // result: the own cell first, where a close point is likeliest, then faces, edges, corners.
    static const std::array<int32_t, 27> kNeighbours = [] {
        std::array<int32_t, 27> offsets{};
        size_t n = 0;
        for (int ring = 0; ring <= 3; ++ring)
            for (int dz = -1; dz <= 1; ++dz)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (std::abs(dx) + std::abs(dy) + std::abs(dz) == ring)
                            offsets[n++] = dx + 128 * dy + 16384 * dz;
        return offsets;
    }();
    // At a face of the node an offset can wrap to a cell of another row: x cell 127 plus 1 gives
    // key 128, which is x cell 0 of the next y row. Points there are almost a node side away, so
    // the distance test lets them pass.
    for (int32_t offset : kNeighbours) {
        const std::array<int32_t, 4>* found = node.grid.find(key + offset);
        if (!found)
            continue;
        for (int32_t index : *found) {
            // Entries are filled from the front, so the first negative one ends the list.
            if (index < 0)
                break;
            const vector3d d = node.points[static_cast<size_t>(index)].position - p;
            // Strictly closer: points exactly one cell side apart are both kept.
            if (dot(d, d) < w * w)
                return false;
        }
    }
    // A cell holds at most four indices. If all are taken the point is refused here and moves down
    // a level, even though no kept point was too close.
    for (int32_t& slot : node.grid.findOrCreate(key))
        if (slot < 0) {
            // The index is the size before the push, so these two lines cannot be swapped.
            slot = static_cast<int32_t>(node.points.size());
            node.points.push_back(point);
            return true;
        }
    return false;
}

// Offers the point to start and then follows its octants down, creating children as needed, until
// a node keeps it. The ancestors of start are not asked; the caller must have offered them the
// point first.
void addBelow(const PotreeBuilder& builder, PotreeNode& start, const PotreePoint& point) {
    if (tryKeep(builder, start, point))
        return;
    PotreeNode* node = &start;
    while (node->level < static_cast<int32_t>(builder.levels) - 1) {
        const vector3d centre = 0.5 * (node->box.min + node->box.max);
        int octant = 0;
        for (int i = 0; i < 3; ++i)
            if (point.position[i] >= static_cast<double>(static_cast<float>(centre[i])))
                octant |= 1 << i;
        std::unique_ptr<PotreeNode>& child = node->children[octant];
        if (!child) {
            child = std::make_unique<PotreeNode>();
            child->level = node->level + 1;
            child->box = octantBox(node->box, octant);
            // One digit is added per level, so the length of a name is the level plus one: "r",
            // "r4", "r43".
            child->name = node->name + childDigit(octant);
            child->parent = node;
        }
        node = child.get();
        if (tryKeep(builder, *node, point))
            return;
    }
}

namespace {

// The ancestors of a node, root first.
std::vector<PotreeNode*> ancestors(PotreeNode& node) {
    std::vector<PotreeNode*> chain;
    for (PotreeNode* up = node.parent; up; up = up->parent)
        chain.push_back(up);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Root first, so that a point rests at the coarsest level that has room for it.
bool offerAbove(const PotreeBuilder& builder, const std::vector<PotreeNode*>& chain,
                const PotreePoint& point) {
    for (PotreeNode* up : chain)
        if (tryKeep(builder, *up, point))
            return true;
    return false;
}

}  // namespace

// Inserts one point as if it had come down from the root, whatever start is. It may change any
// ancestor of start, so calls on different subtrees cannot run at the same time.
void addPotreePoint(PotreeBuilder& builder, PotreeNode& start, const PotreePoint& point) {
    if (!offerAbove(builder, ancestors(start), point))
        addBelow(builder, start, point);
}

// Packs each point into 16 bytes: three 32-bit step counts from the node's minimum corner, low
// byte first, then four colour bytes. This layout must match the pointAttributes in cloudJs.
std::string nodeRecords(const PotreeBuilder& builder, const PotreeNode& node, box3d& tight) {
    std::string bytes(node.points.size() * 16, '\0');
    char* out = bytes.data();
    for (const PotreePoint& p : node.points) {
        uint32_t steps[3];
        for (int i = 0; i < 3; ++i) {
            // Positions are cut down to whole steps. With scale 0.01 and a minimum of 0, 1.2345
            // becomes 123 steps, stored as 7B 00 00 00 and read back as 1.23. The range checks on
            // the next line are needed because converting an out-of-range double to uint32_t is
            // undefined.
            const double v = std::trunc((p.position[i] - node.box.min[i]) / builder.scale);
            steps[i] = !(v > 0) ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
            // The tight box is built from the positions a reader will decode, not the original
            // ones, so truncation cannot leave a point outside it.
            const double written = steps[i] * builder.scale + node.box.min[i];
            tight.min[i] = std::min(tight.min[i], written);
            tight.max[i] = std::max(tight.max[i], written);
        }
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 4; ++k)
                *out++ = static_cast<char>(steps[i] >> (8 * k));
        std::memcpy(out, p.colour, 4);
        out += 4;
    }
    return bytes;
}

namespace {

// A node file ready for the archive.
struct EncodedNode {
    std::string name;
    uint64_t count = 0;
    std::string bytes;
};

// The node files of a subtree in writing order (children before parents, slot order), the
// subtree released as it goes.
void encodeSubtree(const PotreeBuilder& builder, PotreeNode& node, std::vector<EncodedNode>& out,
                   box3d& tight) {
    // A subtree encoded earlier has been emptied already; this lets the final pass from the root
    // pick up just the remaining nodes.
    if (node.written)
        return;
    for (std::unique_ptr<PotreeNode>& child : node.children)
        if (child)
            encodeSubtree(builder, *child, out, tight);
    // Empty nodes get no file. This leaves no gap in the hierarchy: the first point offered to an
    // empty node is always kept, and points are offered to ancestors first, so a node with points
    // has ancestors with points.
    if (!node.points.empty())
        out.push_back({node.name, node.points.size(), nodeRecords(builder, node, tight)});
    for (std::unique_ptr<PotreeNode>& child : node.children)
        child.reset();
    // Swapping with a temporary frees the memory, which clear() would hold on to. The node object
    // itself stays, since its parent and the caller's list still point to it.
    std::vector<PotreePoint>().swap(node.points);
    node.grid = PotreeGrid();
    node.written = true;
}

bool writeEncoded(PotreeBuilder& builder, const std::vector<EncodedNode>& nodes, ZipWriter& archive) {
    for (const EncodedNode& node : nodes) {
        if (!archive.beginEntry("data/" + node.name + ".bin", true) || !archive.writeString(node.bytes))
            return false;
        // A node is recorded once its bytes have been accepted, so after a failure the list covers
        // just the entries written before it.
        builder.writtenNodes.emplace_back(node.name, node.count);
    }
    return true;
}

void merge(box3d& into, const box3d& other) {
    for (int i = 0; i < 3; ++i) {
        into.min[i] = std::min(into.min[i], other.min[i]);
        into.max[i] = std::max(into.max[i], other.max[i]);
    }
}

// 17 significant digits let a double be read back to the same value.
void appendNumber(std::string& out, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", std::numeric_limits<double>::max_digits10, value);
    out += text;
}

void appendBox(std::string& out, const box3d& box) {
    static const char* const kKeys[6] = {"lx", "ly", "lz", "ux", "uy", "uz"};
    for (int k = 0; k < 6; ++k) {
        out += "\t\t\"";
        out += kKeys[k];
        out += "\": ";
        appendNumber(out, k < 3 ? box.min[k] : box.max[k - 3]);
        out += k < 5 ? ",\n" : "\n";
    }
}

}  // namespace

// The whole subtree is encoded in memory before the first write, and its points are gone
// afterwards even if writing fails.
bool writePotreeSubtree(PotreeBuilder& builder, PotreeNode& node, ZipWriter& archive) {
    std::vector<EncodedNode> nodes;
    box3d tight = box3d::empty();
    encodeSubtree(builder, node, nodes, tight);
    merge(builder.tight, tight);
    return writeEncoded(builder, nodes, archive);
}

std::string cloudJs(const PotreeBuilder& builder) {
    std::vector<std::pair<std::string, uint64_t>> nodes = builder.writtenNodes;
    // Shorter names first gives level order, so each parent comes before its children: r, r0, r4,
    // r04. The order in the archive is different, with children first, so a copy is sorted.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    // Without points the tight box stays empty: write the cube's corner for both.
    const box3d tight = builder.tight.isEmpty() ? box3d{builder.cube.min, builder.cube.min} : builder.tight;
    std::string s = "{\n\t\"version\": \"1.4\",\n\t\"octreeDir\": \"data\",\n\t\"boundingBox\": {\n";
    // The full cube is written rather than the data's box, because node boxes follow from halving
    // it.
    appendBox(s, builder.cube);
    s += "\t},\n\t\"tightBoundingBox\": {\n";
    appendBox(s, tight);
    s += "\t},\n\t\"pointAttributes\": [\n\t\t\"POSITION_CARTESIAN\",\n\t\t\"COLOR_PACKED\"\n\t],\n";
    s += "\t\"spacing\": ";
    appendNumber(s, builder.rootSpacing);
    s += ",\n\t\"scale\": ";
    appendNumber(s, builder.scale);
    s += ",\n\t\"hierarchy\": [\n";
    for (size_t i = 0; i < nodes.size(); ++i) {
        s += "\t\t[\"" + nodes[i].first + "\", " + std::to_string(nodes[i].second) + "]";
        s += i + 1 < nodes.size() ? ",\n" : "\n";
    }
    s += "\t]\n}\n";
    return s;
}

bool writePotreeCloudJs(PotreeBuilder& builder, ZipWriter& archive) {
    if (!archive.beginEntry("cloud.js", true) || !archive.good())
        return false;
    archive.writeString(cloudJs(builder));
    return true;
}

}  // namespace potree_export

namespace potree_dense {

using namespace potree_export;
using point_export::parallelItems;

// A dense leaf that passed the region and clip tests.
struct DenseLeaf {
    int32_t node = -1;
    box3d box;
    Region region;
    box3d output;  // box of its corners in output coordinates: a quick test before the region's
};

// Read-only view of one dense export, shared by all worker threads. The builder is held by
// reference and may be set up after this object is made, but before gather reads its cube.
struct DenseExport {
    const PointsWriter& writer;
    const DenseCloud& cloud;
    const PotreeBuilder& builder;
    bool regionActive = false;
    bool clipActive = false;
    std::vector<DenseLeaf> leaves;  // depth-first order

    // Keeps the deepest-level nodes that touch the region and the clip box. These tests work on
    // whole nodes and may let too much through; decode later checks each point.
    void collectLeaves() {
        const Region clipRegion = clipActive ? writer.clipRegion() : Region();
        const int32_t deepest = cloud.depth() - 1;
        for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
            if (it.level() != deepest)
                continue;
            const Region nodeRegion = boxToRegion(it.box(), cloud.transform());
            if (regionActive && !regionsOverlap(writer.region, nodeRegion))
                continue;
            if (clipActive && !regionsOverlap(clipRegion, nodeRegion))
                continue;
            box3d output = box3d::empty();
            for (int corner = 0; corner < 8; ++corner) {
                vector3d c;
                // Bit i of the corner number selects the maximum on axis i, so corner 5 has the
                // upper x and z and the lower y.
                for (int i = 0; i < 3; ++i)
                    c[i] = (corner >> i) & 1 ? it.box().max[i] : it.box().min[i];
                vector3d q;
                const matrix4d& M = cloud.transform();
                const double w = M(3, 0) * c.x + M(3, 1) * c.y + M(3, 2) * c.z + M(3, 3);
                for (int i = 0; i < 3; ++i)
                    q[i] = (M(i, 0) * c.x + M(i, 1) * c.y + M(i, 2) * c.z + M(i, 3)) / w;
                const vector3d world = writer.worldTransform.toWorld(q);
                for (int i = 0; i < 3; ++i) {
                    output.min[i] = std::min(output.min[i], world[i]);
                    output.max[i] = std::max(output.max[i], world[i]);
                }
            }
            leaves.push_back({it.node(), it.box(), nodeRegion, output});
        }
    }

    // A leaf whose output box is far from the node's cannot overlap it; a small margin covers the
    // curvature of a projected system between the corners.
    static bool mayOverlap(const DenseLeaf& leaf, const box3d& box) {
        for (int i = 0; i < 3; ++i) {
            // One percent of the two extents together: a leaf 10 wide and a node 40 wide may be
            // 0.5 apart and still count as overlapping.
            const double margin = 0.01 * (leaf.output.max[i] - leaf.output.min[i] + box.max[i] - box.min[i]);
            if (leaf.output.min[i] > box.max[i] + margin || leaf.output.max[i] < box.min[i] - margin)
                return false;
        }
        return true;
    }

    // Whether a dense leaf may hold points of the node's box. The region of the box in internal
    // coordinates is linearised at the box centre, exact for a plain matrix only: in geographic
    // output the cube spans as many degrees as the cloud spans metres, and the curvature over that
    // span puts the region kilometres away from the points. A projected transform therefore
    // relies on the output boxes of the leaves alone.
    bool leafMayHold(const DenseLeaf& leaf, const box3d& box, const Region& region) const {
        if (!mayOverlap(leaf, box))
            return false;
        return writer.worldTransform.isProjected() || regionsOverlap(region, leaf.region);
    }

    // For a projected transform the default region is just a placeholder; leafMayHold returns
    // before looking at it.
    Region nodeRegion(const box3d& box) const {
        return writer.worldTransform.isProjected() ? Region() : writer.worldTransform.transformRegion(box);
    }

    // May say yes for a box that turns out to hold no points. Nodes built on that answer stay
    // empty and are skipped when encoding.
    bool anyLeafOverlaps(const box3d& box) const {
        const Region region = nodeRegion(box);
        for (const DenseLeaf& leaf : leaves)
            if (leafMayHold(leaf, box, region))
                return true;
        return false;
    }

    // Point j of a leaf in output coordinates; false when removed, outside the region or
    // outside the clip box (faces included).
    bool decode(const DenseLeaf& leaf, uint64_t j, vector3d& world, const DensePoint*& packedOut) const {
        const DenseNode& dense = cloud.nodes()[static_cast<size_t>(leaf.node)];
        const DensePoint& packed = cloud.points()[dense.first + j];
        packedOut = &packed;
        if (packed.classByte & kDenseRemovedBit)
            return false;
        const vector3d& spacing = cloud.cellSize();
        const matrix4d& M = cloud.transform();
        // Stored coordinates count cells from the leaf's minimum corner. The cloud's matrix then
        // leads to internal coordinates, where the region is tested, and toWorld to output
        // coordinates, where the clip box is tested.
        const vector3d p{leaf.box.min.x + packed.x * spacing.x, leaf.box.min.y + packed.y * spacing.y,
                         leaf.box.min.z + packed.z * spacing.z};
        const double w = M(3, 0) * p.x + M(3, 1) * p.y + M(3, 2) * p.z + M(3, 3);
        vector3d internal;
        for (int i = 0; i < 3; ++i)
            internal[i] = (M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3)) / w;
        if (regionActive && !writer.region.contains(internal))
            return false;
        world = writer.worldTransform.toWorld(internal);
        if (clipActive)
            for (int i = 0; i < 3; ++i)
                if (!(world[i] >= writer.clipBox.min[i] && world[i] <= writer.clipBox.max[i]))
                    return false;
        return true;
    }

    // The exact box of the output positions of the points that pass, merged in leaf order.
    box3d exactBounds() const {
        std::vector<box3d> boxes(leaves.size(), box3d::empty());
        // Each leaf writes to its own box, so the threads need no lock.
        parallelItems(0, static_cast<int64_t>(leaves.size()), [&](int64_t l) {
            const DenseLeaf& leaf = leaves[static_cast<size_t>(l)];
            box3d& box = boxes[static_cast<size_t>(l)];
            const uint64_t count = cloud.nodes()[static_cast<size_t>(leaf.node)].count;
            vector3d world;
            const DensePoint* packed = nullptr;
            for (uint64_t j = 0; j < count; ++j)
                if (decode(leaf, j, world, packed))
                    for (int i = 0; i < 3; ++i) {
                        box.min[i] = std::min(box.min[i], world[i]);
                        box.max[i] = std::max(box.max[i], world[i]);
                    }
        });
        box3d all = box3d::empty();
        for (const box3d& box : boxes)
            for (int i = 0; i < 3; ++i) {
                all.min[i] = std::min(all.min[i], box.min[i]);
                all.max[i] = std::max(all.max[i], box.max[i]);
            }
        return all;
    }

    // The points of the node's half-open box cut by the clip box, in walk order.
    std::vector<PotreePoint> gather(const PotreeNode& node) const {
        std::vector<PotreePoint> points;
        const Region region = nodeRegion(node.box);
        for (const DenseLeaf& leaf : leaves) {
            if (!leafMayHold(leaf, node.box, region))
                continue;
            const uint64_t count = cloud.nodes()[static_cast<size_t>(leaf.node)].count;
            vector3d world;
            const DensePoint* packed = nullptr;
            for (uint64_t j = 0; j < count; ++j) {
                if (!decode(leaf, j, world, packed) || !inHalfOpenBox(node.box, builder.cube, world))
                    continue;
                PotreePoint point;
                point.position = world;
                point.colour[0] = packed->red;
                point.colour[1] = packed->green;
                point.colour[2] = packed->blue;
                points.push_back(point);
            }
        }
        return points;
    }
};

// The nodes of level `target` below node, pre-built where a dense leaf overlaps, depth-first.
void prebuild(const DenseExport& dense, PotreeNode& node, int32_t target, std::vector<PotreeNode*>& out) {
    if (node.level >= target) {
        out.push_back(&node);
        return;
    }
    for (int octant = 0; octant < 8; ++octant) {
        const box3d box = octantBox(node.box, octant);
        if (!dense.anyLeafOverlaps(box))
            continue;
        auto child = std::make_unique<PotreeNode>();
        child->level = node.level + 1;
        child->box = box;
        child->name = node.name + childDigit(octant);
        child->parent = &node;
        node.children[octant] = std::move(child);
        prebuild(dense, *node.children[octant], target, out);
    }
}

}  // namespace potree_dense

PointsWriterPotree::PointsWriterPotree() {
    exportColors = true;
}

// Works in stages: find the leaves, measure the exact bounds, set up the octree, then gather, thin
// and write in batches. The spacing comes from the cloud's metadata, and without a resolution
// there the export fails before the output file is opened.
bool PointsWriterPotree::writeFile(const DenseCloud& cloud, const std::string& path,
                                   ProgressCallback* progress) {
    using namespace potree_export;
    const bool regionActive = !region.isNull();
    const bool clipActive = !clipBox.isEmpty();
    const std::shared_ptr<MetaData>& meta = cloud.meta();
    const double r = meta ? parseDouble(meta->value("dense_cloud/resolution", "")) : 0.0;
    if (r == 0)
        return false;
    PotreeBuilder builder;
    potree_dense::DenseExport dense{*this, cloud, builder, regionActive, clipActive, {}};
    dense.collectLeaves();
    // The exact box of the exported points in output coordinates: the cloud's own bounds are those
    // of a coarse level under the plain matrix, which misses points and projected systems.
    box3d B = dense.exactBounds();
    double k = 1;
    if (!B.isEmpty()) {
        const vector3d centre = 0.5 * (B.min + B.max);
        // The local scale at the centre of the box converts the resolution from internal to output
        // units.
        k = matrixScale(worldTransform.localMatrix(worldTransform.toInternal(centre)));
        for (int i = 0; i < 3; ++i) {
            // Ten percent on both sides: an extent of 10 becomes 12. Clipping comes after this, so
            // the margin does not push the box past the clip box.
            const double margin = 0.1 * (B.max[i] - B.min[i]);
            B.min[i] -= margin;
            B.max[i] += margin;
        }
    }
    if (clipActive && !B.isEmpty())
        for (int i = 0; i < 3; ++i) {
            B.min[i] = std::max(B.min[i], clipBox.min[i]);
            B.max[i] = std::min(B.max[i], clipBox.max[i]);
        }
    // A spacing that is not positive after scaling would never let the levels cover the box.
    if (!setupPotreeBuilder(builder, B, r * k))
        return false;
    ZipWriter archive;
    archive.setLevel(6);
    if (!archive.open(path))
        return false;

    // One level above the deepest, so each parallel subtree has two levels: with 4 levels (0..3)
    // the target is 2. With one or two levels the target is the root itself and there are no upper
    // levels to fill.
    const int32_t target = std::max<int32_t>(static_cast<int32_t>(builder.levels) - 2, 0);
    std::vector<PotreeNode*> nodes;
    potree_dense::prebuild(dense, *builder.root, target, nodes);

    // Batches of level-L' nodes: points gathered and subtrees built on the team, node files written
    // in node order. The upper levels take the batch's points level by level: a node above L'
    // sees the points of its box that its ancestors rejected, in node order, which is the order
    // of a point-by-point build; nodes of one level are independent, so they run on the team.
    // The batch is contiguous in depth-first order, so the level-L' nodes below one upper node
    // form one run.
    const int64_t n = static_cast<int64_t>(nodes.size());
    const int64_t batch = std::max<int64_t>(8, 8 * omp_get_max_threads());
    bool ok = true;
    for (int64_t begin = 0; begin < n && ok; begin += batch) {
        const int64_t end = std::min(n, begin + batch);
        std::vector<std::vector<PotreePoint>> points(static_cast<size_t>(end - begin));
        std::vector<std::vector<PotreeNode*>> chains(points.size());
        point_export::parallelItems(begin, end, [&](int64_t i) {
            points[static_cast<size_t>(i - begin)] = dense.gather(*nodes[static_cast<size_t>(i)]);
            chains[static_cast<size_t>(i - begin)] = potree_export::ancestors(*nodes[static_cast<size_t>(i)]);
        });
        // Level by level from the root, since a lower node may see only what the upper ones
        // refused.
        for (int32_t level = 0; level < target; ++level) {
            std::vector<std::pair<size_t, size_t>> runs;  // [first, last) slots below one node
            for (size_t slot = 0; slot < points.size(); ++slot) {
                // A new run starts where the ancestor at this level changes. Slots with ancestors
                // A, A, B, B, B give the runs [0, 2) and [2, 5), and each upper node is then
                // touched by one thread.
                if (runs.empty() || chains[runs.back().first][static_cast<size_t>(level)] !=
                                        chains[slot][static_cast<size_t>(level)])
                    runs.emplace_back(slot, slot);
                runs.back().second = slot + 1;
            }
            point_export::parallelItems(0, static_cast<int64_t>(runs.size()), [&](int64_t r) {
                const std::pair<size_t, size_t>& run = runs[static_cast<size_t>(r)];
                PotreeNode& upper = *chains[run.first][static_cast<size_t>(level)];
                for (size_t slot = run.first; slot < run.second; ++slot) {
                    std::vector<PotreePoint>& list = points[slot];
                    size_t kept = 0;
                    for (const PotreePoint& p : list)
                        if (!tryKeep(builder, upper, p))
                            list[kept++] = p;
                    list.resize(kept);
                }
            });
        }
        std::vector<std::vector<potree_export::EncodedNode>> encoded(points.size());
        std::vector<box3d> tights(points.size(), box3d::empty());
        point_export::parallelItems(begin, end, [&](int64_t i) {
            const size_t slot = static_cast<size_t>(i - begin);
            PotreeNode& node = *nodes[static_cast<size_t>(i)];
            for (const PotreePoint& p : points[slot])
                addBelow(builder, node, p);
            std::vector<PotreePoint>().swap(points[slot]);
            potree_export::encodeSubtree(builder, node, encoded[slot], tights[slot]);
        });
        // Back on one thread: the archive and the builder's list and tight box are shared, and
        // node order keeps the output independent of thread timing.
        for (int64_t i = begin; i < end && ok; ++i) {
            const size_t slot = static_cast<size_t>(i - begin);
            potree_export::merge(builder.tight, tights[slot]);
            ok = potree_export::writeEncoded(builder, encoded[slot], archive);
            if (ok && progress)
                progress->progress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
        }
    }
    // The upper levels are written last, because points of any later batch could still land in
    // them. Subtrees already written are skipped.
    ok = ok && writePotreeSubtree(builder, *builder.root, archive) && writePotreeCloudJs(builder, archive);
    // The archive is closed even after a failure, and a failed close makes the export fail too.
    const bool closed = archive.close();
    return ok && closed;
}

// Works on one thread in two passes: the first filters and converts the points and finds their
// bounds, the second inserts them in their stored order. The bounds must be known first, as they
// fix the cube and the level count.
bool PointsWriterPotree::writePointCloud(const PointCloud& cloud, const std::string& path,
                                         ProgressCallback* progress) {
    using namespace potree_export;
    const std::shared_ptr<PointCloudPoints> pointsPart = cloud.points();
    const std::shared_ptr<PointCloudTracks> tracksPart = cloud.tracks();
    if (!pointsPart || !tracksPart)
        return false;
    const std::vector<PointCloudPoint>& points = pointsPart->records();
    const std::vector<PointCloudTrack>& tracks = tracksPart->records();
    const bool regionActive = !region.isNull();
    const bool clipActive = !clipBox.isEmpty();
    // The exact box of the points that pass, so that no step is counted from beyond a point.
    std::vector<PotreePoint> passing;
    // Original positions of the passing points, so that progress is measured against the whole
    // cloud.
    std::vector<uint64_t> index;
    box3d B = box3d::empty();
    for (uint64_t j = 0; j < points.size(); ++j) {
        const PointCloudPoint& p = points[j];
        if (!(p.flags & 1))
            continue;
        const vector3d internal{p.x, p.y, p.z};
        if (regionActive && !region.contains(internal))
            continue;
        const vector3d world = worldTransform.toWorld(internal);
        if (clipActive &&
            !(world.x >= clipBox.min.x && world.x <= clipBox.max.x && world.y >= clipBox.min.y &&
              world.y <= clipBox.max.y && world.z >= clipBox.min.z && world.z <= clipBox.max.z))
            continue;
        PotreePoint point;
        point.position = world;
        // A point whose track number is out of range is still exported, with the default colour.
        if (p.track < tracks.size()) {
            point.colour[0] = tracks[p.track].red;
            point.colour[1] = tracks[p.track].green;
            point.colour[2] = tracks[p.track].blue;
        }
        passing.push_back(point);
        index.push_back(j);
        for (int i = 0; i < 3; ++i) {
            B.min[i] = std::min(B.min[i], world[i]);
            B.max[i] = std::max(B.max[i], world[i]);
        }
    }
    double k = 1;
    if (!B.isEmpty())
        k = matrixScale(worldTransform.localMatrix(worldTransform.toInternal(0.5 * (B.min + B.max))));
    PotreeBuilder builder;
    // If no usable spacing comes out, setup refuses it and the output file is not opened.
    if (!setupPotreeBuilder(builder, B, 8 * estimateSparseSpacing(cloud) * k))
        return false;
    ZipWriter archive;
    archive.setLevel(6);
    if (!archive.open(path))
        return false;
    const double n = static_cast<double>(points.size());
    for (size_t i = 0; i < passing.size(); ++i) {
        addPotreePoint(builder, *builder.root, passing[i]);
        if (progress)
            progress->progress(static_cast<double>(index[i]) * 100.0 / n);
    }
    const bool ok =
        writePotreeSubtree(builder, *builder.root, archive) && writePotreeCloudJs(builder, archive);
    const bool closed = archive.close();
    return ok && closed;
}
