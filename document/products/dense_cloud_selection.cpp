/*
 * Stores which cells of a dense cloud's octree are selected as a pre-order byte tree, and builds,
 * combines and reads such trees. An entry of 0 is a wholly selected cell, another value is a mask
 * of the child octants whose entries follow in ascending order, and an empty tree selects nothing.
 * Trees are filled either by testing point positions against a shape or by classifying projected
 * boxes. Set operations write a new tree and swap it in. Readers use a cursor that jumps to any
 * path or an iterator that moves forward, then follow a point's coordinate bits below its node.
 */
#include "document/products/dense_cloud_selection.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/records/frame_base.h"
#include "document/tie_points/view_projection.h"

namespace {

using Tree = std::vector<uint8_t>;

int popcount8(uint8_t b) {
    return __builtin_popcount(b);
}

// Position after each entry's subtree. Entries after a complete root, and subtrees cut short,
// end at the tree's size, so that a damaged tree can never send a reader past it.
std::vector<uint64_t> subtreeEnds(const Tree& t) {
    const uint64_t n = t.size();
    // Starting from the tree's size gives entries that are not closed by the loop their end
    // without a second pass.
    std::vector<uint64_t> ends(n, n);
    struct Open {
        uint64_t entry;
        int remaining;
    };
    std::vector<Open> stack;
    for (uint64_t i = 0; i < n; ++i) {
        // The root's subtree is complete, so any further bytes do not belong to the tree.
        if (i > 0 && stack.empty())
            break;
        if (!stack.empty())
            --stack.back().remaining;
        stack.push_back({i, popcount8(t[i])});
        // One finished entry may finish its parents too. For {0x81, 0, 0} the entry at 1 ends at
        // 2, and the entry at 2 ends at 3 and closes the root there as well, giving {3, 2, 3}.
        while (!stack.empty() && stack.back().remaining == 0) {
            ends[stack.back().entry] = i + 1;
            stack.pop_back();
        }
    }
    return ends;
}

// A tree with its subtree ends, for the recursive set operations.
struct Indexed {
    const Tree& t;
    std::vector<uint64_t> ends;
    explicit Indexed(const Tree& tree) : t(tree), ends(subtreeEnds(tree)) {}

    // Position of child k, or npos when the entry is whole or lacks that bit. It steps over the
    // subtrees of the lower children: in {0x81, 0, 0}, child 7 starts at 1, passes child 0 and
    // lands on 2.
    uint64_t child(uint64_t at, int k) const {
        if (at >= t.size() || t[at] == 0 || !(t[at] & (1u << k)))
            return DenseCloudSelectionCursor::npos;
        uint64_t pos = at + 1;
        for (int j = 0; j < k && pos < t.size(); ++j)
            if (t[at] & (1u << j))
                pos = ends[pos];
        return pos < t.size() ? pos : DenseCloudSelectionCursor::npos;
    }
    // A subtree holds no positions, so its bytes can be copied to any place in another tree.
    void copy(uint64_t at, Tree& out) const {
        out.insert(out.end(), t.begin() + static_cast<int64_t>(at),
                   t.begin() + static_cast<int64_t>(ends[at]));
    }
};

// Replaces a mask entry written at `at` by 0 when all eight children are wholly selected.
void collapse(Tree& out, uint64_t at) {
    // Nine bytes from the mask to the end of the output mean eight children of one byte each. The
    // call thus has to come right after the last child is written, with nothing behind it.
    const bool allWhole =
        out.size() == at + 9 && out[at] == 0xFF &&
        std::all_of(out.begin() + static_cast<int64_t>(at) + 1, out.end(), [](uint8_t b) { return b == 0; });
    if (allWhole) {
        out.resize(at + 1);
        out[at] = 0;
    }
}

// Each operation appends the encoding of its result to out and returns false (appending nothing)
// when the result selects nothing.
bool unite(const Indexed& a, uint64_t i, const Indexed& b, uint64_t j, Tree& out) {
    // A whole cell on either side covers whatever the other one holds, so neither subtree needs to
    // be read.
    if (a.t[i] == 0 || b.t[j] == 0) {
        out.push_back(0);
        return true;
    }
    const uint64_t at = out.size();
    // Holds the place of the mask, which is known only after the children have been appended
    // behind it.
    out.push_back(0);
    uint8_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t ai = a.child(i, k);
        const uint64_t bj = b.child(j, k);
        if (ai != DenseCloudSelectionCursor::npos && bj != DenseCloudSelectionCursor::npos)
            unite(a, ai, b, bj, out);
        else if (ai != DenseCloudSelectionCursor::npos)
            a.copy(ai, out);
        else if (bj != DenseCloudSelectionCursor::npos)
            b.copy(bj, out);
        else
            continue;
        mask = static_cast<uint8_t>(mask | (1u << k));
    }
    out[at] = mask;
    collapse(out, at);
    return true;
}

// Swaps selected and unselected below one entry: a whole cell gives nothing, an absent child
// becomes whole, and a partly selected child is worked out recursively. {0x01, 0} becomes 0xFE
// followed by seven zeros.
bool complement(const Indexed& a, uint64_t i, Tree& out) {
    if (a.t[i] == 0)
        return false;
    const uint64_t at = out.size();
    out.push_back(0);
    uint8_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t ai = a.child(i, k);
        bool present;
        if (ai == DenseCloudSelectionCursor::npos) {
            out.push_back(0);
            present = true;
        } else {
            present = complement(a, ai, out);
        }
        if (present)
            mask = static_cast<uint8_t>(mask | (1u << k));
    }
    // A mask of 0 would read as a wholly selected cell, so an empty result has to be taken out of
    // the output and reported as false.
    if (mask == 0) {
        out.resize(at);
        return false;
    }
    out[at] = mask;
    collapse(out, at);
    return true;
}

// What a selects and b does not. A whole b leaves nothing, a whole a leaves the complement of b,
// and children absent from a stay absent.
bool difference(const Indexed& a, uint64_t i, const Indexed& b, uint64_t j, Tree& out) {
    if (b.t[j] == 0)
        return false;
    if (a.t[i] == 0)
        return complement(b, j, out);
    const uint64_t at = out.size();
    out.push_back(0);
    uint8_t mask = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t ai = a.child(i, k);
        if (ai == DenseCloudSelectionCursor::npos)
            continue;
        const uint64_t bj = b.child(j, k);
        bool present = true;
        // Nothing is subtracted from this child, so its subtree is kept byte for byte.
        if (bj == DenseCloudSelectionCursor::npos)
            a.copy(ai, out);
        else
            present = difference(a, ai, b, bj, out);
        if (present)
            mask = static_cast<uint8_t>(mask | (1u << k));
    }
    if (mask == 0) {
        out.resize(at);
        return false;
    }
    out[at] = mask;
    return true;
}

// The octant of a point's cell at step t below its node (t = 0 is the node's child level).
int cellOctant(uint32_t code, int t) {
    return static_cast<int>((code >> (21 - 3 * t)) & 7);
}

// Interleaves the bits of the byte coordinates, highest first: three bits per level.
uint32_t cellCode(const DensePoint& p) {
    uint32_t code = 0;
    for (int t = 0; t < 8; ++t) {
        const int bit = 7 - t;
        const uint32_t octant = ((p.x >> bit) & 1u) | (((p.y >> bit) & 1u) << 1) | (((p.z >> bit) & 1u) << 2);
        code |= octant << (21 - 3 * t);
    }
    return code;
}

// Encodes the cells of sorted, unique codes below a node, at step t of `steps`: the eight steps
// of the byte coordinates, then child 0 down to the last level.
void encodeCells(const std::vector<uint32_t>& codes, size_t first, size_t last, int t, int steps, Tree& out) {
    if (t == steps) {
        out.push_back(0);
        return;
    }
    // The byte coordinates have no more bits here. The remaining levels are a chain of masks with
    // child 0 alone, and selectTileByClasses follows the same chain when it reads.
    if (t >= 8) {
        out.push_back(1);
        encodeCells(codes, first, last, t + 1, steps, out);
        return;
    }
    const uint64_t at = out.size();
    out.push_back(0);
    uint8_t mask = 0;
    for (size_t i = first; i < last;) {
        const int k = cellOctant(codes[i], t);
        size_t j = i;
        while (j < last && cellOctant(codes[j], t) == k)
            ++j;
        mask = static_cast<uint8_t>(mask | (1u << k));
        encodeCells(codes, i, j, t + 1, steps, out);
        i = j;
    }
    out[at] = mask;
    collapse(out, at);
}

enum BoxCoverage { Outside, Inside, Partly };

struct ProjectedPoint {
    double x, y, depth;
    bool front;  // positive homogeneous w
};

// Divides by w whatever its sign; front tells classify() whether the window position of a corner
// can be used.
ProjectedPoint toWindow(const matrix4d& M, const vector3d& p) {
    double h[4];
    for (int r = 0; r < 4; ++r)
        h[r] = M(r, 0) * p.x + M(r, 1) * p.y + M(r, 2) * p.z + M(r, 3);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3], h[3] > 0};
}

// The window matrix gives depths from -1 to 1. A depth that is not a number fails both comparisons
// and counts as out of range.
bool inDepthRange(double depth) {
    return depth >= -1 && depth <= 1;
}

// Carries the inputs of one fill through the recursion. It holds references, so it must not
// outlive the call that made it.
struct Filler {
    const DenseCloudSelection::Selector& shape;
    const DenseCloud& cloud;
    const matrix4d& window;
    int32_t selectionDepth;

    // Decides for a whole box from its eight projected corners. Partly is the answer in every
    // doubtful case; it costs a closer look at the children and points but settles nothing
    // wrongly.
    BoxCoverage classify(const box3d& box) const {
        double x0, y0, x1, y1;
        shape.bounds(x0, y0, x1, y1);
        bool allFront = true, allInside = true, allNear = true, allFar = true;
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        for (int c = 0; c < 8; ++c) {
            const vector3d corner{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                                  (c & 4) ? box.max.z : box.min.z};
            const ProjectedPoint w = toWindow(window, corner);
            allFront = allFront && w.front;
            allNear = allNear && w.depth < -1;
            allFar = allFar && w.depth > 1;
            allInside = allInside && inDepthRange(w.depth) && shape.contains(w.x, w.y);
            minX = std::min(minX, w.x);
            maxX = std::max(maxX, w.x);
            minY = std::min(minY, w.y);
            maxY = std::max(maxY, w.y);
        }
        // Projective maps keep a box in front of the eye convex, so its corners decide.
        if (!allFront)
            return Partly;
        // Rejects the box when it lies wholly before or beyond the depth range, or when its window
        // bounds miss those of the shape.
        if (allNear || allFar || maxX < x0 || minX > x1 || maxY < y0 || minY > y1)
            return Outside;
        // With a shape that is not convex, such as a mask with a hole, all corners can be inside
        // while part of the box is not.
        return allInside && shape.convex() ? Inside : Partly;
    }

    // The node's own points that the shape holds, as a tree below the node; false for none.
    bool encodeOwnPoints(int32_t node, const box3d& box, int32_t level, Tree& out) const {
        const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
        // One byte step equals the cell size at level depth - 1 and doubles with each level up. In
        // a cloud of depth 3 a step at the root is 4 cells.
        const double scale = std::ldexp(1.0, cloud.depth() - level - 1);
        const vector3d step = scale * cloud.cellSize();
        std::vector<uint32_t> codes;
        for (uint64_t i = 0; i < n.count; ++i) {
            const DensePoint& p = cloud.points()[n.first + i];
            const vector3d pos{box.min.x + p.x * step.x, box.min.y + p.y * step.y, box.min.z + p.z * step.z};
            const ProjectedPoint w = toWindow(window, pos);
            if (inDepthRange(w.depth) && shape.contains(w.x, w.y))
                codes.push_back(cellCode(p));
        }
        if (codes.empty())
            return false;
        // Several points can share a cell, and encodeCells needs each code once and in order.
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        // The tree reaches the last level of the selection. With a cloud of depth 2 the selection
        // depth is 10, so a point of the root gets 9 steps and one at level 1 gets 8.
        encodeCells(codes, 0, codes.size(), 0, selectionDepth - 1 - level, out);
        return true;
    }

    // Appends the selection of a node and everything below it, or returns false and appends
    // nothing. A box inside the shape becomes a single 0 without a visit to its children.
    bool fillNode(int32_t node, const box3d& box, int32_t level, Tree& out) const {
        const BoxCoverage coverage = classify(box);
        if (coverage == Outside)
            return false;
        if (coverage == Inside) {
            out.push_back(0);
            return true;
        }
        // The children go into a tree of their own, since they may have to be united with the
        // node's own points before anything reaches the output.
        Tree children{0};
        uint8_t mask = 0;
        const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
        for (int k = 0; k < 8; ++k) {
            if (n.children[k] < 0)
                continue;
            // Bit 0, 1 or 2 of k picks the upper half on x, y or z, in line with the octants of
            // cellOctant().
            box3d sub = box;
            for (int axis = 0; axis < 3; ++axis) {
                const double centre = (box.min[axis] + box.max[axis]) / 2;
                ((k >> axis) & 1 ? sub.min[axis] : sub.max[axis]) = centre;
            }
            if (fillNode(n.children[k], sub, level + 1, children))
                mask = static_cast<uint8_t>(mask | (1u << k));
        }
        children[0] = mask;
        Tree own;
        const bool hasOwn = encodeOwnPoints(node, box, level, own);
        // With no child selected, children is {0}, which read as a tree would mean everything. A
        // mask of 0 must therefore be handled before the tree can be passed to unite().
        if (mask == 0 && !hasOwn)
            return false;
        if (!hasOwn) {
            const uint64_t at = out.size();
            out.insert(out.end(), children.begin(), children.end());
            collapse(out, at);
        } else if (mask == 0) {
            out.insert(out.end(), own.begin(), own.end());
        } else {
            // Inner nodes can own points besides their children, so both trees describe the same
            // cell and are merged.
            const Indexed a(own), b(children);
            unite(a, 0, b, 0, out);
        }
        return true;
    }
};

}  // namespace

// ---- DenseCloudSelection ----

void DenseCloudSelection::assign(const DenseCloud& cloud) {
    origin = cloud.origin();
    cellSize = cloud.cellSize();
    // Eight levels are added below the deepest node, one for each bit of a point's byte
    // coordinates.
    depth = cloud.depth() + 8;
    tree.clear();
}

std::shared_ptr<DenseCloudSelection> DenseCloudSelection::clone() const {
    auto copy = std::make_shared<DenseCloudSelection>();
    copy->origin = origin;
    copy->cellSize = cellSize;
    copy->depth = depth;
    copy->tree = tree;
    return copy;
}

void DenseCloudSelection::invert() {
    // An empty tree has no root entry to complement, so its inverse, everything, is written
    // directly. The other way round, the complement of {0} leaves out empty.
    if (tree.empty()) {
        tree.assign(1, 0);
        return;
    }
    Tree out;
    const Indexed a(tree);
    complement(a, 0, out);
    tree.swap(out);
}

void DenseCloudSelection::add(const DenseCloudSelection& other) {
    // unite() reads the first entry of both trees, so empty ones are dealt with before it is
    // called.
    if (other.tree.empty())
        return;
    if (tree.empty()) {
        tree = other.tree;
        return;
    }
    Tree out;
    const Indexed a(tree), b(other.tree);
    unite(a, 0, b, 0, out);
    tree.swap(out);
}

void DenseCloudSelection::subtract(const DenseCloudSelection& other) {
    // Either nothing is taken away or there is nothing to take from; past this point both trees
    // have a root entry.
    if (other.tree.empty() || tree.empty())
        return;
    Tree out;
    const Indexed a(tree), b(other.tree);
    // The returned false needs no handling: out is then empty, which already means that nothing is
    // selected.
    difference(a, 0, b, 0, out);
    tree.swap(out);
}

// Sets one flag for each point of a node. The cursor must be built on the same selection and
// already sought to this node, because the walk starts at its entry.
void DenseCloudSelection::selectTileByClasses(const DenseCloudSelection& selection, const DenseCloud& cloud,
                                              int32_t node, const DenseCloudSelectionCursor& cursor,
                                              std::vector<uint8_t>& flags) {
    const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
    flags.assign(n.count, 0);
    const Tree& t = selection.tree;
    // Levels between the node and the last level of the selection: depth 10 and a node at level 1
    // give 8.
    const int steps = std::max(0, selection.depth - 1 - cursor.level());
    for (uint64_t i = 0; i < n.count; ++i) {
        const uint32_t code = cellCode(cloud.points()[n.first + i]);
        uint64_t pos = cursor.entry();
        // Follows the point's octants down until a whole entry, a missing child or the last step.
        // Past the eighth step it takes child 0, as encodeCells writes it.
        for (int step = 0; pos != DenseCloudSelectionCursor::npos && step < steps && t[pos] != 0; ++step)
            pos = cursor.child(pos, step < 8 ? cellOctant(code, step) : 0);
        flags[i] = pos != DenseCloudSelectionCursor::npos && t[pos] == 0;
    }
}

// ---- Shapes ----

void DenseCloudSelection::Selector::fill(DenseCloudSelection& selection, const DenseCloud& cloud,
                                         const matrix4d& window) const {
    // Resets the tree first, so a cloud without nodes ends with an empty selection and no trace of
    // the old one. It also sets the depth that the filler takes below.
    selection.assign(cloud);
    if (cloud.nodes().empty())
        return;
    const Filler filler{*this, cloud, window, selection.depth};
    filler.fillNode(0, {cloud.origin(), cloud.origin() + cloud.rootSide()}, 0, selection.tree);
}

// The two points may be any opposite corners; they are sorted here so that contains() can rely on
// x0_ <= x1_ and y0_ <= y1_.
DenseCloudSelection::RectangularSelector::RectangularSelector(double ax, double ay, double bx, double by)
    : x0_(std::min(ax, bx)), y0_(std::min(ay, by)), x1_(std::max(ax, bx)), y1_(std::max(ay, by)) {}

// The lower edges belong to the rectangle and the upper ones do not, so adjoining rectangles share
// no point and one without width or height holds none.
bool DenseCloudSelection::RectangularSelector::contains(double x, double y) const {
    return x >= x0_ && x < x1_ && y >= y0_ && y < y1_;
}

void DenseCloudSelection::RectangularSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = x0_, y0 = y0_, x1 = x1_, y1 = y1_;
}

DenseCloudSelection::CircularSelector::CircularSelector(double cx, double cy, double radius)
    : cx_(cx), cy_(cy), radius_(std::fabs(radius)) {}

// Compares squares to avoid the root. The rim is excluded, so a radius of 0 contains nothing.
bool DenseCloudSelection::CircularSelector::contains(double x, double y) const {
    const double dx = x - cx_, dy = y - cy_;
    return dx * dx + dy * dy < radius_ * radius_;
}

void DenseCloudSelection::CircularSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = cx_ - radius_, y0 = cy_ - radius_, x1 = cx_ + radius_, y1 = cy_ + radius_;
}

DenseCloudSelection::MaskSelector::MaskSelector(const image<unsigned char>& mask) : mask_(mask) {}

bool DenseCloudSelection::MaskSelector::contains(double x, double y) const {
    // Tested as doubles before the conversion, because converting a negative or undefined value to
    // an unsigned integer has no defined result. Written with a negation, the test also rejects
    // coordinates that are not numbers.
    if (!(x >= 0 && y >= 0 && x <= double(mask_.width) && y <= double(mask_.height)))
        return false;
    const uint64_t ix = static_cast<uint64_t>(x), iy = static_cast<uint64_t>(y);
    // A position exactly on the right or lower border passes the first test but has no pixel.
    if (ix >= mask_.width || iy >= mask_.height)
        return false;
    // The first channel of the pixel decides, and any value but 0 counts as selected.
    return mask_.data[iy * mask_.stride + ix * static_cast<uint64_t>(mask_.channels)] != 0;
}

void DenseCloudSelection::MaskSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = 0, y0 = 0, x1 = double(mask_.width), y1 = double(mask_.height);
}

// ---- Cursor ----

DenseCloudSelectionCursor::DenseCloudSelectionCursor(const DenseCloudSelection* selection)
    : selection_(selection) {
    // The ends are computed once here, so the selection's tree must neither change nor go away
    // while the cursor is in use.
    if (selection_)
        ends_ = subtreeEnds(selection_->tree);
}

uint64_t DenseCloudSelectionCursor::child(uint64_t at, int32_t k) const {
    const Tree& t = selection_->tree;
    if (at >= t.size() || t[at] == 0 || !(t[at] & (1u << k)))
        return npos;
    uint64_t pos = at + 1;
    for (int32_t j = 0; j < k && pos < t.size(); ++j)
        if (t[at] & (1u << j))
            pos = ends_[pos];
    return pos < t.size() ? pos : npos;
}

// Looks the path up from the root, so paths may be asked in any order. Every call first drops the
// earlier position, which leaves entry_ at npos when the node is not covered.
DenseCloudSelectionCursor::Coverage DenseCloudSelectionCursor::seek(const std::string& path) {
    entry_ = npos;
    level_ = 0;
    if (!selection_ || selection_->tree.empty())
        return NotCovered;
    const Tree& t = selection_->tree;
    uint64_t pos = 0;
    for (size_t l = 0; l < path.size(); ++l) {
        // A whole ancestor covers everything below it, so the walk stops at its entry. With {0x80,
        // 0} any path that starts with child 7 ends at entry 1 and is wholly selected.
        if (t[pos] == 0)
            break;
        pos = child(pos, static_cast<unsigned char>(path[l]) & 7);
        if (pos == npos)
            return NotCovered;
    }
    entry_ = pos;
    // The level is that of the node asked for, even if the entry belongs to an ancestor.
    level_ = static_cast<int32_t>(path.size());
    return t[pos] == 0 ? WhollySelected : PartlySelected;
}

// ---- Screen selections on projected boxes ----

namespace dense_screen_selection {

struct Point2f {
    float x, y;
};

// A convex polygon of at most the eight projected box corners.
struct Hull {
    // Twice the eight corners: the second pass of the hull is written behind the first, and the
    // start point appears again before it is dropped.
    Point2f p[16];
    size_t n = 0;
    size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const Point2f& operator[](size_t i) const { return p[i]; }
    const Point2f* begin() const { return p; }
    const Point2f* end() const { return p + n; }
};

// Clockwise hull (y up) without collinear points, by the monotone chain.
Hull convexHull2D(std::array<Point2f, 8> pts) {
    std::sort(pts.begin(), pts.end(),
              [](const Point2f& a, const Point2f& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const size_t m =
        size_t(std::unique(pts.begin(), pts.end(),
                           [](const Point2f& a, const Point2f& b) { return a.x == b.x && a.y == b.y; }) -
               pts.begin());
    Hull hull;
    // All corners fall on one or two window positions. The hull is then a point or a segment, and
    // the classes below check the size where that matters.
    if (m < 3) {
        std::copy(pts.begin(), pts.begin() + m, hull.p);
        hull.n = m;
        return hull;
    }
    auto cross = [](const Point2f& o, const Point2f& a, const Point2f& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    Point2f* h = hull.p;
    size_t k = 0;
    for (size_t i = 0; i < m; ++i) {
        // Drops the middle point unless the last three turn right; a cross product of 0 is a
        // straight line, so collinear points go too.
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) >= 0)
            --k;
        h[k++] = pts[i];
    }
    // Returns from right to left to close the other side. The bound t keeps this pass from
    // removing points of the first one.
    for (size_t i = m - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) >= 0)
            --k;
        h[k++] = pts[i - 1];
    }
    // The second pass ends on the start point, which is left out. The unit square gives (0,0),
    // (0,1), (1,1), (1,0).
    hull.n = k - 1;
    return hull;
}

// Outside the edge P -> Q of a clockwise polygon.
bool outsideEdge(const Point2f& p, const Point2f& q, double cx, double cy) {
    // Worked out in double from float corners. A point on the edge gives 0 and counts as not
    // outside.
    return (double(q.x) - p.x) * (cy - p.y) - (double(q.y) - p.y) * (cx - p.x) > 0;
}

bool insidePolygon(const Hull& poly, double x, double y) {
    for (size_t i = 0; i < poly.size(); ++i)
        if (outsideEdge(poly[i], poly[(i + 1) % poly.size()], x, y))
            return false;
    return true;
}

// The view re-expressed in the cloud's own coordinates.
struct CloudView {
    ViewProjection view;
    matrix4d window;
    vector3d eye;
    std::array<vector4d, 6> planes;
};

// Moves the camera into the cloud's coordinates instead of moving every box into the world. The
// inverse of the cloud's full transform is applied to the view, so boxes can be projected and
// tested against the planes as they are.
CloudView cloudView(const DenseCloud& cloud, const ViewProjection& view) {
    CloudView cv{view, {}, {}, {}};
    matrix4d toChunk = cloud.transform();
    if (const std::shared_ptr<Chunk> owner = cloud.chunk())
        toChunk = multiplyMatrix4x4(owner->frameBase()->transform().matrix(), toChunk);
    cv.view.transform = multiplyMatrix4x4(invertMatrix4x4(toChunk), view.transform);
    cv.window = cv.view.windowMatrix();
    const matrix4d& T = cv.view.transform;
    // The camera's position is the translation column of its transform, divided by the homogeneous
    // term.
    cv.eye = {T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)};
    cv.planes = cv.view.frustumPlanes();
    return cv;
}

std::array<vector3d, 8> corners(const box3d& box) {
    std::array<vector3d, 8> c;
    for (int i = 0; i < 8; ++i)
        c[size_t(i)] = {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                        (i & 4) ? box.max.z : box.min.z};
    return c;
}

vector4d toWindow(const matrix4d& M, const vector3d& p) {
    vector4d h;
    for (int r = 0; r < 4; ++r)
        h[r] = M(r, 0) * p.x + M(r, 1) * p.y + M(r, 2) * p.z + M(r, 3);
    return h;
}

enum Answer { Outside = 0, Inside = 1, Partly = 2 };

// Does the work common to the shapes: projection, depth and frustum tests. A derived class just
// compares the hull of the projected corners with its shape, and is not asked when an earlier test
// settles the box.
class BoxClassifier {
public:
    explicit BoxClassifier(const CloudView& cv) : cv_(cv) {}
    virtual ~BoxClassifier() = default;

    // 0 outside, 1 inside, 2 partly inside or undecided; area is the window bounding-box area of
    // the projected corners, 1e10 when a corner's depth (0..1) leaves the depth range.
    int classify(const box3d& box, double& area) const {
        const std::array<vector3d, 8> c = corners(box);
        std::array<Point2f, 8> projected;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL, d0 = HUGE_VAL, d1 = -HUGE_VAL;
        for (size_t i = 0; i < 8; ++i) {
            const vector4d h = toWindow(cv_.window, c[i]);
            // Brings the depth from -1..1 to 0..1, the range in which d0 and d1 are compared
            // below.
            const double x = h[0] / h[3], y = h[1] / h[3], d = (h[2] / h[3] + 1) * 0.5;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            d0 = std::min(d0, d), d1 = std::max(d1, d);
            projected[i] = {float(x), float(y)};
        }
        // Set before any return, since decide() reads it after each call. The large value keeps a
        // box with an unreliable projection from passing as a tiny one.
        area = d0 >= 0 && d1 <= 1 ? (y1 - y0) * (x1 - x0) : 1e10;
        // With the eye inside the box, the corners lie on several sides of it and their projection
        // has no useful outline, so the box has to be split.
        if (cv_.view.perspective && cv_.eye.x >= box.min.x && cv_.eye.x <= box.max.x &&
            cv_.eye.y >= box.min.y && cv_.eye.y <= box.max.y && cv_.eye.z >= box.min.z &&
            cv_.eye.z <= box.max.z)
            return Partly;
        // The frustum test: some plane with no corner strictly inside rejects the box.
        for (const vector4d& P : cv_.planes) {
            bool any = false;
            for (size_t i = 0; i < 8 && !any; ++i)
                any = P[0] * c[i].x + P[1] * c[i].y + P[2] * c[i].z + P[3] > 0;
            if (!any)
                return Outside;
        }
        // Some corner lies before the near limit, so the hull may not enclose the projected box.
        if (d0 < 0)
            return Partly;
        return onHull(convexHull2D(projected));
    }

protected:
    virtual int onHull(const Hull& hull) const = 0;

private:
    CloudView cv_;
};

class RectangleClassifier : public BoxClassifier {
public:
    RectangleClassifier(const CloudView& cv, const WindowPoint& a, const WindowPoint& b)
        : BoxClassifier(cv),
          x0_(std::min(a.x, b.x)),
          y0_(std::min(a.y, b.y)),
          x1_(std::max(a.x, b.x)),
          y1_(std::max(a.y, b.y)) {}

protected:
    int onHull(const Hull& hull) const override {
        double hx0 = HUGE_VAL, hy0 = HUGE_VAL, hx1 = -HUGE_VAL, hy1 = -HUGE_VAL;
        for (const Point2f& p : hull)
            hx0 = std::min(hx0, double(p.x)), hx1 = std::max(hx1, double(p.x)),
            hy0 = std::min(hy0, double(p.y)), hy1 = std::max(hy1, double(p.y));
        // Both outlines are convex, so bounds within the rectangle prove that the whole hull is
        // inside.
        if (hx0 >= x0_ && hx1 <= x1_ && hy0 >= y0_ && hy1 <= y1_)
            return Inside;
        if (hx1 < x0_ || hx0 > x1_ || hy1 < y0_ || hy0 > y1_)
            return Outside;
        const double rx[4] = {x0_, x1_, x1_, x0_}, ry[4] = {y0_, y0_, y1_, y1_};
        // The bounds have been compared on the window axes; now each hull edge is tried as a
        // separating line. If all four corners of the rectangle lie on or beyond one edge, the two
        // don't overlap. Fewer than three points give edges without an inner side, so they are
        // left undecided.
        for (size_t i = 0; hull.size() >= 3 && i < hull.size(); ++i) {
            const Point2f& p = hull[i];
            const Point2f& q = hull[(i + 1) % hull.size()];
            bool allOut = true;
            for (int k = 0; k < 4 && allOut; ++k)
                allOut = (double(q.x) - p.x) * (ry[k] - p.y) - (double(q.y) - p.y) * (rx[k] - p.x) >= 0;
            if (allOut)
                return Outside;
        }
        return Partly;
    }

private:
    double x0_, y0_, x1_, y1_;
};

class CircleClassifier : public BoxClassifier {
public:
    CircleClassifier(const CloudView& cv, const WindowPoint& c, double r)
        : BoxClassifier(cv), cx_(c.x), cy_(c.y), r_(std::fabs(r)) {}

protected:
    int onHull(const Hull& hull) const override {
        const double r2 = r_ * r_;
        size_t inside = 0;
        for (const Point2f& p : hull)
            inside += (p.x - cx_) * (p.x - cx_) + (p.y - cy_) * (p.y - cy_) <= r2;
        // A circle is convex, so with all hull corners inside it the whole hull is inside.
        if (inside == hull.size())
            return Inside;
        if (inside > 0)
            return Partly;
        for (size_t i = 0; i < hull.size(); ++i) {
            const Point2f& p = hull[i];
            const Point2f& q = hull[(i + 1) % hull.size()];
            const double ex = double(q.x) - p.x, ey = double(q.y) - p.y, len2 = ex * ex + ey * ey;
            if (len2 <= 0)
                continue;
            // t is where the perpendicular from the centre meets the edge, as a fraction of its
            // length. Outside 0 to 1 the nearest point is a corner, and all corners are already
            // known to be out of the circle.
            const double t = ((cx_ - p.x) * ex + (cy_ - p.y) * ey) / len2;
            const double fx = p.x + t * ex - cx_, fy = p.y + t * ey - cy_;
            if (t >= 0 && t <= 1 && fx * fx + fy * fy < r2)
                return Partly;
        }
        // No edge comes near enough, so the circle is either within the hull or apart from it; the
        // centre tells which. A single point has no interior, although insidePolygon() would
        // accept any position for it, hence the size test.
        return hull.size() >= 3 && insidePolygon(hull, cx_, cy_) ? Partly : Outside;
    }

private:
    double cx_, cy_, r_;
};

// Pyramid values: 1 nothing selected below, 2 everything, 3 mixed.
struct MaskLevel {
    uint64_t width, height;
    std::vector<uint8_t> v;
    uint8_t at(uint64_t x, uint64_t y) const { return v[y * width + x]; }
};

class MaskClassifier : public BoxClassifier {
public:
    // Builds a pyramid over the mask so that large uniform areas are settled by a few cells. The
    // pixels are copied into the lowest level, and the mask is not needed afterwards. An unusable
    // mask leaves no levels, which onHull() answers with Outside.
    MaskClassifier(const CloudView& cv, const image<unsigned char>& mask) : BoxClassifier(cv) {
        if (mask.width == 0 || mask.height == 0 || !mask.data || mask.channels < 1)
            return;
        MaskLevel base{mask.width, mask.height, std::vector<uint8_t>(mask.width * mask.height)};
        for (uint64_t y = 0; y < mask.height; ++y)
            for (uint64_t x = 0; x < mask.width; ++x)
                base.v[y * mask.width + x] =
                    mask.data[y * mask.stride + x * uint64_t(mask.channels)] != 0 ? 2 : 1;
        levels_.push_back(std::move(base));
        // Halves the size, rounding up, until one cell is left: 5 x 3, 3 x 2, 2 x 1, 1 x 1.
        while (levels_.back().width > 1 || levels_.back().height > 1) {
            // Points into levels_, so it must not be used after the push_back at the end of this
            // round.
            const MaskLevel& low = levels_.back();
            MaskLevel up{(low.width + 1) / 2, (low.height + 1) / 2, {}};
            up.v.resize(up.width * up.height);
            for (uint64_t y = 0; y < up.height; ++y)
                for (uint64_t x = 0; x < up.width; ++x) {
                    uint8_t v = 0;
                    for (int k = 0; k < 4; ++k) {
                        const uint64_t lx = 2 * x + (k & 1), ly = 2 * y + (k >> 1);
                        // Joining by bits makes 1 and 2 into 3. Places beyond the border count as
                        // 1, so a border cell with selected pixels is mixed and not whole.
                        v |= lx < low.width && ly < low.height ? low.at(lx, ly) : uint8_t(1);
                    }
                    up.v[y * up.width + x] = v;
                }
            levels_.push_back(std::move(up));
        }
    }

protected:
    int onHull(const Hull& hull) const override {
        if (levels_.empty())
            return Outside;
        struct Cell {
            uint64_t n, m;
        };
        // The start cell is a parent above the top level, so the loop treats the top like any
        // other level and skips the three children that lie outside it.
        std::vector<Cell> work{{0, 0}}, next;
        // Collects the bits of all settled cells: 1 when something unselected was met, 2 when
        // something selected was.
        uint8_t F = 0;
        for (size_t L = levels_.size(); L-- > 0;) {
            const MaskLevel& level = levels_[L];
            const double side = std::ldexp(1.0, int(L));
            next.clear();
            for (const Cell& cell : work)
                for (int k = 0; k < 4; ++k) {
                    const uint64_t cx = 2 * cell.n + (k & 1), cy = 2 * cell.m + (k >> 1);
                    if (cx >= level.width || cy >= level.height)
                        continue;
                    const double x0 = double(cx) * side, y0 = double(cy) * side;
                    const double x1 = x0 + side, y1 = y0 + side;
                    // The same clockwise order as the hull, as outsideEdge() expects.
                    const double sx[4] = {x0, x0, x1, x1}, sy[4] = {y0, y1, y1, y0};
                    int in = 0;
                    for (int c = 0; c < 4; ++c)
                        in += insidePolygon(hull, sx[c], sy[c]);
                    bool partial = in > 0 && in < 4;
                    // No corner of the cell lies in the hull, but the hull may be smaller than the
                    // cell, so its corners are looked for in the square.
                    if (in == 0) {
                        const Point2f square[4] = {{float(x0), float(y0)},
                                                   {float(x0), float(y1)},
                                                   {float(x1), float(y1)},
                                                   {float(x1), float(y0)}};
                        for (const Point2f& h : hull) {
                            bool inSquare = true;
                            for (int e = 0; e < 4 && inSquare; ++e)
                                inSquare = !outsideEdge(square[e], square[(e + 1) % 4], h.x, h.y);
                            if (inSquare) {
                                partial = true;
                                break;
                            }
                        }
                        if (!partial)
                            continue;
                    }
                    const uint8_t v = level.at(cx, cy);
                    // A cell is settled when the hull covers all its corners or when its content
                    // is uniform. Just the mixed, partly covered ones go down a level; at the
                    // lowest level no value is 3, so none remain.
                    if (!partial || v != 3)
                        F |= v;
                    else
                        next.push_back({cx, cy});
                }
            // Both kinds of pixels have been found, and finer levels can't change that.
            if (F == 3)
                return Partly;
            work.swap(next);
            if (work.empty())
                break;
        }
        // No mask cell meets the hull (a mask smaller than the window): nothing to select.
        if (F == 0)
            return Outside;
        return F == 2 ? Inside : F == 1 ? Outside : Partly;
    }

private:
    std::vector<MaskLevel> levels_;
};

// The 24-bit cell codes in ascending order: three byte-wide passes of a radix sort, far cheaper
// than comparison sorting for the tens of thousands of points of a leaf.
void sortCodes(std::vector<uint32_t>& codes) {
    std::vector<uint32_t> tmp(codes.size());
    for (int shift = 0; shift < 24; shift += 8) {
        // Counts are stored one place up, so that after the running sum count[b] is the first
        // position for byte b. Each pass keeps the order of equal bytes, on which the order from
        // the previous passes depends.
        size_t count[257] = {};
        for (uint32_t c : codes)
            ++count[((c >> shift) & 0xFF) + 1];
        for (int i = 0; i < 256; ++i)
            count[i + 1] += count[i];
        for (uint32_t c : codes)
            tmp[count[(c >> shift) & 0xFF]++] = c;
        codes.swap(tmp);
    }
}

box3d childBox(const box3d& box, int k) {
    box3d sub = box;
    for (int axis = 0; axis < 3; ++axis) {
        const double centre = (box.min[axis] + box.max[axis]) / 2;
        ((k >> axis) & 1 ? sub.min[axis] : sub.max[axis]) = centre;
    }
    return sub;
}

struct Visitor {
    const BoxClassifier& shape;
    const DenseCloud& cloud;
    int32_t depth;  // the selection's

    // 0 nothing, 1 whole, 2 refine, after the level and 16-pixel rules.
    int decide(const box3d& box, int32_t level) const {
        double area;
        int answer = shape.classify(box, area);
        if (answer == Partly && (level >= depth || area < 16))
            answer = Inside;
        return answer;
    }

    // Appends the node's encoding; false, appending nothing, when nothing is selected.
    bool visitNode(int32_t node, const box3d& box, int32_t level, Tree& out, bool parallel) const {
        const int answer = decide(box, level);
        if (answer == Outside)
            return false;
        if (answer == Inside) {
            out.push_back(0);
            return true;
        }
        const std::vector<DenseNode>& nodes = cloud.nodes();
        const DenseNode& n = nodes[size_t(node)];
        int32_t children[8];
        bool leaf = true;
        for (int k = 0; k < 8; ++k) {
            // Links outside the node list are taken as absent.
            children[k] = n.children[k] >= 0 && size_t(n.children[k]) < nodes.size() ? n.children[k] : -1;
            leaf = leaf && n.children[k] < 0;
        }
        // Points are looked at in leaves alone; the selection of an inner node comes from its
        // children.
        if (leaf)
            return visitLeaf(n, box, level, out);
        const uint64_t at = out.size();
        out.push_back(0);
        uint8_t mask = 0;
        // Each child writes a tree of its own, so the threads share no output. The parts are
        // joined afterwards in child order, which keeps the pre-order whatever thread finishes
        // first. Calls further down run serially.
        if (parallel) {
            Tree parts[8];
            bool selected[8] = {};
#pragma omp parallel for schedule(dynamic, 1)
            for (int k = 0; k < 8; ++k)
                if (children[k] >= 0)
                    selected[k] = visitNode(children[k], childBox(box, k), level + 1, parts[k], false);
            for (int k = 0; k < 8; ++k)
                if (selected[k]) {
                    mask = uint8_t(mask | (1u << k));
                    out.insert(out.end(), parts[k].begin(), parts[k].end());
                }
        } else {
            for (int k = 0; k < 8; ++k)
                if (children[k] >= 0 && visitNode(children[k], childBox(box, k), level + 1, out, false))
                    mask = uint8_t(mask | (1u << k));
        }
        // Takes the reserved byte back, because a 0 left there would select the whole node.
        if (mask == 0) {
            out.resize(at);
            return false;
        }
        out[at] = mask;
        return true;
    }

    bool visitLeaf(const DenseNode& n, const box3d& box, int32_t level, Tree& out) const {
        const std::vector<DensePoint>& points = cloud.points();
        std::vector<uint32_t> codes;
        // A point range beyond the point list holds no points.
        if (n.first <= points.size() && n.count <= points.size() - n.first) {
            codes.reserve(n.count);
            for (uint64_t i = 0; i < n.count; ++i)
                if (!points[n.first + i].removed())
                    codes.push_back(cellCode(points[n.first + i]));
        }
        // visitCells groups neighbours with the same octant, so the codes must be sorted and, to
        // avoid repeated work, unique.
        sortCodes(codes);
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        if (codes.empty())
            return false;
        const uint64_t at = out.size();
        out.push_back(0);
        const uint8_t mask = visitCells(codes, 0, codes.size(), 0, box, level, out);
        if (mask == 0) {
            out.resize(at);
            return false;
        }
        out[at] = mask;
        return true;
    }

    // The children at step t below a leaf of the codes [first, last); returns their mask.
    uint8_t visitCells(const std::vector<uint32_t>& codes, size_t first, size_t last, int t, const box3d& box,
                       int32_t level, Tree& out) const {
        uint8_t mask = 0;
        // Each round takes the run of codes that share an octant. Empty cells have no codes and so
        // are not classified.
        for (size_t i = first; i < last;) {
            const int k = cellOctant(codes[i], t);
            size_t j = i;
            while (j < last && cellOctant(codes[j], t) == k)
                ++j;
            const box3d sub = childBox(box, k);
            const int answer = decide(sub, level + 1);
            if (answer == Inside) {
                out.push_back(0);
                mask = uint8_t(mask | (1u << k));
            } else if (answer == Partly && t + 1 < 8) {
                const uint64_t at = out.size();
                out.push_back(0);
                const uint8_t sub_mask = visitCells(codes, i, j, t + 1, sub, level + 1, out);
                if (sub_mask == 0) {
                    out.resize(at);
                } else {
                    out[at] = sub_mask;
                    mask = uint8_t(mask | (1u << k));
                }
            }
            i = j;
        }
        return mask;
    }
};

// Replaces the selection's content. assign() has to come first, since the visitor takes the depth
// from it and appends to an empty tree.
void fillSelection(DenseCloudSelection& selection, const DenseCloud& cloud, const BoxClassifier& shape) {
    selection.assign(cloud);
    if (cloud.nodes().empty())
        return;
    const Visitor visitor{shape, cloud, selection.depth};
    const vector3d side = cloud.rootSide();
    visitor.visitNode(0, {cloud.origin(), cloud.origin() + side}, 0, selection.tree, true);
}

}  // namespace dense_screen_selection

void DenseCloudSelection::selectRectangle(const DenseCloud& cloud, const ViewProjection& view,
                                          const WindowPoint& a, const WindowPoint& b) {
    using namespace dense_screen_selection;
    // Combining with an earlier selection is left to the caller. The classifier is a temporary,
    // but it lives until fillSelection returns, and nothing keeps a reference longer.
    fillSelection(*this, cloud, RectangleClassifier(cloudView(cloud, view), a, b));
}

void DenseCloudSelection::selectCircle(const DenseCloud& cloud, const ViewProjection& view,
                                       const WindowPoint& centre, double radius) {
    using namespace dense_screen_selection;
    fillSelection(*this, cloud, CircleClassifier(cloudView(cloud, view), centre, radius));
}

void DenseCloudSelection::selectByMask(const DenseCloud& cloud, const ViewProjection& view,
                                       const image<unsigned char>& mask) {
    using namespace dense_screen_selection;
    // The pyramid is built once in the classifier's constructor, then read for all boxes.
    fillSelection(*this, cloud, MaskClassifier(cloudView(cloud, view), mask));
}

// ---- Iterator ----

DenseCloudSelection::Iterator::Iterator(const DenseCloudSelection& selection)
    : tree_(&selection.tree), valid_(!selection.tree.empty()) {}

// Moves to the first child, or past the entry when it is whole and has none. For the mask 0x81 the
// stack gets child 0 with 0x80 as the siblings still to come. The iterator must be valid.
void DenseCloudSelection::Iterator::descend() {
    const uint8_t b = (*tree_)[pos_];
    if (b != 0) {
        const int low = __builtin_ctz(b);
        stack_.push_back({uint8_t(b & (b - 1)), uint8_t(low)});
        ++pos_;
        valid_ = pos_ < tree_->size();
        return;
    }
    ++pos_;
    if (pos_ >= tree_->size()) {
        valid_ = false;
        return;
    }
    nextSibling();
}

void DenseCloudSelection::Iterator::skip() {
    // Entries still owed: each one read pays for itself and adds its children. For {0x81, 0, 0}
    // the count runs 1, 2, 1, 0.
    int64_t count = 1;
    while (count > 0 && pos_ < tree_->size())
        count += popcount8((*tree_)[pos_++]) - 1;
    // A stream that ends inside the subtree has nothing further to read.
    if (count > 0 || pos_ >= tree_->size()) {
        valid_ = false;
        return;
    }
    nextSibling();
}

// Brings the path up to date after a subtree has been read; pos_ already stands on the next entry.
// Levels without further siblings are closed, and an empty stack means that the tree is finished.
void DenseCloudSelection::Iterator::nextSibling() {
    while (!stack_.empty() && stack_.back().siblings == 0)
        stack_.pop_back();
    if (stack_.empty()) {
        valid_ = false;
        return;
    }
    Level& top = stack_.back();
    top.child = uint8_t(__builtin_ctz(top.siblings));
    top.siblings = uint8_t(top.siblings & (top.siblings - 1));
}

// Moves forward to the node of the path, or to a whole ancestor, and returns true there. It can't
// go back, so paths must be asked in pre-order. After false for a passed node, later paths can
// still be asked.
bool DenseCloudSelection::Iterator::seek(const std::string& path) {
    while (valid_) {
        const size_t d = stack_.size();
        size_t common = 0;
        while (common < d && common < path.size() && stack_[common].child == (uint8_t(path[common]) & 7))
            ++common;
        if (common < d) {
            // Deeper than the path, or past it on some level: the node has been passed.
            if (common == path.size() || stack_[common].child > (uint8_t(path[common]) & 7))
                return false;
            // The iterator is on an earlier branch, whose subtree can't hold the node. With {0x81,
            // 0, 0} and the path to child 7, it descends to child 0, skips it and stands on entry
            // 2.
            skip();
            continue;
        }
        if (d == path.size() || (*tree_)[pos_] == 0)
            return true;
        descend();
    }
    return false;
}

// Flags the selected points of one leaf. The iterator must stand where seek() for this leaf
// returned true. An invalid leaf gives an empty list, while a valid leaf with a finished iterator
// gives all false.
void DenseCloudSelection::leafPointFlags(const DenseCloud& cloud, int32_t leafIndex, const Iterator& iterator,
                                         std::vector<bool>& flags) {
    flags.clear();
    const std::vector<DenseNode>& nodes = cloud.nodes();
    const std::vector<DensePoint>& points = cloud.points();
    if (leafIndex < 0 || size_t(leafIndex) >= nodes.size())
        return;
    const DenseNode& leaf = nodes[size_t(leafIndex)];
    if (leaf.first > points.size() || leaf.count > points.size() - leaf.first)
        return;
    flags.assign(leaf.count, false);
    const Tree& t = iterator.tree();
    if (!iterator.valid() || iterator.position() >= t.size())
        return;

    // The subtree at the iterator, eight levels deep at most, as records of child positions
    // (-1 absent); a mask at the eighth level counts as wholly selected.
    struct Record {
        uint8_t byte;
        int32_t child[8];
    };
    std::vector<Record> records;
    uint64_t pos = iterator.position();
    // Copies the subtree in pre-order and returns the record's index. With child positions at
    // hand, a point needs at most eight lookups and no stepping over siblings. The lambda gets
    // itself as an argument so that it can recurse.
    const auto copy = [&](auto&& self, int rel) -> int32_t {
        if (pos >= t.size())
            return -1;
        const uint8_t b = t[pos++];
        const int32_t index = int32_t(records.size());
        records.push_back({rel >= 8 ? uint8_t(0) : b, {-1, -1, -1, -1, -1, -1, -1, -1}});
        if (b == 0)
            return index;
        if (rel >= 8) {
            // Step over the finer levels.
            int64_t count = popcount8(b);
            while (count > 0 && pos < t.size())
                count += popcount8(t[pos++]) - 1;
            return index;
        }
        for (int k = 0; k < 8; ++k)
            if (b & (1u << k)) {
                // Kept in a local first: the recursion appends to records and may move them, so no
                // reference into the list may be held across the call.
                const int32_t c = self(self, rel + 1);
                records[size_t(index)].child[k] = c;
            }
        return index;
    };
    if (copy(copy, 0) < 0)
        return;
    for (uint64_t i = 0; i < leaf.count; ++i) {
        const DensePoint& p = points[leaf.first + i];
        int32_t at = 0;
        // A whole entry at the start, be it the leaf or an ancestor, selects every point without a
        // walk.
        bool selected = records[0].byte == 0;
        for (int step = 0; !selected && step < 8; ++step) {
            const int bit = 7 - step;  // the octant of the step, taken as cellCode orders it
            const int octant = ((p.x >> bit) & 1) | (((p.y >> bit) & 1) << 1) | (((p.z >> bit) & 1) << 2);
            at = records[size_t(at)].child[octant];
            // The point's cell is absent from the tree, so the point stays unselected.
            if (at < 0)
                break;
            selected = records[size_t(at)].byte == 0;
        }
        flags[i] = selected;
    }
}
