/*
 * Checks the camera optimisation task in two ways: through the flag number and parameter record
 * made from its fit switches, and through the metadata and camera positions left by runs on a
 * synthetic chunk. A run needs tie points, so a fixture first triangulates them on a ring of
 * aligned cameras. Console output is captured around the runs on that ring, and a chunk without
 * tie points must be refused untouched.
 */
#include "tasks/task_optimize_cameras.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "processing/align/synthetic_chunk.h"
#include "tasks/task_triangulate_points.h"

namespace {

// Keys "optimize/..." of the chunk's metadata, in key order, without the duration.
std::vector<std::string> fitKeys(const Chunk& chunk) {
    std::vector<std::string> keys;
    const auto meta = chunk.meta();
    for (std::uint64_t i = 0; i < meta->size(); ++i) {
        const auto item = meta->itemAt(i);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The duration differs from run to run and would spoil an exact comparison of the
        // lists.
        if (item.first.rfind("optimize/", 0) == 0 && item.first != "optimize/duration") {
            EXPECT_EQ(item.second, "1") << item.first;
            // The prefix is 9 characters long, so "optimize/fit_f" becomes "fit_f".
            keys.push_back(item.first.substr(9));
        }
    }
    return keys;
}

TEST(OptimizeCamerasTask, FitFlagsFromTheSwitches) {
    struct Case {
        const char* name;
        void (*change)(TaskOptimizeCameras&);
        std::int32_t flags;
    };
    // 894 is 512+256+64+32+16+8+4+2. The 2 needs both fit_f and fit_aspect: without fit_aspect it
    // gives way to 1 (893), without fit_f neither is set (892).
    const Case cases[] = {
        {"defaults", [](TaskOptimizeCameras&) {}, 894},
        {"aspect without f", [](TaskOptimizeCameras& t) { t.fit_f = false; }, 894 - 2},
        {"f without aspect", [](TaskOptimizeCameras& t) { t.fit_aspect = false; }, 894 - 2 + 1},
        {"k4", [](TaskOptimizeCameras& t) { t.fit_k4 = true; }, 894 + 128},
        {"all off",
         [](TaskOptimizeCameras& t) {
             t.fit_f = t.fit_cxcy = t.fit_k1k2k3 = t.fit_aspect = t.fit_skew = t.fit_p1p2 = false;
         },
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TaskOptimizeCameras task;
        test.change(task);
        EXPECT_EQ(task.fitFlags(), test.flags);
        // Only the changed switches travel, and they come back.
        TaskParams params;
        task.encodeParams(params);
        TaskOptimizeCameras back;
        back.decodeParams(params);
        EXPECT_EQ(back.fitFlags(), test.flags);
    }
    TaskParams params;
    TaskOptimizeCameras().encodeParams(params);
    EXPECT_TRUE(params.empty());
}

// A ring aligned at its true poses with its tie points triangulated.
struct AlignedRing {
    // ring() is static because it runs before any member exists. The triangulation result is kept
    // for the test to assert, since the ASSERT macros return from the function and cannot be used
    // in a constructor.
    AlignedRing() : chunk(ring(), true) {
        testing::internal::CaptureStdout();
        triangulated = TaskTriangulatePoints().applyToChunk(chunk.chunk, nullptr);
        testing::internal::GetCapturedStdout();
    }
    static synthetic::Scene ring() {
        synthetic::SceneOptions options;
        options.cameras = 8;
        options.points = 300;
        return synthetic::makeScene(options);
    }
    SyntheticChunk chunk;
    bool triangulated = false;
};

TEST(OptimizeCamerasTask, RecordsTheSwitchesOnAndKeepsEarlierKeys) {
    AlignedRing ring;
    ASSERT_TRUE(ring.triangulated);
    const auto& chunk = ring.chunk.chunk;
    TaskOptimizeCameras task;
    EXPECT_TRUE(task.isApplicableToChunk(chunk));
    bool ok = false;
    testing::internal::CaptureStdout();
    ok = task.applyToChunk(chunk, nullptr);
    // The capture ends before the assertion, which would otherwise leave the test with it still
    // open.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    // A missing duration reads as -1 and fails the bound.
    EXPECT_GE(std::stod(chunk->meta()->value("optimize/duration", "-1")), 0.0);
    EXPECT_EQ(fitKeys(*chunk), (std::vector<std::string>{"fit_aspect", "fit_cxcy", "fit_f", "fit_k1k2k3",
                                                         "fit_p1p2", "fit_skew"}));
    // ring() leaves the radius at its default, so a default SceneOptions gives the scale: the
    // worst centre may be off by less than 1% of it.
    EXPECT_LT(ring.chunk.worstCentreError(), 0.01 * synthetic::SceneOptions().radius) << log;
    for (const auto& camera : ring.chunk.cameras)
        EXPECT_TRUE(camera->aligned());

    // Nothing on: nothing more written, nothing removed.
    task.fit_f = task.fit_cxcy = task.fit_k1k2k3 = task.fit_aspect = task.fit_skew = task.fit_p1p2 = false;
    // With fit_k4 alone on, the second run must add that one key and keep the six left by the
    // first.
    task.fit_k4 = true;
    // Removed so that finding it again proves the second run wrote it.
    chunk->meta()->remove("optimize/duration");
    testing::internal::CaptureStdout();
    ok = task.applyToChunk(chunk, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(chunk->meta()->contains("optimize/duration"));
    EXPECT_EQ(fitKeys(*chunk), (std::vector<std::string>{"fit_aspect", "fit_cxcy", "fit_f", "fit_k1k2k3",
                                                         "fit_k4", "fit_p1p2", "fit_skew"}));
}

TEST(OptimizeCamerasTask, WithoutTiePointsNothingChanges) {
    SyntheticChunk chunk;
    chunk.addAlignedCamera({0, 0, 0});
    TaskOptimizeCameras task;
    EXPECT_FALSE(task.isApplicableToChunk(chunk.chunk));
    EXPECT_FALSE(task.applyToChunk(chunk.chunk, nullptr));
    EXPECT_FALSE(task.applyToChunk(nullptr, nullptr));
    // A refused run leaves no key behind, not even the duration.
    EXPECT_EQ(chunk.chunk->meta()->size(), 0u);
}

}  // namespace
