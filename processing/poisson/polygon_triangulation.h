#pragma once

#include <array>
#include <vector>

#include "processing/poisson/cored_mesh_data.h"
#include "processing/poisson/point3.h"

namespace poisson6 {

// Three vertex numbers.
using TriangleIndices = std::array<int, 3>;

// The triangulation of a polygon (a closed chain of 3D positions, not necessarily planar or
// simple) of minimal total area. One object belongs to one thread; its memo tables are reused
// from call to call.
class PolygonTriangulator {
public:
    // Replaces triangles by n - 2 triangles of vertex numbers 0..n-1 (none for n < 3).
    // - n = 3: (0, 1, 2).
    // - n = 4: split A (0, 1, 2), (2, 3, 0) unless its cost exceeds that of split B (0, 1, 3),
    //   (3, 1, 2).
    // - n >= 5: the minimal cost over all triangulations, searched over base edge (0, 1) with
    //   memoised sub-chains in O(n^3); among equal totals the first apex of the scan wins. The
    //   triangles come out depth first: (0, 1, m), then the chain 0..m, then m..1.
    // The cost of a triangle is twice its area from single-precision differences. Positions
    // whose costs never compare below the largest float (NaN or infinite) fall back to the
    // first apex, so the output always holds valid vertex numbers.
    void triangulate(const std::vector<Point3f>& positions, std::vector<TriangleIndices>& triangles);

private:
    float subChainCost(int i, int j);
    void emit(int i, int j, std::vector<TriangleIndices>& triangles) const;
    float triangleCost(int a, int b, int c) const;
    int slot(int i, int j) const { return j + count_ * i; }

    const Point3f* positions_ = nullptr;
    int count_ = 0;
    std::vector<float> costs_;
    std::vector<int> splits_;
};

// What addIsoPolygon adds for one polygon, worked out without touching the mesh (so that many
// threads can plan while one thread commits in a fixed order).
struct IsoPolygonPlan {
    // One polygon of the records in reverse order.
    bool wholePolygon = false;
    // A centre vertex is added first; it stands as -1 in triangles.
    bool addsCentre = false;
    PlyValueVertex<float> centre;
    // Record numbers per face, in the order the faces are added.
    std::vector<TriangleIndices> triangles;
};

// Plans one polygon as addIsoPolygon describes; triangulator is the caller's (one per thread).
void planIsoPolygon(const std::vector<IndexedRoot>& polygon, bool polygonMode, bool addBarycentre,
                    PolygonTriangulator& triangulator, IsoPolygonPlan& plan);
// Adds a planned polygon through the mesh's locked appends; returns the number of faces added.
int commitIsoPolygon(CoredMeshData<PlyValueVertex<float>>& mesh, const std::vector<IndexedRoot>& polygon,
                     const IsoPolygonPlan& plan, int& vertexCount);

// Adds one iso-surface polygon to the mesh through its locked appends, so that several threads
// may add polygons to one mesh at once; returns the number of faces added.
// - polygonMode: one polygon with the vertex indices in reverse order; 1.
// - Fewer than 3 records: nothing; 0.
// - 3 records: the triangle (r2, r1, r0); 1.
// - addBarycentre and two non-adjacent records with an equal x, y or z (exact): a new vertex
//   with the mean position and value (its index from appendVertexLocked, vertexCount + 1) and
//   the fan (r_k, new, r_k+1) for every k; n.
// - Otherwise the minimal-area triangulation with each triangle (a, b, c) added as
//   (r_c, r_b, r_a); n - 2.
// r_k is the mesh index of record k.
int addIsoPolygon(CoredMeshData<PlyValueVertex<float>>& mesh, const std::vector<IndexedRoot>& polygon,
                  bool polygonMode, bool addBarycentre, int& vertexCount);

}  // namespace poisson6
