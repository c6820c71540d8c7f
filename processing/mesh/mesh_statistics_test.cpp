/*
 * Checks the mesh statistics on small meshes whose counts can be worked out by hand. A table test
 * runs the whole command for each mesh and compares the twelve counts and the face flags. The
 * other tests cover what the table leaves out: progress reports, the timings line, a cancelled
 * second run, and the labels that countComponents gives to faces. Standard output is captured
 * around runs that print, which keeps the timings out of the test log and lets one test inspect
 * them.
 */
#include "processing/mesh/mesh_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/progress.h"
#include "processing/mesh/adjacency_mesh.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace {

using mesh_fixtures::Corners;

// Filled by position, both in countsOf and in the case table, so the order of the members must
// match both. All are the same type, and the compiler would not notice a swap.
struct Counts {
    uint64_t faces, vertices, outOfRange, free, similar, duplicate, zero, degenerated, open, multiple,
        flipped, components;
};

Counts countsOf(const CmdMeshStatistics& s) {
    return {s.totalFaces,      s.totalVertices,  s.outOfRangeIndices, s.freeVertices,
            s.similarVertices, s.duplicateFaces, s.zeroFaces,         s.degeneratedFaces,
            s.openEdges,       s.multipleEdges,  s.flippedNormals,    s.connectedComponents};
}

// Compares member by member, so that a failure names the count that differs; EXPECT keeps going
// and shows every mismatch of a case at once.
void expectCounts(const Counts& got, const Counts& want) {
    EXPECT_EQ(got.faces, want.faces);
    EXPECT_EQ(got.vertices, want.vertices);
    EXPECT_EQ(got.outOfRange, want.outOfRange);
    EXPECT_EQ(got.free, want.free);
    EXPECT_EQ(got.similar, want.similar);
    EXPECT_EQ(got.duplicate, want.duplicate);
    EXPECT_EQ(got.zero, want.zero);
    EXPECT_EQ(got.degenerated, want.degenerated);
    EXPECT_EQ(got.open, want.open);
    EXPECT_EQ(got.multiple, want.multiple);
    EXPECT_EQ(got.flipped, want.flipped);
    EXPECT_EQ(got.components, want.components);
}

// Stands in for a real progress display: it keeps the percentages and the last status text, and
// can throw aborted at a chosen percentage. With cancelAt left at -1 it does not cancel, since the
// reported values run from 0 to 100.
class RecordingProgress : public ProgressCallback {
public:
    std::vector<double> percents;
    std::string stage;
    double cancelAt = -1;

    void progress(double percent) override {
        // Recorded before the throw, so the percentage that cancels is in the list too.
        percents.push_back(percent);
        if (percent == cancelAt)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
};

TEST(MeshStatistics, AllTwelveCountsPerMesh) {
    const std::vector<vector3f> triangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<vector3f> tetraPlusOne = mesh_fixtures::tetrahedronCorners();
    tetraPlusOne.push_back({5, 5, 5});
    std::vector<Corners> tetraPlusBad = mesh_fixtures::tetrahedronFaces();
    // The tetrahedron has vertices 0 to 3, so this face has one bad index (4) and the next has two
    // (-1 and 99), which makes the 3 out of range. Both still count in the total of 6 faces.
    tetraPlusBad.push_back({0, 1, 4});
    tetraPlusBad.push_back({-1, 2, 99});
    const struct {
        const char* name;
        std::vector<vector3f> positions;
        std::vector<Corners> faces;
        Counts counts;
        // One entry per face, invalid faces included. These flags do not follow from one count
        // alone: with three faces on an edge, only the first is marked, although the edge is
        // shared by all three.
        std::vector<uint8_t> flags;
    } cases[] = {
        // faces, vertices, out of range, free, similar, duplicate, zero, degenerated, open, multiple,
        // flipped, components
        {"tetrahedron",
         mesh_fixtures::tetrahedronCorners(),
         mesh_fixtures::tetrahedronFaces(),
         {4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0}},
        {"one triangle", triangle, {{0, 1, 2}}, {1, 3, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1}, {1}},
        {"a face twice, same winding",
         triangle,
         {{0, 1, 2}, {1, 2, 0}},
         {2, 3, 0, 0, 0, 1, 0, 0, 0, 0, 3, 1},
         {1, 1}},
        {"a face twice, opposite windings",
         triangle,
         {{0, 1, 2}, {0, 2, 1}},
         {2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {1, 1}},
        {"three faces on an edge",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
         {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
         {3, 5, 0, 0, 0, 0, 0, 0, 6, 1, 0, 1},
         {1, 0, 0}},
        {"two vertices at one position",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
         {{0, 1, 2}},
         {1, 4, 0, 1, 1, 0, 0, 0, 3, 0, 0, 1},
         {1}},
        {"two vertices one bit apart",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {std::nextafter(1.0f, 2.0f), 0, 0}},
         {{0, 1, 2}},
         {1, 4, 0, 1, 0, 0, 0, 0, 3, 0, 0, 1},
         {1}},
        // Vertices that are not numbers sort after the others and match nothing, not even each other.
        {"positions that are not numbers",
         {{nan, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 0}, {0, nan, 0}, {0, nan, 0}},
         {{0, 1, 2}},
         {1, 6, 0, 3, 0, 0, 0, 0, 3, 0, 0, 1},
         {1}},
        // Its degenerate edge (0, 0) is open; (0, 1) is run once each way.
        {"face (a, a, b)", triangle, {{0, 0, 1}}, {1, 3, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1}, {1}},
        {"collinear face",
         {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}},
         {{0, 1, 2}},
         {1, 3, 0, 0, 0, 0, 0, 1, 3, 0, 0, 1},
         {1}},
        {"unused vertex",
         tetraPlusOne,
         mesh_fixtures::tetrahedronFaces(),
         {4, 5, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0}},
        {"two pieces",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}},
         {{0, 1, 2}, {3, 4, 5}},
         {2, 6, 0, 0, 0, 0, 0, 0, 6, 0, 0, 2},
         {1, 1}},
        // Indices outside the vertex array are counted (one face has two) and their faces left out.
        {"indices outside the vertex array",
         mesh_fixtures::tetrahedronCorners(),
         tetraPlusBad,
         {6, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 1, 1}},
        {"no faces", triangle, {}, {0, 3, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        // Adds the case name to every failure below, including those raised inside expectCounts.
        SCOPED_TRACE(c.name);
        const auto mesh = mesh_fixtures::model(c.positions, c.faces);
        CmdMeshStatistics statistics;
        statistics.setMesh(mesh.get());
        // Has to be paired with GetCapturedStdout before the next case starts its own capture.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(statistics.run(nullptr));
        testing::internal::GetCapturedStdout();
        expectCounts(countsOf(statistics), c.counts);
        EXPECT_EQ(statistics.flags(), c.flags);
    }
}

TEST(MeshStatistics, ProgressTimingsAndCancel) {
    const auto mesh = mesh_fixtures::model(mesh_fixtures::cubeCorners(), mesh_fixtures::cubeFaces());
    CmdMeshStatistics statistics;
    EXPECT_FALSE(statistics.isValid());
    // Without a mesh the run stops before it counts or prints, so no capture is needed yet.
    EXPECT_FALSE(statistics.run(nullptr));
    statistics.setMesh(mesh.get());
    RecordingProgress progress;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(statistics.run(&progress));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(progress.stage, "Accumulating mesh statistics...");
    // Compared exactly, which also fixes the order and shows that nothing is reported after 100.
    EXPECT_EQ(progress.percents, (std::vector<double>{0, 5, 10, 40, 100}));
    // One line, the eight timings in their order.
    size_t at = 0;
    for (const char* key :
         {"timings: out_of_range: ", " vertices_free: ", " vertices_similar: ", " faces_duplicate: ",
          " faces_zero: ", " faces_degenerate: ", " edge_statistics: ", " components: "}) {
        // Each search starts where the previous key was found, so a key that is present but out of
        // order fails as well.
        const size_t found = output.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(output.find("timings:"), 0u);
    // The first line break is the last character, so the output is a single complete line.
    EXPECT_EQ(output.find('\n'), output.size() - 1);

    // Run again after the mesh changed: every count is overwritten. A cancel at the 10 percent
    // report leaves the counts made before it and the flags of the last run.
    mesh->mesh().faces.pop_back();
    RecordingProgress cancelling;
    // By the 10 percent report the counts up to duplicateFaces are new, while zeroFaces and those
    // after it still hold the first run's values.
    cancelling.cancelAt = 10;
    testing::internal::CaptureStdout();
    EXPECT_THROW(statistics.run(&cancelling), aborted);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(statistics.totalFaces, 11u);
    // Removing one face of the closed cube opens its three edges, so a fresh count would give 3;
    // the 0 comes from the first run.
    EXPECT_EQ(statistics.openEdges, 0u) << "not counted again";
    // The first run's 12 flags, not 11: the cancelled run never got as far as resizing them.
    EXPECT_EQ(statistics.flags().size(), 12u);
}

TEST(MeshStatistics, ComponentLabelsFollowTheLowestFace) {
    // Faces 0 and 2 form one piece through edge (1, 2); face 1 is alone; face 3 is invalid.
    AdjacencyMesh mesh;
    // Seven positions, so index 7 in the last face below is just past the end.
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {1, 1, 0}};
    for (const Corners& c : std::vector<Corners>{{0, 1, 2}, {3, 4, 5}, {2, 1, 6}, {0, 1, 7}}) {
        AdjacencyFace face;
        face.vertices[0] = c.a;
        face.vertices[1] = c.b;
        face.vertices[2] = c.c;
        mesh.faces.push_back(face);
    }
    std::vector<int32_t> labels;
    EXPECT_EQ(mesh.countComponents(labels), 2u);
    // Faces 0 and 2 share label 0, and face 1 opens label 1. Face 3 would join face 0 through edge
    // (0, 1) if it were valid; its -1 shows that it takes no part.
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 1, 0, -1}));
}

}  // namespace
