// The monstree photos with a model: depth images exported for three cameras, masks imported from
// generated files, inverted and exported again through the camera-scope commands.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/camera_scope_commands.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_camera_scope_commands_test {

namespace fs = std::filesystem;
using Image = image<unsigned char>;

// Runs three chained commands on the same three aligned cameras and checks the files they leave on
// disk. The depth export comes first and stands alone. The mask steps depend on their order:
// import puts the masks into the chunk, inversion changes them there, and export writes what
// inversion left. Settings carry the file name templates and the scripted file answers carry the
// folders, so both are set before the command that uses them.
class RealPhotoCameraScopeCommands : public TempFolderTest {};

// File name without folder or extension, the part that exported images and mask files share with
// their photo. Photos with equal stems in different folders would collide here.
std::string photoStem(const Camera& camera) {
    return fs::path(camera.photo()->path()).stem().string();
}

TEST_F(RealPhotoCameraScopeCommands, MonstreeDepthAndMasksImportedInvertedAndExported) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside the builder returns only from the builder, so without this wrapper
    // the test would go on with an unset chunk.
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ui.setWorkspace(workspace);
    std::vector<std::shared_ptr<Camera>> chosen;
    // Unaligned cameras are passed over, and nothing more is added once three are held. The
    // assertion below stops the test if fewer aligned.
    for (const auto& camera : chunk->frame()->cameras())
        if (camera->base()->aligned() && chosen.size() < 3)
            chosen.push_back(camera);
    ASSERT_EQ(chosen.size(), 3u);
    std::set<std::int32_t> keys;
    for (const auto& camera : chosen)
        keys.insert(camera->key());

    // Depth, normals and diffuse of the three cameras into a folder.
    const std::string depthFolder = path("depth");
    fs::create_directories(depthFolder);
    ui.fileAnswers = {{QString::fromStdString(depthFolder)}};
    CommandExportDepth depth(keys);
    depth.setServices(ui);
    ASSERT_TRUE(depth.execChunk(chunk));
    EXPECT_TRUE(ui.messages.empty());
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(depthFolder))
        written += entry.is_regular_file();
    // Three cameras times three images each. The exact count also fails if cameras outside the key
    // set were exported.
    EXPECT_EQ(written, 9u);
    for (const auto& camera : chosen) {
        const std::string base = depthFolder + "/" + photoStem(*camera);
        std::unique_ptr<Image> map(loadImage(base + "_depth.png", ChannelLayout(), 0));
        ASSERT_TRUE(map) << base;
        EXPECT_EQ(map->width, uint64_t(camera->sensor()->width));
        // The nearest or farthest value must reach the top of the byte range, so a blank or
        // unscaled map fails.
        EXPECT_EQ(*std::max_element(map->data, map->data + map->width * map->height), 255);
        EXPECT_TRUE(fs::exists(base + "_normals.png"));
        EXPECT_TRUE(fs::exists(base + "_diffuse.png"));
    }

    // Generated masks: the left half of each photo, read from files.
    const std::string maskFolder = path("masks");
    fs::create_directories(maskFolder);
    for (const auto& camera : chosen) {
        const uint64_t w = uint64_t(camera->sensor()->width), h = uint64_t(camera->sensor()->height);
        Image M(w, h, 1);
        M.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
        // The halves differ, so a mask left uninverted cannot pass. With w = 5, w / 2 is 2:
        // columns 0 and 1 get 255, columns 2 to 4 get 0.
        for (uint64_t y = 0; y < h; ++y)
            for (uint64_t x = 0; x < w; ++x)
                M.data[y * w + x] = x < w / 2 ? 255 : 0;
        ASSERT_TRUE(saveImage(maskFolder + "/" + photoStem(*camera) + "_in.png", M));
    }
    settings.setValue("mask/import_method", 1);
    // Must match the names written above: a photo with stem A is looked up as A_in.png.
    settings.setValue("mask/import_template", "{filename}_in.png");
    ui.fileAnswers = {{QString::fromStdString(maskFolder)}};
    CommandImportMasks import(keys);
    import.setServices(ui);
    ASSERT_TRUE(import.execChunk(chunk));
    ASSERT_TRUE(served(ui, CommandInvertMasks(keys)).execChunk(chunk));

    // The other suffix keeps the exported masks from overwriting the inputs in the same folder;
    // the comparison below needs both.
    settings.setValue("mask/export_template", "{filename}_out.png");
    ui.fileAnswers = {{QString::fromStdString(maskFolder)}};
    CommandExportMasks exportMasks(keys);
    exportMasks.setServices(ui);
    ASSERT_TRUE(exportMasks.execChunk(chunk));
    EXPECT_TRUE(ui.messages.empty());
    for (const auto& camera : chosen) {
        const std::string base = maskFolder + "/" + photoStem(*camera);
        std::unique_ptr<Image> in(loadImage(base + "_in.png", ChannelLayout(), 0));
        std::unique_ptr<Image> out(loadImage(base + "_out.png", ChannelLayout(), 0));
        ASSERT_TRUE(in && out) << base;
        // Guards the indexing of both buffers by one counter in the loop below.
        ASSERT_EQ(out->width * out->height, in->width * in->height);
        // Mismatches are counted and checked once, so a wrong mask gives one failure per camera
        // instead of one per pixel. Every 255 must have become 0 and every 0 must have become 255.
        std::size_t differing = 0;
        for (uint64_t i = 0; i < in->width * in->height; ++i)
            differing += out->data[i] != 255 - in->data[i];
        EXPECT_EQ(differing, 0u) << base;
    }
}

}  // namespace real_photo_camera_scope_commands_test
