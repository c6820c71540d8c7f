// The monstree photos through network processing as a user runs it: a "lumak --server" process,
// two "lumak --node --root" processes on this machine, and a batch of photo matching and camera
// alignment sent through the control client, the matching distributed in stages over the nodes.
// The project the nodes saved must hold the same tie points and cameras, bit for bit, as a copy
// on which the same tasks ran locally, though the first node runs the scalar forms of every kernel
// and the second and the local run the widest vector forms the processor has; a copy whose alignment was staged too must align the same
// cameras at the same places. A dense cloud built in stages over the nodes must match the local
// one in point count and bounds.

#include "network/real_photo_network_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/oc3_file.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/workspace.h"
#include "network/control_client.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_project.h"

namespace real_photo_network_test {

namespace fs = std::filesystem;

// The camera's centre in the chunk's world frame.
vector3d worldCentre(const Chunk& chunk, const CameraBase& camera) {
    const matrix4d M = chunk.frameBase()->transform().matrix();
    const matrix4d& T = camera.transform();
    vector3d world;
    for (int r = 0; r < 3; ++r) {
        world[r] = M(r, 3);
        for (int c = 0; c < 3; ++c)
            world[r] += M(r, c) * T(c, 3) / T(3, 3);
    }
    return world;
}

TEST_F(RealPhotoNetwork, MatchAndAlignOnTwoNodeProcessesGiveTheCamerasOfALocalRun) {
    const std::vector<std::string> files = monstreePhotos(4);
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    // An unpacked project keeps its chunks beside its file: one folder each. "network" aligns
    // on one node, "staged" spreads the alignment over the nodes too.
    const fs::path root = dir_ / "root";
    const std::string networkProject = (root / "network" / "project.lkx").string();
    const std::string stagedProject = (root / "staged" / "project.lkx").string();
    const std::string localProject = (dir_ / "local" / "project.lkx").string();
    fs::create_directories(root / "network");
    fs::create_directories(root / "staged");
    fs::create_directories(dir_ / "local");
    ASSERT_TRUE(createProject(networkProject, files));
    ASSERT_TRUE(createProject(stagedProject, files));
    ASSERT_TRUE(createProject(localProject, files));

    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    // Only the nodes read it: the local run below matches and aligns in one go.
    match.network_distribute = true;
    TaskAlignCameras align;
    TaskAlignCameras stagedAlign;
    stagedAlign.network_distribute = true;
    std::vector<BatchTaskSpec> batch;
    std::vector<BatchTaskSpec> stagedBatch;
    {
        const auto workspace = open(networkProject);
        ASSERT_TRUE(workspace);
        batch = batchOf(workspace, {&match, &align});
        const auto staged = open(stagedProject);
        ASSERT_TRUE(staged);
        stagedBatch = batchOf(staged, {&match, &stagedAlign});
    }

    // The first node runs alone until it is killed in the middle of an item; the second then
    // takes the work up, and the results must not show it. The first is held to the scalar forms
    // of the kernels, as a node of an older processor would take the narrower ones: the result
    // must not show that either.
    LocalCluster cluster(root.string(), path("node1.log"), path("node2.log"), false, {"LUMAK_CPU_FEATURES=0"});
    const int controlPort = cluster.controlPort;
    ASSERT_GT(controlPort, 0);

    ControlClient client;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(client.connect("127.0.0.1", controlPort));
    // Paths travel relative to the nodes' root. The client polls as the progress dialog does,
    // until each batch ends.
    bool killed = false;
    std::int32_t killedBatch = -1;
    for (const auto& [project, tasks] : {std::make_pair("network/project.lkx", &batch),
                                         std::make_pair("staged/project.lkx", &stagedBatch)}) {
        const std::int32_t id = client.createBatch(project, *tasks);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(client.resumeBatch(id));
        ControlClient::BatchStatus status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
        while (client.getBatchStatus(id, status) && status.status != 2 && status.status != 4 &&
               std::chrono::steady_clock::now() < deadline) {
            ControlClient::NodeList nodes;
            if (!killed && client.listNodes(nodes) && nodes.size() == 1 && nodes[0].batchId == id &&
                nodes[0].progress > 0.0 && nodes[0].progress < 100.0) {
                cluster.killFirstNode();
                cluster.startSecondNode();
                killed = true;
                killedBatch = id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 200 : 10));
        }
        ASSERT_EQ(status.status, 2) << project << ": batch status " << status.status;
        ASSERT_EQ(status.tasks.size(), 2u);
        ASSERT_TRUE(killed) << "the first node finished every item before it could be killed";
    }
    // The killed node's item came back once and ran again on the second node.
    ControlClient::BatchStatus killedStatus;
    ASSERT_TRUE(client.getBatchStatus(killedBatch, killedStatus));
    std::int32_t failures = 0;
    for (const ControlClient::TaskStatus& task : killedStatus.tasks)
        failures += task.nodesFailed;
    EXPECT_EQ(failures, 1);
    client.disconnect();
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(runLocally(match, localProject));
    ASSERT_TRUE(runLocally(align, localProject));

    const auto network = open(networkProject);
    const auto staged = open(stagedProject);
    const auto local = open(localProject);
    ASSERT_TRUE(network && staged && local);
    const auto networkChunk = network->chunk(0);
    const auto stagedChunk = staged->chunk(0);
    const auto localChunk = local->chunk(0);
    ASSERT_TRUE(networkChunk->load());
    ASSERT_TRUE(stagedChunk->load());
    ASSERT_TRUE(localChunk->load());
    EXPECT_EQ(networkChunk->alignedCameraCount(), files.size());
    EXPECT_EQ(stagedChunk->alignedCameraCount(), files.size());
    // The staged matching joined the same tracks with the same colours and projections.
    const auto networkCloud = networkChunk->frame()->pointCloud();
    const auto localCloud = localChunk->frame()->pointCloud();
    ASSERT_TRUE(networkCloud && localCloud);
    ASSERT_TRUE(networkCloud->tracks() && localCloud->tracks());
    const auto& networkTracks = networkCloud->tracks()->records();
    const auto& localTracks = localCloud->tracks()->records();
    ASSERT_GT(localTracks.size(), 100u);
    ASSERT_EQ(networkTracks.size(), localTracks.size());
    EXPECT_EQ(
        std::memcmp(networkTracks.data(), localTracks.data(), localTracks.size() * sizeof(localTracks[0])),
        0);
    EXPECT_EQ(networkCloud->cameraKeys(), localCloud->cameraKeys());
    for (const std::int32_t key : localCloud->cameraKeys()) {
        const auto networkPart = networkCloud->projections(key);
        const auto localPart = localCloud->projections(key);
        ASSERT_TRUE(networkPart && localPart) << key;
        const auto& a = networkPart->records();
        const auto& b = localPart->records();
        ASSERT_EQ(a.size(), b.size()) << key;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(b[0])), 0) << key;
    }
    // Aligned whole on a node: the local cameras bit for bit. Aligned in stages: the same
    // cameras aligned, centres within 1 % of the spread of the local ones.
    const auto networkCameras = networkChunk->cameras();
    const auto stagedCameras = stagedChunk->cameras();
    const auto localCameras = localChunk->cameras();
    ASSERT_EQ(networkCameras.size(), localCameras.size());
    ASSERT_EQ(stagedCameras.size(), localCameras.size());
    double spread = 0;
    for (const auto& a : localCameras)
        for (const auto& b : localCameras) {
            const vector3d d = worldCentre(*localChunk, *a) - worldCentre(*localChunk, *b);
            spread = std::max(spread, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
        }
    ASSERT_GT(spread, 0.0);
    for (std::size_t i = 0; i < networkCameras.size(); ++i) {
        EXPECT_EQ(networkCameras[i]->label(), localCameras[i]->label());
        EXPECT_EQ(networkCameras[i]->aligned(), localCameras[i]->aligned());
        EXPECT_EQ(std::memcmp(networkCameras[i]->transform().data(), localCameras[i]->transform().data(),
                              16 * sizeof(double)),
                  0)
            << networkCameras[i]->label();
        EXPECT_EQ(stagedCameras[i]->label(), localCameras[i]->label());
        ASSERT_EQ(stagedCameras[i]->aligned(), localCameras[i]->aligned()) << stagedCameras[i]->label();
        const vector3d d =
            worldCentre(*stagedChunk, *stagedCameras[i]) - worldCentre(*localChunk, *localCameras[i]);
        EXPECT_LT(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.01 * spread) << stagedCameras[i]->label();
    }
}

TEST_F(RealPhotoNetwork, DenseCloudInStagesOnTwoNodesMatchesTheLocalCloud) {
    const std::vector<std::string> files = monstreePhotos(4);
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    // Aligned once; the copy keeps the same cameras for the local build.
    const fs::path root = dir_ / "root";
    fs::create_directories(root / "dense");
    const std::string networkProject = (root / "dense" / "project.lkx").string();
    ASSERT_TRUE(createProject(networkProject, files));
    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 10000;
    TaskAlignCameras align;
    ASSERT_TRUE(runLocally(match, networkProject));
    ASSERT_TRUE(runLocally(align, networkProject));
    const std::string localProject = copyProjectFolder("dense");

    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    dense.network_distribute = true;
    std::vector<BatchTaskSpec> batch;
    {
        const auto workspace = open(networkProject);
        ASSERT_TRUE(workspace);
        batch = batchOf(workspace, {&dense});
    }
    LocalCluster cluster(root.string(), path("node1.log"), path("node2.log"));
    const int controlPort = cluster.controlPort;
    ASSERT_GT(controlPort, 0);
    testing::internal::CaptureStdout();
    const std::int32_t status = runBatch(controlPort, "dense/project.lkx", batch);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 2) << "batch status";

    TaskBuildDenseCloud local;
    local.downscale = 8;
    ASSERT_TRUE(runLocally(local, localProject));

    const auto network = open(networkProject);
    const auto copy = open(localProject);
    ASSERT_TRUE(network && copy);
    const auto networkChunk = network->chunk(0);
    const auto localChunk = copy->chunk(0);
    ASSERT_TRUE(networkChunk->load() && localChunk->load());
    const auto networkCloud = networkChunk->frame()->denseCloud();
    const auto localCloud = localChunk->frame()->denseCloud();
    ASSERT_TRUE(networkCloud && localCloud);
    EXPECT_FALSE(fs::exists(root / "dense" / ".cache" / std::to_string(networkChunk->key()) /
                            std::to_string(networkChunk->frame()->key()) / "dense"))
        << "cleanup removes the job folder";
    DenseOctree a, b;
    ASSERT_TRUE(a.open(networkCloud->path())) << networkCloud->path();
    ASSERT_TRUE(b.open(localCloud->path())) << localCloud->path();
    // Points and their bounds as the files decode them (the cell of each point in its node's
    // grid); a local file's stored bounds come from the points before quantisation, so the
    // decoded ones are what both sides share.
    struct Decoded {
        std::uint64_t points = 0;
        box3d bounds = box3d::empty();
    };
    const auto decode = [](DenseOctree& octree, Decoded& out) {
        for (DenseOctreeCursor cursor(octree); cursor.isValid(); cursor.next()) {
            NodePoints points;
            ASSERT_TRUE(octree.readNode(cursor.node(), points));
            out.points += points.classes.size();
            for (std::size_t k = 0; k < points.classes.size(); ++k)
                for (int axis = 0; axis < 3; ++axis) {
                    const double v =
                        points.minimum[axis] +
                        points.positions[3 * k + static_cast<std::size_t>(axis)] * points.cellSize[axis];
                    out.bounds.min[axis] = std::min(out.bounds.min[axis], v);
                    out.bounds.max[axis] = std::max(out.bounds.max[axis], v);
                }
        }
        octree.close();
    };
    Decoded joined, built;
    decode(a, joined);
    decode(b, built);
    ASSERT_GT(built.points, 1000u);
    EXPECT_LE(std::fabs(static_cast<double>(joined.points) - static_cast<double>(built.points)),
              0.01 * static_cast<double>(built.points))
        << joined.points << " points against " << built.points;
    const vector3d cell = b.cellSize();
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_LE(std::fabs(joined.bounds.min[axis] - built.bounds.min[axis]), cell[axis]) << axis;
        EXPECT_LE(std::fabs(joined.bounds.max[axis] - built.bounds.max[axis]), cell[axis]) << axis;
        // The joiner stores the bounds of what it wrote.
        EXPECT_DOUBLE_EQ(a.bounds.min[axis], joined.bounds.min[axis]) << axis;
        EXPECT_DOUBLE_EQ(a.bounds.max[axis], joined.bounds.max[axis]) << axis;
    }
}

}  // namespace real_photo_network_test
