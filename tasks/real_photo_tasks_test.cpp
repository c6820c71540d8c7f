// The monstree photos through the tasks end to end: the add photos task makes a new chunk's
// cameras, the match photos task with its defaults fills the frame's tie points, and the
// alignment driver aligns every camera from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "processing/align/alignment_driver.h"
#include "processing/align/camera_aligner.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_match_photos.h"

#ifndef LUMAK_SHARED_DATA
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

namespace fs = std::filesystem;

TEST(RealPhotoTasks, AddMatchAndAlignTheMonstreePhotos) {
    const fs::path folder = fs::path(LUMAK_SHARED_DATA) / "monstree";
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".JPG")
            files.push_back(entry.path().string());
    if (files.size() != 12)
        GTEST_SKIP() << "the 12 monstree photos were not found in " << folder;
    // The order given does not matter.
    std::reverse(files.begin(), files.end());

    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const std::shared_ptr<Frame> frame = chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(frame, nullptr));
    ASSERT_EQ(chunk->cameraCount(), 12u);
    EXPECT_EQ(chunk->sensors().size(), 1u);
    EXPECT_EQ(chunk->cameras().front()->label(), "IMG_1025.JPG");
    std::set<std::int32_t> keys;
    for (const auto& camera : chunk->cameras())
        keys.insert(camera->key());

    TaskMatchPhotos match;
    testing::internal::CaptureStdout();
    const bool matched = match.applyToChunk(chunk, nullptr);
    const std::string matchLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(matched) << matchLog;
    const auto cloud = frame->pointCloud();
    ASSERT_TRUE(cloud);
    for (const auto& camera : frame->camerasByKeys(keys)) {
        const auto part = cloud->projections(camera);
        ASSERT_TRUE(part) << camera->key();
        EXPECT_GT(part->records().size(), 300u) << camera->key();
    }
    EXPECT_EQ(cloud->meta()->value("match/match_tiepoint_limit", ""), "1000");

    const CameraAligner aligner = makeCameraAligner(*chunk, keys, AlignParameters());
    testing::internal::CaptureStdout();
    const bool aligned = estimateCameraLocations(aligner, chunk, keys, nullptr);
    const std::string alignLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(aligned) << alignLog;
    for (const auto& camera : chunk->cameras())
        EXPECT_TRUE(camera->aligned()) << camera->label() << "\n" << alignLog;
}

}  // namespace
