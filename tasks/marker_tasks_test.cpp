// Printed coded targets on a plane, photographed by four aligned cameras with known poses: the
// detect, refine and track markers tasks run through applyToChunk, and the markers' positions
// estimated from their projections land on the printed centres.
#include <gtest/gtest.h>

#include <cmath>

#include "document/records/marker.h"
#include "processing/markers/code_table.h"
#include "processing/markers/marker_test_cameras.h"
#include "processing/markers/target_test_photos.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_refine_markers.h"
#include "tasks/task_track_markers.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kFocal = 400;
constexpr double kDot = 0.04;  // dot radius on the plane

struct PrintedTarget {
    int number;
    double x, y;  // centre on the plane z = 0
};
const PrintedTarget kTargets[] = {{3, -0.27, 0.0}, {17, 0.0, 0.1}, {40, 0.26, -0.06}};

// The plane's darkness, the targets moved by (dx, dy).
target_test::Scene plane(double dx, double dy) {
    const std::vector<std::int32_t> codes = buildCodeTable(3, false, false).codes;
    std::vector<target_test::Scene> targets;
    for (const PrintedTarget& t : kTargets)
        targets.push_back(target_test::codedTarget(t.x + dx, t.y + dy, kDot, 12,
                                                   codes[static_cast<std::size_t>(t.number - 1)]));
    return target_test::unite(targets);
}

// The camera's photo of the plane: each image point's ray meets z = 0.
image<unsigned char> photograph(const CameraBase& camera, const target_test::Scene& scene) {
    const vector3d c = camera.center();
    return target_test::renderPhoto(
        kWidth, kHeight,
        [&](double u, double v) {
            const vector3d p = camera.unproject(ImagePoint(u, v));
            const double s = -c.z / (p.z - c.z);
            return scene(c.x + s * (p.x - c.x), c.y + s * (p.y - c.y));
        },
        3);
}

TEST(MarkerTasks, PrintedTargetsOnAPlaneEndToEnd) {
    const auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = marker_test::addSensor(*chunk, kWidth, kHeight, kFocal);
    std::vector<std::shared_ptr<CameraBase>> cameras;
    const double poses[4][3] = {{-0.3, -0.2, 4}, {0.3, -0.2, -4}, {-0.3, 0.2, -2}, {0.3, 0.2, 3}};
    for (const auto& p : poses) {
        cameras.push_back(chunk->addCamera());
        cameras.back()->setSensor(sensor);
        cameras.back()->setTransform(marker_test::pose({p[0], p[1], -2.5}, p[2]));
        ASSERT_TRUE(marker_test::setPhoto(*frame->camera(cameras.back()->key()),
                                          photograph(*cameras.back(), plane(0, 0))));
    }

    testing::internal::CaptureStdout();
    TaskDetectMarkers detect;
    ASSERT_TRUE(detect.applyToChunk(chunk, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(frame->markerCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::shared_ptr<Marker> marker = frame->markerAt(i);
        EXPECT_EQ(marker->label(), "target " + std::to_string(kTargets[i].number));
        EXPECT_EQ(marker->cameraKeys().size(), 4u);
    }

    // Projections nudged off their targets are snapped back by refinement.
    for (const std::shared_ptr<Marker>& marker : frame->markers()) {
        marker->base()->setSelected(true);
        for (const std::int32_t key : marker->cameraKeys()) {
            MarkerProjection p = marker->projectionByKey(key);
            p.x += 1.5f;
            p.y -= 1.0f;
            p.pinned = false;
            marker->setProjectionByKey(key, p);
        }
    }
    TaskRefineMarkers refine;
    ASSERT_TRUE(refine.applyToChunk(chunk, nullptr));

    // A second frame in which the plane has moved a little; tracking carries the projections.
    const double dx = 0.012, dy = -0.008;
    const auto moved = chunk->addFrame();
    for (const auto& camera : cameras)
        ASSERT_TRUE(marker_test::setPhoto(*moved->camera(camera->key()), photograph(*camera, plane(dx, dy))));
    TaskTrackMarkers track;
    track.frame_end = 1;
    ASSERT_TRUE(track.applyToChunk(chunk, nullptr));

    for (const auto& [f, shiftX, shiftY] : {std::tuple{frame, 0.0, 0.0}, std::tuple{moved, dx, dy}})
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "frame " << f->key() << ", target " << kTargets[i].number);
            const std::shared_ptr<Marker> marker = f->markerAt(i);
            ASSERT_EQ(marker->cameraKeys().size(), 4u);
            for (const std::int32_t key : marker->cameraKeys())
                EXPECT_EQ(marker->projectionByKey(key).pinned, f == frame);
            vector3d position;
            ASSERT_TRUE(marker->triangulate(position));
            EXPECT_NEAR(position.x, kTargets[i].x + shiftX, 0.003);
            EXPECT_NEAR(position.y, kTargets[i].y + shiftY, 0.003);
            EXPECT_NEAR(position.z, 0.0, 0.01);
        }
}

}  // namespace
