// The mesh statistics operation: the counts it shows, the topology fix with its undo, its refusals.
#include "commands/mesh_statistics_ui.h"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "commands/mesh_operations_test_util.h"
#include "foundation/progress.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace mesh_statistics_ui_test {

using mesh_operations_test::MeshOperationTest;
using Counts = std::map<std::string, uint64_t>;

// The twelve counts by the names the dialog gives them.
Counts read(const CmdMeshStatistics& s) {
    // Returned by value, so the counts outlive the record, which is gone once showStatistics
    // returns.
    return {{"Total faces", s.totalFaces},
            {"Total vertices", s.totalVertices},
            {"Out of range indices", s.outOfRangeIndices},
            {"Free vertices", s.freeVertices},
            {"Similar vertices", s.similarVertices},
            {"Duplicate faces", s.duplicateFaces},
            {"Zero faces", s.zeroFaces},
            {"Degenerated faces", s.degeneratedFaces},
            {"Open edges", s.openEdges},
            {"Multiple edges", s.multipleEdges},
            {"Flipped normals", s.flippedNormals},
            {"Connected components", s.connectedComponents}};
}

// The extra faces follow the cube's twelve and share its eight corners, numbered 0 to 7, so an
// extra face adds no vertex.
std::shared_ptr<MeshModel> cubeWith(const std::vector<mesh_fixtures::Corners>& extra) {
    std::vector<mesh_fixtures::Corners> faces = mesh_fixtures::cubeFaces();
    faces.insert(faces.end(), extra.begin(), extra.end());
    return mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces);
}

class MeshStatisticsTest : public MeshOperationTest {
protected:
    // Runs the entry with the statistics handed to `inDialog` while the dialog is open.
    bool show(const std::function<void(UIMeshStatistics&)>& inDialog) {
        // The handler stays set on the services until the next call replaces it, and it may refer
        // to locals of the test that gave it.
        ui->meshStatisticsEdit = inDialog;
        return UIMeshStatistics::showStatistics(*ui, chunk);
    }
};

TEST_F(MeshStatisticsTest, TableOfGeneratedMeshes) {
    // The expected counts may be partial: a label left out is not checked for that mesh.
    struct Case {
        const char* name;
        std::shared_ptr<MeshModel> model;
        Counts expected;
        bool marked;
    };
    // Each faulty mesh is the closed cube plus one or two faces. Repeating {0, 2, 3} gives 12 + 1
    // = 13 faces with one duplicate, {0, 0, 3} names a corner twice, and 99 and -1 lie on either
    // side of the valid 0 to 7.
    const std::vector<Case> cases = {
        {"empty",
         mesh_fixtures::model({}, {}),
         {{"Total faces", 0}, {"Total vertices", 0}, {"Connected components", 0}},
         false},
        {"closed cube",
         cubeWith({}),
         {{"Total faces", 12},
          {"Total vertices", 8},
          {"Out of range indices", 0},
          {"Free vertices", 0},
          {"Similar vertices", 0},
          {"Duplicate faces", 0},
          {"Zero faces", 0},
          {"Degenerated faces", 0},
          {"Open edges", 0},
          {"Multiple edges", 0},
          {"Flipped normals", 0},
          {"Connected components", 1}},
         false},
        {"cube with a face twice",
         cubeWith({{0, 2, 3}}),
         {{"Total faces", 13}, {"Duplicate faces", 1}},
         true},
        {"cube with a zero face", cubeWith({{0, 0, 3}}), {{"Zero faces", 1}}, true},
        // The corner past the vertex array is counted and nothing reads through it (ASan).
        {"cube with an index out of range",
         cubeWith({{0, 2, 99}, {-1, 2, 3}}),
         {{"Total faces", 14}, {"Out of range indices", 2}, {"Duplicate faces", 0}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMesh(c.model);
        // Fresh for each mesh, so no count of the mesh before can satisfy an expectation.
        Counts shown;
        bool marked = false;
        EXPECT_TRUE(show([&](UIMeshStatistics& statistics) {
            shown = read(statistics);
            marked = statistics.hasMarkedFaces();
        }));
        // Indexing the map gives 0 for a label that read does not fill, so the labels here must
        // match its spelling exactly.
        for (const auto& [label, value] : c.expected)
            EXPECT_EQ(shown[label], value) << label;
        EXPECT_EQ(marked, c.marked);
    }
    // One dialog per mesh, the empty one included: a mesh without faces is still a mesh to count.
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>(cases.size(), "MeshStatisticsDialog"));
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(MeshStatisticsTest, FixTopologyRemovesTheMarkedFacesAsOneUndoableEdit) {
    const std::shared_ptr<MeshModel> model = cubeWith({{0, 2, 3}});
    setMesh(model);
    Counts before, after;
    // Starts as true so that the expectation below fails if the dialog's handler never runs.
    bool markedAfter = true;
    std::string printed;
    EXPECT_TRUE(show([&](UIMeshStatistics& statistics) {
        before = read(statistics);
        // Only the fix is captured, and the text is taken before the second read, so the output
        // checked is that of the removal and its recount.
        testing::internal::CaptureStdout();
        statistics.fixTopology();
        printed = testing::internal::GetCapturedStdout();
        after = read(statistics);
        markedAfter = statistics.hasMarkedFaces();
    }));
    EXPECT_EQ(before["Duplicate faces"], 1u);
    // Both copies go; the cube is left with the hole of the one face they stood for.
    EXPECT_NE(printed.find("total 2 faces removed"), std::string::npos) << printed;
    // 13 faces less the two copies leave 11, and the triangular hole has three open edges.
    EXPECT_EQ(after["Total faces"], 11u);
    EXPECT_EQ(after["Duplicate faces"], 0u);
    EXPECT_EQ(after["Open edges"], 3u);
    EXPECT_FALSE(markedAfter);
    EXPECT_EQ(model->mesh().faces.size(), 11u);
    ASSERT_TRUE(model->canUndo());
    EXPECT_TRUE(model->undo());
    // One undo brings back both faces and leaves nothing more to undo, which shows that the
    // removal was a single edit.
    EXPECT_EQ(model->mesh().faces.size(), 13u);
    EXPECT_FALSE(model->canUndo());
}

// A null chunk and a chunk without a mesh take the same way out: false, with neither dialog nor
// message. The same chunk is accepted as soon as its frame has a mesh.
TEST_F(MeshStatisticsTest, NotApplicableWithoutAMeshAndThenRunsNothing) {
    EXPECT_FALSE(UIMeshStatistics::isApplicable(nullptr));
    EXPECT_FALSE(UIMeshStatistics::isApplicable(chunk));
    EXPECT_FALSE(UIMeshStatistics::showStatistics(*ui, nullptr));
    EXPECT_FALSE(UIMeshStatistics::showStatistics(*ui, chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
    setMesh(cubeWith({}));
    EXPECT_TRUE(UIMeshStatistics::isApplicable(chunk));
    EXPECT_TRUE(UIMeshStatistics::showStatistics(*ui, chunk));
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"MeshStatisticsDialog"});
}

// The services' progress runner cancelled at the chosen call, as the progress dialog's Cancel does.
class CancellingServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Throws before the base runner is reached, so the work of the cancelled call never starts and
    // the statistics record stays as it was.
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        if (++calls == cancelAt)
            throw aborted();
        return HeadlessUiServices::runWithProgress(work);
    }
    // Counts from 1 at the first call; a test sets it back to 0 to choose a call of a later run.
    int calls = 0;
    int cancelAt = 1;
};

TEST_F(MeshStatisticsTest, CancelledCountingShowsAbortedAndKeepsTheDialogOfTheFix) {
    // Has its own messages and dialog list, apart from those of the fixture's services, and shares
    // only the settings.
    CancellingServices cancelling(*settings);
    setMesh(cubeWith({{0, 2, 3}}));
    // The first count is cancelled here. The exception leaves run before the dialog and before its
    // own warning, so the abort is the single message.
    EXPECT_FALSE(UIMeshStatistics::showStatistics(cancelling, chunk));
    EXPECT_TRUE(cancelling.dialogsShown.empty());
    ASSERT_EQ(cancelling.messages.size(), 1u);
    EXPECT_EQ(cancelling.messages[0].text, "Aborted by user");

    // A cancel of the recount after the fix stays in the dialog, which goes on showing the record.
    cancelling.messages.clear();
    // Call 1 is now the count before the dialog opens and goes through; call 2 is the recount
    // inside fixTopology and is cancelled.
    cancelling.calls = 0;
    cancelling.cancelAt = 2;
    Counts after;
    cancelling.meshStatisticsEdit = [&](UIMeshStatistics& statistics) {
        // The captured text is dropped; this just keeps the removal's line out of the test output.
        testing::internal::CaptureStdout();
        statistics.fixTopology();
        testing::internal::GetCapturedStdout();
        after = read(statistics);
    };
    // Still true, because fixTopology catches the cancel itself and run succeeds once the dialog
    // has been shown.
    EXPECT_TRUE(UIMeshStatistics::showStatistics(cancelling, chunk));
    ASSERT_EQ(cancelling.messages.size(), 1u);
    EXPECT_EQ(cancelling.messages[0].text, "Aborted by user");
    EXPECT_EQ(after["Total faces"], 13u);  // the counts before the fix
    // The removal was carried out before the recount began, so the cancel does not take it back:
    // the mesh has 11 faces while the record still says 13.
    EXPECT_EQ(chunk->frame()->model()->mesh().faces.size(), 11u);
}

}  // namespace mesh_statistics_ui_test
