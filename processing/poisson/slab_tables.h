#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "processing/poisson/cored_mesh_data.h"

// The tables of the iso-surface extraction (Octree::extractIsoSurface in octree.h), which sweeps
// the tree plane by plane along z at every depth at once. Slice s of depth d is the plane
// z = s / 2^d (0 <= s <= 2^d); slab s is the layer between slices s and s + 1. Per depth the sweep
// keeps the tables of two slices and two slabs, reused by parity: slice s lives in slice[s mod 2],
// slab s in crossSlab[s mod 2].
//
// An index table gives every corner, edge and face that the nodes of one depth share in a slice
// (or, for a slab, every edge along z and every side face) one dense index; the value tables
// around it hold what the sweep found there: corner values, the keys of the iso-vertices on the
// edges, the iso-segments on the faces, and maps from position keys to vertices.

namespace poisson6 {

// One plane of one depth. Node n (sorted position p) uses entries p - nodeOffset; square corners
// x + 2y, square edges as in cube_numbering.h.
struct SliceIndexTable {
    std::vector<int> cornerIndex;  // 4 per node
    std::vector<int> edgeIndex;    // 4 per node
    std::vector<int> faceIndex;    // 1 per node
    int cornerCount = 0;
    int edgeCount = 0;
    int faceCount = 0;
    int nodeOffset = 0;
    int tableNodeCount = 0;
    // Working arrays of the build: the owner's slot is marked.
    std::vector<int> cornerOwner;
    std::vector<int> edgeOwner;
    std::vector<int> faceOwner;
};

// One layer of one depth: per node its four edges along z (numbered like square corners, x + 2y)
// and its four side faces (numbered like square edges: 0 y = 0, 1 x = 1, 2 y = 1, 3 x = 0).
struct CrossSlabIndexTable {
    std::vector<int> edgeIndex;  // 4 per node
    std::vector<int> faceIndex;  // 4 per node
    int faceCount = 0;
    int edgeCount = 0;
    int nodeOffset = 0;
    int tableNodeCount = 0;
    std::vector<int> edgeOwner;
    std::vector<int> faceOwner;
};

// The two ends (root keys) of one piece of the iso-curve on a face.
struct IsoSegment {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

// The iso-segments of one face, in the direction of the face's square case.
struct FaceSegments {
    IsoSegment segments[2];
    std::int32_t count = 0;
};

using SegmentsByFace = std::unordered_map<std::uint64_t, std::vector<IsoSegment>>;
using RootsByKey = std::unordered_map<std::uint64_t, IndexedRoot>;
using RootTwins = std::unordered_map<std::uint64_t, std::uint64_t>;

// The values of one slice. The arrays only grow: a reset for a smaller slice keeps the larger
// blocks and clears just the done flags it needs; entries are valid only where their flag is set.
struct SliceTable {
    SliceIndexTable indexTables;
    std::unique_ptr<float[]> cornerValue;
    // Three per corner; absent unless the last reset that grew the corner arrays asked for it.
    std::unique_ptr<float[]> cornerGradient;
    std::unique_ptr<unsigned char[]> cornerDone;
    std::unique_ptr<std::uint64_t[]> edgeRootKey;
    std::unique_ptr<unsigned char[]> edgeDone;
    std::unique_ptr<FaceSegments[]> faceSegments;
    std::unique_ptr<unsigned char[]> faceDone;
    // The marching-squares case of each node's face in the slice.
    std::unique_ptr<unsigned char[]> squareIndex;
    // Segments handed between depths, by face key.
    SegmentsByFace segmentsByFace;
    // Every iso-vertex known to the slice, by root key.
    RootsByKey rootsByKey;
    // The vertices on the two halves of a coarser edge, entered both ways.
    RootTwins rootTwin;
    int cornerCapacity = 0;
    int edgeCapacity = 0;
    int faceCapacity = 0;
    int nodeCapacity = 0;

    // Prepares the table for the slice its index tables now describe: empties the maps, grows the
    // arrays that are too small for the counts (the gradients only withGradients) and clears the
    // done flags up to the counts. Throws BadAllocation ("bad allocation") when a block cannot be
    // had.
    void reset(bool withGradients);
};

// The values of one slab: its z edges and side faces. The corners of its edges belong to the two
// slice tables around it.
struct CrossSlabTable {
    CrossSlabIndexTable indexTables;
    std::unique_ptr<std::uint64_t[]> edgeRootKey;
    std::unique_ptr<unsigned char[]> edgeDone;
    std::unique_ptr<FaceSegments[]> faceSegments;
    std::unique_ptr<unsigned char[]> faceDone;
    SegmentsByFace segmentsByFace;
    RootsByKey rootsByKey;
    RootTwins rootTwin;
    int edgeCapacity = 0;
    int faceCapacity = 0;

    void reset();
};

// The tables one depth keeps during the sweep.
struct SlabTables {
    CrossSlabTable crossSlab[2];
    SliceTable slice[2];

    SliceTable& sliceTable(int s) { return slice[s & 1]; }
    CrossSlabTable& crossSlabTable(int s) { return crossSlab[s & 1]; }
};

}  // namespace poisson6
