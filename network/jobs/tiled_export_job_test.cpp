// The staged tiled model export run as the queue runs it, every declared stage after the one
// that declared it and each item on a job object of its own, on a small rendered scene; and the
// planning rules of its first stage.

#include "network/jobs/tiled_export_job.h"

#include <cmath>

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "exports/tiled_model/tile_archive_test_util.h"
#include "exports/tiled_model/tiled_model_export.h"
#include "foundation/imageio/image_io.h"
#include "network/stage_rules.h"
#include "processing/dense/testing/rendered_scene.h"

namespace tiled_export_job_test {

namespace fs = std::filesystem;
using network::jobs::IndexGroup;
using network::jobs::JobExportModelTiles;
namespace tiles = network::jobs::tiles;

// Reads the whole file unformatted, so archives and JPEG data compare byte for byte. A file that
// can't be opened gives an empty string, not an error.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A block's side in tiles is 4096 / tileSize rounded down to a power of two: 300 gives 13.65 and
// so 8. The 40-tile row is longer than the largest step, 16, so the first block is never cut short
// by the grid.
TEST(TiledExportPlanning, BlocksFollowTheTileSize) {
    const struct {
        std::int32_t tileSize;
        std::uint64_t step;
    } cases[] = {{256, 16}, {300, 8}, {1024, 4}, {2048, 2}, {4096, 1}};
    for (const auto& c : cases) {
        TileLevel level;
        level.nx = 40;
        level.ny = 1;
        level.nz = 1;
        const auto blocks = tiles::cutLevelBlocks({level}, c.tileSize);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(static_cast<std::uint64_t>(blocks[0].tiles.x1 - blocks[0].tiles.x0),
                  std::min<std::uint64_t>(c.step, 40))
            << c.tileSize;
    }
    // With 256-pixel tiles the step is 16. The single coarse tile makes one block, and the 20
    // tiles of the fine level split in x into 0..16 and 16..20, while y and z stay whole: three
    // blocks, the coarse level's first.
    TileLevel coarse, fine;
    coarse.nx = coarse.ny = coarse.nz = 1;
    fine.nx = 20;
    fine.ny = 5;
    fine.nz = 1;
    const auto blocks = tiles::cutLevelBlocks({coarse, fine}, 256);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].level, 0);
    const TileBlock& a = blocks[1].tiles;
    const TileBlock& b = blocks[2].tiles;
    EXPECT_EQ(blocks[1].level, 1);
    EXPECT_EQ((std::vector<int>{a.x0, a.x1, a.y0, a.y1, a.z0, a.z1}), (std::vector<int>{0, 16, 0, 5, 0, 1}));
    EXPECT_EQ((std::vector<int>{b.x0, b.x1, b.y0, b.y1, b.z0, b.z1}), (std::vector<int>{16, 20, 0, 5, 0, 1}));
}

// The group count is ceil(n / 20) up to 100: 45 keys give 3 groups of 15, and 2500 would give 125,
// so they are dealt into 100 groups of 25. With 21 keys the first group gets the odd one, 11
// against 10.
TEST(TiledExportPlanning, CamerasAreDealtIntoGroupsOfAboutTwenty) {
    const struct {
        int cameras;
        std::size_t groups, first;
    } cases[] = {{45, 3, 15}, {2500, 100, 25}, {20, 1, 20}, {21, 2, 11}, {0, 0, 0}};
    for (const auto& c : cases) {
        std::vector<std::int32_t> keys;
        // Keys are listed from high to low, so a group comes out ascending only if
        // partitionCameras sorts it. That also puts keys[0], the largest, at the back of group 0.
        for (int k = c.cameras - 1; k >= 0; --k)
            keys.push_back(k * 2);
        std::vector<IndexGroup> groups;
        tiles::partitionCameras(keys, 20, groups);
        ASSERT_EQ(groups.size(), c.groups) << c.cameras;
        if (c.groups == 0)
            continue;
        EXPECT_EQ(groups[0].size(), c.first) << c.cameras;
        EXPECT_TRUE(std::is_sorted(groups[0].begin(), groups[0].end()));
        // The first key of the list goes to group 0.
        EXPECT_EQ(groups[0].back(), keys[0]);
    }
}

// With no explicit size the result is scale x resolution / downscale: 0.002 / 4 = 0.0005, and
// twice that at chunk scale 2. An explicit 0.3 is returned as it is, without the chunk scale. A
// zero downscale or absent metadata gives 0, which callers must take as no size.
TEST(TiledExportPlanning, PixelSizeFromTheCloudAndDurationsWithinTheStage) {
    MetaData meta;
    meta.setValue("dense_cloud/resolution", "0.002");
    meta.setValue("dense_cloud/depth_downscale", "4");
    EXPECT_DOUBLE_EQ(tiles::exportPixelSize(0, 1, &meta), 0.0005);
    EXPECT_DOUBLE_EQ(tiles::exportPixelSize(0, 2, &meta), 0.001);
    EXPECT_EQ(tiles::exportPixelSize(0.3, 2, &meta), 0.3);
    meta.setValue("dense_cloud/depth_downscale", "0");
    EXPECT_EQ(tiles::exportPixelSize(0, 1, &meta), 0);
    EXPECT_EQ(tiles::exportPixelSize(0, 1, nullptr), 0);
    EXPECT_LE(tiles::kDownscaleDuration + tiles::kModelBlockDuration + tiles::kTextureBlockDuration +
                  tiles::kFinalizeDuration,
              100.0);
}

TEST(TiledExportPlanning, TheOutputStaysUnderTheRoot) {
    const std::string root = uniqueTestPath("tiles_root").string();
    fs::create_directories(root + "/out");
    std::string resolved;
    EXPECT_TRUE(tiles::confineOutputPath(root, root + "/out/model.tls", resolved));
    EXPECT_EQ(fs::path(resolved).filename(), "model.tls");
    EXPECT_TRUE(tiles::confineOutputPath(root, "out/model.tls", resolved));
    for (const std::string& bad :
         {root + "/../model.tls", std::string("/tmp/elsewhere.tls"), std::string("../x.tls"), std::string()})
        EXPECT_FALSE(tiles::confineOutputPath(root, bad, resolved)) << bad;
    // Links count by where they lead: into the root through a linked root, not out of it.
    const std::string outside = uniqueTestPath("tiles_outside").string();
    // The link inside the root leads to a real folder outside it, so a comparison of path text
    // alone would accept "escape/model.tls". The "_link" name beside the root is the opposite
    // case: its text differs from the root but it leads there.
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root + "/escape");
    fs::create_directory_symlink(root, root + "_link");
    EXPECT_FALSE(tiles::confineOutputPath(root, root + "/escape/model.tls", resolved));
    EXPECT_TRUE(tiles::confineOutputPath(root + "_link", root + "/out/model.tls", resolved));
    EXPECT_TRUE(tiles::confineOutputPath(root, root + "_link/out/model.tls", resolved));
    // Removing a link leaves the folder it leads to, so the root itself still has to be removed
    // below.
    fs::remove(root + "_link");
    fs::remove_all(outside);
    fs::remove_all(root);
}

// Runs single stages or the whole chain on a scene rendered anew for each test. dir_ serves as the
// root folder of the jobs, and its "cache" folder carries results from one stage to the next,
// since no job object outlives its stage.
class TiledExportJob : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fs::create_directories(dir_ / "photos");
        fs::create_directories(dir_ / "cache");
        // The scene of the local export's tests: two levels (1 and 2 x 1 x 1 tiles) of 64-pixel
        // pages; 4096-pixel tiles would make one block per tile, 64 gives one block per level.
        scene_ = dense_testing::renderSceneWithTrueCloud((dir_ / "photos").string(), 80, 0.01, 0.1);
    }
    // These four values must stay equal to those in the overload for the task below, as one test
    // compares the local export with the staged one tile by tile. The output path is left to the
    // caller.
    void settings(TiledModelExporter& e) const {
        e.lod_type = 1;
        e.tile_size = 64;
        e.pixel_size = 0.04;
        e.face_size = 50;
    }
    void settings(TaskExportModelTiles& t) const {
        t.lod_type = 1;
        t.tile_size = 64;
        t.pixel_size = 0.04;
        t.face_size = 50;
        t.path = path("distributed.tls");
        t.network_distribute = true;
    }

    // What one stage left behind: its result, its printed text, the stages it declared and, when
    // the job blamed the batch, the reason.
    struct StageRun {
        bool ok = false;
        std::string log;
        std::vector<SubtaskSpec> declared;
        std::string batchFault;  // the reason of a failure that lies with the batch
    };
    // Runs one item on a new job object, as a node would. Settings go straight into the task
    // instead of through encoded parameters, and change is applied after them so that a test can
    // override single values.
    StageRun runStage(const std::string& name, const TaskParams& params, std::uint64_t index,
                      const std::function<void(TaskExportModelTiles&)>& change = nullptr) {
        auto job = std::make_shared<NetworkJobParams>();
        job->setSubtask(name, params, index, 1);
        JobExportModelTiles stage(job, dir_.string());
        settings(stage.task());
        if (change)
            change(stage.task());
        StageRun run;
        // Standard output is captured around the stage alone. The capture has to end before
        // another begins, so nothing between the two calls may leave the function early.
        testing::internal::CaptureStdout();
        run.ok = stage.runStage(scene_.frame, name, index, path("cache"), nullptr);
        run.log = testing::internal::GetCapturedStdout();
        // The job adds its declarations and its fault to the shared parameters, which are read
        // here once the stage has returned.
        run.declared = job->subtasks();
        if (job->batchFault())
            run.batchFault = job->batchFaultReason();
        return run;
    }
    // Every stage from the first, as the queue runs them; the trace holds "<name> x<size>
    // (<duration>)" per declaration.
    bool runJob(std::string& trace, std::string& log) {
        // The queue is seeded with one unnamed stage of a single item, which runStage takes as
        // "initialize"; all later entries come from what the stages declare.
        std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
        for (std::size_t next = 0; next < pending.size(); ++next) {
            // Copied, not referenced: the push_back below can reallocate pending while this
            // entry's items are still running.
            const SubtaskSpec spec = pending[next];
            // Cleanup shows in the trace but is not run, since it would remove the cache files
            // that the tests read afterwards and that a repeated "finalize" needs.
            if (spec.name == "cleanup")
                break;
            for (std::int32_t i = 0; i < spec.size; ++i) {
                const StageRun run = runStage(spec.name, spec.params, static_cast<std::uint64_t>(i));
                log += run.log;
                if (!run.ok) {
                    trace += " FAILED " + spec.name;
                    return false;
                }
                for (const SubtaskSpec& d : run.declared) {
                    std::ostringstream line;
                    line << (trace.empty() ? "" : ", ") << d.name << " x" << d.size << " (" << d.duration
                         << ")";
                    trace += line.str();
                    pending.push_back(d);
                }
            }
        }
        return true;
    }

    dense_testing::RenderedScene scene_;
};

// Runs the stages, checks what they leave in the cache, then compares the written archive with
// that of a local export with the same settings, and last repeats the writing stage under other
// thread counts.
TEST_F(TiledExportJob, StagesGiveTheTilesOfTheLocalExportAtAnyThreadCount) {
    std::string trace, log;
    ASSERT_TRUE(runJob(trace, log)) << trace << "\n" << log;
    // The first four durations are the shares from the header and add up to 100. Two blocks, one
    // per level, give two items to both block stages.
    EXPECT_EQ(trace,
              "downscale x1 (42), buildModelBlock x2 (26), buildTextureBlock x2 (26), finalize x1 (6), "
              "cleanup x1 (1)");
    for (const char* line :
         {"initializing...\n", "selected ", "scheduled 1 downscale groups\n", "scheduled 2 model blocks\n",
          "scheduled 2 texture blocks\n", "block saved in ", "initializing selector... done in ",
          "loaded model blocks in ", "textures saved in ", "writing 2 tiles... done in "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The sizes pin the cache layouts: 300 bytes for a tree of two levels, and 64 for two blocks,
    // where an entry of 28 bytes is the level and six tile bounds of 4 bytes. A changed field must
    // be matched here.
    EXPECT_EQ(fs::file_size(path("cache/tree.dat")), 176u + 4u + 2u * 60u);
    EXPECT_EQ(fs::file_size(path("cache/blocks.dat")), 8u + 2u * 28u);
    // Each camera's pyramid: one picture per level, halved each time, indexed in an APP2 "MPF"
    // segment.
    const std::string pyramid = readBytes(path("cache/camera0.jpg"));
    // The marker takes two bytes and the segment length two more, so the identifier starts at app2
    // + 4. Its length is passed explicitly because the literal holds a NUL.
    const std::size_t app2 = pyramid.find(std::string("\xFF\xE2", 2));
    ASSERT_NE(app2, std::string::npos);
    EXPECT_EQ(pyramid.substr(app2 + 4, 4), std::string("MPF\0", 4));
    // Offsets inside the segment count from the TIFF header after the identifier. 8 header bytes,
    // a 2-byte entry count, the 12-byte version entry and 8 bytes of the next entry make 30, where
    // the image count's value begins; its low byte is enough for 2.
    EXPECT_EQ(static_cast<std::uint8_t>(pyramid[app2 + 8 + 30]), 2u);  // image count, little-endian
    // Sides are halved rounding up, so picture 0 is 80 x 60 and picture 1 is 40 x 30. The stream
    // is made anew for each picture, so that reading starts from the first byte.
    std::uint64_t width = 80, height = 60;
    for (int k = 0; k < 2; ++k) {
        std::istringstream in(pyramid, std::ios::binary);
        std::unique_ptr<image<unsigned char>> picture(
            loadImage<unsigned char>(in, 1, ChannelLayout::fromPreset(ChannelLayout::RGB), k));
        ASSERT_TRUE(picture) << k;
        EXPECT_EQ(picture->width, width) << k;
        EXPECT_EQ(picture->height, height) << k;
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    // Stages run inside the test's process, so a leftover partial file would carry this process
    // id.
    EXPECT_FALSE(fs::exists(path("distributed.tls.partial-" + std::to_string(::getpid()))));

    TiledModelExporter local;
    settings(local);
    local.path = path("local.tls");
    testing::internal::CaptureStdout();
    const bool exported = local.exportModelTiles(scene_.frame, nullptr);
    const std::string localLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(exported) << localLog;

    TileTree localTree, distributedTree;
    tile_archive_test::NodeTiles localTiles, distributedTiles;
    // A fatal assertion inside the helper only returns from the helper; the wrapper ends the test
    // too, before half-read trees are compared.
    ASSERT_NO_FATAL_FAILURE(tile_archive_test::readTiledModelFile(path("local.tls"), localTree, localTiles));
    ASSERT_NO_FATAL_FAILURE(
        tile_archive_test::readTiledModelFile(path("distributed.tls"), distributedTree, distributedTiles));
    EXPECT_EQ(tile_archive_test::nodePaths(distributedTree), tile_archive_test::nodePaths(localTree));
    ASSERT_EQ(distributedTiles.size(), localTiles.size());
    std::size_t written = 0;
    for (std::size_t k = 0; k < localTiles.size(); ++k) {
        // Compares only whether both nodes hold a tile. It must be fatal, as the lines below
        // dereference both pointers once the local one is known to be set.
        ASSERT_EQ(!distributedTiles[k], !localTiles[k]) << k;
        if (!localTiles[k])
            continue;
        ++written;
        EXPECT_EQ(distributedTiles[k]->mesh().faces.size(), localTiles[k]->mesh().faces.size()) << k;
        EXPECT_GT(distributedTiles[k]->textureCount(), 0u) << k;
    }
    // The two levels have 1 + 2 tiles. Without this check, two archives with no tiles at all would
    // pass the loop.
    EXPECT_GE(written, 3u);

    // The writing stage encodes side by side and appends in order: the same file at any count.
    const std::string first = readBytes(path("distributed.tls"));
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        // The stage can be repeated because its inputs are still in the cache, and it replaces the
        // output file of the run before.
        ASSERT_TRUE(runStage("finalize", {}, 0).ok);
        // Compared as a bool, so that a mismatch does not print two binary files into the test
        // log.
        EXPECT_TRUE(readBytes(path("distributed.tls")) == first) << threads << " threads";
    }
    // The OpenMP setting outlasts this test, so it is set back for those that follow in the
    // process.
    omp_set_num_threads(omp_get_num_procs());
}

// Spoils one input of "initialize" at a time and expects the exact message with no stage declared.
// Cases share one scene, so what a case changes on the chunk or cloud is put back before the next.
TEST_F(TiledExportJob, NothingToExportFailsWithItsLine) {
    const auto cloud = scene_.frame->denseCloud();
    // No point inside the region.
    Region far;
    identityMatrix3x3(far.rotation);
    far.center = {1000, 1000, 1000};
    far.size = {1, 1, 1};
    const Region kept = scene_.frame->frameBase()->region();
    scene_.chunk->setRegion(far);
    StageRun run = runStage("", {}, 0);
    scene_.chunk->setRegion(kept);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "initializing...\nno dense cloud points in the region\n");
    EXPECT_TRUE(run.declared.empty());

    // Zero asks for a size from the cloud's metadata; this cloud's metadata yields none, so
    // planning stops.
    run = runStage("", {}, 0, [](TaskExportModelTiles& t) { t.pixel_size = 0; });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "initializing...\nno usable pixel size\n");
    EXPECT_TRUE(run.declared.empty());

    run = runStage("", {}, 0, [](TaskExportModelTiles& t) { t.path = "/elsewhere/model.tls"; });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "initializing...\noutput path outside the root folder: /elsewhere/model.tls\n");

    // A name of another model format, which the tiles would pass for, is refused naming it.
    run = runStage("", {}, 0, [this](TaskExportModelTiles& t) { t.path = path("model.obj"); });
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log,
              "initializing...\ncan't export " + path("model.obj") +
                  ": the name's extension is not the export format's; give the name the extension .tls\n");
    EXPECT_TRUE(run.declared.empty());

    // A folder that is not there fails before anything is planned or declared.
    run = runStage("", {}, 0, [this](TaskExportModelTiles& t) { t.path = path("missing/model.tls"); });
    EXPECT_FALSE(run.ok);
    // The text between this beginning and the ending checked next is the temporary folder, which
    // differs from run to run; hence two partial checks.
    EXPECT_EQ(run.log.rfind("initializing...\ncan't create file: ", 0), 0u) << run.log;
    EXPECT_NE(run.log.find("missing/model.tls: No such file or directory\n"), std::string::npos) << run.log;
    EXPECT_TRUE(run.declared.empty());

    const std::string resolution = cloud->meta()->value("dense_cloud/resolution", "");
    // The resolution is required even though the settings give an explicit pixel size of 0.04.
    cloud->meta()->setValue("dense_cloud/resolution", "0");
    run = runStage("", {}, 0);
    cloud->meta()->setValue("dense_cloud/resolution", resolution);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "initializing...\nno dense cloud resolution\n");

    // A grid of more blocks than the job plans fails its planning as the batch's fault: every node
    // would cut the same grid. One block per 4096-pixel tile; a single layer of some 380 x 290.
    run = runStage("", {}, 0, [](TaskExportModelTiles& t) {
        // A tile spans 4096 x 2e-6 = 0.008192 units, and at this tile size a block is one tile.
        // About 380 x 290 = 110,200 blocks exceed the limit of 65,536.
        t.lod_type = 0;
        t.tile_size = 4096;
        t.pixel_size = 2e-6;
    });
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.log.find("\nToo many blocks: "), std::string::npos) << run.log;
    EXPECT_EQ(run.batchFault.rfind("Too many blocks: ", 0), 0u) << run.batchFault;
    EXPECT_NE(run.batchFault.find(" (at most 65536)"), std::string::npos) << run.batchFault;
    EXPECT_TRUE(run.declared.empty());
    // The folder is shared by all the cases so far, so being empty shows that none of these
    // refusals wrote a plan first.
    EXPECT_TRUE(fs::is_empty(path("cache")));

    // Comes last because the cloud is not put back.
    scene_.frame->setDenseCloud(nullptr);
    run = runStage("", {}, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "initializing...\nno dense cloud\n");
    EXPECT_TRUE(run.declared.empty());
    EXPECT_TRUE(fs::is_empty(path("cache")));
}

// With the project read, the server holds the block stages to the blocks of the chunk's region,
// whichever way the region turns: never fewer than the planning cuts from the points it holds.
TEST_F(TiledExportJob, TheServersBoundOnBlocksHoldsWhatThePlanningCuts) {
    matrix4d identity;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            identity(i, j) = i == j;
    const box3d cloud = scene_.frame->denseCloud()->boundsOf(identity, nullptr);
    const vector3d centre = 0.5 * (cloud.min + cloud.max);
    // No point of the cloud's box is farther from its centre than half the diagonal, so a cube
    // with the diagonal as its side holds the cloud however it is turned. The factor 1.01 keeps
    // points off the region's faces.
    const double diagonal =
        std::sqrt(std::pow(cloud.max.x - cloud.min.x, 2) + std::pow(cloud.max.y - cloud.min.y, 2) +
                  std::pow(cloud.max.z - cloud.min.z, 2));
    Region straight;
    identityMatrix3x3(straight.rotation);
    straight.center = centre;
    straight.size = 1.01 * (cloud.max - cloud.min);
    Region turned = straight;
    // A turn by 0.5 radians about z; the remaining elements keep the identity copied from
    // straight.
    const double c = std::cos(0.5), s = std::sin(0.5);
    turned.rotation(0, 0) = c;
    turned.rotation(1, 0) = s;
    turned.rotation(0, 1) = -s;
    turned.rotation(1, 1) = c;
    turned.size = {1.01 * diagonal, 1.01 * diagonal, 1.01 * diagonal};
    // A tile, and so a block, spans 4096 x 4e-5 = 0.16384 units: small enough for over 100 blocks,
    // yet under the planning limit.
    const auto many = [](TaskExportModelTiles& t) {
        t.lod_type = 0;
        t.tile_size = 4096;
        t.pixel_size = 4e-5;
    };
    for (const Region& region : {straight, turned}) {
        scene_.chunk->setRegion(region);
        const StageRun run = runStage("", {}, 0, many);
        ASSERT_TRUE(run.ok) << run.log;
        ASSERT_EQ(run.declared.size(), 4u);
        const SubtaskSpec& blocks = run.declared[1];
        ASSERT_EQ(blocks.name, "buildModelBlock");
        EXPECT_GT(blocks.size, 100);

        stage_rules::ScopeCounts counts;
        network::placeScopeRegion(*scene_.chunk->frameBase(), counts);
        ASSERT_TRUE(counts.placed);
        // The bound is worked out from encoded parameters, not from a task object, so the settings
        // used for planning are encoded from a second task. If the two differed, the counts would
        // not be comparable.
        TaskExportModelTiles task;
        settings(task);
        many(task);
        TaskParams params;
        task.encodeParams(params);
        stage_rules::boundBlocks("ExportModelTiles", params, counts);
        // A bound below the planned count would refuse a correct declaration. The factor of 8
        // keeps it from growing so loose that it bounds nothing.
        EXPECT_GE(counts.blocks, static_cast<std::uint64_t>(blocks.size));
        EXPECT_LT(counts.blocks, 8 * static_cast<std::uint64_t>(blocks.size));
        EXPECT_EQ(stage_rules::check("ExportModelTiles", "", run.declared, counts), "");
        std::vector<SubtaskSpec> more = run.declared;
        // One item past the bound in both block stages; the refusal names the model stage, which
        // is declared first.
        more[1].size = more[2].size = static_cast<std::int32_t>(counts.blocks + 1);
        EXPECT_EQ(stage_rules::check("ExportModelTiles", "", more, counts),
                  "ExportModelTiles runs at most " + std::to_string(counts.blocks) +
                      " buildModelBlock items for the chunk's region, not " +
                      std::to_string(counts.blocks + 1));
        // A pixel size the cloud gives is not read by the server: the cap holds then.
        stage_rules::ScopeCounts fromCloud = counts;
        // The largest value stands for no bound, so finding it unchanged shows that boundBlocks
        // wrote nothing.
        fromCloud.blocks = UINT64_MAX;
        params.erase("pixel_size");
        stage_rules::boundBlocks("ExportModelTiles", params, fromCloud);
        EXPECT_EQ(fromCloud.blocks, UINT64_MAX);
    }
}

TEST_F(TiledExportJob, StageFailuresKeepTheEarlierOutput) {
    ASSERT_TRUE(runStage("", {}, 0).ok);
    EXPECT_FALSE(runStage("nonsense", {}, 0).ok);
    // Planning made two blocks, numbered 0 and 1, so 2 is the first index past the end.
    StageRun run = runStage("buildTextureBlock", {}, 2);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "out of range group id\n");
    run = runStage("buildModelBlock", {}, 2);
    EXPECT_EQ(run.log, "can't load block\n");

    // Block files missing: finalize fails and the user's earlier file stays whole.
    std::ofstream(path("distributed.tls")) << "earlier";
    // The stream above was a temporary, closed at the end of its statement, so "earlier" is
    // already on disk when the stage starts.
    run = runStage("finalize", {}, 0);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.log, "can't load model block: " + path("cache") + "/block0.dat\n");
    EXPECT_EQ(readBytes(path("distributed.tls")), "earlier");
    EXPECT_TRUE(run.declared.empty());
    // A block reaching past its level's grid, or naming a level the tree lacks, is refused
    // before it sizes or indexes anything.
    std::vector<tiles::LevelBlock> blocks;
    ASSERT_TRUE(tiles::loadTileBlocks(path("cache/blocks.dat"), blocks));
    ASSERT_EQ(blocks.size(), 2u);
    // Bounds are listed as the three lows, then the three highs. Level 1 is 2 x 1 x 1 tiles, so a
    // high x of 3 lies past it; level 2 does not exist, as the tree has levels 0 and 1.
    for (const auto& broken :
         {tiles::LevelBlock{1, {0, 0, 0, 3, 1, 1}}, tiles::LevelBlock{2, {0, 0, 0, 1, 1, 1}}}) {
        // The broken entry is at position 1, which is why the stages below run with index 1.
        blocks[1] = broken;
        ASSERT_TRUE(tiles::saveTileBlocks(blocks, path("cache/blocks.dat")));
        for (const char* stage : {"buildModelBlock", "buildTextureBlock", "finalize"})
            EXPECT_EQ(runStage(stage, {}, 1).log, "out of range level\n") << stage;
    }
    // The block list still holds a broken entry, so this message also shows that a missing tree is
    // reported before the blocks are checked.
    fs::remove(path("cache/tree.dat"));
    EXPECT_EQ(runStage("finalize", {}, 0).log, "can't load tree\n");
}

}  // namespace tiled_export_job_test
