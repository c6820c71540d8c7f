#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "processing/poisson/solver_adaptors.h"
#include "processing/poisson/solver_output.h"

// Trimming of an extracted surface by its vertex values (the sampling depth): the surface is cut
// along the level where the value equals a trim value, the part above is kept, small holes the cut
// opened are filled again and small fragments it cut off are dropped (PoissonSolver::trimSurface
// runs the steps below in order). Everything runs on the calling thread.

namespace poisson6 {

// The key of the undirected edge between vertices u and w: the smaller index in the high 32 bits.
inline std::uint64_t meshEdgeKey(std::int32_t u, std::int32_t w) {
    const std::uint32_t a = static_cast<std::uint32_t>(u < w ? u : w);
    const std::uint32_t b = static_cast<std::uint32_t>(u < w ? w : u);
    return (std::uint64_t(a) << 32) | b;
}

// The vertex made on each cut edge, by meshEdgeKey.
using EdgeVertexTable = std::unordered_map<std::uint64_t, std::int32_t>;

// One averaging pass: every vertex used by a triangle takes the mean of its value and the values
// (from before the pass) at the other ends of its triangles' edges, an edge counting once per
// triangle; sums in single precision. Unused vertices keep their values.
void averageVertexValues(std::vector<SolverVertex>& vertices, const std::vector<SolverTriangle>& triangles);

// The crossing of the trim value t on the edge from a to b: position and value (1 - f) a + f b with
// f = (a.value - t) / (a.value - b.value); the midpoint with a's value when both values are equal.
SolverVertex edgeCrossingVertex(const SolverVertex& a, const SolverVertex& b, float trimValue);

// Sorts the triangle into the below or above list (flag cleared) when all its corners lie on one
// side (above: value > trimValue), or cuts it through the vertices of table (made on first use,
// appended to vertices) into a triangle and a quadrilateral, both with the triangle's
// orientation, whose triangles go to their side's list with flags set.
void splitTriangleAtValue(const SolverTriangle& triangle, std::vector<SolverVertex>& vertices,
                          std::vector<SolverTriangle>& below, std::vector<SolverTriangle>& above,
                          std::vector<bool>& belowFlags, std::vector<bool>& aboveFlags,
                          EdgeVertexTable& table, float trimValue);

// Appends the polygon (vertex indices) as triangles: none below 3 indices, itself at 3, otherwise
// the minimal-area triangulation of its positions. Returns the number appended.
int appendPolygonTriangles(const std::vector<std::int32_t>& polygon,
                           const std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles);

// Triangles of the trim's passes between two reports: a few milliseconds of work.
inline constexpr std::size_t trimItemsPerReport = std::size_t(1) << 16;

// The edge-connected components of a triangle list: ascending lists of triangle positions,
// ordered by their highest position. A shared vertex alone connects nothing. progress (may be
// null) hears 100 every trimItemsPerReport triangles, and every trimItemsPerReport slots as its
// flat edge table is cleared.
void triangleComponents(const std::vector<SolverTriangle>& triangles,
                        std::vector<std::vector<int>>& components, Progress* progress = nullptr);

// Half the length of the single-precision cross product of the triangle's two edges from corner 0.
double triangleArea(const SolverTriangle& triangle, const std::vector<SolverVertex>& vertices);

// Keeps the vertices the triangles use, in their order, and renumbers the triangles; flags, when
// given (one per vertex), follow their vertices.
void dropUnreferencedVertices(std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles,
                              std::vector<std::uint8_t>* flags = nullptr);

// The whole trim of PoissonSolver::trimSurface on the two lists. With keep (one flag per vertex),
// flagged vertices count as above the trim value whatever their averaged value, so the cut never
// runs through them; keep comes back with one flag per kept vertex (0 for the cut's vertices).
// progress (may be null) hears 100 between the trim's passes and every trimItemsPerReport
// triangles of its split, so that a cancel stops a large mesh's trim; the lists are then partly
// changed.
void trimSurface(std::vector<SolverVertex>& vertices, std::vector<SolverTriangle>& triangles, float trimValue,
                 std::vector<std::uint8_t>* keep = nullptr, Progress* progress = nullptr);

}  // namespace poisson6
