#include "document/products/dense_cloud_selection.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "document/products/dense_cloud.h"

namespace {

using Tree = std::vector<uint8_t>;

int popcount8(uint8_t b) {
    return __builtin_popcount(b);
}

// Position after each entry's subtree. Entries after a complete root, and subtrees cut short,
// end at the tree's size, so that a damaged tree can never send a reader past it.
std::vector<uint64_t> subtreeEnds(const Tree& t) {
    const uint64_t n = t.size();
    std::vector<uint64_t> ends(n, n);
    struct Open {
        uint64_t entry;
        int remaining;
    };
    std::vector<Open> stack;
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0 && stack.empty())
            break;
        if (!stack.empty())
            --stack.back().remaining;
        stack.push_back({i, popcount8(t[i])});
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

    uint64_t child(uint64_t at, int k) const {
        if (at >= t.size() || t[at] == 0 || !(t[at] & (1u << k)))
            return DenseCloudSelectionCursor::npos;
        uint64_t pos = at + 1;
        for (int j = 0; j < k && pos < t.size(); ++j)
            if (t[at] & (1u << j))
                pos = ends[pos];
        return pos < t.size() ? pos : DenseCloudSelectionCursor::npos;
    }
    void copy(uint64_t at, Tree& out) const {
        out.insert(out.end(), t.begin() + static_cast<int64_t>(at),
                   t.begin() + static_cast<int64_t>(ends[at]));
    }
};

// Replaces a mask entry written at `at` by 0 when all eight children are wholly selected.
void collapse(Tree& out, uint64_t at) {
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
    if (a.t[i] == 0 || b.t[j] == 0) {
        out.push_back(0);
        return true;
    }
    const uint64_t at = out.size();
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
    if (mask == 0) {
        out.resize(at);
        return false;
    }
    out[at] = mask;
    collapse(out, at);
    return true;
}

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

struct WindowPoint {
    double x, y, depth;
    bool front;  // positive homogeneous w
};

WindowPoint toWindow(const matrix4d& M, const vector3d& p) {
    double h[4];
    for (int r = 0; r < 4; ++r)
        h[r] = M(r, 0) * p.x + M(r, 1) * p.y + M(r, 2) * p.z + M(r, 3);
    return {h[0] / h[3], h[1] / h[3], h[2] / h[3], h[3] > 0};
}

bool inDepthRange(double depth) {
    return depth >= -1 && depth <= 1;
}

struct Filler {
    const DenseCloudSelection::Selector& shape;
    const DenseCloud& cloud;
    const matrix4d& window;
    int32_t selectionDepth;

    BoxCoverage classify(const box3d& box) const {
        double x0, y0, x1, y1;
        shape.bounds(x0, y0, x1, y1);
        bool allFront = true, allInside = true, allNear = true, allFar = true;
        double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
        for (int c = 0; c < 8; ++c) {
            const vector3d corner{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                                  (c & 4) ? box.max.z : box.min.z};
            const WindowPoint w = toWindow(window, corner);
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
        if (allNear || allFar || maxX < x0 || minX > x1 || maxY < y0 || minY > y1)
            return Outside;
        return allInside && shape.convex() ? Inside : Partly;
    }

    // The node's own points that the shape holds, as a tree below the node; false for none.
    bool encodeOwnPoints(int32_t node, const box3d& box, int32_t level, Tree& out) const {
        const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
        const double scale = std::ldexp(1.0, cloud.depth() - level - 1);
        const vector3d step = scale * cloud.cellSize();
        std::vector<uint32_t> codes;
        for (uint64_t i = 0; i < n.count; ++i) {
            const DensePoint& p = cloud.points()[n.first + i];
            const vector3d pos{box.min.x + p.x * step.x, box.min.y + p.y * step.y, box.min.z + p.z * step.z};
            const WindowPoint w = toWindow(window, pos);
            if (inDepthRange(w.depth) && shape.contains(w.x, w.y))
                codes.push_back(cellCode(p));
        }
        if (codes.empty())
            return false;
        std::sort(codes.begin(), codes.end());
        codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
        encodeCells(codes, 0, codes.size(), 0, selectionDepth - 1 - level, out);
        return true;
    }

    bool fillNode(int32_t node, const box3d& box, int32_t level, Tree& out) const {
        const BoxCoverage coverage = classify(box);
        if (coverage == Outside)
            return false;
        if (coverage == Inside) {
            out.push_back(0);
            return true;
        }
        Tree children{0};
        uint8_t mask = 0;
        const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
        for (int k = 0; k < 8; ++k) {
            if (n.children[k] < 0)
                continue;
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
        if (mask == 0 && !hasOwn)
            return false;
        if (!hasOwn) {
            const uint64_t at = out.size();
            out.insert(out.end(), children.begin(), children.end());
            collapse(out, at);
        } else if (mask == 0) {
            out.insert(out.end(), own.begin(), own.end());
        } else {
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
    if (other.tree.empty() || tree.empty())
        return;
    Tree out;
    const Indexed a(tree), b(other.tree);
    difference(a, 0, b, 0, out);
    tree.swap(out);
}

void DenseCloudSelection::selectTileByClasses(const DenseCloudSelection& selection, const DenseCloud& cloud,
                                              int32_t node, const DenseCloudSelectionCursor& cursor,
                                              std::vector<uint8_t>& flags) {
    const DenseNode& n = cloud.nodes()[static_cast<size_t>(node)];
    flags.assign(n.count, 0);
    const Tree& t = selection.tree;
    const int steps = std::max(0, selection.depth - 1 - cursor.level());
    for (uint64_t i = 0; i < n.count; ++i) {
        const uint32_t code = cellCode(cloud.points()[n.first + i]);
        uint64_t pos = cursor.entry();
        for (int step = 0; pos != DenseCloudSelectionCursor::npos && step < steps && t[pos] != 0; ++step)
            pos = cursor.child(pos, step < 8 ? cellOctant(code, step) : 0);
        flags[i] = pos != DenseCloudSelectionCursor::npos && t[pos] == 0;
    }
}

// ---- Shapes ----

void DenseCloudSelection::Selector::fill(DenseCloudSelection& selection, const DenseCloud& cloud,
                                         const matrix4d& window) const {
    selection.assign(cloud);
    if (cloud.nodes().empty())
        return;
    const Filler filler{*this, cloud, window, selection.depth};
    filler.fillNode(0, {cloud.origin(), cloud.origin() + cloud.rootSide()}, 0, selection.tree);
}

DenseCloudSelection::RectangularSelector::RectangularSelector(double ax, double ay, double bx, double by)
    : x0_(std::min(ax, bx)), y0_(std::min(ay, by)), x1_(std::max(ax, bx)), y1_(std::max(ay, by)) {}

bool DenseCloudSelection::RectangularSelector::contains(double x, double y) const {
    return x >= x0_ && x < x1_ && y >= y0_ && y < y1_;
}

void DenseCloudSelection::RectangularSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = x0_, y0 = y0_, x1 = x1_, y1 = y1_;
}

DenseCloudSelection::CircularSelector::CircularSelector(double cx, double cy, double radius)
    : cx_(cx), cy_(cy), radius_(std::fabs(radius)) {}

bool DenseCloudSelection::CircularSelector::contains(double x, double y) const {
    const double dx = x - cx_, dy = y - cy_;
    return dx * dx + dy * dy < radius_ * radius_;
}

void DenseCloudSelection::CircularSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = cx_ - radius_, y0 = cy_ - radius_, x1 = cx_ + radius_, y1 = cy_ + radius_;
}

DenseCloudSelection::MaskSelector::MaskSelector(const image<unsigned char>& mask) : mask_(mask) {}

bool DenseCloudSelection::MaskSelector::contains(double x, double y) const {
    if (!(x >= 0 && y >= 0 && x <= double(mask_.width) && y <= double(mask_.height)))
        return false;
    const uint64_t ix = static_cast<uint64_t>(x), iy = static_cast<uint64_t>(y);
    if (ix >= mask_.width || iy >= mask_.height)
        return false;
    return mask_.data[iy * mask_.stride + ix * static_cast<uint64_t>(mask_.channels)] != 0;
}

void DenseCloudSelection::MaskSelector::bounds(double& x0, double& y0, double& x1, double& y1) const {
    x0 = 0, y0 = 0, x1 = double(mask_.width), y1 = double(mask_.height);
}

// ---- Cursor ----

DenseCloudSelectionCursor::DenseCloudSelectionCursor(const DenseCloudSelection* selection)
    : selection_(selection) {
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

DenseCloudSelectionCursor::Coverage DenseCloudSelectionCursor::seek(const std::string& path) {
    entry_ = npos;
    level_ = 0;
    if (!selection_ || selection_->tree.empty())
        return NotCovered;
    const Tree& t = selection_->tree;
    uint64_t pos = 0;
    for (size_t l = 0; l < path.size(); ++l) {
        if (t[pos] == 0)
            break;
        pos = child(pos, static_cast<unsigned char>(path[l]) & 7);
        if (pos == npos)
            return NotCovered;
    }
    entry_ = pos;
    level_ = static_cast<int32_t>(path.size());
    return t[pos] == 0 ? WhollySelected : PartlySelected;
}
