#include "processing/sfm/synthetic_scene.h"
#include "processing/sfm/synthetic_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using synthetic::makeBlock;
using synthetic::makeScene;
using synthetic::Poses;
using synthetic::Scene;
using synthetic::SceneOptions;

// A strongly distorted lens folds rays back into the frame: past 45° off the axis, or past its
// own fold radius, a ray misses even though its pixel falls inside the image.
TEST(SyntheticScene, RaysFarOffTheAxisOrPastTheFoldMiss) {
    const struct {
        double k1;
        double degrees;
        bool seen;
    } cases[] = {
        {-0.2, 40, true},                      // fold at 52°
        {-0.2, 44, true},  {-0.2, 46, false},  // pixel 564
        {-0.2, 60, false},                     // pixel 528: folded back
        {-0.6, 30, true},                      // fold at 36.7°
        {-0.6, 40, false},                     // pixel 465: folded back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.k1) + " at " + std::to_string(c.degrees));
        Scene scene(synthetic::frameLens(640, 480, 300.0, c.k1));
        scene.addCamera({0, 0, 0});
        const vector3d X(std::tan(c.degrees * M_PI / 180), 0.0, 1.0);
        const ImagePoint q = scene.pixel(0, X);
        EXPECT_GT(q.u, 320.0);
        EXPECT_LT(q.u, 640.0);
        EXPECT_EQ(scene.sees(0, X, false, true), c.seen);
    }
    // Directions and points behind the camera.
    Scene scene(synthetic::defaultLens());
    scene.addCamera({0, 0, 5});
    EXPECT_TRUE(scene.sees(0, {0.1, 0, 1}, true, true));
    EXPECT_FALSE(scene.sees(0, {0.1, 0, 1}, false, true));
}

bool samePoint(const synthetic::Point& a, const synthetic::Point& b) {
    return std::memcmp(&a.X, &b.X, sizeof a.X) == 0 && a.wrong == b.wrong;
}

// Each point draws alone: more points, or other noise, leave the first points where they were.
TEST(SyntheticScene, PointsDrawFromGeneratorsOfTheirOwn) {
    SceneOptions options;
    options.cameras = 8;
    options.points = 100;
    const Scene scene = makeScene(options);
    options.points = 150;
    const Scene more = makeScene(options);
    options.noise = 1.0;
    const Scene noisier = makeScene(options);
    for (std::size_t p = 0; p < 100; ++p) {
        EXPECT_TRUE(samePoint(scene.points[p], more.points[p])) << p;
        EXPECT_EQ(std::memcmp(&scene.points[p].X, &noisier.points[p].X, sizeof(vector3d)), 0) << p;
    }
    ASSERT_LE(scene.observations.size(), more.observations.size());
    for (std::size_t k = 0; k < scene.observations.size(); ++k) {
        EXPECT_EQ(scene.observations[k].x, more.observations[k].x) << k;
        EXPECT_EQ(scene.observations[k].camera, more.observations[k].camera) << k;
    }
    options.seed = 12;
    EXPECT_FALSE(samePoint(makeScene(options).points[0], scene.points[0]));
}

// At the truth an exact scene reprojects to float rounding; unknown, only the points seen twice
// are tracks, and the wrong observations lie off their points.
TEST(SyntheticScene, BlocksOfTheScene) {
    SceneOptions options;
    options.cameras = 8;
    options.points = 300;
    options.noise = 0.0;
    options.wrongShare = 0.2;
    options.markers = 2;
    const Scene scene = makeScene(options);
    std::size_t twice = 0, once = 0, wrong = 0;
    std::vector<std::size_t> views(scene.points.size(), 0);
    for (const synthetic::Observation& o : scene.observations)
        ++views[o.item];
    for (std::size_t p = 0; p < scene.points.size(); ++p) {
        twice += views[p] >= 2;
        once += views[p] == 1;
        wrong += scene.points[p].wrong;
    }
    EXPECT_GT(wrong, 30u);
    EXPECT_LT(wrong, 90u);

    const CameraBlock unknown = makeBlock(scene);
    EXPECT_EQ(unknown.tracks.size(), twice);
    EXPECT_EQ(unknown.fre.size(), once);
    for (const BlockCamera& camera : unknown.cameras)
        EXPECT_FALSE(camera.valid);
    EXPECT_EQ(unknown.stations.size(), 7u);  // the last two cameras share one
    EXPECT_EQ(unknown.stations[6].groupKey, 0);

    CameraBlock truth = makeBlock(scene, Poses::Truth);
    ASSERT_EQ(truth.markers.size(), 2u);
    EXPECT_TRUE(truth.markers[0].valid);
    std::size_t far = 0;
    for (BlockPoint& point : truth.points) {
        const bool bad = scene.points[truth.tracks[point.track]].wrong;
        double worst = 0.0;
        for (std::uint64_t k = truth.ofs[point.track]; k < truth.ofs[point.track + 1]; ++k) {
            const ImagePoint q = synthetic::project(truth, truth.obs[k].camera, point.position);
            worst = std::max(worst, std::hypot(q.u - truth.obs[k].x, q.v - truth.obs[k].y));
        }
        far += worst > 1.0;
        EXPECT_TRUE(bad || worst < 1e-3) << point.track;
        if (bad)
            point.flags = 0;
    }
    EXPECT_GT(far, wrong * 9 / 10);
    EXPECT_LT(synthetic::reprojectionRms(truth), 1e-4);
}

// The grid tries only the cameras near each point; through a lens wider than the 45° cone it still
// finds every view, the shared station's turned camera included.
TEST(SyntheticScene, GridFindsEveryView) {
    SceneOptions options;
    options.layout = synthetic::Layout::Grid;
    options.cameras = 31;  // the turned camera's grid cell lies far from its station's
    options.points = 300;
    options.noise = 0.0;
    options.wrongShare = 0.0;
    options.lens = synthetic::frameLens(1000, 1000, 400.0);
    options.spacing = 1.0;
    const Scene scene = makeScene(options);
    std::size_t views = 0, turned = 0;
    for (const synthetic::Point& point : scene.points)
        for (std::size_t c = 0; c < scene.cameras.size(); ++c) {
            views += scene.sees(c, point.X, false, true);
            turned += c + 1 == scene.cameras.size() && scene.sees(c, point.X, false, true);
        }
    EXPECT_EQ(scene.observations.size(), views);
    EXPECT_GT(views, 5 * scene.points.size());
    EXPECT_GT(turned, 0u);
}

TEST(SyntheticScene, OneCameraCanBeLeftNViews) {
    SceneOptions options;
    options.cameras = 6;
    options.points = 200;
    Scene scene = makeScene(options);
    scene.keepViews(2, 5);
    EXPECT_EQ(scene.pixelsOf(2).size(), 5u);
    EXPECT_GT(scene.pixelsOf(3).size(), 50u);
}

}  // namespace
