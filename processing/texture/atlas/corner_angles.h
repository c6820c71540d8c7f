#pragma once

// What the two angle-based flattenings share: the corners around each vertex and the 3D corner
// angles. Corner k of triangle t has the index 3t + k.

#include <cstdint>
#include <vector>

#include "processing/texture/atlas/chart.h"

namespace geom {

// One triangle at a vertex: the vertex's own corner, the corner after it and the corner before it.
struct CornerTriple {
    std::uint32_t own, next, previous;
};

// The corners around each vertex, in triangle order, and the interior vertices.
struct ChartCorners {
    // Per vertex: 1 when it is an end of a border edge (neighbour below 0).
    std::vector<unsigned char> boundary;
    // The triples of vertex v are triples[offset[v]] to triples[offset[v + 1] − 1].
    std::vector<std::uint32_t> offset;
    std::vector<CornerTriple> triples;
    // The vertices without the boundary flag, in vertex order (a vertex of no triangle included).
    std::vector<std::uint32_t> interior;

    // Corner indices must lie in the vertex array.
    explicit ChartCorners(const Chart& chart);

    std::uint32_t valence(std::uint32_t v) const { return offset[v + 1] - offset[v]; }
};

// True when every corner index lies in the vertex array.
bool hasValidCorners(const Chart& chart);

// The angle at p between p→q and p→s, in double from the float positions: acos of the cosine
// clamped to [−1, 1] (rounding on slivers would otherwise leave it and give NaN), or `fallback`
// when the product of the two edge lengths is at most 1e-10.
double cornerAngle(const ChartVertex& p, const ChartVertex& q, const ChartVertex& s, double fallback);

// cornerAngle raised to at least 1°.
double cornerAngleFloored(const ChartVertex& p, const ChartVertex& q, const ChartVertex& s, double fallback);

// The 3D angle of every corner, cornerAngle or cornerAngleFloored with the fallback 2π over the
// corner vertex's valence.
std::vector<double> chartCornerAngles(const Chart& chart, const ChartCorners& corners, bool floored);

}  // namespace geom
