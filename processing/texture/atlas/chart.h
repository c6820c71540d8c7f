#pragma once

// One chart of the texture atlas: an indexed triangle mesh whose vertices carry a 3D position and
// texture coordinates, and whose triangles know their neighbour across each edge.
//
// Conventions shared by the atlas code:
// - Edge k of a triangle runs from corner k to corner (k + 1) mod 3; index fields use -1 for none.
// - Geometry is stored in single precision and computed in double where sums and solves are formed.
// - Corner k of triangle t has the index 3t + k in per-corner arrays.
// - Operations report failure by returning false and print nothing but the "error: " and
//   "warning: " lines their callers give; they throw nothing of their own.
// - Flattening takes two pinned vertices, places the first at (0, 0) and the second at (0, 1),
//   and writes u and v only on success.

#include <cstdint>
#include <memory>
#include <vector>

namespace geom {

struct ChartVertex {
    float x, y, z;  // position
    float u, v;     // texture coordinates
};

struct ChartTriangle {
    std::int32_t sourceFace;        // triangle of the source mesh; -1 for one added by hole filling
    std::uint32_t vertex[3];        // corners 0, 1, 2
    std::int32_t neighbour[3];      // triangle across edge k; -1 on a border edge
    std::int32_t neighbourEdge[3];  // number of the same edge in that neighbour
};

// A border edge: edge `edge` of triangle `triangle`.
struct BorderEdge {
    std::int32_t triangle;
    std::int32_t edge;
};

// A closed walk of border edges in the triangles' orientation: element i's edge ends where element
// i + 1's begins, and the last ends where the first begins.
using BorderLoop = std::vector<BorderEdge>;

// Smallest and largest texture coordinates of a chart.
struct UvBounds {
    float minU, minV, maxU, maxV;
};

class Chart;
using ChartList = std::vector<std::shared_ptr<Chart>>;

// Charts are created empty and held through shared pointers. Operations on one chart run on the
// caller's thread; different charts are independent.
class Chart {
public:
    std::vector<ChartVertex> vertices;
    std::vector<ChartTriangle> triangles;
    bool parameterized = false;    // already has its final texture coordinates
    bool keepOrientation = false;  // orientation and packing may move and scale it, not turn it
    std::int32_t pageIndex = 0;    // texture page, written by the packer

    // --- Topology (chart.cpp) ---

    // Makes the chart consistently oriented and manifold, then links every triangle to its
    // neighbours. Triangles are reordered by decreasing 3D area (equal areas keep their order);
    // a triangle that runs through an edge the same way as a larger one, or would be the third on
    // an edge, gets copies of that edge's two vertices; a vertex whose triangles form several
    // fans keeps the fan of its largest triangle and gives each other fan a copy of its own.
    // Afterwards links are symmetric, neighbours run through their common edge in opposite
    // directions, and the triangles around each vertex form one fan.
    // False on the first triangle (in the new order) with a corner index outside the vertex array
    // or a repeated corner; the chart is then left partly rebuilt (triangles reordered, all
    // neighbours -1, copies appended for the triangles handled before).
    bool rebuildAdjacency();

    // One chart per edge-connected part, in the order of each part's lowest triangle; triangles
    // and the vertices they use keep their relative order, and every border vertex is made
    // unique (makeBorderVerticesUnique). The chart itself is unchanged. Corner indices must lie in
    // the vertex array (as after a successful rebuildAdjacency).
    ChartList splitConnected() const;

    // One chart per label value 0, 1, ... that occurs (labels: one per triangle); links across
    // labels become borders of both charts and triangles labelled below 0 end up in no chart.
    // Empty when no label is 0 or more, or when labels does not hold one entry per triangle.
    ChartList splitByLabels(const std::vector<std::int32_t>& labels) const;

    // The open borders as closed walks in the triangles' orientation; each begins at its
    // lowest-numbered vertex. Empty for a closed chart.
    std::vector<BorderLoop> borderLoops() const;

    // --- Measures (chart_measures.cpp) ---

    // Bounds of u, v; without vertices (3.4028235e38, 3.4028235e38, -3.4028235e38, -3.4028235e38).
    UvBounds uvBounds() const;
    // Sum of the triangles' 3D areas (each in single precision, summed in double).
    double surfaceArea() const;
    // Sum of the triangles' unsigned texture areas (flipped triangles count positively).
    double uvArea() const;
    // Sum of the 3D lengths of the border edges.
    double borderLength() const;
    // threshold < surfaceArea / borderLength²; false for a chart without border.
    bool isCompact(double threshold) const;

    // --- Orientation (chart_orientation.cpp) ---

    // Puts the texture coordinates in the pose and size of the atlas: unless keepOrientation is set,
    // turns the chart so that a side of its minimum-area enclosing rectangle runs along an axis and
    // the chart is not wider than tall; then scales it so that its texture area is its surface area
    // times factor² (a texture area of 1e-10 or less keeps the size), with the first vertex at the
    // origin. A second call with the same factor changes nothing beyond rounding. Without vertices
    // it does nothing.
    void orientAndScale(double factor);

    // --- Pins (chart_topology.cpp) ---

    // The two extreme vertices of the longest border loop (the first of equal length) along the
    // loop's principal axis: pinA at the smallest projection, pinB at the largest. Both -1 when the
    // chart has no border or the loop's mean or axis is not finite.
    void findBoundaryPins(std::int32_t& pinA, std::int32_t& pinB) const;

    // Projects the chart on the plane of its two longest bounding-box extents, writing u and v of
    // every vertex (u along the longer extent), and pins the vertices of smallest and largest u
    // (the first on ties). Both -1 without vertices.
    void findProjectionPins(std::int32_t& pinA, std::int32_t& pinB);

    // --- Flattening ---
    // Each places pinA at (0, 0) and pinB at (0, 1) and writes u, v of every vertex on success;
    // on failure, and for pins that are equal or outside the vertex array, it returns false with u
    // and v untouched.

    // Least-squares conformal maps (Lévy, Petitjean, Ray, Maillot, "Least squares conformal maps
    // for automatic texture atlas generation", SIGGRAPH 2002). conformal_layout.cpp.
    bool flattenLscm(std::int32_t pinA, std::int32_t pinB);

    // The layout whose triangles have the given planar corner angles (3 per triangle, radians,
    // angles[3t + k] at corner k of triangle t), each triangle weighted by the square root of its
    // 3D area. Every triangle comes out counterclockwise. conformal_layout.cpp.
    bool layoutFromAngles(std::int32_t pinA, std::int32_t pinB, const std::vector<double>& angles);

    // ABF++ (Sheffer, Lévy, Mogilnitsky, Bogomyakov, "ABF++: fast and robust angle based
    // flattening", ACM TOG 2005): at most 10 Newton steps on the angles, then layoutFromAngles.
    // abf_flattening.cpp.
    bool flattenAbf(std::int32_t pinA, std::int32_t pinB);

    // Linear ABF (Zayer, Lévy, Seidel, "Linear angle based parameterization", SGP 2007): one
    // least-norm correction of the target angles, then layoutFromAngles. linear_abf_flattening.cpp.
    bool flattenLinearAbf(std::int32_t pinA, std::int32_t pinB);
};

}  // namespace geom
