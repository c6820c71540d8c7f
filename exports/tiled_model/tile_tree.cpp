/*
 * Rebuilds a sparse octree from pre-order child masks, derives boxes, paths and file names from
 * it, and walks it in the same pre-order. TileTree finds a node's box and path by climbing parent
 * links, while TileCursor comes down from the root and keeps the ancestors on a stack; the two
 * must agree. The cursor only refers to its tree, which has to outlive it and keep its nodes
 * unchanged during a walk.
 */
#include "exports/tiled_model/tile_tree.h"

#include <algorithm>

namespace tile_tree {

// Boxes that do not overlap give a minimum above the maximum: [0, 1] and [2, 3] on one axis give
// min 2 and max 1.
box3d intersect(const box3d& a, const box3d& b) {
    box3d r;
    for (int k = 0; k < 3; ++k) {
        r.min[k] = std::max(a.min[k], b.min[k]);
        r.max[k] = std::min(a.max[k], b.max[k]);
    }
    return r;
}

// Bit k of i picks the upper half on axis k. Octant 5, binary 101, is the upper half in x and z
// and the lower half in y.
box3d octant(const box3d& box, int i) {
    box3d r = box;
    for (int k = 0; k < 3; ++k) {
        const double mid = (box.min[k] + box.max[k]) / 2;
        if (i & (1 << k))
            r.min[k] = mid;
        else
            r.max[k] = mid;
    }
    return r;
}

}  // namespace tile_tree

TileTree::TileTree() {
    for (int i = 0; i < 4; ++i)
        matrix(i, i) = 1;
    crs = CoordinateSystem::fromString("");
}

namespace {

int tileChildIndex(const TileNode& parent, int32_t child) {
    for (int i = 0; i < 8; ++i)
        if (parent.children[i] == child)
            return i;
    return -1;
}

}  // namespace

// Climbs to the root and folds each child index into f, the minimum corner as a fraction of the
// root box. For path 1, 6 index 6 comes first and gives f = (0, 0.5, 0.5); index 1 then gives
// (0.5, 0.25, 0.25) with scale 0.25. A number outside the tree gives the root's box.
box3d TileTree::nodeBox(int32_t n) const {
    double f[3] = {0, 0, 0};
    double scale = 1;
    while (n >= 0 && static_cast<size_t>(n) < nodes.size()) {
        const int32_t p = nodes[static_cast<size_t>(n)].parent;
        if (p < 0 || static_cast<size_t>(p) >= nodes.size())
            break;
        const int i = tileChildIndex(nodes[static_cast<size_t>(p)], n);
        if (i < 0)
            break;
        for (int k = 0; k < 3; ++k)
            f[k] = f[k] / 2 + ((i & (1 << k)) ? 0.5 : 0.0);
        scale /= 2;
        n = p;
    }
    box3d b;
    for (int k = 0; k < 3; ++k) {
        b.min[k] = origin[k] + f[k] * tileSize[k];
        b.max[k] = b.min[k] + scale * tileSize[k];
    }
    return b;
}

box3d TileTree::clippedNodeBox(int32_t node) const {
    return tile_tree::intersect(nodeBox(node), box);
}

// The masks of the nodes on the stack keep the bits of children still to come, and a new node
// takes the lowest bit of the nearest ancestor that has one left. With {0x42, 0x40, 0x00, 0x00},
// node 1 takes bit 1 of the root, node 2 bit 6 of node 1, and node 3 bit 6 of the root. After a
// false return, nodes holds what was linked so far.
bool TileTree::rebuildNodes(std::vector<uint8_t>& masks) {
    nodes.assign(masks.size(), TileNode());
    std::vector<int32_t> stack;
    for (size_t k = 0; k < masks.size(); ++k) {
        if (k > 0) {
            while (!stack.empty() && masks[static_cast<size_t>(stack.back())] == 0)
                stack.pop_back();
            if (stack.empty())
                return false;  // a second root
            const int32_t p = stack.back();
            uint8_t& mask = masks[static_cast<size_t>(p)];
            int i = 0;
            while (!(mask & (1u << i)))
                ++i;
            nodes[static_cast<size_t>(p)].children[i] = static_cast<int32_t>(k);
            nodes[k].parent = p;
            mask = static_cast<uint8_t>(mask & ~(1u << i));
        }
        stack.push_back(static_cast<int32_t>(k));
    }
    while (!stack.empty() && masks[static_cast<size_t>(stack.back())] == 0)
        stack.pop_back();
    return stack.empty();  // otherwise a child was announced that no node filled
}

std::string TileTree::nodePath(int32_t n) const {
    std::string path;
    while (n >= 0 && static_cast<size_t>(n) < nodes.size()) {
        const int32_t p = nodes[static_cast<size_t>(n)].parent;
        if (p < 0 || static_cast<size_t>(p) >= nodes.size())
            break;
        const int i = tileChildIndex(nodes[static_cast<size_t>(p)], n);
        if (i < 0)
            break;
        // The path holds raw values 0 to 7, not digit characters; tileName adds the '0'.
        path.push_back(static_cast<char>(i));
        n = p;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// A depth of a leaves room for a - 1 digits, in groups of g with the odd-sized group first: a = 8
// and g = 5 give G = 2 with limits 2 and 5. Each component opens with a letter for its digit
// count, so path 0, 1, 2 becomes c01/b2. Digits beyond a - 1 are dropped.
std::string TileTree::tileName(const std::string& path, int a) const {
    const int g = std::max(1, nameGroupSize);
    const int G = a == 1 ? 1 : std::max(1, (a + g - 2) / g);
    const int firstLimit = a - g * (G - 1) - 1;
    std::string name;
    size_t used = 0;
    for (int k = 0; k < G; ++k) {
        const int limit = k == 0 ? firstLimit : g;
        const int n =
            static_cast<int>(std::min<size_t>(path.size() - used, static_cast<size_t>(std::max(0, limit))));
        if (!name.empty())
            name += '/';
        name += static_cast<char>('a' + n);
        for (int d = 0; d < n; ++d)
            name += static_cast<char>('0' + path[used++]);
        // A component with room left ends the name. A full one is followed by another while G
        // allows it, hence c01/a for path 0, 1.
        if (n < limit)
            break;
    }
    return name;
}

std::string TileTree::tileName(const std::vector<uint8_t>& path, int nameDepth) const {
    return tileName(std::string(path.begin(), path.end()), nameDepth);
}

// Reads the bits of x, y and z from the highest down, one octant digit per level. Each coordinate
// has to be below 2^level. Position (1, 2, 0) at level 2 gives digit 2 for e = 2 and digit 1 for e
// = 1.
std::string TileTree::tileNameAt(uint64_t x, uint64_t y, uint64_t z, int level, int nameDepth) const {
    std::string path;
    for (int i = 0; i < level; ++i) {
        const uint64_t e = uint64_t(1) << (level - 1 - i);
        int digit = 0;
        if (x >= e) {
            digit |= 1;
            x -= e;
        }
        if (y >= e) {
            digit |= 2;
            y -= e;
        }
        if (z >= e) {
            digit |= 4;
            z -= e;
        }
        path.push_back(static_cast<char>(digit));
    }
    return tileName(path, nameDepth);
}

std::vector<std::string> TileTree::meshFileNames(const std::string& path, uint32_t count) const {
    const std::string base = tileName(path, levelCount);
    const char* ext = meshFormat == 1    ? ".obj"
                      : meshFormat == 2  ? ".3ds"
                      : meshFormat == 3  ? ".wrl"
                      : meshFormat == 4  ? ".ply"
                      : meshFormat == 5  ? ".dae"
                      : meshFormat == 11 ? ".ctm"
                                         : "";
    std::vector<std::string> names;
    names.reserve(count);
    // The letter fixes how many digits belong to the tile, so b21 is file 1 of tile b2; a tile
    // with two digits would start with c.
    for (uint32_t i = 0; i < count; ++i)
        names.push_back(i == 0 ? base + ext : base + std::to_string(i) + ext);
    return names;
}

TileCursor::TileCursor(const TileTree& tree) : tree_(tree) {
    box_.min = tree.origin;
    for (int k = 0; k < 3; ++k)
        box_.max[k] = tree.origin[k] + tree.tileSize[k];
    if (!tree.nodes.empty()) {
        node_ = 0;
        // The root is nobody's child; 0 is a placeholder that makes isValid() true.
        childIndex_ = 0;
    }
}

void TileCursor::next() {
    if (!isValid())
        return;
    if (!skipChildren) {
        const TileNode& here = tree_.nodes[static_cast<size_t>(node_)];
        for (int i = 0; i < 8; ++i)
            if (here.children[i] >= 0) {
                stack_.push_back({node_, box_, childIndex_});
                box_ = tile_tree::octant(box_, i);
                node_ = here.children[i];
                childIndex_ = i;
                return;
            }
    }
    skipChildren = false;
    // Looks for a sibling after the node being left. If there is one, the parent stays on the
    // stack for it; if not, the parent is popped and is itself the node being left in the next
    // round.
    while (!stack_.empty()) {
        const int32_t j = childIndex_;
        const State& parent = stack_.back();
        node_ = parent.node;
        box_ = parent.box;
        childIndex_ = parent.childIndex;
        const TileNode& p = tree_.nodes[static_cast<size_t>(node_)];
        for (int i = j + 1; i < 8; ++i)
            if (p.children[i] >= 0) {
                box_ = tile_tree::octant(parent.box, i);
                node_ = p.children[i];
                childIndex_ = i;
                return;
            }
        stack_.pop_back();
    }
    node_ = childIndex_ = -1;
}

box3d TileCursor::clippedBox() const {
    return isValid() ? tile_tree::intersect(box_, tree_.box) : box3d::empty();
}

vector3d TileCursor::resolution() const {
    vector3d r{0, 0, 0};
    if (!isValid() || tree_.tileSizePixels <= 0)
        return r;
    for (int k = 0; k < 3; ++k)
        r[k] = (box_.max[k] - box_.min[k]) / tree_.tileSizePixels;
    return r;
}

std::string TileCursor::path() const {
    std::string p;
    // Entry 0 is the root with its placeholder index, so the path starts at entry 1 and ends with
    // the current node's own index.
    for (size_t s = 1; s < stack_.size(); ++s)
        p.push_back(static_cast<char>(stack_[s].childIndex));
    if (!stack_.empty())
        p.push_back(static_cast<char>(childIndex_));
    return p;
}

std::vector<std::string> TileCursor::meshFileNames() const {
    if (!isValid() || static_cast<size_t>(node_) >= tree_.counts.size())
        return {};
    return tree_.meshFileNames(path(), tree_.counts[static_cast<size_t>(node_)]);
}
