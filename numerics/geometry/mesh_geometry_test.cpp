#include "numerics/geometry/mesh_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(MeshGeometry, TriangleNormalOrientationAndDegenerateCases) {
    const vector3f o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
    const struct {
        vector3f a, b, c, expected;
    } cases[] = {
        {o, x, y, {0, 0, 1}},
        {o, y, x, {0, 0, -1}},
        {o, o, o, {0, 0, 0}},
        {o, x, {2, 0, 0}, {0, 0, 0}},
        {{1, 1, 1}, {1, 1, 4}, {1, 7, 1}, {-1, 0, 0}},  // long edges still give a unit normal
    };
    for (const auto& c : cases) {
        const vector3f n = triangleNormal(c.a, c.b, c.c);
        EXPECT_EQ(n.x, c.expected.x);
        EXPECT_EQ(n.y, c.expected.y);
        EXPECT_EQ(n.z, c.expected.z);
    }
    // A tiny triangle whose cross product is just above the 1e-20 cut still normalises.
    const float e = 1e-9f;
    EXPECT_NEAR(triangleNormal(o, {e, 0, 0}, {0, e, 0}).z, 1.0f, 1e-6f);
}

TEST(MeshGeometry, AreaAndCentroid) {
    EXPECT_EQ(triangleArea({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0.5);
    EXPECT_EQ(triangleArea({0, 0, 0}, {1, 0, 0}, {3, 0, 0}), 0.0);
    // Double precision: a sliver of area 0.5e-12 at 1e6 from the origin keeps its area.
    EXPECT_NEAR(triangleArea({1e6, 0, 0}, {1e6 + 1, 0, 0}, {1e6, 1e-12, 0}), 0.5e-12, 1e-20);
    const vector3f g = triangleCentroid({3, 0, 0}, {0, 3, 0}, {0, 0, 3});
    EXPECT_EQ(g.x, 3.0f * 0.33333334f);
    EXPECT_EQ(g.y, g.x);
    EXPECT_EQ(g.z, g.x);
}

TEST(MeshGeometry, BoundingBox) {
    BoundingBox box;
    EXPECT_EQ(bitsOf(box.min.x), 0x7F7FFFFFu);
    EXPECT_EQ(bitsOf(box.max.z), 0xFF7FFFFFu);
    box.add({1, -2, 3});
    EXPECT_EQ(box.min, (vector3f{1, -2, 3}));
    EXPECT_EQ(box.max, (vector3f{1, -2, 3}));
    EXPECT_EQ(box.center(), (vector3f{1, -2, 3}));
    box.add({3, 0, -1});
    EXPECT_EQ(box.min, (vector3f{1, -2, -1}));
    EXPECT_EQ(box.max, (vector3f{3, 0, 3}));
    EXPECT_EQ(box.center(), (vector3f{2, -1, 1}));
}

}  // namespace
