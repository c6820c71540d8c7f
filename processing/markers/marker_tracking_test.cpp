#include "processing/markers/marker_tracking.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "document/records/marker.h"
#include "processing/markers/marker_test_cameras.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;
// The scene moves by this much from one frame to the next.
constexpr double kDx = 1.37;
constexpr double kDy = -0.62;

// A smooth texture seen shifted by (sx, sy), sampled at the pixel centres, as an RGB photo.
image<unsigned char> texturePhoto(double sx, double sy, bool uniform = false) {
    image<unsigned char> photo(kW, kH, 3);
    photo.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double u = x + 0.5 - sx, v = y + 0.5 - sy;
            // Fine detail for the full resolution, coarse detail in several directions for the
            // small levels of the pyramid.
            const double f = uniform ? 128
                                     : 128 + 30 * std::sin(u / 4.1) * std::cos(v / 5.3) +
                                           25 * std::sin((u + 2 * v) / 7.7) +
                                           25 * std::sin(u / 23.0) * std::cos(v / 19.0) +
                                           25 * std::cos((u - v) / 17.0) + 20 * std::sin((2 * u + v) / 29.0);
            const auto value = static_cast<unsigned char>(std::lround(std::clamp(f, 0.0, 255.0)));
            for (int c = 0; c < 3; ++c)
                photo.row(y)[3 * x + c] = value;
        }
    return photo;
}

// A chunk of frames of one camera whose photo in frame k shows the texture moved k steps, and
// one marker.
struct Sequence {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<CameraBase> camera;
    std::shared_ptr<Marker> marker;

    explicit Sequence(int frames, bool uniform = false) {
        for (int k = 0; k < frames; ++k)
            chunk->addFrame();
        camera = chunk->addCamera();
        camera->setSensor(marker_test::addSensor(*chunk, kW, kH));
        for (int k = 0; k < frames; ++k)
            EXPECT_TRUE(marker_test::setPhoto(*cameraIn(k), texturePhoto(k * kDx, k * kDy, uniform)));
        chunk->addMarker();
    }
    std::shared_ptr<Frame> frame(int k) const { return chunk->frames()[static_cast<std::size_t>(k)]; }
    std::shared_ptr<Camera> cameraIn(int k) const { return frame(k)->camera(camera->key()); }
    std::shared_ptr<Marker> markerIn(int k, int index = 0) const {
        return frame(k)->markerAt(static_cast<std::size_t>(index));
    }
    void place(int k, float x, float y, bool pinned, int index = 0) const {
        markerIn(k, index)->setProjection(*cameraIn(k), {x, y, pinned});
    }
    bool has(int k, int index = 0) const { return markerIn(k, index)->hasProjection(*cameraIn(k)); }
    MarkerProjection at(int k, int index = 0) const { return markerIn(k, index)->projection(*cameraIn(k)); }
    bool track(std::int64_t first, std::int64_t last) {
        return trackCameraMarkers(*chunk, *camera, first, last, nullptr);
    }
};

TEST(TrackCameraMarkers, FollowsSubPixelShiftsForwardAndBackwards) {
    const float x0 = 70.3f, y0 = 55.8f;
    struct Case {
        const char* what;
        std::int64_t first, last;
    };
    // An index past the last frame, or negative, stands for the last frame.
    const Case cases[] = {
        {"forwards", 0, 3}, {"past the end", 0, 99}, {"negative", 0, -1}, {"backwards", 3, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Sequence s(4);
        const int from = k.first == 0 ? 0 : 3;
        s.place(from, x0 + static_cast<float>(from * kDx), y0 + static_cast<float>(from * kDy), true);
        ASSERT_TRUE(s.track(k.first, k.last));
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(s.has(f)) << f;
            EXPECT_NEAR(s.at(f).x, x0 + f * kDx, 0.1) << f;
            EXPECT_NEAR(s.at(f).y, y0 + f * kDy, 0.1) << f;
            EXPECT_EQ(s.at(f).pinned, f == from) << f;
        }
        EXPECT_EQ(s.at(from).x, x0 + static_cast<float>(from * kDx)) << "the source stays as it was";
    }
}

TEST(TrackCameraMarkers, PinnedProjectionsStayAndCarryOn) {
    Sequence s(4);
    s.chunk->addMarker();
    s.place(0, 70.3f, 55.8f, true);
    s.place(0, 40.1f, 30.6f, false, 1);
    // Frame 2 holds a pinned projection off the truth by 0.8 pixels and an unpinned one far away.
    const float pinnedX = static_cast<float>(70.3 + 2 * kDx + 0.8),
                pinnedY = static_cast<float>(55.8 + 2 * kDy);
    s.place(2, pinnedX, pinnedY, true);
    s.place(2, 5.0f, 5.0f, false, 1);
    ASSERT_TRUE(s.track(0, 3));
    EXPECT_EQ(s.at(2).x, pinnedX);
    EXPECT_EQ(s.at(2).y, pinnedY);
    EXPECT_TRUE(s.at(2).pinned);
    EXPECT_NEAR(s.at(3).x, pinnedX + kDx, 0.1) << "tracking goes on from the pinned projection";
    EXPECT_NEAR(s.at(2, 1).x, 40.1 + 2 * kDx, 0.1) << "an unpinned projection is replaced";
    EXPECT_FALSE(s.at(2, 1).pinned);
}

TEST(TrackCameraMarkers, KeepsPointsUpToTheImageBorderInclusive) {
    // On a uniform photo every probe stays where it starts, so the result is the projection.
    Sequence s(2, /*uniform=*/true);
    const float points[][2] = {{kW, 20}, {10, kH}, {kW + 0.5f, 20}, {10, kH + 0.25f}, {-0.25f, 10}, {0, 0}};
    const bool kept[] = {true, true, false, false, false, true};
    for (std::size_t i = 1; i < std::size(points); ++i)
        s.chunk->addMarker();
    for (std::size_t i = 0; i < std::size(points); ++i)
        s.place(0, points[i][0], points[i][1], false, static_cast<int>(i));
    ASSERT_TRUE(s.track(0, 1));
    for (std::size_t i = 0; i < std::size(points); ++i) {
        ASSERT_EQ(s.has(1, static_cast<int>(i)), kept[i]) << points[i][0] << ", " << points[i][1];
        if (kept[i]) {
            EXPECT_EQ(s.at(1, static_cast<int>(i)).x, points[i][0]);
        }
    }
}

TEST(TrackCameraMarkers, SameRangeMissingAndUnreadablePhotos) {
    Sequence s(3);
    s.place(0, 70.3f, 55.8f, false);
    EXPECT_TRUE(s.track(1, 1));
    EXPECT_TRUE(s.track(0, 0));
    EXPECT_FALSE(s.has(1));

    // No photo in frame 1: its two steps are skipped and nothing reaches frames 1 and 2.
    s.cameraIn(1)->clearPhoto();
    EXPECT_TRUE(s.track(0, 2));
    EXPECT_FALSE(s.has(1));
    EXPECT_FALSE(s.has(2));

    // A photo that cannot be read fails the run.
    auto broken = std::make_shared<Photo>();
    broken->setPath("memory.png");
    broken->setData("not an image");
    s.cameraIn(1)->setPhoto(broken);
    EXPECT_FALSE(s.track(0, 2));
}

TEST(TrackCameraMarkers, SameResultAtAnyThreadCount) {
    std::vector<float> results[2];
    const int threads[2] = {1, 4};
    const int before = omp_get_max_threads();
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        Sequence s(3);
        for (int i = 1; i < 6; ++i)
            s.chunk->addMarker();
        for (int i = 0; i < 6; ++i)
            s.place(0, 30.0f + 17.3f * i, 25.0f + 11.1f * i, false, i);
        ASSERT_TRUE(s.track(0, 2));
        for (int f = 1; f < 3; ++f)
            for (int i = 0; i < 6; ++i) {
                results[t].push_back(s.at(f, i).x);
                results[t].push_back(s.at(f, i).y);
            }
    }
    omp_set_num_threads(before);
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
