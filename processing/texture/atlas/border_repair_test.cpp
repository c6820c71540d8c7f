/*
 * Checks hole filling and vertex splitting on small synthetic charts whose results can be worked
 * out by hand. The hole tests pass a loop from borderLoops to fillBorderLoop and look at triangle
 * counts and links; the square hole also fixes the exact corner order, so it depends on where the
 * loop starts as well as on the ear choice. Rejected loops and borders that need no split are
 * checked by comparing chartBytes before and after. Splitting is tested by direct calls and
 * through the charts that splitByLabels returns.
 */
#include "processing/texture/atlas/border_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/texture/atlas/chart_test_support.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

using testing_support::chartBytes;
using testing_support::expectConsistentLinks;

// A 3 × 3 grid with its centre cell removed: the hole runs round vertices 5, 6, 10, 9.
std::shared_ptr<Chart> gridWithSquareHole() {
    std::shared_ptr<Chart> chart = synthetic::planarGrid(3, 3, 0.0, 1);
    // Each cell holds two consecutive triangles, so the fifth of the nine cells owns 8 and 9.
    // Erasing them shifts the later indices, so the links have to be rebuilt.
    chart->triangles.erase(chart->triangles.begin() + 8, chart->triangles.begin() + 10);  // cell (1, 1)
    EXPECT_TRUE(chart->rebuildAdjacency());
    return chart;
}

std::vector<std::uint32_t> cornersOf(const ChartTriangle& t) {
    return {t.vertex[0], t.vertex[1], t.vertex[2]};
}

TEST(BorderRepairTest, SquareHoleClosesWithTheBetterEarFirstAndTheFirstOnTies) {
    const struct {
        const char* what;
        float x10, y10;  // position of hole corner 10, (2, 2) on the grid
        // Corners are compared in stored order, which for an ear at b between a and c is c, b, a.
        // The loop runs 5, 9, 10, 6, so the ear at 5 gives 9, 5, 6.
        std::vector<std::uint32_t> first, second;
    } cases[] = {
        // All four ears equal: the first in loop order (at 5) cuts the diagonal 6-9.
        {"square", 2.0f, 2.0f, {9, 5, 6}, {10, 9, 6}},
        // Corner 10 pulled outwards: its ear (6, 10, 9) is the best shaped.
        {"kite", 2.6f, 2.6f, {6, 10, 9}, {6, 9, 5}},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Chart> chart = gridWithSquareHole();
        chart->vertices[10].x = c.x10;
        chart->vertices[10].y = c.y10;
        const std::vector<BorderLoop> loops = chart->borderLoops();
        ASSERT_EQ(loops.size(), 2u) << c.what;
        ASSERT_EQ(loops[1].size(), 4u) << c.what;
        const std::size_t before = chart->triangles.size();
        const std::size_t vertices = chart->vertices.size();
        ASSERT_TRUE(fillBorderLoop(*chart, loops[1])) << c.what;
        // A loop of n edges takes n - 2 triangles, here 2, and no new vertex.
        ASSERT_EQ(chart->triangles.size(), before + 2) << c.what;
        EXPECT_EQ(chart->vertices.size(), vertices) << c.what;
        EXPECT_EQ(cornersOf(chart->triangles[before]), c.first) << c.what;
        EXPECT_EQ(cornersOf(chart->triangles[before + 1]), c.second) << c.what;
        EXPECT_EQ(chart->triangles[before].sourceFace, -1);
        EXPECT_EQ(chart->triangles[before + 1].sourceFace, -1);
        expectConsistentLinks(*chart, c.what);
        EXPECT_EQ(chart->borderLoops().size(), 1u) << c.what;
    }
}

// A loop of three skips the ear choice and gets only the final triangle. Seven triangles remain
// after the erase, so the added one has index 7.
TEST(BorderRepairTest, TriangleHoleClosesWithOneTriangleLinkedBack) {
    std::shared_ptr<Chart> octahedron = synthetic::sphere(1);
    octahedron->triangles.erase(octahedron->triangles.begin() + 3);
    ASSERT_TRUE(octahedron->rebuildAdjacency());
    const std::vector<BorderLoop> loops = octahedron->borderLoops();
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_TRUE(fillBorderLoop(*octahedron, loops[0]));
    ASSERT_EQ(octahedron->triangles.size(), 8u);
    const ChartTriangle& added = octahedron->triangles.back();
    EXPECT_EQ(added.sourceFace, -1);
    for (int k = 0; k < 3; ++k) {
        // A -1 here would mean an edge left open, and must end the test before it is used as an
        // index.
        ASSERT_GE(added.neighbour[k], 0);
        const ChartTriangle& n = octahedron->triangles[added.neighbour[k]];
        EXPECT_EQ(n.neighbour[added.neighbourEdge[k]], 7);
        EXPECT_EQ(n.neighbourEdge[added.neighbourEdge[k]], k);
    }
    expectConsistentLinks(*octahedron, "closed octahedron");
    EXPECT_TRUE(octahedron->borderLoops().empty());
}

// In the last two cases only the third element is bad, so the whole loop has to be checked before
// anything changes. All cases share one chart, so a change made by one would also show in those
// after it.
TEST(BorderRepairTest, LoopsTooShortOrNamingNoEdgeLeaveTheChartAsItWas) {
    std::shared_ptr<Chart> chart = gridWithSquareHole();
    const BorderLoop hole = chart->borderLoops()[1];
    const std::string before = chartBytes(*chart);
    const struct {
        const char* what;
        BorderLoop loop;
    } cases[] = {
        {"one element", {hole[0]}},
        {"two elements", {hole[0], hole[1]}},
        {"no such triangle", {hole[0], hole[1], BorderEdge{999, 0}}},
        {"no such edge", {hole[0], hole[1], BorderEdge{hole[2].triangle, 3}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fillBorderLoop(*chart, c.loop)) << c.what;
        EXPECT_EQ(chartBytes(*chart), before) << c.what;
    }
}

TEST(BorderRepairTest, PinchGetsExactlyOneVertexCopy) {
    // Two triangles meeting only at vertex 0, not rebuilt: 0 starts two border edges.
    std::shared_ptr<Chart> bowTie = synthetic::makeChart(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
    // Triangle 0 is scanned first and keeps vertex 0; triangle 1 moves to the copy, which gets
    // index 5 and the same position.
    EXPECT_TRUE(makeBorderVerticesUnique(*bowTie));
    ASSERT_EQ(bowTie->vertices.size(), 6u);
    EXPECT_EQ(cornersOf(bowTie->triangles[0]), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(cornersOf(bowTie->triangles[1]), (std::vector<std::uint32_t>{5, 3, 4}));
    EXPECT_EQ(bowTie->vertices[5].x, 0.0f);

    // Two cells of a 2 × 2 grid meeting at the centre: the label chart's pinch at 4 is split, and
    // the wedge behind the second border edge moves to the copy as a whole.
    std::shared_ptr<Chart> grid = synthetic::planarGrid(2, 2, 0.0, 1);
    ASSERT_TRUE(grid->rebuildAdjacency());
    std::vector<std::int32_t> labels(grid->triangles.size());
    for (std::size_t t = 0; t < labels.size(); ++t) {
        const std::int32_t cell = grid->triangles[t].sourceFace / 2;  // cells (0,0), (1,0), (0,1), (1,1)
        // Cells 0 and 3 lie diagonally, as do 1 and 2, so the two cells of each label share only
        // the centre: 4 + 4 - 1 = 7 vertices before the copy.
        labels[t] = cell == 0 || cell == 3 ? 0 : 1;
    }
    const ChartList charts = grid->splitByLabels(labels);
    ASSERT_EQ(charts.size(), 2u);
    for (const auto& chart : charts) {
        EXPECT_EQ(chart->vertices.size(), 8u) << "seven used vertices and one copy";
        // Once the centre is split, each of the two cells has a border loop of its own.
        EXPECT_EQ(chart->borderLoops().size(), 2u);
        expectConsistentLinks(*chart, "label chart");
    }

    // Border vertices that each start one border edge: nothing changes.
    std::shared_ptr<Chart> plain = synthetic::planarGrid(3, 2, 0.1, 4);
    ASSERT_TRUE(plain->rebuildAdjacency());
    const std::string before = chartBytes(*plain);
    EXPECT_TRUE(makeBorderVerticesUnique(*plain));
    EXPECT_EQ(chartBytes(*plain), before);
}

}  // namespace
}  // namespace geom
