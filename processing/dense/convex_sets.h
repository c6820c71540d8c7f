#pragma once

// Whether the convex hulls of two 3D point sets overlap, by the Gilbert-Johnson-Keerthi
// algorithm on their difference set (Gilbert, Johnson and Keerthi, "A fast procedure for
// computing the distance between complex objects in three-dimensional space", 1988). The
// dense-cloud builder tests camera viewing volumes and boxes, each given by its corners.

#include <array>
#include <cstddef>
#include <vector>

using ConvexPoint = std::array<double, 3>;

// Up to four points in fixed slots, the newest in the highest used slot.
struct GjkSimplex {
    ConvexPoint points[4];
    int size = 0;
};

// The point of the set with the largest dot product with the direction; the first on ties.
// The set must not be empty.
ConvexPoint convexSupportPoint(const std::vector<ConvexPoint>& points, const ConvexPoint& direction);

// convexSupportPoint(A, d) − convexSupportPoint(B, −d).
ConvexPoint minkowskiSupportPoint(const std::vector<ConvexPoint>& a, const std::vector<ConvexPoint>& b,
                                  const ConvexPoint& direction);

// True when the hulls of a and b intersect: the origin lies inside a tetrahedron of the
// difference set. False when a support point shows them apart, when either set is empty, or
// after 1000 undecided rounds. Touching hulls count only as far as the sign tests allow.
bool convexSetsIntersect(const std::vector<ConvexPoint>& a, const std::vector<ConvexPoint>& b);
