// The monstree photos' dense cloud exported as a tiled model in stages over two "lumak --node"
// processes: the file holds the same tiles as the local export of a copy of the project, by name
// and, within 1 %, by face count.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "exports/export_tasks.h"
#include "exports/tiled_model/tile_archive_test_util.h"
#include "network/jobs/tiled_export_job.h"
#include "network/real_photo_network_test_util.h"
#include "tasks/task_build_dense_cloud.h"

namespace real_photo_network_test {

// Runs matching, alignment and the dense cloud locally on one project, copies that project, then
// exports the original through a batch on the cluster and the copy in this process. Both exports
// start from the same saved cloud and use one pixel size, so a difference in tiles comes from the
// way the export was run. The two files are read back and compared node by node.
TEST_F(RealPhotoNetwork, TiledExportInStagesOnTwoNodesHasTheTilesOfTheLocalExport) {
    const std::vector<std::string> files = monstreePhotos(4);
    // The list is also empty when fewer than four photos exist, so a partial set skips too.
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    const fs::path root = dir_ / "root";
    fs::create_directories(root / "tiles");
    const std::string networkProject = (root / "tiles" / "project.lkx").string();
    ASSERT_TRUE(createProject(networkProject, files));
    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    TaskAlignCameras align;
    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    ASSERT_TRUE(runLocally(match, networkProject));
    ASSERT_TRUE(runLocally(align, networkProject));
    ASSERT_TRUE(runLocally(dense, networkProject));
    // Copied after the cloud is saved and before the batch runs, so nothing the network export
    // writes reaches the local side. This also creates the "local" folder that the local export
    // writes into.
    const std::string localProject = copyProjectFolder("tiles");

    // One pixel size on both sides: the local export derives its own from the photos.
    TaskExportModelTiles exportTiles;
    {
        const auto workspace = open(networkProject);
        ASSERT_TRUE(workspace);
        const auto chunk = workspace->chunk(0);
        ASSERT_TRUE(chunk->load());
        const auto cloud = chunk->frame()->denseCloud();
        ASSERT_TRUE(cloud && cloud->meta());
        exportTiles.pixel_size = network::jobs::tiles::exportPixelSize(
            0, chunk->frame()->frameBase()->transform().scale(), cloud->meta().get());
    }
    ASSERT_GT(exportTiles.pixel_size, 0);
    exportTiles.path = (root / "tiles" / "model.tls").string();
    exportTiles.network_distribute = true;
    std::vector<BatchTaskSpec> batch;
    {
        const auto workspace = open(networkProject);
        ASSERT_TRUE(workspace);
        // batchOf encodes the parameters here, so path, pixel size and network_distribute must be
        // set before this call.
        batch = batchOf(workspace, {&exportTiles});
    }
    LocalCluster cluster(root.string(), path("node1.log"), path("node2.log"));
    const int controlPort = cluster.controlPort;
    ASSERT_GT(controlPort, 0);
    testing::internal::CaptureStdout();
    const std::int32_t status = runBatch(controlPort, "tiles/project.lkx", batch);
    testing::internal::GetCapturedStdout();
    // runBatch also returns -1 when the batch does not start, and the last status seen after its
    // time limit; both fail here.
    ASSERT_EQ(status, 2) << "batch status";
    // The nodes ran the stages, not one whole export.
    std::string nodeLogs;
    // Either node may take a given stage, so the logs are searched as one text.
    for (const char* name : {"node1.log", "node2.log"}) {
        std::ifstream in(path(name));
        nodeLogs.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const char* line : {"scheduled ", "block saved in ", "textures saved in ", "writing "})
        EXPECT_NE(nodeLogs.find(line), std::string::npos) << line << "\n" << nodeLogs;
    bool leftover = false;
    std::error_code error;
    // With the error code, a missing .cache folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(root / "tiles" / ".cache", error))
        leftover = leftover || entry.path().filename() == "tiles";
    EXPECT_FALSE(leftover) << "cleanup removes the job folder";

    TaskExportModelTiles local;
    local.pixel_size = exportTiles.pixel_size;
    local.path = (dir_ / "local" / "model.tls").string();
    ASSERT_TRUE(runLocally(local, localProject));

    TileTree networkTree, localTree;
    tile_archive_test::NodeTiles networkTiles, localTiles;
    ASSERT_NO_FATAL_FAILURE(
        tile_archive_test::readTiledModelFile(exportTiles.path, networkTree, networkTiles));
    ASSERT_NO_FATAL_FAILURE(tile_archive_test::readTiledModelFile(local.path, localTree, localTiles));
    ASSERT_EQ(tile_archive_test::nodePaths(networkTree), tile_archive_test::nodePaths(localTree));
    // The loop below indexes both lists with the same k.
    ASSERT_EQ(networkTiles.size(), localTiles.size());
    std::size_t written = 0;
    for (std::size_t k = 0; k < localTiles.size(); ++k) {
        // Both entries are set or both are null, so the null check on the local one also covers
        // the network one.
        ASSERT_EQ(!networkTiles[k], !localTiles[k]) << k;
        if (!localTiles[k])
            continue;
        ++written;
        const double a = static_cast<double>(networkTiles[k]->mesh().faces.size());
        const double b = static_cast<double>(localTiles[k]->mesh().faces.size());
        // 5000 local faces allow 4950 to 5050; below 100 faces the counts must be equal.
        EXPECT_LE(std::fabs(a - b), 0.01 * b) << "tile " << k;
    }
    // Without this, two files with no meshes at all would pass.
    EXPECT_GE(written, 2u);
}

}  // namespace real_photo_network_test
