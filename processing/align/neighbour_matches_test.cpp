#include "processing/align/neighbour_matches.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/synthetic_block.h"

namespace {

synthetic::Scene smallRing() {
    synthetic::SceneOptions options;
    options.cameras = 12;
    options.points = 400;
    options.wrongShare = 0.0;
    return synthetic::makeScene(options);
}

// Projections of every block camera index, single observations included.
std::map<std::uint32_t, std::size_t> projectionsPerIndex(const CameraBlock& block) {
    std::map<std::uint32_t, std::size_t> count;
    for (const BlockObservation& o : block.obs)
        ++count[o.camera];
    for (const BlockObservation& o : block.fre)
        ++count[o.camera];
    return count;
}

}  // namespace

// A block of ring cameras 0 to 6, all but 6 aligned at the truth, and the rest of the ring around
// it: 7 matched with an aligned camera, 8 only with the unaligned 6, 9 without a sensor, 10 and 11
// (one station) matched with aligned cameras; pairs inside the block, outside it or with a zero
// count add nothing.
TEST(NeighbourMatches, AddsTheViewsOfTheAlignedCamerasNeighbours) {
    const synthetic::Scene ring = smallRing();
    SyntheticChunk scene(ring);
    std::set<std::int32_t> blockKeys;
    for (std::size_t i = 0; i < 7; ++i) {
        blockKeys.insert(scene.cameras[i]->key());
        if (i < 6)
            scene.alignAtTruth(i);
    }
    scene.cameras[9]->setSensor(nullptr);
    const auto key = [&](std::size_t i) { return scene.cameras[i]->key(); };
    const MatchCounts matchCounts = {
        {{key(0), key(7)}, 40}, {{key(0), key(1)}, 90}, {{key(6), key(8)}, 50},  {{key(1), key(9)}, 30},
        {{key(2), key(10)}, 0}, {{key(3), key(10)}, 8}, {{key(5), key(11)}, 20}, {{key(8), key(9)}, 70},
    };

    CameraBlock block;
    loadCameras(block, scene.chunk, blockKeys);
    loadPoints(block, scene.chunk);
    ASSERT_EQ(block.cameras.size(), 7u);
    ASSERT_EQ(block.stations.size(), 7u);
    const std::map<std::uint32_t, std::size_t> before = projectionsPerIndex(block);
    AlignSettings settings = synthetic::taskSettings();
    settings.verbose = 0;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(loadMatches(block, scene.chunk, matchCounts, settings));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("projections loaded in "), std::string::npos);
    EXPECT_NE(log.find("tracks initialized in "), std::string::npos);

    EXPECT_EQ(block.cameras.size(), 7u);
    EXPECT_EQ(block.sensors.size(), 1u);
    EXPECT_EQ(block.stations.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(block.cameras[i].key, std::uint32_t(key(i)));

    // Appended in key order: 7, then 10 and 11, which shared one appended station.
    std::map<std::uint32_t, std::size_t> expected = before;
    for (const BlockObservation& o : synthetic::makeBlock(ring).obs) {
        if (o.camera == 7)
            ++expected[7];
        else if (o.camera == 10)
            ++expected[8];
        else if (o.camera == 11)
            ++expected[9];
    }
    EXPECT_EQ(projectionsPerIndex(block), expected);

    // The points come back triangulated with the neighbours' views and their scales set.
    std::size_t valid = 0;
    for (const BlockPoint& point : block.points) {
        if (!(point.flags & kBlockValid))
            continue;
        ++valid;
        EXPECT_GT(point.scale, 0.0);
    }
    EXPECT_GT(valid, 200u);
    EXPECT_LT(block.rmsError(), 0.6);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(block.cameras[i].valid);
}

// A block without an aligned camera has no neighbours: its cameras and tracks stay as they were.
TEST(NeighbourMatches, UnalignedBlockTakesNothing) {
    SyntheticChunk scene(smallRing());
    CameraBlock block;
    loadCameras(block, scene.chunk, {scene.cameras[0]->key(), scene.cameras[1]->key()});
    loadPoints(block, scene.chunk);
    const std::vector<BlockObservation> obs = block.obs;
    const MatchCounts matchCounts = {{{scene.cameras[0]->key(), scene.cameras[2]->key()}, 40}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(loadMatches(block, scene.chunk, matchCounts, synthetic::taskSettings()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(block.cameras.size(), 2u);
    ASSERT_EQ(block.obs.size(), obs.size());
    for (std::size_t i = 0; i < obs.size(); ++i)
        EXPECT_EQ(block.obs[i].camera, obs[i].camera);
}
