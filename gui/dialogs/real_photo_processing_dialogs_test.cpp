// Four monstree photos from photos to a textured model through the commands, each parameter
// dialog shown and accepted by a stand-in user who picks the faster choices: align photos, build
// points, align chunks (the chunk beside a copy of itself), build dense cloud, mesh and texture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "gui/dialogs/align_chunks_dialog.h"
#include "gui/dialogs/align_photos_dialog.h"
#include "gui/dialogs/build_dense_cloud_dialog.h"
#include "gui/dialogs/build_model_dialog.h"
#include "gui/dialogs/build_texture_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_processing_dialogs_test {

using namespace processing_dialogs_test;

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // The name is noted before the dialog runs, so a dialog that ends up rejected is listed as
    // well. The values go through by reference, which lets the dialog's results reach the command
    // that asked.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// The user's choices, dialog by dialog.
void choose(QDialog& shown) {
    // The object name decides which cast is made, so it must match the dialog's real type. A
    // dialog with a name not handled below keeps its preset values.
    const QString name = shown.objectName();
    // Both dialogs are handled through their shared base, which holds the accuracy and key point
    // fields.
    if (name == "AlignPhotosDialog" || name == "BuildPointsDialog") {
        auto& dialog = static_cast<MatchingParametersDialog&>(shown);
        selectIndex(*dialog.accuracyCombo, "Medium");
        dialog.keypointLimitEdit->setText("20000");
    } else if (name == "AlignChunksDialog") {
        selectIndex(*static_cast<AlignChunksDialog&>(shown).methodCombo, "Camera based");
    } else if (name == "BuildDenseCloudDialog") {
        selectIndex(*static_cast<BuildDenseCloudDialog&>(shown).qualityCombo, "Low");
    } else if (name == "BuildModelDialog") {
        // The entry is picked before the number is typed, because changing the index of an
        // editable combo box replaces its edit text.
        selectIndex(*static_cast<BuildModelDialog&>(shown).faceCountCombo, "Custom");
        static_cast<BuildModelDialog&>(shown).faceCountCombo->setEditText("20000");
    } else if (name == "BuildTextureDialog") {
        static_cast<BuildTextureDialog&>(shown).textureSizeEdit->setText("1024");
    }
}

TEST(RealPhotoProcessingDialogs, MonstreeTexturedThroughTheSixDialogs) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Four photos keep the run short. The list isn't empty here, and the later camera count is
    // compared with this shortened size.
    files.resize(4);
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The commands save the user's choices, so the settings live in a temporary file and leave the
    // real ones alone. The folder is declared first and is therefore removed after the settings
    // object is gone.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // The steps below use frame 0, so one is added if the new chunk has none.
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    // The photos are added by the task itself, without a command or a dialog, so this step doesn't
    // count among the accepted dialogs.
    ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));
    workspace->setActiveChunk(chunk);
    ui.setWorkspace(workspace);
    // A named object lives until the test ends. A temporary would be gone before the first command
    // opened its dialog.
    const ParameterDialogsAccepted user(choose);

    // The ASSERTs here leave the lambda alone, which is why its callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The message list isn't cleared between commands, so it must stay
    // empty over the whole run.
    const auto runChunkCommand = [&](CommandType type) {
        const std::shared_ptr<AbstractCommand> command = createCommand(type, ui);
        ASSERT_TRUE(command->execChunk(chunk)) << command->name().toStdString();
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text.toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(runChunkCommand(CommandType::AlignPhotos));
    EXPECT_EQ(chunk->alignedCameraCount(), files.size());
    ASSERT_NO_FATAL_FAILURE(runChunkCommand(CommandType::BuildPoints));
    EXPECT_GT(chunk->frameAt(0)->pointCloud()->countValidPoints(), 1000u);
    settings.sync();
    // The settings hold what the choice means and not its label: "Medium" is kept as downscale 2,
    // and the typed "20000" as the limit.
    EXPECT_EQ(settings.value("main/match_downscale").toInt(), 2);
    EXPECT_EQ(settings.value("main/match_point_limit").toInt(), 20000);

    // The copy beside it: the camera method aligns the two on their shared cameras.
    const std::shared_ptr<Chunk> copy = chunk->copy();
    copy->setLabel("copy");
    // Aligning chunks works on the whole document, so the copy has to be in the workspace before
    // execDocument runs.
    ASSERT_TRUE(workspace->addChunk(copy));
    const std::shared_ptr<AbstractCommand> alignChunks = createCommand(CommandType::AlignChunks, ui);
    ASSERT_TRUE(alignChunks->execDocument(workspace));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.dialogsShown.back(), "AlignChunksDialog");
    // The copy was needed for this one step. It's taken out and the original made active again, so
    // that the dense cloud, mesh and texture are built with the original alone in the workspace.
    workspace->removeChunk(copy->key());
    workspace->setActiveChunk(chunk);

    ASSERT_NO_FATAL_FAILURE(runChunkCommand(CommandType::BuildDenseCloud));
    ASSERT_TRUE(chunk->frameAt(0)->denseCloud());
    EXPECT_GT(chunk->frameAt(0)->denseCloud()->pointCount(), 1000u);
    ASSERT_NO_FATAL_FAILURE(runChunkCommand(CommandType::BuildModel));
    ASSERT_NO_FATAL_FAILURE(runChunkCommand(CommandType::BuildTexture));
    // One each for align photos, build points, align chunks, dense cloud, mesh and texture.
    EXPECT_EQ(user.accepted, 6);

    const std::shared_ptr<MeshModel> model = chunk->frameAt(0)->model();
    ASSERT_TRUE(model);
    // The exact face count depends on the reconstruction, so it's held in a range: above 5,000 to
    // rule out a nearly empty mesh, and no higher than the 20,000 typed in the dialog.
    EXPECT_GT(model->mesh().faces.size(), 5000u);
    EXPECT_LE(model->mesh().faces.size(), 20000u);
    // Texture faces run parallel to the mesh faces, so the counts must agree.
    EXPECT_EQ(model->texMesh().texFaces.size(), model->mesh().faces.size());
    ASSERT_GE(model->textureCount(), 1u);
    // The meta value is text and is compared as text. A missing key gives the empty default and
    // fails.
    EXPECT_EQ(model->meta()->value("atlas/atlas_width", ""), "1024");
    settings.sync();
    // Quality "Low" is kept as depth downscale 8.
    EXPECT_EQ(settings.value("main/depth_downscale").toInt(), 8);
    EXPECT_EQ(settings.value("main/mesh_face_count_mode").toInt(), 0);
}

}  // namespace real_photo_processing_dialogs_test
