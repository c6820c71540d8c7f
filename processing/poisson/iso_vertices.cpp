/*
 * Puts mesh vertices on the crossed edges of leaves and carries them through one set of tables per
 * depth, so that coarser nodes can find the vertices of finer ones. Edges within a slice and edges
 * running in z across a slab have tables of their own, with one placing and one copying method for
 * each kind. Depths must be taken finest first: copying reads the finished tables of depth d + 1,
 * and it must precede placing at depth d, where a leaf skips an edge already marked done. An edge
 * marked done has a key, and the map of the same table holds the root under that key.
 */
#include <stdexcept>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/position_keys.h"

// The iso-vertices of the extraction: one per crossed leaf edge, shared by every leaf and depth
// that contains the edge. Placement runs in three phases so that the mesh comes out the same at
// any thread count: the calling thread picks, in node order, the first leaf of every crossed edge
// not yet done; the threads compute those vertices; the calling thread numbers them in the same
// order and enters them in the tables. The copy steps only move keys between tables and run on the
// calling thread.

namespace poisson6 {

namespace {

// One edge to place: the leaf, its edge (square edge or square corner), the edge's index in the
// table, and what the threads computed.
struct RootItem {
    const OctNode* leaf = nullptr;
    int edge = 0;
    int tableEdge = 0;
    MeshVertex vertex;
    // Slice step: the vertex goes to coarser tables. Slab step: how many coarser tables of each of
    // the two faces get it.
    bool passDown = false;
    int levels[2] = {0, 0};
};

// Positions index the 3 x 3 x 3 neighbourhood with the node itself at (1, 1, 1). Callers pass the
// three other cells around an edge. A null entry means that no node of this depth is there, so the
// space may belong to a coarser leaf that contains the edge.
bool anyEmpty(const Neighbours3& row, const int positions[3][3]) {
    for (int p = 0; p < 3; ++p) {
        if (row.entries[positions[p][0]][positions[p][1]][positions[p][2]] == nullptr) {
            return true;
        }
    }
    return false;
}

// Four entries per node, counted from the first node the table covers: node 105 in a table with
// offset 100 has its entry 2 at slot 4 x 5 + 2 = 22. The node must not lie before the offset, as
// the difference would wrap around in the unsigned cast.
std::size_t localSlot(const OctNode* node, int nodeOffset, int entry) {
    return 4 * static_cast<std::size_t>(node->nodeIndex - nodeOffset) + static_cast<std::size_t>(entry);
}

// The entry of key in a map that must hold it.
const IndexedRoot& rootOf(const RootsByKey& roots, std::uint64_t key) {
    const auto it = roots.find(key);
    if (it == roots.end()) {
        // Callers ask only for keys of edges marked done, so a missing key means that edgeRootKey
        // and rootsByKey no longer agree. Throwing stops the copy before a default root gets into
        // a coarser table.
        throw std::runtime_error("Couldn't find vertex in edge map");
    }
    return it->second;
}

}  // namespace

// Handles the x and y edges in slice s of the leaves on one side of it. Side 0 takes the nodes of
// slab s, which touch the slice with their lower face; side 1 takes those of slab s - 1, which
// touch it with their upper face.
void Octree::placeSliceRoots(const std::vector<float>* densityWeights, float isoValue, int d, int s, int side,
                             int& vertexCount, IsoMesh& mesh, std::vector<SlabTables>& slabTables) const {
    SliceTable& table = slabTables[static_cast<std::size_t>(d)].sliceTable(s);
    const SliceIndexTable& index = table.indexTables;
    int first, end;
    sortedNodes.sliceRange(d, s - side, d, first, end);
    // Keys are made at the deepest depth whatever the depth of the leaf, because keys from
    // different depths end up in the same maps.
    const int keyDepth = deepestDepth();

    std::vector<RootItem> items;
    // edgeDone is set only after the threads have finished, so it cannot stop a second leaf of
    // this walk from picking the same edge. This array does, and without it a shared edge would
    // get two vertices.
    std::vector<unsigned char> claimed(static_cast<std::size_t>(index.edgeCount), 0);
    for (int position = first; position < end; ++position) {
        const OctNode* node = sortedNodes.nodes[position];
        // Nodes with children have no square case.
        if (node->children != nullptr) {
            continue;
        }
        // This lookup goes by position and localSlot by nodeIndex, so the two must be equal for
        // the sorted nodes.
        const int squareCaseOfNode = table.squareIndex[static_cast<std::size_t>(position - index.nodeOffset)];
        if (!squareHasCrossings(squareCaseOfNode)) {
            continue;
        }
        for (int l = 0; l < 4; ++l) {
            if (!squareEdgeHasCrossing(squareCaseOfNode, l)) {
                continue;
            }
            const int e = index.edgeIndex[localSlot(node, index.nodeOffset, l)];
            if (table.edgeDone[e] || claimed[static_cast<std::size_t>(e)]) {
                continue;
            }
            claimed[static_cast<std::size_t>(e)] = 1;
            RootItem item;
            item.leaf = node;
            item.edge = l;
            item.tableEdge = e;
            items.push_back(item);
        }
    }

    // getNeighbours writes into its key, so each thread has its own. The items need no lock, since
    // a call writes only to the item it was given.
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelFor(
        threads, 0, static_cast<std::int64_t>(items.size()),
        [&](std::int64_t i, int thread) {
            RootItem& item = items[static_cast<std::size_t>(i)];
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            const Neighbours3& row = key.getNeighbours(item.leaf);
            int o, p;
            squareEdgeParts(item.edge, o, p);
            const int z = 2 * side;
            // The three cells that share the edge with the leaf. For an x edge with p = 1 on side
            // 0 they are (1, 2, 1), (1, 2, 0) and (1, 1, 0): the neighbour above in y, the one
            // diagonal to it below in z, and the one straight below.
            const int xEdge[3][3] = {{1, 2 * p, 1}, {1, 2 * p, z}, {1, 1, z}};
            const int yEdge[3][3] = {{2 * p, 1, 1}, {2 * p, 1, z}, {1, 1, z}};
            // With all three cells present at this depth no coarser leaf can contain the edge, and
            // the coarser tables need no entry.
            item.passDown = anyEmpty(row, o == 0 ? xEdge : yEdge);
            getSliceEdgeRoot(densityWeights, isoValue, key, item.leaf, item.edge, side, table, item.vertex);
            // The root comes in coordinates relative to the octree's cube; from here on it is in
            // those of the mesh.
            item.vertex.x = cubeOrigin.x + cubeWidth * item.vertex.x;
            item.vertex.y = cubeOrigin.y + cubeWidth * item.vertex.y;
            item.vertex.z = cubeOrigin.z + cubeWidth * item.vertex.z;
        },
        sliceGrain);

    for (const RootItem& item : items) {
        int o, p;
        squareEdgeParts(item.edge, o, p);
        const int cubeEdge = cubeEdgeIndex(o, p, side);
        std::uint32_t coords[3];
        const std::uint64_t k = edgeKey(item.leaf, cubeEdge, keyDepth, coords);
        IndexedRoot root;
        // The count must match the number of vertices already in the mesh, since it serves as the
        // index of the one appended below.
        root.index = vertexCount;
        root.vertex = item.vertex;
        mesh.appendVertex(item.vertex);
        table.edgeDone[item.tableEdge] = 1;
        table.edgeRootKey[item.tableEdge] = k;
        table.rootsByKey[k] = root;
        ++vertexCount;
        if (!item.passDown) {
            continue;
        }
        int faces[2];
        edgeFaces(cubeEdge, faces[0], faces[1]);
        // The edge borders two faces of the leaf, and each is followed upwards on its own, as far
        // as it remains part of the parent's face.
        for (const int f : faces) {
            const OctNode* m = item.leaf;
            int cs = s;
            while (m->parent != nullptr && cornerOnFace(m->childPosition(), f)) {
                m = m->parent;
                // Slice s of a depth is slice s / 2 of the next coarser one. An odd slice has no
                // counterpart there and goes to the one below: 5 becomes 2, then 1.
                cs >>= 1;
                // Only the map is filled. The edge may lie in the interior of the coarser face, so
                // no edge of the coarser table is marked done here.
                slabTables[static_cast<std::size_t>(m->depth())].sliceTable(cs).rootsByKey[k] = root;
            }
        }
    }
}

// Handles the z edges of the leaves in slab s. The square cases of both bounding slices, s and s +
// 1, must be set beforehand, as a crossing here is a change between the two.
void Octree::placeSlabRoots(const std::vector<float>* densityWeights, float isoValue, int d, int s,
                            int& vertexCount, IsoMesh& mesh, std::vector<SlabTables>& slabTables) const {
    SlabTables& tables = slabTables[static_cast<std::size_t>(d)];
    const SliceTable& lower = tables.sliceTable(s);
    const SliceTable& upper = tables.sliceTable(s + 1);
    CrossSlabTable& cross = tables.crossSlabTable(s);
    const CrossSlabIndexTable& index = cross.indexTables;
    int first, end;
    sortedNodes.sliceRange(d, s, d, first, end);
    const int keyDepth = deepestDepth();
    const auto cubeCaseOf = [&](int position) {
        // The lower four corners take bits 0 to 3 and the upper four bits 4 to 7: square cases 3
        // below and 1 above give 3 + 16 = 19.
        return lower.squareIndex[static_cast<std::size_t>(position - lower.indexTables.nodeOffset)] |
               (upper.squareIndex[static_cast<std::size_t>(position - upper.indexTables.nodeOffset)] << 4);
    };

    std::vector<RootItem> items;
    std::vector<unsigned char> claimed(static_cast<std::size_t>(index.edgeCount), 0);
    for (int position = first; position < end; ++position) {
        const OctNode* node = sortedNodes.nodes[position];
        if (node->children != nullptr) {
            continue;
        }
        const int cubeCase = cubeCaseOf(position);
        if (!cubeHasCrossings(cubeCase)) {
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            int x, y;
            squareCornerCoords(q, x, y);
            if (!cubeEdgeHasCrossing(cubeCase, cubeEdgeIndex(2, x, y))) {
                continue;
            }
            const int e = index.edgeIndex[localSlot(node, index.nodeOffset, q)];
            if (cross.edgeDone[e] || claimed[static_cast<std::size_t>(e)]) {
                continue;
            }
            claimed[static_cast<std::size_t>(e)] = 1;
            RootItem item;
            item.leaf = node;
            item.edge = q;
            item.tableEdge = e;
            items.push_back(item);
        }
    }

    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelFor(
        threads, 0, static_cast<std::int64_t>(items.size()),
        [&](std::int64_t i, int thread) {
            RootItem& item = items[static_cast<std::size_t>(i)];
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            key.getNeighbours(item.leaf);
            int x, y;
            squareCornerCoords(item.edge, x, y);
            // The edge is parallel to z, so its three other cells are in the leaf's own layer:
            // beside it in x, diagonal, and beside it in y.
            const int around[3][3] = {{2 * x, 1, 1}, {2 * x, 2 * y, 1}, {1, 2 * y, 1}};
            if (anyEmpty(key.neighbours[static_cast<std::size_t>(d)], around)) {
                int faces[2];
                edgeFaces(cubeEdgeIndex(2, x, y), faces[0], faces[1]);
                // Counts the coarser depths to serve. The count rises before the cells around the
                // ancestor are tested, so the first depth with all of them present is still
                // included: with a gap at depth 7 and none at depth 6, the level is 1 and only
                // depth 6 gets the root.
                for (int f = 0; f < 2; ++f) {
                    const OctNode* m = item.leaf;
                    bool pass = true;
                    while (pass && m->parent != nullptr && cornerOnFace(m->childPosition(), faces[f])) {
                        m = m->parent;
                        ++item.levels[f];
                        pass = anyEmpty(key.neighbours[static_cast<std::size_t>(m->depth())], around);
                    }
                }
            }
            getSlabEdgeRoot(densityWeights, isoValue, key, item.leaf, item.edge, lower, upper, item.vertex);
            item.vertex.x = cubeOrigin.x + cubeWidth * item.vertex.x;
            item.vertex.y = cubeOrigin.y + cubeWidth * item.vertex.y;
            item.vertex.z = cubeOrigin.z + cubeWidth * item.vertex.z;
        },
        sliceGrain);

    for (const RootItem& item : items) {
        int x, y;
        squareCornerCoords(item.edge, x, y);
        const int cubeEdge = cubeEdgeIndex(2, x, y);
        std::uint32_t coords[3];
        const std::uint64_t k = edgeKey(item.leaf, cubeEdge, keyDepth, coords);
        IndexedRoot root;
        root.index = vertexCount;
        root.vertex = item.vertex;
        mesh.appendVertex(item.vertex);
        cross.edgeDone[item.tableEdge] = 1;
        cross.edgeRootKey[item.tableEdge] = k;
        cross.rootsByKey[k] = root;
        ++vertexCount;
        for (int f = 0; f < 2; ++f) {
            const OctNode* m = item.leaf;
            int slab = s;
            // Repeats the climb counted by the threads. The maps are written here because several
            // items can enter the same one.
            for (int level = 0; level < item.levels[f]; ++level) {
                m = m->parent;
                slab >>= 1;
                slabTables[static_cast<std::size_t>(m->depth())].crossSlabTable(slab).rootsByKey[k] = root;
            }
        }
    }
}

namespace {

// Sets the twin entries of k0 and k1 in a table's map.
void setTwins(RootTwins& twins, std::uint64_t k0, std::uint64_t k1) {
    // Stored both ways, so that the partner can be found from either root.
    twins[k0] = k1;
    twins[k1] = k0;
}

}  // namespace

// Gives the edges of refined nodes in slice s the roots found on their halves at depth d + 1.
// Leaves are skipped, as their edges belong to placeSliceRoots.
void Octree::copyFinerSliceRoots(int d, int s, int side, std::vector<SlabTables>& slabTables) const {
    SliceTable& coarse = slabTables[static_cast<std::size_t>(d)].sliceTable(s);
    // Slice 2 s of the finer depth is the same plane: slice 3 here is slice 6 there.
    const SliceTable& fine = slabTables[static_cast<std::size_t>(d) + 1].sliceTable(2 * s);
    const int coarseOffset = coarse.indexTables.nodeOffset;
    const int fineOffset = fine.indexTables.nodeOffset;
    int first, end;
    sortedNodes.sliceRange(d, s - side, d, first, end);
    for (int position = first; position < end; ++position) {
        const OctNode* node = sortedNodes.nodes[position];
        if (node->children == nullptr) {
            continue;
        }
        for (int o = 0; o < 2; ++o) {
            for (int p = 0; p < 2; ++p) {
                const int l = squareEdgeIndex(o, p);
                const int e = coarse.indexTables.edgeIndex[localSlot(node, coarseOffset, l)];
                // Another refined node that shares the edge may have copied the root already.
                if (coarse.edgeDone[e]) {
                    continue;
                }
                const int cubeEdge = cubeEdgeIndex(o, p, side);
                // The two children that hold the halves of the edge, in order along it. Each half
                // has the same square edge index l in its child as the whole has in the node.
                const OctNode* children[2] = {
                    node->children + (o == 0 ? cubeCornerIndex(0, p, side) : cubeCornerIndex(p, 0, side)),
                    node->children + (o == 0 ? cubeCornerIndex(1, p, side) : cubeCornerIndex(p, 1, side))};
                int fineEdge[2];
                bool done[2];
                for (int h = 0; h < 2; ++h) {
                    fineEdge[h] = fine.indexTables.edgeIndex[localSlot(children[h], fineOffset, l)];
                    done[h] = fine.edgeDone[fineEdge[h]] != 0;
                }
                // One crossed half means that the sign differs between the ends of the whole edge,
                // so the coarse edge takes over that root, with its key and vertex index, and no
                // new vertex arises.
                if (done[0] != done[1]) {
                    const std::uint64_t k = fine.edgeRootKey[fineEdge[done[0] ? 0 : 1]];
                    coarse.rootsByKey[k] = rootOf(fine.rootsByKey, k);
                    coarse.edgeRootKey[e] = k;
                    coarse.edgeDone[e] = 1;
                } else if (done[0]) {
                    // Two crossings cancel: the ends of the coarse edge agree in sign, and it gets
                    // no root and stays unmarked. The two roots are recorded as twins instead,
                    // also for each ancestor that still has this edge on its own edge.
                    const std::uint64_t k0 = fine.edgeRootKey[fineEdge[0]];
                    const std::uint64_t k1 = fine.edgeRootKey[fineEdge[1]];
                    setTwins(coarse.rootTwin, k0, k1);
                    const OctNode* m = node;
                    int cs = s;
                    while (m->parent != nullptr && cornerOnEdge(m->childPosition(), cubeEdge)) {
                        m = m->parent;
                        cs >>= 1;
                        setTwins(slabTables[static_cast<std::size_t>(m->depth())].sliceTable(cs).rootTwin, k0,
                                 k1);
                    }
                }
            }
        }
    }
}

// The same for z edges, whose halves lie one above the other: slab 3 draws on slabs 6 and 7 of the
// finer depth.
void Octree::copyFinerSlabRoots(int d, int s, std::vector<SlabTables>& slabTables) const {
    CrossSlabTable& coarse = slabTables[static_cast<std::size_t>(d)].crossSlabTable(s);
    const CrossSlabTable* fine[2] = {&slabTables[static_cast<std::size_t>(d) + 1].crossSlabTable(2 * s),
                                     &slabTables[static_cast<std::size_t>(d) + 1].crossSlabTable(2 * s + 1)};
    int first, end;
    sortedNodes.sliceRange(d, s, d, first, end);
    for (int position = first; position < end; ++position) {
        const OctNode* node = sortedNodes.nodes[position];
        if (node->children == nullptr) {
            continue;
        }
        for (int q = 0; q < 4; ++q) {
            int x, y;
            squareCornerCoords(q, x, y);
            const int e = coarse.indexTables.edgeIndex[localSlot(node, coarse.indexTables.nodeOffset, q)];
            if (coarse.edgeDone[e]) {
                continue;
            }
            int fineEdge[2];
            bool done[2];
            for (int h = 0; h < 2; ++h) {
                // The children share the corner (x, y) and differ in z, so half h is found in the
                // table of fine slab h.
                const OctNode* child = node->children + cubeCornerIndex(x, y, h);
                fineEdge[h] =
                    fine[h]->indexTables.edgeIndex[localSlot(child, fine[h]->indexTables.nodeOffset, q)];
                done[h] = fine[h]->edgeDone[fineEdge[h]] != 0;
            }
            if (done[0] != done[1]) {
                const int h = done[0] ? 0 : 1;
                const std::uint64_t k = fine[h]->edgeRootKey[fineEdge[h]];
                // The map read and the map written belong to different depths, so the insertion
                // cannot invalidate the reference that rootOf returns.
                coarse.rootsByKey[k] = rootOf(fine[h]->rootsByKey, k);
                coarse.edgeRootKey[e] = k;
                coarse.edgeDone[e] = 1;
            } else if (done[0]) {
                const std::uint64_t k0 = fine[0]->edgeRootKey[fineEdge[0]];
                const std::uint64_t k1 = fine[1]->edgeRootKey[fineEdge[1]];
                setTwins(coarse.rootTwin, k0, k1);
                const int cubeEdge = cubeEdgeIndex(2, x, y);
                const OctNode* m = node;
                int slab = s;
                while (m->parent != nullptr && cornerOnEdge(m->childPosition(), cubeEdge)) {
                    m = m->parent;
                    slab >>= 1;
                    setTwins(slabTables[static_cast<std::size_t>(m->depth())].sliceTable(slab).rootTwin, k0,
                             k1);
                }
            }
        }
    }
}

}  // namespace poisson6
