/*
 * Builds small scenes in memory, sends a segment 200 long up through them parallel to the z axis,
 * and checks which hits come back and in what order. With that segment a hit at height z has ratio
 * (z + 100) / 200, which gives the expected values below. Most clouds carry two far points at x =
 * -32 and 32 that are never hit themselves but stretch the box, and so set the tolerance to about
 * 1.
 */
#include "viewer/datasets/tile_intersector.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgUtil/IntersectionVisitor>

namespace {

// Uses a float array drawn by a single DrawArrays, the one form the point search examines.
osg::ref_ptr<osg::Geode> cloud(const std::vector<osg::Vec3>& points) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(new osg::Vec3Array(points.begin(), points.end()));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, GLsizei(points.size())));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// One triangle across the z axis at height z.
osg::ref_ptr<osg::Geode> triangleAt(float z) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    corners->push_back({-5, -5, z});
    corners->push_back({5, -5, z});
    corners->push_back({0, 5, z});
    geometry->setVertexArray(corners.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// Hits of the segment from (x, 0, -100) up to (x, 0, 100).
osg::ref_ptr<TileIntersector> pick(osg::Node& scene, float x = 0) {
    osg::ref_ptr<TileIntersector> picker = new TileIntersector(osg::Vec3d(x, 0, -100), osg::Vec3d(x, 0, 100));
    osgUtil::IntersectionVisitor visitor(picker.get());
    scene.accept(visitor);
    return picker;
}

}  // namespace

TEST(TileIntersector, ACloudAcceptsPointsWithinOne32ndOfItsHalfDiagonal) {
    // The cloud's box spans 64 m along x: the tolerance is 64 / 2 / 32 = 1 m.
    struct Case {
        float offset;
        bool hit;
    };
    // The offset barely lengthens the diagonal, so the tolerance stays near 1.0001 and the two
    // cases at 0.99 and 1.01 fall on either side of it.
    for (const Case& c : {Case{0.99f, true}, Case{1.01f, false}, Case{0.0f, true}}) {
        SCOPED_TRACE(c.offset);
        osg::ref_ptr<osg::Geode> geode = cloud({{-32, 0, 25}, {32, 0, 25}, {0, c.offset, 25}});
        osg::ref_ptr<TileIntersector> picker = pick(*geode);
        ASSERT_EQ(picker->containsIntersections(), c.hit);
        if (c.hit) {
            const auto& hit = picker->getFirstIntersection();
            // Height 25 gives (25 + 100) / 200 = 0.625.
            EXPECT_NEAR(hit.ratio, 0.625, 1e-6);
            EXPECT_NEAR(hit.getLocalIntersectPoint().z(), 25, 1e-4);
            EXPECT_EQ(hit.getLocalIntersectNormal(), osg::Vec3(1, 0, 0));
            EXPECT_EQ(hit.primitiveIndex, 0u);
        }
    }
    // Points beyond either end of the segment are not on it.
    osg::ref_ptr<osg::Geode> beyond = cloud({{-32, 0, 0}, {32, 0, 0}, {0, 0, 101}, {0, 0, -101}});
    // The box is 64 by 202, so the tolerance is about 3.3 and the points 1 past each end are near
    // enough by distance; only the check against the segment's ends rejects them.
    EXPECT_FALSE(pick(*beyond)->containsIntersections());
}

TEST(TileIntersector, HitsOrderByRatioAcrossCloudsAndMeshes) {
    // Two clouds: the nearer (lower) comes first; within one, the last qualifying point decides.
    osg::ref_ptr<osg::Group> two = new osg::Group;
    two->addChild(cloud({{-32, 0, 50}, {32, 0, 50}, {0, 0, 60}}));
    // Both axis points qualify, with ratios 0.4 and 0.3, and the later one stands. This cloud is
    // added second, so its place at the front comes from the ratio and not from the order of
    // traversal.
    two->addChild(cloud({{-32, 0, -50}, {32, 0, -50}, {0, 0, -20}, {0, 0, -40}}));
    osg::ref_ptr<TileIntersector> picker = pick(*two);
    // One hit per cloud, even where two points qualify.
    ASSERT_EQ(picker->getIntersections().size(), 2u);
    EXPECT_NEAR(picker->getFirstIntersection().ratio, 0.3, 1e-6);
    EXPECT_NEAR(std::next(picker->getIntersections().begin())->ratio, 0.8, 1e-6);

    struct Case {
        const char* what;
        float mesh;
        float points;
        bool meshFirst;
    };
    for (const Case& c :
         {Case{"mesh below the cloud", -30, 10, true}, Case{"cloud below the mesh", 30, -10, false}}) {
        SCOPED_TRACE(c.what);
        osg::ref_ptr<osg::Group> scene = new osg::Group;
        scene->addChild(triangleAt(c.mesh));
        scene->addChild(cloud({{-32, 0, c.points}, {32, 0, c.points}, {0, 0, c.points}}));
        osg::ref_ptr<TileIntersector> mixed = pick(*scene);
        // One hit from each search: the point search ignores the triangle's draw mode. The ratios
        // are 0.35 for the mesh and 0.55 for the cloud in the first case, 0.65 and 0.45 in the
        // second.
        ASSERT_EQ(mixed->getIntersections().size(), 2u);
        const float firstZ = c.meshFirst ? c.mesh : c.points;
        EXPECT_NEAR(mixed->getFirstIntersection().getWorldIntersectPoint().z(), firstZ, 1e-4);
    }
}

TEST(TileIntersector, PointsBelowATransformAreHitInWorldCoordinates) {
    osg::ref_ptr<osg::MatrixTransform> moved = new osg::MatrixTransform(osg::Matrix::translate(100, 0, 5));
    moved->addChild(cloud({{-32, 0, 0}, {32, 0, 0}, {0, 0.5f, 10}}));
    // In the cloud's frame this segment runs at x = -100, 68 away from the closest point.
    EXPECT_FALSE(pick(*moved, 0)->containsIntersections());
    // Here the local segment runs at x = 0 from z = -105 to 95, and the point half a unit off it
    // is within the tolerance of about 1.01.
    osg::ref_ptr<TileIntersector> picker = pick(*moved, 100);
    ASSERT_TRUE(picker->containsIntersections());
    const auto& hit = picker->getFirstIntersection();
    ASSERT_NE(hit.matrix.get(), nullptr);
    EXPECT_NEAR(hit.getWorldIntersectPoint().x(), 100, 1e-4);
    // Local height 10 plus the translation of 5; the matrix stored with the hit makes the
    // conversion.
    EXPECT_NEAR(hit.getWorldIntersectPoint().z(), 15, 1e-4);
    EXPECT_NEAR(hit.getLocalIntersectPoint().z(), 10, 1e-4);

    // Index-drawn points are not examined.
    osg::ref_ptr<osg::Geometry> indexed = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
    for (const osg::Vec3& p : {osg::Vec3(-32, 0, 0), osg::Vec3(32, 0, 0), osg::Vec3(0, 0, 0)})
        corners->push_back(p);
    indexed->setVertexArray(corners.get());
    osg::ref_ptr<osg::DrawElementsUInt> elements = new osg::DrawElementsUInt(GL_POINTS);
    // Index 2 is the point at the origin, right on the segment, so distance cannot be what makes
    // the pick miss.
    elements->push_back(2);
    indexed->addPrimitiveSet(elements.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(indexed.get());
    EXPECT_FALSE(pick(*geode)->containsIntersections());
}
