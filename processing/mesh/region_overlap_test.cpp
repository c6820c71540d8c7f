/*
 * Checks the overlap tests and the region transform against cases small enough to work out by
 * hand. Two helpers build the regions: one sets centre and size with identity axes, the other
 * swaps in a turn about z, so a case reads as a few numbers. The overlap tests walk tables whose
 * case name is printed on failure.
 */
#include "processing/mesh/region_overlap.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Sizes are full edge lengths: the default box reaches 0.5 from its centre on each axis.
Region cube(vector3d centre, vector3d size = {1, 1, 1}) {
    Region r;
    identityMatrix3x3(r.rotation);
    r.center = centre;
    r.size = size;
    return r;
}

// A region turned by `angle` about z.
Region turned(Region r, double angle) {
    matrix3d R;
    identityMatrix3x3(R);
    R(0, 0) = R(1, 1) = std::cos(angle);
    R(0, 1) = -std::sin(angle);
    R(1, 0) = std::sin(angle);
    // The turn replaces the rotation and leaves the centre alone, so the box spins in place.
    r.rotation = R;
    return r;
}

}  // namespace

TEST(RegionOverlap, RegionPairs) {
    // Turned by 45 degrees, a unit square reaches about 0.707 along x. With the cube's face at
    // 0.5, the two touch at a centre distance of about 1.207.
    const double diagonal = std::sqrt(0.5);  // half the diagonal of a unit square
    struct Case {
        const char* name;
        Region a, b;
        bool overlap;
    } cases[] = {
        {"identical", cube({0, 0, 0}), cube({0, 0, 0}), true},
        {"sharing a face", cube({0, 0, 0}), cube({1, 0, 0}), true},
        {"1.01 apart along x", cube({0, 0, 0}), cube({1.01, 0, 0}), false},
        {"1.01 apart along z", cube({0, 0, 0}), cube({0, 0, -1.01}), false},
        {"one inside the other", cube({0, 0, 0}, {10, 10, 10}), cube({1, 2, 3}), true},
        // A diamond whose corner reaches past the cube's face only when closer than 0.5 + diagonal.
        {"turned, corner inside", cube({0, 0, 0}), turned(cube({0.5 + diagonal - 0.01, 0, 0}), M_PI / 4),
         true},
        {"turned, corner outside", cube({0, 0, 0}), turned(cube({0.5 + diagonal + 0.01, 0, 0}), M_PI / 4),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regionsOverlap(c.a, c.b), c.overlap) << c.name;
        // The outside diamond is separated only along the cube's axes, so exchanging the arguments
        // makes each of the two axis checks find it once.
        EXPECT_EQ(regionsOverlap(c.b, c.a), c.overlap) << c.name << " (exchanged)";
    }
}

TEST(RegionOverlap, RegionAgainstBox) {
    struct Case {
        const char* name;
        Region region;
        box3d box;
        bool overlap;
    } cases[] = {
        {"reaching into the box", cube({0, 0, 0}), {{0.4, 0.4, -1}, {2, 2, 1}}, true},
        {"short of the box on x", cube({0, 0, 0}), {{0.6, 0.4, -1}, {2, 2, 1}}, false},
        {"touching the box", cube({0, 0, 0}), {{0.5, -1, -1}, {2, 2, 1}}, true},
        {"below the box on z", cube({0, 0, 0}), {{-1, -1, 0.6}, {1, 1, 2}}, false},
        // The diamond's chunk bounds reach the box corner, its faces do not: only the second test
        // rejects it.
        {"turned, bounds overlap only",
         turned(cube({0, 0, 0}), M_PI / 4),
         {{0.6, 0.6, -1}, {2, 2, 1}},
         false},
        {"turned, corner inside", turned(cube({0, 0, 0}), M_PI / 4), {{0.6, -0.1, -1}, {2, 0.1, 1}}, true},
    };
    // In the bounds-only case the diamond reaches 0.707 on x and y, past 0.6, yet the box corner
    // (0.6, 0.6) lies 1.2 / sqrt(2), about 0.849, along a diamond axis whose half size is 0.5.
    for (const Case& c : cases)
        EXPECT_EQ(regionOverlapsBox(c.region, c.box), c.overlap) << c.name;
}

TEST(RegionOverlap, TransformRegion) {
    const Region start = turned(cube({1, 2, 3}, {1, 2, 4}), 0.3);

    matrix4d translation;
    for (int i = 0; i < 4; ++i)
        translation(i, i) = 1;
    translation(0, 3) = 5;
    translation(2, 3) = -1;
    Region moved = start;
    transformRegion(moved, translation);
    EXPECT_EQ(moved.center, (vector3d{6, 2, 2}));
    EXPECT_EQ(moved.size, start.size);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(moved.rotation[i], start.rotation[i]);

    // Scale 2 with a quarter turn about z: centre (x, y, z) -> 2 (-y, x, z).
    matrix4d similarity;
    similarity(0, 1) = -2;
    similarity(1, 0) = 2;
    similarity(2, 2) = 2;
    similarity(3, 3) = 1;
    Region scaled = start;
    transformRegion(scaled, similarity);
    EXPECT_DOUBLE_EQ(scaled.center.x, -4);
    EXPECT_DOUBLE_EQ(scaled.center.y, 2);
    EXPECT_DOUBLE_EQ(scaled.center.z, 6);
    // Sizes belong to the region's own axes, so the quarter turn doesn't swap x and y.
    EXPECT_EQ(scaled.size, (vector3d{2, 4, 8}));
    const matrix3d expected = multiplyMatrix3x3(rotationWithoutScale(similarity), start.rotation);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(scaled.rotation[i], expected[i]);
}
