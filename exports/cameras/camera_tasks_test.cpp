// The camera export, match export and camera import tasks through their parameter maps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "crs/coordinate_system.h"
#include "document/temp_folder_test_util.h"
#include "exports/cameras/match_test_scene.h"
#include "exports/export_tasks.h"
#include "tasks/network_data_root.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// Sets only the diagonal and so relies on a default-constructed matrix4d being zero elsewhere.
matrix4d identity4() {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    return M;
}

// The offsets go into the last column, the layout for column vectors. In a product post·prev, prev
// is therefore applied first.
matrix4d translation(double x, double y, double z) {
    matrix4d M = identity4();
    M(0, 3) = x;
    M(1, 3) = y;
    M(2, 3) = z;
    return M;
}

// Flattens the 16 elements so that gtest can compare and print them. The comparison is exact,
// which suits the small whole numbers used here.
std::vector<double> values(const matrix4d& M) {
    return std::vector<double>(M.data(), M.data() + 16);
}

// The network root is global state. Resetting it in the destructor keeps it from reaching later
// tests, even when a failed ASSERT leaves the test early.
struct RootScope {
    explicit RootScope(const std::string& root) { setNetworkDataRoot(root); }
    ~RootScope() { setNetworkDataRoot(""); }
};

TEST(CameraTasks, ExportTransformParameters) {
    TaskParams params;
    TaskExportCameras().encodeParams(params);
    // Scalars at their default values are not sent, so a fresh task yields just the two transform
    // keys.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("transform_prev").toDoubleVector(), values(identity4()));
    EXPECT_EQ(params.at("transform_post").toDoubleVector(), values(identity4()));

    // A projected transform travels as its three parts.
    TaskExportCameras projected;
    CoordinateSystem utm;
    ASSERT_TRUE(utm.initFromAuthority("EPSG::32633"));
    projected.transform.setProjected(translation(1, 2, 3), utm, translation(-5, 0, 0));
    params.clear();
    projected.encodeParams(params);
    TaskExportCameras back;
    back.decodeParams(params);
    ASSERT_TRUE(back.transform.isProjected());
    EXPECT_EQ(values(back.transform.matrix()), values(translation(1, 2, 3)));
    EXPECT_EQ(values(back.transform.postMatrix()), values(translation(-5, 0, 0)));
    EXPECT_EQ(back.transform.crs().toWkt(), utm.toWkt());

    // Without "projection" the plain transform is post·prev; a count other than 16 is ignored.
    TaskParams plain;
    // Only 15 of the 16 values are passed, so this entry is ignored and prev stays the identity.
    // The result is then the post part alone, (0, 2, 0).
    plain["transform_prev"] = TypedValue::fromDoubleBuffer(translation(1, 0, 0).data(), 15);
    plain["transform_post"] = TypedValue::fromDoubleBuffer(translation(0, 2, 0).data(), 16);
    back.decodeParams(plain);
    // The same task was projected a moment ago, so this also shows that decoding a map without
    // "projection" drops the earlier projected state.
    EXPECT_FALSE(back.transform.isProjected());
    EXPECT_EQ(values(back.transform.matrix()), values(translation(0, 2, 0)));
    plain["transform_prev"] = TypedValue::fromDoubleBuffer(translation(1, 0, 0).data(), 16);
    back.decodeParams(plain);
    // With both parts complete the offsets add up to (1, 2, 0). The (0, 2, 0) from the previous
    // decode is replaced, not multiplied in.
    EXPECT_EQ(values(back.transform.matrix()), values(translation(1, 2, 0)));
    params.clear();
    back.encodeParams(params);
    // A plain transform is encoded already multiplied out: the product goes into prev and post
    // becomes the identity, so decoding gives the same matrix again.
    EXPECT_EQ(params.at("transform_prev").toDoubleVector(), values(translation(1, 2, 0)));
    EXPECT_EQ(params.at("transform_post").toDoubleVector(), values(identity4()));
    EXPECT_EQ(params.count("projection"), 0u);
}

TEST(CameraTasks, ScalarParametersTravelWhenTheyDiffer) {
    TaskExportMatches matches;
    matches.path = "/out/m.dat";
    matches.format = 2;
    matches.use_labels = true;
    matches.bingo_export_geoin = false;
    matches.bingo_path_gps = "nav/g.dat";
    TaskParams params;
    matches.encodeParams(params);
    // One entry for each of the five fields changed above. Switching bingo_export_geoin off counts
    // because its default is on.
    EXPECT_EQ(params.size(), 5u);
    EXPECT_EQ(params.at("bingo_export_geoin").toInt(), 0);
    TaskExportMatches back;
    back.decodeParams(params);
    EXPECT_EQ(back.path, "/out/m.dat");
    EXPECT_EQ(back.format, 2);
    EXPECT_TRUE(back.use_labels);
    EXPECT_FALSE(back.bingo_export_geoin);
    EXPECT_EQ(back.bingo_path_gps, "nav/g.dat");
    // This field was never sent, so the receiving task keeps its own default.
    EXPECT_EQ(back.bingo_path_geoin, "geoin.dat");

    TaskImportCameras import;
    TaskParams grids;
    // The trailing ';' must not produce a third, empty grid, and it is gone when the list is
    // encoded again below.
    grids["distortion_grids"] = TypedValue::fromString("/g/a;/g/b;");
    import.decodeParams(grids);
    EXPECT_EQ(import.distortion_grids, (std::vector<std::string>{"/g/a", "/g/b"}));
    params.clear();
    import.encodeParams(params);
    EXPECT_EQ(params.at("distortion_grids").toString(), "/g/a;/g/b");
    import.decodeParams(TaskParams());
    EXPECT_TRUE(import.distortion_grids.empty());
}

// Pins the name, type number and level of the three tasks, so a change to the registration that
// alters one of them fails here.
TEST(CameraTasks, CreatedByNameWithTheirScopes) {
    registerExportTasks();
    struct Row {
        const char* name;
        int type;
        int level;
    } const rows[] = {{"ExportCameras", 11, ChunkLevel},
                      {"ExportMatches", 15, FrameLevel},
                      {"ImportCameras", 22, ChunkLevel}};
    for (const Row& row : rows) {
        const auto task = createTask(row.name);
        ASSERT_TRUE(task) << row.name;
        EXPECT_EQ(task->type(), row.type);
        EXPECT_EQ(task->level(), row.level);
    }
    const match_test_scene::Scene scene;
    // The scene's cameras start without alignment, which blocks the export but not the import.
    EXPECT_FALSE(TaskExportCameras().isApplicableToChunk(scene.chunk)) << "no aligned camera";
    EXPECT_TRUE(TaskImportCameras().isApplicableToChunk(scene.chunk));
    EXPECT_TRUE(TaskExportMatches().isApplicableToFrame(scene.frame));
    scene.frame->setPointCloud(nullptr);
    EXPECT_FALSE(TaskExportMatches().isApplicableToFrame(scene.frame));
}

// A private folder for one test. Leftovers are removed before it is created, so checks that a file
// does not exist cannot be misled by an earlier run that was cut short.
struct TaskFolder {
    fs::path path = uniqueTestPath("camera_tasks");
    TaskFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TaskFolder() { fs::remove_all(path); }
};

TEST(CameraTasks, DefaultMatchExportWritesBingoAndTheCameraFileBeside) {
    const TaskFolder folder;
    const match_test_scene::Scene scene;
    TaskExportMatches task;
    task.path = (folder.path / "image.dat").string();
    // Called through the chunk although the task works at frame level. The defaults are BINGO with
    // geoin on and GPS/IMU off, which accounts for the two files present and the one absent.
    EXPECT_TRUE(task.applyToChunk(scene.chunk, nullptr));
    EXPECT_TRUE(fs::is_regular_file(folder.path / "image.dat"));
    EXPECT_TRUE(fs::is_regular_file(folder.path / "geoin.dat"));
    EXPECT_FALSE(fs::exists(folder.path / "gps-imu.dat"));

    // An output that cannot be opened fails.
    task.path = (folder.path / "missing" / "image.dat").string();
    EXPECT_FALSE(task.applyToChunk(scene.chunk, nullptr));
    // A camera without a sensor fails the camera file, and the GPS/IMU file is not written.
    task.path = (folder.path / "image.dat").string();
    task.bingo_export_gps = true;
    // The match writer merely skips a camera without a sensor, so the failure comes from the
    // companion step. The files image.dat and geoin.dat were already written by the first export,
    // which leaves the absence of gps-imu.dat as the telling check.
    scene.second->setSensor(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToFrame(scene.frame, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(folder.path / "gps-imu.dat"));
}

TEST(CameraTasks, JobPathsLeavingTheNetworkRootAreRefused) {
    const TaskFolder folder;
    const RootScope root(folder.path.string());
    match_test_scene::Scene scene;
    matrix4d T = identity4();
    // Even an identity transform makes the camera aligned. Without it the export would be refused
    // for lack of aligned cameras and the path check would not be what is tested.
    scene.first->setTransform(T);

    TaskParams params;
    params["path"] = TypedValue::fromString((folder.path / ".." / "escaped.xml").string());
    TaskExportCameras cameras;
    // Capture starts before the first decodeParams because path refusals are printed while
    // decoding, not when the task is applied.
    testing::internal::CaptureStdout();
    cameras.decodeParams(params);
    EXPECT_FALSE(cameras.applyToChunk(scene.chunk, nullptr));
    EXPECT_FALSE(fs::exists(folder.path.parent_path() / "escaped.xml"));
    // Inside the root the same task writes.
    params["path"] = TypedValue::fromString("cams.xml");
    cameras.decodeParams(params);
    EXPECT_TRUE(cameras.applyToChunk(scene.chunk, nullptr));
    EXPECT_TRUE(fs::is_regular_file(folder.path / "cams.xml"));

    TaskExportMatches matches;
    params.clear();
    params["path"] = TypedValue::fromString("image.dat");
    params["bingo_export_gps"] = TypedValue::fromInt(1);
    // The main path is good, so the companion alone causes the refusal, and image.dat must not
    // appear either.
    params["bingo_path_gps"] = TypedValue::fromString("../../gps.dat");
    matches.decodeParams(params);
    EXPECT_FALSE(matches.applyToFrame(scene.frame, nullptr));
    EXPECT_FALSE(fs::exists(folder.path / "image.dat"));

    TaskImportCameras import;
    params.clear();
    params["path"] = TypedValue::fromString("cams.xml");
    import.decodeParams(params);
    // Decoding turns the relative job path into one below the root, and encoding turns it back, so
    // the job text stays independent of where the root lies.
    EXPECT_EQ(import.path, (folder.path / "cams.xml").string());
    TaskParams encoded;
    import.encodeParams(encoded);
    EXPECT_EQ(encoded.at("path").toString(), "cams.xml");
    // One grid inside the root and one outside. The path itself is valid, so the failure can come
    // only from the second grid.
    params["distortion_grids"] = TypedValue::fromString("grid.txt;../grid.txt");
    import.decodeParams(params);
    EXPECT_FALSE(import.applyToChunk(scene.chunk, nullptr));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("path outside the network data root: ../grid.txt"), std::string::npos) << log;
    EXPECT_TRUE(scene.first->aligned()) << "a refused import leaves the chunk alone";
}

}  // namespace
