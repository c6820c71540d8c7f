#include "processing/mesh/close_holes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "processing/mesh/mesh_metrics.h"
#include "processing/mesh/mesh_statistics.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace {

using mesh_fixtures::Corners;

std::vector<Corners> cubeWithout(std::initializer_list<size_t> removed) {
    std::vector<Corners> faces;
    const std::vector<Corners> all = mesh_fixtures::cubeFaces();
    for (size_t f = 0; f < all.size(); ++f)
        if (std::find(removed.begin(), removed.end(), f) == removed.end())
            faces.push_back(all[f]);
    return faces;
}

struct Closed {
    bool result = false;
    std::vector<std::vector<HoleTriangle>> holes;
    std::string output;
};

Closed closeHoles(const std::shared_ptr<MeshModel>& mesh) {
    CmdCloseHoles close;
    close.setMesh(mesh.get());
    Closed closed;
    testing::internal::CaptureStdout();
    closed.result = close.run(nullptr);
    closed.output = testing::internal::GetCapturedStdout();
    closed.holes = close.holes();
    return closed;
}

// The mesh with every hole's triangles added, as the callers add them.
std::shared_ptr<MeshModel> withHolesClosed(const std::vector<vector3f>& positions, std::vector<Corners> faces,
                                           const std::vector<std::vector<HoleTriangle>>& holes) {
    for (const auto& hole : holes)
        for (const HoleTriangle& t : hole)
            faces.push_back({t[0], t[1], t[2]});
    return mesh_fixtures::model(positions, faces);
}

std::set<int32_t> cornerSet(const HoleTriangle& t) {
    return {t[0], t[1], t[2]};
}

TEST(CloseHoles, ClosedSheetAndTouchingHoles) {
    const struct {
        const char* name;
        std::vector<Corners> faces;
        size_t entries;
        size_t triangles;  // in all entries
        bool manifold;     // once closed
    } cases[] = {
        {"closed cube", mesh_fixtures::cubeFaces(), 0, 0, true},
        {"one triangle missing", cubeWithout({1}), 1, 1, true},
        {"one side missing", cubeWithout({0, 1}), 1, 2, true},
        {"two sides missing", cubeWithout({0, 1, 2, 3}), 2, 4, true},
        // Bottom face (0, 2, 3) and left face (0, 4, 6) share only vertex 0: the walk turns through
        // the faces round it from one gap into the other, so both are one loop of six edges. Ears
        // are only kept from re-making the face of both their edges, so the four triangles of that
        // loop cover the left side a second time.
        {"two holes touching at a vertex", cubeWithout({0, 8}), 1, 4, false},
        // An open sheet's border is a hole like any other.
        {"open sheet", {{0, 1, 3}, {0, 3, 2}}, 1, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<vector3f> corners = mesh_fixtures::cubeCorners();
        const Closed closed = closeHoles(mesh_fixtures::model(corners, c.faces));
        EXPECT_TRUE(closed.result);
        EXPECT_EQ(closed.output, "");
        ASSERT_EQ(closed.holes.size(), c.entries);
        size_t triangles = 0;
        for (const auto& hole : closed.holes) {
            EXPECT_FALSE(hole.empty());
            triangles += hole.size();
        }
        EXPECT_EQ(triangles, c.triangles);
        // Closed with the winding of the faces around: no open or flipped edge is left.
        if (!c.manifold)
            continue;
        const auto filled = withHolesClosed(corners, c.faces, closed.holes);
        CmdMeshStatistics statistics;
        statistics.setMesh(filled.get());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(statistics.run(nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(statistics.openEdges, 0u);
        EXPECT_EQ(statistics.flippedNormals, 0u);
        EXPECT_EQ(statistics.multipleEdges, 0u);
    }
}

TEST(CloseHoles, MissingTriangleGetsItsOwnWinding) {
    const Closed closed = closeHoles(mesh_fixtures::model(mesh_fixtures::cubeCorners(), cubeWithout({1})));
    ASSERT_EQ(closed.holes.size(), 1u);
    ASSERT_EQ(closed.holes[0].size(), 1u);
    // A rotation of the removed face (0, 3, 1).
    const HoleTriangle t = closed.holes[0][0];
    const HoleTriangle rotations[] = {{0, 3, 1}, {3, 1, 0}, {1, 0, 3}};
    EXPECT_NE(std::find(std::begin(rotations), std::end(rotations), t), std::end(rotations));
    // Put back, the cube encloses its volume again.
    const auto cube = withHolesClosed(mesh_fixtures::cubeCorners(), cubeWithout({1}), closed.holes);
    CmdMeshMetrics metrics;
    metrics.setMesh(cube.get());
    ASSERT_TRUE(metrics.run(nullptr));
    EXPECT_FLOAT_EQ(metrics.volume, 1.0);
}

TEST(CloseHoles, BestEarFirstAndFirstOnTies) {
    // The bottom square of the cube, vertices 0, 1, 3, 2: every ear rates 0.5, the first position
    // of the loop wins. With vertex 0 moved to (-1, -1, 0) the ear at 0 rates 0.6, those at 1 and 2
    // 0.25 and the one at 3 0.5: the first cut is at 0, over the diagonal from 1 to 2.
    std::vector<vector3f> kite = mesh_fixtures::cubeCorners();
    kite[0] = {-1, -1, 0};
    const Closed square = closeHoles(mesh_fixtures::model(mesh_fixtures::cubeCorners(), cubeWithout({0, 1})));
    const Closed moved = closeHoles(mesh_fixtures::model(kite, cubeWithout({0, 1})));
    ASSERT_EQ(square.holes.size(), 1u);
    ASSERT_EQ(moved.holes.size(), 1u);
    ASSERT_EQ(square.holes[0].size(), 2u);
    ASSERT_EQ(moved.holes[0].size(), 2u);
    EXPECT_EQ(moved.holes[0][0][1], 0) << "the ear's corner is its middle vertex";
    EXPECT_EQ(cornerSet(moved.holes[0][0]), (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(cornerSet(moved.holes[0][1]), (std::set<int32_t>{1, 2, 3}));
    // On the square the loop starts with face 2's border edge (0 to 1); the ear at its start
    // vertex 0 is the first position.
    EXPECT_EQ(square.holes[0][0][1], 0);
    EXPECT_EQ(cornerSet(square.holes[0][0]), (std::set<int32_t>{0, 1, 2}));
    // The new bottom faces down, like the faces around it.
    const std::vector<vector3f> cube = mesh_fixtures::cubeCorners();
    for (const HoleTriangle& t : square.holes[0])
        EXPECT_LT(triangleNormal(cube[t[0]], cube[t[1]], cube[t[2]]).z, 0.0f);
    for (const HoleTriangle& t : moved.holes[0])
        EXPECT_LT(triangleNormal(kite[t[0]], kite[t[1]], kite[t[2]]).z, 0.0f);
}

TEST(CloseHoles, LoneTriangleAndRefusedMeshes) {
    const std::vector<vector3f> corners = mesh_fixtures::cubeCorners();
    // Every position of the lone triangle's loop has both edges on the one face: nothing to cut.
    const Closed lone = closeHoles(mesh_fixtures::model(corners, {{0, 1, 3}}));
    EXPECT_TRUE(lone.result);
    ASSERT_EQ(lone.holes.size(), 1u);
    EXPECT_TRUE(lone.holes[0].empty());

    const struct {
        const char* name;
        std::vector<Corners> faces;
        std::string output;
    } refused[] = {
        {"three faces on an edge", {{0, 1, 3}, {1, 0, 4}, {0, 1, 5}}, "Error: multiple edges detected\n"},
        {"two faces running an edge the same way",
         {{0, 1, 3}, {0, 1, 4}},
         "Error: flipped normals detected\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        const Closed closed = closeHoles(mesh_fixtures::model(corners, c.faces));
        EXPECT_FALSE(closed.result);
        EXPECT_TRUE(closed.holes.empty());
        EXPECT_EQ(closed.output, c.output);
    }

    CmdCloseHoles unset;
    EXPECT_FALSE(unset.isValid());
    EXPECT_FALSE(unset.run(nullptr));
}

TEST(CloseHoles, FacesWithIndicesOutsideTheVerticesTakeNoPart) {
    std::vector<Corners> faces = mesh_fixtures::cubeFaces();
    faces.push_back({0, 1, 8});
    faces.push_back({-3, 2, 5});
    const Closed closed = closeHoles(mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces));
    EXPECT_TRUE(closed.result);
    EXPECT_TRUE(closed.holes.empty());
}

TEST(CloseHoles, LongLoopsAreLeftToTheLimit) {
    AdjacencyMesh mesh;
    mesh.positions = mesh_fixtures::cubeCorners();
    for (const Corners& c : cubeWithout({0, 1})) {
        AdjacencyFace face;
        face.vertices[0] = c.a;
        face.vertices[1] = c.b;
        face.vertices[2] = c.c;
        mesh.faces.push_back(face);
    }
    std::vector<std::vector<HoleTriangle>> holes;
    ASSERT_TRUE(mesh.fillHoles(holes, 3));
    ASSERT_FALSE(holes.empty());
    for (const auto& hole : holes)
        EXPECT_TRUE(hole.empty()) << "four edges exceed the limit of 3";
    holes.clear();
    AdjacencyMesh again = mesh;
    ASSERT_TRUE(again.fillHoles(holes, 4));
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0].size(), 2u);
    EXPECT_EQ(again.faces.size(), 12u) << "new faces join the working copy";
    EXPECT_FALSE(again.fillHole(0, 0, holes[0], 0)) << "no longer a border edge";
}

}  // namespace
