#pragma once

// Small geometry of mesh faces and point sets that the mesh, texturing, depth-map and report code
// share: the unit normal, area and centroid of a triangle and an axis-aligned bounding box. Called
// once per face or pixel in tight loops: no allocation, single precision where the types say so.
// Pure functions, safe from any thread.

#include "numerics/matrix.h"

// The unit normal of the triangle (a, b, c): (b - a) x (c - a) in single precision, so it points to
// the side from which a, b, c run counter-clockwise, scaled by 1 / its length; the zero vector when
// that length is below 1e-20.
vector3f triangleNormal(const vector3f& a, const vector3f& b, const vector3f& c);

// Half the length of (b - a) x (c - a), in double precision; 0 for a degenerate triangle.
double triangleArea(const vector3d& a, const vector3d& b, const vector3d& c);

// (a + b + c) times 0.33333334 per coordinate, in single precision.
vector3f triangleCentroid(const vector3f& a, const vector3f& b, const vector3f& c);

// An axis-aligned box of single-precision points. A new box is empty: every minimum at the largest
// float and every maximum at its negative, so that adding a point makes the box that point.
struct BoundingBox : box3f {
    BoundingBox() : box3f(box3f::empty()) {}

    // Widens the box to contain p (a NaN coordinate leaves its axis alone).
    void add(const vector3f& p) { extendBox(*this, p); }
    // (min + max) times 0.5 per axis, in single precision.
    vector3f center() const {
        return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    }
};
