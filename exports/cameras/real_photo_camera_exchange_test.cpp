// The monstree photos matched and aligned as the other real-photo tests do them, exported by task
// name in every camera format and as BINGO image coordinates, then imported back by task name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_factory.h"

namespace {

namespace fs = std::filesystem;

// Rotation and centre are kept apart because they are compared under separate tolerances.
struct Pose {
    matrix3d rotation;
    vector3d center;
};

// The aligned cameras by key, centres taken relative to their mean: the imports that recentre
// keep only that.
std::map<int32_t, Pose> alignedPoses(const Chunk& chunk, bool relative) {
    // Cameras that are not aligned get no entry, so an import that loses an alignment shows up as
    // a smaller map.
    std::map<int32_t, Pose> poses;
    vector3d mean;
    for (const auto& camera : chunk.cameras())
        if (camera->aligned()) {
            Pose& pose = poses[camera->key()];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    pose.rotation(r, c) = camera->transform()(r, c);
            pose.center = camera->center();
            mean = mean + pose.center;
        }
    // Up to here mean holds the sum of the centres; the division happens in the factor. Centres at
    // x = 1 and 3 give a sum of 4, a shift of -2 and results of -1 and 1. The test for an empty
    // map keeps the count from being zero.
    if (relative && !poses.empty())
        for (auto& [key, pose] : poses)
            pose.center = pose.center + (-1.0 / double(poses.size())) * mean;
    return poses;
}

// The errors are the largest absolute differences of single matrix elements and single
// coordinates, not an angle or a distance.
void expectSamePoses(const std::map<int32_t, Pose>& expected, const std::map<int32_t, Pose>& actual,
                     double rotationTolerance, double centreTolerance, const char* what) {
    SCOPED_TRACE(what);
    // With a different count the element checks are pointless, and the look-up by key below would
    // throw for a missing camera.
    ASSERT_EQ(actual.size(), expected.size());
    double rotationError = 0, centreError = 0;
    for (const auto& [key, pose] : expected) {
        const Pose& back = actual.at(key);
        for (int i = 0; i < 9; ++i)
            rotationError = std::max(rotationError, std::abs(back.rotation[i] - pose.rotation[i]));
        for (int i = 0; i < 3; ++i)
            centreError = std::max(centreError, std::abs(back.center[i] - pose.center[i]));
    }
    EXPECT_LE(rotationError, rotationTolerance);
    EXPECT_LE(centreError, centreTolerance);
}

// An unknown task name gives false, the same as a task that ran and failed.
bool runTask(const char* name, const TaskParams& params, const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<AbstractTask> task = createTask(name);
    if (!task)
        return false;
    task->decodeParams(params);
    return task->applyToChunk(chunk, nullptr);
}

TEST(RealPhotoCameraExchange, MonstreeCamerasRoundTripThroughTheExchangeFiles) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    registerExportTasks();
    // The process id in the name keeps runs at the same time out of each other's folder.
    const fs::path folder =
        fs::temp_directory_path() / ("lumak_camera_exchange_" + std::to_string(::getpid()));
    fs::create_directories(folder);

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Aligned, chunk));
    ASSERT_GE(chunk->alignedCameraCount(), 10u);
    // Both sets of poses are taken before the first import, because the imports write their poses
    // into this same chunk.
    const std::map<int32_t, Pose> original = alignedPoses(*chunk, false);
    const std::map<int32_t, Pose> originalRelative = alignedPoses(*chunk, true);
    // Starting at 1 keeps the centre tolerance scaled by it from falling below 1e-9 for a small
    // scene.
    double extent = 1;
    for (const auto& [key, pose] : originalRelative)
        extent =
            std::max({extent, std::abs(pose.center.x), std::abs(pose.center.y), std::abs(pose.center.z)});

    // The files cameras0 to cameras8 stay in the folder, and three of them are read back below.
    for (int format = 0; format <= 8; ++format) {
        const std::string path = (folder / ("cameras" + std::to_string(format))).string();
        TaskParams params;
        params["path"] = TypedValue::fromString(path);
        params["format"] = TypedValue::fromInt(format);
        EXPECT_TRUE(runTask("ExportCameras", params, chunk)) << "format " << format;
        EXPECT_GT(fs::file_size(path), 0u) << "format " << format;
    }
    TaskParams matches;
    matches["path"] = TypedValue::fromString((folder / "image.dat").string());
    matches["bingo_export_gps"] = TypedValue::fromInt(1);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runTask("ExportMatches", matches, chunk));
    testing::internal::GetCapturedStdout();
    // The parameters name image.dat alone; geoin.dat is expected beside it with the GPS option
    // switched on.
    EXPECT_GT(fs::file_size(folder / "image.dat"), 0u);
    EXPECT_GT(fs::file_size(folder / "geoin.dat"), 0u);

    // The exchange XML carries the transforms whole; the bundle file's ten significant digits
    // keep them to 1e-9 of the scene; BINGO's fixed columns to their 3 and 4 decimals.
    const struct {
        // This is the import's own format number, which can differ from the export's: import
        // format 1 reads cameras6, written as export format 6.
        int format;
        const char* file;
        bool recentred;
        double rotation, centre;
    } imports[] = {
        {0, "cameras0", false, 1e-9, 1e-9},
        {2, "cameras2", true, 1e-9, 1e-9 * extent},
        {1, "cameras6", true, 2e-5, 1e-3},
    };
    // The imports run one after another on one chunk, and each result is compared with the poses
    // from before all of them, not with the previous import's.
    for (const auto& entry : imports) {
        TaskParams params;
        params["path"] = TypedValue::fromString((folder / entry.file).string());
        params["format"] = TypedValue::fromInt(entry.format);
        testing::internal::CaptureStdout();
        const bool imported = runTask("ImportCameras", params, chunk);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(imported) << entry.file;
        // The imported centres are taken as they are, without subtracting their mean, even for a
        // recentring format. Subtracting it here would hide an import that failed to recentre.
        expectSamePoses(entry.recentred ? originalRelative : original, alignedPoses(*chunk, false),
                        entry.rotation, entry.centre, entry.file);
    }
    fs::remove_all(folder);
}

}  // namespace
