/*
 * Runs the track markers task on a small chunk built in memory and reads the projections back from
 * its second frame. The photos are uniform, so tracking has no motion to find and the expected
 * positions equal the starting ones. Other cases cover a photo that cannot be decoded, chunks the
 * task refuses, and the trip of the frame range through TaskParams.
 */
#include "tasks/task_track_markers.h"

#include <gtest/gtest.h>

#include "document/photos/photo.h"
#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/marker_test_cameras.h"

namespace {

// Keeps the reported percentages in order and the last status text, for comparison after the run.
class ProgressLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
    std::vector<double> values;
    std::string stage;
};

// Two frames of two cameras with plain grey photos, on which tracked points stay in place, and
// a marker projected on both cameras in the first frame.
struct TwoFrames {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::vector<std::shared_ptr<CameraBase>> cameras;

    TwoFrames() {
        // Both frames are added before the photo loop, which visits just the frames the chunk has
        // at that moment.
        chunk->addFrame();
        chunk->addFrame();
        const auto sensor = marker_test::addSensor(*chunk, 64, 48);
        image<unsigned char> grey(64, 48, 1);
        std::fill(grey.data, grey.data + 64 * 48, 128);
        for (int i = 0; i < 2; ++i) {
            cameras.push_back(chunk->addCamera());
            cameras.back()->setSensor(sensor);
            for (const auto& frame : chunk->frames())
                EXPECT_TRUE(marker_test::setPhoto(*frame->camera(cameras.back()->key()), grey));
        }
        chunk->addMarker();
        // The x values 10 and 11 tell the cameras apart, so a projection stored under the wrong
        // camera would show. Both start out pinned.
        for (int i = 0; i < 2; ++i)
            marker(0)->setProjectionByKey(cameras[i]->key(), {10.0f + i, 20.0f, true});
    }
    // Frame 0 holds the projections set by the constructor, frame 1 those the task writes.
    std::shared_ptr<Marker> marker(int frame) const { return chunk->frames()[frame]->markerAt(0); }
};

TEST(TaskTrackMarkers, TracksEveryCameraWithItsShareOfProgress) {
    TwoFrames scene;
    TaskTrackMarkers task;
    EXPECT_TRUE(task.isApplicableToChunk(scene.chunk));
    task.frame_end = 1;
    ProgressLog log;
    ASSERT_TRUE(task.applyToChunk(scene.chunk, &log));
    EXPECT_EQ(log.stage, "Tracking marker projections...");
    // The final 100 is the task's own report after the loop. The values before it come through the
    // adaptors of the two cameras, whose shares end at 50 and 100.
    EXPECT_EQ(log.values, (std::vector<double>{50, 50, 100, 100, 100}));
    for (int i = 0; i < 2; ++i) {
        const MarkerProjection p = scene.marker(1)->projectionByKey(scene.cameras[i]->key());
        EXPECT_EQ(p.x, 10.0f + i);
        // The source projection was pinned, so this shows that the flag is not carried along with
        // the position.
        EXPECT_FALSE(p.pinned);
    }
}

TEST(TaskTrackMarkers, StopsAtTheFirstCameraThatFails) {
    TwoFrames scene;
    auto broken = std::make_shared<Photo>();
    broken->setPath("broken.png");
    broken->setData("not an image");
    // The photo is broken in the frame to be tracked into, and for the first camera, so a run that
    // went on after the failure would leave a projection of the second camera in frame 1.
    scene.chunk->frames()[1]->camera(scene.cameras[0]->key())->setPhoto(broken);
    TaskTrackMarkers task;
    task.frame_end = 1;
    EXPECT_FALSE(task.applyToChunk(scene.chunk, nullptr));
    EXPECT_TRUE(scene.marker(1)->cameraKeys().empty()) << "the second camera was not tracked";
    EXPECT_FALSE(task.applyToChunk(nullptr, nullptr));
}

TEST(TaskTrackMarkers, ApplicabilityAndParameters) {
    TaskTrackMarkers task;
    const auto oneFrame = Chunk::create();
    oneFrame->addFrame();
    oneFrame->addMarker();
    EXPECT_FALSE(task.isApplicableToChunk(oneFrame));
    const auto noMarker = Chunk::create();
    noMarker->addFrame();
    noMarker->addFrame();
    EXPECT_FALSE(task.isApplicableToChunk(noMarker));
    EXPECT_FALSE(task.isApplicableToChunk(nullptr));
    // Not applicable: refused with the reason, whatever the chunk holds.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToChunk(noMarker, nullptr));
    EXPECT_FALSE(task.applyToChunk(oneFrame, nullptr));
    // The lines follow the order of the two calls above, the chunk without markers first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "no markers to track\ntoo few frames to track markers\n");
    EXPECT_EQ(oneFrame->markerCount(), 1u);

    TaskParams params;
    task.encodeParams(params);
    // Fields still at their defaults are not written, so a new task encodes to nothing.
    EXPECT_TRUE(params.empty());
    task.frame_start = 4;
    task.frame_end = -1;
    task.encodeParams(params);
    EXPECT_EQ(params.at("frame_start").toInt(), 4);
    // A negative index passes through encoding and decoding unchanged, although the parameter row
    // gives 0 as its lower bound.
    EXPECT_EQ(params.at("frame_end").toInt(), -1);
    TaskTrackMarkers back;
    back.decodeParams(params);
    EXPECT_EQ(back.frame_start, 4);
    EXPECT_EQ(back.frame_end, -1);
    EXPECT_EQ(back.type(), 35);
    EXPECT_EQ(back.name(), "TrackMarkers");
    EXPECT_EQ(back.level(), ChunkLevel);
}

}  // namespace
