// The close holes command: the topology fix first, then the preview of the chosen level, its
// acceptance and rejection on the model.
#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "commands/close_holes_preview.h"
#include "commands/command_kinds.h"
#include "commands/mesh_operations_test_util.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace close_holes_command_test {

using mesh_operations_test::MeshOperationTest;

// The unit cube without its bottom (a hole of two triangles) and with its first top face twice,
// which the topology fix removes both copies of (a hole of one triangle).
std::shared_ptr<MeshModel> openCubeWithDuplicate() {
    std::vector<mesh_fixtures::Corners> faces = mesh_fixtures::cubeFaces();
    faces.erase(faces.begin(), faces.begin() + 2);
    faces.push_back({4, 5, 7});
    return mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces);
}

class CloseHolesTest : public MeshOperationTest {};

// The repair and the closing both wait for acceptance: the holes are found on the repaired arrays
// beside the model, and the preview shows their patches on the model as it is.
TEST_F(CloseHolesTest, RejectingTheDialogLeavesTheModelAndItsHistoryAsTheyWere) {
    const std::shared_ptr<MeshModel> model = openCubeWithDuplicate();
    const Mesh before = model->mesh();
    setMesh(model);
    std::vector<std::size_t> previewed;
    ui->closeHolesEdit = [&](CloseHolesPreview& preview) {
        EXPECT_EQ(preview.level(), 30);
        // Every patch is appended at once; the level only hides or shows them.
        previewed.push_back(model->mesh().faces.size());
        preview.preview(100);
        previewed.push_back(model->mesh().faces.size());
        EXPECT_FALSE(model->canUndo());
    };
    ui->dialogAnswers = {false};
    CommandCloseHoles command;
    command.setServices(*ui);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execChunk(chunk));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("faces removed"), std::string::npos) << printed;
    EXPECT_EQ(previewed, (std::vector<std::size_t>{14, 14}));
    EXPECT_EQ(model->mesh().faces.size(), 11u);
    EXPECT_EQ(model->mesh().vertices.size(), before.vertices.size());
    for (std::size_t f = 0; f < before.faces.size(); ++f)
        EXPECT_TRUE(std::equal(std::begin(before.faces[f].vertices), std::end(before.faces[f].vertices),
                               model->mesh().faces[f].vertices))
            << f;
    ASSERT_EQ(ui->meshesOpened.size(), 1u);
    EXPECT_EQ(ui->meshesOpened[0], model);
    EXPECT_FALSE(settings->contains("main/close_holes_level"));
    EXPECT_FALSE(model->canUndo());
    EXPECT_TRUE(ui->messages.empty());
}

TEST_F(CloseHolesTest, AcceptanceClosesTheHolesUpToTheLevelAsOneEdit) {
    struct Case {
        int level;
        std::size_t faces;
    };
    // Holes of area 0.5 (one triangle) and 1 (two): the budget 1.01 x 1.5 x (level / 100)^2 holds
    // the smaller from level 58 and both at 100 only.
    for (const Case& c : {Case{0, 9}, Case{57, 9}, Case{58, 10}, Case{99, 10}, Case{100, 12}}) {
        SCOPED_TRACE(c.level);
        const std::shared_ptr<MeshModel> model = openCubeWithDuplicate();
        setMesh(model);
        ui->closeHolesEdit = [&](CloseHolesPreview& preview) { preview.preview(c.level); };
        CommandCloseHoles command;
        command.setServices(*ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(command.execChunk(chunk));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("total 2 faces removed"), std::string::npos) << printed;
        EXPECT_EQ(model->mesh().faces.size(), c.faces);
        EXPECT_EQ(settings->value("main/close_holes_level").toInt(), c.level);
        // The closing (when any) and the fix, each one edit.
        if (c.faces > 9) {
            EXPECT_TRUE(model->undo());
            EXPECT_EQ(model->mesh().faces.size(), 9u);
        }
        EXPECT_TRUE(model->undo());
        EXPECT_FALSE(model->canUndo());
    }
}

// The figures the model view shows follow the level: the faces OK would leave and, of them, the
// patches shown as the selection, where the selection counted every patch at every level.
TEST_F(CloseHolesTest, TheSelectionShownFollowsThePreviewsLevel) {
    const std::shared_ptr<MeshModel> model = openCubeWithDuplicate();
    setMesh(model);
    struct Shown {
        int level;
        std::uint64_t faces, selected;
        bool operator==(const Shown& o) const {
            return level == o.level && faces == o.faces && selected == o.selected;
        }
    };
    std::vector<Shown> shown;
    ui->closeHolesEdit = [&](CloseHolesPreview& preview) {
        for (const int level : {0, 30, 58, 100, 0}) {
            preview.preview(level);
            shown.push_back({level, model->shownFaceCount(), model->selectedFaceCount()});
        }
    };
    ui->dialogAnswers = {false};
    CommandCloseHoles command;
    command.setServices(*ui);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(command.execChunk(chunk));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, (std::vector<Shown>{{0, 9, 0}, {30, 9, 0}, {58, 10, 1}, {100, 12, 3}, {0, 9, 0}}));
    EXPECT_EQ(model->selectedFaceCount(), 0u);
}

// A second run shows as selected only what it adds: the first run's patches, selected when it
// closed them, are deselected while the preview is open and stay so after OK; Cancel selects them
// again.
TEST_F(CloseHolesTest, ASecondRunSelectsOnlyWhatItAdds) {
    const std::shared_ptr<MeshModel> model = openCubeWithDuplicate();
    setMesh(model);
    const auto run = [&](int level, bool ok) {
        std::uint64_t selected = 0;
        ui->closeHolesEdit = [&](CloseHolesPreview& preview) {
            preview.preview(level);
            selected = model->selectedFaceCount();
        };
        ui->dialogAnswers = {ok};
        CommandCloseHoles command;
        command.setServices(*ui);
        testing::internal::CaptureStdout();
        command.execChunk(chunk);
        testing::internal::GetCapturedStdout();
        return selected;
    };
    // The first run closes the smaller hole (one triangle) at level 58: that face is the selection.
    EXPECT_EQ(run(58, true), 1u);
    EXPECT_EQ(model->mesh().faces.size(), 10u);
    EXPECT_EQ(model->selectedFaceCount(), 1u);
    // The second sees the larger hole (two triangles): two selected, not three.
    EXPECT_EQ(run(100, false), 2u);
    EXPECT_EQ(model->selectedFaceCount(), 1u) << "Cancel selects the first run's patch again";
    EXPECT_EQ(run(100, true), 2u);
    EXPECT_EQ(model->mesh().faces.size(), 12u);
    EXPECT_EQ(model->selectedFaceCount(), 2u);
}

TEST_F(CloseHolesTest, DialogStartsAtTheStoredLevel) {
    settings->setValue("main/close_holes_level", 70);
    const std::shared_ptr<MeshModel> model = openCubeWithDuplicate();
    setMesh(model);
    int level = -1;
    ui->closeHolesEdit = [&](CloseHolesPreview& preview) { level = preview.level(); };
    CommandCloseHoles command;
    command.setServices(*ui);
    EXPECT_TRUE(command.execChunk(chunk));
    EXPECT_EQ(level, 70);
    EXPECT_EQ(model->mesh().faces.size(), 10u);
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"CloseHolesDialog"});

    // A stored level out of range is previewed at its bound.
    for (const auto& [stored, bound] : {std::pair{250, 100}, std::pair{-4, 0}}) {
        settings->setValue("main/close_holes_level", stored);
        setMesh(openCubeWithDuplicate());
        EXPECT_TRUE(command.execChunk(chunk));
        EXPECT_EQ(level, bound);
    }
}

TEST_F(CloseHolesTest, NotApplicableWhenOnlyAnotherFrameHasAMesh) {
    EXPECT_FALSE(CommandCloseHoles::isApplicable(nullptr));
    chunk->addFrame();
    chunk->frameAt(1)->setModel(openCubeWithDuplicate());
    EXPECT_FALSE(CommandCloseHoles::isApplicable(chunk));
    CommandCloseHoles command;
    command.setServices(*ui);
    EXPECT_FALSE(command.execChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
    chunk->setActiveFrame(1);
    EXPECT_TRUE(CommandCloseHoles::isApplicable(chunk));
}

}  // namespace close_holes_command_test
