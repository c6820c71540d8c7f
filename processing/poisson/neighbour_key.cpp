/*
 * Turns a node's neighbourhood into a table lookup: a block at one depth is read off the 3 x 3 x 3
 * row one depth up. The reading and the growing query both recurse to the root, stopping early at
 * a depth whose cached row can be reused, and fill rows on the way back down. The growing query
 * also makes missing children before it fills. The child and 5-wide blocks go to the caller's
 * storage and are not cached.
 */
#include "processing/poisson/neighbour_key.h"

namespace poisson6 {

namespace {

// Fills the block of width W around the node with child bits (bx, by, bz) from its parent's row:
// at axis offset delta from the node, with s = bit + delta, stands child (s mod 2) of the
// parent-depth node at offset floor(s / 2) from the parent. Entries whose parent-depth node is
// missing or childless are null.
template <int W>
void fillFromParentRow(const Neighbours3& parentRow, int bx, int by, int bz,
                       NeighbourBlock<OctNode*, W>& out) {
    constexpr int half = W / 2;
    int parentSlot[3][W];
    int childBit[3][W];
    const int bits[3] = {bx, by, bz};
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i < W; ++i) {
            const int s = bits[axis] + i - half;  // -2 .. 3
            // Adding 2 first keeps the dividend from going negative, since integer division rounds
            // towards zero and would put s = -1 in the parent's own slot. With bit 0 and W = 5, s
            // runs -2, -1, 0, 1, 2 and the slots are 0, 0, 1, 1, 2. A W above 5 would reach
            // outside the parent's three slots.
            parentSlot[axis][i] = (s + 2) / 2;    // floor(s / 2) + 1
            childBit[axis][i] = s & 1;
        }
    }
    for (int i = 0; i < W; ++i) {
        for (int j = 0; j < W; ++j) {
            for (int k = 0; k < W; ++k) {
                const OctNode* p = parentRow.entries[parentSlot[0][i]][parentSlot[1][j]][parentSlot[2][k]];
                out.entries[i][j][k] =
                    p != nullptr && p->children != nullptr
                        ? p->children + (childBit[0][i] | (childBit[1][j] << 1) | (childBit[2][k] << 2))
                        : nullptr;
            }
        }
    }
}

void childPositionBits(const OctNode* node, int& x, int& y, int& z) {
    const int c = node->childPosition();
    x = c & 1;
    y = (c >> 1) & 1;
    z = (c >> 2) & 1;
}

}  // namespace

void NeighbourKey::set(int d) {
    // Without the clear, resize would keep the old rows and their node pointers.
    neighbours.clear();
    depth = d;
    if (d >= 0) {
        neighbours.resize(static_cast<std::size_t>(d) + 1);
    }
}

Neighbours3& NeighbourKey::getNeighbours(const OctNode* node) {
    Neighbours3& row = neighbours[static_cast<std::size_t>(node->depth())];
    if (row.centre() == node) {
        return row;
    }
    row.clear();
    if (node->parent == nullptr) {
        row.centre() = const_cast<OctNode*>(node);
        return row;
    }
    // Each recursion step touches a shallower row and the vector is not resized, so both row
    // references stay valid.
    const Neighbours3& parentRow = getNeighbours(node->parent);
    int x, y, z;
    childPositionBits(node, x, y, z);
    fillFromParentRow(parentRow, x, y, z, row);
    return row;
}

Neighbours3& NeighbourKey::setNeighbours(OctNode* node) {
    Neighbours3& row = neighbours[static_cast<std::size_t>(node->depth())];
    if (row.centre() == node) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                for (int k = 0; k < 3; ++k) {
                    if (row.entries[i][j][k] == nullptr) {
                        // Dropping the centre marks the row as unusable, so the test after the
                        // loops falls through to a rebuild. Rows on the cube's boundary have null
                        // entries for good and are rebuilt on every call.
                        row.centre() = nullptr;
                    }
                }
            }
        }
        if (row.centre() == node) {
            return row;
        }
    }
    row.clear();
    if (node->parent == nullptr) {
        row.centre() = node;
        return row;
    }
    // The parent's row must be completed first: afterwards a null entry in it means outside the
    // cube, not a node still to be made.
    const Neighbours3& parentRow = setNeighbours(node->parent);
    int x, y, z;
    childPositionBits(node, x, y, z);
    // The parent-depth neighbours on the node's side: three faces, three edges, the corner.
    const int side[3] = {2 * x, 2 * y, 2 * z};
    // A 3-wide block reads just two parent slots per axis, 0 and 1 for bit 0 or 1 and 2 for bit 1.
    // That makes eight parent-depth nodes, and the eighth, the parent itself, already has
    // children.
    const int slots[7][3] = {{side[0], 1, 1},
                             {1, side[1], 1},
                             {1, 1, side[2]},
                             {side[0], side[1], 1},
                             {side[0], 1, side[2]},
                             {1, side[1], side[2]},
                             {side[0], side[1], side[2]}};
    for (const auto& slot : slots) {
        OctNode* p = parentRow.entries[slot[0]][slot[1]][slot[2]];
        if (p != nullptr && p->children == nullptr) {
            p->initChildren();
        }
    }
    // Filling comes after the children are made, or their entries would still be null.
    fillFromParentRow(parentRow, x, y, z, row);
    return row;
}

bool NeighbourKey::getChildNeighbours(const Point3f& point, int d, Neighbours3& out) const {
    const Neighbours3& row = neighbours[static_cast<std::size_t>(d)];
    const OctNode* centreNode = row.centre();
    if (centreNode == nullptr) {
        return false;
    }
    Point3f centre;
    float width;
    centreNode->centreAndWidth(centre, width);
    const int c = childBits(point, centre);
    // Every entry of out is overwritten, so it needs no clearing. A childless centre still gives
    // true, with a null centre in out.
    fillFromParentRow(row, c & 1, (c >> 1) & 1, (c >> 2) & 1, out);
    return true;
}

void NeighbourKey::getNeighbours5(const OctNode* node, Neighbours5& out) {
    out.clear();
    if (node->parent == nullptr) {
        out.centre() = const_cast<OctNode*>(node);
        return;
    }
    const Neighbours3& parentRow = getNeighbours(node->parent);
    int x, y, z;
    childPositionBits(node, x, y, z);
    fillFromParentRow(parentRow, x, y, z, out);
}

int rowSize(const Neighbours5& neighbours, bool symmetric) {
    const OctNode* centre = neighbours.centre();
    int count = 0;
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            for (int k = 0; k < 5; ++k) {
                const OctNode* node = neighbours.entries[i][j][k];
                // The centre counts itself, its index being equal. Without a centre there is
                // nothing to compare with, and symmetric has no effect.
                if (node != nullptr &&
                    (!symmetric || centre == nullptr || node->nodeIndex >= centre->nodeIndex)) {
                    ++count;
                }
            }
        }
    }
    return count;
}

}  // namespace poisson6
