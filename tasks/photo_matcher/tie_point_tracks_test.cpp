/*
 * Tests the track builder alone on small hand-made matches, then the whole point cloud on
 * synthetic keypoints. matchesOf packs readable per-pair lists into the flat arrays that the
 * builder reads. The BuildTracks tests compare complete lists, so they pin the numbering and order
 * of tracks as well as their membership. The cloud test gives every keypoint a position that
 * encodes its camera and index, so a projection shows which keypoint it came from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "processing/features/keypoints.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

// One record per camera pair, each with its matches.
KeypointMatches matchesOf(const std::vector<std::pair<PairMatches, std::vector<KeypointMatch>>>& records) {
    KeypointMatches m;
    for (const auto& [pair, matches] : records) {
        PairMatches p = pair;
        // The offset must be read before the matches are appended. Whatever offset the caller's
        // pair held is overwritten, so cases only name the two cameras.
        p.offset = m.matches.size();
        p.count = matches.size();
        m.pairs.push_back(p);
        m.matches.insert(m.matches.end(), matches.begin(), matches.end());
    }
    return m;
}

TEST(BuildTracks, ChainedAndLateLinkedTracksAndRejectedMatches) {
    struct Case {
        const char* name;
        KeypointMatches matches;
        std::int32_t tracks;
        std::vector<TrackList> lists;
    };
    // Expected lists stand in camera order and hold {track, keypoint} pairs. In the rejected case
    // ~0 is -1 and ~2 is -3, so those matches are dropped, yet camera 2 still gets an empty list
    // because its record names it.
    const std::vector<Case> cases = {
        {"chain", matchesOf({{{0, 1}, {{4, 7}}}, {{1, 2}, {{7, 1}}}}), 1, {{{0, 4}}, {{0, 7}}, {{0, 1}}}},
        // Two tracks made first, linked by the third match: one track numbered 0.
        {"late link",
         matchesOf({{{0, 1}, {{1, 1}}}, {{2, 3}, {{5, 5}}}, {{1, 2}, {{1, 5}}}}),
         1,
         {{{0, 1}}, {{0, 1}}, {{0, 5}}, {{0, 5}}}},
        // A rejected match neither makes nor links tracks; the second track is numbered 1.
        {"rejected",
         matchesOf({{{0, 1}, {{0, 0}, {~2, ~3}, {2, 2}}}, {{1, 2}, {{~0, ~0}}}}),
         2,
         {{{0, 0}, {1, 2}}, {{0, 0}, {1, 2}}, {}}},
        // Numbers follow the first match that made one of a track's ids, not the camera order.
        {"order",
         matchesOf({{{1, 2}, {{3, 3}}}, {{0, 1}, {{8, 0}}}}),
         2,
         {{{1, 8}}, {{1, 0}, {0, 3}}, {{0, 3}}}},
    };
    for (const Case& c : cases) {
        // The stale entry must be gone afterwards: buildTracks replaces the lists and does not
        // append to them.
        std::vector<TrackList> lists{TrackList{{9, 9}}};
        EXPECT_EQ(buildTracks({&c.matches}, lists), c.tracks) << c.name;
        EXPECT_EQ(lists, c.lists) << c.name;
    }
}

TEST(BuildTracks, KeypointArraysFollowTheMatches) {
    // Camera 1's largest matched keypoint is 99; lists stop at the largest camera of any record.
    const KeypointMatches m = matchesOf({{{0, 1}, {{0, 99}, {1, 3}}}});
    std::vector<TrackList> lists;
    EXPECT_EQ(buildTracks({&m}, lists), 2);
    ASSERT_EQ(lists.size(), 2u);
    // Keypoint 3 comes before 99 although its track was numbered later.
    EXPECT_EQ(lists[1], (TrackList{{1, 3}, {0, 99}}));
}

TEST(BuildPointCloud, ProjectionsAndTruncatedMeanColours) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    std::shared_ptr<Frame> frame = Frame::create(frameBase, 0);
    CameraList cameras;
    KeypointsList sets;
    // Camera 3's colour would pull the means down if it were wrongly included.
    const std::uint8_t colours[4][3] = {{10, 20, 30}, {11, 21, 31}, {13, 0, 255}, {1, 1, 1}};
    for (int key = 0; key < 4; ++key) {
        // Keys run from 10 to 13 while indices run from 0 to 3, so the two cannot be mistaken for
        // each other unnoticed.
        cameras.push_back(frame->createCamera(frameBase->addCameraWithKey(key + 10)));
        auto set = std::make_shared<Keypoints>();
        set->points.resize(10);
        for (int k = 0; k < 10; ++k) {
            // For example, keypoint 1 of camera 2 lies at x = 201.
            set->points[static_cast<std::size_t>(k)].x = 100.0f * key + k;
            set->points[static_cast<std::size_t>(k)].y = 0.5f * k;
            set->points[static_cast<std::size_t>(k)].red = colours[key][0];
            set->points[static_cast<std::size_t>(k)].green = colours[key][1];
            set->points[static_cast<std::size_t>(k)].blue = colours[key][2];
        }
        sets.push_back(set);
    }
    // Track 0 over cameras 0, 1, 2; track 1 over cameras 0 and 1; camera 3 takes part in nothing.
    const KeypointMatches m = matchesOf({{{0, 1}, {{4, 7}, {6, 2}}}, {{1, 2}, {{7, 1}}}});
    auto cloud = std::make_shared<PointCloud>();
    frame->setPointCloud(cloud);
    PhotoMatcher matcher;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(matcher.buildPointCloud(cameras, frame, sets, {&m}, cloud));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("setting point indices... 2 done in "), std::string::npos) << log;
    // Three projections of track 0 and two of track 1 make 5 / 2 = 2.5.
    EXPECT_NE(log.find("generated 2 tie points, 2.5 average projections\n"), std::string::npos) << log;

    const auto tracks = cloud->tracks();
    ASSERT_EQ(tracks->records().size(), 2u);
    EXPECT_EQ(tracks->records()[0].red, 11);  // (10 + 11 + 13) / 3
    // (20 + 21 + 0) / 3 is 13.67, cut to 13. The blue sum below is 316, more than a byte holds,
    // and gives 105.
    EXPECT_EQ(tracks->records()[0].green, 13);
    EXPECT_EQ(tracks->records()[0].blue, 105);
    EXPECT_EQ(tracks->records()[1].red, 10);  // (10 + 11) / 2
    EXPECT_EQ(tracks->records()[1].blue, 30);

    const auto p0 = cloud->projections(cameras[0]);
    ASSERT_TRUE(p0);
    ASSERT_EQ(p0->records().size(), 2u);
    EXPECT_EQ(p0->records()[0].x, 4.0f);
    EXPECT_EQ(p0->records()[0].y, 2.0f);
    EXPECT_EQ(p0->records()[0].track, 0u);
    EXPECT_EQ(p0->records()[1].x, 6.0f);
    EXPECT_EQ(p0->records()[1].track, 1u);
    const auto p2 = cloud->projections(cameras[2]);
    ASSERT_TRUE(p2);
    ASSERT_EQ(p2->records().size(), 1u);
    EXPECT_EQ(p2->records()[0].x, 201.0f);
    // No record names camera 3, so the track lists end before it.
    EXPECT_FALSE(cloud->hasProjections(cameras[3]));
}

}  // namespace
