#include "document/tie_points/point_cloud_cmd.h"

#include <gtest/gtest.h>

#include "document/tie_points/point_cloud_test_scene.h"

namespace {

using namespace point_cloud_test;

const uint32_t V = PointCloud::Valid;
const uint32_t B = PointCloud::Valid | PointCloud::Selected;

// Ten points, three of them (1, 4, 7) selected.
class PointCloudEditTest : public testing::Test, public CloudScene {
protected:
    void SetUp() override {
        cloud->setPoints(pointsOfTracks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {V, B, V, V, B, V, V, B, V, V}));
        cloud->updatePointCount();
        cloud->updateSelection();
        cloud->pointsRef()->setModified(false);
        frame->setModified(false, 0);
    }
    std::vector<uint32_t> flags() const { return flagsOf(*cloud->pointsRef()); }
};

TEST_F(PointCloudEditTest, DeleteUndoRedo) {
    SignalCounter signals(cloud.get());
    cloud->removePoints(false);
    EXPECT_EQ(flags(), (std::vector<uint32_t>{V, 2, V, V, 2, V, V, 2, V, V}));
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    EXPECT_EQ(cloud->validPointCount(), 7);
    EXPECT_TRUE(cloud->canUndo());
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_EQ(signals.modified, 2);  // by execute and once more by the removal
    EXPECT_EQ(signals.selChanged, 1);
    EXPECT_TRUE(cloud->pointsRef()->isModified());
    EXPECT_TRUE(frame->isModified());

    ASSERT_TRUE(cloud->undo());
    EXPECT_EQ(flags(), (std::vector<uint32_t>{V, B, V, V, B, V, V, B, V, V}));
    EXPECT_EQ(cloud->selectedPointCount(), 3);
    EXPECT_EQ(cloud->validPointCount(), 10);
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_TRUE(cloud->canRedo());
    EXPECT_EQ(signals.modified, 3);

    ASSERT_TRUE(cloud->redo());
    EXPECT_EQ(cloud->validPointCount(), 7);
    EXPECT_EQ(flags()[4], 2u);
    EXPECT_FALSE(cloud->redo());  // empty stack
    EXPECT_EQ(signals.modified, 4);

    // A new removal after an undo drops what could be redone.
    ASSERT_TRUE(cloud->undo());
    EXPECT_TRUE(cloud->canRedo());
    cloud->pointsRef()->records()[0].flags = B;
    cloud->updateSelection();
    cloud->removePoints(false);
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_EQ(cloud->validPointCount(), 6);
    ASSERT_TRUE(cloud->undo());
    EXPECT_EQ(cloud->validPointCount(), 10);
    EXPECT_FALSE(cloud->canUndo());
}

TEST_F(PointCloudEditTest, CropRemovesTheUnselectedAndNeverRevivesRemovedPoints) {
    cloud->pointsRef()->records()[9].flags = 0;  // removed before, by another edit
    cloud->updatePointCount();
    cloud->cropSelection();
    EXPECT_EQ(flags(), (std::vector<uint32_t>{0, B, 0, 0, B, 0, 0, B, 0, 0}));
    EXPECT_EQ(cloud->validPointCount(), 3);
    EXPECT_EQ(cloud->selectedPointCount(), 3);
    ASSERT_TRUE(cloud->undo());
    // The cropped points come back unselected; the one removed before stays removed.
    EXPECT_EQ(flags(), (std::vector<uint32_t>{V, B, V, V, B, V, V, B, V, 0}));
    EXPECT_EQ(cloud->validPointCount(), 9);
}

TEST_F(PointCloudEditTest, NothingSelectedDoesNothing) {
    cloud->clearSelection();
    SignalCounter signals(cloud.get());
    cloud->removePoints(false);
    cloud->removePoints(true);
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_FALSE(cloud->undo());
    EXPECT_EQ(signals.modified, 0);
    EXPECT_EQ(cloud->validPointCount(), 10);
    EXPECT_FALSE(frame->isModified());
}

TEST_F(PointCloudEditTest, ReplacedPartsMakeUndoUnavailable) {
    cloud->removePoints(false);
    SignalCounter signals(cloud.get());

    // Another number of records.
    const auto original = cloud->pointsRef();
    cloud->setPoints(pointsOfTracks({0, 1}));
    EXPECT_FALSE(cloud->canUndo());
    EXPECT_FALSE(cloud->undo());
    EXPECT_FALSE(cloud->canRedo());  // it moved over all the same and still does not apply
    EXPECT_EQ(signals.modified, 2);  // the replacement and the undo

    // The same number of records: the positions would name other points.
    const auto sameSize = original->clone();
    for (auto& point : sameSize->records())
        point.flags = V;
    cloud->setPoints(sameSize);
    EXPECT_FALSE(cloud->canRedo());
    EXPECT_FALSE(cloud->redo());
    EXPECT_EQ(flagsOf(*sameSize), std::vector<uint32_t>(10, V));

    // Sorting the original in place moves its records: the command no longer applies to it.
    cloud->setPoints(original);
    EXPECT_TRUE(cloud->canUndo());
    cloud->sortByTrack();
    EXPECT_FALSE(cloud->canUndo());
}

TEST_F(PointCloudEditTest, CommandsSurviveChangesOfValidBitsOnly) {
    addCamera(0, {0, 0, 0});
    addCamera(1, {1, 0, 0});
    addCamera(2, {}, false);
    cloud->setTracks(makeTracks(10));
    cloud->setProjections(0, projectionsOfTracks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    cloud->setProjections(1, projectionsOfTracks({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    cloud->setProjections(2, projectionsOfTracks({9}));
    cloud->removePoints(false);
    // The cleanup only disables the point of track 9, seen from one viewpoint.
    EXPECT_EQ(printedBy([&] { cloud->cleanup(); }), "disabled 1 points\n");
    ASSERT_TRUE(cloud->canUndo());
    ASSERT_TRUE(cloud->undo());
    EXPECT_EQ(flags(), (std::vector<uint32_t>{V, B, V, V, B, V, V, B, V, 0}));

    // A cleanup that drops records leaves the command behind.
    cloud->setProjections(1, projectionsOfTracks({0, 1, 2, 3, 4, 5, 6, 7}));
    testing::internal::CaptureStdout();
    cloud->cleanup();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cloud->canRedo());
}

TEST_F(PointCloudEditTest, GroupListsAreRecordedAndChecked) {
    cloud->setGroupPoints(3, pointsOfTracks({0, 1, 2}, {B, V, B}));
    cloud->setGroupPoints(5, pointsOfTracks({4}, {V}));
    cloud->updateSelection();
    EXPECT_EQ(cloud->selectedPointCount(), 5);
    cloud->removePoints(true);
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(3)), (std::vector<uint32_t>{B, 0, B}));
    EXPECT_EQ(flagsOf(*cloud->groupPointsRef(5)), (std::vector<uint32_t>{0}));
    EXPECT_EQ(cloud->validPointCount(), 5);

    const auto command = std::make_shared<PointCloudCmd>(cloud.get());
    command->record(false);
    EXPECT_EQ(command->mainRecord().indices, (std::vector<uint32_t>{1, 4, 7}));
    EXPECT_EQ(command->mainRecord().size, 10u);
    EXPECT_EQ(command->groupRecords().at(3).indices, (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(command->groupRecords().at(5).indices.empty());

    // A recorded group that loses its part makes the whole command inapplicable.
    cloud->removeGroupPoints(5);
    EXPECT_FALSE(command->isApplicable());
    EXPECT_FALSE(cloud->canUndo());
    cloud->setGroupPoints(5, pointsOfTracks({4}, {0}));
    EXPECT_FALSE(cloud->canUndo());  // another part, although of the same size

    // Without main points the command records size 0 and applies while there are still none.
    PointCloud bare;
    PointCloudCmd empty(&bare);
    empty.record(false);
    EXPECT_EQ(empty.mainRecord().size, 0u);
    EXPECT_TRUE(empty.isApplicable());
    bare.setPoints(pointsOfTracks({}));
    EXPECT_TRUE(empty.isApplicable());
    bare.setPoints(pointsOfTracks({1}));
    EXPECT_FALSE(empty.isApplicable());
}

TEST(PointCloudWholeEdits, SortByTrackAndTransformPoints) {
    PointCloud cloud;
    cloud.setPoints(makePoints({point(5, 0, 0, 5), point(2, 0, 0, 2), point(6, 0, 0, 5), point(1, 0, 0, 1)}));
    cloud.setGroupPoints(1, makePoints({point(8, 0, 0, 0x80000000u), point(8, 0, 0, 3)}));
    cloud.setProjections(2, projectionsOfTracks({9, 0, 4}));
    cloud.pointsRef()->setModified(false);
    SignalCounter signals(&cloud);
    cloud.sortByTrack();
    EXPECT_EQ(tracksOf(*cloud.pointsRef()), (std::vector<uint32_t>{1, 2, 5, 5}));
    EXPECT_EQ(cloud.pointsRef()->records()[1].x, 2.0f);
    EXPECT_EQ(tracksOf(*cloud.groupPointsRef(1)), (std::vector<uint32_t>{3, 0x80000000u}));
    EXPECT_EQ(tracksOf(*cloud.projectionsRef(2)), (std::vector<uint32_t>{0, 4, 9}));
    EXPECT_FALSE(cloud.pointsRef()->isModified());
    EXPECT_EQ(signals.modified, 0);

    float M[16] = {};
    for (int i = 0; i < 4; ++i)
        M[5 * i] = 1;
    matrix4f identity;
    std::copy(M, M + 16, identity.m);
    cloud.transformPoints(identity);
    EXPECT_EQ(cloud.pointsRef()->records()[1].x, 2.0f);
    matrix4f halving = identity;
    halving(3, 3) = 2;
    halving(1, 3) = 4;  // y gains 4 before the division
    cloud.transformPoints(halving);
    EXPECT_EQ(cloud.pointsRef()->records()[1].x, 1.0f);
    EXPECT_EQ(cloud.pointsRef()->records()[1].y, 2.0f);
    EXPECT_EQ(cloud.pointsRef()->records()[1].z, 0.0f);
    EXPECT_EQ(cloud.pointsRef()->records()[1].track, 2u);
    EXPECT_EQ(cloud.groupPointsRef(1)->records()[0].x, 8.0f);  // groups stay
}

}  // namespace
