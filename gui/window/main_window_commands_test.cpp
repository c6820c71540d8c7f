#include "gui/window/main_window_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <typeindex>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QSettings>
#include <QTimer>

#include "commands/camera_scope_commands.h"
#include "commands/command_batch_process.h"
#include "commands/command_build_dense_cloud.h"
#include "commands/command_export_panorama.h"
#include "commands/command_import_cameras.h"
#include "commands/command_import_model.h"
#include "commands/command_kinds.h"
#include "commands/command_print_markers.h"
#include "commands/command_undistort_photos.h"
#include "commands/command_upload_model.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"

namespace main_window_commands_test {

struct Launch {
    std::type_index type;
    std::weak_ptr<AbstractCommand> command;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Workspace> workspace;
    std::int32_t currentCamera = -2;  // the camera-scope commands' current camera
};

class LaunchersTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/check_updates", 0);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        scene.setWorkspace(workspace);
        window = std::make_unique<MainWindow>(scene, *settings);
        setUiServices(&window->services());
        previous = main_window_commands::setLaunchObserver(
            [this](const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>& chunk,
                   const std::shared_ptr<Workspace>& workspace) {
                const auto* scoped = dynamic_cast<const CameraScopeCommand*>(command.get());
                launches.push_back({std::type_index(typeid(*command)), command, chunk, workspace,
                                    scoped ? scoped->currentCamera : -2});
            });
    }
    void TearDown() override {
        main_window_commands::setLaunchObserver(previous);
        setUiServices(nullptr);
        window.reset();
        TempFolderTest::TearDown();
    }
    std::shared_ptr<Chunk> addActiveChunk() {
        const std::shared_ptr<Chunk> chunk = scene.workspace()->createChunk();
        scene.workspace()->setActiveChunk(chunk);
        return chunk;
    }

    QApplication& app = model_view_testing::displayApplication();
    Scene scene;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<MainWindow> window;
    main_window_commands::LaunchObserver previous;
    std::vector<Launch> launches;
};

TEST_F(LaunchersTest, EachActionBuildsItsCommandOnTheActiveChunkOrTheWorkspaceAndDestroysIt) {
    const std::shared_ptr<Chunk> chunk = addActiveChunk();
    Actions& a = Actions::instance();
    enum Scope { OnChunk, OnWorkspace, OnNothing };
    const struct {
        QAction* action;
        std::type_index type;
        Scope scope;
    } rows[] = {
        {a.actAlignPhotos, typeid(CommandAlignPhotos), OnChunk},
        {a.actOptimizeCameras, typeid(CommandOptimizeCameras), OnChunk},
        {a.actImportMesh, typeid(CommandImportModel), OnChunk},
        {a.actImportTexture, typeid(CommandImportTexture), OnChunk},
        {a.actExportTexture, typeid(CommandExportTexture), OnChunk},
        {a.actMeshDecimate, typeid(CommandDecimateModel), OnChunk},
        {a.actMeshCloseHoles, typeid(CommandCloseHoles), OnChunk},
        {a.actExportModel, typeid(CommandExportModel), OnChunk},
        {a.actExportModelFile, typeid(CommandExportModel), OnChunk},
        {a.actImportMasks, typeid(CommandImportMasks), OnChunk},
        {a.actExportMasks, typeid(CommandExportMasks), OnChunk},
        {a.actBuildPoints, typeid(CommandBuildPoints), OnChunk},
        {a.actBuildDenseCloud, typeid(CommandBuildDenseCloud), OnChunk},
        {a.actBuildModel, typeid(CommandBuildModel), OnChunk},
        {a.actBuildAtlas, typeid(CommandBuildTexture), OnChunk},
        {a.actUndistortPhotos, typeid(CommandUndistortPhotos), OnChunk},
        {a.actExportPanorama, typeid(CommandExportPanorama), OnChunk},
        {a.actDetectMarkers, typeid(CommandDetectMarkers), OnChunk},
        {a.actTrackMarkers, typeid(CommandTrackMarkers), OnChunk},
        {a.actRefineMarkers, typeid(CommandRefineMarkers), OnChunk},
        {a.actPrintMarkers, typeid(CommandPrintMarkers), OnNothing},
        {a.actExportPoints, typeid(CommandExportPoints), OnChunk},
        {a.actImportCameras, typeid(CommandImportCameras), OnChunk},
        {a.actExportCameras, typeid(CommandExportCameras), OnChunk},
        {a.actImportMarkers, typeid(CommandImportMarkers), OnChunk},
        {a.actExportMarkers, typeid(CommandExportMarkers), OnChunk},
        {a.actAlignChunks, typeid(CommandAlignChunks), OnWorkspace},
        {a.actMergeChunks, typeid(CommandMergeChunks), OnWorkspace},
        {a.actUploadModel, typeid(CommandUploadModel), OnChunk},
        {a.actThinPoints, typeid(CommandThinPoints), OnChunk},
        {a.actDenseClassify, typeid(CommandClassifyGroundPoints), OnChunk},
        {a.actDenseSelect, typeid(CommandSelectMaskedPoints), OnChunk},
        {a.actDenseAssignClass, typeid(CommandAssignPointClass), OnChunk},
        {a.actDenseResetClasses, typeid(CommandResetPointClasses), OnChunk},
        {a.actExportModelTiles, typeid(CommandExportModelTiles), OnChunk},
        {a.actExportOrthophoto, typeid(CommandExportOrthophoto), OnChunk},
        {a.actExportOrthophotoKml, typeid(CommandExportOrthophotoKml), OnChunk},
        {a.actExportDem, typeid(CommandExportDem), OnChunk},
        {a.actExportDemFile, typeid(CommandExportDem), OnChunk},
        {a.actExportDemKml, typeid(CommandExportDemKml), OnChunk},
        {a.actExportMatches, typeid(CommandExportMatches), OnChunk},
        {a.actExportReport, typeid(CommandExportReport), OnChunk},
        {a.actMeasureAreaVolume, typeid(CommandMeasureAreaVolume), OnChunk},
    };
    // The commands decline the empty chunk (or their dialogs are cancelled): only their launch shows.
    ScriptedDialogs dialogs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action->text().toStdString());
        launches.clear();
        row.action->trigger();
        // Triggered twice: nothing of the first run stays.
        row.action->trigger();
        ASSERT_EQ(launches.size(), 2u);
        for (const Launch& launch : launches) {
            EXPECT_EQ(launch.type, row.type);
            EXPECT_TRUE(launch.command.expired());
            EXPECT_EQ(launch.chunk, row.scope == OnChunk ? chunk : nullptr);
            EXPECT_EQ(launch.workspace, row.scope == OnWorkspace ? scene.workspace() : nullptr);
        }
    }
    // No photo view is current: the mask commands are built without a camera.
    for (QAction* action : {a.actImportMasks, a.actExportMasks}) {
        launches.clear();
        action->trigger();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].currentCamera, -1);
    }
}

TEST_F(LaunchersTest, BatchProcessWithoutItsJobEditorIsDisabledWithTheReasonAndLaunchesNothing) {
    addActiveChunk();
    QAction* batch = Actions::instance().actBatchProcess;
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(batch->isEnabled());
    EXPECT_TRUE(batch->statusTip().contains("batch job editor")) << batch->statusTip().toStdString();
    ScriptedDialogs dialogs;
    batch->trigger();
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(LaunchersTest, ChunkMarkerAndCameraImportSequences) {
    Actions& a = Actions::instance();
    ScriptedDialogs dialogs;
    // No active chunk: a marker is not added, and the dense cloud gets the empty chunk and shows nothing.
    a.actMarkerAdd->trigger();
    a.actBuildDenseCloud->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].chunk, nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());

    a.actChunkAdd->trigger();
    const std::shared_ptr<Chunk> chunk = scene.activeChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(scene.workspace()->chunks().size(), 1u);
    a.actMarkerAdd->trigger();
    EXPECT_EQ(chunk->markers().size(), 1u);
    // The photo launchers ask for their files (cancelled here).
    a.actPhotosAdd->trigger();
    a.actFolderAdd->trigger();
    ASSERT_EQ(dialogs.fileRequests.size(), 2u);
    EXPECT_EQ(dialogs.fileRequests[0].caption, "Add Photos");
    EXPECT_EQ(dialogs.fileRequests[1].caption, "Add Folder");
    dialogs.fileRequests.clear();

    // The import needs a camera; cancelled in its file dialog, no point cloud follows.
    chunk->addSensorWithKey(0)->setResolution(40, 30);
    chunk->addCameraWithKey(0)->setSensor(chunk->sensors().front());
    launches.clear();
    a.actImportCameras->trigger();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].type, std::type_index(typeid(CommandImportCameras)));

    // Accepted and read: the point cloud follows on the active chunk.
    const std::string file = path("cameras.out");
    std::ofstream(file) << "# Bundle file v0.3\n1 0\n500 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 0\n";
    dialogs.fileAnswers = {{QString::fromStdString(file)}};
    dialogs.filterAnswers = {"Bundler (*.out)"};
    // Should the point cloud's photo check list the camera without a photo, its dialog is cancelled.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            if (dialog->objectName() == "MissingImagesDialog")
                dialog->reject();
    });
    closer.start(20);
    launches.clear();
    a.actImportCameras->trigger();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].type, std::type_index(typeid(CommandBuildPoints)));
    EXPECT_EQ(launches[1].chunk, chunk);
    EXPECT_TRUE(launches[1].command.expired());
}

}  // namespace main_window_commands_test
