// The point cloud export task: tiles over a cloud of known extent, refused tile sizes, formats
// by extension, the parameter map and errors that pass through unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/georeference_test_util.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "exports/export_tasks.h"
#include "formats/points/point_export_random_cloud.h"
#include "formats/points/point_export_test_clouds.h"
#include "foundation/progress.h"
#include "processing/dense/testing/rendered_scene.h"
#include "tasks/task_build_dense_cloud.h"

namespace point_task_test {

namespace fs = std::filesystem;
using point_export_test::packed;

// Points over x 0..250, y 0..100, z 0..10 (unit cells, one leaf): (250, 100) on the edge between
// the last two rows of 100 x 50 tiles, (100, 50) on an inner corner of four tiles.
std::shared_ptr<DenseCloud> spreadCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    const std::vector<DensePoint> points = {packed(0, 0, 0, 1, 1, 2, 3),    packed(50, 25, 5, 1, 1, 2, 3),
                                            packed(120, 10, 3, 1, 1, 2, 3), packed(150, 75, 5, 1, 1, 2, 3),
                                            packed(210, 60, 5, 1, 1, 2, 3), packed(250, 100, 10, 1, 1, 2, 3),
                                            packed(100, 50, 5, 1, 1, 2, 3)};
    cloud->points().insert(cloud->points().end(), points.begin(), points.end());
    cloud->insertNode("", 0, 0);
    cloud->insertNode(std::string(1, '\0'), 0, points.size());
    cloud->setHasColors(true);
    cloud->updatePointCount();
    return cloud;
}

std::size_t lineCount(const fs::path& path) {
    std::ifstream in(path);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += !line.empty();
    return n;
}

struct ThrowingProgress : ProgressCallback {
    void progress(double) override { throw std::runtime_error("disk gone"); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

struct LastProgress : ProgressCallback {
    double last = -1;
    void progress(double percent) override { last = percent; }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

class PointTaskScene : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumak_point_tasks_" + std::to_string(::getpid()) + "_" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        frame->setDenseCloud(spreadCloud());
    }
    void TearDown() override { fs::remove_all(folder); }
    std::size_t fileCount() const {
        return std::size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    TaskExportPoints tiledTask() const {
        TaskExportPoints task;
        task.format = 4;
        task.path = (folder / "stem.xyz").string();
        task.write_tiles = true;
        task.tile_width = 100;
        task.tile_height = 50;
        return task;
    }

    fs::path folder;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
};

TEST_F(PointTaskScene, TilesCoverTheCloudInAGridOfNamedFiles) {
    TaskExportPoints task = tiledTask();
    // Points per tile [row][column]: a point on a shared edge lies in the tile above and to the
    // right of it only, the last row and column close on the cloud; empty tiles get no file.
    const std::size_t expected[3][3] = {{2, 1, 0}, {0, 2, 1}, {0, 0, 1}};
    const auto expectTiles = [&] {
        LastProgress progress;
        testing::internal::CaptureStdout();
        const bool written = task.applyToFrame(frame, &progress);
        ASSERT_EQ(testing::internal::GetCapturedStdout(), "exporting 9 blocks (3x3)\n");
        ASSERT_TRUE(written);
        EXPECT_EQ(progress.last, 100);
        EXPECT_EQ(fileCount(), 5u);
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                const fs::path tile =
                    folder / ("stem-" + std::to_string(k) + "-" + std::to_string(j) + ".xyz");
                EXPECT_EQ(fs::exists(tile), expected[j][k] > 0) << tile;
                if (expected[j][k] > 0) {
                    EXPECT_EQ(lineCount(tile), expected[j][k]) << tile;
                }
            }
    };
    expectTiles();
    // A region whose faces pass through the outermost points keeps them all.
    Region box;
    for (int i = 0; i < 3; ++i)
        box.rotation(i, i) = 1;
    box.center = vector3d(125, 50, 5);
    box.size = vector3d(250, 100, 10);
    chunk->frameBase()->setRegion(box);
    fs::remove_all(folder);
    fs::create_directories(folder);
    expectTiles();
    chunk->frameBase()->setRegion(Region());

    // Metres in a geographic output: the same grid, the tile sizes turned into degrees (taken as
    // degrees they would make one tile).
    fs::remove_all(folder);
    fs::create_directories(folder);
    placeOnGlobe(*chunk, 10, 45, 100);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    task.coordinates = wgs84;
    task.tile_height = 45;  // 50 m would put the top edge on the last points, up to the 0.1° chords
    testing::internal::CaptureStdout();
    const bool geographic = task.applyToFrame(frame, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exporting 9 blocks (3x3)\n");
    EXPECT_TRUE(geographic);
}

// The lines of the files in the folder whose names start with `stem`, sorted.
std::vector<std::string> sortedLines(const fs::path& folder, const std::string& stem) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(stem, 0) != 0)
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A cloud of many points, whose level-of-detail box lies inside the points, exported in tiles and
// as one file in local, geographic and projected output: the tiles hold every line of the one
// file exactly once, with a region whose faces pass through the extreme points and without.
TEST_F(PointTaskScene, TilesHoldExactlyThePointsOfOneFile) {
    frame->setDenseCloud(point_export_test::randomBlockCloud(20000, 7));
    placeOnGlobe(*chunk, 9, 45, 100);
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    Region region;
    region.rotation = matrix3d();
    for (int i = 0; i < 3; ++i)
        region.rotation(i, i) = 1;
    region.center = vector3d(40, 55, 5);
    region.size = vector3d(50, 60, 20);
    for (const char* system : {"LOCAL", "EPSG::4326", "EPSG::32632"})
        for (const bool cropped : {false, true}) {
            SCOPED_TRACE(std::string(system) + (cropped ? " in a region" : ""));
            chunk->frameBase()->setRegion(cropped ? region : Region());
            fs::remove_all(folder);
            fs::create_directories(folder);
            TaskExportPoints task = tiledTask();
            if (std::string(system) != "LOCAL")
                task.coordinates = CoordinateSystem::fromString(system);
            task.tile_width = task.tile_height = 30;
            task.path = (folder / "one.xyz").string();
            task.write_tiles = false;
            ASSERT_TRUE(task.applyToFrame(frame, nullptr));
            const std::vector<std::string> whole = sortedLines(folder, "one");
            ASSERT_GT(whole.size(), cropped ? 5000u : 19000u);
            task.path = (folder / "tile.xyz").string();
            task.write_tiles = true;
            testing::internal::CaptureStdout();
            const bool tiled = task.applyToFrame(frame, nullptr);
            const std::string log = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(tiled) << log;
            EXPECT_EQ(sortedLines(folder, "tile"), whole);
        }
    // The counting passes and the tiles are the same on one thread as on several.
    std::map<std::string, std::string> files[2];
    const int threads = omp_get_max_threads();
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 3);
        fs::remove_all(folder);
        fs::create_directories(folder);
        TaskExportPoints task = tiledTask();
        task.tile_width = task.tile_height = 30;
        testing::internal::CaptureStdout();
        const bool written = task.applyToFrame(frame, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(written);
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[run][entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    omp_set_num_threads(threads);
    EXPECT_GT(files[0].size(), 1u);
    EXPECT_TRUE(files[0] == files[1]);
}

// The grid's last block has the longest name: when it has no room beside what a write adds, the
// export is refused naming it before any block is written, though the first block's name fits;
// a grid whose last block is as long as the first, at the edge that fits, is written.
TEST_F(PointTaskScene, TheLastBlocksNameIsMeasuredBeforeAnyBlockIsWritten) {
    // 241 bytes with "-0-0.xyz": the longest name that leaves room for what a write adds.
    const std::string base(241 - 8, 'b');
    TaskExportPoints task = tiledTask();
    task.path = (folder / (base + ".xyz")).string();
    task.tile_width = 25;  // 11 columns: the last block "-10-2" is a byte longer than "-0-0"
    testing::internal::CaptureStdout();
    const bool refused = !task.applyToFrame(frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(refused) << log;
    EXPECT_NE(
        log.find(base + "-10-2.xyz can't be written: File name too long. The name is 242 bytes long; at "
                        "most 241 can be written here"),
        std::string::npos)
        << log;
    EXPECT_EQ(fileCount(), 0u);
    task.tile_width = 100;  // 3 columns: every block's name is 241 bytes
    testing::internal::CaptureStdout();
    const bool written = task.applyToFrame(frame, nullptr);
    const std::string fitted = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written) << fitted;
    EXPECT_TRUE(fs::exists(folder / (base + "-2-2.xyz")));
}

// Without a region every valid tie point lands in a tile, the outermost ones included.
TEST_F(PointTaskScene, TiedPointTilesHoldEveryPoint) {
    const std::vector<float> xs = {0, 35, 60, 90, 125, 160, 190, 220, 240, 250};  // none on a tile edge
    std::vector<PointCloud::Point> records;
    for (std::size_t i = 0; i < xs.size(); ++i)
        records.push_back(point_cloud_test::point(xs[i], 0, 0, std::uint32_t(i)));
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(point_cloud_test::makePoints(records));
    cloud->setTracks(point_cloud_test::makeTracks(records.size()));
    frame->setPointCloud(cloud);
    TaskExportPoints task = tiledTask();
    task.format = 1;
    task.dense_points = false;
    task.path = (folder / "ties.obj").string();
    testing::internal::CaptureStdout();
    const bool written = task.applyToFrame(frame, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exporting 3 blocks (3x1)\n");
    ASSERT_TRUE(written);
    std::size_t total = 0;
    for (int k = 0; k < 3; ++k) {
        std::ifstream in(folder / ("ties-" + std::to_string(k) + "-0.obj"));
        for (std::string line; std::getline(in, line);)
            total += line.rfind("v ", 0) == 0;
    }
    EXPECT_EQ(total, xs.size());
}

TEST_F(PointTaskScene, TileSizesThatCannotMakeAGridAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        double width, height;
        const char* message;
    } const cases[] = {
        {0, 50, "Invalid tile size"},   {100, -1, "Invalid tile size"},
        {nan, 50, "Invalid tile size"}, {100, inf, "Invalid tile size"},
        {1e-9, 50, "Too many blocks"},  {0.1, 0.1, "Too many blocks"},  // 2501 x 1001 tiles
    };
    for (const Case& c : cases) {
        TaskExportPoints task = tiledTask();
        task.tile_width = c.width;
        task.tile_height = c.height;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task.applyToFrame(frame, nullptr)) << c.width << " x " << c.height;
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.rfind(c.message, 0), 0u) << log;
        EXPECT_EQ(fileCount(), 0u) << c.width << " x " << c.height;
    }
    // At the limit: 1000 x 1000 tiles are allowed (checked without writing them).
    EXPECT_LE(std::uint64_t(1000) * 1000, TaskExportPoints::kMaxTiles);
    EXPECT_GT(std::uint64_t(2501) * 1001, TaskExportPoints::kMaxTiles);
}

TEST_F(PointTaskScene, FormatsComeFromTheExtensionOrTheirNumber) {
    struct Case {
        int format;
        const char* name;
        bool written;
    } const cases[] = {{0, "cloud.PLY", true}, {0, "cloud.xyz", true}, {0, "cloud.pts", false},
                       {6, "cloud.pts", true}, {0, "cloud", false},    {12, "cloud.ply", false}};
    for (const Case& c : cases) {
        TaskExportPoints task;
        task.format = c.format;
        task.path = (folder / c.name).string();
        EXPECT_EQ(task.applyToFrame(frame, nullptr), c.written) << c.format << " " << c.name;
        EXPECT_EQ(fs::exists(task.path), c.written) << c.format << " " << c.name;
        fs::remove(task.path);
    }
    // No tie points: the sparse export fails; the chunk is applicable only once its active frame
    // has a tie point, whatever the dense cloud holds.
    TaskExportPoints sparse;
    sparse.dense_points = false;
    sparse.path = (folder / "sparse.obj").string();
    EXPECT_FALSE(sparse.applyToFrame(frame, nullptr));
    EXPECT_FALSE(sparse.isApplicableToChunk(chunk));
    const auto cloud = std::make_shared<PointCloud>();
    cloud->setPoints(point_cloud_test::makePoints({point_cloud_test::point(1, 2, 3, 0)}));
    frame->setPointCloud(cloud);
    EXPECT_TRUE(sparse.isApplicableToChunk(chunk));
    frame->setDenseCloud(nullptr);
    TaskExportPoints dense;
    dense.path = (folder / "dense.obj").string();
    EXPECT_FALSE(dense.applyToFrame(frame, nullptr));
}

TEST_F(PointTaskScene, ErrorsOfTheWriterPassThroughAsThemselves) {
    TaskExportPoints task;
    task.format = 2;
    task.path = (folder / "cloud.ply").string();
    ThrowingProgress progress;
    try {
        task.applyToFrame(frame, &progress);
        FAIL() << "no error";
    } catch (const std::bad_alloc&) {
        FAIL() << "reported as out of memory";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk gone");
    }
}

// A cancel at the export's last report fails the step: no file may be left under the name, one
// file or tiles, else a script that catches the interrupt takes the export as not made while it is.
TEST_F(PointTaskScene, ACancelAtTheLastReportLeavesNoFile) {
    struct CancelAt : ProgressCallback {
        std::size_t reports = 0, at = 0;
        void progress(double) override {
            if (++reports == at)
                throw std::runtime_error("aborted by user");
        }
        void subrange(double, double) override {}
        void status(const char*) override {}
    };
    TaskExportPoints single;
    single.format = 2;
    single.path = (folder / "cloud.ply").string();
    for (TaskExportPoints task : {single, tiledTask()}) {
        SCOPED_TRACE(task.path);
        CancelAt count;
        ASSERT_TRUE(task.applyToFrame(frame, &count));
        ASSERT_GT(fileCount(), 0u);
        fs::remove_all(folder);
        fs::create_directories(folder);
        CancelAt cancel;
        cancel.at = count.reports;
        EXPECT_THROW(task.applyToFrame(frame, &cancel), std::runtime_error);
        EXPECT_EQ(fileCount(), 0u);
    }
}

// The dense cloud task on the rendered scene's true depths, in a turned region whose faces cut
// the ground and the box: the export writes every point the cloud counts.
TEST(PointTaskBuiltCloud, ExportWritesEveryPointTheCloudCounts) {
    const fs::path folder =
        fs::temp_directory_path() / ("lumak_point_tasks_built_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const dense_testing::RenderedScene scene = dense_testing::renderScene({}, folder.string());
    Region cut;
    const double c = std::cos(0.4), s = std::sin(0.4);
    cut.rotation(0, 0) = c, cut.rotation(0, 1) = -s;
    cut.rotation(1, 0) = s, cut.rotation(1, 1) = c;
    cut.rotation(2, 2) = 1;
    cut.center = {0.1, 0.05, 0.15};
    cut.size = {2.2, 1.8, 0.8};
    scene.chunk->setRegion(cut);
    const auto maps = DepthMaps::create();
    for (const auto& camera : scene.cameras) {
        const Calibration calibration = camera->base()->calibration();
        std::vector<float> depth = scene.trueDepth(calibration, camera->base()->transform());
        const image<float> view(calibration.width, calibration.height, 1, depth.data(), calibration.width);
        const auto map = std::make_shared<DepthMap>();
        map->setImage(&view);
        map->calibration = calibration;
        maps->setDepthMap(camera->key(), map);
    }
    scene.frame->setDepthMaps(maps);

    TaskBuildDenseCloud dense;
    dense.reuse_depth = true;
    TaskExportPoints exporter;
    exporter.format = 4;
    exporter.path = (folder / "cloud.xyz").string();
    testing::internal::CaptureStdout();
    const bool built = dense.applyToFrame(scene.frame, nullptr);
    const bool exported = built && exporter.applyToFrame(scene.frame, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built);
    ASSERT_TRUE(exported);
    const std::shared_ptr<DenseCloud> cloud = scene.frame->denseCloud();
    EXPECT_GT(cloud->pointCount(), 5000u);
    EXPECT_EQ(lineCount(folder / "cloud.xyz"), cloud->pointCount());
    fs::remove_all(folder);
}

TEST(PointTaskParams, ClassesAddUpAndDefaultsCarryOnlyTheSystemAndFormat) {
    TaskParams params;
    TaskExportPoints().encodeParams(params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.count("coordinates"), 1u);
    EXPECT_EQ(params.at("format").toInt(), 1);

    TaskExportPoints pdf;
    pdf.format = 8;
    params.clear();
    pdf.encodeParams(params);
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(params.at("viewpoint").toDoubleVector().size(), 14u);

    TaskExportPoints task;
    task.classes = {1};
    TaskParams classes;
    classes["classes"] = TypedValue::fromInt32Array({6, 2});
    task.decodeParams(classes);
    EXPECT_EQ(task.classes, (std::set<std::int32_t>{1, 2, 6}));
    params.clear();
    task.encodeParams(params);
    EXPECT_EQ(params.at("classes").toIntVector(), (std::vector<std::int32_t>{1, 2, 6}));

    task.tile_width = 25.5;
    task.write_tiles = true;
    task.dense_points = false;
    task.export_comment = false;
    params.clear();
    task.encodeParams(params);
    TaskExportPoints back;
    back.decodeParams(params);
    EXPECT_EQ(back.tile_width, 25.5);
    EXPECT_EQ(back.tile_height, 1000.0);
    EXPECT_TRUE(back.write_tiles);
    EXPECT_FALSE(back.dense_points);
    EXPECT_FALSE(back.export_comment);
}

}  // namespace point_task_test
