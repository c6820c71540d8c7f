/*
 * Checks the tiled export task in two parts: its parameters through an encode and decode round
 * trip, and a real export of a small rendered scene. The fixture renders the scene and sets small
 * tile and face values. The run then tries refused sizes first, a good export next, and removes
 * the dense cloud last because the earlier steps need it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "exports/export_tasks.h"
#include "exports/tiled_model_file.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/network_data_root.h"

namespace {

TEST(TaskExportModelTilesParams, DefaultsEncodeToNothingAndValuesRoundTrip) {
    TaskExportModelTiles task;
    TaskParams params;
    task.encodeParams(params);
    // The fields have rows in paramRows, yet a value equal to its default is left out; decoding
    // the empty set must then leave the defaults in place.
    EXPECT_TRUE(params.empty());
    task.decodeParams(params);
    EXPECT_EQ(task.tile_size, 256);
    EXPECT_EQ(task.lod_type, 1);
    EXPECT_EQ(task.face_size, 250);

    // The root has to stay set until decodeParams has run, because the stored path is relative to
    // it.
    setNetworkDataRoot("/data/root");
    task.path = "/data/root/out/model.tls";
    task.tile_size = 128;
    task.pixel_size = 0.05;
    task.build_lod = false;
    task.lod_type = 0;
    task.network_distribute = true;
    task.encodeParams(params);
    EXPECT_EQ(params.at("path").toString(), "out/model.tls");
    EXPECT_EQ(params.at("build_lod").toInt(), 0);
    TaskExportModelTiles back;
    back.decodeParams(params);
    setNetworkDataRoot("");
    EXPECT_EQ(back.path, task.path);
    EXPECT_EQ(back.tile_size, 128);
    EXPECT_EQ(back.pixel_size, 0.05);
    EXPECT_FALSE(back.build_lod);
    EXPECT_EQ(back.lod_type, 0);
    EXPECT_TRUE(back.network_distribute);
    EXPECT_EQ(params.count("face_size"), 0u);
}

class TaskExportModelTilesRun : public TempFolderTest {
protected:
    void SetUp() override {
        // The base comes first: the folders below are made inside dir_.
        TempFolderTest::SetUp();
        std::filesystem::create_directories(dir_ / "photos");
        scene_ = dense_testing::renderSceneWithTrueCloud((dir_ / "photos").string(), 80, 0.01, 0.1);
        task_.tile_size = 64;
        task_.pixel_size = 0.08;
        task_.face_size = 50;
        task_.path = path("model.tls");
    }
    dense_testing::RenderedScene scene_;
    TaskExportModelTiles task_;
};

TEST_F(TaskExportModelTilesRun, WritesAOneLevelModelWithoutLodAndRefusesBadTileSizes) {
    EXPECT_TRUE(task_.isApplicableToChunk(scene_.frame->chunk()));
    EXPECT_FALSE(task_.isApplicableToChunk(nullptr));

    // Zero, a negative value and one past the upper limit: both sides of the range 1 to
    // kMaxTileSize.
    for (int32_t size : {0, -64, TaskExportModelTiles::kMaxTileSize + 1}) {
        task_.tile_size = size;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task_.applyToFrame(scene_.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Invalid tile size: " + std::to_string(size) + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(task_.path));

    task_.tile_size = 64;
    task_.build_lod = false;
    task_.network_distribute = true;  // a local run ignores it
    testing::internal::CaptureStdout();
    const bool ok = task_.applyToFrame(scene_.frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    std::ifstream in(task_.path, std::ios::binary);
    TileTree tree;
    // readTileIndex prints the index size; a second capture keeps that out of the test output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readTileIndex(in, tree));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tree.levelCount, 1);
    EXPECT_EQ(tree.tileSizePixels, 64);

    // Without a dense cloud there is nothing to tile.
    scene_.frame->clearDenseCloud();
    EXPECT_FALSE(task_.isApplicableToChunk(scene_.frame->chunk()));
    EXPECT_FALSE(task_.applyToFrame(scene_.frame, nullptr));
}

}  // namespace
