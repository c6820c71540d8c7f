// The working copy of a triangle mesh that the topology repair, the hole filling, the statistics
// and the area and volume measures share: vertex positions and faces that know, for each edge,
// the next face on the same two vertices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "numerics/geometry/mesh_geometry.h"
#include "numerics/matrix.h"

class FaceEdgeIndex;
struct Mesh;

// Edge k runs from vertex k to vertex (k + 1) mod 3; the vertex opposite it is (k + 2) mod 3.
// neighbourFaces[k] and neighbourEdges[k] name the next face edge in the cycle of all face edges
// on the same two vertices; an edge no other face shares links to its own face and edge number,
// so neighbourFaces[k] == the face's own index is the border test.
struct AdjacencyFace {
    int32_t vertices[3] = {0, 0, 0};
    int32_t neighbourFaces[3] = {0, 0, 0};
    int32_t neighbourEdges[3] = {0, 0, 0};
};

// A new triangle of a filled hole: three vertex indices of the mesh.
using HoleTriangle = std::array<int32_t, 3>;

// Faces keep the numbering of the mesh they were copied from, so per-face results (flags) apply
// to it directly.
//
// A face with a vertex index outside the vertex array is invalid. It takes part in no pass: the
// adjacency leaves it out (its edges link to themselves but are no border of anything), hole
// filling, statistics and measures skip it, and the topology repair flags it for removal. Nothing
// reads a position through an unchecked index.
class AdjacencyMesh {
public:
    std::vector<vector3f> positions;
    std::vector<AdjacencyFace> faces;

    AdjacencyMesh() = default;
    // The vertex positions and the three vertex indices of every face, in the mesh's order;
    // neighbour fields 0 until buildAdjacency.
    explicit AdjacencyMesh(const Mesh& mesh);

    bool isValidFace(size_t face) const {
        const int32_t* v = faces[face].vertices;
        const auto count = static_cast<int64_t>(positions.size());
        return v[0] >= 0 && v[0] < count && v[1] >= 0 && v[1] < count && v[2] >= 0 && v[2] < count;
    }
    // Faces with at least one index outside the vertex array.
    uint64_t countInvalidFaces() const;
    bool isBorderEdge(size_t face, int edge) const {
        return faces[face].neighbourFaces[edge] == static_cast<int32_t>(face);
    }

    // ---- Adjacency and topology repair (fix_mesh.cpp for the repair's own object) ----
    // Links every edge of every valid face into the cycle of its vertex pair. Always true. Throws
    // std::length_error for more than 1,431,655,765 faces (3 face edges each must be numbered in 32
    // bits).
    bool buildAdjacency();
    // Builds the adjacency and flags (1) the faces the repair removes, resizing flags to the face
    // count; 0 marks a face to keep. The passes, each seeing the flags set before: invalid faces,
    // null faces (two equal indices), duplicate faces (every copy on the same three vertices, in
    // either winding), multiple edges (of three or more faces on an edge, the first in face order
    // until two are left), flipped normals (of two faces running an edge the same way, the lower),
    // floating faces (single triangles without an unflagged neighbour across any edge). With report
    // on, prints one line per pass that flagged a face: "null faces detected - fixed", "duplicate
    // faces detected - fixed", "multiple edges detected - fixed", "flipped normals detected -
    // fixed", "floating faces detected - fixed". Returns true.
    bool findDefectiveFaces(std::vector<uint8_t>& flags, bool report);
    // As above, the report's lines (without line ends) returned in place of printed.
    bool findDefectiveFaces(std::vector<uint8_t>& flags, std::vector<std::string>& reportLines);

    // ---- Hole filling (close_holes.cpp) ----
    // Builds the adjacency and closes every loop of border edges by ear cutting, appending one
    // entry of new triangles per attempt (faces of the copy at the start, in order, then their
    // edges; a hole left open is tried again from each later face on it). New faces join the copy,
    // linked, so later holes see them. maxEdges 0: no limit. False, with nothing appended, when an
    // edge has more than two faces ("Error: multiple edges detected") or two faces run an edge the
    // same way ("Error: flipped normals detected"), printed on standard output.
    bool fillHoles(std::vector<std::vector<HoleTriangle>>& holes, size_t maxEdges);
    // Closes the loop through the border edge (face, edge), appending the new triangles in the
    // winding of the faces around it. Each step cuts the ear of the best triangleQuality (the first
    // position on ties) among the positions whose two border edges belong to different faces. True
    // when the loop was closed or has fewer than three edges; false for an edge that is no border
    // edge, a loop longer than maxEdges (no triangle made), no ear left to cut (triangles made so
    // far stay, linked) or a walk that does not come round (only on meshes fillHoles refuses).
    bool fillHole(int32_t face, int edge, std::vector<HoleTriangle>& triangles, size_t maxEdges);

    // ---- Counting passes of the statistics (mesh_statistics.cpp); read-only ----
    uint64_t countOutOfRangeIndices() const;
    // Vertices no valid face uses.
    uint64_t countFreeVertices() const;
    // Vertices whose x, y and z equal those of the vertex before them in (x, y, z) order; a
    // coordinate that is not a number sorts last and equals nothing.
    uint64_t countSimilarVertices() const;
    // Valid faces equal to another after rotating the smallest index first; null faces left out.
    uint64_t countDuplicateFaces() const;
    uint64_t countNullFaces() const;
    // Valid faces whose double-precision area is below 1e-30.
    uint64_t countDegeneratedFaces() const;
    struct EdgeCounts {
        uint64_t open = 0;
        uint64_t multiple = 0;
        uint64_t flipped = 0;
    };
    // Per vertex pair of the valid faces' edges: one face edge is open, three or more multiple,
    // two running it the same way flipped.
    EdgeCounts edgeStatistics() const;
    // The same over an index of this mesh's face edges made before, which the two share.
    EdgeCounts edgeStatistics(const FaceEdgeIndex& index) const;
    // Valid faces joined through shared vertex pairs. labels gets one entry per face: the
    // component number (0, 1, ... in the order of each component's lowest face), -1 for an invalid
    // face. 0 with no labels for more than 715,827,882 faces.
    uint64_t countComponents(std::vector<int32_t>& labels) const;
    uint64_t countComponents(const FaceEdgeIndex& index, std::vector<int32_t>& labels) const;

    // ---- Measures (mesh_metrics.cpp), over the valid faces ----
    // Sum of 0.5 |(b - a) x (c - a)| per face, each in single precision, summed in double.
    double surfaceArea() const;
    // The signed enclosed volume by the divergence theorem about the middle of bounds(): positive
    // when the faces run counter-clockwise seen from outside.
    double volume() const;
    // Both sums in one pass over the faces, each as the two functions above give it.
    struct AreaVolume {
        double area;
        double volume;
    };
    AreaVolume areaAndVolume() const;
    // The box of every vertex position (free vertices too).
    BoundingBox bounds() const;
    // Edges of valid faces without a neighbour (after buildAdjacency).
    uint64_t countBorderEdges() const;

private:
    // Calls use(terms) with the area and volume terms of every valid face, in face order, about o.
    template <class Use>
    void forEachFaceTerms(const vector3f& o, Use use) const;
};
