#pragma once

#include <vector>

#include "processing/poisson/octree_node.h"
#include "processing/poisson/point3.h"

// Cached same-depth neighbourhoods of octree nodes. A NeighbourKey keeps, per depth, the 3 x 3 x 3
// block around the node last asked for at that depth, and derives a node's block from its
// parent's, so that walking a depth in tree order recomputes only the rows that changed. One key
// belongs to one thread.

namespace poisson6 {

// A W x W x W block centred on a node, x slowest: entry [i][j][k] (flat index W^2 i + W j + k) has
// the offsets of the centre plus (i, j, k) - W / 2. Zero-initialised; serves for node pointers and
// for stencils of other values alike.
template <class T, int W>
struct NeighbourBlock {
    static constexpr int width = W;
    T entries[W][W][W] = {};

    void clear() {
        for (int i = 0; i < W; ++i) {
            for (int j = 0; j < W; ++j) {
                for (int k = 0; k < W; ++k) {
                    entries[i][j][k] = T();
                }
            }
        }
    }
    T& centre() { return entries[W / 2][W / 2][W / 2]; }
    const T& centre() const { return entries[W / 2][W / 2][W / 2]; }
};

// Entry 13 (1, 1, 1) is the centre.
using Neighbours3 = NeighbourBlock<OctNode*, 3>;
// Entry 62 (2, 2, 2) is the centre.
using Neighbours5 = NeighbourBlock<OctNode*, 5>;

class NeighbourKey {
public:
    // The deepest row; -1 before set.
    int depth = -1;
    // Row d: the block around the last node asked for at depth d.
    std::vector<Neighbours3> neighbours;

    // Discards every row and makes depth + 1 empty rows (none for a negative depth). The depth
    // must be at least that of every node asked for.
    void set(int depth);

    // The block around node at its depth, read-only: neighbours whose parent-depth node is missing
    // or childless are null. A row whose centre already is node is returned as it stands, so
    // children made since it was filled are not seen.
    Neighbours3& getNeighbours(const OctNode* node);
    // As getNeighbours, but gives every parent-depth neighbour on the node's side children first,
    // so every same-depth neighbour inside the cube exists afterwards (entries stay null only
    // outside the cube). Creates nodes: one thread only, while the tree is built. A cached row
    // with a null entry is rebuilt.
    Neighbours3& setNeighbours(OctNode* node);
    // The depth-(d + 1) block around the child of row d's centre that contains point (the lower
    // child on a centre plane), from row d alone. False, out untouched, when row d has no centre.
    bool getChildNeighbours(const Point3f& point, int d, Neighbours3& out) const;
    // The 5 x 5 x 5 block around node at its depth, through the parent's row.
    void getNeighbours5(const OctNode* node, Neighbours5& out);
};

// The entries that are not null; with symmetric, only those whose nodeIndex is at least the
// centre's (the upper triangle of a symmetric matrix row).
int rowSize(const Neighbours5& neighbours, bool symmetric);

}  // namespace poisson6
