#include "processing/mesh/fix_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "processing/mesh/adjacency_mesh.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace {

using mesh_fixtures::Corners;

// The tetrahedron (faces 0 to 3 on vertices 0 to 3) with further faces; vertices 4 to 9 lie apart.
std::shared_ptr<MeshModel> tetrahedronWith(const std::vector<Corners>& extra) {
    std::vector<vector3f> positions = mesh_fixtures::tetrahedronCorners();
    for (int i = 0; i < 6; ++i)
        positions.push_back({5.0f + i, float(i % 2), 3.0f});
    std::vector<Corners> faces = mesh_fixtures::tetrahedronFaces();
    faces.insert(faces.end(), extra.begin(), extra.end());
    return mesh_fixtures::model(positions, faces);
}

std::vector<uint8_t> flagsOf(const std::shared_ptr<MeshModel>& mesh, std::string& output) {
    CmdFixMesh fix;
    fix.setMesh(mesh.get());
    testing::internal::CaptureStdout();
    EXPECT_TRUE(fix.run(nullptr));
    output = testing::internal::GetCapturedStdout();
    return fix.flags();
}

TEST(FixMesh, FlagsOneKindOfDefectPerMesh) {
    const std::string null = "null faces detected - fixed\n",
                      duplicate = "duplicate faces detected - fixed\n",
                      multiple = "multiple edges detected - fixed\n",
                      flipped = "flipped normals detected - fixed\n",
                      floating = "floating faces detected - fixed\n";
    const struct {
        const char* name;
        std::vector<Corners> extra;
        std::vector<uint8_t> flags;
        std::string output;
    } cases[] = {
        {"clean", {}, {0, 0, 0, 0}, ""},
        {"null face (a, a, b)", {{0, 0, 1}}, {0, 0, 0, 0, 1}, null},
        // The neighbours of face 0 have a third face on an edge only until the copies are flagged.
        {"the same face twice, same winding", {{0, 2, 1}}, {1, 0, 0, 0, 1}, duplicate},
        {"the same face twice, opposite winding", {{0, 1, 2}}, {1, 0, 0, 0, 1}, duplicate},
        {"a triangle copied twice", {{2, 1, 0}, {1, 0, 2}}, {1, 0, 0, 0, 1, 1}, duplicate},
        // Three faces on edge (4, 5): the first goes, the two left run the edge opposite ways.
        {"three faces on an edge, two left consistent",
         {{4, 5, 6}, {5, 4, 7}, {4, 5, 8}},
         {0, 0, 0, 0, 1, 0, 0},
         multiple},
        // The two left run it the same way: the lower is flipped, the last is left floating.
        {"three faces on an edge, two left flipped",
         {{4, 5, 6}, {4, 5, 7}, {4, 5, 8}},
         {0, 0, 0, 0, 1, 1, 1},
         multiple + flipped + floating},
        // Faces 4 and 5 run edge (4, 5) the same way; face 6 joins face 5 consistently.
        {"two faces running an edge the same way",
         {{4, 5, 6}, {4, 5, 7}, {7, 5, 8}},
         {0, 0, 0, 0, 1, 0, 0},
         flipped},
        {"lone triangle", {{4, 5, 6}}, {0, 0, 0, 0, 1}, floating},
        {"triangle touching at a vertex", {{0, 4, 5}}, {0, 0, 0, 0, 1}, floating},
        {"two triangles sharing an edge", {{4, 5, 6}, {5, 4, 7}}, {0, 0, 0, 0, 0, 0}, ""},
        // An index past the end (or negative) takes no part and goes, silently.
        {"index past the vertex array", {{0, 1, 10}, {-1, 2, 3}}, {0, 0, 0, 0, 1, 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(flagsOf(tetrahedronWith(c.extra), output), c.flags);
        EXPECT_EQ(output, c.output);
    }
}

TEST(FixMesh, ReportsInFixedOrderAndRemovesAsOneUndoableEdit) {
    // Null face 4, copies 0 and 5, three faces on edge (4, 5) (6 multiple, 7 flipped, 8 floating).
    const std::shared_ptr<MeshModel> mesh =
        tetrahedronWith({{0, 0, 1}, {0, 2, 1}, {4, 5, 6}, {4, 5, 7}, {4, 5, 8}});
    const Mesh before = mesh->mesh();
    CmdFixMesh fix;
    EXPECT_FALSE(fix.isValid());
    fix.setMesh(mesh.get());
    ASSERT_TRUE(fix.isValid());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fix.run(nullptr));
    EXPECT_EQ(mesh->mesh().faces.size(), before.faces.size()) << "run changes nothing";
    EXPECT_TRUE(fix.removeSelectedFaces());
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "null faces detected - fixed\nduplicate faces detected - fixed\nmultiple edges detected - fixed\n"
        "flipped normals detected - fixed\nfloating faces detected - fixed\ntotal 6 faces removed\n");

    // Faces 1 to 3 of the tetrahedron remain, with its four vertices; the vertices only removed
    // faces used are gone.
    ASSERT_EQ(mesh->mesh().faces.size(), 3u);
    EXPECT_EQ(mesh->mesh().vertices.size(), 4u);
    EXPECT_EQ(mesh->mesh().faces[2].vertices[0], 1);
    EXPECT_EQ(mesh->mesh().faces[2].vertices[2], 3);
    ASSERT_TRUE(mesh->canUndo());

    ASSERT_TRUE(mesh->undo());
    EXPECT_FALSE(mesh->canUndo()) << "one edit";
    ASSERT_EQ(mesh->mesh().faces.size(), before.faces.size());
    ASSERT_EQ(mesh->mesh().vertices.size(), before.vertices.size());
    for (size_t f = 0; f < before.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(mesh->mesh().faces[f].vertices[k], before.faces[f].vertices[k]);
    for (size_t v = 0; v < before.vertices.size(); ++v)
        EXPECT_EQ(mesh->mesh().vertices[v].x, before.vertices[v].x);
}

TEST(FixMesh, CleanEmptyOrUnsetMeshRecordsNoEdit) {
    for (const auto& mesh : {tetrahedronWith({}), mesh_fixtures::model({}, {}),
                             mesh_fixtures::model(mesh_fixtures::tetrahedronCorners(), {})}) {
        CmdFixMesh fix;
        fix.setMesh(mesh.get());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(fix.removeSelectedFaces()) << "before any run: no flags";
        EXPECT_TRUE(fix.run(nullptr));
        EXPECT_TRUE(fix.removeSelectedFaces());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(mesh->canUndo());
    }
    CmdFixMesh unset;
    EXPECT_FALSE(unset.run(nullptr));
}

TEST(AdjacencyMesh, EveryEdgeCycleVisitsTheEdgesOfItsPairOnceAndReturns) {
    // Three faces on edge (4, 5), the degenerate edge (0, 0) and the pair (0, 9) twice in one face,
    // an invalid face, and the tetrahedron's closed edges.
    const std::shared_ptr<MeshModel> mesh =
        tetrahedronWith({{4, 5, 6}, {5, 4, 7}, {4, 5, 8}, {0, 0, 9}, {0, 1, 12}});
    AdjacencyMesh working(mesh->mesh());
    ASSERT_TRUE(working.buildAdjacency());
    const auto pairOf = [&working](size_t f, int k) {
        const int32_t* v = working.faces[f].vertices;
        return std::minmax(v[k], v[(k + 1) % 3]);
    };
    for (size_t f = 0; f < working.faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            std::set<std::pair<size_t, int>> expected, visited;
            if (!working.isValidFace(f))
                expected.insert({f, k});
            else
                for (size_t g = 0; g < working.faces.size(); ++g)
                    for (int e = 0; e < 3; ++e)
                        if (working.isValidFace(g) && pairOf(g, e) == pairOf(f, k))
                            expected.insert({g, e});
            size_t g = f;
            int e = k;
            do {
                EXPECT_TRUE(visited.insert({g, e}).second) << "visited twice";
                const AdjacencyFace& face = working.faces[g];
                g = static_cast<size_t>(face.neighbourFaces[e]);
                e = face.neighbourEdges[e];
            } while ((g != f || e != k) && visited.size() <= expected.size());
            EXPECT_EQ(visited, expected) << "face " << f << " edge " << k;
        }
    }
    EXPECT_EQ(working.countInvalidFaces(), 1u);
}

}  // namespace
