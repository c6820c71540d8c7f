// The monstree photos with a model: the cameras exported and imported into a fresh chunk of the
// same photos, the model exported and imported back, and three photos undistorted, through the
// commands on the headless services.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_import_commands_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

class RealPhotoImportCommands : public TempFolderTest {};

// The aligned cameras' transforms by photo file name.
std::map<std::string, matrix4d> posesByPhoto(const Chunk& chunk) {
    std::map<std::string, matrix4d> poses;
    for (const auto& camera : chunk.frame()->cameras())
        if (camera->base()->aligned() && camera->photo())
            poses[fs::path(camera->photo()->path()).filename().string()] = camera->base()->transform();
    return poses;
}

TEST_F(RealPhotoImportCommands, MonstreeCamerasAndModelRoundTripAndPhotosUndistorted) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ui.setWorkspace(workspace);

    // Cameras out as camera XML, into a fresh chunk of the same photos.
    const std::string xml = path("cameras.xml");
    ui.fileAnswers = {{QString::fromStdString(xml)}};
    ui.filterAnswers = {"Lumakorde XML (*.xml)"};
    ASSERT_TRUE(served(ui, CommandExportCameras()).execChunk(chunk));
    const std::shared_ptr<Chunk> fresh = workspace->createChunk();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(fresh->frame(), nullptr));
    ui.fileAnswers = {{QString::fromStdString(xml)}};
    ASSERT_TRUE(served(ui, CommandImportCameras()).execChunk(fresh));
    const std::map<std::string, matrix4d> original = posesByPhoto(*chunk), imported = posesByPhoto(*fresh);
    ASSERT_GE(original.size(), 10u);
    ASSERT_EQ(imported.size(), original.size());
    for (const auto& [name, T] : original) {
        ASSERT_TRUE(imported.count(name)) << name;
        double worst = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(imported.at(name)(r, c) - T(r, c)));
        EXPECT_LE(worst, 1e-9) << name;
    }

    // The model out as OBJ and back into the chunk.
    const std::shared_ptr<MeshModel> built = chunk->frame()->model();
    ASSERT_TRUE(built);
    const std::size_t faces = built->mesh().faces.size();
    const std::string obj = path("model.obj");
    ui.fileAnswers = {{QString::fromStdString(obj)}};
    ui.filterAnswers = {"Wavefront OBJ (*.obj)"};
    ASSERT_TRUE(served(ui, CommandExportModel()).execChunk(chunk));
    // The chunk is referenced, so the import dialog opens on its system: the user picks the
    // local coordinates the file was written in.
    EXPECT_TRUE(chunk->hasFullReference());
    ui.dialogEdit = [](const QString& name, QVariantMap& values) {
        if (name == "ImportMeshDialog")
            values["coordinates"] = QVariant::fromValue(TaskImportModel().coordinates);
    };
    ui.fileAnswers = {{QString::fromStdString(obj)}};
    ui.filterAnswers = {"Wavefront OBJ (*.obj)"};
    ASSERT_TRUE(served(ui, CommandImportModel()).execChunk(chunk));
    ui.dialogEdit = nullptr;
    const std::shared_ptr<MeshModel> back = chunk->frame()->model();
    ASSERT_TRUE(back);
    EXPECT_NE(back, built);
    EXPECT_EQ(back->mesh().faces.size(), faces);
    ASSERT_EQ(back->mesh().vertices.size(), built->mesh().vertices.size());
    double worst = 0;
    for (std::size_t i = 0; i < back->mesh().vertices.size(); ++i) {
        const auto& a = back->mesh().vertices[i];
        const auto& b = built->mesh().vertices[i];
        worst = std::max(
            {worst, std::abs(double(a.x) - b.x), std::abs(double(a.y) - b.y), std::abs(double(a.z) - b.z)});
    }
    EXPECT_LE(worst, 1e-4);

    // Three photos undistorted into a folder of their own, each at its photo's size and name; the
    // photos' own folder is refused.
    std::set<std::int32_t> keys;
    for (const auto& camera : chunk->frame()->cameras())
        if (keys.size() < 3)
            keys.insert(camera->key());
    const std::string folder = path("undistorted");
    fs::create_directories(folder);
    ui.fileAnswers = {{QString::fromStdString(fs::path(files.front()).parent_path().string())},
                      {QString::fromStdString(folder)}};
    EXPECT_FALSE(served(ui, CommandUndistortPhotos(keys)).execChunk(chunk));
    ASSERT_EQ(ui.messages.size(), 1u);
    ASSERT_TRUE(served(ui, CommandUndistortPhotos(keys)).execChunk(chunk));
    EXPECT_EQ(ui.messages.size(), 1u);
    for (const auto& camera : chunk->frame()->camerasByKeys(keys)) {
        const std::string written = folder + "/" + fs::path(camera->photo()->path()).filename().string();
        std::unique_ptr<Image> picture(loadImage(written, ChannelLayout(), 0));
        ASSERT_TRUE(picture) << written;
        EXPECT_EQ(picture->width, std::uint64_t(camera->sensor()->width));
        EXPECT_EQ(picture->height, std::uint64_t(camera->sensor()->height));
    }
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.is_regular_file();
    EXPECT_EQ(count, 3u);
}

}  // namespace real_photo_import_commands_test
