/*
 * Runs the triangulate points task on synthetic scenes whose true point positions are known. One
 * test compares the rebuilt points with the truth and checks that poses and an existing region
 * survive. Another throws from the progress callback at each of three reports and compares the
 * points before and after. The last covers refused chunks and the parameters.
 */
#include "tasks/task_triangulate_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"
#include "processing/align/synthetic_chunk.h"

namespace {

synthetic::Scene ring() {
    synthetic::SceneOptions options;
    options.cameras = 8;
    options.points = 300;
    options.wrongShare = 0;
    options.minViews = 2;  // so that track i is point i
    return synthetic::makeScene(options);
}

// Keeps the task's printed lines out of the test log. It suits runs that do not throw: an
// exception would skip the call that ends the capture, which is why the cancel test does its own
// capturing.
bool run(TaskTriangulatePoints& task, const std::shared_ptr<Chunk>& chunk) {
    testing::internal::CaptureStdout();
    const bool ok = task.applyToChunk(chunk, nullptr);
    testing::internal::GetCapturedStdout();
    return ok;
}

TEST(TriangulatePointsTask, PointsOfCamerasAtTheirPosesAndTheRegionOnlyWhenMissing) {
    for (const bool withRegion : {false, true}) {
        SCOPED_TRACE(withRegion ? "region kept" : "region made");
        const synthetic::Scene scene = ring();
        SyntheticChunk chunk(scene, true);
        Region region;
        // Any size that is not null would do; the 2 in y is what the end of the test looks for.
        region.size = {1, 2, 3};
        if (withRegion)
            chunk.chunk->setRegion(region);
        std::vector<matrix4d> poses;
        for (const auto& camera : chunk.cameras)
            poses.push_back(camera->transform());

        TaskTriangulatePoints task;
        ASSERT_TRUE(task.isApplicableToChunk(chunk.chunk));
        ASSERT_TRUE(run(task, chunk.chunk));
        const auto points = chunk.cloud->points();
        ASSERT_TRUE(points);
        // Some of the 300 points may be filtered out, but the share test below would mean little
        // if only a few were left.
        ASSERT_GT(points->records().size(), 200u);
        // Noise of 0.3 px at 10 units from the cameras: well within 0.1 of the truth.
        std::size_t near = 0;
        for (const PointCloud::Point& p : points->records()) {
            // The track number serves as index into the true points, which holds because ring()
            // makes track i point i.
            const auto& truth = scene.points[p.track].X;
            near += std::hypot(p.x - truth.x, p.y - truth.y, p.z - truth.z) < 0.1;
        }
        // The division is in whole numbers: of 250 records, 250 * 95 / 100 gives 237, so at least
        // 238 must be near.
        EXPECT_GT(near, points->records().size() * 95 / 100);
        for (std::size_t k = 0; k < poses.size(); ++k)
            EXPECT_EQ(chunk.cameras[k]->transform()(0, 3), poses[k](0, 3));
        const Region& after = chunk.chunk->frameBase()->region();
        if (withRegion)
            EXPECT_EQ(after.size.y, 2.0);
        else
            EXPECT_FALSE(after.isNull());
    }
}

// A cancel is heard before the points load, before they are triangulated and before they are
// written; at each the tie points stay as they were. Before, the task took no progress at all.
TEST(TriangulatePointsTask, ACancelAtAnyReportLeavesTheTiePointsAsTheyWere) {
    for (int cancelAt = 1; cancelAt <= 3; ++cancelAt) {
        SCOPED_TRACE(cancelAt);
        SyntheticChunk chunk(ring(), true);
        // Returns a copy of the records, so what is taken before the run cannot change with the
        // cloud. A cloud without points gives an empty list.
        const auto pointsNow = [&] {
            const auto points = chunk.cloud->points();
            return points ? points->records() : std::vector<PointCloud::Point>();
        };
        const std::vector<PointCloud::Point> before = pointsNow();
        struct CancelAt : ProgressCallback {
            int at = 0, reports = 0;
            void progress(double) override {
                // Reports count from 1, so cancelAt 1 throws at the very first one.
                if (++reports == at)
                    throw aborted();
            }
            void subrange(double, double) override {}
            void status(const char*) override {}
        } cancel;
        cancel.at = cancelAt;
        TaskTriangulatePoints task;
        testing::internal::CaptureStdout();
        EXPECT_THROW(task.applyToChunk(chunk.chunk, &cancel), aborted);
        testing::internal::GetCapturedStdout();
        const std::vector<PointCloud::Point> after = pointsNow();
        // Sizes are compared first because the loop indexes both lists by the length of the old
        // one.
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_TRUE(after[i].x == before[i].x && after[i].track == before[i].track) << i;
    }
}

TEST(TriangulatePointsTask, NeedsTiePointsAndAnAlignedCamera) {
    TaskTriangulatePoints task;
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    EXPECT_FALSE(task.applyToChunk(nullptr, nullptr));
    // An aligned camera without tie points, then cameras that are not aligned: each half of the
    // condition is refused by itself.
    SyntheticChunk bare;
    bare.addAlignedCamera({0, 0, 0});
    EXPECT_FALSE(task.isApplicableToChunk(bare.chunk));
    SyntheticChunk unaligned(ring(), false);
    EXPECT_FALSE(task.isApplicableToChunk(unaligned.chunk));

    // Thresholds travel as they stand.
    task.model_threshold = 4;
    task.min_image = 3;
    TaskParams params;
    task.encodeParams(params);
    // Just the two fields changed from their defaults are written.
    EXPECT_EQ(params.size(), 2u);
    TaskTriangulatePoints back;
    back.decodeParams(params);
    EXPECT_FLOAT_EQ(back.aligner().modelThreshold, 4.0f);
    EXPECT_EQ(back.aligner().minImages, 3);
    // This threshold was not in the parameters, so decoding leaves the default in place.
    EXPECT_FLOAT_EQ(back.aligner().filterThreshold, 20.0f);
}

}  // namespace
