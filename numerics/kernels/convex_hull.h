#pragma once

// The convex hull of a set of points in the plane, in single precision.

#include <vector>

// A point of the plane in single precision.
struct Point2f {
    float x;
    float y;
};

// Appends the convex hull of the points to hull (callers pass an empty one)
// and returns true. Three points or fewer are copied unchanged. Otherwise the
// hull starts at the vertex reached last and ends with the pivot, the lowest
// point (leftmost among equals): clockwise when y points up. Collinear points
// and repeats are left out.
bool convexHull(const std::vector<Point2f>& points, std::vector<Point2f>& hull);
