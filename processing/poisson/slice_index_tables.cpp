#include <algorithm>
#include <stdexcept>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"

// The index tables of one slice or slab of one depth. Every corner, edge or face is shared by the
// existing nodes of the depth around it; the first of them in a fixed order of positions owns it,
// marks a slot of its own and writes that slot into the entry of every sharing node. The marked
// slots are then numbered in slot order, which gives dense indices without hashing, and each entry
// is replaced by its slot's number. Every entry has one writer, so the loops need no lock.

namespace poisson6 {

namespace {

// Numbers the marked slots in slot order; returns the count. owner[slot] becomes the slot's number.
int numberMarkedSlots(std::vector<int>& owner) {
    int count = 0;
    for (int& flag : owner) {
        flag = flag != 0 ? count++ : -1;
    }
    return count;
}

void renumber(std::vector<int>& entries, const std::vector<int>& numbers, std::size_t first,
              std::size_t last) {
    for (std::size_t e = first; e < last; ++e) {
        entries[e] = numbers[static_cast<std::size_t>(entries[e])];
    }
}

}  // namespace

void Octree::buildSliceIndexTable(SliceIndexTable& table, int d, int s) const {
    if (d < 0 || d >= sortedNodes.levels || s < 0 || s > (1 << d)) {
        return;
    }
    const int base = sortedNodes.nodeCount[d];
    const int* starts = sortedNodes.sliceStart[d].get();
    const int first = base + starts[std::max(s - 1, 0)];
    const int end = base + starts[std::min(s + 1, 1 << d)];
    const std::size_t count = static_cast<std::size_t>(end - first);
    table.nodeOffset = first;
    table.tableNodeCount = end - first;
    table.cornerIndex.assign(4 * count, 0);
    table.edgeIndex.assign(4 * count, 0);
    table.faceIndex.assign(count, 0);
    table.cornerOwner.assign(4 * count, 0);
    table.edgeOwner.assign(4 * count, 0);
    table.faceOwner.assign(count, 0);

    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelFor(
        threads, first, end,
        [&](std::int64_t position, int thread) {
            const OctNode* node = sortedNodes.nodes[position];
            const Neighbours3& n = keys[static_cast<std::size_t>(thread)].getNeighbours(node);
            int depth, o[3];
            decodeKey(node->key, depth, o[0], o[1], o[2]);
            int side;
            if (o[2] + 1 == s) {
                side = 1;
            } else if (o[2] == s) {
                side = 0;
            } else {
                throw std::runtime_error("Node out of bounds");
            }
            const int local = static_cast<int>(position - first);

            // Corners: the sharing nodes sit at (x + u, y + v, side + w); place u + 2v + 4w.
            for (int x = 0; x < 2; ++x) {
                for (int y = 0; y < 2; ++y) {
                    const int own = 7 - (x + 2 * y + 4 * side);
                    bool owner = true;
                    for (int place = 0; place < own && owner; ++place) {
                        owner = n.entries[x + (place & 1)][y + ((place >> 1) & 1)][side + (place >> 2)] ==
                                nullptr;
                    }
                    if (!owner) {
                        continue;
                    }
                    const int slot = x + 2 * y + 4 * local;
                    table.cornerOwner[static_cast<std::size_t>(slot)] = 1;
                    for (int place = 0; place < 8; ++place) {
                        const int u = place & 1, v = (place >> 1) & 1, w = place >> 2;
                        const OctNode* sharing = n.entries[x + u][y + v][side + w];
                        if (sharing != nullptr) {
                            const int corner = (1 - u) + 2 * (1 - v);
                            table.cornerIndex[static_cast<std::size_t>(4 * (sharing->nodeIndex - first) +
                                                                       corner)] = slot;
                        }
                    }
                }
            }

            // Edges: along x at y = p the sharing nodes sit at (1, p + u, side + w), along y at
            // x = p at (p + u, 1, side + w); place u + 2w.
            for (int orientation = 0; orientation < 2; ++orientation) {
                for (int p = 0; p < 2; ++p) {
                    const auto sharingAt = [&](int u, int w) {
                        return orientation == 0 ? n.entries[1][p + u][side + w]
                                                : n.entries[p + u][1][side + w];
                    };
                    const int own = (1 - p) + 2 * (1 - side);
                    bool owner = true;
                    for (int place = 0; place < own && owner; ++place) {
                        owner = sharingAt(place & 1, place >> 1) == nullptr;
                    }
                    if (!owner) {
                        continue;
                    }
                    const int slot = squareEdgeIndex(orientation, p) + 4 * local;
                    table.edgeOwner[static_cast<std::size_t>(slot)] = 1;
                    for (int place = 0; place < 4; ++place) {
                        const int u = place & 1;
                        const OctNode* sharing = sharingAt(u, place >> 1);
                        if (sharing != nullptr) {
                            const int edge = squareEdgeIndex(orientation, 1 - u);
                            table.edgeIndex[static_cast<std::size_t>(4 * (sharing->nodeIndex - first) +
                                                                     edge)] = slot;
                        }
                    }
                }
            }

            // The face: the node below the plane owns it.
            const OctNode* across = n.entries[1][1][side == 1 ? 2 : 0];
            if (side == 1 || across == nullptr) {
                table.faceOwner[static_cast<std::size_t>(local)] = 1;
                table.faceIndex[static_cast<std::size_t>(local)] = local;
                if (across != nullptr) {
                    table.faceIndex[static_cast<std::size_t>(across->nodeIndex - first)] = local;
                }
            }
        },
        sliceGrain);

    table.cornerCount = numberMarkedSlots(table.cornerOwner);
    table.edgeCount = numberMarkedSlots(table.edgeOwner);
    table.faceCount = numberMarkedSlots(table.faceOwner);
    parallelFor(
        threads, 0, static_cast<std::int64_t>(count),
        [&](std::int64_t local, int) {
            const std::size_t l = static_cast<std::size_t>(local);
            renumber(table.cornerIndex, table.cornerOwner, 4 * l, 4 * l + 4);
            renumber(table.edgeIndex, table.edgeOwner, 4 * l, 4 * l + 4);
            renumber(table.faceIndex, table.faceOwner, l, l + 1);
        },
        copyGrain);
}

void Octree::buildCrossSlabIndexTable(CrossSlabIndexTable& table, int d, int s) const {
    if (d < 0 || d >= sortedNodes.levels || s < 0 || s >= (1 << d)) {
        return;
    }
    const int base = sortedNodes.nodeCount[d];
    const int* starts = sortedNodes.sliceStart[d].get();
    const int first = base + starts[s];
    const int end = base + starts[s + 1];
    const std::size_t count = static_cast<std::size_t>(end - first);
    table.nodeOffset = first;
    table.tableNodeCount = end - first;
    table.edgeIndex.assign(4 * count, 0);
    table.faceIndex.assign(4 * count, 0);
    table.edgeOwner.assign(4 * count, 0);
    table.faceOwner.assign(4 * count, 0);

    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelFor(
        threads, first, end,
        [&](std::int64_t position, int thread) {
            const OctNode* node = sortedNodes.nodes[position];
            const Neighbours3& n = keys[static_cast<std::size_t>(thread)].getNeighbours(node);
            const int local = static_cast<int>(position - first);

            // Edges along z through the corners (x, y): the sharing nodes sit at (x + u, y + v, 1);
            // place u + 2v.
            for (int x = 0; x < 2; ++x) {
                for (int y = 0; y < 2; ++y) {
                    const int own = 3 - (x + 2 * y);
                    bool owner = true;
                    for (int place = 0; place < own && owner; ++place) {
                        owner = n.entries[x + (place & 1)][y + (place >> 1)][1] == nullptr;
                    }
                    if (!owner) {
                        continue;
                    }
                    const int slot = x + 2 * y + 4 * local;
                    table.edgeOwner[static_cast<std::size_t>(slot)] = 1;
                    for (int place = 0; place < 4; ++place) {
                        const int u = place & 1, v = place >> 1;
                        const OctNode* sharing = n.entries[x + u][y + v][1];
                        if (sharing != nullptr) {
                            const int edge = (1 - u) + 2 * (1 - v);
                            table.edgeIndex[static_cast<std::size_t>(4 * (sharing->nodeIndex - first) +
                                                                     edge)] = slot;
                        }
                    }
                }
            }

            // Side faces, numbered like square edges; the node on the upper side of a face owns it.
            const OctNode* across[4] = {n.entries[1][0][1], n.entries[2][1][1], n.entries[1][2][1],
                                        n.entries[0][1][1]};
            static const int opposite[4] = {2, 3, 0, 1};
            for (int face = 0; face < 4; ++face) {
                if ((face == 0 || face == 3) && across[face] != nullptr) {
                    continue;
                }
                const int slot = face + 4 * local;
                table.faceOwner[static_cast<std::size_t>(slot)] = 1;
                table.faceIndex[static_cast<std::size_t>(slot)] = slot;
                if (across[face] != nullptr) {
                    table.faceIndex[static_cast<std::size_t>(4 * (across[face]->nodeIndex - first) +
                                                             opposite[face])] = slot;
                }
            }
        },
        sliceGrain);

    table.edgeCount = numberMarkedSlots(table.edgeOwner);
    table.faceCount = numberMarkedSlots(table.faceOwner);
    parallelFor(
        threads, 0, static_cast<std::int64_t>(count),
        [&](std::int64_t local, int) {
            const std::size_t l = static_cast<std::size_t>(local);
            renumber(table.edgeIndex, table.edgeOwner, 4 * l, 4 * l + 4);
            renumber(table.faceIndex, table.faceOwner, 4 * l, 4 * l + 4);
        },
        copyGrain);
}

}  // namespace poisson6
