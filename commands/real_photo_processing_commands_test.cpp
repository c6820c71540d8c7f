// The monstree photos from photos to a textured model through the menu commands alone, each with
// the settings of a first run (an empty store) and accepted as its dialog stands, on the headless
// services: align photos, build dense cloud, build mesh and build texture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/elapsed.h"
#include "foundation/image.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_processing_commands_test {

TEST(RealPhotoProcessingCommands, MonstreeTexturedThroughTheFourCommandsWithFirstRunSettings) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // A third of the set: the first-run settings match at full size and build quarter-size depth
    // maps, which on all twelve photos costs minutes of every test run; four neighbours still
    // overlap all round.
    files.resize(4);
    const auto started = std::chrono::steady_clock::now();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));

    struct Step {
        int type;
        const char* dialog;
        bool (*applicable)(const std::shared_ptr<Chunk>&);
    };
    const Step steps[] = {{2, "AlignPhotosDialog", &CommandAlignPhotos::isApplicable},
                          {6, "BuildDenseCloudDialog", &CommandBuildDenseCloud::isApplicable},
                          {7, "BuildModelDialog", &CommandBuildModel::isApplicable},
                          {8, "BuildTextureDialog", &CommandBuildTexture::isApplicable}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.dialog);
        ASSERT_TRUE(step.applicable(chunk));
        const auto start = std::chrono::steady_clock::now();
        const std::shared_ptr<AbstractCommand> command = createCommand(CommandType(step.type), ui);
        testing::internal::CaptureStdout();
        const bool ok = command->execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        ASSERT_TRUE(ui.messages.empty()) << ui.messages.front().text.toStdString();
        ASSERT_EQ(ui.dialogsShown.back(), step.dialog);
        std::cout << command->name().toStdString() << ": " << secondsSince(start) << " s" << std::endl;
    }
    // The accepted dialogs left their values as the next run's defaults.
    settings.sync();
    EXPECT_EQ(settings.value("main/match_downscale").toInt(), 1);
    EXPECT_EQ(settings.value("main/depth_downscale").toInt(), 4);
    EXPECT_EQ(settings.value("main/mesh_face_count_mode").toInt(), 2);
    EXPECT_EQ(settings.value("main/texture_size").toInt(), 4096);

    EXPECT_EQ(chunk->alignedCameraCount(), files.size());
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    ASSERT_TRUE(frame->denseCloud());
    EXPECT_GT(frame->denseCloud()->pointCount(), 10000u);
    const std::shared_ptr<MeshModel> model = frame->model();
    ASSERT_TRUE(model);
    const Mesh& mesh = model->mesh();
    const TexMesh& uvMesh = model->texMesh();
    ASSERT_GT(mesh.faces.size(), 1000u);
    ASSERT_EQ(uvMesh.texFaces.size(), mesh.faces.size());
    EXPECT_EQ(model->meta()->value("atlas/atlas_width", ""), "4096");
    EXPECT_EQ(model->meta()->value("atlas/atlas_mapping_mode", ""), "1");
    EXPECT_EQ(model->meta()->value("atlas/atlas_blend_mode", ""), "3");
    ASSERT_GE(model->textureCount(), 1u);
    std::vector<std::unique_ptr<image<unsigned char>>> pages;
    for (std::uint64_t i = 0; i < model->textureCount(); ++i) {
        ASSERT_TRUE(model->hasTexture(i)) << i;
        pages.emplace_back(model->texture(i)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
        ASSERT_TRUE(pages.back()) << "page " << i << " does not decode";
        ASSERT_EQ(pages.back()->width, 4096u);
        ASSERT_EQ(pages.back()->height, 4096u);
    }
    // Colour wherever a render samples the model: the texel under each face's UV centroid is
    // opaque (a face thinner than a texel may leave its centroid on a neighbour's texel).
    std::uint64_t transparent = 0;
    for (const MeshTexFace& tf : uvMesh.texFaces) {
        ASSERT_GE(tf.page, 0);
        ASSERT_LT(std::size_t(tf.page), pages.size());
        double u = 0, v = 0;
        for (int k = 0; k < 3; ++k) {
            u += uvMesh.texVertices[tf.texVertices[k]].u / 3;
            v += uvMesh.texVertices[tf.texVertices[k]].v / 3;
        }
        const auto x = std::uint64_t(std::clamp(u * 4096.0, 0.0, 4095.0));
        const auto y = std::uint64_t(std::clamp((1.0 - v) * 4096.0, 0.0, 4095.0));
        transparent += pages[std::size_t(tf.page)]->row(y)[x * 4 + 3] == 0 ? 1 : 0;
    }
    std::cout << mesh.faces.size() << " faces, " << frame->denseCloud()->pointCount() << " dense points, "
              << transparent << " centroid texels transparent; whole run " << secondsSince(started) << " s"
              << std::endl;
    EXPECT_LT(transparent, mesh.faces.size() / 100);
}

}  // namespace real_photo_processing_commands_test
