#include "processing/align/polygon_triangulation.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <iterator>
#include <set>
#include <vector>

namespace {

double signedArea(const PolygonPoint& a, const PolygonPoint& b, const PolygonPoint& c) {
    return 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

double coveredArea(const std::vector<PolygonPoint>& points) {
    double area = 0.0;
    for (std::size_t i = 0; i + 2 < points.size(); i += 3)
        area += std::fabs(signedArea(points[i], points[i + 1], points[i + 2]));
    return area;
}

TEST(TriangulatePolygon, ConvexPolygonsGiveKMinusTwoTrianglesOverTheirArea) {
    for (int k : {3, 4, 5, 8, 17}) {
        SCOPED_TRACE(k);
        std::vector<PolygonPoint> polygon;
        for (int i = 0; i < k; ++i) {
            const double a = 2 * M_PI * i / k;
            polygon.push_back({3 + 2 * std::cos(a), -1 + 2 * std::sin(a)});
        }
        std::vector<PolygonPoint> points;
        triangulatePolygon(polygon, points);
        ASSERT_EQ(points.size(), 3u * (k - 2));
        EXPECT_NEAR(coveredArea(points), 0.5 * k * 4 * std::sin(2 * M_PI / k), 1e-9);
    }
}

// The triangles as sets of vertex indices, each index checked against the vertices.
std::set<std::set<int>> trianglesOf(const PolygonTessellator& t) {
    std::set<std::set<int>> faces;
    for (std::size_t i = 0; i + 2 < t.triangles.size(); i += 3) {
        for (std::size_t k = i; k < i + 3; ++k) {
            EXPECT_GE(t.triangles[k], 0);
            EXPECT_LT(t.triangles[k], static_cast<int>(t.vertices.size()));
        }
        faces.insert({t.triangles[i], t.triangles[i + 1], t.triangles[i + 2]});
    }
    return faces;
}

TEST(TriangulatePolygon, BowTieGetsTheCrossingVertex) {
    const std::vector<PolygonPoint> bowTie = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    PolygonTessellator tessellator;
    tessellator.tessellate(bowTie);
    ASSERT_EQ(tessellator.vertices.size(), 5u);
    EXPECT_NEAR(tessellator.vertices[4][0], 1.0, 1e-12);
    EXPECT_NEAR(tessellator.vertices[4][1], 1.0, 1e-12);
    // The left and the right half, both meeting at the crossing.
    EXPECT_EQ(trianglesOf(tessellator), (std::set<std::set<int>>{{0, 3, 4}, {1, 2, 4}}));
    std::vector<PolygonPoint> points;
    triangulatePolygon(bowTie, points);
    EXPECT_EQ(points.size(), 6u);
    EXPECT_NEAR(coveredArea(points), 2.0, 1e-12);  // two triangles of area 1
}

// A pentagram drawn in one stroke: five crossings become vertices 5 to 9, and with the odd rule
// only the five tips are filled, each a triangle of a point and two crossings.
TEST(TriangulatePolygon, PentagramFillsItsTipsThroughTheNewVertices) {
    std::vector<PolygonPoint> star;
    for (int i = 0; i < 5; ++i) {
        const double a = M_PI / 2 + 2 * M_PI * (2 * i) / 5;
        star.push_back({std::cos(a), std::sin(a)});
    }
    PolygonTessellator tessellator;
    tessellator.tessellate(star);
    ASSERT_EQ(tessellator.vertices.size(), 10u);
    const std::set<std::set<int>> faces = trianglesOf(tessellator);
    ASSERT_EQ(faces.size(), 5u);
    std::set<int> tips;
    for (const std::set<int>& face : faces) {
        ASSERT_EQ(face.size(), 3u);
        EXPECT_LT(*face.begin(), 5);             // one point of the star
        EXPECT_GE(*std::next(face.begin()), 5);  // and two crossings
        tips.insert(*face.begin());
    }
    EXPECT_EQ(tips.size(), 5u);
}

// Primitives as the tessellator may report them, converted by the end callback.
TEST(PolygonTessellator, PrimitivesBecomeTriangles) {
    struct Case {
        unsigned type;
        std::vector<int> indices;
        std::vector<int> triangles;
    } cases[] = {
        {GL_TRIANGLES, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
        {GL_TRIANGLE_STRIP, {0, 1, 2, 3, 4}, {0, 1, 2, 2, 1, 3, 2, 3, 4}},
        {GL_TRIANGLE_FAN, {0, 1, 2, 3}, {0, 1, 2, 0, 2, 3}},
        {GL_LINE_LOOP, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        PolygonTessellator t;
        t.begin(c.type);
        for (int i : c.indices)
            t.vertex(i);
        t.end();
        EXPECT_EQ(t.triangles, c.triangles) << c.type;
    }
}

TEST(PolygonTessellator, StripTrianglesKeepOneOrientation) {
    // A zig-zag strip: every triangle, after the swap, turns the same way.
    const std::vector<PolygonPoint> v = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    PolygonTessellator t;
    t.vertices = v;
    t.begin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 6; ++i)
        t.vertex(i);
    t.end();
    ASSERT_EQ(t.triangles.size(), 12u);
    const double first = signedArea(v[t.triangles[0]], v[t.triangles[1]], v[t.triangles[2]]);
    for (std::size_t i = 3; i < t.triangles.size(); i += 3)
        EXPECT_GT(first * signedArea(v[t.triangles[i]], v[t.triangles[i + 1]], v[t.triangles[i + 2]]), 0.0);
}

}  // namespace
