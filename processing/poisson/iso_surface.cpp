/*
 * Turns the corner values of the solved tree into polygons, one slab and its two slices at a time.
 * extractIsoSurface drives the sweep: it sets corner values, places roots on edges, has
 * buildSliceSegments and buildSlabSegments join the roots on leaf faces, and lets
 * buildSlabPolygons chain the segments of a leaf's six faces into loops. Finer depths run first,
 * because they hand segments up to coarser faces. In the parallel steps threads work leaf by leaf,
 * and the segment maps and the mesh's polygons are updated in the ordered second callback.
 */
#include <algorithm>
#include <stdexcept>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree.h"
#include "processing/poisson/polygon_triangulation.h"
#include "processing/poisson/position_keys.h"

// The iso-surface of the solved tree: the segments of the iso-curves on the faces of the leaves,
// closed into one polygon per loop around each leaf, and the sweep that runs every step of the
// extraction slice by slice along z at all depths at once.

namespace poisson6 {

namespace {

// Index tables hold the same number of consecutive slots per node, counted from nodeOffset: node
// 107 with offset 100, 4 entries and entry 2 is slot 30. A node before nodeOffset would wrap to a
// huge index.
std::size_t slotOf(const OctNode* node, int nodeOffset, int entries, int entry) {
    return static_cast<std::size_t>(entries) * static_cast<std::size_t>(node->nodeIndex - nodeOffset) +
           static_cast<std::size_t>(entry);
}

// Segments a leaf hands to the coarser faces that contain one of its faces: `levels` ancestors up.
struct PassedSegments {
    const OctNode* leaf = nullptr;
    int face = 0;
    int levels = 0;
    FaceSegments segments;
};

// How many ancestors of leaf, going up while the node lies on face of its parent, receive the
// face's segments: the climb stops below an ancestor whose neighbour across the face (entry
// `across` of the key's row) has children, which supply that face themselves.
int passDownLevels(const OctNode* leaf, int face, const NeighbourKey& key, const int across[3]) {
    // Reads the key's rows for the ancestors, so getNeighbours(leaf) must have been called on the
    // same key just before. An ancestor whose neighbour is a leaf is the last to count: one level
    // up, that neighbour's parent has children and ends the climb. At the cube's own faces there
    // is no neighbour to stop it, and the climb can reach the root.
    int levels = 0;
    const OctNode* c = leaf;
    while (c->parent != nullptr && cornerOnFace(c->childPosition(), face)) {
        c = c->parent;
        const OctNode* neighbour =
            key.neighbours[static_cast<std::size_t>(c->depth())].entries[across[0]][across[1]][across[2]];
        if (neighbour != nullptr && neighbour->children != nullptr) {
            break;
        }
        ++levels;
    }
    return levels;
}

void appendSegments(SegmentsByFace& map, std::uint64_t faceKeyValue, const FaceSegments& segments) {
    // The lookup creates the list even when count is 0. That empty entry matters:
    // buildSlabPolygons takes a missing entry as an error, but an empty one as a face that the
    // surface does not cross.
    std::vector<IsoSegment>& list = map[faceKeyValue];
    for (int i = 0; i < segments.count; ++i) {
        list.push_back(segments.segments[i]);
    }
}

}  // namespace

// Joins the roots on the leaf faces lying in slice s of depth d, seen from one side: side 0 takes
// the lower faces of slab s, side 1 the upper faces of slab s - 1. The caller must make sure that
// this slab exists and that the side's square cases and edge roots are set. Segments are stored as
// pairs of root keys.
void Octree::buildSliceSegments(int d, int s, int side, std::vector<SlabTables>& slabTables) const {
    SliceTable& table = slabTables[static_cast<std::size_t>(d)].sliceTable(s);
    const SliceIndexTable& index = table.indexTables;
    const int face = 4 + side;
    const int across[3] = {1, 1, 2 * side};
    const int keyDepth = deepestDepth();
    int first, end;
    sortedNodes.sliceRange(d, s - side, d, first, end);
    // One key per thread, because passDownLevels reads back the rows that the thread's own lookup
    // filled.
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelForOrdered<PassedSegments>(
        threads, first, end,
        [&](std::int64_t position, int thread, std::vector<PassedSegments>& passed) {
            const OctNode* node = sortedNodes.nodes[position];
            if (node->children != nullptr) {
                return;
            }
            const std::size_t local = static_cast<std::size_t>(position - index.nodeOffset);
            const int f = index.faceIndex[local];
            // The two sides share the face between two leaves; the side that comes second finds it
            // done.
            if (table.faceDone[f]) {
                return;
            }
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            const Neighbours3& row = key.getNeighbours(node);
            const OctNode* neighbour = row.entries[across[0]][across[1]][across[2]];
            // The finer leaves across the face produce its segments and pass them up to this face
            // through segmentsByFace, so faceDone is not set here.
            if (neighbour != nullptr && neighbour->children != nullptr) {
                return;
            }
            SquareSegment squares[2];
            FaceSegments segments;
            segments.count = squareSegments(table.squareIndex[local], squares);
            for (int i = 0; i < segments.count; ++i) {
                std::uint64_t* ends[2] = {&segments.segments[i].from, &segments.segments[i].to};
                const int edges[2] = {squares[i].from, squares[i].to};
                for (int e = 0; e < 2; ++e) {
                    const int edge = index.edgeIndex[4 * local + static_cast<std::size_t>(edges[e])];
                    // Each crossed edge must already have its root; otherwise the segment would
                    // carry a meaningless key and its loop could not be closed.
                    if (!table.edgeDone[edge]) {
                        throw std::runtime_error("Edge not set 1");
                    }
                    *ends[e] = table.edgeRootKey[edge];
                }
            }
            table.faceDone[f] = 1;
            table.faceSegments[f] = segments;
            const int levels = passDownLevels(node, face, key, across);
            if (levels > 0) {
                passed.push_back(PassedSegments{node, face, levels, segments});
            }
        },
        [&](const PassedSegments& p) {
            const OctNode* c = p.leaf;
            // Slice s of depth d is slice s / 2 of depth d - 1; the halving is exact, since each
            // climbed node lies on its parent's face. From s = 12 with two levels, the segments go
            // to slices 6 and 3. Several leaves can append to one coarse face, so this is left to
            // the ordered callback.
            int cs = s;
            std::uint32_t coords[3];
            for (int level = 0; level < p.levels; ++level) {
                c = c->parent;
                cs >>= 1;
                appendSegments(slabTables[static_cast<std::size_t>(c->depth())].sliceTable(cs).segmentsByFace,
                               faceKey(c, p.face, keyDepth, coords), p.segments);
            }
        },
        sliceGrain);
}

// Does the same for the four side faces of the leaves in slab k, whose edges lie in three tables:
// slice k, slice k + 1 and the cross edges between them. All three must hold their roots first.
void Octree::buildSlabSegments(int d, int k, std::vector<SlabTables>& slabTables) const {
    SlabTables& tables = slabTables[static_cast<std::size_t>(d)];
    CrossSlabTable& cross = tables.crossSlabTable(k);
    const SliceTable* slices[2] = {&tables.sliceTable(k), &tables.sliceTable(k + 1)};
    const int keyDepth = deepestDepth();
    int first, end;
    sortedNodes.sliceRange(d, k, d, first, end);
    std::vector<NeighbourKey> keys = makeNeighbourKeys();
    parallelForOrdered<PassedSegments>(
        threads, first, end,
        [&](std::int64_t position, int thread, std::vector<PassedSegments>& passed) {
            const OctNode* node = sortedNodes.nodes[position];
            if (node->children != nullptr) {
                return;
            }
            int squareCaseOf[2];
            for (int h = 0; h < 2; ++h) {
                squareCaseOf[h] =
                    slices[h]
                        ->squareIndex[static_cast<std::size_t>(position - slices[h]->indexTables.nodeOffset)];
            }
            // The lower slice fills bits 0 to 3 and the upper bits 4 to 7: cases 3 and 1 combine
            // to 3 + 16 = 19.
            const int cubeCase = squareCaseOf[0] | (squareCaseOf[1] << 4);
            NeighbourKey& key = keys[static_cast<std::size_t>(thread)];
            const Neighbours3& row = key.getNeighbours(node);
            // y = 0, y = 1, x = 0, x = 1.
            static const int sideFaces[4] = {2, 3, 0, 1};
            for (const int face : sideFaces) {
                int axis, g;
                cubeFaceParts(face, axis, g);
                // Seen along z, a side face is an edge of the node's square, so the face is looked
                // up by that edge; buildSlabPolygons uses the same slot to find it again.
                const int q = axis == 1 ? squareEdgeIndex(0, g) : squareEdgeIndex(1, g);
                const int f = cross.indexTables.faceIndex[slotOf(node, cross.indexTables.nodeOffset, 4, q)];
                const int across[3] = {axis == 0 ? 2 * g : 1, axis == 1 ? 2 * g : 1, 1};
                const OctNode* neighbour = row.entries[across[0]][across[1]][across[2]];
                // A face between two leaves is done once, by the node on its upper side, which owns
                // it; both would find the same segments.
                if (neighbour != nullptr && (neighbour->children != nullptr || g == 0)) {
                    continue;
                }
                SquareSegment squares[2];
                FaceSegments segments;
                segments.count = squareSegments(sideFaceCase(cubeCase, face), squares);
                for (int i = 0; i < segments.count; ++i) {
                    std::uint64_t* ends[2] = {&segments.segments[i].from, &segments.segments[i].to};
                    const int edges[2] = {squares[i].from, squares[i].to};
                    for (int e = 0; e < 2; ++e) {
                        int orientation, offset;
                        squareEdgeParts(edges[e], orientation, offset);
                        // In the side face's own square, edges of orientation 1 run along z and
                        // are stored per corner of the node's square; the others lie in slice k or
                        // k + 1, chosen by offset.
                        if (orientation == 1) {
                            const int corner =
                                axis == 0 ? squareCornerIndex(g, offset) : squareCornerIndex(offset, g);
                            const int edge =
                                cross.indexTables
                                    .edgeIndex[slotOf(node, cross.indexTables.nodeOffset, 4, corner)];
                            if (!cross.edgeDone[edge]) {
                                throw std::runtime_error("Edge not set 3");
                            }
                            *ends[e] = cross.edgeRootKey[edge];
                        } else {
                            const SliceTable& slice = *slices[offset];
                            const int edge = slice.indexTables.edgeIndex[slotOf(
                                node, slice.indexTables.nodeOffset, 4,
                                axis == 0 ? squareEdgeIndex(1, g) : squareEdgeIndex(0, g))];
                            if (!slice.edgeDone[edge]) {
                                throw std::runtime_error("Edge not set 5");
                            }
                            *ends[e] = slice.edgeRootKey[edge];
                        }
                    }
                }
                cross.faceDone[f] = 1;
                cross.faceSegments[f] = segments;
                const int levels = passDownLevels(node, face, key, across);
                if (levels > 0) {
                    passed.push_back(PassedSegments{node, face, levels, segments});
                }
            }
        },
        [&](const PassedSegments& p) {
            const OctNode* c = p.leaf;
            // Slabs halve like slices, but odd ones take part too: slabs 6 and 7 both lie in slab
            // 3 of the next coarser depth, and their segments collect in one list per coarse face.
            int slab = k;
            std::uint32_t coords[3];
            for (int level = 0; level < p.levels; ++level) {
                c = c->parent;
                slab >>= 1;
                appendSegments(
                    slabTables[static_cast<std::size_t>(c->depth())].crossSlabTable(slab).segmentsByFace,
                    faceKey(c, p.face, keyDepth, coords), p.segments);
            }
        },
        sliceGrain);
}

namespace {

// The polygons of one leaf, planned by a thread and added to the mesh in node order.
struct LeafPolygons {
    // polygons[i] goes with plans[i]; commitIsoPolygon needs both.
    std::vector<std::vector<IndexedRoot>> polygons;
    std::vector<IsoPolygonPlan> plans;
};

// Per-thread working lists of the polygon step.
struct LoopWork {
    std::vector<IsoSegment> segments;
    std::vector<std::uint64_t> loop;
    PolygonTriangulator triangulator;
};

const IndexedRoot* findRoot(const RootsByKey& map, std::uint64_t key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

const std::uint64_t* findTwin(const RootTwins& map, std::uint64_t key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Chains the segments of each leaf in slab k into closed loops and adds the polygon of each loop
// to the mesh. The segments of both slices and of the slab must be complete, including those
// passed up from finer depths. Threads find and plan the polygons, while vertexCount and the mesh
// change only in the ordered callback, so the result does not depend on thread timing.
void Octree::buildSlabPolygons(int d, int k, std::vector<SlabTables>& slabTables, IsoMesh& mesh,
                               bool polygons, bool centreVertex, int& vertexCount) const {
    SlabTables& tables = slabTables[static_cast<std::size_t>(d)];
    const SliceTable& lower = tables.sliceTable(k);
    const SliceTable& upper = tables.sliceTable(k + 1);
    const CrossSlabTable& cross = tables.crossSlabTable(k);
    const int keyDepth = deepestDepth();
    int first, end;
    sortedNodes.sliceRange(d, k, d, first, end);
    // At least one entry, so that there is a working list even when threads is 0.
    std::vector<LoopWork> work(static_cast<std::size_t>(std::max(threads, 1)));

    // A face's segments: its own when its step did it, otherwise those finer leaves handed to it.
    const auto faceSegmentsOf = [&](const OctNode* node, int l, std::vector<IsoSegment>& out) {
        const int axis = l / 2;
        const int t = l % 2;
        const unsigned char* done;
        const FaceSegments* own;
        const SegmentsByFace* passed;
        int f;
        if (axis == 2) {
            const SliceTable& slice = t == 0 ? lower : upper;
            f = slice.indexTables.faceIndex[slotOf(node, slice.indexTables.nodeOffset, 1, 0)];
            done = slice.faceDone.get();
            own = slice.faceSegments.get();
            passed = &slice.segmentsByFace;
        } else {
            f = cross.indexTables
                    .faceIndex[slotOf(node, cross.indexTables.nodeOffset, 4, squareEdgeIndex(1 - axis, t))];
            done = cross.faceDone.get();
            own = cross.faceSegments.get();
            passed = &cross.segmentsByFace;
        }
        // Faces 0 (x = 0), 3 (y = 1) and 4 (z = 0) run against their square's direction.
        const bool reversed = l == 0 || l == 3 || l == 4;
        const auto append = [&](const IsoSegment& segment) {
            // With these flips the six faces run consistently around the leaf: apart from the
            // twins handled below, a root that ends a segment on one face starts one on the
            // adjacent face, which lets the loop search go from one segment's end to the next
            // one's start.
            out.push_back(reversed ? IsoSegment{segment.to, segment.from} : segment);
        };
        if (done[f]) {
            for (int i = 0; i < own[f].count; ++i) {
                append(own[f].segments[i]);
            }
            return;
        }
        std::uint32_t coords[3];
        const auto it = passed->find(faceKey(node, l, keyDepth, coords));
        // A face that finer leaves covered without a crossing has an empty list and adds nothing;
        // no list at all means that no leaf processed the face.
        if (it == passed->end()) {
            throw std::runtime_error("Invalid faces");
        }
        for (const IsoSegment& segment : it->second) {
            append(segment);
        }
    };

    parallelForOrdered<LeafPolygons>(
        threads, first, end,
        [&](std::int64_t position, int thread, std::vector<LeafPolygons>& out) {
            const OctNode* node = sortedNodes.nodes[position];
            if (node->children != nullptr) {
                return;
            }
            LoopWork& w = work[static_cast<std::size_t>(thread)];
            w.segments.clear();
            for (int l = 0; l < 6; ++l) {
                faceSegmentsOf(node, l, w.segments);
            }
            if (w.segments.empty()) {
                return;
            }
            LeafPolygons leaf;
            while (!w.segments.empty()) {
                // Any remaining segment can start a loop, since the outer loop runs until none is
                // left. Starting with C to A, while A to B and B to C remain, the loop collects A,
                // B and finally C.
                const IsoSegment start = w.segments.back();
                w.segments.pop_back();
                w.loop.clear();
                std::uint64_t current = start.to;
                // A twin leads to a vertex from which a segment must continue; a second jump in a
                // row would only lead back.
                bool jumped = false;
                while (current != start.from) {
                    std::size_t i = 0;
                    while (i < w.segments.size() && w.segments[i].from != current) {
                        ++i;
                    }
                    if (i < w.segments.size()) {
                        w.loop.push_back(current);
                        current = w.segments[i].to;
                        w.segments[i] = w.segments.back();
                        w.segments.pop_back();
                        jumped = false;
                        continue;
                    }
                    // No segment starts at the current root, so the search goes on from its twin.
                    // Both roots enter the polygon: current is pushed before the jump, and the
                    // twin when its segment is found or when it closes the loop.
                    const std::uint64_t* twin = nullptr;
                    if (!jumped) {
                        twin = findTwin(lower.rootTwin, current);
                        if (twin == nullptr) {
                            twin = findTwin(upper.rootTwin, current);
                        }
                        if (twin == nullptr) {
                            twin = findTwin(cross.rootTwin, current);
                        }
                    }
                    // Also reached when a jump led to a root without a segment of its own;
                    // stopping here keeps the search from bouncing between two twins for ever.
                    if (twin == nullptr) {
                        throw std::runtime_error("Failed to close loop");
                    }
                    w.loop.push_back(current);
                    current = *twin;
                    jumped = true;
                }
                w.loop.push_back(start.from);

                std::vector<IndexedRoot> polygon;
                polygon.reserve(w.loop.size());
                for (const std::uint64_t key : w.loop) {
                    const IndexedRoot* root = findRoot(lower.rootsByKey, key);
                    if (root == nullptr) {
                        root = findRoot(upper.rootsByKey, key);
                    }
                    if (root == nullptr) {
                        root = findRoot(cross.rootsByKey, key);
                    }
                    if (root == nullptr) {
                        throw std::runtime_error("Couldn't find vertex in edge map");
                    }
                    polygon.push_back(*root);
                }
                // In loop order addIsoPolygon's faces would face the values below the iso-value;
                // reversed, they face the higher values: outward from a sampled surface, whose
                // inside lies below the iso-value.
                std::reverse(polygon.begin(), polygon.end());
                leaf.plans.emplace_back();
                // Planning must see the reversed order, the one in which commitIsoPolygon receives
                // the polygon, and must come before the move below.
                planIsoPolygon(polygon, polygons, centreVertex, w.triangulator, leaf.plans.back());
                leaf.polygons.push_back(std::move(polygon));
            }
            out.push_back(std::move(leaf));
        },
        [&](const LeafPolygons& leaf) {
            for (std::size_t p = 0; p < leaf.polygons.size(); ++p) {
                commitIsoPolygon(mesh, leaf.polygons[p], leaf.plans[p], vertexCount);
            }
        },
        sliceGrain);
}

// Sweeps along z over the slices of the finest depth in two alternating phases: closing the slabs
// that end at slice f, at each depth that has a slice there, and then opening those that begin
// there. The mesh may already hold vertices, as numbering continues from storedVertexCount; an
// empty tree leaves it unchanged.
void Octree::extractIsoSurface(const std::vector<float>* densityWeights, const std::vector<float>& solution,
                               float isoValue, IsoMesh& mesh, bool withGradients, bool centreVertex,
                               bool polygons, Progress* progress) const {
    const int deepest = deepestDepth();
    if (deepest < 0) {
        return;
    }
    std::vector<CornerValueTable> valueTables;
    basis.buildCornerValueTables(valueTables);
    std::vector<float> coarseSolution;
    // Seconds on a large tree, heard at the stage's start.
    ProgressAdaptor atStart(progress, 0, 0);
    PassProgress setUp(progress != nullptr ? &atStart : nullptr, 1);
    accumulateCoarseSolution(solution, coarseSolution, &setUp);
    std::vector<EvaluationStencils> stencils(static_cast<std::size_t>(deepest) + 1);
    for (int d = minDepth; d <= deepest; ++d) {
        setCornerStencils(valueTables, d, stencils[static_cast<std::size_t>(d)]);
        setCornerGradientStencils(valueTables, d, stencils[static_cast<std::size_t>(d)]);
    }
    std::vector<SlabTables> slabTables(static_cast<std::size_t>(deepest) + 1);
    int vertexCount = mesh.storedVertexCount();

    // Opens slice s and slab s of depth d: their index tables, then the reset tables.
    const auto openSlice = [&](int d, int s) {
        SliceTable& slice = slabTables[static_cast<std::size_t>(d)].sliceTable(s);
        buildSliceIndexTable(slice.indexTables, d, s);
        slice.reset(withGradients);
    };
    const auto openSlab = [&](int d, int s) {
        CrossSlabTable& slab = slabTables[static_cast<std::size_t>(d)].crossSlabTable(s);
        buildCrossSlabIndexTable(slab.indexTables, d, s);
        slab.reset();
    };
    // The vertices and segments of one side of slice s at depth d.
    const auto sliceSide = [&](int d, int s, int side) {
        // Each step feeds the next: corner values decide which edges are crossed, roots are placed
        // on those edges, and segments join the roots.
        setSliceCornerValues(solution.data(), coarseSolution.data(), isoValue, d, s, side, slabTables,
                             valueTables, stencils[static_cast<std::size_t>(d)]);
        placeSliceRoots(densityWeights, isoValue, d, s, side, vertexCount, mesh, slabTables);
        if (extractionSeam != nullptr) {
            extractionSeam->afterSliceRoots(slabTables[static_cast<std::size_t>(d)].sliceTable(s), d, s,
                                            side);
        }
        buildSliceSegments(d, s, side, slabTables);
    };

    for (int d = deepest; d >= minDepth; --d) {
        openSlice(d, 0);
        openSlice(d, 1);
        openSlab(d, 0);
    }
    // Deepest first, because a coarser slice takes over roots and segments from the finer ones.
    // Only side 0 is run, as no slab lies below slice 0.
    for (int d = deepest; d >= minDepth; --d) {
        if (d < deepest) {
            copyFinerSliceRoots(d, 0, 0, slabTables);
        }
        sliceSide(d, 0, 0);
    }

    const int finest = 1 << deepest;
    // A slice along a large flat surface holds much of the mesh: each of its steps reports how far
    // the slices are, so that a cancel is heard within a slice.
    double done = 0;
    // Repeats the last value of done, which rises only when a whole slice is finished.
    const auto heard = [&] {
        if (progress != nullptr) {
            progress->report(done);
        }
    };
    for (int f = 1; f <= finest; ++f) {
        // Close the slab below slice f at the finest depth, and at each coarser depth of which it
        // is a slice too.
        for (int d = deepest, s = f; d >= minDepth; --d, s >>= 1) {
            // With deepest = 3 and minDepth = 0, f = 4 visits s = 4, 2 and 1 at depths 3, 2 and 1;
            // the odd 1 ends the loop, as this slice lies inside the single slab of depth 0.
            const int count = 1 << d;
            if (d < deepest) {
                if (s > 0) {
                    copyFinerSliceRoots(d, s, 1, slabTables);
                }
                // At s = count the slice is the cube's upper face, with no slab above it, so side
                // 0 is left out here and in the steps below.
                if (s < count) {
                    copyFinerSliceRoots(d, s, 0, slabTables);
                }
                // Slab s - 1 of this depth spans the finer slabs 2s - 2 and 2s - 1, both closed by
                // now.
                copyFinerSlabRoots(d, s - 1, slabTables);
            }
            // Corner values, vertices and segments of both sides, in this order per step.
            if (s > 0) {
                setSliceCornerValues(solution.data(), coarseSolution.data(), isoValue, d, s, 1, slabTables,
                                     valueTables, stencils[static_cast<std::size_t>(d)]);
                heard();
            }
            if (s < count) {
                setSliceCornerValues(solution.data(), coarseSolution.data(), isoValue, d, s, 0, slabTables,
                                     valueTables, stencils[static_cast<std::size_t>(d)]);
                heard();
            }
            for (int side = 1; side >= 0; --side) {
                if ((side == 1 && s > 0) || (side == 0 && s < count)) {
                    placeSliceRoots(densityWeights, isoValue, d, s, side, vertexCount, mesh, slabTables);
                    if (extractionSeam != nullptr) {
                        extractionSeam->afterSliceRoots(slabTables[static_cast<std::size_t>(d)].sliceTable(s),
                                                        d, s, side);
                    }
                    heard();
                }
            }
            // Both sides are finished before the slab below is closed, because finer leaves above
            // the slice supply the faces of coarser leaves below it.
            if (s > 0) {
                buildSliceSegments(d, s, 1, slabTables);
            }
            if (s < count) {
                buildSliceSegments(d, s, 0, slabTables);
            }
            heard();
            // Roots on the edges along z must exist before buildSlabSegments reads them, and the
            // side-face segments before the polygons are closed.
            placeSlabRoots(densityWeights, isoValue, d, s - 1, vertexCount, mesh, slabTables);
            heard();
            buildSlabSegments(d, s - 1, slabTables);
            if (extractionSeam != nullptr) {
                extractionSeam->beforeSlabPolygons(slabTables[static_cast<std::size_t>(d)], d, s - 1);
            }
            heard();
            buildSlabPolygons(d, s - 1, slabTables, mesh, polygons, centreVertex, vertexCount);
            heard();
            // An odd slice lies midway through a coarser slab, which therefore is not complete
            // yet.
            if (s & 1) {
                break;
            }
        }
        // Open the slab above.
        for (int d = deepest, s = f; d >= minDepth; --d, s >>= 1) {
            // Opening waits until closing has ended at all depths, because closing a coarse depth
            // still draws on the finer tables. For f = 4 in the example above, this opens slices
            // 5, 3 and 2 and slabs 4, 2 and 1.
            if (s < (1 << d)) {
                openSlice(d, s + 1);
                heard();
                openSlab(d, s);
            }
            if (s & 1) {
                break;
            }
        }
        // Percent of the finest slabs closed: with deepest = 3, f = 2 gives 25, and the last slice
        // gives 100.
        done = double(f) * 100 / finest;
        heard();
    }
}

}  // namespace poisson6
