/*
 * Checks the measures on shapes whose values can be worked out by hand, from a single right
 * triangle to a closed sphere. Tests that read the border rebuild the adjacency first, because the
 * neighbours decide which edges count. Results that single precision holds exactly are compared
 * for equality, those with irrational values within a tolerance.
 */
#include "processing/texture/atlas/chart_measures.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

TEST(ChartMeasuresTest, AreasOfARightTriangleAndItsMirror) {
    std::shared_ptr<Chart> chart = synthetic::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ASSERT_TRUE(chart->rebuildAdjacency());
    EXPECT_EQ(chart->surfaceArea(), 0.5);
    EXPECT_EQ(chart->uvArea(), 0.0);
    for (ChartVertex& v : chart->vertices) {
        v.u = v.x;
        v.v = v.y;
    }
    EXPECT_EQ(chart->uvArea(), 0.5);
    for (ChartVertex& v : chart->vertices) {
        // Negating u alone reverses the winding, so a signed sum would give -0.5 here.
        v.u = -v.x;
    }
    EXPECT_EQ(chart->uvArea(), 0.5) << "a flipped triangle counts positively";
    const UvBounds b = chart->uvBounds();
    EXPECT_EQ(b.minU, -1.0f);
    EXPECT_EQ(b.minV, 0.0f);
    EXPECT_EQ(b.maxU, 0.0f);
    EXPECT_EQ(b.maxV, 1.0f);

    // All three edges are border: two legs of 1 and the hypotenuse √2.
    EXPECT_NEAR(chart->borderLength(), 2.0 + std::sqrt(2.0), 1e-6);
    // 0.5 / (2 + √2)²: compact strictly above its own ratio only.
    const double ratio = chart->surfaceArea() / (chart->borderLength() * chart->borderLength());
    // nextafter gives the closest double below the ratio, the largest threshold that the strict
    // comparison still accepts.
    EXPECT_TRUE(chart->isCompact(std::nextafter(ratio, 0.0)));
    EXPECT_FALSE(chart->isCompact(ratio));
}

TEST(ChartMeasuresTest, BoundsOfEmptyAndZeroCharts) {
    const UvBounds empty = Chart().uvBounds();
    EXPECT_EQ(empty.minU, FLT_MAX);
    EXPECT_EQ(empty.minV, FLT_MAX);
    EXPECT_EQ(empty.maxU, -FLT_MAX);
    EXPECT_EQ(empty.maxV, -FLT_MAX);
    // Ties the literal that uvBounds starts from to FLT_MAX.
    EXPECT_EQ(FLT_MAX, 3.4028235e38f);

    // The texture coordinates are still 0 here, so the box collapses to the origin instead of
    // staying inverted as for the empty chart.
    std::shared_ptr<Chart> grid = synthetic::planarGrid(2, 2, 0.0, 1);
    const UvBounds zero = grid->uvBounds();
    EXPECT_EQ(zero.minU, 0.0f);
    EXPECT_EQ(zero.minV, 0.0f);
    EXPECT_EQ(zero.maxU, 0.0f);
    EXPECT_EQ(zero.maxV, 0.0f);
    EXPECT_EQ(Chart().surfaceArea(), 0.0);
    EXPECT_EQ(Chart().uvArea(), 0.0);
}

TEST(ChartMeasuresTest, ClosedChartHasNoBorderAndIsNeverCompact) {
    std::shared_ptr<Chart> sphere = synthetic::sphere(3);
    ASSERT_TRUE(sphere->rebuildAdjacency());
    EXPECT_EQ(sphere->borderLength(), 0.0);
    EXPECT_GT(sphere->surfaceArea(), 3.0);
    // Any real ratio would exceed -1, so false can only come from the early exit for a zero
    // border.
    EXPECT_FALSE(sphere->isCompact(-1.0));
}

TEST(ChartMeasuresTest, TriangleMeasures) {
    // Equilateral with side 2: the cross product's length 2√3 over the squared edge 4 gives √3 /
    // 2.
    const float p0[3] = {0, 0, 0}, p1[3] = {2, 0, 0}, p2[3] = {1, std::sqrt(3.0f), 0};
    EXPECT_NEAR(triangleQuality(p0, p1, p2), std::sqrt(3.0) / 2.0, 1e-6);
    const float c0[3] = {0, 0, 0}, c1[3] = {1, 1, 1}, c2[3] = {3, 3, 3};
    EXPECT_EQ(triangleQuality(c0, c1, c2), 0.0f);
    // Twice the area over the longest squared edge: legs 1 and 3 give 3 / 10.
    const float r0[3] = {0, 0, 0}, r1[3] = {1, 0, 0}, r2[3] = {0, 3, 0};
    EXPECT_FLOAT_EQ(triangleQuality(r0, r1, r2), 0.3f);

    const double a[2] = {0, 0}, b[2] = {2, 0}, c[2] = {0, 3};
    EXPECT_EQ(triangleArea2D(a, b, c), 3.0);
    // Swapping two corners reverses the winding but must not change the sign.
    EXPECT_EQ(triangleArea2D(a, c, b), 3.0);
    const float q0[3] = {1, 1, 1}, q1[3] = {4, 5, 1};
    EXPECT_EQ(pointDistance(q0, q1), 5.0);
}

}  // namespace
}  // namespace geom
