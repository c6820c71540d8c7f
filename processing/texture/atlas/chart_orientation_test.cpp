/*
 * Checks the pose and size that orientAndScale gives a chart, along with the two geometry helpers
 * beneath it. The rectangle search is compared with a slower exhaustive search over random convex
 * hulls. The chart tests write texture coordinates derived from the vertex positions, so the
 * surface area stays fixed while the texture is turned and scaled by known amounts, and the
 * expected box follows by hand. Degenerate inputs (no points, no vertices, almost no texture area,
 * collinear coordinates) are covered beside the regular ones.
 */
#include "processing/texture/atlas/chart_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;

// Texture coordinates: the positions' x, y turned by `degrees` and scaled.
void setUvFromPositions(Chart& chart, double degrees, double scale) {
    // Only u and v are overwritten, so the surface area remains the reference. The texture area
    // becomes scale² times that of the x, y outline: a 2 x 1 outline at scale 0.5 has area 0.5.
    const double a = degrees * kPi / 180.0;
    for (ChartVertex& v : chart.vertices) {
        v.u = static_cast<float>(scale * (std::cos(a) * v.x - std::sin(a) * v.y));
        v.v = static_cast<float>(scale * (std::sin(a) * v.x + std::cos(a) * v.y));
    }
}

double width(const UvBounds& b) {
    return b.maxU - b.minU;
}
double height(const UvBounds& b) {
    return b.maxV - b.minV;
}

// The least area over rectangles with a side along one of the hull's edges.
double bruteForceArea(const std::vector<Point2f>& hull) {
    double best = HUGE_VAL;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        // The modulo closes the polygon, so the edge from the last point back to the first is
        // tried too.
        const Point2f a = hull[i], b = hull[(i + 1) % hull.size()];
        const double ex = b.x - a.x, ey = b.y - a.y, length = std::hypot(ex, ey);
        const double dx = ex / length, dy = ey / length;
        double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
        for (const Point2f& p : hull) {
            // Coordinates along the edge direction and along its left normal; their ranges over
            // all points are the sides of the rectangle resting on this edge.
            const double along = p.x * dx + p.y * dy, across = -p.x * dy + p.y * dx;
            lo[0] = std::min(lo[0], along);
            hi[0] = std::max(hi[0], along);
            lo[1] = std::min(lo[1], across);
            hi[1] = std::max(hi[1], across);
        }
        best = std::min(best, (hi[0] - lo[0]) * (hi[1] - lo[1]));
    }
    return best;
}

TEST(MinAreaRectangleTest, MatchesBruteForceOverHullEdgesInBothOrientations) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-3.0f, 5.0f);
    std::uniform_int_distribution<int> size(3, 60);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Point2f> points(size(rng));
        for (Point2f& p : points) {
            p = {coordinate(rng), 0.3f * coordinate(rng)};
        }
        std::vector<Point2f> hull;
        convexHull(points, hull);
        // Area does not depend on the direction of travel, so one expected value serves both
        // orientations.
        const double expected = bruteForceArea(hull);
        for (bool reversed : {false, true}) {
            std::vector<Point2f> polygon = hull;
            if (reversed) {
                std::reverse(polygon.begin(), polygon.end());
            }
            OrientedRectangle r{};
            minAreaRectangle(polygon, r);
            const double w = std::hypot(r.first.x, r.first.y), h = std::hypot(r.second.x, r.second.y);
            // The tolerance is relative to the area because the result is single precision and the
            // hulls differ in size.
            EXPECT_NEAR(w * h, expected, 1e-5 * expected) << "trial " << trial << " reversed " << reversed;
            // The dot product is w · h times the cosine of the angle between the sides, so this
            // bounds the cosine by 1e-4 whatever the size.
            EXPECT_NEAR(r.first.x * r.second.x + r.first.y * r.second.y, 0.0, 1e-4 * w * h)
                << "perpendicular";
            // Every point lies in the rectangle.
            for (const Point2f& p : points) {
                // Position as fractions of the two sides, measured from the corner. The sides are
                // not unit vectors, hence the division by the squared length: the point corner +
                // first gives s = w² / w² = 1.
                const double px = p.x - r.corner.x, py = p.y - r.corner.y;
                const double s = (px * r.first.x + py * r.first.y) / (w * w);
                const double t = (px * r.second.x + py * r.second.y) / (h * h);
                EXPECT_GE(s, -1e-4);
                EXPECT_LE(s, 1.0 + 1e-4);
                EXPECT_GE(t, -1e-4);
                EXPECT_LE(t, 1.0 + 1e-4);
            }
        }
    }
    OrientedRectangle untouched{{1.0f, 2.0f}, {3.0f, 4.0f}, {5.0f, 6.0f}};
    minAreaRectangle({}, untouched);
    EXPECT_EQ(untouched.corner.x, 1.0f);
    EXPECT_EQ(untouched.second.y, 6.0f);
}

TEST(ChartOrientationTest, TurnsUprightAlongTheRectangleAndScalesToTheSurface) {
    const struct {
        const char* what;
        double degrees;  // texture coordinates turned from the positions
        double uvScale;  // and scaled
        double factor;   // argument
        double width, height;
    } cases[] = {
        {"2 x 1 comes out 1 x 2", 0.0, 1.0, 1.0, 1.0, 2.0},
        {"tilted 30 degrees", 30.0, 1.0, 1.0, 1.0, 2.0},
        {"tilted -60 degrees and halved", -60.0, 0.5, 1.0, 1.0, 2.0},
        {"factor 3 scales the area by 9", 10.0, 2.0, 3.0, 3.0, 6.0},
        {"square", 0.0, 1.0, 1.0, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        // The label selects the grid, so renaming this case would silently turn it into a 2 x 1
        // chart.
        const bool square = std::string(c.what) == "square";
        std::shared_ptr<Chart> chart = synthetic::planarGrid(2, square ? 2 : 1, 0.0, 1);
        setUvFromPositions(*chart, c.degrees, c.uvScale);
        // For the factor 3 case the texture starts as 4 x 2, area 8 against a surface of 2: the
        // scale is sqrt(2 / 8) · 3 = 1.5, giving 6 x 3, which stands upright as 3 x 6.
        chart->orientAndScale(c.factor);
        const UvBounds b = chart->uvBounds();
        EXPECT_NEAR(width(b), c.width, 1e-5) << c.what;
        EXPECT_NEAR(height(b), c.height, 1e-5) << c.what;
        // Vertex 0 itself becomes the origin, so the comparison is exact.
        EXPECT_EQ(chart->vertices[0].u, 0.0f) << c.what;
        EXPECT_EQ(chart->vertices[0].v, 0.0f) << c.what;

        // A second call finds the pose and size already there.
        std::vector<ChartVertex> first = chart->vertices;
        chart->orientAndScale(c.factor);
        // Compared vertex by vertex, since a half turn would leave width and height unchanged.
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_NEAR(chart->vertices[i].u, first[i].u, 1e-5) << c.what;
            EXPECT_NEAR(chart->vertices[i].v, first[i].v, 1e-5) << c.what;
        }
    }
}

TEST(ChartOrientationTest, KeepOrientationTinyAreaAndCollinearCharts) {
    // keepOrientation: moved to the origin and scaled by sqrt(A / T) · factor, never turned.
    std::shared_ptr<Chart> kept = synthetic::planarGrid(3, 1, 0.0, 1);
    setUvFromPositions(*kept, 30.0, 0.25);
    kept->keepOrientation = true;
    const std::vector<ChartVertex> before = kept->vertices;
    kept->orientAndScale(2.0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The texture area is 0.25² = 1/16 of the surface, so the scale is sqrt(16) · 2 = 8.
        // Offsets are taken from vertex 0, not from the corner of the box.
        EXPECT_NEAR(kept->vertices[i].u, 8.0 * (before[i].u - before[0].u), 1e-5);
        EXPECT_NEAR(kept->vertices[i].v, 8.0 * (before[i].v - before[0].v), 1e-5);
    }

    // A texture area of 1e-10 or less keeps its size and only turns (upright).
    std::shared_ptr<Chart> tiny = synthetic::planarGrid(2, 1, 0.0, 1);
    setUvFromPositions(*tiny, 0.0, 5e-6);  // area 2 · 2.5e-11
    tiny->orientAndScale(1.0);
    // Scaling to the surface would have made this 1 x 2; the tolerance is far below the chart's
    // own size so that it still means something.
    EXPECT_NEAR(width(tiny->uvBounds()), 5e-6, 1e-11);
    EXPECT_NEAR(height(tiny->uvBounds()), 1e-5, 1e-11);

    // Collinear texture coordinates (no texture area, so no scaling): the rectangle gives no angle,
    // and only the upright test turns the 2 x 1 box of the slanted line by 90 degrees.
    std::shared_ptr<Chart> line = synthetic::planarGrid(2, 1, 0.0, 1);
    for (ChartVertex& v : line->vertices) {
        // With x from 0 to 2, u runs from 1 to 3 and v from 0 to 1. Aligning the box with the line
        // instead would give a height of sqrt(5), about 2.24, and no width.
        v.u = v.x + 1.0f;
        v.v = 0.5f * v.x;
    }
    line->orientAndScale(1.0);
    const UvBounds b = line->uvBounds();
    EXPECT_NEAR(width(b), 1.0, 1e-6);
    EXPECT_NEAR(height(b), 2.0, 1e-6);

    Chart empty;
    empty.orientAndScale(1.0);
    EXPECT_TRUE(empty.vertices.empty());
}

TEST(ChartOrientationTest, BoundsUnderTransform) {
    std::shared_ptr<Chart> chart = synthetic::planarGrid(2, 1, 0.0, 1);
    setUvFromPositions(*chart, 0.0, 1.0);
    matrix3f m;
    // The formulas also need the entries not set here, m(0, 0) and m(1, 1), to be zero.
    m(0, 1) = -1.0f;  // x = -v + 3, y = 2u - 1
    m(0, 2) = 3.0f;
    m(1, 0) = 2.0f;
    m(1, 2) = -1.0f;
    const UvBounds b = boundsUnderTransform(*chart, m);
    // With u in 0..2 and v in 0..1, x spans 2..3 and y spans -1..3. The negative coefficient swaps
    // the ends: the largest v gives the smallest x. These values are exact in float.
    EXPECT_EQ(b.minU, 2.0f);
    EXPECT_EQ(b.maxU, 3.0f);
    EXPECT_EQ(b.minV, -1.0f);
    EXPECT_EQ(b.maxV, 3.0f);
    EXPECT_EQ(boundsUnderTransform(Chart(), m).minU, FLT_MAX);
}

}  // namespace
}  // namespace geom
