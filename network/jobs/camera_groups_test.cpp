/*
 * Checks the camera grouping on synthetic chunks: group counts and sizes, spatial coherence along
 * a line, and the assignment and logging of work items. The tests place cameras through
 * PlacedCameras, where a camera's key equals the index of its centre, so a key found in a group
 * leads straight back to a position. Group numbering may come out in either direction, so the
 * checks sort their results or look up which group is which.
 */
#include "network/jobs/camera_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"

using namespace network::jobs;

namespace {

// Identity rotation with the position in the fourth column, which is what puts the camera centre
// at (x, y, z).
matrix4d placedAt(double x, double y, double z) {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

// A chunk whose cameras (keys 0 .. n - 1) stand at the given centres.
struct PlacedCameras {
    std::shared_ptr<Chunk> chunk = Chunk::create();

    explicit PlacedCameras(const std::vector<vector3d>& centres) {
        chunk->addFrame();
        for (std::size_t i = 0; i < centres.size(); ++i)
            chunk->addCameraWithKey(static_cast<std::int32_t>(i))
                ->setTransform(placedAt(centres[i].x, centres[i].y, centres[i].z));
    }
    std::shared_ptr<Frame> frame() const { return chunk->frame(); }
    // Rebuilds the keys from the camera count, which works because the constructor hands them out
    // as 0 .. n - 1 without gaps.
    std::vector<std::shared_ptr<Camera>> cameras() const {
        std::set<std::int32_t> keys;
        for (std::size_t i = 0; i < chunk->cameras().size(); ++i)
            keys.insert(static_cast<std::int32_t>(i));
        return frame()->camerasByKeys(keys);
    }
};

// A flat slab: x and y range over 100 units but z over just 10. The fixed seed makes runs
// repeatable, and drawing the coordinates in separate initialisers fixes the order of the draws.
std::vector<vector3d> scattered(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    std::vector<vector3d> centres;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = coordinate(random), y = coordinate(random), z = coordinate(random) * 0.1;
        centres.push_back({x, y, z});
    }
    return centres;
}

// Sorted so that a comparison does not depend on which group got which number.
std::vector<std::size_t> sortedSizes(const std::vector<CameraKeyGroup>& groups) {
    std::vector<std::size_t> sizes;
    for (const CameraKeyGroup& g : groups)
        sizes.push_back(g.size());
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

}  // namespace

TEST(SpatialCameraGroups, GroupCountsAndSizesFollowTheCameraCount) {
    struct Case {
        std::size_t cameras;
        std::vector<std::size_t> sizes;
    };
    // At size 20, 20 cameras still fit one group while 21 need two, cut at 21 * 1 / 2 = 10. With
    // 2500 cameras the cap of 100 groups applies, giving 25 in each.
    const std::vector<Case> cases = {
        {0, {}}, {20, {20}}, {21, {10, 11}}, {41, {13, 14, 14}}, {2500, std::vector<std::size_t>(100, 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        const PlacedCameras placed(scattered(c.cameras, 7));
        // Starts with three stale groups, so the test also shows that earlier contents are
        // replaced, even when there are no cameras.
        std::vector<CameraKeyGroup> groups(3);
        groupCamerasSpatially(placed.cameras(), groups, 20);
        EXPECT_EQ(sortedSizes(groups), c.sizes);
        // Every camera in exactly one group.
        std::set<std::int32_t> all;
        std::size_t total = 0;
        for (const CameraKeyGroup& g : groups) {
            total += g.size();
            all.insert(g.begin(), g.end());
        }
        // The total counts a repeated camera twice and the set counts it once; both matching the
        // camera count rules out missing as well as duplicated cameras.
        EXPECT_EQ(total, c.cameras);
        EXPECT_EQ(all.size(), c.cameras);
    }
}

TEST(SpatialCameraGroups, CamerasAlongALineFormConsecutiveRuns) {
    // Shuffled positions along a slanted line: each group is a run of consecutive positions.
    std::vector<vector3d> centres;
    std::vector<int> position(45);
    for (int i = 0; i < 45; ++i)
        position[static_cast<std::size_t>(i)] = i;
    std::shuffle(position.begin(), position.end(), std::mt19937(3));
    // Each coordinate is a multiple of p, so all spread lies on one line and projections on it
    // rise or fall steadily with p. Whichever way the axis points, a cut separates low positions
    // from high ones.
    for (int p : position)
        centres.push_back({2.0 * p, 1.0 * p, -0.5 * p});
    const PlacedCameras placed(centres);
    std::vector<CameraKeyGroup> groups;
    groupCamerasSpatially(placed.cameras(), groups, 15);
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::pair<int, int>> runs;
    for (const CameraKeyGroup& g : groups) {
        ASSERT_EQ(g.size(), 15u);
        std::vector<int> at;
        // The key is the index into centres, and position holds the place on the line for that
        // same index.
        for (std::int32_t key : g)
            at.push_back(position[static_cast<std::size_t>(key)]);
        std::sort(at.begin(), at.end());
        // Fifteen distinct integers spanning exactly 14 must be consecutive.
        EXPECT_EQ(at.back() - at.front(), 14) << "group is not one run";
        runs.push_back({at.front(), at.back()});
    }
    // The sign of the axis decides whether group 0 lies at the low or the high end, so the runs
    // are ordered before comparing.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs[0], std::make_pair(0, 14));
    EXPECT_EQ(runs[1], std::make_pair(15, 29));
    EXPECT_EQ(runs[2], std::make_pair(30, 44));
}

TEST(SpatialCameraGroups, WorkItemsFollowTheirCamerasAndUsageCountsPairCameras) {
    // Two clusters of two cameras far apart; size 2 gives two groups.
    const PlacedCameras placed({{0, 0, 0}, {1000, 0, 0}, {1, 0, 0}, {1001, 0, 0}});
    std::vector<DepthWorkItem> items(5);
    const std::int32_t keys[] = {0, 1, 2, 3, 99};  // 99: not in the frame -> group 0
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].key = keys[i];
    StereoPair pair;
    pair.firstKey = 0;
    pair.secondKey = 1;  // a pair across the clusters loads camera 1 in camera 0's group
    items[0].pairs.push_back(pair);

    std::vector<DepthMapGroup> groups;
    std::ostringstream log;
    groupWorkItems(*placed.frame(), items, groups, 2, log);
    ASSERT_EQ(groups.size(), 2u);
    // Either cluster may become group 0. The first item tells them apart, because 99 comes last in
    // the input and so cannot be at the front of a group that also holds cameras of the frame.
    const std::size_t near = groups[0].front().key == 0 || groups[0].front().key == 2 ? 0 : 1;
    const DepthMapGroup& a = groups[near];
    const DepthMapGroup& b = groups[1 - near];
    // At least two rather than exactly two, since item 99 joins this group when it is group 0; it
    // also guards the a[1] access below.
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0].key, 0);  // input order within a group
    EXPECT_EQ(a[1].key, 2);
    std::vector<std::int32_t> g0Keys;
    for (const DepthWorkItem& item : groups[0])
        g0Keys.push_back(item.key);
    // As the last input item, 99 must also be the last one in group 0.
    EXPECT_EQ(g0Keys.back(), 99);
    EXPECT_EQ(b.size() + a.size(), 5u);
    // {0, 1, 2} and {1, 3}, and 99 in whichever is group 0: 6 loads of 5 distinct cameras.
    std::ostringstream expected;
    expected << "groups: " << groups[0].size() << ' ' << groups[1].size() << "\n6 of 5 used (120%)\n";
    EXPECT_EQ(log.str(), expected.str());
}
