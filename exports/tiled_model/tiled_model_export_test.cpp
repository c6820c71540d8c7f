#include "exports/tiled_model/tiled_model_export.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "exports/tiled_model_file.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The working folders "<name>.cache-*" inside folder.
std::vector<fs::path> cacheFolders(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(name + ".cache-", 0) == 0)
            out.push_back(entry.path());
    return out;
}

class TiledModelExport : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        fs::create_directories(dir_ / "photos");
        // Small photos and a coarse claimed resolution: two levels (1 and 2 x 1 x 1 tiles) of
        // 64-pixel pages, quick under the sanitizers.
        scene_ = dense_testing::renderSceneWithTrueCloud((dir_ / "photos").string(), 80, 0.01, 0.1);
        exporter_.lod_type = 1;
        exporter_.tile_size = 64;
        exporter_.pixel_size = 0.04;
        exporter_.face_size = 50;
    }

    bool run(const std::string& path, std::string* log = nullptr) {
        exporter_.path = path;
        testing::internal::CaptureStdout();
        const bool ok = exporter_.exportModelTiles(scene_.frame, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (log)
            *log = out;
        return ok;
    }

    dense_testing::RenderedScene scene_;
    TiledModelExporter exporter_;
};

}  // namespace

TEST_F(TiledModelExport, EveryIndexedTileIsATileRecordAndTheWorkingFolderGoes) {
    // A folder of the user's beside the output is not the export's to remove.
    fs::create_directories(dir_ / ".cache");
    std::ofstream(path(".cache/keep")) << "user data";
    std::string first;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        std::string log;
        ASSERT_TRUE(run(path("model.tls"), &log)) << log;
        EXPECT_NE(log.find("grid: 2x1x1 (2 levels)"), std::string::npos) << log;
        EXPECT_TRUE(cacheFolders(dir_, "model.tls").empty());
        const std::string bytes = readFile(path("model.tls"));
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << "differs at " << threads << " threads";
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(readFile(path(".cache/keep")), "user data");

    std::ifstream in(path("model.tls"), std::ios::binary);
    TileTree index;
    ASSERT_TRUE(readTileIndex(in, index));
    EXPECT_EQ(index.levelCount, 2);
    EXPECT_EQ(index.tileSizePixels, 64);
    EXPECT_FALSE(index.box.isEmpty());
    ASSERT_GE(index.nodes.size(), 2u);
    EXPECT_EQ(index.nodes[0].parent, -1);  // one tree under the coarsest tile
    size_t tiles = 0, textured = 0;
    for (size_t k = 0; k < index.nodes.size(); ++k) {
        if (index.sizes[k] == 0)
            continue;
        ++tiles;
        ASSERT_LE(index.offsets[k] + index.sizes[k], first.size());
        EXPECT_EQ(first.substr(index.offsets[k], 4), "TILE") << k;
        const std::string tile = first.substr(index.offsets[k], index.sizes[k]);
        textured += tile.find("TIMG") != std::string::npos;
    }
    EXPECT_GE(tiles, 3u);
    EXPECT_EQ(textured, tiles);
    // The index's matrix takes tile coordinates back into the chunk: the written box holds the
    // scene's box top (z = 0.7) somewhere inside.
    const vector3d top =
        transformPointProjective(index.matrix, vector3d{index.box.max.x, index.box.max.y, index.box.max.z});
    EXPECT_NEAR(top.z, 0.7, 0.15);
}

TEST_F(TiledModelExport, BlocksSolvedSideBySideGiveTheTilesAndTheLogOfOneAfterAnother) {
    // One tile per block: the finest level's two tiles are two blocks, solved side by side at 3
    // threads and one after another at 1.
    exporter_.block_pixels = exporter_.tile_size;
    // The log without its timings.
    const std::regex seconds("[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)? ?(s|sec)\\b|\tEvaluated[^\n]*\n");
    std::string firstBytes, firstLog;
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        std::string log;
        ASSERT_TRUE(run(path("model.tls"), &log)) << log;
        EXPECT_EQ(omp_get_max_threads(), threads);
        log = std::regex_replace(log, seconds, "_ sec");
        const std::string bytes = readFile(path("model.tls"));
        if (firstBytes.empty()) {
            firstBytes = bytes;
            firstLog = log;
        }
        EXPECT_TRUE(bytes == firstBytes) << "differs at " << threads << " threads";
        EXPECT_EQ(log, firstLog);
    }
    omp_set_num_threads(omp_get_num_procs());
    // Each block's surface is solved on its own.
    size_t solves = 0;
    for (size_t at = firstLog.find("Tree depth"); at != std::string::npos;
         at = firstLog.find("Tree depth", at + 1))
        ++solves;
    EXPECT_EQ(solves, 3u) << firstLog;  // the coarse level's one block and the finest level's two
}

TEST_F(TiledModelExport, AFailedExportKeepsItsWorkingFolderAndNoPartialFile) {
    ASSERT_TRUE(run(path("whole.tls")));
    const std::uintmax_t whole = fs::file_size(dir_ / "whole.tls");
    std::ofstream(path("full.tls")) << "an earlier export";
    // The disk fills at half the file: a file-size limit whose signal is ignored, so that the
    // write fails as on a full disk. (In this process: OpenMP does not survive a fork.)
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = static_cast<rlim_t>(whole / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string log;
    const bool ok = run(path("full.tls"), &log);
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("\ncan't write tile\n"), std::string::npos) << log;
    EXPECT_EQ(readFile(path("full.tls")), "an earlier export");
    const auto kept = cacheFolders(dir_, "full.tls");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(fs::is_empty(kept[0]));  // the camera pyramids
    // Nothing else beside it: the staged file went with the failure.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_))
        entries += entry.path().filename().string().rfind(".full.tls", 0) == 0;
    EXPECT_EQ(entries, 0u);
}

TEST_F(TiledModelExport, AFolderThatCannotBeWrittenIsReportedWithThePath) {
    std::ofstream(path("plain")) << "a file, not a folder";
    const std::string target = path("plain") + "/model.tls";
    std::string log;
    EXPECT_FALSE(run(target, &log));
    EXPECT_EQ(log.substr(log.find("can't")), "can't create file: " + target + ": Not a directory\n");
}

TEST_F(TiledModelExport, AWorkingFolderThatCannotBeMadeFailsTheExport) {
    // The output's name fits a file name; with ".cache-XXXXXX" it does not.
    const std::string name(250, 'm');
    std::string log;
    EXPECT_FALSE(run(path(name), &log));
    EXPECT_NE(log.find("can't create working folder: " + path(name) + ".cache-XXXXXX\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("preprocessing"), std::string::npos);
}

TEST_F(TiledModelExport, ABareFileNameExportsIntoTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    std::string log;
    const bool ok = run("bare.tls", &log);
    fs::current_path(before);
    ASSERT_TRUE(ok) << log;
    EXPECT_GT(fs::file_size(dir_ / "bare.tls"), 16u);
    EXPECT_TRUE(cacheFolders(dir_, "bare.tls").empty());
}

TEST_F(TiledModelExport, ARegionWithoutPointsIsRefused) {
    Region away = scene_.frame->frameBase()->region();
    away.center = {50, 50, 50};
    scene_.chunk->setRegion(away);
    std::string log;
    EXPECT_FALSE(run(path("empty.tls"), &log));
    EXPECT_EQ(log, "no dense cloud points in the region\n");
    EXPECT_FALSE(fs::exists(path("empty.tls")));
    EXPECT_TRUE(cacheFolders(dir_, "empty.tls").empty());
}

// The stored resolution sets the sampling distance of every level: without a finite positive one
// nothing is written.
TEST_F(TiledModelExport, ACloudWithoutAUsableResolutionIsRefused) {
    for (const char* resolution : {"", "0", "-0.1", "nan", "inf"}) {
        SCOPED_TRACE(resolution);
        scene_.frame->denseCloud()->meta()->setValue("dense_cloud/resolution", resolution);
        EXPECT_FALSE(run(path("refused.tls")));
        EXPECT_FALSE(fs::exists(path("refused.tls")));
        EXPECT_TRUE(cacheFolders(dir_, "refused.tls").empty());
    }
}

TEST(TileExportFrame, AGeoreferencedChunkIsExportedEastNorthUpAtTheModel) {
    const auto chunk = Chunk::create();
    ChunkTransform transform;
    transform.storedTranslation = {6378137, 0, 0};  // on the equator at longitude 0
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk->setTransform(transform);
    chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    const matrix4d M = tileExportFrame(*chunk->frameBase());
    const vector3d o = transformPointProjective(M, vector3d{0, 0, 0});
    const auto along = [&](const vector3d& d) { return transformPointProjective(M, d) - o; };
    const vector3d east = along({0, 1, 0}), north = along({0, 0, 1}), up = along({1, 0, 0});
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(east[a], a == 0 ? 1 : 0, 1e-9) << a;
        EXPECT_NEAR(north[a], a == 1 ? 1 : 0, 1e-9) << a;
        EXPECT_NEAR(up[a], a == 2 ? 1 : 0, 1e-9) << a;
    }

    // Without a complete transform, or in a local system, the chunk transform alone.
    transform.scaleSet = false;
    chunk->setTransform(transform);
    const matrix4d plain = tileExportFrame(*chunk->frameBase());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(plain.m[i], transform.matrix().m[i]) << i;
    transform.scaleSet = true;
    chunk->setTransform(transform);
    const CoordinateSystem localSystem = CoordinateSystem::fromEpsg(0);
    ASSERT_TRUE(localSystem.isLocal());
    chunk->setCrs(localSystem);
    const matrix4d local = tileExportFrame(*chunk->frameBase());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(local.m[i], transform.matrix().m[i]) << i;
}
