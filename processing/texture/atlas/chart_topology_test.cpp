/*
 * Checks the topology counts and both pin finders on small synthetic charts whose answers can be
 * worked out by hand. Charts whose border matters go through rebuilt first, because loops are
 * found from the neighbour entries; the projection tests depend on positions alone and skip it.
 * Pin variables start at -2, which neither finder produces, so that an untouched output can be
 * told from the -1 for no pin.
 */
#include "processing/texture/atlas/chart_topology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kTwoPi = 6.283185307179586;

// Uses EXPECT because gtest's ASSERT macros need a function returning void; the chart is handed
// back even when the check fails.
std::shared_ptr<Chart> rebuilt(std::shared_ptr<Chart> chart) {
    EXPECT_TRUE(chart->rebuildAdjacency());
    return chart;
}

// The annulus has 3 rings of 8 vertices and 16 border edges, so its edges are (3 · 32 + 16) / 2 =
// 56 and 24 + 32 - 56 = 0. The sphere has no border: 3 · 32 / 2 = 48 edges and 18 + 32 - 48 = 2.
TEST(ChartTopologyTest, CountsLoopsEdgesAndCharacteristic) {
    const struct {
        const char* what;
        std::shared_ptr<Chart> chart;
        std::uint64_t triangles, vertices, edges, loops, longest;
        std::int64_t euler;
        bool nearlyClosed3, nearlyClosed2;
    } cases[] = {
        {"triangle", rebuilt(synthetic::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}})), 1, 3, 3,
         1, 3, 1, false, false},
        {"disc", rebuilt(synthetic::planarGrid(3, 2, 0.0, 1)), 12, 12, 23, 1, 10, 1, false, false},
        {"annulus", rebuilt(synthetic::cylinder(8, 2, kTwoPi, 1.0, true)), 32, 24, 56, 2, 8, 0, false, false},
        {"closed", rebuilt(synthetic::sphere(2)), 32, 18, 48, 0, 0, 2, true, true},
        // A pyramid without its base: one loop of three edges.
        {"three-edge border",
         rebuilt(synthetic::makeChart({{0, 0, 1}, {1, 0, 0}, {-0.5, 0.9, 0}, {-0.5, -0.9, 0}},
                                      {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}})),
         3, 4, 6, 1, 3, 1, true, false},
    };
    for (const auto& c : cases) {
        const ChartTopology topology(*c.chart);
        EXPECT_EQ(topology.triangles, c.triangles) << c.what;
        EXPECT_EQ(topology.vertices, c.vertices) << c.what;
        EXPECT_EQ(topology.edges, c.edges) << c.what;
        EXPECT_EQ(topology.boundaryLoops, c.loops) << c.what;
        EXPECT_EQ(topology.longestLoop, c.longest) << c.what;
        EXPECT_EQ(topology.eulerCharacteristic(), c.euler) << c.what;
        // Limits 3 and 2 lie on either side of the pyramid's loop of 3 vertices, which shows that
        // the limit itself is included.
        EXPECT_EQ(topology.isNearlyClosed(3), c.nearlyClosed3) << c.what;
        EXPECT_EQ(topology.isNearlyClosed(2), c.nearlyClosed2) << c.what;
    }
    EXPECT_FALSE(ChartTopology(*cases[0].chart).isNearlyClosed(100)) << "one triangle never is";
    EXPECT_TRUE(isNotFinite(0.0, std::nan(""), 0.0));
    EXPECT_TRUE(isNotFinite(0.0, 0.0, -std::numeric_limits<double>::infinity()));
    // Large values still count as finite; 1e308 is close to the largest double.
    EXPECT_FALSE(isNotFinite(1e308, -1e308, 0.0));
}

TEST(ChartPinsTest, BoundaryPinsAreTheEndsOfTheLongestLoop) {
    // A strip 10 long and 1 wide: the pins lie at its two ends.
    std::shared_ptr<Chart> strip = rebuilt(synthetic::planarGrid(10, 1, 0.0, 1));
    std::int32_t a = -2, b = -2;
    strip->findBoundaryPins(a, b);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The main direction has no fixed sign, so either pin may be at either end; only the pair is
    // checked.
    EXPECT_EQ(std::min(strip->vertices[a].x, strip->vertices[b].x), 0.0f);
    EXPECT_EQ(std::max(strip->vertices[a].x, strip->vertices[b].x), 10.0f);

    // Both loops of an open tube are equally long: the one through vertex 0 (the bottom ring) wins.
    std::shared_ptr<Chart> tube = rebuilt(synthetic::cylinder(9, 3, kTwoPi, 5.0, true));
    tube->findBoundaryPins(a, b);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(tube->vertices[a].z, 0.0f);
    EXPECT_EQ(tube->vertices[b].z, 0.0f);

    std::shared_ptr<Chart> sphere = rebuilt(synthetic::sphere(2));
    sphere->findBoundaryPins(a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);

    // A non-finite position on the loop leaves no pins.
    strip->vertices[0].x = std::numeric_limits<float>::quiet_NaN();
    // The NaN enters the loop's mean, and the finite check then returns before any projection is
    // compared.
    strip->findBoundaryPins(a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
}

TEST(ChartPinsTest, ProjectionPinsProjectOnTheTwoLongestExtents) {
    const struct {
        const char* what;
        double width, height;  // x and y extents of a flat chart at z = 5
        char uAxis, vAxis;
    } cases[] = {
        {"taller", 2.0, 3.0, 'y', 'x'},
        {"wider", 3.0, 2.0, 'x', 'y'},
        {"square: y wins the tie", 2.0, 2.0, 'y', 'x'},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Chart> chart = synthetic::planarGrid(4, 3, 0.2, 8);
        for (ChartVertex& v : chart->vertices) {
            // The grid spans 4 by 3, so these factors stretch it to the case's width and height.
            // The constant z has no extent and loses to both other axes.
            v.x = static_cast<float>(v.x * c.width / 4.0);
            v.y = static_cast<float>(v.y * c.height / 3.0);
            v.z = 5.0f;
        }
        std::int32_t a = -2, b = -2;
        chart->findProjectionPins(a, b);
        float lowest = 1e30f, highest = -1e30f;
        for (const ChartVertex& v : chart->vertices) {
            // Exact equality holds because a float widened to double and cast back keeps its
            // value.
            EXPECT_EQ(v.u, c.uAxis == 'x' ? v.x : v.y) << c.what;
            EXPECT_EQ(v.v, c.vAxis == 'x' ? v.x : v.y) << c.what;
            lowest = std::min(lowest, v.u);
            highest = std::max(highest, v.u);
        }
        EXPECT_EQ(chart->vertices[a].u, lowest) << c.what;
        EXPECT_EQ(chart->vertices[b].u, highest) << c.what;
        // The first of equal values wins: vertex 0 (a corner at u = 0) for the minimum.
        EXPECT_EQ(a, 0) << c.what;
    }

    // A chart standing in x = const projects on z and y (z is longer here).
    std::shared_ptr<Chart> wall = synthetic::planarGrid(2, 2, 0.0, 1);
    for (ChartVertex& v : wall->vertices) {
        v.z = 3.0f * v.y;
        v.x = 1.0f;
    }
    std::int32_t a = -2, b = -2;
    wall->findProjectionPins(a, b);
    // Vertex 8 is the last of 3 × 3 and has y = 2, so z = 3 · 2 = 6 becomes u and y becomes v; x
    // has no extent and drops out.
    EXPECT_EQ(wall->vertices[8].u, 6.0f);
    EXPECT_EQ(wall->vertices[8].v, 2.0f);

    std::shared_ptr<Chart> point = synthetic::makeChart({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{0, 1, 2}});
    // All extents are 0, so the ties lead to z for u. Each u is then 3, and the strict comparisons
    // keep vertex 0 for both pins.
    point->findProjectionPins(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    Chart empty;
    // Both variables hold 0 from the call before, so this also shows that an empty chart resets
    // them.
    empty.findProjectionPins(a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
}

}  // namespace
}  // namespace geom
