/*
 * Keeps a dense point cloud as an octree whose nodes each name a range in one shared point array,
 * with a point's coordinates held as small integers inside its node's box. The iterator walks the
 * tree depth-first and derives each box from the root's as it goes. Merging, cropping and thinning
 * write new points and node ranges together and finish by recounting the live points. The grid
 * (origin, cell size, depth) comes first, through reset or setGrid, because both drop the points.
 * Loading fills the tree from a file chosen by extension, and a failed load leaves its reason
 * behind.
 */
#include "document/products/dense_cloud.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/dense_cloud_cmd.h"
#include "document/products/dense_cloud_levels.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/dense_octree_builder.h"
#include "document/products/points_files.h"
#include "document/tie_points/world_transform.h"
#include "foundation/file_stamp.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"

// A negative child index means that the octant has no node.
bool DenseNode::isLeaf() const {
    for (int32_t child : children)
        if (child >= 0)
            return false;
    return true;
}

// ---- DenseCloudIterator ----

DenseCloudIterator::DenseCloudIterator(const DenseCloud& cloud) : cloud_(&cloud) {
    // With no root to stand on, the iterator is left without a node, and the accessors below
    // answer with zero, null or an empty path.
    if (cloud.nodes().empty())
        return;
    node_ = 0;
    child_ = 0;
    box_.min = cloud.origin();
    box_.max = cloud.origin() + cloud.rootSide();
}

// Shrinks the box to one of its eight octants. Bit 0 of the number picks the upper half in x, bit
// 1 in y and bit 2 in z, so octant 5 (binary 101) is upper x, lower y, upper z.
void DenseCloudIterator::halve(box3d& box, int32_t octant) {
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (box.min[axis] + box.max[axis]) / 2;
        if (octant & (1 << axis))
            box.min[axis] = centre;
        else
            box.max[axis] = centre;
    }
}

// One step in pre-order: down to the first child if there is one, else to the next sibling,
// climbing until an ancestor has one left. The stack holds the ancestors with their boxes, so
// nothing has to be computed backwards on the way up.
void DenseCloudIterator::next() {
    if (!valid())
        return;
    const std::vector<DenseNode>& nodes = cloud_->nodes();
    // A set skip_ leaves out the subtree of the current node for this one step.
    if (!skip_) {
        const DenseNode& current = nodes[static_cast<size_t>(node_)];
        for (int32_t k = 0; k < 8; ++k) {
            if (current.children[k] < 0)
                continue;
            stack_.push_back({node_, child_, box_});
            halve(box_, k);
            child_ = k;
            node_ = current.children[k];
            return;
        }
    }
    skip_ = false;
    while (!stack_.empty()) {
        const State parent = stack_.back();
        const DenseNode& parentNode = nodes[static_cast<size_t>(parent.node)];
        // Siblings are looked for after the octant just left. When there are none, the parent
        // becomes the current node and its own octant number is where the next round resumes.
        for (int32_t k = child_ + 1; k < 8; ++k) {
            if (parentNode.children[k] < 0)
                continue;
            // A sibling's box is cut from the parent's box, as box_ has already been halved for
            // the node being left.
            box_ = parent.box;
            halve(box_, k);
            child_ = k;
            node_ = parentNode.children[k];
            return;
        }
        stack_.pop_back();
        node_ = parent.node;
        child_ = parent.child;
        box_ = parent.box;
    }
    // The stack ran empty, so the walk has come back past the root and the iterator turns invalid.
    node_ = -1;
    child_ = -1;
}

// Moves on to the next node of the given level, at least one step even when it already stands on
// that level. A negative level means the deepest, depth - 1.
void DenseCloudIterator::nextAtLevel(int32_t level) {
    if (level < 0)
        level = cloud_->depth() - 1;
    do {
        // Nothing below the wanted level can be on it.
        if (this->level() >= level)
            skip_ = true;
        next();
    } while (valid() && this->level() != level);
}

// The octant numbers from the root down, one char per level with the raw values 0 to 7, not
// digits. The root's path is empty, the same as that of an invalid iterator, so callers must ask
// valid() to tell them apart.
std::string DenseCloudIterator::path() const {
    std::string path;
    if (!valid())
        return path;
    // The first stack entry is the root, which has no octant, so the loop starts at 1. For child 5
    // of the root's child 3 the stack holds the root and node 3, and child_ is 5: the path is 3,
    // 5.
    for (size_t i = 1; i < stack_.size(); ++i)
        path.push_back(static_cast<char>(stack_[i].child));
    if (!stack_.empty())
        path.push_back(static_cast<char>(child_));
    return path;
}

uint64_t DenseCloudIterator::pointCount() const {
    return valid() ? cloud_->nodes()[static_cast<size_t>(node_)].count : 0;
}

const DensePoint* DenseCloudIterator::points() const {
    if (!valid())
        return nullptr;
    // The pointer leads into the cloud's own array and goes stale once that array is replaced or
    // grows.
    return cloud_->points().data() + cloud_->nodes()[static_cast<size_t>(node_)].first;
}

// The index counts from the node's first point and must be below pointCount(); it is not checked
// here.
bool DenseCloudIterator::isPointValid(uint64_t i) const {
    return valid() && !points()[i].removed();
}

// The cell edge doubles with each level up from the deepest. At depth 4 the root's cells are 2^3 =
// 8 times the cloud's cell size, and those at level 3 are exactly that size.
vector3d DenseCloudIterator::cellSize() const {
    const double scale = std::ldexp(1.0, cloud_->depth() - level() - 1);
    return scale * cloud_->cellSize();
}

// Decodes the stored cell numbers to cloud coordinates, giving the lower corner of the cell. With
// a box starting at 10 and a step of 0.5, a stored x of 6 becomes 13.
vector3d DenseCloudIterator::point(uint64_t i) const {
    if (!valid())
        return {};
    const DensePoint& p = points()[i];
    const vector3d step = cellSize();
    return {box_.min.x + p.x * step.x, box_.min.y + p.y * step.y, box_.min.z + p.z * step.z};
}

// ---- DenseCloud ----

namespace {

// Can be built by make_shared and as a local variable. The temporary clouds in merge and addPoints
// are of this type and go without the self_ that create() sets.
struct MakeSharedDenseCloud : DenseCloud {};

// Writes the diagonal alone and relies on a new matrix4d being zero elsewhere.
matrix4d identity4() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1.0;
    return m;
}

}  // namespace

// Shared by all clouds; the pointer sent along tells listeners which one changed.
sigslot::signal<DenseCloud*> DenseCloud::modified;
sigslot::signal<DenseCloud*> DenseCloud::selChanged;

// Starts with an identity transform, so that cloud and chunk coordinates agree until another is
// set, and with metadata present, which copy() clones without asking for null.
DenseCloud::DenseCloud() : transform_(identity4()), meta_(std::make_shared<MetaData>()) {}

DenseCloud::~DenseCloud() = default;

std::shared_ptr<DenseCloud> DenseCloud::create() {
    std::shared_ptr<DenseCloud> cloud = std::make_shared<MakeSharedDenseCloud>();
    // The owning pointer exists only after construction, so self_ cannot be set in the
    // constructor.
    cloud->self_ = cloud;
    return cloud;
}

// The root spans 256 of its own cells per axis, each 2^(depth - 1) cloud cells wide. Depth 3 with
// cells of 0.5 gives 256 * 4 * 0.5 = 512.
vector3d DenseCloud::rootSide() const {
    return std::ldexp(256.0, depth_ - 1) * cellSize_;
}

// Counts the leaves alone, as the points of inner nodes stand for the levels above them and would
// be counted again. Removed points stay in the array but not in the count.
void DenseCloud::updatePointCount() {
    uint64_t count = 0;
    for (const DenseNode& node : nodes_) {
        if (!node.isLeaf())
            continue;
        for (uint64_t i = 0; i < node.count; ++i)
            count += points_[node.first + i].removed() ? 0 : 1;
    }
    pointCount_ = count;
}

// Starts an empty grid at the box's lower corner, doubling the root's side until it covers the
// longest edge. For an edge of 1000 and a resolution of 1 the side goes 256, 512, 1024, giving
// depth 3 and the result 1024. At the depth limit the returned side can still be shorter than the
// box.
double DenseCloud::reset(const box3d& box, double resolution) {
    double largest = 0;
    for (int axis = 0; axis < 3; ++axis)
        largest = std::max(largest, box.max[axis] - box.min[axis]);
    int32_t depth = 1;
    double side = 256 * resolution;
    // A zero resolution would never grow by doubling and would run to the depth limit; with an
    // unusable value the depth stays 1.
    if (resolution > 0 && std::isfinite(resolution)) {
        while (side < largest && depth < kMaxDenseCloudDepth) {
            side *= 2;
            ++depth;
        }
    }
    setGrid(box.min, {resolution, resolution, resolution}, depth);
    return side;
}

// Stored coordinates mean something only in the grid they were made for, so the points and nodes
// go when it changes.
void DenseCloud::setGrid(const vector3d& origin, const vector3d& cellSize, int32_t depth) {
    origin_ = origin;
    cellSize_ = cellSize;
    depth_ = std::min(std::max(depth, 1), kMaxDenseCloudDepth);
    points_.clear();
    nodes_.clear();
}

// Builds the tree in the grid set before. With fillLevels off, this method itself neither fills
// the inner nodes nor refreshes the point count.
bool DenseCloud::buildFrom(const std::vector<DenseInputPoint>& input, bool fillLevels,
                           const std::function<void()>& heard) {
    buildDenseOctree(*this, input, heard);
    if (fillLevels) {
        buildDenseCloudLevels(*this, heard);
        updatePointCount();
    }
    return true;
}

// Appends a node and links it to its parent by following the path from node 0. The root must come
// first and each parent before its children, as in a pre-order walk. For the path 3, 5 it enters
// child 3 of the root and sets that node's child 5.
void DenseCloud::insertNode(const std::string& path, uint64_t first, uint64_t count) {
    const int32_t index = static_cast<int32_t>(nodes_.size());
    DenseNode node;
    node.first = first;
    node.count = count;
    nodes_.push_back(node);
    if (path.empty())
        return;
    // The very first node has no root above it, so a non-empty path finds no parent then.
    int32_t parent = index == 0 ? -1 : 0;
    for (size_t i = 0; i + 1 < path.size() && parent >= 0; ++i) {
        const auto step = static_cast<unsigned char>(path[i]);
        parent = step < 8 ? nodes_[static_cast<size_t>(parent)].children[step] : -1;
    }
    const auto last = static_cast<unsigned char>(path.back());
    // The node is already in the list at this point and stays there unlinked, out of the
    // iterator's reach.
    if (parent < 0 || last >= 8) {
        std::cout << "missing leaf node" << std::endl;
        return;
    }
    nodes_[static_cast<size_t>(parent)].children[last] = index;
}

// Joins two trees by walking both in pre-order at once, like merging sorted lists. Both grids must
// be exactly equal, or the stored coordinates would mean different places; otherwise it returns
// false with nothing changed.
bool DenseCloud::merge(const DenseCloud& other) {
    if (!(origin_ == other.origin_) || !(cellSize_ == other.cellSize_) || depth_ != other.depth_)
        return false;
    // The old tree is walked from a cloud of its own, which also makes merging a cloud with
    // itself safe.
    MakeSharedDenseCloud old;
    old.origin_ = origin_;
    old.cellSize_ = cellSize_;
    old.depth_ = depth_;
    old.points_.swap(points_);
    old.nodes_.swap(nodes_);
    const DenseCloud& incoming = &other == this ? static_cast<const DenseCloud&>(old) : other;

    DenseCloudIterator a(incoming);
    DenseCloudIterator b(old);
    while (a.valid() || b.valid()) {
        const std::string pathA = a.path();
        const std::string pathB = b.path();
        // Comparing paths as strings gives the pre-order, since a parent's path is a prefix of its
        // children's and sorts first. The smaller path is taken, and equal paths are taken from
        // both. With children 1 in a and 0 in b, the output is the joint root, then 0, then 1.
        const bool takeA = a.valid() && (!b.valid() || pathA <= pathB);
        const bool takeB = b.valid() && (!a.valid() || pathB <= pathA);
        const uint64_t first = points_.size();
        if (takeA)
            points_.insert(points_.end(), a.points(), a.points() + a.pointCount());
        if (takeB)
            points_.insert(points_.end(), b.points(), b.points() + b.pointCount());
        // Points from both sides lie one after the other, so a node found in both trees still has
        // a single unbroken range. Parents come before children here, as insertNode needs.
        insertNode(takeA ? pathA : pathB, first, points_.size() - first);
        if (takeA)
            a.next();
        if (takeB)
            b.next();
    }
    updatePointCount();
    return true;
}

// New points get a tree of their own in this cloud's grid, which makes the grid check in merge
// pass. An empty cloud is built directly.
bool DenseCloud::addPoints(const std::vector<DenseInputPoint>& input) {
    if (points_.empty())
        return buildFrom(input, true);
    MakeSharedDenseCloud part;
    part.setGrid(origin_, cellSize_, depth_);
    part.buildFrom(input, true);
    return merge(part);
}

void DenseCloud::buildLevels() {
    buildDenseCloudLevels(*this);
}

namespace {

// The cell of a point in its leaf's grid with the levels interleaved from the top, so that the
// order of codes is the depth-first order of the cells.
uint32_t denseCellCode(const DensePoint& p) {
    // Bit k of x, y and z goes to bits 3k, 3k + 1 and 3k + 2, the same axis order as in halve. The
    // cell (1, 0, 1) becomes 5 and (0, 2, 0) becomes 16; eight bits per axis fill 24 bits.
    uint32_t code = 0;
    for (int k = 0; k < 8; ++k)
        code |= (uint32_t((p.x >> k) & 1) << (3 * k)) | (uint32_t((p.y >> k) & 1) << (3 * k + 1)) |
                (uint32_t((p.z >> k) & 1) << (3 * k + 2));
    return code;
}

// The live points of one deepest leaf, one per cell in code order, then its removed points.
uint64_t appendOnePerCell(const DensePoint* points, uint64_t count, std::vector<DensePoint>& out) {
    std::vector<std::pair<uint32_t, uint64_t>> cells;
    cells.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i)
        if (!points[i].removed())
            cells.emplace_back(denseCellCode(points[i]), i);
    // The stable sort leaves points of the same cell in stored order, so the earliest one is kept.
    // Codes 5, 2, 5 give the point of cell 2, then the first of cell 5, with one dropped.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const std::pair<uint32_t, uint64_t>& a, const std::pair<uint32_t, uint64_t>& b) {
                         return a.first < b.first;
                     });
    uint64_t dropped = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        if (c > 0 && cells[c].first == cells[c - 1].first) {
            ++dropped;
            continue;
        }
        out.push_back(points[cells[c].second]);
    }
    // Removed points are neither thinned nor counted as dropped, and do not take the place of a
    // live point in their cell.
    for (uint64_t i = 0; i < count; ++i)
        if (points[i].removed())
            out.push_back(points[i]);
    return dropped;
}

}  // namespace

// Thins the leaves of the deepest level to one live point per cell and returns how many points
// went. Leaves higher up are copied unchanged, and inner nodes are refilled from the result.
uint64_t DenseCloud::keepOnePointPerCell(const std::function<void()>& heard) {
    constexpr uint64_t kPointsPerReport = 1 << 18;
    // The level is known to the iterator, not to the loop over nodes_ below, so it is noted in
    // advance. Unlinked nodes keep 0.
    std::vector<uint8_t> deepest(nodes_.size(), 0);
    for (DenseCloudIterator it(*this); it.valid(); it.next())
        deepest[static_cast<size_t>(it.node())] = it.level() == depth_ - 1;
    std::vector<DensePoint> kept;
    kept.reserve(points_.size());
    // The nodes take their new ranges once every leaf is done, so that a throw from heard in
    // this pass leaves the cloud as it was.
    std::vector<std::pair<uint64_t, uint64_t>> ranges(nodes_.size());
    uint64_t dropped = 0;
    uint64_t unreported = 0;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const DenseNode& node = nodes_[i];
        const uint64_t first = kept.size();
        if (node.isLeaf() && deepest[i])
            dropped += appendOnePerCell(points_.data() + node.first, node.count, kept);
        else if (node.isLeaf())
            kept.insert(kept.end(), points_.begin() + static_cast<int64_t>(node.first),
                        points_.begin() + static_cast<int64_t>(node.first + node.count));
        // Inner nodes pass through with an empty range until the levels are rebuilt.
        ranges[i] = {first, kept.size() - first};
        // Counts the points read, not those kept, so that heard is called at a steady pace even
        // where much is dropped.
        unreported += node.count;
        if (heard && unreported >= kPointsPerReport) {
            unreported = 0;
            heard();
        }
    }
    // Points move to new indices from here on, so no earlier step can be undone afterwards.
    undoStack_.clear();
    redoStack_.clear();
    for (size_t i = 0; i < nodes_.size(); ++i) {
        nodes_[i].first = ranges[i].first;
        nodes_[i].count = ranges[i].second;
    }
    // The ranges and the array must change together before heard runs again, as each is
    // meaningless without the other.
    points_.swap(kept);
    if (heard)
        heard();
    buildDenseCloudLevels(*this, heard);
    updatePointCount();
    return dropped;
}

// Drops the live points outside the region, then the leaves this empties and the inner nodes left
// with no child. Returns the number of points dropped; a null region drops none.
uint64_t DenseCloud::cropToRegion(const Region& region) {
    if (region.isNull())
        return 0;
    // The linked nodes in pre-order with the visit of their parent, and the points that go.
    struct Visit {
        int32_t node;
        int32_t parent;
        int32_t child;
        bool keep;
    };
    std::vector<Visit> visits;
    std::vector<int32_t> lastAtLevel;
    std::vector<uint8_t> outside(points_.size(), 0);
    uint64_t dropped = 0;
    for (DenseCloudIterator it(*this); it.valid(); it.next()) {
        const size_t level = static_cast<size_t>(it.level());
        // In pre-order the parent of a node is the latest visit one level up. Resizing also
        // forgets deeper entries left from an earlier branch.
        lastAtLevel.resize(level + 1);
        const int32_t parent = level == 0 ? -1 : lastAtLevel[level - 1];
        lastAtLevel[level] = static_cast<int32_t>(visits.size());
        const DenseNode& node = nodes_[static_cast<size_t>(it.node())];
        // Removed points count as staying, since they are not tested against the region. A leaf of
        // five with two removed and three live points outside ends at 2 and is kept.
        uint64_t left = node.count;
        if (node.isLeaf())
            for (uint64_t i = 0; i < node.count; ++i)
                if (it.isPointValid(i) &&
                    !region.contains(transformPointProjective(transform_, it.point(i)))) {
                    outside[static_cast<size_t>(node.first + i)] = 1;
                    --left;
                    ++dropped;
                }
        // Inner nodes are settled from their children below; a leaf goes once it is emptied.
        visits.push_back(
            {it.node(), parent, it.childNumber(), node.isLeaf() && (left > 0 || node.count == 0)});
    }
    // Nothing to drop: the tree and the undo steps stay as they are.
    if (dropped == 0)
        return 0;

    // Children come after their parents: one backward sweep settles every inner node.
    std::vector<uint8_t> anyChildKept(visits.size(), 0);
    for (size_t v = visits.size(); v-- > 0;) {
        Visit& visit = visits[v];
        // The root has no parent and is kept even when everything else goes, leaving a tree of one
        // empty node.
        visit.keep = visit.keep || anyChildKept[v] != 0 || visit.parent < 0;
        if (visit.keep && visit.parent >= 0)
            anyChildKept[static_cast<size_t>(visit.parent)] = 1;
    }

    // The inner nodes start empty: buildLevels fills them from what stays.
    std::vector<DenseNode> keptNodes;
    std::vector<DensePoint> keptPoints;
    // An upper bound, as the points of inner nodes are not copied.
    keptPoints.reserve(points_.size() - dropped);
    std::vector<int32_t> newIndex(visits.size(), -1);
    for (size_t v = 0; v < visits.size(); ++v) {
        const Visit& visit = visits[v];
        if (!visit.keep)
            continue;
        const DenseNode& old = nodes_[static_cast<size_t>(visit.node)];
        DenseNode node;
        node.first = keptPoints.size();
        if (old.isLeaf())
            for (uint64_t j = old.first; j < old.first + old.count; ++j)
                if (!outside[static_cast<size_t>(j)])
                    keptPoints.push_back(points_[static_cast<size_t>(j)]);
        node.count = keptPoints.size() - node.first;
        newIndex[v] = static_cast<int32_t>(keptNodes.size());
        if (visit.parent >= 0) {
            // A kept node has a kept parent, and that parent came earlier in the list, so its new
            // index is already known.
            const int32_t parent = newIndex[static_cast<size_t>(visit.parent)];
            keptNodes[static_cast<size_t>(parent)].children[visit.child] = newIndex[v];
        }
        keptNodes.push_back(node);
    }
    undoStack_.clear();
    redoStack_.clear();
    nodes_.swap(keptNodes);
    points_.swap(keptPoints);
    buildLevels();
    updatePointCount();
    return dropped;
}

// The iterator starts at the root, which is the answer for level 0; other levels need a first
// move. A level without nodes gives an invalid iterator.
DenseCloudIterator DenseCloud::beginNodes(int32_t level) const {
    DenseCloudIterator it(*this);
    const int32_t wanted = level < 0 ? depth_ - 1 : level;
    if (it.valid() && it.level() != wanted)
        it.nextAtLevel(wanted);
    return it;
}

namespace dense_cloud_bounds {

// The box of the live points inside the region (chunk coordinates) mapped by toOutput, from
// the first level with more than 1000 of them, else the deepest.
template <class ToOutput>
box3d boundsOf(const DenseCloud& cloud, const Region* region, ToOutput toOutput) {
    // Cloud to chunk coordinates as s·R·p + t, the similarity the transform stands for.
    const matrix4d& transform = cloud.transform();
    const double s = matrixScale(transform);
    const matrix3d R = rotationWithoutScale(transform);
    // Dividing by the corner element takes out the homogeneous scale of the matrix.
    const vector3d t = (1.0 / transform(3, 3)) * vector3d{transform(0, 3), transform(1, 3), transform(2, 3)};
    box3d box = box3d::empty();
    for (int32_t level = 0; level < cloud.depth(); ++level) {
        // Each level starts afresh, so the box comes from one level alone and stays empty when no
        // point qualifies.
        box = box3d::empty();
        uint64_t counted = 0;
        for (DenseCloudIterator it = cloud.beginNodes(level); it.valid(); it.nextAtLevel(level)) {
            for (uint64_t i = 0; i < it.pointCount(); ++i) {
                if (!it.isPointValid(i))
                    continue;
                vector3d rotated;
                transformVector3(R, it.point(i), false, rotated);
                const vector3d chunkPoint = s * rotated + t;
                if (region && !region->isNull() && !region->contains(chunkPoint))
                    continue;
                extendBox(box, toOutput(chunkPoint));
                ++counted;
            }
        }
        // Upper levels are cheap to read and serve as a sample. With 400 points counted at level 0
        // and 1500 at level 1, the box is that of level 1.
        if (counted > 1000)
            break;
    }
    return box;
}

}  // namespace dense_cloud_bounds

box3d DenseCloud::boundsOf(const WorldTransform& world, const Region* region) const {
    // The projected form goes through the projection: its matrix alone gives geocentric boxes.
    return dense_cloud_bounds::boundsOf(*this, region, [&](const vector3d& p) { return world.toWorld(p); });
}

box3d DenseCloud::boundsOf(const matrix4d& world, const Region* region) const {
    return dense_cloud_bounds::boundsOf(
        *this, region, [&](const vector3d& p) { return transformPointProjective(world, p); });
}

// Copies points, nodes and appearance, and clones the metadata so that edits to one cloud's do not
// reach the other. The path, frame and undo steps are not carried over.
std::shared_ptr<DenseCloud> DenseCloud::copy() const {
    std::shared_ptr<DenseCloud> cloud = create();
    cloud->origin_ = origin_;
    cloud->cellSize_ = cellSize_;
    cloud->depth_ = depth_;
    cloud->transform_ = transform_;
    cloud->points_ = points_;
    cloud->nodes_ = nodes_;
    cloud->pointCount_ = pointCount_;
    cloud->hasColors_ = hasColors_;
    cloud->color_ = color_;
    cloud->meta_ = meta_->clone();
    return cloud;
}

// Reads the points on first need and returns true at once when they are present. A failure is kept
// for loadRefusal(), and a later call tries again.
bool DenseCloud::load(ProgressCallback* progress) {
    if (isLoaded())
        return true;
    // Threads that find the cloud unloaded at once read the file once.
    MutexLock lock(mutexPool().mutexFor(this));
    // Another thread may have finished the load while this one waited for the lock.
    if (isLoaded())
        return true;
    const std::string file = projectDataPath(path_, projectFolder_);
    bool began = false, refused = false;
    std::string refusal;
    const bool ok = !file.empty() && readLate(
                                         frame(), path_, "dense cloud",
                                         [&](const LateReadCheck& whole) {
                                             // Tells a refusal before the read, where this
                                             // function never runs, from a reader's failure. A
                                             // file that read well can still be refused by whole()
                                             // afterwards.
                                             began = true;
                                             if (fileExtensionLower(file) == ".oc3"
                                                     ? !PointsReaderOC3().readFile(*this, file, progress)
                                                     : !PointsReaderOCT().readFile(*this, file, progress))
                                                 return false;
                                             refused = !whole();
                                             return !refused;
                                         },
                                         &refusal);
    // Refused before the read or after it (another save's cloud, read beside this document's
    // frame): the reason is printed.
    if (!file.empty() && (!began || refused)) {
        // Only a refusal after the read has points to discard.
        if (refused)
            clear();
        loadRefusal_ = refusal;
        return false;
    }
    if (!ok) {
        // A reader that failed midway leaves part of the file behind: the cloud stays empty and
        // not loaded, so nothing takes it for the whole cloud or saves it over the file.
        clear();
        const std::string reason = file.empty() ? "the path leads out of the project folder " + projectFolder_
                                   : isFolderAt(file) ? kFolderInPlaceOfFile
                                   : !utf8::ifstream(file.c_str(), std::ios_base::in | std::ios_base::binary)
                                       ? "the file cannot be opened"
                                       : "the file does not hold the whole cloud its header declares";
        const std::string line = "can't load dense cloud: " + path_ + ": " + reason;
        std::cout << line << std::endl;
        // For a job that fails for want of it (a farm's batch): the file and its fault.
        noteFileRefusal(line);
        loadRefusal_ = line;
        return false;
    }
    loadRefusal_.clear();
    modified_ = false;
    // Comes last because isLoaded() is also asked without the lock: a yes must mean that the
    // points are in place.
    setLoaded(true);
    return true;
}

std::string DenseCloud::loadRefusal() const {
    // The same lock that load holds, so a call during a load waits for its outcome.
    MutexLock lock(mutexPool().mutexFor(this));
    return loadRefusal_;
}

// Writes the format the extension names, .oc3 or else the other one, after making the folder. A
// path leading out of the project folder is refused with false.
bool DenseCloud::save(ProgressCallback* progress) {
    const std::string file = projectDataPath(path_, projectFolder_);
    if (file.empty())
        return false;
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0)
        FileTransaction::makeFolder(file.substr(0, slash));
    bool ok;
    if (fileExtensionLower(file) == ".oc3")
        ok = PointsWriterOC3().writeFile(*this, file, progress);
    else
        ok = PointsWriterOCT().writeFile(*this, file, progress);
    // Cleared once the file is in place: within a save's transaction, at its commit.
    if (ok)
        FileTransaction::whenCommitted([this] { modified_ = false; });
    return ok;
}

// Swapping with empty vectors gives the memory back, which vector's clear() need not do. The grid,
// transform and point count remain.
void DenseCloud::clear() {
    std::vector<DensePoint>().swap(points_);
    std::vector<DenseNode>().swap(nodes_);
    undoStack_.clear();
    redoStack_.clear();
}

// Unsaved changes are lost with no more than a warning.
bool DenseCloud::unload() {
    if (modified_)
        std::cout << "warning: unloading modified dense cloud" << std::endl;
    clear();
    setLoaded(false);
    return true;
}

void DenseCloud::setFrame(const std::weak_ptr<Frame>& frame) {
    // Two weak pointers share an owner when neither orders before the other. This works for
    // expired ones too, where comparing locked pointers would see only null.
    if (!frame_.owner_before(frame) && !frame.owner_before(frame_))
        return;
    frame_ = frame;
}

std::shared_ptr<Chunk> DenseCloud::chunk() const {
    const std::shared_ptr<Frame> owner = frame();
    return owner ? owner->chunk() : nullptr;
}

// Returns the earlier state, so that nested callers can put back what they found instead of
// unblocking too soon.
bool DenseCloud::blockSignals(bool block) {
    const bool previous = signalsBlocked_;
    signalsBlocked_ = block;
    return previous;
}

// A signal raised while blocked is dropped, not sent later.
void DenseCloud::emitModified() {
    if (!signalsBlocked_)
        modified.emit(this);
}

void DenseCloud::emitSelChanged() {
    if (!signalsBlocked_)
        selChanged.emit(this);
}
