/*
 * Checks flattenWithFixedBorder and extractSingleBorder on small synthetic charts whose expected
 * layout can be worked out by hand or is read from a recorded file. The usual path is to link a
 * chart, turn its border loop into vertex indices, pick corner positions in that loop, flatten the
 * chart in place and look at its uv values and sizes. With a loop given, the call appends a skirt
 * of new vertices and triangles, so vertex counts are taken beforehand and a chart is flattened
 * once. Expected stdout is part of the contract in several tests.
 */
#include "processing/texture/atlas/fixed_border.h"
#include "foundation/startup/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A linked flat n × n grid and its border as vertex indices in border-edge order.
std::shared_ptr<Chart> linkedGrid(int n, double jitter, std::vector<std::uint32_t>& loop) {
    std::shared_ptr<Chart> chart = synthetic::planarGrid(n, n, jitter, 7);
    EXPECT_TRUE(chart->rebuildAdjacency());
    const std::vector<BorderLoop> loops = chart->borderLoops();
    // The ASSERT macros need a function that returns void, so a helper that returns a chart uses
    // EXPECT and carries on after a failure.
    EXPECT_EQ(loops.size(), 1u);
    loop.clear();
    for (const BorderEdge& e : loops[0]) {
        // Each border edge gives one vertex, so the loop is as long as the border: 16 entries for
        // a 4 × 4 grid.
        loop.push_back(chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge]);
    }
    return chart;
}

// Positions in the loop of the grid's four corner vertices, in loop order from the lowest vertex.
std::vector<std::int32_t> gridCorners(const std::vector<std::uint32_t>& loop, int n) {
    const std::uint32_t side = static_cast<std::uint32_t>(n + 1);
    // Vertices are numbered row by row, so n = 4 gives side = 5 and the corners 0, 4, 24 and 20.
    // Their order here has no effect, because the outer loop below walks the border and returns
    // ascending positions.
    const std::vector<std::uint32_t> wanted = {0, side - 1, side * side - 1, side * (side - 1)};
    std::vector<std::int32_t> corners;
    for (std::size_t k = 0; k < loop.size(); ++k) {
        for (std::uint32_t w : wanted) {
            if (loop[k] == w) {
                corners.push_back(static_cast<std::int32_t>(k));
            }
        }
    }
    return corners;
}

// Half the cross product of two uv edges: (0,0), (1,0), (0,1) gives 0.5, the same points in the
// other order give -0.5, and a collapsed triangle gives 0. Widening before the subtraction keeps
// single-precision rounding out of the sign.
double signedUvArea(const Chart& chart, const ChartTriangle& t) {
    const ChartVertex& a = chart.vertices[t.vertex[0]];
    const ChartVertex& b = chart.vertices[t.vertex[1]];
    const ChartVertex& c = chart.vertices[t.vertex[2]];
    return 0.5 * ((double(b.u) - a.u) * (double(c.v) - a.v) - (double(c.u) - a.u) * (double(b.v) - a.v));
}

// Layouts recorded when the solve went through the normal equations: the LU of the square system
// must give the same charts. Each case: a chart, whether the skirt loop is given, its corners and the
// settings; the recorded file holds "name count" and then count lines "u v" per case.
struct RecordedLayoutCase {
    const char* name;
    // A lambda without captures converts to this plain function pointer. It builds a fresh chart
    // per call, which matters because flattening changes the chart.
    std::shared_ptr<Chart> (*chart)();
    bool withLoop;
    // Read only when withLoop is true; without a loop the corner list stays empty.
    bool squareCorners;
    std::int32_t weighting;
    std::int32_t iterations;
};

// The cases must stand in the order of the recorded file, which is read once from front to back.
const RecordedLayoutCase kRecordedLayouts[] = {
    {"bump12_square_meanvalue", [] { return synthetic::bumpPatch(12, 12, 3.6); }, true, true, 2, 1},
    {"grid10_circle_meanvalue_reweighted", [] { return synthetic::planarGrid(10, 10, 0.2, 7); }, true, false,
     2, 5},
    {"bump16_own_border_uniform", [] { return synthetic::bumpPatch(16, 16, 4.8); }, false, false, 0, 3},
    {"bump48_square_meanvalue", [] { return synthetic::bumpPatch(48, 48, 14.4); }, true, true, 2, 1},
};

// Builds the case's chart and flattens it. Without a loop the chart is not linked here, and
// flattenWithFixedBorder gets an empty loop and empty corners, so it has to find the border
// itself.
std::shared_ptr<Chart> flattenedRecordedCase(const RecordedLayoutCase& c) {
    std::shared_ptr<Chart> chart = c.chart();
    std::vector<std::uint32_t> loop;
    std::vector<std::int32_t> corners;
    if (c.withLoop) {
        EXPECT_TRUE(chart->rebuildAdjacency());
        const std::vector<BorderLoop> loops = chart->borderLoops();
        for (const BorderEdge& e : loops[0]) {
            loop.push_back(chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge]);
        }
        if (c.squareCorners) {
            // Recovers the cell count per side from a square lattice: 12 × 12 cells have 169
            // vertices, the root is 13, and one less is 12.
            const int n = static_cast<int>(std::lround(std::sqrt(double(chart->vertices.size())))) - 1;
            corners = gridCorners(loop, n);
            EXPECT_EQ(corners.size(), 4u) << c.name;
        }
    }
    FixedBorderSettings settings;
    settings.weighting = c.weighting;
    settings.iterations = c.iterations;
    EXPECT_TRUE(flattenWithFixedBorder(settings, *chart, loop, corners)) << c.name;
    return chart;
}

TEST(FixedBorderTest, LayoutsMatchTheRecordedCharts) {
    std::FILE* f = std::fopen((std::string(LUMAK_TESTDATA) + "/fixed_border_layouts.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    for (const RecordedLayoutCase& c : kRecordedLayouts) {
        // The 127 in the format below leaves the last byte for the terminator; change both
        // together.
        char name[128] = {0};
        std::size_t count = 0;
        ASSERT_EQ(std::fscanf(f, "%127s %zu", name, &count), 2) << c.name;
        ASSERT_EQ(std::string(name), c.name);
        // A flattening that succeeds must print nothing. The capture is closed before the next
        // ASSERT, so a failed assertion there cannot return with stdout still redirected.
        testing::internal::CaptureStdout();
        std::shared_ptr<Chart> chart = flattenedRecordedCase(c);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        // The recorded count includes the skirt vertices for the cases that pass a loop. Stopping
        // on a mismatch keeps the reader from drifting into the next case's lines.
        ASSERT_EQ(chart->vertices.size(), count) << c.name;
        double worst = 0.0;
        for (const ChartVertex& v : chart->vertices) {
            // Nine digits give back the recorded float exactly.
            float u = 0.0f, w = 0.0f;
            ASSERT_EQ(std::fscanf(f, "%f %f", &u, &w), 2) << c.name;
            worst = std::max({worst, std::abs(double(v.u) - double(u)), std::abs(double(v.v) - double(w))});
        }
        // Floats between 1/64 and 1 lie about 1.9e-9 to 6e-8 apart, so for coordinates of that
        // size the bound demands the very same float; only smaller ones may differ by a step.
        EXPECT_LE(worst, 1e-9) << c.name;
    }
    std::fclose(f);
}

TEST(FixedBorderTest, SkirtPinsTheCornersToTheSquareAndInnerVerticesAverageTheirNeighbours) {
    const int n = 4;
    std::vector<std::uint32_t> loop;
    std::shared_ptr<Chart> chart = linkedGrid(n, 0.2, loop);
    const std::vector<std::int32_t> corners = gridCorners(loop, n);
    ASSERT_EQ(corners.size(), 4u);
    const std::size_t vertices = chart->vertices.size(), triangles = chart->triangles.size();
    const std::size_t loopLength = loop.size();

    FixedBorderSettings settings;
    settings.iterations = 1;  // uniform weights, one solve
    ASSERT_TRUE(flattenWithFixedBorder(settings, *chart, loop, corners));

    // For n = 4 the border has 16 edges, so 25 vertices grow by 32 to 57, and 32 triangles grow by
    // 48 to 80.
    EXPECT_EQ(chart->vertices.size(), vertices + 2 * loopLength);
    EXPECT_EQ(chart->triangles.size(), triangles + 3 * loopLength);
    std::size_t added = 0;
    for (const ChartTriangle& t : chart->triangles) {
        // A sourceFace of -1 marks a skirt triangle, which comes from no face of the mesh.
        added += t.sourceFace == -1 ? 1 : 0;
    }
    EXPECT_EQ(added, 3 * loopLength);

    const float square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        // The outer border is appended behind the chart's own vertices, two per loop entry, so
        // loop position p lands at vertices + 2·p. The odd offsets are the points in between.
        const ChartVertex& a = chart->vertices[vertices + 2 * static_cast<std::size_t>(corners[k])];
        EXPECT_FLOAT_EQ(a.u, square[k][0]) << "corner " << k;
        EXPECT_FLOAT_EQ(a.v, square[k][1]) << "corner " << k;
    }
    // Every vertex but the skirt's outer border is the mean of its neighbours, the former border
    // vertices included.
    std::vector<double> sumU(chart->vertices.size()), sumV(chart->vertices.size());
    std::vector<int> count(chart->vertices.size());
    // In a closed, consistently wound wheel each neighbour follows the centre in exactly one
    // triangle, so adding one successor per corner counts every neighbour once. A vertex on the
    // outer border would miss one, which is why the check below stops at the original vertices.
    for (const ChartTriangle& t : chart->triangles) {
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& next = chart->vertices[t.vertex[(k + 1) % 3]];
            sumU[t.vertex[k]] += next.u;
            sumV[t.vertex[k]] += next.v;
            count[t.vertex[k]] += 1;
        }
    }
    for (std::size_t i = 0; i < vertices; ++i) {
        ASSERT_GT(count[i], 0);
        EXPECT_NEAR(chart->vertices[i].u, sumU[i] / count[i], 1e-6) << "vertex " << i;
        EXPECT_NEAR(chart->vertices[i].v, sumV[i] / count[i], 1e-6) << "vertex " << i;
    }
}

// With a convex border and positive weights, each inner vertex lies within the hull of its
// neighbours and no triangle flips. This test checks both results on a curved patch, after one
// solve and after reweighted ones.
TEST(FixedBorderTest, MeanValueWeightsKeepEveryTriangleTheRightWayRoundInsideTheSquare) {
    const int n = 6;
    std::vector<std::uint32_t> loop;
    std::shared_ptr<Chart> chart = synthetic::bumpPatch(n, n, 0.8);
    ASSERT_TRUE(chart->rebuildAdjacency());
    const std::vector<BorderLoop> loops = chart->borderLoops();
    for (const BorderEdge& e : loops[0]) {
        loop.push_back(chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge]);
    }
    const std::vector<std::int32_t> corners = gridCorners(loop, n);
    ASSERT_EQ(corners.size(), 4u);
    for (int iterations : {1, 3}) {
        // Each run needs its own copy, since the skirt added by the first would make the loop
        // indices describe a line inside the chart.
        std::shared_ptr<Chart> copy = std::make_shared<Chart>(*chart);
        FixedBorderSettings settings;
        settings.weighting = 2;
        settings.iterations = iterations;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(flattenWithFixedBorder(settings, *copy, loop, corners));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << iterations;
        for (const ChartVertex& v : copy->vertices) {
            // The slack of 1e-6 allows for single-precision storage of points pinned to the sides
            // of the square.
            EXPECT_GE(v.u, -1e-6f);
            EXPECT_LE(v.u, 1 + 1e-6f);
            EXPECT_GE(v.v, -1e-6f);
            EXPECT_LE(v.v, 1 + 1e-6f);
        }
        for (const ChartTriangle& t : copy->triangles) {
            // Strictly positive, so a triangle collapsed to a line fails as well as a flipped one.
            EXPECT_GT(signedUvArea(*copy, t), 0.0) << iterations;
        }
    }
}

// Only four corners select the square. With any of these other counts the corners have no
// influence, and the outer border is spread evenly by index rather than by edge length.
TEST(FixedBorderTest, OtherCornerCountsPutTheBorderOnTheUnitCircleByCount) {
    for (std::size_t cornerCount : {0u, 3u, 5u}) {
        std::vector<std::uint32_t> loop;
        std::shared_ptr<Chart> chart = linkedGrid(3, 0.0, loop);
        const std::size_t vertices = chart->vertices.size();
        std::vector<std::int32_t> corners;
        for (std::size_t k = 0; k < cornerCount; ++k) {
            corners.push_back(static_cast<std::int32_t>(k));
        }
        FixedBorderSettings settings;
        ASSERT_TRUE(flattenWithFixedBorder(settings, *chart, loop, corners));
        const std::size_t border = chart->vertices.size() - vertices;
        ASSERT_EQ(border, 2 * loop.size());
        for (std::size_t k = 0; k < border; ++k) {
            // The 3 × 3 grid has 12 border edges and so 24 outer vertices, 15° apart. Sine goes to
            // u and cosine to v, so k = 0 is at (0, 1), k = 6 at (1, 0), and the walk runs
            // clockwise.
            const double angle = 2 * kPi * static_cast<double>(k) / static_cast<double>(border);
            EXPECT_NEAR(chart->vertices[vertices + k].u, std::sin(angle), 1e-6) << cornerCount << " " << k;
            EXPECT_NEAR(chart->vertices[vertices + k].v, std::cos(angle), 1e-6) << cornerCount << " " << k;
        }
    }
}

TEST(FixedBorderTest, WithoutALoopTheSingleBorderIsPinnedInReverseAndNothingIsAdded) {
    std::vector<std::uint32_t> loop;
    std::shared_ptr<Chart> chart = linkedGrid(3, 0.0, loop);
    const std::size_t vertices = chart->vertices.size(), triangles = chart->triangles.size();
    FixedBorderSettings settings;
    settings.iterations = 0;  // only the border is laid out
    ASSERT_TRUE(flattenWithFixedBorder(settings, *chart, {}, {}));
    EXPECT_EQ(chart->vertices.size(), vertices);
    EXPECT_EQ(chart->triangles.size(), triangles);
    const BorderLoop border = chart->borderLoops()[0];
    const std::size_t n = border.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Circle position k belongs to loop entry n - 1 - k. With 12 entries, 30° apart, entry 11
        // is at (0, 1) and entry 8 at (1, 0).
        const BorderEdge& e = border[n - 1 - k];
        const ChartVertex& v =
            chart->vertices[chart->triangles[static_cast<std::size_t>(e.triangle)].vertex[e.edge]];
        const double angle = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
        EXPECT_NEAR(v.u, std::sin(angle), 1e-6) << k;
        EXPECT_NEAR(v.v, std::cos(angle), 1e-6) << k;
    }
}

TEST(FixedBorderTest, ChartsThatCannotBeFlattenedGiveFalse) {
    std::vector<std::uint32_t> unused;
    std::shared_ptr<Chart> annulus = synthetic::cylinder(8, 2, 2 * kPi, 1.0, true);
    std::shared_ptr<Chart> broken = linkedGrid(2, 0.0, unused);
    // The 2 × 2 grid has only 9 vertices, so 999 points past the vertex array.
    broken->triangles[3].vertex[1] = 999;  // the chart can no longer be linked
    std::shared_ptr<Chart> single = synthetic::planarGrid(1, 1, 0.0, 1);
    single->triangles.pop_back();  // one triangle, three vertices
    // Two borders are reported on stdout, while the other two charts must fail silently; the exact
    // text is compared.
    const struct {
        const char* what;
        std::shared_ptr<Chart> chart;
        std::string output;
    } cases[] = {
        {"two borders", annulus, "error: no single border found\n"},
        {"corner outside the vertices", broken, ""},
        {"too small", single, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(flattenWithFixedBorder(FixedBorderSettings(), *c.chart, {}, {})) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.what;
    }
}

TEST(FixedBorderTest, SingleBorderWalkStartsAtTheHighestBorderVertex) {
    std::vector<std::uint32_t> loop;
    std::shared_ptr<Chart> disc = linkedGrid(3, 0.0, loop);
    std::vector<std::uint32_t> border;
    ASSERT_TRUE(extractSingleBorder(*disc, border));
    ASSERT_EQ(border.size(), loop.size());
    EXPECT_EQ(border[0], 15u);  // the 4 × 4 lattice's last vertex
    for (std::size_t k = 0; k < border.size(); ++k) {
        // Same cyclic order as the chart's own loop.
        std::size_t at = 0;
        while (loop[at] != border[k]) {
            ++at;
        }
        std::size_t at0 = 0;
        while (loop[at0] != border[0]) {
            ++at0;
        }
        // The walk may start elsewhere in the loop but must keep its direction, hence the wrap:
        // with 12 entries and at0 = 6, k = 8 must be found at 14 mod 12 = 2.
        EXPECT_EQ(at, (at0 + k) % loop.size());
    }

    std::shared_ptr<Chart> annulus = synthetic::cylinder(8, 2, 2 * kPi, 1.0, true);
    // The charts given to extractSingleBorder here are linked first; flattenWithFixedBorder
    // reports the same shape with a different message.
    ASSERT_TRUE(annulus->rebuildAdjacency());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(extractSingleBorder(*annulus, border));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: multiple borders detected\n");
    std::shared_ptr<Chart> closed = synthetic::icosphere(1);
    ASSERT_TRUE(closed->rebuildAdjacency());
    // A closed surface has no border at all, which must also give false.
    EXPECT_FALSE(extractSingleBorder(*closed, border));
}

}  // namespace
}  // namespace geom
