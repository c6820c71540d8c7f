/*
 * Checks how a tie point cloud manages its parts (tracks, main points, points by group and
 * projections by camera) and how changes reach its signals and the frame that owns it. The
 * fixture's cloud already belongs to a frame, so tests clear the frame's mark, act, and look
 * whether it was set again. The later tests cover operations that renumber tracks or points, where
 * the indices held in projections must follow. Small index lists make each mapping traceable by
 * hand.
 */
#include "document/tie_points/point_cloud.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "document/photos/metadata.h"
#include "document/tie_points/point_cloud_test_scene.h"

namespace {

namespace fs = std::filesystem;
using namespace point_cloud_test;

class PointCloudTest : public testing::Test, public CloudScene {
protected:
    // Clears the frame's mark so that a test sees whether an operation sets it.
    void unmarkFrame() { frame->setModified(false, 0); }
};

TEST_F(PointCloudTest, NewCloudAndOwnerFrame) {
    const auto fresh = std::make_shared<PointCloud>();
    // A new cloud has a tracks part at once but no points part, so code using pointsRef() must
    // expect null.
    ASSERT_TRUE(fresh->tracksRef());
    EXPECT_TRUE(fresh->tracksRef()->isLoaded());
    EXPECT_TRUE(fresh->tracksRef()->isModified());
    EXPECT_FALSE(fresh->pointsRef());
    EXPECT_TRUE(fresh->groupIds().empty());
    EXPECT_TRUE(fresh->cameraKeys().empty());
    EXPECT_EQ(fresh->selectedPointCount(), 0);
    EXPECT_FALSE(fresh->frame());
    EXPECT_FALSE(fresh->chunk());
    EXPECT_EQ(fresh->validPointCount(), 0);  // counted on first use

    EXPECT_EQ(cloud->frame(), frame);
    EXPECT_EQ(cloud->chunk(), chunk);
    EXPECT_EQ(frame->pointCloud(), cloud);

    // A cloud that belongs to a frame is refused by another; a replaced one loses its frame.
    int frameSignals = 0;
    // The signal is static and reports changes of any frame, so emissions of both frames are
    // counted, provided their flags equal 256. The lambda refers to a local variable, which is why
    // the connection must be cut before the test ends.
    auto connection = Frame::modified.connect([&](Frame*, int flags) { frameSignals += flags == 256; });
    const auto other = Frame::create(frameBase, 1);
    // Refused because the cloud still has an owner; nothing is stored or announced.
    other->setPointCloud(cloud);
    EXPECT_FALSE(other->pointCloud());
    EXPECT_EQ(frameSignals, 0);
    frame->setPointCloud(fresh);
    EXPECT_EQ(frameSignals, 1);
    EXPECT_FALSE(cloud->frame());
    EXPECT_EQ(fresh->frame(), frame);
    // The same call succeeds now, since replacing the cloud in the first frame released it.
    other->setPointCloud(cloud);
    EXPECT_EQ(cloud->frame(), other);
    connection.disconnect();
}

// A setter marks the frame according to the part it is given: a modified part marks it, an
// unmodified one does not, and null does. The signal is separate from the mark and goes out in all
// three cases.
TEST_F(PointCloudTest, SettersEmitAndMarkTheFrameAsThePartsWarrant) {
    SignalCounter signals(cloud.get());
    const auto part = pointsOfTracks({0});
    unmarkFrame();
    cloud->setPoints(part);
    EXPECT_EQ(signals.modified, 1);
    EXPECT_TRUE(frame->isModified());

    unmarkFrame();
    cloud->setPoints(part);  // the same part again
    EXPECT_EQ(signals.modified, 1);
    EXPECT_FALSE(frame->isModified());

    const auto fromProject = makeTracks(3);
    // Stands for a part that matches what is stored, so setting it must not make the frame count
    // as changed.
    fromProject->setModified(false);
    cloud->setTracks(fromProject);
    EXPECT_EQ(signals.modified, 2);
    EXPECT_FALSE(frame->isModified());
    cloud->setTracks(nullptr);
    EXPECT_EQ(signals.modified, 3);
    EXPECT_TRUE(frame->isModified());
    // Null tracks read as a count of zero.
    EXPECT_EQ(cloud->trackCount(), 0u);

    unmarkFrame();
    const auto projections = projectionsOfTracks({1});
    projections->setModified(false);
    cloud->setProjections(5, projections);
    // Here the same part set twice is announced twice, 3 + 2 = 5, whereas setPoints ignores a
    // repeat.
    cloud->setProjections(5, projections);  // stored and announced again
    EXPECT_EQ(signals.modified, 5);
    EXPECT_FALSE(frame->isModified());
    EXPECT_TRUE(cloud->hasProjections(5));
    EXPECT_EQ(cloud->projectionsRef(5), projections);
    // Key 5 has projections, but a lookup through a camera that the frame lacks still yields null.
    EXPECT_EQ(cloud->projections(frame->camera(5)), nullptr);  // no such camera

    // Removes the entry without a signal or a mark, in contrast to removeGroupPoints below.
    cloud->removeProjections(5);
    EXPECT_EQ(signals.modified, 5);
    EXPECT_FALSE(frame->isModified());
    EXPECT_FALSE(cloud->hasProjections(5));

    cloud->removeGroupPoints(9);  // absent, still announced and marked
    EXPECT_EQ(signals.modified, 6);
    EXPECT_TRUE(frame->isModified());

    // Blocked: nothing reaches a connection; the previous state comes back for restoring.
    EXPECT_FALSE(cloud->blockSignals(true));
    cloud->setGroupPoints(2, pointsOfTracks({1}));
    cloud->removeGroupPoints(2);
    cloud->reset();
    cloud->clearSelection();
    cloud->updateSelection();
    EXPECT_TRUE(cloud->blockSignals(false));
    // Still 6 and 0 after unblocking: signals raised while blocked are dropped, not delivered
    // later.
    EXPECT_EQ(signals.modified, 6);
    EXPECT_EQ(signals.selChanged, 0);
}

TEST_F(PointCloudTest, ResetEmptiesThePartsButKeepsTheRest) {
    cloud->setTracks(makeTracks(4));
    cloud->setPoints(pointsOfTracks({0, 1}));
    cloud->setGroupPoints(1, pointsOfTracks({2}));
    cloud->setProjections(3, projectionsOfTracks({0}));
    cloud->meta()->setValue("key", "value");
    // Kept to compare pointers: reset must leave the same metadata object in place, not an equal
    // copy.
    const auto meta = cloud->meta();
    SignalCounter signals(cloud.get());
    unmarkFrame();
    cloud->reset();
    EXPECT_EQ(cloud->trackCount(), 0u);
    // The tracks are replaced by an empty part marked as modified, while the points part goes away
    // entirely.
    EXPECT_TRUE(cloud->tracksRef()->isModified());
    EXPECT_FALSE(cloud->pointsRef());
    EXPECT_TRUE(cloud->groupIds().empty());
    EXPECT_TRUE(cloud->cameraKeys().empty());
    EXPECT_EQ(cloud->validPointCount(), 0);
    EXPECT_EQ(cloud->selectedPointCount(), 0);
    EXPECT_EQ(cloud->meta(), meta);
    EXPECT_EQ(cloud->frame(), frame);
    // One signal for the whole reset, not one for each part emptied.
    EXPECT_EQ(signals.modified, 1);
    EXPECT_TRUE(frame->isModified());
}

TEST_F(PointCloudTest, TrackCountFromTheFileHeaderUntilLoaded) {
    // The process id in the name keeps test runs side by side from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("lumak_cloud_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto written = makeTracks(5);
    written->path() = (dir / "tracks.ply").string();
    ASSERT_TRUE(written->save(nullptr));

    auto part = std::make_shared<PointCloud::Tracks>();
    part->path() = written->path();
    part->setLoaded(false);
    part->setModified(false);
    part->setCount(7);  // what the header said; the file changed meanwhile
    cloud->setTracks(part);
    // 7 differs from the 5 tracks in the file, so it can only come from the stored count; asking
    // for it must not load the part.
    EXPECT_EQ(cloud->trackCount(), 7u);
    EXPECT_FALSE(part->isLoaded());
    // tracks() loads the part, after which the count comes from the five records and no longer
    // from the header's 7.
    EXPECT_EQ(cloud->tracks(), part);
    EXPECT_EQ(cloud->trackCount(), 5u);
    fs::remove_all(dir);
}

TEST_F(PointCloudTest, KeySetsAreSnapshots) {
    EXPECT_TRUE(cloud->groupIds().empty());
    cloud->setGroupPoints(4, pointsOfTracks({}));
    cloud->setGroupPoints(2, pointsOfTracks({}));
    // Setting group 8 afterwards must not show in this set.
    const std::set<int32_t> ids = cloud->groupIds();
    cloud->setGroupPoints(8, pointsOfTracks({}));
    EXPECT_EQ(ids, (std::set<int32_t>{2, 4}));

    for (int32_t key : {1, 3, 5})
        cloud->setProjections(key, projectionsOfTracks({}));
    // None of these keys is present, and absent keys are passed over without effect.
    cloud->removeProjectionsOfCameras({2, 4, 6});
    EXPECT_EQ(cloud->cameraKeys(), (std::set<int32_t>{1, 3, 5}));
    cloud->removeProjectionsOfCameras({1, 5});
    EXPECT_EQ(cloud->cameraKeys(), (std::set<int32_t>{3}));
    // 2 and 8 go, 9 does not exist, 4 stays.
    cloud->removePointsOfGroups({2, 8, 9});
    EXPECT_EQ(cloud->groupIds(), (std::set<int32_t>{4}));
}

TEST_F(PointCloudTest, CompactValidPoints) {
    // The middle point has flags 0, so compaction drops it and the point at position 2 moves to 1.
    cloud->setPoints(makePoints({point(0, 0, 0, 0), point(1, 1, 1, 1, 0), point(2, 2, 2, 2)}));
    cloud->setProjections(1, projectionsOfTracks({0, 1, 2}));
    cloud->setProjections(2, projectionsOfTracks({2, 3, 0x80000000u}));  // two indices past the points
    const uint64_t generation = cloud->pointsRef()->generation();
    cloud->compactValidPoints();
    const auto& points = cloud->pointsRef()->records();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, 2.0f);
    // The point keeps its own track number; only its position in the list has changed.
    EXPECT_EQ(points[1].track, 2u);
    // A new generation lets a holder of the old number tell that the records are no longer the
    // same.
    EXPECT_NE(cloud->pointsRef()->generation(), generation);
    // Projections are renumbered to the new positions: 0 stays 0, 1 pointed at the dropped point
    // and becomes NoTrack, 2 becomes 1.
    EXPECT_EQ(tracksOf(*cloud->projectionsRef(1)), (std::vector<uint32_t>{0, PointCloud::NoTrack, 1}));
    // Indices 3 and 0x80000000 lie past the three points. They must become NoTrack too, and not be
    // used to look up a new position.
    EXPECT_EQ(tracksOf(*cloud->projectionsRef(2)),
              (std::vector<uint32_t>{1, PointCloud::NoTrack, PointCloud::NoTrack}));

    // Without main points nothing happens.
    const auto empty = std::make_shared<PointCloud>();
    empty->setProjections(1, projectionsOfTracks({0}));
    empty->compactValidPoints();
    EXPECT_EQ(tracksOf(*empty->projectionsRef(1)), (std::vector<uint32_t>{0}));
}

TEST(PointCloudMaintenance, MergeTrackCounts) {
    using Counts = std::vector<std::pair<uint32_t, int32_t>>;
    // Converts pairs to TrackCount records and back, so that whole lists can be compared in one
    // check.
    const auto run = [](const Counts& start, const std::vector<uint32_t>& tracks) {
        std::vector<PointCloud::TrackCount> counts;
        for (const auto& c : start)
            counts.push_back({c.first, c.second});
        PointCloud::mergeTrackCounts(counts, *projectionsOfTracks(tracks));
        Counts result;
        for (const auto& c : counts)
            result.emplace_back(c.track, c.count);
        return result;
    };
    // Both inputs ascend by track and the result does too. Track 5 is in both and goes from 3 to
    // 4; 1 and 7 are new and enter with a count of 1; 2 is not in the projections and keeps its
    // count.
    EXPECT_EQ(run({{2, 1}, {5, 3}}, {1, 5, 7}), (Counts{{1, 1}, {2, 1}, {5, 4}, {7, 1}}));
    EXPECT_EQ(run({}, {3, 4}), (Counts{{3, 1}, {4, 1}}));
    EXPECT_EQ(run({{1, 2}, {9, 1}}, {}), (Counts{{1, 2}, {9, 1}}));
    // Compared as signed numbers, 0x80000000 would be negative and sort before 1.
    EXPECT_EQ(run({{0x80000000u, 1}}, {1, 0x80000000u}),
              (Counts{{1, 1}, {0x80000000u, 2}}));  // unsigned order
}

TEST_F(PointCloudTest, AppendShiftsTracksAndMapsCoordinates) {
    // A null source changes nothing.
    cloud->append(nullptr, matrix4d());
    EXPECT_EQ(cloud->trackCount(), 0u);

    cloud->setTracks(makeTracks(2));
    cloud->setPoints(makePoints({point(1, 2, 3, 0), point(4, 5, 6, 1)}));
    cloud->setProjections(1, projectionsOfTracks({0, 1}));
    PointCloud other;
    other.setTracks(makeTracks(3));
    // This cloud has two tracks, so each track index of the other one is raised by 2: this point's
    // track 2 becomes 4.
    other.setPoints(makePoints({point(1, 1, 1, 2, 3)}));
    other.setProjections(1, projectionsOfTracks({2}));
    other.setProjections(7, projectionsOfTracks({0}));
    other.setGroupPoints(4, makePoints({point(0, 3, 0, 1), point(1e-21f, 0, 0, 2)}));

    // A similarity with scale 2 about z by 90 degrees and a shift, with W = 2 to divide by.
    matrix4d M;
    // The entries not set here are zero. The point (1, 1, 1) maps to (-4 + 2, 4, 4) with W = 2,
    // which gives (-1, 2, 2) after the division.
    M(0, 1) = -4;
    M(1, 0) = 4;
    M(2, 2) = 4;
    M(0, 3) = 2;
    M(3, 3) = 2;
    cloud->append(&other, M);
    EXPECT_EQ(cloud->trackCount(), 5u);
    EXPECT_EQ(cloud->tracksRef()->records()[4].green, 4);
    // Camera 1 exists in both clouds, so the shifted projections go after its own; camera 7 is new
    // here and gets an entry with its 0 raised to 2.
    EXPECT_EQ(tracksOf(*cloud->projectionsRef(1)), (std::vector<uint32_t>{0, 1, 4}));
    EXPECT_EQ(tracksOf(*cloud->projectionsRef(7)), (std::vector<uint32_t>{2}));
    const auto& points = cloud->pointsRef()->records();
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].x, 1.0f);  // this cloud's own points stay
    EXPECT_EQ(points[2].x, -1.0f);
    EXPECT_EQ(points[2].y, 2.0f);
    EXPECT_EQ(points[2].z, 2.0f);
    EXPECT_EQ(points[2].flags, 3u);
    EXPECT_EQ(points[2].track, 4u);
    // Directions turn without the shift and are normalised; a vanishing one becomes zero.
    const auto& directions = cloud->groupPointsRef(4)->records();
    ASSERT_EQ(directions.size(), 2u);
    // (0, 3, 0) turns into (-12, 0, 0), and normalising leaves (-1, 0, 0); scale and W have no
    // influence.
    EXPECT_FLOAT_EQ(directions[0].x, -1.0f);
    EXPECT_FLOAT_EQ(directions[0].y, 0.0f);
    EXPECT_EQ(directions[0].track, 3u);
    // The second direction has a length of only 4e-21 after the turn. It is set to zero instead of
    // being divided by that length.
    EXPECT_EQ(directions[1].x, 0.0f);
    EXPECT_EQ(directions[1].y, 0.0f);
    EXPECT_EQ(directions[1].z, 0.0f);
}

TEST_F(PointCloudTest, CopyIsDeepAndFree) {
    cloud->setTracks(makeTracks(2));
    cloud->setPoints(pointsOfTracks({0, 1}, {3, 1}));
    cloud->setGroupPoints(5, pointsOfTracks({1}));
    cloud->setProjections(2, projectionsOfTracks({0, 1}));
    cloud->meta()->setValue("a", "b");
    // Brings both cached counts up to date, so that the counts of the copy have a definite state
    // to match.
    cloud->updatePointCount();
    cloud->updateSelection();
    const auto copy = cloud->copy();
    EXPECT_FALSE(copy->frame());
    // Two main points and one group point are valid; only the point with flags 3 is selected.
    EXPECT_EQ(copy->validPointCount(), 3);
    EXPECT_EQ(copy->selectedPointCount(), 1);
    EXPECT_NE(copy->meta(), cloud->meta());
    EXPECT_EQ(copy->meta()->value("a", ""), "b");
    EXPECT_NE(copy->pointsRef(), cloud->pointsRef());
    // The copied parts are marked as modified, as parts that have yet to be saved.
    EXPECT_TRUE(copy->pointsRef()->isModified());
    EXPECT_EQ(flagsOf(*copy->pointsRef()), (std::vector<uint32_t>{3, 1}));
    // Changes go to the copy and the original is checked afterwards, which would fail if the two
    // shared a part.
    copy->projectionsRef(2)->records()[0].track = 9;
    copy->groupPointsRef(5)->records().clear();
    EXPECT_EQ(cloud->projectionsRef(2)->records()[0].track, 0u);
    EXPECT_EQ(cloud->groupPointsRef(5)->records().size(), 1u);
}

TEST_F(PointCloudTest, ExtractTracks) {
    cloud->setTracks(makeTracks(4));
    cloud->setPoints(pointsOfTracks({0, 1, 2, 3}, {1, 3, 0, 1}));
    cloud->setGroupPoints(6, pointsOfTracks({0}));
    cloud->setGroupPoints(7, pointsOfTracks({2, 3}));
    cloud->setProjections(1, projectionsOfTracks({0, 2, 3, 50}));  // 50 names no track
    cloud->setProjections(2, projectionsOfTracks({0}));

    // 9 is past the tracks and the second 3 a repeat: both are passed over.
    const auto part = cloud->extractTracks({3, 9, 1, 2, 3});
    ASSERT_EQ(part->trackCount(), 3u);
    EXPECT_EQ(part->tracksRef()->records()[0].red, 3);
    EXPECT_EQ(part->tracksRef()->records()[1].red, 1);
    // Points keep their source order, so old tracks 1, 2, 3 now read 1, 2, 0. The invalid point of
    // track 2 is taken along with its flags.
    EXPECT_EQ(tracksOf(*part->pointsRef()), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(flagsOf(*part->pointsRef()), (std::vector<uint32_t>{3, 0, 1}));
    // Camera 2 saw only track 0, which was not asked for. A camera left without projections gets
    // no entry, and the same goes for group 6 below.
    EXPECT_EQ(part->cameraKeys(), (std::set<int32_t>{1}));
    // From 0, 2, 3, 50 the first and last are dropped, and 2 and 3 become 2 and 0.
    EXPECT_EQ(tracksOf(*part->projectionsRef(1)), (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(part->groupIds(), (std::set<int32_t>{7}));
    EXPECT_EQ(tracksOf(*part->groupPointsRef(7)), (std::vector<uint32_t>{2, 0}));
    // Two valid main points, with flags 3 and 1, plus the two points of group 7.
    EXPECT_EQ(part->validPointCount(), 4);
    EXPECT_EQ(part->selectedPointCount(), 1);

    const auto none = cloud->extractTracks({});
    EXPECT_EQ(none->trackCount(), 0u);
    // Extracting nothing still creates a points part, though an empty one, unlike a new cloud
    // where it is null.
    ASSERT_TRUE(none->pointsRef());
    EXPECT_TRUE(none->pointsRef()->records().empty());
    EXPECT_TRUE(none->groupIds().empty());
    EXPECT_TRUE(none->cameraKeys().empty());
    EXPECT_EQ(none->validPointCount(), 0);
    EXPECT_EQ(none->selectedPointCount(), 0);
}

}  // namespace
