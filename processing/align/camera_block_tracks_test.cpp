#include "processing/align/camera_block_tracks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "document/tie_points/point_cloud.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/synthetic_chunk.h"

namespace {

std::shared_ptr<PointCloud::Points> pointList(std::initializer_list<PointCloudPoint> records) {
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = records;
    return points;
}

std::vector<std::uint32_t> cameraColumn(const std::vector<BlockObservation>& observations) {
    std::vector<std::uint32_t> cameras;
    for (const BlockObservation& o : observations)
        cameras.push_back(o.camera);
    return cameras;
}

// Frames of 100 and 50 tracks: the second frame's track t has the global id 100 + t, whether or
// not a frame without a point cloud lies between them.
TEST(CameraBlockTracks, GlobalIdsRunAcrossFramesWithPointClouds) {
    for (const bool cloudlessBetween : {false, true}) {
        SCOPED_TRACE(cloudlessBetween ? "with a cloudless frame between" : "adjacent");
        SyntheticChunk scene;
        const auto c0 = scene.addAlignedCamera({0, 0, 0});
        const auto c1 = scene.addAlignedCamera({1, 0, 0});
        const auto c2 = scene.addAlignedCamera({2, 0, 0});
        const auto outside = scene.addAlignedCamera({3, 0, 0});
        if (cloudlessBetween)
            scene.chunk->addFrame();
        const auto second = scene.chunk->addFrame();
        const std::int32_t k0 = c0->key(), k1 = c1->key(), k2 = c2->key();
        addCloud(scene.chunk->frameAt(0), 100, {{k0, {3, 5, 99}}, {k1, {3, 99}}, {outside->key(), {5}}});
        addCloud(second, 50, {{k0, {7}}, {k1, {7, 10}}, {k2, {7}}, {outside->key(), {10}}});

        CameraBlock block;
        loadCameras(block, scene.chunk, {k0, k1, k2});
        block.points.resize(3);  // left over from earlier work: emptied
        loadTracks(block, scene.chunk);
        EXPECT_EQ(block.tracks, (std::vector<std::uint32_t>{3, 99, 107}));
        EXPECT_EQ(block.ofs, (std::vector<std::uint64_t>{0, 2, 4, 7}));
        EXPECT_EQ(cameraColumn(block.obs), (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1, 2}));
        ASSERT_EQ(block.obs.size(), 7u);
        EXPECT_EQ(block.obs[6].track, 2u);  // the block track index
        EXPECT_EQ(block.obs[6].x, 7.0f);    // as stored in the frame
        EXPECT_EQ(block.obs[6].y, float(k2));
        // Seen once in the block (the outside camera does not count): kept by global id.
        ASSERT_EQ(block.fre.size(), 2u);
        EXPECT_EQ(block.fre[0].track, 5u);
        EXPECT_EQ(block.fre[0].camera, 0u);
        EXPECT_EQ(block.fre[1].track, 110u);
        EXPECT_EQ(block.fre[1].camera, 1u);
        EXPECT_TRUE(block.points.empty());

        // Loading again replaces rather than appends.
        loadTracks(block, scene.chunk);
        EXPECT_EQ(block.tracks.size(), 3u);
        EXPECT_EQ(block.ofs.size(), 4u);
    }
}

// Appended cameras add their projections frame by frame: a track seen once in the block becomes
// a track when the new camera sees it too, and the block's own observations keep their place.
TEST(CameraBlockTracks, ExtendTracksAddsTheAppendedCamerasViews) {
    SyntheticChunk scene;
    const auto c0 = scene.addAlignedCamera({0, 0, 0});
    const auto c1 = scene.addAlignedCamera({1, 0, 0});
    const auto unloaded = scene.addAlignedCamera({2, 0, 0});
    const auto added = scene.addAlignedCamera({3, 0, 0});
    const auto second = scene.chunk->addFrame();
    const std::int32_t k0 = c0->key(), k1 = c1->key();
    addCloud(scene.chunk->frameAt(0), 100,
             {{k0, {3, 5, 99}}, {k1, {3, 99}}, {unloaded->key(), {3, 5}}, {added->key(), {5, 60}}});
    addCloud(second, 50, {{k0, {7}}, {k1, {7, 10}}, {unloaded->key(), {7}}, {added->key(), {10}}});

    CameraBlock block;
    loadCameras(block, scene.chunk, {k0, k1});
    loadTracks(block, scene.chunk);
    ASSERT_EQ(block.tracks, (std::vector<std::uint32_t>{3, 99, 107}));
    ASSERT_EQ(block.fre.size(), 2u);

    appendCameras(block, scene.chunk, {added->key()});
    ASSERT_EQ(block.cameras.size(), 3u);
    EXPECT_EQ(block.cameras[2].key, std::uint32_t(added->key()));
    EXPECT_EQ(block.cameras[2].valid, 0);
    EXPECT_EQ(block.cameras[2].rotation[0], 0.0);
    EXPECT_EQ(block.sensors.size(), 1u);
    EXPECT_EQ(block.stations.size(), 3u);

    ::testing::internal::CaptureStdout();
    extendTracks(block, scene.chunk, {added->key()});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(block.tracks, (std::vector<std::uint32_t>{3, 5, 99, 107, 110}));
    EXPECT_EQ(block.ofs, (std::vector<std::uint64_t>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(cameraColumn(block.obs), (std::vector<std::uint32_t>{0, 1, 0, 2, 0, 1, 0, 1, 1, 2}));
    EXPECT_EQ(block.obs[3].x, 5.0f);  // as stored
    EXPECT_EQ(block.obs[3].y, float(added->key()));
    EXPECT_EQ(block.obs[3].track, 1u);
    ASSERT_EQ(block.fre.size(), 1u);  // global 60, seen by the added camera alone
    EXPECT_EQ(block.fre[0].track, 60u);
    EXPECT_EQ(block.fre[0].camera, 2u);
    std::size_t lines = 0;
    for (const std::string text : {"projections loaded in ", "tracks initialized in "})
        for (std::size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
            ++lines;
    EXPECT_EQ(lines, 4u) << printed;  // two per frame
}

TEST(CameraBlockTracks, ReadCameraProjections) {
    SyntheticChunk scene;
    const auto cloud = addCloud(scene.chunk->frameAt(0), 10, {{4, {1, 2}}});
    std::vector<BlockObservation> observations(3);
    readCameraProjections(*cloud, 4, observations);
    ASSERT_EQ(observations.size(), 2u);
    EXPECT_EQ(observations[1].camera, 4u);
    EXPECT_EQ(observations[1].track, 2u);
    EXPECT_EQ(observations[1].y, 4.0f);
    readCameraProjections(*cloud, 5, observations);
    EXPECT_TRUE(observations.empty());
}

// Two cameras of a station (keys 0, 1) and one of its own (key 2), in frame 0 with 10 tracks
// and frame 1 with 5. Track 1 is seen from the station only, 2 from the station twice and the
// single camera, 3 from one station camera and the single camera; frame 1's track 4 (global 14)
// like track 2.
struct StationScene : SyntheticChunk {
    StationScene() {
        const auto station = base->addCameraGroupWithKey(70);
        station->setType(CameraGroup::Station);
        a = addAlignedCamera({0, 0, 0});
        b = addAlignedCamera({0, 0, 0});
        c = addAlignedCamera({1, 0, 0});
        a->setGroup(station);
        b->setGroup(station);
        second = chunk->addFrame();
        first = addCloud(chunk->frameAt(0), 10, {{0, {1, 2, 3, 6}}, {1, {1, 2}}, {2, {2, 3, 9}}});
        last = addCloud(second, 5, {{0, {4}}, {1, {4}}, {2, {4}}});
    }
    std::shared_ptr<CameraBase> a, b, c;
    std::shared_ptr<Frame> second;
    std::shared_ptr<PointCloud> first, last;
};

TEST(CameraBlockTracks, LoadPointsTakesStoredCoordinates) {
    StationScene scene;
    scene.first->setPoints(pointList({
        {10, 11, 12, 1, 1},   // track 1: no block point (one station), ignored
        {20, 21, 22, 3, 2},   // track 2: valid and selected
        {30, 31, 32, 0, 3},   // track 3: stored but not valid
        {60, 61, 62, 1, 6},   // track 6: seen once, no block point
        {99, 99, 99, 1, 14},  // past the frame's track count: not frame 1's track 4
    }));
    scene.first->setGroupPoints(70, pointList({{0.6f, 0, 0.8f, 1, 1}, {0, 1, 0, 0, 2}}));
    scene.last->setPoints(pointList({{40, 41, 42, 1, 4}}));

    CameraBlock block;
    loadCameras(block, scene.chunk, scene.base->cameraKeys());
    loadPoints(block, scene.chunk);
    ASSERT_EQ(block.tracks, (std::vector<std::uint32_t>{1, 2, 3, 14}));
    ASSERT_EQ(block.points.size(), 3u);  // tracks 2, 3 and 14
    ASSERT_EQ(block.lines.size(), 3u);   // tracks 1, 2 and 14 at the station
    const BlockPoint& p2 = block.points[0];
    EXPECT_EQ(p2.track, 1u);
    EXPECT_EQ(p2.flags, static_cast<std::uint32_t>(kBlockValid));
    EXPECT_EQ(p2.position[0], 20.0);
    EXPECT_EQ(p2.position[2], 22.0);
    EXPECT_EQ(block.points[1].flags, 0u);
    EXPECT_EQ(block.points[1].position[0], 0.0);
    EXPECT_EQ(block.points[2].flags, static_cast<std::uint32_t>(kBlockValid));
    EXPECT_EQ(block.points[2].position[1], 41.0);

    EXPECT_EQ(block.lines[0].station, block.cameras[0].station);
    EXPECT_EQ(block.lines[0].flags, static_cast<std::uint32_t>(kBlockValid));
    EXPECT_FLOAT_EQ(static_cast<float>(block.lines[0].direction[0]), 0.6f);
    EXPECT_EQ(block.lines[1].flags, 0u);  // its stored group point is not valid
    EXPECT_EQ(block.lines[2].flags, 0u);  // frame 1 has no group points
}

TEST(CameraBlockTracks, ApplyPointsWritesValidPointsOnly) {
    StationScene scene;
    const auto emptyFrame = scene.chunk->addFrame();
    const auto untouched = addCloud(emptyFrame, 4, {});
    untouched->setPoints(pointList({{1, 1, 1, 3, 0}}));
    scene.first->setPoints(pointList({{20, 21, 22, 3, 2}, {30, 31, 32, 3, 3}}));
    scene.first->setGroupPoints(70, pointList({{0, 0, 1, 1, 1}}));
    scene.first->setGroupPoints(71, pointList({{0, 0, 1, 1, 5}}));  // a group the block has not
    scene.last->setGroupPoints(70, pointList({{0, 0, 1, 1, 4}}));

    CameraBlock block;
    loadCameras(block, scene.chunk, scene.base->cameraKeys());
    loadPoints(block, scene.chunk);
    ASSERT_EQ(block.points.size(), 3u);
    block.points[0].position[0] = 2.5;  // track 2: moved by the alignment
    block.points[1].flags = 0;          // track 3: removed
    block.points[2].flags = kBlockValid | kBlockFixed;
    block.points[2].position[2] = -1.0;  // frame 1's track 4
    ASSERT_EQ(block.lines.size(), 3u);
    block.lines[0].flags = 0;
    block.lines[1].flags = kBlockValid;
    block.lines[1].direction[1] = 1.0;
    block.lines[2].flags = 0;  // frame 1's station keeps no group points

    ::testing::internal::CaptureStdout();
    applyPoints(block, scene.chunk);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string prefix = "coordinates applied in ", suffix = " sec\n";
    ASSERT_GT(printed.size(), prefix.size() + suffix.size()) << printed;
    EXPECT_EQ(printed.substr(0, prefix.size()), prefix);
    EXPECT_EQ(printed.substr(printed.size() - suffix.size()), suffix);
    const std::string seconds = printed.substr(prefix.size(), printed.size() - prefix.size() - suffix.size());
    EXPECT_EQ(seconds.find_first_not_of("0123456789.e-"), std::string::npos) << printed;

    const auto& first = scene.first->points()->records();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].x, 2.5f);
    EXPECT_EQ(first[0].flags, 1u);  // the selection is cleared
    EXPECT_EQ(first[0].track, 2u);
    EXPECT_EQ(scene.first->groupIds(), (std::set<std::int32_t>{70}));
    const auto& group = scene.first->groupPoints(70)->records();
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].track, 2u);
    EXPECT_EQ(group[0].y, 1.0f);
    EXPECT_EQ(group[0].flags, 1u);
    EXPECT_EQ(scene.first->validPointCount(), 2);

    const auto& last = scene.last->points()->records();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].track, 4u);  // frame 1's own numbering
    EXPECT_EQ(last[0].z, -1.0f);
    EXPECT_EQ(last[0].flags, 1u);
    EXPECT_TRUE(scene.last->groupIds().empty());

    EXPECT_TRUE(untouched->points()->records().empty());  // no block points: emptied
}

// An appended camera shares the block's station of its station group.
TEST(CameraBlockTracks, AppendedCameraJoinsItsStation) {
    StationScene scene;
    CameraBlock block;
    loadCameras(block, scene.chunk, {scene.a->key(), scene.c->key()});
    appendCameras(block, scene.chunk, {scene.b->key()});
    ASSERT_EQ(block.cameras.size(), 3u);
    EXPECT_EQ(block.stations.size(), 2u);
    EXPECT_EQ(block.cameras[2].station, block.cameras[0].station);
    EXPECT_EQ(block.cameras[2].sensor, 0u);
}

}  // namespace
