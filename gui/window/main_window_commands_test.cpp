#include "gui/window/main_window_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <typeindex>
#include <vector>

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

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
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/mesh_model.h"
#include "document/products/points_files.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/workspace.h"
#include "gui/central/scan_view.h"
#include "gui/central/tab_group.h"
#include "gui/dialogs/decimate_model_dialog.h"
#include "gui/dialogs/export/export_model_dialog.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/item_model_photos.h"
#include "gui/panes/item_model_reference_cameras.h"
#include "gui/panes/item_model_reference_markers.h"
#include "gui/panes/item_model_reference_scalebars.h"
#include "gui/panes/photos_pane.h"
#include "gui/panes/qconsole.h"
#include "gui/panes/reference_pane.h"
#include "gui/panes/selection_model_photos.h"
#include "gui/panes/workspace_tree.h"
#include "gui/panes/workspace_tree_model.h"
#include "gui/shell/actions.h"
#include "gui/shell/context_actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/model_view.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/views/photo/photo_view.h"
#include "gui/window/main_window.h"
#include "numerics/matrix.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/task.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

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
    // A command that needs no chunk (printing markers) opens its own dialog: cancelled.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    closer.start(20);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.action->text().toStdString());
        launches.clear();
        // A dialog's event loop lets the window disable what the empty chunk cannot run; the
        // launch is what is looked at here.
        row.action->setEnabled(true);
        row.action->trigger();
        // Triggered twice: nothing of the first run stays.
        row.action->setEnabled(true);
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
        action->setEnabled(true);
        action->trigger();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].currentCamera, -1);
    }
}

TEST_F(LaunchersTest, BatchProcessOpensTheJobListAndACancelRunsNothing) {
    addActiveChunk();
    QAction* batch = Actions::instance().actBatchProcess;
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(batch->isEnabled());
    EXPECT_FALSE(batch->statusTip().contains("batch job editor")) << batch->statusTip().toStdString();
    ScriptedDialogs dialogs;
    QString shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
                shown = dialog->objectName();
                dialog->reject();
            }
    });
    batch->trigger();
    EXPECT_EQ(shown, "BatchProcessDialog");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].type, std::type_index(typeid(CommandBatchProcess)));
    EXPECT_EQ(launches[0].workspace, scene.workspace());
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

// Tools > Import > Import Mesh of a file the reader refuses: the box names the file and the
// reason, and the chunk keeps its model.
TEST_F(LaunchersTest, ImportMeshRefusedSaysWhyInTheBox) {
    const std::shared_ptr<Chunk> chunk = addActiveChunk();
    const std::shared_ptr<MeshModel> kept = MeshModel::create();
    chunk->frame()->setModel(kept);
    // Its body holds a vertex past the three vertices and the face its header counts.
    const std::string file = path("extra_vertex.ply");
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
        "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    bytes.append(reinterpret_cast<const char*>(xyz), sizeof xyz);
    bytes += std::string("\x03\0\0\0\0\x01\0\0\0\x02\0\0\0", 13);
    bytes.append(reinterpret_cast<const char*>(xyz), 12);
    std::ofstream(file, std::ios::binary) << bytes;
    ScriptedDialogs dialogs;
    dialogs.fileAnswers = {{QString::fromStdString(file)}};
    dialogs.filterAnswers = {"Stanford PLY (*.ply)"};
    QTimer accepter;
    QObject::connect(&accepter, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            if (dialog->objectName() == "ImportMeshDialog")
                dialog->accept();
    });
    accepter.start(20);
    testing::internal::CaptureStdout();
    Actions::instance().actImportMesh->trigger();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Error: can't import model: the body holds bytes past the items the header declares (" + file +
                  ")\nCan't import model");
    EXPECT_EQ(chunk->frame()->model(), kept);
}

TEST_F(LaunchersTest, ResetRegionFitsTheTiePointsAsAnEditOfTheProject) {
    const std::shared_ptr<Chunk> chunk = addActiveChunk();
    std::vector<PointCloud::Point> points;
    for (int i = 0; i <= 10; ++i)
        points.push_back(point_cloud_test::point(float(i), float(i % 3), 0, std::uint32_t(i)));
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(point_cloud_test::makePoints(points));
    chunk->frame()->setPointCloud(cloud);
    Region away;
    away.center = vector3d(100, 100, 100);
    away.size = vector3d(1, 1, 1);
    chunk->setRegion(away);
    const auto settle = [] {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    };
    settle();
    window->setModified(false);

    Actions::instance().actResetRegion->trigger();
    settle();
    // The document's own fit of the points, and the project has an edit to save.
    const Region fitted = chunk->frameBase()->region();
    EXPECT_TRUE(window->isModified());
    chunk->setRegion(away);
    chunk->resetRegion();
    const Region expected = chunk->frameBase()->region();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(fitted.center[k], expected.center[k]);
        EXPECT_EQ(fitted.size[k], expected.size[k]);
    }
    EXPECT_LT(fitted.center.x, 10.0);

    // Without tie points the region goes back to the null region.
    chunk->frame()->setPointCloud(nullptr);
    chunk->setRegion(away);
    Actions::instance().actResetRegion->trigger();
    EXPECT_TRUE(chunk->frameBase()->region().isNull());
}

}  // namespace main_window_commands_test

namespace main_window_menus_test {

// Every entry of the window's menus and of the workspace tree's context menus, over an empty
// workspace and over a document where each command applies: an enabled entry is heard (a command
// launched, a dialog, message or file chooser asked for, a modal window opened, the document, a
// check mark, the window or the tree changed); an entry stays disabled in both only when it is one
// of those not built yet. The entries of the current view (Edit, View and Photo menus but for Full
// Screen and the panes) belong to the views and their tests.
class MenusTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/check_updates", 0);
        // No update server: the update check asks no one.
        settings->setValue("main/update_server", QString());
        scene.setWorkspace(Workspace::create());
        window = std::make_unique<MainWindow>(scene, *settings);
        window->show();
        ui = std::make_unique<HeadlessUiServices>(*settings);
        // The commands the window starts answer from the script.
        scene.setServices(ui.get());
        previous = main_window_commands::setLaunchObserver(
            [this](const std::shared_ptr<AbstractCommand>& command, const std::shared_ptr<Chunk>&,
                   const std::shared_ptr<Workspace>&) {
                launched.push_back(command->type());
                ++launches;
            });
        // The document's changes, but for the thumbnails the photos pane makes as it shows them.
        const auto count = [this] { ++documentChanges; };
        QObject::connect(&scene, &Scene::cameraModified, [this](CameraBase*, int mask) {
            if (mask != CameraBase::ThumbnailChanged)
                ++documentChanges;
        });
        QObject::connect(&scene, &Scene::cameraGroupSelected, count);
        QObject::connect(&scene, &Scene::cameraGroupModified, count);
        QObject::connect(&scene, &Scene::cameraSelected, count);
        QObject::connect(&scene, &Scene::cameraEnabled, count);
        QObject::connect(&scene, &Scene::markerSelected, count);
        QObject::connect(&scene, &Scene::markerModified, count);
        QObject::connect(&scene, &Scene::scalebarSelected, count);
        QObject::connect(&scene, &Scene::scalebarModified, count);
        QObject::connect(&scene, &Scene::chunkSelected, count);
        QObject::connect(&scene, &Scene::chunkEnabled, count);
        QObject::connect(&scene, &Scene::chunkModified, count);
        QObject::connect(&scene, &Scene::frameModified, count);
        QObject::connect(&scene, &Scene::modelModified, count);
        QObject::connect(&scene, &Scene::modelSelChanged, count);
        QObject::connect(&scene, &Scene::pointCloudModified, count);
        QObject::connect(&scene, &Scene::pointCloudSelChanged, count);
        QObject::connect(&scene, &Scene::denseCloudModified, count);
        QObject::connect(&scene, &Scene::denseCloudSelChanged, count);
        QObject::connect(&scene, &Scene::workspaceModified, count);
        // Modal windows of their own (the about box, the colour chooser, progress) are closed.
        QObject::connect(&closer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ++modals;
                modal->close();
            }
        });
        closer.start(20);
    }
    void TearDown() override {
        closer.stop();
        main_window_commands::setLaunchObserver(previous);
        window.reset();
        TempFolderTest::TearDown();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // Every other answer of the seam refuses, so a command stops at its dialog.
    void refuseEverything() {
        ui->dialogAnswers.assign(8, false);
        ui->imageCheckAnswers.assign(8, false);
        ui->dialogEdit = nullptr;
    }

    std::size_t heard() const {
        return launches + std::size_t(modals) + ui->dialogsShown.size() + ui->fileDialogsShown.size() +
               ui->messages.size() + std::size_t(documentChanges) + dialogs.boxes.size() +
               dialogs.fileRequests.size() + dialogs.inputs.size();
    }

    QApplication& app = model_view_testing::displayApplication();
    Scene scene;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<HeadlessUiServices> ui;
    ScriptedDialogs dialogs;
    main_window_commands::LaunchObserver previous;
    std::vector<CommandType> launched;
    std::size_t launches = 0;
    int modals = 0;
    int documentChanges = 0;
    QTimer closer;
};

void addPoints(Chunk& chunk) {
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->records().emplace_back();
    cloud->setPoints(points);
    chunk.frame()->setPointCloud(cloud);
}

// Depth 2 with one point in each of two leaves, the second selected.
std::shared_ptr<DenseCloud> selectedDenseCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    for (int i = 0; i < 3; ++i)
        cloud->points().push_back(DensePoint());
    cloud->insertNode("", 0, 1);
    cloud->insertNode(std::string(1, '\0'), 1, 1);
    cloud->insertNode(std::string(1, '\7'), 2, 1);
    cloud->updatePointCount();
    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(*cloud);
    selection->tree = {0x80, 0};
    cloud->setSelection(selection);
    return cloud;
}

// A mesh of the given corners (x, y, z) and triangles, each corner's texture coordinate its x
// and y, on one texture page.
std::shared_ptr<MeshModel> texturedMesh(const std::vector<std::array<double, 3>>& corners,
                                        const std::vector<std::array<int, 3>>& triangles) {
    const auto model = MeshModel::create();
    for (const auto& c : corners) {
        MeshVertex v;
        v.x = c[0];
        v.y = c[1];
        v.z = c[2];
        model->mesh().vertices.push_back(v);
        model->texMesh().texVertices.push_back({float(c[0]), float(c[1])});
    }
    for (const auto& f : triangles) {
        MeshFace face;
        MeshTexFace uv;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = uv.texVertices[k] = f[std::size_t(k)];
        model->mesh().faces.push_back(face);
        model->texMesh().texFaces.push_back(uv);
    }
    image<unsigned char> page(4, 4, 3);
    auto texture = std::make_shared<Texture>();
    EXPECT_TRUE(texture->setImage(&page, 3));
    model->setTexture(0, texture);
    return model;
}

// A unit square mapped onto one texture page.
std::shared_ptr<MeshModel> texturedModel() {
    return texturedMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
}

// A chunk every command applies to: two selected cameras (the first aligned, in a station group,
// the second disabled) and a second group, tie points, a dense cloud with a selection, a textured
// model, a complete geographic transform, two frames, two selected markers with a selected scale
// bar.
void fillEverything(Chunk& chunk) {
    const auto sensor = chunk.addSensorWithKey(0);
    sensor->setResolution(40, 30);
    for (int i = 0; i < 2; ++i) {
        const auto camera = chunk.addCamera();
        camera->setSensor(sensor);
        camera->setSelected(true);
    }
    const std::shared_ptr<CameraBase> first = chunk.cameras().front();
    matrix4d pose;
    for (int i = 0; i < 4; ++i)
        pose(i, i) = 1.0;
    first->setTransform(pose);
    const auto group = chunk.addCameraGroup();
    group->setType(CameraGroup::Station);
    first->setGroup(group);
    chunk.addCameraGroup();
    chunk.cameras().back()->setEnabled(false);
    // Photos in memory, for the photo view; a reference location on the first camera.
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        image<unsigned char> pixels(40, 30, 3);
        auto photo = std::make_shared<Photo>();
        photo->setPath("/nowhere/photo.png");
        photo->setImageData(&pixels);
        chunk.frame()->camera(camera->key())->setPhoto(photo);
    }
    first->reference.locationSet = true;
    // One selected tie point.
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(point_cloud_test::makePoints(
        {point_cloud_test::point(0, 0, 0, 0, PointCloud::Valid | PointCloud::Selected)}));
    cloud->updateSelection();
    chunk.frame()->setPointCloud(cloud);
    chunk.frame()->setDenseCloud(selectedDenseCloud());
    chunk.frame()->setModel(texturedModel());
    ChunkTransform transform;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk.setTransform(transform);
    chunk.setCrs(CoordinateSystem::fromString("EPSG::4326"));
    chunk.addFrame();
    const auto a = chunk.addMarker();
    const auto b = chunk.addMarker();
    a->setSelected(true);
    b->setSelected(true);
    a->reference.locationSet = true;
    const auto scalebar = chunk.addMarkerScalebar(a, b);
    scalebar->setSelected(true);
    scalebar->reference.distance = 2.0;
    scalebar->reference.distanceSet = true;
    chunk.setSelected(true);
}

// Two such chunks, both selected: the first disabled, the second active, so that enabling,
// disabling and activating each change something.
std::shared_ptr<Workspace> everythingApplies() {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> first = workspace->createChunk();
    const std::shared_ptr<Chunk> second = workspace->createChunk();
    fillEverything(*first);
    fillEverything(*second);
    first->setEnabled(false);
    workspace->setActiveChunk(second);
    return workspace;
}

// The leaf entries of a menu and its submenus, each with its path of titles.
void collect(QMenu& menu, const QString& path, std::vector<std::pair<QString, QAction*>>& entries) {
    for (QAction* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QString at = path + " > " + action->text();
        if (QMenu* sub = action->menu())
            collect(*sub, at, entries);
        else
            entries.emplace_back(at, action);
    }
}

std::set<QWidget*> visibleWindows() {
    std::set<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->isWindow())
            windows.insert(widget);
    return windows;
}

// A table's or the tree's rename editor is open.
bool editing(const QWidget& window) {
    for (const QAbstractItemView* view : window.findChildren<QAbstractItemView*>())
        for (const QLineEdit* editor : view->findChildren<QLineEdit*>())
            if (editor->isVisible())
                return true;
    return false;
}

// The tabs of the central area.
int tabCount(const ScanView& area) {
    int tabs = 0;
    for (int g = 0; g < area.groupCount(); ++g)
        tabs += area.group(g)->count();
    return tabs;
}

// The menu without its parent: the photo view that made it closes when the document is replaced.
std::unique_ptr<QMenu> detached(std::unique_ptr<QMenu> menu) {
    menu->setParent(nullptr, menu->windowFlags());
    return menu;
}

// The checked entry of an exclusive set (the current photo tool): choosing it again keeps it.
bool currentChoice(const QAction& action) {
    return action.isChecked() && action.actionGroup() && action.actionGroup()->isExclusive();
}

bool ownedByTheView(QAction* action) {
    Actions& a = Actions::instance();
    if (action == a.actFullScreen || a.paneActions.contains(action) || a.toolbarActions.contains(action))
        return false;
    for (QMenu* menu : {a.menuEdit, a.menuView, a.menuPhoto}) {
        std::vector<std::pair<QString, QAction*>> entries;
        collect(*menu, QString(), entries);
        for (const auto& entry : entries)
            if (entry.second == action)
                return true;
    }
    return false;
}

TEST_F(MenusTest, EveryEnabledEntryIsHeardAndOnlyTheUnbuiltStayDisabled) {
    TreeWorkspace* tree = window->findChild<TreeWorkspace*>();
    ASSERT_TRUE(tree);
    // The colour chooser opens, and is cancelled.
    tree->setColorChooser([this](const QColor&, QWidget*) {
        ++modals;
        return QColor();
    });
    PhotosPane* photos = window->findChild<PhotosPane*>();
    ReferencePane* reference = window->findChild<ReferencePane*>();
    ModelView* view = window->findChild<ModelView*>();
    ScanView* area = window->findChild<ScanView*>();
    ASSERT_TRUE(photos && reference && view && area);
    std::vector<QAction*> unbuilt = main_window_commands::unbuiltActions();
    EXPECT_TRUE(unbuilt.empty());
    // A batch's jobs are made in the job editor, which the entry opens.
    ASSERT_TRUE(named_dialogs::hasDialog("BatchProcessDialog"));
    std::map<QAction*, CommandType> commandOf;
    for (const auto& [action, type] : main_window_commands::commandActions())
        commandOf.emplace(action, type);
    // The panes' camera entries that run a kind of the command table.
    const CameraActions& p = photos->cameraActions();
    for (const auto& [action, type] : std::vector<std::pair<QAction*, CommandType>>{
             {p.cameraAlign, CommandType::AlignCameras},
             {p.cameraEstimateQuality, CommandType::AnalyzePhotos},
             {p.cameraImportMasks, CommandType::ImportMasks},
             {p.cameraExportMasks, CommandType::ExportMasks},
             {p.cameraInvertMasks, CommandType::InvertMasks},
             {p.cameraExportDepth, CommandType::ExportDepth},
             {reference->cameraActions().cameraAlign, CommandType::AlignCameras}})
        commandOf.emplace(action, type);

    // The menus by a source and the entry's path, so that each entry meets the document afresh.
    struct Source {
        QString name;
        std::function<std::unique_ptr<QMenu>()> menu;  // null: the menu bar
        // Sources of one menu at different places (rows, points of a view) share it: an entry
        // disabled at one may be enabled at another.
        QString group = name;
    };
    // The first item of a kind in the tree as it is now; invalid when there is none.
    const auto firstOfKind = [tree](int kind) {
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            QAbstractItemModel* model = tree->model();
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                const WorkspaceItem* item = ItemModelWorkspace::itemOf(index);
                if (item && item->kind == kind)
                    return index;
                if (const QModelIndex below = find(index); below.isValid())
                    return below;
            }
            return QModelIndex();
        };
        return find(QModelIndex());
    };
    const auto sourcesOf = [&] {
        std::vector<Source> sources{{"menu bar", nullptr},
                                    {"tree space", [tree] { return tree->contextMenu(QModelIndex()); }}};
        for (int kind = 0; kind < 64; ++kind)
            if (firstOfKind(kind).isValid())
                sources.push_back({QString("tree item %1").arg(kind), [tree, kind, firstOfKind] {
                                       return tree->contextMenu(firstOfKind(kind));
                                   }});
        // Each row of the photos pane and of the reference tables, and the space below them (-1).
        for (int row = -1; row < photos->model()->rowCount(); ++row)
            sources.push_back({QString("photos row %1").arg(row),
                               [photos, row] { return photos->contextMenu(photos->model()->index(row, 0)); },
                               "photos"});
        for (int row = -1; row < reference->camerasModel()->rowCount(); ++row)
            sources.push_back({QString("reference cameras row %1").arg(row),
                               [reference, row] {
                                   return reference->contextMenu(reference->contextMenuCameras(
                                       reference->camerasModel()->index(row, 0)));
                               },
                               "reference cameras"});
        for (int row = -1; row < reference->markersModel()->rowCount(); ++row)
            sources.push_back({QString("reference markers row %1").arg(row),
                               [reference, row] {
                                   return reference->contextMenu(reference->contextMenuMarkers(
                                       reference->markersModel()->index(row, 0)));
                               },
                               "reference markers"});
        for (int row = -1; row < reference->scalebarsModel()->rowCount(); ++row)
            sources.push_back({QString("reference scale bars row %1").arg(row),
                               [reference, row] {
                                   return reference->contextMenu(reference->contextMenuScalebars(
                                       reference->scalebarsModel()->index(row, 0)));
                               },
                               "reference scale bars"});
        // The model view over the middle of what it frames (the model) and over its corner.
        sources.push_back({"model view centre",
                           [this, view] {
                               view->resetView();
                               const std::shared_ptr<Chunk> chunk = scene.activeChunk();
                               QPoint at = view->rect().center();
                               if (chunk && chunk->frame() && chunk->frame()->model()) {
                                   // The middle of the unit square the full document's model is.
                                   const matrix4d M = chunk->frameBase()->transform().matrix();
                                   const vector3d w = view->viewProjection(0).project(
                                       transformPointProjective(M, vector3d{0.5, 0.5, 0}));
                                   at = QPoint(int(w.x), int(view->height() - w.y));
                               }
                               return view->contextMenu(at);
                           },
                           "model view"});
        sources.push_back(
            {"model view corner", [view] { return view->contextMenu(QPoint(1, 1)); }, "model view"});
        // The photo view of the active chunk's first camera: on the first marker placed there,
        // beside it, and with markers hidden (the mask tools), without and with a selection.
        if (const std::shared_ptr<Chunk> chunk = scene.activeChunk(); chunk && !chunk->cameras().empty()) {
            const auto open = [this, area](bool markers) -> PhotoView* {
                const std::shared_ptr<Chunk> chunk = scene.activeChunk();
                const std::shared_ptr<Frame> frame = chunk->frame();
                const std::shared_ptr<Camera> camera = frame->camera(chunk->cameras().front()->key());
                frame->markers().front()->setProjection(*camera, MarkerProjection{20, 15, false});
                Actions::instance().actPhotoShowMarkers->setChecked(markers);
                Actions::instance().actPhotoToolMove->trigger();
                area->openCamera(camera->base());
                settle();
                const QPointer<PhotoView> photoView = qobject_cast<PhotoView*>(area->currentView());
                EXPECT_TRUE(photoView);
                return photoView;
            };
            const auto imagePoint = [](PhotoView* photoView, float x, float y) {
                return photoView->imageToWidget(x, y).toPoint();
            };
            sources.push_back(
                {"photo view on a marker",
                 [=] {
                     PhotoView* photoView = open(true);
                     return photoView ? detached(photoView->buildContextMenu(imagePoint(photoView, 20, 15)))
                                      : nullptr;
                 },
                 "photo view markers"});
            sources.push_back(
                {"photo view beside a marker",
                 [=] {
                     PhotoView* photoView = open(true);
                     return photoView ? detached(photoView->buildContextMenu(imagePoint(photoView, 5, 5)))
                                      : nullptr;
                 },
                 "photo view markers"});
            sources.push_back(
                {"photo view tools",
                 [=] {
                     PhotoView* photoView = open(false);
                     return photoView ? detached(photoView->buildContextMenu(imagePoint(photoView, 5, 5)))
                                      : nullptr;
                 },
                 "photo view tools"});
            sources.push_back(
                {"photo view tools with a selection",
                 [=] {
                     PhotoView* photoView = open(false);
                     if (!photoView)
                         return std::unique_ptr<QMenu>();
                     Actions::instance().actPhotoToolSelectRect->trigger();
                     const auto press = [photoView](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
                         QMouseEvent event(type, QPointF(at), photoView->mapToGlobal(QPointF(at)),
                                           Qt::LeftButton, held, Qt::NoModifier);
                         QApplication::sendEvent(photoView, &event);
                     };
                     press(QEvent::MouseButtonPress, imagePoint(photoView, 2, 2), Qt::LeftButton);
                     press(QEvent::MouseMove, imagePoint(photoView, 30, 25), Qt::LeftButton);
                     press(QEvent::MouseButtonRelease, imagePoint(photoView, 30, 25), Qt::NoButton);
                     EXPECT_FALSE(photoView->selection().empty());
                     return detached(photoView->buildContextMenu(imagePoint(photoView, 5, 5)));
                 },
                 "photo view tools"});
        }
        return sources;
    };
    const auto entriesOf = [&](const Source& source, std::unique_ptr<QMenu>& holder) {
        std::vector<std::pair<QString, QAction*>> entries;
        if (!source.menu) {
            for (QAction* top : window->menuBar()->actions())
                if (top->menu())
                    collect(*top->menu(), top->text(), entries);
            return entries;
        }
        holder = source.menu();
        if (holder)
            collect(*holder, source.name, entries);
        return entries;
    };

    // The document as the state makes it, announced to the window.
    const auto reset = [this](const std::function<std::shared_ptr<Workspace>()>& state) {
        scene.setWorkspace(state());
        scene.announceWorkspace();
        settle();
    };
    // The entry's path below its source's name.
    const auto pathInMenu = [](const QString& path, const Source& source) {
        return source.menu ? path.mid(source.name.size()) : path;
    };
    std::set<QString> everEnabledPaths, disabledPaths;
    const std::function<std::shared_ptr<Workspace>()> states[] = {
        [] { return Workspace::create(); },
        [] { return everythingApplies(); },
    };
    for (const auto& state : states) {
        reset(state);
        const std::vector<Source> sources = sourcesOf();
        for (const Source& source : sources) {
            // Listed on the document as the state makes it, not as the last entry left it.
            reset(state);
            std::unique_ptr<QMenu> holder;
            const std::vector<std::pair<QString, QAction*>> listed = entriesOf(source, holder);
            for (const auto& [path, ignored] : listed) {
                // The document and the menu anew for each entry.
                reset(state);
                if (window->isFullScreen())
                    window->showNormal();
                window->show();
                std::unique_ptr<QMenu> menu;
                QAction* action = nullptr;
                for (const auto& [again, entry] : entriesOf(source, menu))
                    if (again == path)
                        action = entry;
                ASSERT_TRUE(action) << path.toStdString();
                // The views' own menu-bar entries are the views' tests'; their context menus are here.
                if (!source.menu && ownedByTheView(action))
                    continue;
                SCOPED_TRACE(path.toStdString());
                if (currentChoice(*action))
                    continue;
                if (std::find(unbuilt.begin(), unbuilt.end(), action) != unbuilt.end()) {
                    EXPECT_FALSE(action->isEnabled());
                    // A context entry says why it is off.
                    if (source.menu) {
                        EXPECT_TRUE(action->statusTip().contains("does not have yet"))
                            << action->statusTip().toStdString();
                    }
                    continue;
                }
                if (!action->isEnabled()) {
                    // Entries made for one menu (the chunks and groups to move to) are off for
                    // the item's own chunk or group by design.
                    if (!qobject_cast<QMenu*>(action->parent()))
                        disabledPaths.insert(source.group + pathInMenu(path, source));
                    continue;
                }
                everEnabledPaths.insert(source.group + pathInMenu(path, source));
                refuseEverything();
                launched.clear();
                const std::size_t before = heard();
                const bool checked = action->isChecked();
                const bool visible = window->isVisible();
                const bool fullScreen = window->isFullScreen();
                const std::set<QWidget*> shown = visibleWindows();
                const std::shared_ptr<Workspace> document = scene.workspace();
                const Viewpoint viewpoint = view->viewpoint();
                const bool filtered = photos->filterActions().filterReset->isEnabled();
                const bool modified = window->isModified();
                const int tabs = tabCount(*area);
                const QPointer<PhotoView> photoView = qobject_cast<PhotoView*>(area->currentView());
                const PolygonSet drawn = photoView ? photoView->selection() : PolygonSet();
                action->trigger();
                settle();
                // A window of its own that stays open (the update check) is closed again.
                bool opened = false;
                for (QWidget* widget : visibleWindows())
                    if (!shown.count(widget)) {
                        opened = true;
                        widget->close();
                    }
                const Viewpoint looking = view->viewpoint();
                const bool turned =
                    looking.coo.x != viewpoint.coo.x || looking.coo.y != viewpoint.coo.y ||
                    looking.coo.z != viewpoint.coo.z || looking.mag != viewpoint.mag ||
                    !std::equal(looking.rot.data(), looking.rot.data() + 9, viewpoint.rot.data());
                const bool changed =
                    heard() != before || opened || scene.workspace() != document || turned ||
                    photos->filterActions().filterReset->isEnabled() != filtered ||
                    action->isChecked() != checked || window->isVisible() != visible ||
                    window->isFullScreen() != fullScreen || editing(*window) ||
                    window->isModified() != modified || tabCount(*area) != tabs ||
                    (photoView && area->currentView() == photoView && photoView->selection() != drawn);
                // The surface entries of the model view stay on with a model (Filter Photos by Point
                // always) and act only where the cursor meets its surface: beside it they do nothing.
                const std::shared_ptr<Chunk> chunk = scene.activeChunk();
                const bool overTheModel =
                    source.name == "model view centre" && chunk && chunk->frame() && chunk->frame()->model();
                const bool offTheSurface =
                    source.group == "model view" && !overTheModel &&
                    (action->text() == "Center View" || action->text() == "Create Marker" ||
                     action->text() == "Filter Photos by Point");
                EXPECT_TRUE(changed || offTheSurface) << "silent";
                // A window entry of the command table launches its own kind.
                if (const auto command = commandOf.find(action); command != commandOf.end()) {
                    ASSERT_FALSE(launched.empty());
                    EXPECT_EQ(int(launched.front()), int(command->second));
                }
            }
        }
    }
    // Disabled in both states: nothing but the unbuilt entries.
    for (const QString& path : disabledPaths)
        EXPECT_TRUE(everEnabledPaths.count(path)) << "never enabled: " << path.toStdString();
}

// Every entry that asks first, answered with Cancel (its dialog, its file chooser, its question or
// its photo check) on the full document: the project is not marked modified, and the model keeps
// its faces.
TEST_F(MenusTest, ACancelledDialogLeavesTheProjectUnmarked) {
    Actions& a = Actions::instance();
    scene.setWorkspace(everythingApplies());
    scene.announceWorkspace();
    settle();
    std::vector<QAction*> entries;
    for (const auto& [action, type] : main_window_commands::commandActions())
        entries.push_back(action);
    for (QAction* action :
         {a.actMeshMapping, a.actPrintMarkers, a.actBatchProcess, a.actMeasureAreaVolume, a.actPhotosAdd,
          a.actFolderAdd, a.actToolsCalibration, a.actToolsPreferences, a.actRunScript, a.actSelectionGradual,
          a.actMeshStatistics, a.actWandOptions, a.actFileSaveAs, a.actFileOpen, a.actFileAppend})
        entries.push_back(action);
    const std::shared_ptr<MeshModel> model = scene.activeChunk()->frame()->model();
    ASSERT_TRUE(model);
    const std::size_t faces = model->mesh().faces.size();
    for (QAction* action : entries) {
        SCOPED_TRACE(action->text().toStdString());
        window->setModified(false);
        settle();
        ASSERT_FALSE(window->isModified());
        refuseEverything();
        action->setEnabled(true);
        action->trigger();
        settle();
        EXPECT_FALSE(window->isModified());
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_EQ(model->mesh().faces.size(), faces);
    }
}

TEST_F(MenusTest, ToolsMenuShowsEveryEntryEnabled) {
    Actions& a = Actions::instance();
    const std::shared_ptr<Workspace> workspace = everythingApplies();
    scene.setWorkspace(workspace);
    scene.announceWorkspace();
    settle();
    a.menuTools->popup(window->mapToGlobal(QPoint(40, 40)));
    settle();
    const QImage shot = a.menuTools->grab().toImage();
    a.menuTools->hide();
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/tools_menu.png"));
    for (QAction* action : {a.actToolsCalibration, a.actOptimizeCameras, a.actResetRegion, a.actRunScript,
                            a.actToolsPreferences})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
}

// The photos pane's menu on a camera of the full document, as a user opens it: the camera
// commands on, View Matches... off with its reason.
TEST_F(MenusTest, PhotosPaneContextMenuOnACamera) {
    scene.setWorkspace(everythingApplies());
    scene.announceWorkspace();
    settle();
    PhotosPane* photos = window->findChild<PhotosPane*>();
    ASSERT_TRUE(photos);
    const std::unique_ptr<QMenu> menu = photos->contextMenu(photos->model()->index(0, 0));
    ASSERT_TRUE(menu);
    menu->popup(photos->mapToGlobal(QPoint(20, 20)));
    settle();
    const QImage shot = menu->grab().toImage();
    menu->hide();
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/photos_context_menu.png"));
    std::map<QString, bool> enabled;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            enabled[action->text()] = action->isEnabled();
    const CameraActions& c = photos->cameraActions();
    for (QAction* action : {c.cameraOpenNewTab, c.cameraAlign, c.cameraEstimateQuality, c.cameraImportMasks,
                            c.cameraExportMasks, c.cameraInvertMasks, c.cameraExportDepth,
                            c.cameraLookThrough, c.cameraChangePath, c.cameraShowInfo})
        EXPECT_TRUE(enabled[action->text()]) << action->text().toStdString();
    // The window hands the pane its matches dialog.
    EXPECT_TRUE(enabled[c.cameraViewMatches->text()]);
    EXPECT_EQ(c.cameraViewMatches->statusTip().toStdString(), "Show detected matches");

    // Show Info... through the window's own services: the dialog over the window names the photo.
    closer.stop();
    scene.setServices(&window->services());
    QString shown;
    QTimer grabber;
    QObject::connect(&grabber, &QTimer::timeout, [&shown] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != "InformationDialog")
            return;
        box->grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/photos_camera_information.png");
        for (const QTreeWidget* tree : box->findChildren<QTreeWidget*>())
            for (const QTreeWidgetItem* row : tree->findItems("Path", Qt::MatchExactly | Qt::MatchRecursive))
                shown += row->text(1);
        box->accept();
    });
    grabber.start(20);
    c.cameraShowInfo->trigger();
    grabber.stop();
    scene.setServices(ui.get());
    EXPECT_EQ(shown.toStdString(), "/nowhere/photo.png");
}

// The reference pane's camera menu and the model view's menu over the model and beside it, as a
// user sees them on the full document.
TEST_F(MenusTest, ReferenceAndModelViewMenusOnTheFullDocument) {
    scene.setWorkspace(everythingApplies());
    scene.announceWorkspace();
    settle();
    ReferencePane* reference = window->findChild<ReferencePane*>();
    ModelView* view = window->findChild<ModelView*>();
    ASSERT_TRUE(reference && view);
    const auto shoot = [this](QMenu& menu, QWidget& over, const QString& name) {
        menu.popup(over.mapToGlobal(QPoint(10, 10)));
        settle();
        EXPECT_TRUE(menu.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name));
        menu.hide();
    };
    const auto enabledOf = [](const QMenu& menu) {
        std::map<QString, bool> enabled;
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                enabled[action->text()] = action->isEnabled();
        return enabled;
    };
    // The second camera is not aligned: nothing to look through.
    int row = 0;
    while (row < reference->camerasModel()->rowCount() &&
           reference->camerasModel()->keyAt(row) != scene.activeChunk()->cameras().back()->key())
        ++row;
    const std::unique_ptr<QMenu> cameras =
        reference->contextMenu(reference->contextMenuCameras(reference->camerasModel()->index(row, 0)));
    ASSERT_TRUE(cameras);
    shoot(*cameras, *reference, "reference_cameras_menu.png");
    std::map<QString, bool> enabled = enabledOf(*cameras);
    EXPECT_FALSE(enabled["Look Through"]);
    for (const char* text : {"Align Selected Cameras", "Show Info...", "Check", "Uncheck", "Clear"})
        EXPECT_TRUE(enabled[text]) << text;

    view->resetView();
    const matrix4d M = scene.activeChunk()->frameBase()->transform().matrix();
    const vector3d w = view->viewProjection(0).project(transformPointProjective(M, vector3d{0.5, 0.5, 0}));
    const std::unique_ptr<QMenu> over = view->contextMenu(QPoint(int(w.x), int(view->height() - w.y)));
    shoot(*over, *view, "model_view_menu.png");
    enabled = enabledOf(*over);
    for (const char* text : {"Center View", "Create Marker", "Filter Photos by Point"})
        EXPECT_TRUE(enabled[text]) << text;
    const std::unique_ptr<QMenu> beside = view->contextMenu(QPoint(1, 1));
    shoot(*beside, *view, "model_view_menu_off_the_model.png");
    enabled = enabledOf(*beside);
    // They follow the model, not the point under the cursor: beside it they stay on and do nothing.
    for (const char* text : {"Center View", "Create Marker", "Filter Photos by Point"})
        EXPECT_TRUE(enabled[text]) << text;
}

// The window with the X server's input focus, which every program on the display may take: a suite
// of its own, which runs with no other test beside it.
class MenusWithTheFocus : public MenusTest {
protected:
    // Until the window is active or not, as asked; in well under a second on idle cores, the bound
    // far above what a loaded machine needs.
    static bool waitForActive(const QWidget& window, bool active) {
        QElapsedTimer waited;
        waited.start();
        while (window.isActiveWindow() != active && waited.elapsed() < kFocusWaitMs)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return window.isActiveWindow() == active;
    }
    static constexpr int kFocusWaitMs = 60000;
};

// A command's modal parameter dialog sits over the model view the user turned: while it is open
// the view, repainted, draws what it drew before, and keeps its viewpoint after.
TEST_F(MenusWithTheFocus, TheModelViewBehindAModalDialogKeepsItsViewpoint) {
    closer.stop();
    // The window's own services, so that the commands show their real dialogs.
    scene.setServices(&window->services());
    scene.setWorkspace(everythingApplies());
    scene.announceWorkspace();
    settle();
    // The window has the focus, as the user's has, so that a dialog takes it away.
    window->activateWindow();
    ASSERT_TRUE(waitForActive(*window, true))
        << "the window was not active within " << kFocusWaitMs / 1000 << " s";
    ModelView* view = window->scanView()->modelView();
    ASSERT_TRUE(view);
    // A viewpoint of the user's own, away from the fit: turned and zoomed.
    view->onViewRotateLeft();
    view->onViewRotateUp();
    Viewpoint zoomed = view->viewpoint();
    zoomed.mag *= 1.25;
    view->setViewpoint(zoomed);
    settle();
    const Viewpoint turned = view->viewpoint();
    const QImage shown = view->grabFramebuffer();
    const auto same = [](const Viewpoint& a, const Viewpoint& b) {
        bool equal = a.width == b.width && a.height == b.height && a.mag == b.mag && a.fov == b.fov;
        for (int r = 0; r < 3; ++r) {
            equal = equal && a.coo[r] == b.coo[r];
            for (int c = 0; c < 3; ++c)
                equal = equal && a.rot(r, c) == b.rot(r, c);
        }
        return equal;
    };
    Actions& a = Actions::instance();
    for (QAction* action : {a.actAlignPhotos, a.actBuildDenseCloud, a.actBuildModel, a.actBuildAtlas}) {
        SCOPED_TRACE(action->text().toStdString());
        QString title;
        QImage behind;
        Viewpoint during;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            poll.stop();
            title = modal->windowTitle();
            // The dialog has the focus, as a window manager gives it.
            modal->activateWindow();
            EXPECT_TRUE(waitForActive(*window, false))
                << "the dialog did not take the focus within " << kFocusWaitMs / 1000 << " s";
            view->update();
            settle();
            during = view->viewpoint();
            behind = view->grabFramebuffer();
            modal->close();
        });
        poll.start(10);
        action->setEnabled(true);
        action->trigger();
        poll.stop();
        settle();
        ASSERT_FALSE(title.isEmpty()) << "no dialog opened";
        EXPECT_TRUE(same(during, turned));
        EXPECT_TRUE(behind == shown) << title.toStdString();
        EXPECT_TRUE(same(view->viewpoint(), turned));
        if (behind != shown)
            behind.save(QDir(LUMAK_SCREENSHOT_DIR).filePath("model_view_behind_dialog.png"));
    }
}

}  // namespace main_window_menus_test

namespace main_window_cancel_test {

// A textured tetrahedron without its base, one triangular hole to preview, with what the repair
// before Close Holes removes: a null face on a vertex of its own, which comes before the others so
// that the repair renumbers them, and a second copy of a side.
std::shared_ptr<MeshModel> openTetrahedron() {
    return main_window_menus_test::texturedMesh({{0, 0, 0}, {2, 2, 2}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 1}},
                                                {{0, 2, 4}, {2, 3, 4}, {1, 1, 0}, {3, 0, 4}, {2, 3, 4}});
}

// The window on a project saved and opened again as a user has it, with its own services, so that
// the commands show their real dialogs over the model shown in the model view.
class WindowCancelTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        settings->setValue("main/check_updates", 0);
        settings->setValue("main/update_server", QString());
        scene.setWorkspace(Workspace::create());
        window = std::make_unique<MainWindow>(scene, *settings);
        window->show();
        const std::shared_ptr<Workspace> document = Workspace::create();
        const std::shared_ptr<Chunk> chunk = document->createChunk();
        // No chunk made active, as after Add Photos on a new project: the first chunk is shown.
        chunk->frame()->setModel(openTetrahedron());
        project = QString::fromStdString(path("tetra.lkz"));
        ASSERT_TRUE(window->saveProject(window.get(), document, project, QString()));
        ASSERT_TRUE(window->openProject(project));
        settle();
        ASSERT_FALSE(window->isModified());
    }
    void TearDown() override {
        window.reset();
        TempFolderTest::TearDown();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    QApplication& app = model_view_testing::displayApplication();
    Scene scene;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<MainWindow> window;
    QString project;
};

// Each way out of the Close Holes dialog but OK, on the window's own dialog over the model in the
// model view: the preview goes, the model keeps its faces and its history, and neither the flag
// nor the title say the project was changed.
TEST_F(WindowCancelTest, CloseHolesLeftWithoutOkLeavesTheProjectUnmarked) {
    const std::shared_ptr<MeshModel> model = scene.activeChunk()->frame()->model();
    ASSERT_TRUE(model);
    const std::size_t faces = model->mesh().faces.size();
    const std::size_t vertices = model->mesh().vertices.size();
    const struct {
        const char* name;
        std::function<void(QDialog&)> leave;
    } ways[] = {
        {"Cancel",
         [](QDialog& dialog) {
             QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
             ASSERT_TRUE(buttons);
             buttons->button(QDialogButtonBox::Cancel)->click();
         }},
        {"Escape",
         [](QDialog& dialog) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dialog, &escape);
         }},
        {"window closed", [](QDialog& dialog) { dialog.close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bool shown = false;
        std::size_t previewed = 0;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != "CloseHolesDialog" || !dialog->isVisible())
                return;
            poll.stop();
            shown = true;
            settle();
            // Opening the dialog changed nothing: neither the mark nor Undo.
            EXPECT_FALSE(window->isWindowModified());
            EXPECT_FALSE(Actions::instance().actEditUndo->isEnabled());
            if (std::string(way.name) == "Cancel") {
                EXPECT_TRUE(dialog->grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/close_holes_opened.png"));
            }
            // The patches are on the model, after its own faces (selected only while the level
            // shows them, so that the selection's figure follows the level).
            previewed = model->mesh().faces.size() - faces;
            // They close the hole of the repaired mesh on the model's own vertices: none is on the
            // vertex only the null face uses.
            for (std::size_t f = faces; f < model->mesh().faces.size(); ++f)
                for (int32_t v : model->mesh().faces[f].vertices)
                    EXPECT_TRUE(v != 1 && v < 5) << v;
            way.leave(*dialog);
        });
        poll.start(10);
        const QString before = window->consolePane()->console()->toPlainText();
        Actions::instance().actMeshCloseHoles->trigger();
        poll.stop();
        settle();
        const std::string console =
            window->consolePane()->console()->toPlainText().mid(before.size()).toStdString();
        EXPECT_NE(console.find("Finished processing in"), std::string::npos)
            << "the Console shows the output";
        // The repair was found but not made: the Console says nothing of it.
        EXPECT_EQ(console.find("detected - fixed"), std::string::npos) << console;
        ASSERT_TRUE(shown);
        EXPECT_GT(previewed, 0u);
        EXPECT_EQ(model->mesh().faces.size(), faces);
        EXPECT_EQ(model->mesh().vertices.size(), vertices);
        EXPECT_EQ(model->texMesh().texFaces.size(), faces);
        EXPECT_FALSE(window->isModified());
        EXPECT_FALSE(window->isWindowModified());
        EXPECT_FALSE(Actions::instance().actEditUndo->isEnabled());
    }
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("tetra.lkz[*] \u2014 Velmoro Lumakorde"));
    // The window as the user sees it, under a title bar of its own (the display has no window
    // manager to draw one).
    const QImage body = window->grab().toImage();
    QImage shot(body.width(), body.height() + 24, QImage::Format_RGB32);
    shot.fill(Qt::lightGray);
    QPainter painter(&shot);
    painter.drawText(QRect(0, 0, shot.width(), 24), Qt::AlignCenter,
                     window->windowTitle().replace("[*]", window->isWindowModified() ? "*" : ""));
    painter.drawImage(0, 24, body);
    painter.end();
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/close_holes_cancelled.png"));
}

// OK, by contrast, repairs the model and closes the hole, each an edit that marks the project and
// that Undo takes back.
TEST_F(WindowCancelTest, CloseHolesAcceptedRepairsAndClosesAsEditsOfTheProject) {
    const std::shared_ptr<MeshModel> model = scene.activeChunk()->frame()->model();
    ASSERT_TRUE(model);
    const std::size_t faces = model->mesh().faces.size();
    const std::size_t vertices = model->mesh().vertices.size();
    bool shown = false;
    std::map<int, std::uint64_t> shownAt;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "CloseHolesDialog" || !dialog->isVisible())
            return;
        poll.stop();
        shown = true;
        // The count the views show is what OK would leave at each level.
        for (const int level : {0, 100}) {
            dialog->findChild<QSlider*>()->setValue(level);
            shownAt[level] = model->shownFaceCount();
        }
        dialog->accept();
    });
    poll.start(10);
    const QString before = window->consolePane()->console()->toPlainText();
    Actions::instance().actMeshCloseHoles->trigger();
    poll.stop();
    settle();
    const std::string console =
        window->consolePane()->console()->toPlainText().mid(before.size()).toStdString();
    // What the repair fixed is said once it is made.
    const std::size_t found = console.find("null faces detected - fixed\nduplicate faces detected - fixed\n");
    EXPECT_NE(found, std::string::npos) << console;
    EXPECT_LT(found, console.find("total 3 faces removed")) << console;
    ASSERT_TRUE(shown);
    EXPECT_TRUE(window->isModified());
    EXPECT_TRUE(window->isWindowModified());
    EXPECT_TRUE(Actions::instance().actEditUndo->isEnabled());
    // The tetrahedron closed, without the null face and its vertex: every edge between two faces.
    EXPECT_EQ(model->mesh().faces.size(), 4u);
    EXPECT_EQ(shownAt[0], 2u) << "the repaired model without patches";
    EXPECT_EQ(shownAt[100], 4u);
    EXPECT_EQ(model->shownFaceCount(), 4u);
    EXPECT_EQ(model->mesh().vertices.size(), 4u);
    std::map<std::pair<int, int>, int> edges;
    for (const MeshFace& face : model->mesh().faces)
        for (int k = 0; k < 3; ++k) {
            const int a = face.vertices[k], b = face.vertices[(k + 1) % 3];
            EXPECT_LT(std::max(a, b), 4);
            ++edges[{std::min(a, b), std::max(a, b)}];
        }
    EXPECT_EQ(edges.size(), 6u);
    for (const auto& [edge, count] : edges)
        EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
    ASSERT_TRUE(model->undo());
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(model->mesh().faces.size(), faces);
    EXPECT_EQ(model->mesh().vertices.size(), vertices);
    EXPECT_FALSE(model->canUndo());
}

// The hook's answers, each box kept as a picture under the build folder as it would be shown.
class PicturedDialogs : public ScriptedDialogs {
public:
    explicit PicturedDialogs(QString prefix) : prefix_(std::move(prefix)) {}
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        box.adjustSize();
        box.grab().save(QString("%1/%2_%3.png").arg(LUMAK_SCREENSHOT_DIR, prefix_).arg(boxes.size()));
        return ScriptedDialogs::answerMessageBox(box);
    }

private:
    QString prefix_;
};

// The file's bytes; empty when it cannot be read.
std::string fileBytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Export Model, "m12" typed with the OBJ filter while m12.obj, .mtl and .jpg exist: once the
// options say the texture goes out as JPEG, one question names the model file, the material file
// and the page it would replace, with No as its default, so that Return replaces nothing. No
// leaves all three as they were.
TEST_F(WindowCancelTest, ExportModelAsksAboutEveryFileItWouldReplace) {
    for (const char* name : {"m12.obj", "m12.mtl", "m12.jpg"})
        std::ofstream(path(name), std::ios::binary) << "kept " << name;
    PicturedDialogs dialogs("export_model_replace");
    dialogs.fileAnswers.push_back({QString::fromStdString(path("m12"))});
    dialogs.filterAnswers.push_back("Wavefront OBJ (*.obj)");
    bool optionsShown = false;
    const auto options = model_export_test::answerModal<ExportModelDialog>([&](ExportModelDialog& dialog) {
        optionsShown = true;
        dialog.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/export_model_options.png");
        dialog.accept();
    });
    Actions::instance().actExportModel->setEnabled(true);
    Actions::instance().actExportModel->trigger();
    settle();
    EXPECT_TRUE(optionsShown);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "These files already exist:\nm12.obj\nm12.mtl\nm12.jpg\nDo you want to replace them?");
    EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No);
    for (const char* name : {"m12.obj", "m12.mtl", "m12.jpg"})
        EXPECT_EQ(fileBytes(path(name)), std::string("kept ") + name);
    EXPECT_FALSE(std::filesystem::exists(path("m12")));
}

// Export Points typed as the open project's own file: refused by name before anything is
// written, whatever the answers, where a Yes to the generic question made the project an octree.
TEST_F(WindowCancelTest, ExportPointsOverTheOpenProjectIsRefusedByName) {
    main_window_menus_test::addPoints(*scene.activeChunk());
    scene.activeChunk()->frame()->setDenseCloud(main_window_menus_test::selectedDenseCloud());
    settle();
    const std::string before = fileBytes(project.toStdString());
    PicturedDialogs dialogs("export_points_over_project");
    dialogs.fileAnswers.push_back({project});
    dialogs.filterAnswers.push_back("Lumakorde OC3 (*.oc3)");
    dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
    Actions::instance().actExportPoints->setEnabled(true);
    Actions::instance().actExportPoints->trigger();
    settle();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs.boxes[0].text,
              "tetra.lkz is a file of the open project and cannot be replaced. Choose another name.");
    EXPECT_EQ(fileBytes(project.toStdString()), before);
}

// Export Model of a chunk of two frames, "m12" typed while m12.obj and m121.obj exist: the frames
// are written as m121.obj and m122.obj, so the file dialog asks nothing about m12.obj, which is
// not written; the one question, once the frames are known, names the file that would be
// replaced. No leaves both files as they were.
TEST_F(WindowCancelTest, ExportModelOfSeveralFramesAsksOnlyAboutTheNumberedFiles) {
    scene.activeChunk()->addFrame()->setModel(openTetrahedron());
    settle();
    for (const char* name : {"m12.obj", "m121.obj"})
        std::ofstream(path(name), std::ios::binary) << "kept " << name;
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back({QString::fromStdString(path("m12"))});
    dialogs.filterAnswers.push_back("Wavefront OBJ (*.obj)");
    dialogs.buttonAnswers = {QMessageBox::No};
    bool optionsShown = false;
    const auto options = model_export_test::answerModal<ExportModelDialog>([&](ExportModelDialog& dialog) {
        optionsShown = true;
        dialog.accept();
    });
    Actions::instance().actExportModel->setEnabled(true);
    Actions::instance().actExportModel->trigger();
    settle();
    EXPECT_TRUE(optionsShown);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "m121.obj already exists.\nDo you want to replace it?");
    for (const char* name : {"m12.obj", "m121.obj"})
        EXPECT_EQ(fileBytes(path(name)), std::string("kept ") + name);
    for (const char* name : {"m122.obj", "m121.mtl", "m12.mtl"})
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
}

// "m12.ply" typed with the filter left at OBJ writes a PLY, and its texture page beside it, which
// replaces m12.jpg only once the user said so; no OBJ, material file or "m12.ply.obj" appears.
TEST_F(WindowCancelTest, ExportModelTakesTheFormatTheTypedExtensionNames) {
    std::ofstream(path("m12.jpg"), std::ios::binary) << "kept m12.jpg";
    PicturedDialogs dialogs("export_model_ply");
    dialogs.fileAnswers.push_back({QString::fromStdString(path("m12.ply"))});
    dialogs.filterAnswers.push_back("Wavefront OBJ (*.obj)");
    dialogs.buttonAnswers = {QMessageBox::Yes};
    QString title;
    const auto options = model_export_test::answerModal<ExportModelDialog>([&](ExportModelDialog& dialog) {
        title = dialog.windowTitle();
        dialog.accept();
    });
    Actions::instance().actExportModel->setEnabled(true);
    Actions::instance().actExportModel->trigger();
    settle();
    EXPECT_TRUE(title.endsWith(" - PLY")) << title.toStdString();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "m12.jpg already exists.\nDo you want to replace it?");
    EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No) << "Return must not replace the page";
    EXPECT_EQ(fileBytes(path("m12.ply")).substr(0, 4), "ply\n");
    EXPECT_EQ(fileBytes(path("m12.jpg")).substr(0, 3), "\xFF\xD8\xFF") << "the page written as JPEG";
    for (const char* name : {"m12.mtl", "m12.obj", "m12.ply.obj"})
        EXPECT_FALSE(std::filesystem::exists(path(name))) << name;
}

// Export Points with "m12pts.oc3" typed while the filter is left at Wavefront OBJ writes the
// octree the name asks for, which the viewer opens, not OBJ text under that name.
TEST_F(WindowCancelTest, ExportPointsTakesTheFormatTheTypedExtensionNames) {
    main_window_menus_test::addPoints(*scene.activeChunk());
    scene.activeChunk()->frame()->setDenseCloud(main_window_menus_test::selectedDenseCloud());
    settle();
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back({QString::fromStdString(path("m12pts.oc3"))});
    dialogs.filterAnswers.push_back("Wavefront OBJ (*.obj)");
    Actions::instance().actExportPoints->setEnabled(true);
    Actions::instance().actExportPoints->trigger();
    settle();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    std::ifstream file(path("m12pts.oc3"), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    std::ostringstream octree;
    ASSERT_TRUE(PointsWriterOC3().writeOc3(*scene.activeChunk()->frame()->denseCloud(), octree, nullptr));
    EXPECT_EQ(bytes.size(), octree.str().size());
    EXPECT_TRUE(bytes == octree.str()) << "not the octree of the dense cloud";
    EXPECT_FALSE(std::filesystem::exists(path("m12pts.oc3.obj")));
}

// A chunk task that only counts its local runs: the network batch is all that may happen.
class NetworkOnlyTask : public AbstractTask {
public:
    int level() const override { return ChunkLevel; }
    std::string name() const override { return "ExportModel"; }
    bool applyToChunk(const std::shared_ptr<Chunk>&, ProgressCallback*) override {
        ++localRuns;
        return true;
    }
    int localRuns = 0;
};

class NetworkOnlyCommand : public AbstractCommand {
public:
    AbstractTask* task() override { return &task_; }
    NetworkOnlyTask task_;
};

// In network mode the nodes read the project's files and the window reads the document back
// from them when the batch ends: an edit of the model, which marks its frame and the window but
// not the document itself, is asked about first. No sends nothing and keeps the edit; Yes saves
// it, so the document read back holds it.
TEST_F(WindowCancelTest, ANetworkBatchFromAModifiedProjectAsksToSaveItFirst) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    const QString unpacked = QString::fromStdString(path("tetra.lkx"));
    ASSERT_TRUE(window->saveProject(window.get(), scene.workspace(), unpacked, QString()));
    ASSERT_TRUE(window->openProject(unpacked));
    settle();
    settings->setValue("main/network_enable", true);
    // No server set: the batch is refused once the save question is answered.
    settings->setValue("main/network_host", QString());
    const std::size_t saved = scene.activeChunk()->frame()->model()->mesh().faces.size();
    MeshFace closing;
    closing.vertices[0] = 0;
    closing.vertices[1] = 3;
    closing.vertices[2] = 2;
    scene.activeChunk()->frame()->model()->addFaces({closing});
    settle();
    ASSERT_TRUE(window->isModified());
    ASSERT_FALSE(scene.workspace()->isModified()) << "the edit marks the frame, not the document";
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers = {answer};
        NetworkOnlyCommand command;
        command.setServices(window->services());
        EXPECT_FALSE(command.execChunk(scene.activeChunk()));
        settle();
        ASSERT_GE(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "The project has unsaved changes. Save it before network processing?");
        EXPECT_EQ(command.task_.localRuns, 0);
        // The document shows the edit: kept after No, read back from the saved files after Yes.
        ASSERT_TRUE(scene.activeChunk() && scene.activeChunk()->frame()->model());
        EXPECT_EQ(scene.activeChunk()->frame()->model()->mesh().faces.size(), saved + 1);
        if (answer == QMessageBox::No) {
            EXPECT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_TRUE(window->isModified());
            EXPECT_TRUE(Actions::instance().actEditUndo->isEnabled());
        } else {
            ASSERT_EQ(dialogs.boxes.size(), 2u);
            EXPECT_EQ(dialogs.boxes[1].text, "Network server is not set");
            EXPECT_FALSE(window->isModified());
        }
    }
    setDocumentStore(previous);
}

// Decimate replaces the model by its decimated copy, which Undo cannot take back: in the window's
// own dialog a target of no face is refused and one that leaves little of the model is asked
// about, No keeping the dialog open; leaving it with Cancel leaves the model as it was.
TEST_F(WindowCancelTest, DecimateRefusesOrAsksAboutATargetThatWouldDestroyTheModel) {
    const std::shared_ptr<MeshModel> model = scene.activeChunk()->frame()->model();
    ASSERT_TRUE(model);
    const std::size_t faces = model->mesh().faces.size();
    ScriptedDialogs boxes;
    boxes.buttonAnswers = {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok,
                           QMessageBox::No};
    const char* const targets[] = {"0", "-3", "6", "99999999999", "2"};
    std::vector<bool> stayedOpen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<DecimateModelDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        settle();
        for (const char* target : targets) {
            dialog->targetEdit->setText(QString::fromLatin1(target));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            stayedOpen.push_back(dialog->isVisible());
        }
        EXPECT_TRUE(dialog->grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/decimate_target_asked.png"));
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    poll.start(10);
    Actions::instance().actMeshDecimate->trigger();
    poll.stop();
    settle();
    EXPECT_EQ(stayedOpen, (std::vector<bool>{true, true, true, true, true}));
    ASSERT_EQ(boxes.boxes.size(), 5u);
    EXPECT_EQ(boxes.boxes[0].text, "Target face count must be at least 1");
    EXPECT_EQ(boxes.boxes[1].text, "Target face count must be at least 1");
    // A target the model does not exceed is said so, not run to a "Finished" that did nothing.
    EXPECT_EQ(boxes.boxes[2].text,
              "The model has 5 faces, fewer than the target of 6: decimating leaves it as it is");
    EXPECT_EQ(boxes.boxes[3].text,
              "The model has 5 faces, fewer than the target of 99999999999: decimating leaves it as it is");
    EXPECT_EQ(boxes.boxes[4].text,
              "Decimating 5 faces to 2 leaves little of the model, and it can't be undone. Continue?");
    EXPECT_EQ(boxes.boxes[4].defaultButton, QMessageBox::No);
    EXPECT_EQ(scene.activeChunk()->frame()->model(), model);
    EXPECT_EQ(model->mesh().faces.size(), faces);
    EXPECT_FALSE(window->isModified());
}

}  // namespace main_window_cancel_test
