#include <gtest/gtest.h>

#include <vector>

#include "document/records/chunk_transform.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/tie_points/view_projection.h"

namespace {

using namespace point_cloud_test;

const uint32_t kValid = PointCloud::Valid;
const uint32_t kBoth = PointCloud::Valid | PointCloud::Selected;

// An orthographic 128 x 128 view along -z whose window pixel (x, y) shows the world point
// (x - 64, y - 64, z): every window position below is exact.
ViewProjection topView() {
    ViewProjection view;
    view.width = view.height = 128;
    view.left = view.bottom = -64;
    view.right = view.top = 64;
    view.near = -100;
    view.far = 100;
    view.perspective = false;
    for (int i = 0; i < 4; ++i)
        view.transform(i, i) = 1;
    return view;
}

// A perspective view from the origin along -z with a frustum of 90 degrees each way.
ViewProjection perspectiveView(int32_t width, int32_t height, double near, double far) {
    ViewProjection view;
    view.width = width;
    view.height = height;
    view.left = view.bottom = -1;
    view.right = view.top = 1;
    view.near = near;
    view.far = far;
    for (int i = 0; i < 4; ++i)
        view.transform(i, i) = 1;
    return view;
}

// A point of the main list that the top view shows at window pixel (x, y).
PointCloud::Point at(double x, double y, uint32_t flags = kValid) {
    return point(static_cast<float>(x - 64), static_cast<float>(y - 64), 0, 0, flags);
}

class PointCloudSelectionTest : public testing::Test, public CloudScene {
protected:
    std::vector<uint32_t> mainFlags() const { return flagsOf(*cloud->pointsRef()); }
    ViewProjection view = topView();
};

TEST_F(PointCloudSelectionTest, RectangleEdgesAndDragDirection) {
    // Left and bottom edges belong to the rectangle [40, 60) x [40, 60); right and top do not.
    const std::vector<PointCloud::Point> points = {at(40, 50), at(60, 50),       at(50, 40),   at(50, 60),
                                                   at(50, 50), at(59.99, 59.99), at(39.99, 50)};
    const std::vector<uint32_t> expected = {kBoth, kValid, kBoth, kValid, kBoth, kBoth, kValid};
    for (const auto& corners : std::vector<std::pair<WindowPoint, WindowPoint>>{
             {{40, 40}, {60, 60}}, {{60, 60}, {40, 40}}, {{60, 40}, {40, 60}}, {{40, 60}, {60, 40}}}) {
        cloud->setPoints(makePoints(points));
        cloud->selectRectangle(view, corners.first, corners.second, 0);
        EXPECT_EQ(mainFlags(), expected) << corners.first.x << "," << corners.first.y;
        EXPECT_EQ(cloud->selectedPointCount(), 4);
    }
}

TEST_F(PointCloudSelectionTest, CircleExcludesItsRadius) {
    cloud->setPoints(makePoints({at(74, 64), at(73.99, 64), at(64, 54), at(64, 54.01), at(64, 64)}));
    cloud->selectCircle(view, {64, 64}, 10, 0);
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kValid, kBoth, kValid, kBoth, kBoth}));
}

TEST_F(PointCloudSelectionTest, ModesCountsAndSignals) {
    cloud->setPoints(makePoints({at(10, 10), at(20, 10), at(30, 10), at(20, 10, 0)}));
    SignalCounter signals(cloud.get());
    cloud->selectRectangle(view, {0, 0}, {25, 20}, 1);
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kBoth, kBoth, kValid, 0}));  // never an invalid point
    EXPECT_EQ(signals.selChanged, 1);

    cloud->selectRectangle(view, {15, 0}, {40, 20}, 2);  // any mode but 0 and -1 adds
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kBoth, kBoth, kBoth, 0}));
    cloud->selectCircle(view, {20, 10}, 1, -1);  // subtracts
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kBoth, kValid, kBoth, 0}));
    EXPECT_EQ(cloud->selectedPointCount(), 2);
    EXPECT_EQ(signals.selChanged, 3);

    // Replacing with an empty shape clears, and announces the clear and the count.
    cloud->selectRectangle(view, {100, 100}, {110, 110}, 0);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    EXPECT_EQ(signals.selChanged, 5);

    // Inverting toggles valid points and clears the bit of invalid ones.
    cloud->pointsRef()->records()[3].flags = PointCloud::Selected;
    cloud->pointsRef()->records()[0].flags = kBoth;
    cloud->invertSelection();
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kValid, kBoth, kBoth, 0}));
    EXPECT_EQ(cloud->selectedPointCount(), 2);
    EXPECT_EQ(signals.modified, 0);

    // Blocked: the counts still follow, nothing is announced.
    cloud->blockSignals(true);
    cloud->selectCircle(view, {10, 10}, 5, 1);
    EXPECT_EQ(cloud->selectedPointCount(), 3);
    cloud->blockSignals(false);
    EXPECT_EQ(signals.selChanged, 6);
}

TEST_F(PointCloudSelectionTest, ChunkTransformAndGroupCentres) {
    ChunkTransform T;
    T.storedTranslation = {5, 0, 0};
    T.translationSet = true;
    frameBase->setTransform(T);
    cloud->setPoints(makePoints({at(60, 64), at(50, 64)}));  // drawn at 65 and 55

    const auto station = frameBase->addCameraGroupWithKey(4);
    const auto folder = frameBase->addCameraGroupWithKey(6);
    addCamera(0, {1, 1, 1});
    addCamera(1, {-10, 0, 0});  // the last aligned camera of group 4 in the chunk's order
    addCamera(2, {0, 0, 0}, false);
    frameBase->camera(0)->setGroup(station);
    frameBase->camera(1)->setGroup(station);
    frameBase->camera(2)->setGroup(folder);                          // no aligned camera: no centre
    cloud->setGroupPoints(4, makePoints({at(70, 64), at(64, 64)}));  // at 70 - 10 + 5 = 65, and 59
    cloud->setGroupPoints(6, makePoints({at(60, 64), at(60, 64, kBoth)}));

    cloud->selectRectangle(view, {62, 60}, {68, 70}, 1);
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kBoth, kValid}));
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(4)), (std::vector<uint32_t>{kBoth, kValid}));
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(6)), (std::vector<uint32_t>{kValid, kBoth}));
    EXPECT_EQ(cloud->selectedPointCount(), 3);

    cloud->invertSelection();  // reaches the points of a group without centre too
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(6)), (std::vector<uint32_t>{kBoth, kValid}));
    cloud->clearSelection();
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(6)), (std::vector<uint32_t>{kValid, kValid}));
    EXPECT_EQ(cloud->selectedPointCount(), 0);
}

TEST_F(PointCloudSelectionTest, PointsBehindThePerspectiveEyeAreMirrored) {
    const ViewProjection eye = perspectiveView(100, 100, 1, 10);
    // In front at (0.5, 0, -1) shows at window x 75; behind at (0.5, 0, 1) at x 25.
    cloud->setPoints(makePoints({point(0.5f, 0, -1, 0), point(0.5f, 0, 1, 1)}));
    cloud->selectRectangle(eye, {20, 40}, {30, 60}, 0);
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kValid, kBoth}));
}

TEST_F(PointCloudSelectionTest, FreeformMask) {
    cloud->setPoints(makePoints({at(2, 1), at(3.5, 1.5), at(2, 3.2), at(0, 0), at(5, 0.5)}));
    // A 5 x 4 mask with a wider row stride; row 0 is the bottom of the window.
    const uint64_t stride = 8;
    std::vector<unsigned char> samples(stride * 4, 0);
    image<unsigned char> mask(5, 4, 1, samples.data(), stride);
    mask.row(1)[2] = 1;
    mask.row(1)[3] = 255;
    mask.row(3)[2] = 7;
    mask.row(0)[5] = 1;  // past the width, inside the stride: never read
    SignalCounter signals(cloud.get());
    cloud->selectFreeform(view, &mask, 0);
    EXPECT_EQ(mainFlags(), (std::vector<uint32_t>{kBoth, kBoth, kBoth, kValid, kValid}));
    EXPECT_EQ(cloud->selectedPointCount(), 3);
    EXPECT_EQ(signals.selChanged, 2);

    cloud->selectFreeform(view, &mask, -1);
    EXPECT_EQ(cloud->selectedPointCount(), 0);

    // An all-zero mask in mode 0 clears; a missing mask stops after the clear.
    cloud->selectRectangle(view, {0, 0}, {10, 10}, 0);
    EXPECT_EQ(cloud->selectedPointCount(), 5);
    std::fill(samples.begin(), samples.end(), 0);
    cloud->selectFreeform(view, &mask, 0);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    cloud->selectRectangle(view, {0, 0}, {10, 10}, 0);
    cloud->selectFreeform(view, nullptr, 0);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
}

TEST(PointCloudSelectionWithoutChunk, OnlyTheClearHappens) {
    PointCloud lone;
    lone.setPoints(makePoints({at(10, 10, kBoth), at(10, 10)}));
    lone.selectRectangle(topView(), {0, 0}, {20, 20}, 1);
    EXPECT_EQ(flagsOf(*lone.pointsRef()), (std::vector<uint32_t>{kBoth, kValid}));
    lone.selectCircle(topView(), {10, 10}, 5, 0);
    EXPECT_EQ(flagsOf(*lone.pointsRef()), (std::vector<uint32_t>{kValid, kValid}));
}

}  // namespace
