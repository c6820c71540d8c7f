#include <gtest/gtest.h>

#include <vector>

#include "processing/sfm/camera_block.h"

namespace {

TEST(BlockTracks, BatchBecomesTracksAndSingles) {
    CameraBlock block;
    std::vector<BlockObservation> first = {{1, 4, 1, 1}, {0, 4, 2, 2}};
    block.addObservations(first);
    EXPECT_TRUE(first.empty());

    // Three projections of id 9 out of order and one of id 7.
    std::vector<BlockObservation> batch = {{2, 9, 0, 0}, {5, 7, 0, 0}, {0, 9, 0, 0}, {1, 9, 0, 0}};
    block.addObservations(batch);
    EXPECT_EQ(block.tracks, (std::vector<std::uint32_t>{4, 9}));
    EXPECT_EQ(block.ofs, (std::vector<std::uint64_t>{0, 2, 5}));
    ASSERT_EQ(block.obs.size(), 5u);
    for (std::size_t k = 2; k < 5; ++k) {
        EXPECT_EQ(block.obs[k].camera, k - 2);
        EXPECT_EQ(block.obs[k].track, 1u);
    }
    ASSERT_EQ(block.fre.size(), 1u);
    EXPECT_EQ(block.fre[0].track, 7u);  // the global id
    EXPECT_EQ(block.fre[0].camera, 5u);

    std::vector<BlockObservation> none;
    block.addObservations(none);
    EXPECT_EQ(block.ofs.size(), 3u);
}

TEST(BlockTracks, TableWithoutLeadingOffsetIsRepaired) {
    CameraBlock block;
    block.ofs.clear();
    std::vector<BlockObservation> batch = {{0, 3, 0, 0}, {1, 3, 0, 0}};
    block.addObservations(batch);
    EXPECT_EQ(block.ofs, (std::vector<std::uint64_t>{0, 2}));
}

TEST(BlockTracks, PointsAndLinesByStation) {
    CameraBlock block;
    block.stations.resize(6);
    // Cameras 0 to 3 on stations 1, 4, 4, 5; camera 4 on station 4 too.
    for (std::uint64_t s : {1, 4, 4, 5, 4}) {
        BlockCamera camera;
        camera.station = s;
        block.cameras.push_back(camera);
    }
    std::vector<BlockObservation> batch = {
        {0, 10, 0, 0}, {1, 10, 0, 0}, {2, 10, 0, 0}, {3, 10, 0, 0},  // three stations, two on 4
        {1, 11, 0, 0}, {4, 11, 0, 0},                                // one station only
        {0, 12, 0, 0}, {3, 12, 0, 0},                                // two stations, one camera each
    };
    block.addObservations(batch);
    block.points.resize(3);  // replaced
    block.rebuildPoints();
    ASSERT_EQ(block.points.size(), 2u);
    EXPECT_EQ(block.points[0].track, 0u);
    EXPECT_EQ(block.points[1].track, 2u);
    EXPECT_EQ(block.points[0].flags, 0u);
    ASSERT_EQ(block.lines.size(), 2u);
    EXPECT_EQ(block.lines[0].track, 0u);
    EXPECT_EQ(block.lines[0].station, 4u);
    EXPECT_EQ(block.lines[1].track, 1u);
    EXPECT_EQ(block.lines[1].station, 4u);
    EXPECT_EQ(block.lines[1].flags, 0u);
}

}  // namespace
