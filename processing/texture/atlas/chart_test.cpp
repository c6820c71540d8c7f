/*
 * Builds small synthetic charts and checks what the topology operations make of them: relinking
 * triangles, tracing borders and splitting a chart into parts. Most tests rebuild the adjacency
 * first, because the border loops and splits they check depend on the links and the triangle order
 * that step leaves behind. Small meshes are compared corner by corner with hand-written results,
 * while larger ones are checked through border counts and the shared link invariants. A rebuild
 * may reorder triangles and add vertices in place, so results are traced back to the input through
 * each triangle's source face, and sizes needed later are saved beforehand.
 */
#include "processing/texture/atlas/chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/texture/atlas/chart_test_support.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

using synthetic::Face;
using synthetic::makeChart;
using synthetic::Point;
using testing_support::chartBytes;
using testing_support::expectConsistentLinks;

// One triangle reduced to its source face and corner indices, so that expected results can be
// written as short brace lists.
struct Corners {
    std::int32_t sourceFace;
    std::uint32_t a, b, c;
};

// Keeps the chart's triangle order and each triangle's starting corner, so comparisons made with
// it are sensitive to both: (0, 1, 2) and (1, 2, 0) count as different.
std::vector<Corners> cornersOf(const Chart& chart) {
    std::vector<Corners> out;
    for (const ChartTriangle& t : chart.triangles) {
        out.push_back({t.sourceFace, t.vertex[0], t.vertex[1], t.vertex[2]});
    }
    return out;
}

// A size mismatch ends only this helper, before anything is indexed; the calling test carries on.
void expectCorners(const Chart& chart, const std::vector<Corners>& expected, const std::string& what) {
    const std::vector<Corners> got = cornersOf(chart);
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].sourceFace, expected[i].sourceFace) << what << " triangle " << i;
        EXPECT_EQ(got[i].a, expected[i].a) << what << " triangle " << i;
        EXPECT_EQ(got[i].b, expected[i].b) << what << " triangle " << i;
        EXPECT_EQ(got[i].c, expected[i].c) << what << " triangle " << i;
    }
}

// Counts triangle sides without a neighbour. A linked edge adds nothing, while an edge cut between
// two triangles adds two, one for each side.
int borderEdgeCount(const Chart& chart) {
    int n = 0;
    for (const ChartTriangle& t : chart.triangles) {
        for (std::int32_t s : t.neighbour) {
            n += s < 0 ? 1 : 0;
        }
    }
    return n;
}

TEST(ChartTopologyOperationsTest, RebuildAdjacencyOnSmallMeshes) {
    const struct Case {
        const char* what;
        std::vector<Point> points;
        std::vector<Face> faces;
        // When this is false the fields below it are not read.
        bool result;
        std::size_t vertexCount;
        std::vector<Corners> triangles;  // after the rebuild, on success
        int borderEdges;
    } cases[] = {
        // Both run 0→1: the smaller (0, 1, 3) is cut loose with copies 4, 5 of 0 and 1.
        {"same direction",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.3, 0}},
         {{0, 1, 3}, {0, 1, 2}},
         true,
         6,
         {{1, 0, 1, 2}, {0, 4, 5, 3}},
         6},
        // Opposite directions: linked through 0-1, nothing copied.
        {"opposite directions",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -0.3, 0}},
         {{1, 0, 3}, {0, 1, 2}},
         true,
         4,
         {{1, 0, 1, 2}, {0, 1, 0, 3}},
         4},
        // A bow tie at 0: the fan of the larger second triangle keeps 0, the other gets copy 5.
        {"bow tie",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {0, -2, 0}},
         {{0, 1, 2}, {0, 3, 4}},
         true,
         6,
         {{1, 0, 3, 4}, {0, 5, 1, 2}},
         6},
        // A third triangle on an edge is cut loose.
        {"three on one edge",
         {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -0.9, 0}, {0.5, 0.2, 0.7}},
         {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}},
         true,
         7,
         {{0, 0, 1, 2}, {1, 1, 0, 3}, {2, 5, 6, 4}},
         7},
        {"repeated corner", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 2}}, false, 0, {}, 0},
        {"corner past the vertices",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {{0, 1, 2}, {0, 1, 3}},
         false,
         0,
         {},
         0},
    };
    // Expected triangles are listed largest first, as the rebuild leaves them. In "three on one
    // edge" the areas are 0.5, 0.45 and about 0.36, so the first two pair up and the third gets
    // copies 5 and 6 of vertices 1 and 0. Its 3 free sides and the pair's 4 make 7 border edges.
    for (const Case& c : cases) {
        std::shared_ptr<Chart> chart = makeChart(c.points, c.faces);
        // The rebuild has to stay silent, even when it rejects its input. Only non-returning
        // checks may stand between the two capture calls, or the capture would be left open.
        testing::internal::CaptureStdout();
        EXPECT_EQ(chart->rebuildAdjacency(), c.result) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        if (!c.result) {
            continue;
        }
        EXPECT_EQ(chart->vertices.size(), c.vertexCount) << c.what;
        expectCorners(*chart, c.triangles, c.what);
        EXPECT_EQ(borderEdgeCount(*chart), c.borderEdges) << c.what;
        expectConsistentLinks(*chart, c.what);
        // Copies carry their original's position.
        for (const ChartTriangle& t : chart->triangles) {
            // The triangle's position no longer matches the input list after the rebuild, but its
            // source face does. Corner k still corresponds to input corner k, and original
            // vertices keep their indices because copies are appended behind them.
            const Face& f = c.faces[t.sourceFace];
            const std::uint32_t original[3] = {f.a, f.b, f.c};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(chart->vertices[t.vertex[k]].x, chart->vertices[original[k]].x) << c.what;
                EXPECT_EQ(chart->vertices[t.vertex[k]].y, chart->vertices[original[k]].y) << c.what;
            }
        }
    }
}

TEST(ChartTopologyOperationsTest, RebuiltLinksAreConsistentOnGridsCylindersAndSpheres) {
    const struct {
        const char* what;
        std::shared_ptr<Chart> chart;
        // The grid's perimeter is 24 edges, the cylinder has two rims of 12, and a closed surface
        // has none.
        int borderEdges;
    } cases[] = {
        {"jittered grid", synthetic::planarGrid(7, 5, 0.2, 3), 2 * (7 + 5)},
        {"open cylinder", synthetic::cylinder(12, 4, 6.283185307179586, 2.0, true), 2 * 12},
        {"closed sphere", synthetic::sphere(4), 0},
    };
    for (const auto& c : cases) {
        // Taken before the rebuild, which changes the chart in place.
        const std::size_t vertexCount = c.chart->vertices.size();
        ASSERT_TRUE(c.chart->rebuildAdjacency()) << c.what;
        EXPECT_EQ(c.chart->vertices.size(), vertexCount) << c.what << ": a manifold needs no copies";
        EXPECT_EQ(borderEdgeCount(*c.chart), c.borderEdges) << c.what;
        expectConsistentLinks(*c.chart, c.what);
    }

    // One triangle of a grid turned over is cut loose along its three edges; the rest stays linked.
    std::shared_ptr<Chart> grid = synthetic::planarGrid(4, 4, 0.0, 1);
    // Swapping two corners turns (a, b, c) into (a, c, b), so each of its edges now runs the same
    // way as in the adjoining triangle and can't be linked.
    std::swap(grid->triangles[9].vertex[1], grid->triangles[9].vertex[2]);
    const std::size_t vertexCount = grid->vertices.size();
    ASSERT_TRUE(grid->rebuildAdjacency());
    EXPECT_GT(grid->vertices.size(), vertexCount);
    expectConsistentLinks(*grid, "flipped triangle");
    for (const ChartTriangle& t : grid->triangles) {
        // Found by source face, since index 9 may hold another triangle after the rebuild.
        if (t.sourceFace == 9) {
            // A missing neighbour is -1 and a real one is at least 0, so the sum is -3 only when
            // all three are missing.
            EXPECT_EQ(t.neighbour[0] + t.neighbour[1] + t.neighbour[2], -3);
        }
    }
}

TEST(ChartTopologyOperationsTest, BorderLoopsFollowTheOrientationFromTheLowestVertex) {
    std::shared_ptr<Chart> triangle = makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ASSERT_TRUE(triangle->rebuildAdjacency());
    const std::vector<BorderLoop> loops = triangle->borderLoops();
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(loops[0].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Edge i runs from corner i to corner i + 1, so the loop starts at vertex 0 and follows
        // the triangle's own order.
        EXPECT_EQ(loops[0][i].triangle, 0);
        EXPECT_EQ(loops[0][i].edge, i);
    }

    std::shared_ptr<Chart> sphere = synthetic::sphere(2);
    ASSERT_TRUE(sphere->rebuildAdjacency());
    EXPECT_TRUE(sphere->borderLoops().empty());

    // An open tube has two loops; each closes where it began and runs along the triangles.
    std::shared_ptr<Chart> tube = synthetic::cylinder(6, 2, 6.283185307179586, 1.0, true);
    ASSERT_TRUE(tube->rebuildAdjacency());
    const std::vector<BorderLoop> tubeLoops = tube->borderLoops();
    ASSERT_EQ(tubeLoops.size(), 2u);
    for (const BorderLoop& loop : tubeLoops) {
        ASSERT_EQ(loop.size(), 6u);
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const BorderEdge& e = loop[i];
            // The modulo pairs the last edge with the first, so for i = 5 the check below proves
            // that the loop closes.
            const BorderEdge& f = loop[(i + 1) % loop.size()];
            EXPECT_EQ(tube->triangles[e.triangle].neighbour[e.edge], -1);
            EXPECT_EQ(tube->triangles[e.triangle].vertex[(e.edge + 1) % 3],
                      tube->triangles[f.triangle].vertex[f.edge]);
        }
    }
    EXPECT_EQ(tube->triangles[tubeLoops[0][0].triangle].vertex[tubeLoops[0][0].edge], 0u);
}

TEST(ChartTopologyOperationsTest, SplitConnectedKeepsSourceOrderAndLeavesTheSource) {
    // Two triangles sharing no edge: two charts in source order, each with vertices 0, 1, 2.
    std::shared_ptr<Chart> pair =
        makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{3, 4, 5}, {0, 1, 2}});
    // A snapshot of vertices and triangles, links included, to show that splitting leaves them
    // untouched.
    const std::string before = chartBytes(*pair);
    const ChartList parts = pair->splitConnected();
    EXPECT_EQ(chartBytes(*pair), before);
    ASSERT_EQ(parts.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Source corners 3, 4, 5 become 0, 1, 2 in the first part, while the source face number
        // survives.
        expectCorners(*parts[i], {{i, 0, 1, 2}}, "pair");
        EXPECT_FALSE(parts[i]->parameterized);
        EXPECT_EQ(parts[i]->pageIndex, 0);
    }
    // The positions confirm the renumbering: vertex 0 of the first part is source vertex 3, at x =
    // 5.
    EXPECT_EQ(parts[0]->vertices[0].x, 5.0f);
    EXPECT_EQ(parts[1]->vertices[0].x, 0.0f);

    // A grid and a sphere in one chart: the parts come renumbered and consistently linked.
    std::shared_ptr<Chart> grid = synthetic::planarGrid(3, 2, 0.1, 9);
    std::shared_ptr<Chart> sphere = synthetic::sphere(2);
    Chart both;
    both.vertices = grid->vertices;
    both.triangles = grid->triangles;
    for (ChartTriangle t : sphere->triangles) {
        for (std::uint32_t& v : t.vertex) {
            // Shifts the sphere's corners past the grid's vertices, which only holds if its
            // vertices are appended directly after them, as below. Neighbour indices are not
            // shifted; the rebuild sets them anew.
            v += static_cast<std::uint32_t>(grid->vertices.size());
        }
        // Keeps source faces distinct across the two meshes.
        t.sourceFace += static_cast<std::int32_t>(grid->triangles.size());
        both.triangles.push_back(t);
    }
    both.vertices.insert(both.vertices.end(), sphere->vertices.begin(), sphere->vertices.end());
    ASSERT_TRUE(both.rebuildAdjacency());
    const ChartList split = both.splitConnected();
    ASSERT_EQ(split.size(), 2u);
    // The grid's triangles are the larger, so after the rebuild the grid comes first.
    EXPECT_EQ(split[0]->triangles.size(), grid->triangles.size());
    EXPECT_EQ(split[1]->triangles.size(), sphere->triangles.size());
    // An equal count shows that a part takes along only the vertices it uses.
    EXPECT_EQ(split[1]->vertices.size(), sphere->vertices.size());
    for (const auto& part : split) {
        expectConsistentLinks(*part, "part");
    }
    EXPECT_TRUE(Chart().splitConnected().empty());
}

TEST(ChartTopologyOperationsTest, SplitByLabelsMakesOneChartPerLabelUsed) {
    std::shared_ptr<Chart> grid = synthetic::planarGrid(2, 1, 0.0, 1);  // 4 triangles
    ASSERT_TRUE(grid->rebuildAdjacency());
    std::vector<std::int32_t> labels(grid->triangles.size());
    // Labels go by triangle position, so they are filled in after the rebuild and derived from the
    // source face: faces 0 and 1 get 0, faces 2 and 3 get 2.
    for (std::size_t t = 0; t < labels.size(); ++t) {
        labels[t] = grid->triangles[t].sourceFace < 2 ? 0 : 2;  // the left cell 0, the right cell 2
    }
    const ChartList charts = grid->splitByLabels(labels);
    ASSERT_EQ(charts.size(), 2u) << "no chart for label 1";
    for (const auto& chart : charts) {
        ASSERT_EQ(chart->triangles.size(), 2u);
        // The two triangles of a cell share a diagonal, leaving 4 vertices and 6 - 2 = 4 border
        // sides. Vertices on the cut appear in both charts.
        EXPECT_EQ(chart->vertices.size(), 4u);
        EXPECT_EQ(borderEdgeCount(*chart), 4) << "the cut is a border of both";
        expectConsistentLinks(*chart, "label");
    }
    // Charts come in ascending label order.
    EXPECT_LT(charts[0]->triangles[0].sourceFace, 2);
    EXPECT_GE(charts[1]->triangles[0].sourceFace, 2);

    EXPECT_TRUE(grid->splitByLabels(std::vector<std::int32_t>(4, -1)).empty());
    // One triangle labelled -1 ends up in no chart.
    labels[0] = -1;
    const ChartList three = grid->splitByLabels(labels);
    // The cell that lost a triangle still has its other one, so both labels remain in use.
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0]->triangles.size() + three[1]->triangles.size(), 3u);
}

}  // namespace
}  // namespace geom
