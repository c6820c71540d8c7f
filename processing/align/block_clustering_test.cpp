/*
 * Checks which blocks end up in one cluster and how its members are placed, mostly by feeding the
 * selection hand-written match counts and robust counts in place of real blocks. The fake
 * estimator answers by ordered pair and records each request, so the order of calls shows where
 * the bar stood and from which side a pair was estimated. The last test builds real blocks from
 * points with a known similarity between them, so that counting, estimating and clustering run
 * together.
 */
#include "processing/align/block_clustering.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "processing/align/synthetic_chunk.h"

namespace {

using synthetic::maxDifference;
using synthetic::similarity;

using BlockPair = std::pair<std::int32_t, std::int32_t>;

// Robust counts and transforms by ordered pair (j, k) as the estimate for j is asked; records the
// calls. Unlisted pairs find nothing.
struct FakeEstimates {
    // Keyed (asking block, partner), unlike the match counts with the smaller index first: a value
    // under (3, 0) is not found when the estimate is asked as (0, 3).
    std::map<BlockPair, std::uint64_t> robust;
    std::map<BlockPair, matrix4d> transforms;
    std::vector<BlockPair> calls;

    // The returned function keeps a pointer to this object, which therefore has to stay in place
    // until the clustering has returned.
    PairEstimator estimator() {
        return [this](std::int32_t j, std::int32_t k, matrix4d& T) -> std::uint64_t {
            calls.emplace_back(j, k);
            const auto t = transforms.find({j, k});
            T = t == transforms.end() ? matrix4d{} : t->second;
            const auto r = robust.find({j, k});
            return r == robust.end() ? 0 : r->second;
        };
    }
};

// Clusters as (block, ...) lists, ignoring the transforms.
std::vector<std::vector<std::int32_t>> membersOf(const std::vector<BlockCluster>& clusters) {
    // The order of clusters and of members is kept, so comparisons also fix which block comes
    // first, the one the others are placed on.
    std::vector<std::vector<std::int32_t>> members;
    for (const BlockCluster& cluster : clusters) {
        members.emplace_back();
        for (const ClusterMember& m : cluster)
            members.back().push_back(m.block);
    }
    return members;
}

std::vector<BlockCluster> cluster(std::int32_t blocks, const BlockMatchCounts& counts, FakeEstimates& fake,
                                  std::string* log = nullptr) {
    // No test has a block 7, so a leftover would show as an extra cluster, even in the case
    // without blocks.
    std::vector<BlockCluster> clusters{{{7, {}}}};  // cleared
    testing::internal::CaptureStdout();
    clusterByMatches(blocks, counts, fake.estimator(), clusters);
    // Runs whether or not the text is wanted: a capture left open would make the next one fail.
    const std::string out = testing::internal::GetCapturedStdout();
    if (log)
        *log = out;
    return clusters;
}

// In the case of counts 50, 80 and 40, block 0 tries block 2 first: 30 robust make an edge and set
// the bar to 3 · 30 / 4 = 22. Block 1 with 50 is still tried, but its 5 robust add nothing, and
// the unlisted pair 1-2 finds 0, so block 1 stays alone.
TEST(BlockClustering, ClustersFollowTheReliablePairs) {
    using Members = std::vector<std::vector<std::int32_t>>;
    const struct {
        const char* name;
        std::int32_t blocks;
        BlockMatchCounts counts;
        std::map<BlockPair, std::uint64_t> robust;
        Members clusters;
    } cases[] = {
        {"no block", 0, {}, {}, {}},
        {"single block", 1, {}, {}, {{0}}},
        {"only 0 and 2 reliable",
         3,
         {{{0, 1}, 50}, {{0, 2}, 80}, {{1, 2}, 40}},
         {{{0, 2}, 30}, {{0, 1}, 5}},
         {{0, 2}, {1}}},
        {"robust 9 adds no edge",
         3,
         {{{0, 1}, 50}, {{1, 2}, 40}},
         {{{0, 1}, 9}, {{1, 2}, 9}},
         {{0}, {1}, {2}}},
        {"robust 10 adds an edge", 2, {{{0, 1}, 50}}, {{{0, 1}, 10}}, {{0, 1}}},
        // Two stars: 0-1 strongest, 2-3 next; the weak 1-2 is pruned.
        {"path of four",
         4,
         {{{0, 1}, 90}, {{1, 2}, 80}, {{2, 3}, 70}},
         {{{0, 1}, 60}, {{1, 2}, 11}, {{2, 3}, 50}},
         {{0, 1}, {2, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEstimates fake;
        fake.robust = c.robust;
        const std::vector<BlockCluster> clusters = cluster(c.blocks, c.counts, fake);
        EXPECT_EQ(membersOf(clusters), c.clusters);
        matrix4d identity;
        for (int i = 0; i < 4; ++i)
            identity(i, i) = 1.0;
        for (const BlockCluster& bc : clusters)
            EXPECT_EQ(maxDifference(bc.front().transform, identity), 0.0);
    }
}

// Block 0's partners: block 1 (1000 matches, robust r) then block 2 (count m). Whether block 2 is
// estimated while block 0 is examined shows where the bar stood.
TEST(BlockClustering, RobustCountsRaiseTheBar) {
    // The bar is a whole number: 99 gives 297 / 4 = 74, while 100 gives 100 / 2 = 50. With 8 it is
    // 6, so a pair too weak for an edge still raises the bar.
    const struct {
        std::uint64_t robust, next;
        bool examined;
    } cases[] = {
        {99, 74, true}, {99, 73, false}, {100, 50, true}, {100, 49, false}, {8, 6, true}, {8, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.robust) + " robust, next " + std::to_string(c.next));
        FakeEstimates fake;
        fake.robust = {{{0, 1}, c.robust}};
        cluster(3, {{{0, 1}, 1000}, {{0, 2}, c.next}}, fake);
        ASSERT_GE(fake.calls.size(), 2u);
        // When the bar stops block 0, block 1 asks nothing, as its only pair is already known, and
        // block 2 asks for (2, 0). The count that failed for block 0 passes there because the bar
        // starts afresh with each block.
        EXPECT_EQ(fake.calls[1], c.examined ? BlockPair(0, 2) : BlockPair(2, 0));
    }
}

TEST(BlockClustering, EachPairIsEstimatedOnceAndLogged) {
    // Candidates 500, 300 and 120 of block 0: 260 robust sets the bar to 130, so the 120 waits for
    // block 3's turn; selected pairs are not looked at again.
    FakeEstimates fake;
    // The 200 robust of pair 0-2 would give a bar of 100, but the bar is only ever raised: it
    // stays at 130, and the 120 is still below it.
    fake.robust = {{{0, 1}, 260}, {{0, 2}, 200}, {{3, 0}, 40}, {{1, 2}, 7}};
    std::string log;
    cluster(4, {{{0, 1}, 500}, {{0, 2}, 300}, {{0, 3}, 120}, {{1, 2}, 20}}, fake, &log);
    EXPECT_EQ(fake.calls, (std::vector<BlockPair>{{0, 1}, {0, 2}, {1, 2}, {3, 0}}));
    // The unselected pair 1-2 is printed again from block 2's side with its cached result.
    const std::string expected =
        "groups 0 and 1: 260 robust from 500\n"
        "groups 0 and 2: 200 robust from 300\n"
        "groups 1 and 2: 7 robust from 20\n"
        "groups 2 and 1: 7 robust from 20\n"
        "groups 3 and 0: 40 robust from 120\n"
        "overlapping groups selected in ";
    // The seconds vary from run to run, so only the text before and after them is compared.
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    EXPECT_EQ(log.substr(log.size() - 5), " sec\n");
}

TEST(BlockClustering, MembersArePlacedOnTheCentre) {
    // Star centred on block 2, both pairs estimated from the leaves' side: the leaves take the
    // inverses. The one-edge star 3-4, estimated from 3, keeps its transform.
    FakeEstimates fake;
    // Following the (j, k) of their keys, A takes block 2's coordinates into block 0's, B block
    // 2's into block 1's, and C block 4's into block 3's.
    const matrix4d A = similarity(2.0, {1, 2, 3}), B = similarity(0.5, {-1, 0, 4}, -2.0),
                   C = similarity(1.5, {0, 3, 0}, 0.5);
    fake.robust = {{{0, 2}, 50}, {{1, 2}, 40}, {{3, 4}, 30}};
    fake.transforms = {{{0, 2}, A}, {{1, 2}, B}, {{3, 4}, C}};
    const std::vector<BlockCluster> clusters = cluster(5, {{{0, 2}, 100}, {{1, 2}, 90}, {{3, 4}, 80}}, fake);
    ASSERT_EQ(membersOf(clusters), (std::vector<std::vector<std::int32_t>>{{2, 0, 1}, {3, 4}}));
    EXPECT_LT(maxDifference(clusters[0][1].transform, invertMatrix4x4(A)), 1e-12);
    EXPECT_LT(maxDifference(clusters[0][2].transform, invertMatrix4x4(B)), 1e-12);
    // Nothing is inverted here, so the transform has to come through unchanged to the last bit.
    EXPECT_EQ(maxDifference(clusters[1][1].transform, C), 0.0);
}

// A block of point-only tracks: global ids and positions, every point valid with scale 1.
std::shared_ptr<CameraBlock> pointBlock(const std::vector<std::uint32_t>& ids, const std::vector<vector3d>& X,
                                        std::size_t cameras) {
    auto block = std::make_shared<CameraBlock>();
    block->cameras.resize(cameras);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        BlockPoint p;
        p.position[0] = X[i].x;
        p.position[1] = X[i].y;
        p.position[2] = X[i].z;
        p.scale = 1.0;
        // A point names its track by its index in the block's own list; the global id that blocks
        // have in common stands in that list.
        p.track = static_cast<std::uint32_t>(i);
        p.flags = kBlockValid;
        block->tracks.push_back(ids[i]);
        block->points.push_back(p);
    }
    return block;
}

// Applies the top three rows only, taking the bottom one as (0, 0, 0, 1), so there is no division
// by w.
vector3d transformed(const matrix4d& T, const vector3d& X) {
    vector3d Y;
    for (int r = 0; r < 3; ++r)
        Y[r] = T(r, 0) * X.x + T(r, 1) * X.y + T(r, 2) * X.z + T(r, 3);
    return Y;
}

TEST(BlockClustering, ClustersCameraBlocks) {
    // Blocks 0 and 2 share 30 points, block 2 seeing them through S⁻¹; block 1 shares 2 with 0.
    const matrix4d S = similarity(1.7, {3, -2, 5});
    const matrix4d inverse = invertMatrix4x4(S);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<std::uint32_t> ids0, ids1, ids2;
    std::vector<vector3d> X0, X1, X2;
    // Ids 0 to 29 go to blocks 0 and 2, and ids 38 and 39 to blocks 0 and 1, which leaves blocks 1
    // and 2 nothing in common.
    for (std::uint32_t id = 0; id < 40; ++id) {
        const vector3d X{u(rng), u(rng), u(rng)};
        ids0.push_back(id);
        X0.push_back(X);
        if (id < 30) {
            ids2.push_back(id);
            X2.push_back(transformed(inverse, X));
        }
        if (id >= 38) {
            ids1.push_back(id);
            X1.push_back(X);
        }
    }
    const std::vector<std::shared_ptr<CameraBlock>> blocks{pointBlock(ids0, X0, 4), pointBlock(ids1, X1, 0),
                                                           pointBlock(ids2, X2, 3)};
    // The made-up pair (5, 6) has to vanish, since the counts are replaced and not added to.
    BlockMatchCounts counts{{{5, 6}, 1}};
    countBlockMatches(blocks, counts);
    EXPECT_EQ(counts, (BlockMatchCounts{{{0, 1}, 2}, {{0, 2}, 30}, {{1, 2}, 0}}));

    AlignSettings settings;
    // The shared points agree up to rounding, far inside this threshold, so all 30 are expected to
    // be robust.
    settings.modelThreshold = 0.01;
    seedRandom15(3);
    std::vector<BlockCluster> clusters;
    testing::internal::CaptureStdout();
    clusterBlocks(blocks, clusters, settings);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("3 blocks: 4 0 3\ncalculating match counts... done in ", 0), 0u) << log;
    EXPECT_NE(log.find("groups 0 and 2: 30 robust from 30\n"), std::string::npos) << log;
    ASSERT_EQ(membersOf(clusters), (std::vector<std::vector<std::int32_t>>{{0, 2}, {1}}));
    // Block 2 holds S⁻¹ X for each X of block 0, so the way back into block 0 is S. It is
    // estimated from points, hence the tolerance.
    EXPECT_LT(maxDifference(clusters[0][1].transform, S), 1e-9);
}

}  // namespace
