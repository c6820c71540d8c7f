/*
 * Runs the flattening methods and the angle layout on generated charts and compares the outcome
 * with known geometry. Flat grids have an exact answer, so their angles or coordinates are
 * compared closely; curved patches are checked only for finite values, unflipped triangles and the
 * pin. Further tests add triangles that must not influence the layout, or feed input that must
 * fail without changing the chart. Flattening writes u and v into the chart, so methods and cases
 * get fresh charts or copies, and adjacency is rebuilt wherever pins are searched.
 */
#include "processing/texture/atlas/conformal_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "processing/texture/atlas/chart_test_support.h"
#include "processing/texture/atlas/corner_angles.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

using testing_support::chartBytes;

const double kPi = 3.141592653589793;

// Pairs a label with a member function pointer, so one test body can run all methods through the
// same signature and name the one that failed.
struct Method {
    const char* name;
    bool (Chart::*flatten)(std::int32_t, std::int32_t);
};

const Method kMethods[] = {
    {"LSCM", &Chart::flattenLscm},
    {"ABF++", &Chart::flattenAbf},
    {"linear ABF", &Chart::flattenLinearAbf},
};

// The angle at a between the directions to b and c, from 0 to π. atan2 of |cross| and dot needs no
// normalised vectors and stays accurate near 0 and π, where acos does not. For a = (0, 0), b = (1,
// 0), c = (0, 1) it gets atan2(1, 0) = π/2.
double angleAt(double ax, double ay, double bx, double by, double cx, double cy) {
    const double ux = bx - ax, uy = by - ay, vx = cx - ax, vy = cy - ay;
    return std::atan2(std::abs(ux * vy - uy * vx), ux * vx + uy * vy);
}

// The cross product of two edges, which is twice the area; the tests use only its sign, positive
// for counterclockwise. (0, 0), (1, 0), (0, 1) gives 1. Widening to double first keeps the
// differences of close floats from being rounded again.
double signedUvArea(const Chart& chart, const ChartTriangle& t) {
    const ChartVertex& a = chart.vertices[t.vertex[0]];
    const ChartVertex& b = chart.vertices[t.vertex[1]];
    const ChartVertex& c = chart.vertices[t.vertex[2]];
    return (double(b.u) - a.u) * (double(c.v) - a.v) - (double(c.u) - a.u) * (double(b.v) - a.v);
}

// Largest difference between a corner's angle in (u, v) and in (x, y) over a flat chart.
double largestAngleChange(const Chart& chart) {
    double worst = 0.0;
    for (const ChartTriangle& t : chart.triangles) {
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& p = chart.vertices[t.vertex[k]];
            const ChartVertex& q = chart.vertices[t.vertex[(k + 1) % 3]];
            const ChartVertex& s = chart.vertices[t.vertex[(k + 2) % 3]];
            const double uv = angleAt(p.u, p.v, q.u, q.v, s.u, s.v);
            const double xy = angleAt(p.x, p.y, q.x, q.y, s.x, s.y);
            worst = std::fmax(worst, std::abs(uv - xy));
        }
    }
    return worst;
}

// Needs rebuilt adjacency, since the border is read from the neighbour entries. It returns void
// because the ASSERT macros leave the function they stand in with a plain return.
void pins(const Chart& chart, std::int32_t& a, std::int32_t& b) {
    chart.findBoundaryPins(a, b);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
}

// A flat chart can be flattened without any distortion, so each method has to reproduce its corner
// angles; only position, turn and size are free, and the pins settle those.
TEST(ChartFlatteningTest, PlanarGridComesBackUpToASimilarity) {
    for (const Method& m : kMethods) {
        std::shared_ptr<Chart> grid = synthetic::planarGrid(8, 6, 0.25, 17);
        ASSERT_TRUE(grid->rebuildAdjacency());
        std::int32_t a, b;
        pins(*grid, a, b);
        // Standard output is captured around the call to check that a successful flattening prints
        // nothing.
        testing::internal::CaptureStdout();
        ASSERT_TRUE((grid.get()->*m.flatten)(a, b)) << m.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << m.name;
        // The pins are locked variables at 0 and 1, which a float holds exactly, so exact equality
        // is expected here while the angles get a tolerance.
        EXPECT_EQ(grid->vertices[a].u, 0.0f) << m.name;
        EXPECT_EQ(grid->vertices[a].v, 0.0f) << m.name;
        EXPECT_EQ(grid->vertices[b].u, 0.0f) << m.name;
        EXPECT_EQ(grid->vertices[b].v, 1.0f) << m.name;
        EXPECT_LT(largestAngleChange(*grid), 1e-6) << m.name;
        for (const ChartTriangle& t : grid->triangles) {
            EXPECT_GT(signedUvArea(*grid, t), 0.0) << m.name << " counterclockwise";
        }
    }
}

// These surfaces have no exact flat layout to compare with in general, so the test asks only for
// properties that a usable layout must have.
TEST(ChartFlatteningTest, CurvedDiscsComeOutFiniteWithoutFlips) {
    const struct {
        const char* what;
        // A factory instead of a chart, because each method overwrites u and v and has to start
        // from an unused copy.
        std::function<std::shared_ptr<Chart>()> make;
    } shapes[] = {
        {"cylinder patch", [] { return synthetic::cylinder(12, 6, 2.5, 2.0, false); }},
        {"cap", [] { return synthetic::sphereCap(6, 14, 1.2); }},
        {"bump", [] { return synthetic::bumpPatch(9, 7, 2.0); }},
    };
    for (const auto& shape : shapes) {
        for (const Method& m : kMethods) {
            std::shared_ptr<Chart> chart = shape.make();
            ASSERT_TRUE(chart->rebuildAdjacency());
            std::int32_t a, b;
            pins(*chart, a, b);
            ASSERT_TRUE((chart.get()->*m.flatten)(a, b)) << shape.what << " " << m.name;
            for (const ChartVertex& v : chart->vertices) {
                EXPECT_TRUE(std::isfinite(v.u) && std::isfinite(v.v)) << shape.what << " " << m.name;
            }
            for (const ChartTriangle& t : chart->triangles) {
                // A flipped triangle would have a negative value, and one collapsed to a line
                // would have zero; both fail the strict comparison.
                EXPECT_GT(signedUvArea(*chart, t), 0.0) << shape.what << " " << m.name;
            }
            // Pin b is locked at v = 1 whichever method ran.
            EXPECT_EQ(chart->vertices[b].v, 1.0f);
        }
    }
}

// The exact planar angles of every corner, from the float positions.
std::vector<double> planarAngles(const Chart& chart) {
    std::vector<double> angles;
    for (const ChartTriangle& t : chart.triangles) {
        // Three angles per triangle in corner order, which is the layout addAngleRows reads:
        // angles[3t + k] belongs to corner k of triangle t. Only x and y enter, so z is ignored.
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& p = chart.vertices[t.vertex[k]];
            const ChartVertex& q = chart.vertices[t.vertex[(k + 1) % 3]];
            const ChartVertex& s = chart.vertices[t.vertex[(k + 2) % 3]];
            angles.push_back(angleAt(p.x, p.y, q.x, q.y, s.x, s.y));
        }
    }
    return angles;
}

TEST(AngleLayoutTest, ExactAnglesGiveTheTriangulationBack) {
    std::shared_ptr<Chart> grid = synthetic::planarGrid(6, 5, 0.3, 5);
    ASSERT_TRUE(grid->rebuildAdjacency());
    // A 6 by 5 grid has 7 · 6 = 42 vertices, so 41 is the last one.
    const std::int32_t a = 0, b = 41;  // corners (0, 0) and (6, 5)
    ASSERT_TRUE(grid->layoutFromAngles(a, b, planarAngles(*grid)));
    // The similarity taking pin a to (0, 0) and pin b to (0, 1), without reflection.
    const double dx = grid->vertices[b].x - grid->vertices[a].x,
                 dy = grid->vertices[b].y - grid->vertices[a].y;
    // With d = (6, 5), |d|² is 61. Pin b itself gives re = 61/61 = 1 and im = 0, hence (0, 1). A
    // point at (6, 0) gives re = 36/61 and im = -30/61, hence about (0.492, 0.590).
    const double scale = 1.0 / (dx * dx + dy * dy);
    for (const ChartVertex& v : grid->vertices) {
        const double px = v.x - grid->vertices[a].x, py = v.y - grid->vertices[a].y;
        // (u, v) = i·conj(d)·p / |d|², which turns d into (0, 1).
        const double re = (dx * px + dy * py) * scale, im = (dx * py - dy * px) * scale;
        EXPECT_NEAR(v.u, -im, 1e-6);
        EXPECT_NEAR(v.v, re, 1e-6);
    }
}

TEST(AngleLayoutTest, ZeroAreaTriangleWeighsNothing) {
    std::shared_ptr<Chart> grid = synthetic::planarGrid(4, 3, 0.2, 2);
    ASSERT_TRUE(grid->rebuildAdjacency());
    std::vector<double> angles = planarAngles(*grid);
    // Copied before the extra triangle is added, so both layouts start from the same positions and
    // differ only by that triangle.
    Chart reference = *grid;
    ASSERT_TRUE(reference.layoutFromAngles(0, 19, angles));

    // Vertices 0, 1, 2 lie on the bottom edge: a triangle of them has zero area, and its angles,
    // however wrong, change nothing.
    grid->triangles.push_back(ChartTriangle{-1, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}});
    // The new triangle is last, so its three angles go to the end to stay matched to it.
    angles.insert(angles.end(), {0.3, 2.0, 0.9});
    ASSERT_TRUE(grid->layoutFromAngles(0, 19, angles));
    for (std::size_t i = 0; i < grid->vertices.size(); ++i) {
        EXPECT_NEAR(grid->vertices[i].u, reference.vertices[i].u, 1e-6);
        EXPECT_NEAR(grid->vertices[i].v, reference.vertices[i].v, 1e-6);
    }
    // One value short of three per triangle; addAngleRows refuses this before it reads any angle.
    EXPECT_FALSE(grid->layoutFromAngles(0, 19, std::vector<double>(angles.size() - 1, 1.0)))
        << "too few angles";
}

// Lists u and v alternately so that whole layouts can be compared with one exact vector
// comparison.
std::vector<float> textureCoordinates(const Chart& chart) {
    std::vector<float> uv;
    for (const ChartVertex& v : chart.vertices) {
        uv.push_back(v.u);
        uv.push_back(v.v);
    }
    return uv;
}

TEST(ChartLayoutTest, RepeatedCornerTrianglesAddNoRows) {
    std::shared_ptr<Chart> patch = synthetic::bumpPatch(5, 4, 1.0);
    ASSERT_TRUE(patch->rebuildAdjacency());
    // The patch is not flat, so these are the angles of its projection on the x, y plane. That is
    // enough here, because the test only compares two layouts made from the same angles.
    const std::vector<double> angles = planarAngles(*patch);
    Chart conformal = *patch, fromAngles = *patch;
    ASSERT_TRUE(conformal.flattenLscm(0, 29));
    ASSERT_TRUE(fromAngles.layoutFromAngles(0, 29, angles));

    // Corner 7 appears twice. The system is sized for two more rows, but the triangle is skipped
    // and none is added, so the equations are the same as before.
    patch->triangles.push_back(ChartTriangle{-1, {7, 7, 8}, {-1, -1, -1}, {-1, -1, -1}});
    Chart conformalMore = *patch, fromAnglesMore = *patch;
    std::vector<double> moreAngles = angles;
    // Three more values are needed although the triangle is skipped, since the size check counts
    // all triangles. Their content is not read.
    moreAngles.insert(moreAngles.end(), {1.0, 1.0, 1.1});
    ASSERT_TRUE(conformalMore.flattenLscm(0, 29));
    ASSERT_TRUE(fromAnglesMore.layoutFromAngles(0, 29, moreAngles));
    EXPECT_EQ(textureCoordinates(conformalMore), textureCoordinates(conformal)) << "bit for bit";
    EXPECT_EQ(textureCoordinates(fromAnglesMore), textureCoordinates(fromAngles)) << "bit for bit";
}

// Every failure returns false, prints nothing and leaves u and v as they were, bit for bit.
TEST(ChartFlatteningTest, FailuresLeaveTextureCoordinatesUntouched) {
    auto isolatedVertex = [] {
        std::shared_ptr<Chart> c = synthetic::planarGrid(4, 4, 0.1, 3);
        EXPECT_TRUE(c->rebuildAdjacency());
        // No triangle uses this vertex, so its two unknowns appear in no equation and nothing
        // determines them.
        c->vertices.push_back(ChartVertex{9, 9, 9, 0, 0});
        return c;
    };
    auto nanPosition = [] {
        std::shared_ptr<Chart> c = synthetic::planarGrid(4, 4, 0.1, 3);
        EXPECT_TRUE(c->rebuildAdjacency());
        // Vertex 12 is the middle of the 5 × 5 vertices, so it is not one of the pins. Its NaN
        // reaches the centroid in the LSCM path and from there all coefficients.
        c->vertices[12].y = std::numeric_limits<float>::quiet_NaN();
        return c;
    };
    auto infinitePosition = [] {
        std::shared_ptr<Chart> c = synthetic::planarGrid(4, 4, 0.1, 3);
        EXPECT_TRUE(c->rebuildAdjacency());
        c->vertices[12].y = std::numeric_limits<float>::infinity();
        return c;
    };
    auto sound = [] {
        std::shared_ptr<Chart> c = synthetic::planarGrid(4, 4, 0.1, 3);
        EXPECT_TRUE(c->rebuildAdjacency());
        return c;
    };
    // Pins 0 and 24 are opposite corners of the 25 grid vertices, which makes 25 the first index
    // past a sound chart. The last rows have vertices but no triangle, so the pins are valid and
    // vertex 2 is left without any equation.
    const struct {
        const char* what;
        std::function<std::shared_ptr<Chart>()> make;
        bool (Chart::*flatten)(std::int32_t, std::int32_t);
        std::int32_t a, b;
    } cases[] = {
        {"ABF++, isolated vertex: M singular", isolatedVertex, &Chart::flattenAbf, 0, 24},
        {"LSCM, isolated vertex: failed solve", isolatedVertex, &Chart::flattenLscm, 0, 24},
        {"linear ABF, isolated vertex: failed solve", isolatedVertex, &Chart::flattenLinearAbf, 0, 24},
        {"linear ABF, non-finite correction", infinitePosition, &Chart::flattenLinearAbf, 0, 24},
        {"ABF++, non-finite gradient", infinitePosition, &Chart::flattenAbf, 0, 24},
        // A NaN position makes the corner angles take their fallback; the layout's solve then
        // comes out NaN without failing.
        {"ABF++, NaN position: non-finite layout", nanPosition, &Chart::flattenAbf, 0, 24},
        {"linear ABF, NaN position: non-finite layout", nanPosition, &Chart::flattenLinearAbf, 0, 24},
        {"LSCM, non-finite solution", nanPosition, &Chart::flattenLscm, 0, 24},
        {"LSCM, equal pins", sound, &Chart::flattenLscm, 3, 3},
        {"ABF++, pin past the vertices", sound, &Chart::flattenAbf, 0, 25},
        {"linear ABF, negative pin", sound, &Chart::flattenLinearAbf, -1, 24},
        {"ABF++, empty chart", [] { return std::make_shared<Chart>(); }, &Chart::flattenAbf, 0, 1},
        {"linear ABF, empty chart", [] { return std::make_shared<Chart>(); }, &Chart::flattenLinearAbf, 0, 1},
        {"linear ABF, vertices only",
         [] {
             return synthetic::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
         },
         &Chart::flattenLinearAbf, 0, 1},
        {"LSCM, vertices and no triangle",
         [] {
             return synthetic::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
         },
         &Chart::flattenLscm, 0, 1},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Chart> chart = c.make();
        for (std::size_t i = 0; i < chart->vertices.size(); ++i) {
            // Recognisable values that differ by vertex, so a partial write or a reset to zero
            // would show in the comparison.
            chart->vertices[i].u = 7.0f + static_cast<float>(i);
            chart->vertices[i].v = -3.0f;
        }
        // Compared as strings, because a NaN position would not equal itself in a float
        // comparison.
        const std::string before = chartBytes(*chart);
        testing::internal::CaptureStdout();
        EXPECT_FALSE((chart.get()->*c.flatten)(c.a, c.b)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        EXPECT_EQ(chartBytes(*chart), before) << c.what;
    }
}

TEST(TriangleLocalFrameTest, LaysTheTriangleFlatOnTheNonNegativeSide) {
    // Here e1 = (0, 3, 0) and e2 = (0, 0, -3), so x = (0, 1, 0), the normal is (-1, 0, 0) and y =
    // (0, 0, -1). That puts the third corner at (0, 3), on the positive side although p2 lies
    // towards negative z.
    const double p0[3] = {1, 1, 1}, p1[3] = {1, 4, 1}, p2[3] = {1, 1, -2};
    double z0[2], z1[2], z2[2];
    triangleLocalFrame(p0, p1, p2, z0, z1, z2);
    EXPECT_EQ(z0[0], 0.0);
    EXPECT_EQ(z0[1], 0.0);
    EXPECT_NEAR(z1[0], 3.0, 1e-15);
    EXPECT_EQ(z1[1], 0.0);
    EXPECT_NEAR(z2[0], 0.0, 1e-15);
    EXPECT_NEAR(z2[1], 3.0, 1e-15);

    // A zero first edge leaves the frame zero: everything lands at the origin but z1's length.
    const double q2[3] = {2, 2, 2};
    // With p1 = p0 the x axis stays zero, and so do the normal and y, which are cross products
    // with it. Both coordinates of z2 are then sums of zeros, with no division by the zero length.
    triangleLocalFrame(p0, p0, q2, z0, z1, z2);
    EXPECT_EQ(z1[0], 0.0);
    EXPECT_EQ(z2[0], 0.0);
    EXPECT_EQ(z2[1], 0.0);
}

}  // namespace
}  // namespace geom
