/*
 * Runs the task on three rendered photos with one dot each and checks which projections move,
 * which stay and what progress is reported. The selected marker is projected in the first and
 * third photo and the unselected one in the second, so a single run covers both cases.
 */
#include "tasks/task_refine_markers.h"

#include <gtest/gtest.h>

#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"

namespace {

// Keeps each percentage in call order, but only the latest status text.
class ProgressLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
    std::vector<double> values;
    std::string stage;
};

TEST(TaskRefineMarkers, RefinesSelectedMarkersInEachPhoto) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    for (int i = 0; i < 3; ++i) {
        cameras.push_back(frame->camera(chunk->addCamera()->key()));
        // Each photo holds a dot at (40 + 10 i, 50).
        ASSERT_TRUE(marker_test::setPhoto(
            *cameras.back(), target_test::renderPhoto(120, 100, target_test::disc(40.0 + 10 * i, 50, 6))));
    }
    TaskRefineMarkers task;
    EXPECT_FALSE(task.isApplicableToChunk(chunk)) << "nothing selected";

    const auto selected = frame->addMarker(), other = frame->addMarker();
    selected->base()->setSelected(true);
    // Both starts lie off their dots, (41, 51) against (40, 50) and (58, 49) against (60, 50), so
    // the 0.1 tolerance below fails unless the projections move.
    selected->setProjection(*cameras[0], {41.0f, 51.0f, false});
    selected->setProjection(*cameras[2], {58.0f, 49.0f, false});
    // Also off its dot, at (50, 50), so refining this marker by mistake would change x.
    other->setProjection(*cameras[1], {51.0f, 51.0f, false});
    EXPECT_TRUE(task.isApplicableToChunk(chunk));

    ProgressLog log;
    ASSERT_TRUE(task.applyToFrame(frame, &log));
    EXPECT_EQ(log.stage, "Refining markers...");
    // The step is 100 / 2, not 100 / 3, because the second photo holds no selected marker.
    EXPECT_EQ(log.values, (std::vector<double>{0, 50, 100})) << "the two photos with projections";
    for (const int i : {0, 2}) {
        const MarkerProjection p = selected->projection(*cameras[i]);
        EXPECT_NEAR(p.x, 40 + 10 * i, 0.1);
        EXPECT_NEAR(p.y, 50, 0.1);
        EXPECT_TRUE(p.pinned);
    }
    EXPECT_FALSE(selected->hasProjection(*cameras[1]));
    const MarkerProjection untouched = other->projection(*cameras[1]);
    EXPECT_EQ(untouched.x, 51.0f);
    EXPECT_FALSE(untouched.pinned);

    EXPECT_FALSE(task.applyToFrame(nullptr, nullptr));
    EXPECT_EQ(task.type(), 30);
    EXPECT_EQ(task.name(), "RefineMarkers");
    EXPECT_EQ(task.level(), FrameLevel);
}

}  // namespace
