/*
 * Checks the hull test against a table of boxes, tetrahedra and single points with known answers,
 * and the support functions against hand-worked points. The table runs through one loop that
 * prints the case name on failure, so a new case needs just a new row. A single point is passed as
 * a set of one.
 */
#include "processing/dense/convex_sets.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Bits 0, 1 and 2 of i choose the side in x, y and z, so corner 3 lies at +x, +y, -z.
std::vector<ConvexPoint> box(const ConvexPoint& centre, double half) {
    std::vector<ConvexPoint> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({centre[0] + (i & 1 ? half : -half), centre[1] + (i & 2 ? half : -half),
                           centre[2] + (i & 4 ? half : -half)});
    return corners;
}

TEST(ConvexSetsIntersect, Table) {
    const std::vector<ConvexPoint> unit = box({0, 0, 0}, 0.5);
    const std::vector<ConvexPoint> tetrahedron = {
        {0.1, 0.1, 0.1}, {0.3, -0.2, 0.0}, {-0.2, 0.2, -0.1}, {0, 0, 0.4}};
    struct Case {
        const char* name;
        std::vector<ConvexPoint> a, b;
        bool expected;
    } cases[] = {
        {"identical boxes", unit, unit, true},
        {"boxes 3 apart", unit, box({3, 0, 0}, 0.5), false},
        {"boxes overlapping by 0.2", unit, box({0.8, 0.3, -0.1}, 0.5), true},
        {"boxes 0.1 apart diagonally", unit, box({1.1, 1.1, 1.1}, 0.5), false},
        {"tetrahedron inside a box", unit, tetrahedron, true},
        {"box around a tetrahedron", tetrahedron, unit, true},
        {"tetrahedron beside a box", box({5, 5, 5}, 0.5), tetrahedron, false},
        {"point inside a box", unit, {{0.2, -0.1, 0.3}}, true},
        {"point outside a box", unit, {{0.2, -0.1, 0.6}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(convexSetsIntersect(c.a, c.b), c.expected) << c.name;
    EXPECT_FALSE(convexSetsIntersect({}, unit));
}

TEST(ConvexSupportPoint, FarthestAlongTheDirectionFirstOnTies) {
    const std::vector<ConvexPoint> points = {{0, 0, 0}, {1, 5, 0}, {1, -5, 0}, {-2, 0, 0}};
    EXPECT_EQ(convexSupportPoint(points, {1, 0, 0}), (ConvexPoint{1, 5, 0}));  // tie: the first
    EXPECT_EQ(convexSupportPoint(points, {0, -1, 0}), (ConvexPoint{1, -5, 0}));
    EXPECT_EQ(convexSupportPoint({{7, 7, 7}}, {0, 0, 1}), (ConvexPoint{7, 7, 7}));
    // A gives (-2, 0, 0); B is searched along (1, 0, 0), where the tie goes to (1, 5, 0), and the
    // difference is (-3, -5, 0).
    EXPECT_EQ(minkowskiSupportPoint(points, points, {-1, 0, 0}), (ConvexPoint{-3, -5, 0}));
}

}  // namespace
