// The tile tree of a tiled model: a sparse octree over one box whose levels halve the box of their
// parent, with the names of the tiles and their mesh files, and the pre-order cursor in which
// every file of the family lists nodes. Node boxes are never stored; they follow from the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

// Child node numbers by index (x & 1) | (y & 1) << 1 | (z & 1) << 2 and the parent; -1 = none.
struct TileNode {
    int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t parent = -1;
};

struct TileTree {
    vector3d origin{0, 0, 0};    // minimum corner of the root node's box
    vector3d tileSize{0, 0, 0};  // extent of the root node's box
    int32_t levelCount = 0;
    int32_t tileSizePixels = 0;  // edge of one tile's texture
    box3d box = box3d::empty();  // bounds: the union of the tile meshes' boxes
    CoordinateSystem crs;
    matrix4d matrix;              // tree coordinates to the chunk's world coordinates
    uint32_t meshFormat = 11;     // mesh writer factory code of the per-tile files of a tile archive
    int32_t nameGroupSize = 5;    // path digits per folder component of a tile name
    std::vector<TileNode> nodes;  // node 0 is the root
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> counts;

    TileTree();

    box3d nodeBox(int32_t node) const;
    box3d clippedNodeBox(int32_t node) const;
    // Replaces the nodes by the tree the pre-order child masks describe; false unless they describe
    // exactly one tree. The masks are consumed.
    bool rebuildNodes(std::vector<uint8_t>& masks);
    std::string nodePath(int32_t node) const;
    std::string tileName(const std::string& path, int nameDepth) const;
    std::string tileName(const std::vector<uint8_t>& path, int nameDepth) const;
    std::string tileNameAt(uint64_t x, uint64_t y, uint64_t z, int level, int nameDepth) const;
    std::vector<std::string> meshFileNames(const std::string& path, uint32_t count) const;
};

namespace tile_tree {
// Intersection: the larger minimum and the smaller maximum on each axis.
box3d intersect(const box3d& a, const box3d& b);
// The half of the box towards octant i on each axis.
box3d octant(const box3d& box, int i);
}  // namespace tile_tree

// Walks a tree depth-first in pre-order, carrying the box of the current node.
class TileCursor {
public:
    explicit TileCursor(const TileTree& tree);

    void next();
    bool isValid() const { return node_ >= 0 && childIndex_ >= 0; }
    int depth() const { return static_cast<int>(stack_.size()); }
    int32_t node() const { return node_; }
    int32_t childIndex() const { return childIndex_; }
    int32_t parentNode() const { return stack_.empty() ? -1 : stack_.back().node; }
    const box3d& box() const { return box_; }
    box3d clippedBox() const;
    vector3d resolution() const;
    std::string path() const;
    std::vector<std::string> meshFileNames() const;

    // When set, the next step does not descend into the current node; the step clears it.
    bool skipChildren = false;

private:
    struct State {
        int32_t node;
        box3d box;
        int32_t childIndex;
    };
    const TileTree& tree_;
    int32_t node_ = -1;
    box3d box_;
    int32_t childIndex_ = -1;
    std::vector<State> stack_;
};
