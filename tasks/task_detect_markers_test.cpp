/*
 * Runs the marker detection task on small rendered photos whose target numbers and positions are
 * known, and checks the markers, the printed lines and the progress reports. Photos builds a chunk
 * whose cameras see the same two targets at shifted places, and its run method captures the output
 * of a run that must succeed. CancellingProgress records the reports and can throw at a chosen
 * one. Runs that are refused or cancelled call applyToFrame directly. The last test needs no
 * photos and covers how parameters are encoded and decoded.
 */
#include "tasks/task_detect_markers.h"

#include <gtest/gtest.h>

#include "document/records/marker.h"
#include "foundation/progress.h"
#include "processing/markers/code_table.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"

namespace {

using target_test::codedTarget;
using target_test::renderPhoto;
using target_test::unite;

// A 12-sector coded target's code by its number.
std::int32_t code(int number) {
    // Numbers start at 1 and the table at 0, so code(10) reads entry 9. The arguments equal the
    // task's defaults (type 3, not extended, parity kept), so the numbers drawn here are the ones
    // a default task reports.
    return buildCodeTable(3, false, false).codes[static_cast<std::size_t>(number - 1)];
}

// A photo of targets 10 and 2, at a place that depends on the photo.
image<unsigned char> twoTargets(int shift, bool lightOnDark = false) {
    // The two targets move towards each other as shift grows: at shift 6, target 10 sits at x = 66
    // and target 2 at x = 174. A projection stored for the wrong photo therefore shows up as a
    // wrong x.
    const auto scene =
        unite({codedTarget(60 + shift, 60, 7, 12, code(10)), codedTarget(180 - shift, 62, 7, 12, code(2))});
    return lightOnDark ? renderPhoto(240, 124, scene, 4, target_test::kLight, target_test::kDark)
                       : renderPhoto(240, 124, scene);
}

struct Photos {
    // Declared before frame, whose initialiser uses it. It also keeps the chunk alive, which a
    // frame alone does not do.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;

    explicit Photos(int count, bool lightOnDark = false) {
        for (int i = 0; i < count; ++i) {
            const auto base = chunk->addCamera();
            base->setLabel("photo" + std::to_string(i));
            // The chunk's camera and the frame's camera are separate objects joined by the key;
            // the photo is set on the frame's one, which the task reads.
            cameras.push_back(frame->camera(base->key()));
            // An EXPECT and not an ASSERT, because a fatal GoogleTest assertion returns from the
            // function and cannot be used in a constructor.
            EXPECT_TRUE(marker_test::setPhoto(*cameras.back(), twoTargets(3 * i, lightOnDark)));
        }
    }
    std::string run(TaskDetectMarkers& task, ProgressCallback* progress = nullptr) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(task.applyToFrame(frame, progress));
        return testing::internal::GetCapturedStdout();
    }
};

// Counts progress reports and cancels at the given one.
class CancellingProgress : public ProgressCallback {
public:
    // Reports are counted from 1, so a cancelAt of 0 never cancels and the object only records.
    explicit CancellingProgress(int cancelAt) : cancelAt_(cancelAt) {}
    void progress(double percent) override {
        // Stored before the throw, so the value of the cancelled report can still be seen.
        last = percent;
        if (++count == cancelAt_)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char* text) override { stage = text; }
    int count = 0;
    // A value no report gives, so it means that none has come yet.
    double last = -1;
    std::string stage;

private:
    int cancelAt_;
};

TEST(TaskDetectMarkers, CodedTargetsBecomeMarkersByNumber) {
    Photos photos(3);
    TaskDetectMarkers task;
    // Used as a plain recorder here.
    CancellingProgress progress(0);
    EXPECT_EQ(photos.run(task, &progress), "photo0: 2 markers\nphoto1: 2 markers\nphoto2: 2 markers\n");
    EXPECT_EQ(progress.stage, "Detecting markers...");
    EXPECT_EQ(progress.last, 100);
    ASSERT_EQ(photos.frame->markerCount(), 2u);
    // Markers are found by their place after the sort, although the photos were drawn with target
    // 10 first.
    const std::shared_ptr<Marker> two = photos.frame->markerAt(0), ten = photos.frame->markerAt(1);
    EXPECT_EQ(two->label(), "target 2") << "natural order: 2 before 10";
    EXPECT_EQ(ten->label(), "target 10");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ten->hasProjection(*photos.cameras[i]));
        const MarkerProjection p = ten->projection(*photos.cameras[i]);
        EXPECT_TRUE(p.pinned);
        // Photo i was drawn with shift 3 * i, so target 10 is expected at 60, 63 and 66, and
        // target 2 below at 180, 177 and 174.
        EXPECT_NEAR(p.x, 60 + 3 * i, 0.1);
        EXPECT_NEAR(p.y, 60, 0.1);
        EXPECT_NEAR(two->projection(*photos.cameras[i]).x, 180 - 3 * i, 0.1);
    }

    // A second run adds a second marker of each number.
    photos.run(task);
    ASSERT_EQ(photos.chunk->markerCount(), 4u);
    // After the sort the four labels run 2, 2, 10, 10, so places 1 and 3 hold the second marker of
    // each pair.
    EXPECT_EQ(photos.frame->markerAt(1)->label(), "target 2");
    EXPECT_EQ(photos.frame->markerAt(3)->label(), "target 10");
}

TEST(TaskDetectMarkers, TypesToneAndCancel) {
    struct Case {
        const char* what;
        int type;
        bool inverted;
        bool lightOnDark;
        std::size_t markers;
    };
    // Types 0 and 10 lie just outside the known range of 1 to 9 and take the coded path with
    // nothing to match. The other rows cross the tone of the photo with the inverted flag: both
    // mismatches find nothing, and the light match finds two. The dark match is covered by the
    // test above.
    const Case cases[] = {
        {"type 0: no code table", 0, false, false, 0},     {"type 10: no code table", 10, false, false, 0},
        {"dark targets read inverted", 3, true, false, 0}, {"light targets read plainly", 3, false, true, 0},
        {"light targets read inverted", 3, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Photos photos(1, c.lightOnDark);
        TaskDetectMarkers task;
        task.target_type = c.type;
        task.inverted = c.inverted;
        const std::string printed = photos.run(task);
        // The camera's line is expected even with 0 markers.
        EXPECT_EQ(printed, "photo0: " + std::to_string(c.markers) + " markers\n");
        EXPECT_EQ(photos.chunk->markerCount(), c.markers);
    }

    // A cancel at the second photo leaves the chunk as it was.
    Photos photos(2);
    TaskDetectMarkers task;
    // Report 1 comes before photo 0 and report 2, at 50 percent, before photo 1. By then the two
    // targets of photo 0 are pooled, so the check below shows that pooled sightings do not reach
    // the chunk.
    CancellingProgress cancel(2);
    testing::internal::CaptureStdout();
    EXPECT_THROW(task.applyToFrame(photos.frame, &cancel), aborted);
    // Ends the capture, as GoogleTest allows only one at a time; the text is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(photos.chunk->markerCount(), 0u);
}

TEST(TaskDetectMarkers, FramesWithoutCamerasAndApplicability) {
    Photos empty(0);
    // One task for each detection path, as the refusal comes before the path is chosen.
    TaskDetectMarkers coded, circles;
    circles.target_type = 9;
    EXPECT_FALSE(coded.isApplicableToChunk(empty.chunk));
    EXPECT_FALSE(coded.isApplicableToChunk(nullptr));
    // A chunk without cameras is refused with the reason, changing nothing.
    for (TaskDetectMarkers* task : {&coded, &circles}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(task->applyToFrame(empty.frame, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "no photos to detect markers in\n");
        EXPECT_EQ(empty.chunk->markerCount(), 0u);
    }
    EXPECT_FALSE(coded.applyToFrame(nullptr, nullptr));
    // The only pointer to the chunk is a temporary that dies at the end of this statement.
    std::shared_ptr<Frame> orphan = Chunk::create()->addFrame();  // its chunk is gone
    testing::internal::CaptureStdout();
    EXPECT_FALSE(coded.applyToFrame(orphan, nullptr));
    // No message here, unlike the chunk without cameras: there is no chunk to say anything about.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(coded.isApplicableToChunk(Photos(1).chunk));
}

TEST(TaskDetectMarkers, ParametersTravelAsInts) {
    TaskDetectMarkers task;
    TaskParams params;
    task.encodeParams(params);
    // Fields at their default are not written, so a default task gives an empty map.
    EXPECT_TRUE(params.empty());
    task.tolerance = 30;
    task.noparity = true;
    task.encodeParams(params);
    // Just the two changed fields. The bool noparity is written as the integer 1.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.at("tolerance").kind(), TypedValue::fromInt(0).kind());
    EXPECT_EQ(params.at("tolerance").toInt(), 30);
    EXPECT_EQ(params.at("noparity").toInt(), 1);

    TaskDetectMarkers back;
    back.target_type = 8;  // kept: the key is missing
    // Decoding accepts the text "1" for a bool as well as an integer, and the entries may be a
    // subset of the fields.
    back.decodeParams({{"inverted", TypedValue::fromString("1")}, {"tolerance", TypedValue::fromInt(70)}});
    EXPECT_TRUE(back.inverted);
    EXPECT_EQ(back.tolerance, 70);
    // Type 8 differs from the default of 3, so this shows that a missing key keeps the current
    // value and does not reset it.
    EXPECT_EQ(back.target_type, 8);
    EXPECT_FALSE(back.noparity);
    EXPECT_EQ(back.type(), 10);
    EXPECT_EQ(back.name(), "DetectMarkers");
    EXPECT_EQ(back.level(), FrameLevel);
}

}  // namespace
