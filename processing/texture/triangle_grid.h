#pragma once

// Nearest-triangle search over a fixed triangle set: a uniform grid of cubic cells over a box,
// each cell listing the triangles that pass through it, searched in growing cubic shells around
// the query's cell. Input is single precision; every computation is in double.

#include <cstdint>
#include <vector>

#include "numerics/matrix.h"

// One triangle prepared for distance queries that need only dot products. The corners are
// reordered so that AB is the longest edge.
struct GridTriangle {
    vector3d vertexA, vertexB, vertexC;
    vector3d edgeAB, edgeCA, edgeCB;         // B - A, A - C, B - C
    double lenAB = 0, lenCA = 0, lenCB = 0;  // squared edge lengths
    double invAB = 0, invCA = 0, invCB = 0;  // their reciprocals (infinite for a point triangle)
    vector3d normal;                         // unit; zero for a triangle without area
    vector3d planeAB, planeCB, planeCA;      // outward normals of the planes through the edges
    double offsetAB = 0, offsetCB = 0, offsetCA = 0, offsetN = 0;
    double area = 0;
    std::uint32_t obtuse = 0;  // 1 when the angle at C exceeds 90 degrees
    std::int32_t label = 0;

    // Fills the record from three corners (x, y, z each).
    void setup(const float* p0, const float* p1, const float* p2);
    // The exact squared Euclidean distance from the point to the closed triangle, never negative.
    // A triangle without area measures to its longest edge, a point triangle to its point.
    double squaredDistance(const vector3d& p) const;
};

class TriangleGrid {
public:
    // Triangles as nine floats each (three corners x, y, z), their order giving the triangle
    // indices; the box must contain every corner. Every label becomes 0. Returns true. A grid
    // over no triangles has no cells and answers every query with -1.
    bool build(const float* corners, std::size_t triangleCount, const box3f& box);
    // One label per triangle, in triangle order. Returns true.
    bool setLabels(const std::int32_t* labels);
    // The index of the triangle with the given label nearest to the point: the smallest squared
    // distance, the triangle found first on ties (lower shell, then cell order, then list order).
    // -1 when no triangle carries the label. `scratch` is reused between shells and calls.
    std::int32_t nearestTriangle(const vector3d& point, std::vector<std::int32_t>& scratch,
                                 std::int32_t label = 0) const;

    const std::vector<GridTriangle>& triangles() const { return triangles_; }
    std::int32_t nx() const { return nx_; }
    std::int32_t ny() const { return ny_; }
    std::int32_t nz() const { return nz_; }
    double cellSize() const { return cellSize_; }
    // The triangle indices of the cell (x, y, z) at x + nx·y + nx·ny·z, in increasing order.
    const std::vector<std::int32_t>& cell(std::size_t index) const { return cells_[index]; }

private:
    void chooseCellSize(double totalArea, double totalEdge);
    void binTriangles();
    void cellOf(const vector3d& p, std::int32_t c[3]) const;
    // The non-empty cells at Chebyshev distance r + 1 from the centre (and the centre for r = 0).
    void collectShellCells(const std::int32_t centre[3], std::int32_t r,
                           std::vector<std::int32_t>& out) const;

    std::vector<GridTriangle> triangles_;
    std::int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    double cellSize_ = 0;
    vector3d boxMin_, boxMax_;
    std::vector<std::vector<std::int32_t>> cells_;
    std::vector<std::uint8_t> emptyCell_;
};
