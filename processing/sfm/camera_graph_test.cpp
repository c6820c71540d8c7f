/*
 * Checks the spanning forest, the star groups and the step-by-step merging of partitions on inputs
 * small enough to solve by hand. Small helpers turn edge lists into graphs or count matrices, and
 * each test compares whole results exactly, order included, because the order of edges, groups and
 * group members is part of what is promised. The graph tests come first and the partition tests
 * build on the same behaviour, so a change in star order usually shows up in both.
 */
#include "processing/sfm/camera_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct WeightedEdge {
    std::uint64_t a, b;
    std::int32_t weight;
};

// Runs the forest on a new graph and flattens each edge to (weight, parent, child). SpanningEdge
// has no equality operator, whereas tuples compare directly in EXPECT_EQ.
std::vector<std::tuple<std::int32_t, std::uint64_t, std::uint64_t>> forestOf(
    std::uint64_t n, const std::vector<WeightedEdge>& edges) {
    CameraGraph graph(n, false);
    for (const WeightedEdge& e : edges)
        graph.addEdge(e.a, e.b, e.weight);
    std::vector<std::tuple<std::int32_t, std::uint64_t, std::uint64_t>> result;
    for (const SpanningEdge& e : graph.maximumSpanningForest())
        result.emplace_back(e.weight, e.parent, e.child);
    return result;
}

VertexGroups starsOf(std::uint64_t n, const std::vector<WeightedEdge>& edges) {
    // A graph answers only one query, because the forest uses up its working arrays, so each call
    // builds its own.
    CameraGraph graph(n, false);
    for (const WeightedEdge& e : edges)
        graph.addEdge(e.a, e.b, e.weight);
    return graph.starGroups();
}

TEST(CameraGraph, ForestEdgesInJoiningOrder) {
    using Forest = std::vector<std::tuple<std::int32_t, std::uint64_t, std::uint64_t>>;
    const struct {
        const char* name;
        std::uint64_t n;
        std::vector<WeightedEdge> edges;
        // Edges are {weight, parent, child} in joining order, not sorted by weight: the path gives
        // 9, 1, 8 because 3 can be reached only after the weak link has brought in 2.
        Forest forest;
    } cases[] = {
        {"path a-b 9, b-c 1, c-d 8", 4, {{0, 1, 9}, {1, 2, 1}, {2, 3, 8}}, {{9, 0, 1}, {1, 1, 2}, {8, 2, 3}}},
        {"two components", 4, {{0, 1, 4}, {2, 3, 6}}, {{4, 0, 1}, {6, 2, 3}}},
        // Vertex 0 reaches 2 before 1 with the same weight: the lower index still joins first.
        {"equal keys", 3, {{0, 2, 5}, {0, 1, 5}}, {{5, 0, 1}, {5, 0, 2}}},
        {"heaviest parallel edge", 2, {{0, 1, 2}, {1, 0, 7}, {0, 1, 3}}, {{7, 0, 1}}},
        {"weights 0 and below join nothing", 3, {{0, 1, 0}, {1, 2, -3}}, {}},
        {"a loop and ends out of range are ignored", 4, {{3, 3, 5}, {1, 4, 5}}, {}},
        // 1 joins through its heavier link to 2 once 2 is in the forest, not through 0.
        {"a later heavier link replaces the parent",
         3,
         {{0, 1, 2}, {0, 2, 5}, {2, 1, 6}},
         {{5, 0, 2}, {6, 2, 1}}},
        {"no vertex", 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(forestOf(c.n, c.edges), c.forest);
    }
}

TEST(CameraGraph, StarGroups) {
    const struct {
        const char* name;
        std::uint64_t n;
        std::vector<WeightedEdge> edges;
        // Pruning works on the degrees left at that moment. In the chain of five, 1-2 (2) goes
        // because both ends have another edge; then 3-4 (3) stays because 4 has no other, and 2-3
        // (6) stays because 2 has just lost its own. The star with weight 6 is listed before the
        // one with 5.
        VertexGroups groups;
    } cases[] = {
        // The weak middle edge is pruned.
        {"path", 4, {{0, 1, 9}, {1, 2, 1}, {2, 3, 8}}, {{0, 1}, {2, 3}}},
        // Leaves by decreasing weight, not by index.
        {"star", 4, {{0, 3, 3}, {0, 1, 7}, {0, 2, 5}}, {{0, 1, 2, 3}}},
        // The centre goes first even when it joined as a child.
        {"star centred on a child", 4, {{0, 2, 9}, {2, 1, 4}, {2, 3, 6}}, {{2, 0, 3, 1}}},
        {"two components, strongest first", 4, {{0, 1, 4}, {2, 3, 6}}, {{2, 3}, {0, 1}}},
        {"no edges", 3, {}, {{0}}},
        {"one vertex", 1, {}, {{0}}},
        // Vertex 2 has no link: it is in no group.
        {"unlinked vertex", 3, {{0, 1, 4}}, {{0, 1}}},
        // A chain of five: only 1-2 (2) goes; 3 keeps two edges and becomes a centre.
        {"chain of five", 5, {{0, 1, 5}, {1, 2, 2}, {2, 3, 6}, {3, 4, 3}}, {{3, 2, 4}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(starsOf(c.n, c.edges), c.groups);
    }
}

TEST(CameraGraph, TreeDegrees) {
    // The graph has no edges of its own: the degrees come from the list passed in, and the graph
    // supplies only the number of entries.
    CameraGraph graph(4, false);
    EXPECT_EQ(graph.treeDegrees({{9, 0, 1}, {1, 1, 2}, {8, 2, 3}}), (std::vector<std::uint64_t>{1, 2, 2, 1}));
}

TEST(CameraGraph, VerboseLines) {
    // Vertex 4 has no link and roots a tree by itself, so five vertices give 3 roots and 5 − 3 = 2
    // edges. The roots line comes first because the stars are cut from a finished forest.
    CameraGraph graph(5, true);
    graph.addEdge(0, 1, 4);
    graph.addEdge(2, 3, 6);
    testing::internal::CaptureStdout();
    graph.starGroups();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "3 roots found\nSpanning tree size is 2 Vertex number is 5\n");

    CameraGraph quiet(3, false);
    quiet.addEdge(0, 1, 4);
    testing::internal::CaptureStdout();
    quiet.starGroups();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(CameraGraph, AppendUngrouped) {
    // The existing group keeps its place and its inner order; only the missing vertices 0, 2 and 4
    // are added behind it.
    VertexGroups groups{{3, 1}};
    appendUngrouped(groups, 5);
    EXPECT_EQ(groups, (VertexGroups{{3, 1}, {0}, {2}, {4}}));
}

// Row-major n × n counts from symmetric pair entries.
std::vector<std::int32_t> pairCounts(std::uint64_t n, const std::vector<WeightedEdge>& pairs) {
    // Both triangles are filled to keep the matrix symmetric, and the diagonal stays zero as long
    // as no pair names one camera twice. A repeated pair overwrites the earlier weight.
    std::vector<std::int32_t> counts(n * n, 0);
    for (const WeightedEdge& p : pairs) {
        counts[p.a * n + p.b] = p.weight;
        counts[p.b * n + p.a] = p.weight;
    }
    return counts;
}

TEST(CameraPartition, InitStartsWithSingletons) {
    CameraPartition partition;
    partition.init(3, pairCounts(3, {}));
    EXPECT_EQ(partition.groups(), (VertexGroups{{0}, {1}, {2}}));
    // Three cameras need nine entries, so eight are refused.
    EXPECT_THROW(partition.init(3, std::vector<std::int32_t>(8, 0)), std::invalid_argument);
    partition.init(0, {});
    EXPECT_TRUE(partition.groups().empty());
    // Zero groups is a case of its own: starGroups needs at least one vertex, and the expected
    // result is an empty list, not [[0]].
    EXPECT_TRUE(partition.proposeMerge().empty());
}

TEST(CameraPartition, GroupWeightsSumTheTenLargestPairs) {
    CameraPartition partition;
    partition.init(3, pairCounts(3, {{0, 2, 5}, {1, 2, 7}}));
    // Right after init, group k holds just camera k, so these group indices can be read as camera
    // indices.
    partition.regroup({{0, 1}, {2}});
    EXPECT_EQ(partition.groupWeights(), (std::vector<std::uint64_t>{0, 12, 0, 0}));

    // Groups {0..3} and {4, 5, 6}: twelve pairs weighing 1..12, of which 3..12 count.
    std::vector<WeightedEdge> pairs;
    // The twelve weights sum to 78; leaving out the two smallest, 1 and 2, gives the expected 75.
    std::int32_t w = 1;
    for (std::uint64_t a = 0; a < 4; ++a)
        for (std::uint64_t b = 4; b < 7; ++b)
            pairs.push_back({a, b, w++});
    pairs.push_back({0, 1, 100});  // inside a group: not counted
    partition.init(7, pairCounts(7, pairs));
    partition.regroup({{0, 1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(partition.groupWeights(), (std::vector<std::uint64_t>{0, 75, 0, 0}));
}

TEST(CameraPartition, Regroup) {
    CameraPartition partition;
    partition.init(5, pairCounts(5, {}));
    partition.regroup({{0, 1}, {2}, {3, 4}});  // A = [0, 1], B = [2], C = [3, 4]
    // Indices now refer to A, B and C, not to cameras: {1} yields B = [2], and {0, 2} joins A and
    // C into [0, 1, 3, 4].
    partition.regroup({{1}, {0, 2}});
    EXPECT_EQ(partition.groups(), (VertexGroups{{2}, {0, 1, 3, 4}}));
    partition.regroup({{0}, {7}});  // the second group and an unknown index are dropped
    EXPECT_EQ(partition.groups(), (VertexGroups{{2}, {}}));
}

TEST(CameraPartition, ProposeMergeKeepsUnlinkedGroups) {
    const struct {
        const char* name;
        std::uint64_t n;
        std::vector<WeightedEdge> pairs;
        // With nothing linked, the stars give only [[0]], and groups 1 and 2 are appended as
        // singletons, so the proposal equals the present partition.
        VertexGroups merge;
    } cases[] = {
        {"path", 4, {{0, 1, 9}, {1, 2, 1}, {2, 3, 8}}, {{0, 1}, {2, 3}}},
        {"an unlinked group stays", 4, {{0, 2, 3}, {2, 3, 5}}, {{2, 3, 0}, {1}}},
        {"nothing linked", 3, {}, {{0}, {1}, {2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraPartition partition;
        partition.init(c.n, pairCounts(c.n, c.pairs));
        EXPECT_EQ(partition.proposeMerge(), c.merge);
    }
}

// n cameras in a line, each linked to the next by one match; optionally first cut into `parts`
// runs of consecutive cameras. A line of equally weighted parts halves (rounding down) per step.
std::size_t partsAfterCoarsening(std::uint64_t n, std::uint64_t parts) {
    // Why a line halves: with five equal parts, 0-1 stays because 0 has no other edge, 1-2 goes,
    // 2-3 stays, and 3-4 stays because 4 has no other edge. That leaves two groups, one of them
    // with three parts.
    std::vector<WeightedEdge> line;
    for (std::uint64_t i = 0; i + 1 < n; ++i)
        line.push_back({i, i + 1, 1});
    CameraPartition partition;
    partition.init(n, pairCounts(n, line));
    if (parts != 0) {
        VertexGroups runs(parts);
        // Integer division cuts nearly equal runs: with 100 cameras in 8 parts, camera 12 gives 96
        // / 100 = 0 and camera 13 gives 104 / 100 = 1.
        for (std::uint64_t i = 0; i < n; ++i)
            runs[i * parts / n].push_back(i);
        partition.regroup(runs);
    }
    coarsenPartition(partition, n);
    // The loop catches a camera held by two groups, the count below one that was lost.
    std::vector<bool> seen(n, false);
    for (const VertexGroup& group : partition.groups())
        for (const std::uint64_t camera : group) {
            EXPECT_FALSE(seen[camera]) << camera;
            seen[camera] = true;
        }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(n));
    return partition.groups().size();
}

TEST(CameraPartition, CoarseningStopsPastTwentyFourCamerasPerGroup) {
    const struct {
        const char* name;
        // With parts 0, merging starts from single cameras. From there 100 cameras pass 6 groups,
        // since 100 is not above 144, and stop at 3, since 100 > 72.
        std::uint64_t n, parts;
        std::size_t groups;
    } cases[] = {
        {"100 cameras: 50, 25, 12, 6, 3", 100, 0, 3},
        {"100 cameras from 8 runs stop at 4 (100 > 96)", 100, 8, 4},
        {"96 cameras from 8 runs go past 4 (96 = 96)", 96, 8, 2},
        {"48 cameras from 8 runs go past 2 (48 = 48)", 48, 8, 1},
        {"one camera", 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(partsAfterCoarsening(c.n, c.parts), c.groups);
    }
}

TEST(CameraPartition, CoarseningStopsWhenNothingMerges) {
    CameraPartition partition;
    // The first step joins 3 and 4, leaving 29 groups. The second finds no links between groups
    // and returns 29 again, which is what ends the loop: the average never gets near 24.
    partition.init(30, pairCounts(30, {{3, 4, 2}}));
    coarsenPartition(partition, 30);
    // A fatal check, because the next lines index into the groups.
    ASSERT_EQ(partition.groups().size(), 29u);
    EXPECT_EQ(partition.groups()[0], (VertexGroup{3, 4}));
    EXPECT_EQ(partition.groups()[1], (VertexGroup{0}));
}

}  // namespace
