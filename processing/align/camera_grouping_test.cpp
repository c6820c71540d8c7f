#include "processing/align/camera_grouping.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "processing/align/synthetic_chunk.h"

namespace {

using Groups = std::vector<std::set<std::int32_t>>;

// Cameras with keys 0..n-1.
struct CountingScene : SyntheticChunk {
    explicit CountingScene(int n) {
        for (int i = 0; i < n; ++i)
            addAlignedCamera({double(i), 0, 0});
    }
};

TEST(CameraMatches, CountsCommonTracksPerPair) {
    using Frames = std::vector<std::map<std::int32_t, std::vector<std::uint32_t>>>;
    const struct {
        const char* name;
        Frames frames;
        std::set<std::int32_t> keys;
        MatchCounts counts;
    } cases[] = {
        {"three shared tracks", {{{0, {1, 2, 3, 7}}, {1, {1, 2, 3, 8}}}}, {0, 1}, {{{0, 1}, 3}}},
        {"two frames of three",
         {{{0, {1, 2, 3}}, {1, {1, 2, 3}}}, {{0, {4, 5, 6}}, {1, {4, 5, 6}}}},
         {0, 1},
         {{{0, 1}, 6}}},
        // Track 1 is seen twice by camera 0 and once by 1: two pairs; camera 0 never pairs with itself.
        {"a repeated observation", {{{0, {1, 1}}, {1, {1}}}}, {0, 1}, {{{0, 1}, 2}}},
        // Camera 2 has no projections, camera 3 is outside the selection, key 9 is no camera.
        {"only selected cameras with projections",
         {{{0, {1, 2}}, {1, {2}}, {3, {1, 2}}}},
         {0, 1, 2, 9},
         {{{0, 1}, 1}}},
        {"three cameras on one track",
         {{{0, {4}}, {1, {4}}, {2, {4}}}},
         {0, 1, 2},
         {{{0, 1}, 1}, {{0, 2}, 1}, {{1, 2}, 1}}},
        {"no common track", {{{0, {1}}, {1, {2}}}}, {0, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingScene scene(4);
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            const auto frame = f == 0 ? scene.chunk->frameAt(0) : scene.chunk->addFrame();
            addCloud(frame, 10, c.frames[f]);
        }
        scene.chunk->addFrame();          // a frame without a point cloud adds nothing
        MatchCounts counts{{{5, 6}, 1}};  // replaced, not merged
        countCameraMatches(scene.chunk, c.keys, counts);
        EXPECT_EQ(counts, c.counts);
    }
}

TEST(CameraGrouping, StationCamerasStartAsOnePartAfterTheSingles) {
    CountingScene scene(15);
    const auto station = scene.base->addCameraGroupWithKey(40);
    station->setType(CameraGroup::Station);
    const auto folder = scene.base->addCameraGroupWithKey(30);  // not a station: no part of its own
    for (const int i : {2, 5, 8, 11, 14})
        scene.cameras[i]->setGroup(station);
    scene.cameras[0]->setGroup(folder);

    Groups groups{{99}};  // cleared
    groupCameras(scene.chunk, scene.base->cameraKeys(), {}, groups);
    Groups expected;
    for (const int i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13})
        expected.push_back({i});
    expected.push_back({2, 5, 8, 11, 14});
    EXPECT_EQ(groups, expected);
}

TEST(CameraGrouping, MergesAlongStrongestLinksAndKeepsUnlinkedCameras) {
    CountingScene scene(6);
    // Path 0-1 (9), 1-2 (1), 2-3 (8); camera 4 shares nothing; camera 5 is not selected.
    const MatchCounts counts{{{0, 1}, 9}, {{1, 2}, 1}, {{2, 3}, 8}, {{3, 5}, 50}};
    Groups groups;
    groupCameras(scene.chunk, {0, 1, 2, 3, 4}, counts, groups);
    EXPECT_EQ(groups, (Groups{{0, 1, 2, 3}, {4}}));
}

}  // namespace
