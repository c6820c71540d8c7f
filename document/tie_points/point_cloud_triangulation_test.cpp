#include <gtest/gtest.h>

#include <cmath>

#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"

namespace {

using namespace point_cloud_test;

const uint32_t V = PointCloud::Valid;

// Cameras 0 to 2 aligned with a distorting lens, 3 unaligned, 4 without sensor. Point i of the
// cloud stands for track i unless said otherwise; its stored position is a wrong guess.
class AddPointsTest : public testing::Test, public CloudScene {
protected:
    void SetUp() override {
        Calibration c = sensor->calibration();
        c.k1 = 0.05;
        c.p1 = 0.001;
        sensor->setUserCalibration(c);
        addCamera(0, {0, 0, 0});
        addCamera(1, {1, 0, 0});
        addCamera(2, {0, 1, 0});
        addCamera(3, {}, false);
        addCamera(4, {0.5, 0, 0}, true, false);
        for (int32_t key = 0; key < 5; ++key)
            cloud->setProjections(key, std::make_shared<PointCloud::Projections>());
    }

    // The distorted pixel of p in the camera, moved by du along x, as the track's projection.
    void observe(int32_t camera, uint32_t track, const vector3d& p, double du = 0) {
        const ImagePoint pixel = camera == 3 || camera == 4 ? pixelOf(0, p) : pixelOf(camera, p);
        cloud->projectionsRef(camera)->records().push_back(
            {static_cast<float>(pixel.u + du), static_cast<float>(pixel.v), track});
    }

    void expectAt(uint32_t index, const vector3d& p) {
        const auto& point = cloud->pointsRef()->records()[index];
        EXPECT_EQ(point.flags & V, V) << index;
        EXPECT_NEAR(point.x, p.x, 1e-3) << index;
        EXPECT_NEAR(point.y, p.y, 1e-3) << index;
        EXPECT_NEAR(point.z, p.z, 1e-3) << index;
    }
};

TEST_F(AddPointsTest, AcceptsConsistentViewsOnly) {
    const vector3d a(0.3, -0.2, 8), b(-0.5, 0.4, 12), c(0.1, 0.1, 9), d(0.2, 0.3, 10), e(-0.1, 0.2, 7);
    std::vector<PointCloud::Point> points(9, point(0, 0, 1, 0, 0));
    for (uint32_t i = 0; i < 9; ++i)
        points[i].track = i;
    points[3] = point(5, 5, 5, 3, V | PointCloud::Selected);  // valid already: left alone
    points[7].track = 8;                                      // stands for track 8
    points[8].track = 7;                                      // and this one for the unseen 7
    cloud->setPoints(makePoints(points));
    observe(0, 0, a);  // two good views
    observe(1, 0, a);
    observe(0, 1, b);  // one view
    observe(0, 2, c);  // one counting view: the others are unaligned or without sensor
    observe(3, 2, c);
    observe(4, 2, c);
    observe(0, 3, d);
    observe(1, 3, d);
    observe(0, 4, d);  // camera 0 holds track 4 twice
    observe(0, 4, d);
    observe(2, 4, d);
    for (int copy = 0; copy < 7; ++copy)  // seven times in one camera and nowhere else: one view
        observe(0, 5, e);
    observe(0, 6, b);  // three views, one of them 3 px off
    observe(1, 6, b);
    observe(2, 6, b, 3);
    observe(1, 8, c);
    observe(2, 8, c);
    const int64_t before = cloud->validPointCount();
    SignalCounter signals(cloud.get());

    EXPECT_EQ(cloud->addPoints(0.5), 3u);
    expectAt(0, a);
    expectAt(4, d);
    expectAt(7, c);
    EXPECT_EQ(flagsOf(*cloud->pointsRef()), (std::vector<uint32_t>{V, 0, 0, V | 2, V, 0, 0, V, 0}));
    EXPECT_EQ(cloud->pointsRef()->records()[3].x, 5.0f);
    EXPECT_EQ(cloud->pointsRef()->records()[1].z, 1.0f);  // rejected points keep their coordinates
    EXPECT_EQ(cloud->validPointCount(), before + 3);
    EXPECT_EQ(cloud->selectedPointCount(), 1);
    EXPECT_EQ(signals.modified, 1);
    EXPECT_EQ(signals.selChanged, 1);

    // Spread over three views, the 3 px of the off one leave less than 2.5 px and more than 0.5
    // px in some view; a negative bound acts as its magnitude.
    EXPECT_EQ(cloud->addPoints(-0.5), 0u);
    EXPECT_EQ(cloud->addPoints(-2.5), 1u);
    EXPECT_EQ(flagsOf(*cloud->pointsRef())[6], V);
    EXPECT_EQ(signals.modified, 3);
}

TEST_F(AddPointsTest, NothingToDoStillRecounts) {
    cloud->setPoints(pointsOfTracks({0, 1}, {V, V}));
    const vector3d a(0, 0, 5);
    observe(0, 0, a);
    observe(1, 0, a);
    SignalCounter signals(cloud.get());
    EXPECT_EQ(cloud->addPoints(1), 0u);
    EXPECT_EQ(cloud->pointsRef()->records()[0].z, 0.0f);
    EXPECT_EQ(signals.modified, 1);
    EXPECT_EQ(signals.selChanged, 1);
    EXPECT_EQ(cloud->validPointCount(), 2);

    PointCloud lone;
    lone.setPoints(pointsOfTracks({0}, {0}));
    SignalCounter quiet(&lone);
    EXPECT_EQ(lone.addPoints(1), 0u);
    EXPECT_EQ(quiet.modified, 0);
}

}  // namespace
