#include "processing/texture/decimation/decimation_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "processing/texture/decimation/decimation_test_meshes.h"

namespace {

using decimationtest::meshOf;
using decimationtest::Shape;
using List = std::vector<std::uint32_t>;

// Every alive face is in its corners' lists exactly once, and no alive vertex lists a dead face.
void expectConsistentLists(const DecimationMesh& m) {
    std::vector<int> seen(m.faceCount() * 3, 0);
    for (std::uint32_t v = 0; v < m.vertexCount(); ++v) {
        if (!m.vertexAlive(v))
            continue;
        ASSERT_EQ(m.facesAround(v).size(), m.listSize(v));
        for (std::uint32_t f : m.facesAround(v)) {
            ASSERT_TRUE(m.faceAlive(f)) << "vertex " << v << " lists dead face " << f;
            const DecimationFace& face = m.face(f);
            const int k = DecimationMesh::corner(face, v);
            ASSERT_EQ(face.vertex[k], v);
            ++seen[3 * f + std::uint32_t(k)];
        }
    }
    for (std::uint32_t f = 0; f < m.faceCount(); ++f) {
        if (!m.faceAlive(f))
            continue;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(seen[3 * f + std::uint32_t(k)], 1) << "face " << f << " corner " << k;
    }
}

TEST(DecimationMesh, InitTopologyBuildsListsAndKillsRepeatedCorners) {
    const Shape s{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}},
                  {{0, 1, 2}, {1, 3, 2}, {2, 2, 3}, {0, 3, 3}}};
    DecimationMesh m = meshOf(s);
    EXPECT_FALSE(m.faceAlive(2));
    EXPECT_FALSE(m.faceAlive(3));
    EXPECT_EQ(m.facesAround(2), (List{1, 0}));  // highest face first, the dead face absent
    EXPECT_EQ(m.facesAround(3), (List{1}));
    EXPECT_EQ(m.oneRing(2), (List{1, 3, 0}));
    // Vertex 4 is in no face: alive with an empty list.
    EXPECT_TRUE(m.vertexAlive(4));
    EXPECT_EQ(m.listSize(4), 0u);
    EXPECT_TRUE(m.facesAround(4).empty());
    EXPECT_TRUE(m.oneRing(4).empty());
    EXPECT_TRUE(m.canCollapse(0, 4));
    expectConsistentLists(m);
}

// A cone of n faces (0, i, i + 1) around vertex 0, open along its rim; lists run from the highest
// face down. Valences on both sides of the point where the ring stops being searched.
TEST(DecimationMesh, RingsAndEdgeFacesOfAConeAtLowAndHighValence) {
    for (std::uint32_t n : {5u, 40u}) {
        Shape s;
        s.positions.resize(n + 1);
        for (std::uint32_t f = 0; f < n; ++f)
            s.faces.push_back({0, 1 + f, 1 + (f + 1) % n});
        DecimationMesh m = meshOf(s);
        List ring{n, 1}, count(n, 2), first{n - 1, n - 1};
        for (std::uint32_t k = n - 1; k >= 2; --k) {
            ring.push_back(k);
            first.push_back(k - 1);
        }
        EXPECT_EQ(m.oneRing(0), ring) << n;
        List r, c, f;
        m.ringEdgeFaces(0, r, c, f);
        EXPECT_EQ(r, ring) << n;
        EXPECT_EQ(c, count) << n;
        EXPECT_EQ(f, first) << n;
        // On the rim the edges to the neighbours along it have one face.
        m.ringEdgeFaces(1, r, c, f);
        EXPECT_EQ(r, (List{0, n, 2})) << n;
        EXPECT_EQ(c, (List{2, 1, 1})) << n;
        EXPECT_EQ(f, (List{n - 1, n - 1, 0})) << n;
    }
}

TEST(DecimationMesh, CollapsingTheSharedEdgeOfTwoFacesKillsBoth) {
    DecimationMesh m = meshOf({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}});
    EXPECT_EQ(m.edgeFaces(1, 2), (List{1, 0}));
    EXPECT_EQ(m.edgeFaces(0, 3), List{});
    CollapseRecord r;
    m.prepareCollapse(1, 2, r, nullptr);
    EXPECT_EQ(r.removedFaces, (List{1, 0}));
    EXPECT_TRUE(r.changedFaces.empty());
    EXPECT_EQ(r.keepOnlyCount, 0);
    m.applyCollapse(r);
    EXPECT_FALSE(m.faceAlive(0));
    EXPECT_FALSE(m.faceAlive(1));
    EXPECT_FALSE(m.vertexAlive(2));
    EXPECT_TRUE(m.facesAround(1).empty());
    EXPECT_EQ(m.vertex(1).x, 1.0f);  // no position: u stays
    expectConsistentLists(m);
}

// Lists longer than a list record holds: a collapse that grows the kept vertex's list past it,
// then one that takes a face out of the grown list and one out of a third corner's. After each,
// the kept list is v's faces alone, last first, ahead of u's without the shared ones.
TEST(DecimationMesh, CollapsesGrowAndShrinkLongLists) {
    // Vertex 0 is the hub of ten faces on the rim 1 .. 10; vertex 1, on that rim, is the hub of
    // nine more on 11 .. 20.
    Shape s;
    s.positions.resize(21);
    for (std::uint32_t i = 0; i < 10; ++i)
        s.faces.push_back({0, 1 + i, 1 + (i + 1) % 10});
    for (std::uint32_t j = 0; j < 9; ++j)
        s.faces.push_back({1, 11 + j, 12 + j});
    DecimationMesh m = meshOf(s);
    auto collapse = [&](std::uint32_t u, std::uint32_t v) {
        const List before = m.facesAround(u);
        CollapseRecord r;
        m.prepareCollapse(u, v, r, nullptr);
        m.applyCollapse(r);
        List expected(r.changedFaces.rbegin(), r.changedFaces.rend() - std::ptrdiff_t(r.keepOnlyCount));
        for (std::uint32_t f : before)
            if (std::find(r.removedFaces.begin(), r.removedFaces.end(), f) == r.removedFaces.end())
                expected.push_back(f);
        EXPECT_EQ(m.facesAround(u), expected) << u << " " << v;
        expectConsistentLists(m);
    };
    collapse(0, 1);  // 0 keeps 8 of its faces and takes 9
    EXPECT_EQ(m.listSize(0), 17u);
    collapse(0, 2);  // the face 0 2 3 leaves the lists of 0 and 3
    EXPECT_EQ(m.listSize(0), 16u);
    EXPECT_EQ(m.facesAround(3), (List{2}));
    collapse(12, 0);  // 12 takes 0's long list, which faces 10 and 11 leave
    EXPECT_EQ(m.listSize(12), 14u);
    EXPECT_FALSE(m.faceAlive(10));
    EXPECT_FALSE(m.faceAlive(11));
}

TEST(DecimationMesh, LinkConditionOnATubeEndAndATetrahedron) {
    // A prism open at both ends: 0, 1, 2 and 3, 4, 5 are its end triangles.
    // A fan of extra faces on vertex 0, sharing nothing with 1 or 3, changes no answer; a wide one
    // takes vertex 0 past the valence where the corners stop being searched, a wider one past the
    // face counts where the link test stops comparing the corner lists and marks the vertices.
    for (std::uint32_t fan : {0u, 30u, 90u}) {
        Shape tube{{{1, 0, 0},
                    {-0.5f, 0.87f, 0},
                    {-0.5f, -0.87f, 0},
                    {1, 0, 1},
                    {-0.5f, 0.87f, 1},
                    {-0.5f, -0.87f, 1}},
                   {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}}};
        for (std::uint32_t i = 0; i < fan; ++i)
            tube.faces.push_back({0, 6 + i, 7 + i});
        tube.positions.resize(fan ? 7 + fan : 6);
        DecimationMesh t = meshOf(tube);
        EXPECT_FALSE(t.canCollapse(0, 1)) << fan;  // 2 neighbours both without a face of all three
        EXPECT_FALSE(t.canCollapse(1, 0)) << fan;
        EXPECT_TRUE(t.canCollapse(0, 3))
            << fan;  // the common neighbours 4 and 2 are corners of the edge's faces
        EXPECT_TRUE(t.canCollapse(3, 0)) << fan;
    }
    const Shape tetra{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                      {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
    DecimationMesh m = meshOf(tetra);
    EXPECT_TRUE(m.canCollapse(0, 1));
}

TEST(DecimationMesh, InteriorCollapseRelinksFacesAndBlendsColours) {
    // A fan of six faces around vertex 0 and one more face beyond the edge 1-2.
    const Shape fan{{{0, 0, 0},
                     {2, 0, 0},
                     {1, 1.7f, 0},
                     {-1, 1.7f, 0},
                     {-2, 0, 0},
                     {-1, -1.7f, 0},
                     {1, -1.7f, 0},
                     {3, 1.7f, 0}},
                    {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 6}, {0, 6, 1}, {1, 7, 2}}};
    DecimationMesh m = meshOf(fan);
    m.vertex(0).red = 201, m.vertex(0).green = 10, m.vertex(0).blue = 255;
    m.vertex(1).red = 3, m.vertex(1).green = 250, m.vertex(1).blue = 0;
    CollapseRecord r;
    // At u's position u's colour stays exactly.
    const float atU[3] = {0, 0, 0};
    m.prepareCollapse(0, 1, r, atU);
    EXPECT_EQ(r.recolourKeep[0], 0);
    EXPECT_EQ(r.recolourKeep[1], 0);
    EXPECT_EQ(r.recolourKeep[2], 0);
    // u's faces alone first in u's list order, then v's alone; the shared ones in u's order.
    EXPECT_EQ(r.removedFaces, (List{5, 0}));
    EXPECT_EQ(r.keepOnlyCount, 4);
    EXPECT_EQ(r.changedFaces, (List{4, 3, 2, 1, 6}));
    // Halfway, weights are equal: the mean, truncated.
    const float middle[3] = {1, 0, 0};
    m.prepareCollapse(0, 1, r, middle);
    EXPECT_EQ(r.moveKeep[0], 1.0f);
    m.applyCollapse(r);
    EXPECT_EQ(m.vertex(0).red, 102);
    EXPECT_EQ(m.vertex(0).green, 130);
    EXPECT_EQ(m.vertex(0).blue, 127);
    EXPECT_EQ(m.vertex(0).x, 1.0f);
    EXPECT_FALSE(m.vertexAlive(1));
    EXPECT_FALSE(m.faceAlive(0));
    EXPECT_FALSE(m.faceAlive(5));
    // Face 6 now holds 0 in place of 1 and heads 0's list.
    EXPECT_EQ(m.face(6).vertex[0], 0u);
    EXPECT_EQ(m.facesAround(0), (List{6, 4, 3, 2, 1}));
    EXPECT_EQ(m.oneRing(0), (List{7, 2, 5, 6, 4, 3}));
    expectConsistentLists(m);
}

TEST(DecimationMesh, CoincidentEndpointsAverageTheColours) {
    DecimationMesh m = meshOf({{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    m.vertex(0).red = 10, m.vertex(1).red = 21;
    m.vertex(0).green = 255, m.vertex(1).green = 0;
    CollapseRecord r;
    const float p[3] = {0, 0, 0};
    m.prepareCollapse(0, 1, r, p);
    m.applyCollapse(r);
    EXPECT_EQ(m.vertex(0).red, 15);
    EXPECT_EQ(m.vertex(0).green, 127);
}

TEST(DecimationMesh, EqualColoursBlendToThemselves) {
    DecimationMesh m = meshOf({{{0.1f, 0.2f, 0.3f}, {1.7f, -0.3f, 0.9f}, {0, 1, 0}}, {{0, 1, 2}}});
    const float positions[][3] = {{0.37f, 0.11f, 0.52f}, {1.3f, 0.05f, 0.71f}, {0.9f, 2.0f, -1.0f}};
    for (const auto& p : positions)
        for (int c : {1, 40, 99, 150, 220, 255}) {
            m.vertex(0).red = m.vertex(1).red = std::uint8_t(c);
            CollapseRecord r;
            m.prepareCollapse(0, 1, r, p);
            EXPECT_EQ(r.recolourKeep[0], 0) << c;
        }
}

TEST(DecimationMesh, CompactVerticesRenumbersTheAliveFaces) {
    const Shape s{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                  {{1, 4, 3}, {4, 5, 3}, {0, 0, 2}}};
    DecimationMesh m = meshOf(s);
    m.vertex(3).red = 77;
    m.setVertexAlive(0, false);
    m.setVertexAlive(2, false);
    m.compactVertices();
    ASSERT_EQ(m.vertexCount(), 4u);
    EXPECT_EQ(m.vertex(0).x, 1.0f);
    EXPECT_EQ(m.vertex(1).red, 77);
    EXPECT_EQ(m.vertex(3).y, 1.0f);
    for (std::uint32_t v = 0; v < 4; ++v)
        EXPECT_TRUE(m.vertexAlive(v));
    EXPECT_EQ(std::vector<std::uint32_t>(m.face(0).vertex, m.face(0).vertex + 3), (List{0, 2, 1}));
    EXPECT_EQ(std::vector<std::uint32_t>(m.face(1).vertex, m.face(1).vertex + 3), (List{2, 3, 1}));
    EXPECT_EQ(std::vector<std::uint32_t>(m.face(2).vertex, m.face(2).vertex + 3), (List{0, 0, 2}));  // dead
    expectConsistentLists(m);
}

TEST(DecimationMesh, AreaAndNormal) {
    DecimationMesh m = meshOf({{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {1, 0, 0}}, {{0, 1, 2}, {0, 3, 1}}});
    EXPECT_DOUBLE_EQ(m.faceArea(0), 3.0);
    EXPECT_EQ(m.faceNormal(0, false), vector3d(0, 0, 6));
    EXPECT_EQ(m.faceNormal(0, true), vector3d(0, 0, 1));
    EXPECT_EQ(m.faceNormal(1, true), vector3d());
}

}  // namespace
