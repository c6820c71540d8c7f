#include "processing/texture/atlas/corner_angles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "processing/texture/atlas/abf_flattening.h"
#include "processing/texture/atlas/linear_abf_flattening.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;
const double kOneDegree = 0.017453292519943295;

ChartVertex at(float x, float y, float z) {
    return ChartVertex{x, y, z, 0.0f, 0.0f};
}

TEST(CornerAnglesTest, CosineRoundedPastOneIsClampedNotNaN) {
    // Collinear floats whose cosine ratio rounds to 1 + 2.2e-16 and -1 - 2.2e-16: acos of the
    // unclamped ratio is NaN, which failed the flattening of an otherwise sound chart.
    const ChartVertex p = at(0, 0, 0);
    const ChartVertex q = at(-0.16853714f, 1.68778324f, -8.93274879f);
    const ChartVertex s = at(-0.222172424f, 2.22490358f, -11.7755079f);
    EXPECT_EQ(cornerAngle(p, q, s, 5.0), 0.0);
    EXPECT_EQ(cornerAngleFloored(p, q, s, 5.0), kOneDegree);
    const ChartVertex q2 = at(-8.37052059f, -0.860442162f, -1.42762375f);
    const ChartVertex s2 = at(23.2240562f, 2.38730168f, 3.96095014f);
    EXPECT_EQ(cornerAngle(p, q2, s2, 5.0), kPi);
}

TEST(CornerAnglesTest, AngleMethodsTakeACornerWhoseCosineRoundsPastOne) {
    // The collinear triangle above beside a sound one: with NaN targets both angle-based methods
    // failed, and the chart would have been cut for nothing.
    Chart chart;
    chart.vertices = {at(0, 0, 0), at(-0.16853714f, 1.68778324f, -8.93274879f),
                      at(-0.222172424f, 2.22490358f, -11.7755079f), at(3, 1, 0)};
    chart.triangles = {ChartTriangle{0, {0, 1, 2}, {-1, -1, -1}, {-1, -1, -1}},
                       ChartTriangle{1, {1, 0, 3}, {-1, -1, -1}, {-1, -1, -1}}};
    ASSERT_TRUE(chart.rebuildAdjacency());
    AbfSolver abf(chart);
    for (double target : abf.targets()) {
        EXPECT_TRUE(std::isfinite(target));
    }
    EXPECT_TRUE(abf.run());
    LinearAbfSolver linear(chart);
    EXPECT_TRUE(linear.run());
    for (double angle : linear.angles()) {
        EXPECT_TRUE(std::isfinite(angle));
    }
}

TEST(CornerAnglesTest, DegenerateCornersTakeTheFallbackAndTheFloor) {
    const ChartVertex p = at(1, 1, 1), q = at(2, 1, 1), s = at(1, 3, 1);
    EXPECT_NEAR(cornerAngle(p, q, s, 5.0), kPi / 2, 1e-15);
    // Product of the edge lengths at most 1e-10: the fallback, floored only by the floored form.
    EXPECT_EQ(cornerAngle(p, p, s, 0.001), 0.001);
    const ChartVertex o = at(0, 0, 0);
    EXPECT_NEAR(cornerAngle(o, at(2e-5f, 0, 0), at(0, 1e-5f, 0), 0.25), kPi / 2, 1e-12) << "2e-10";
    EXPECT_EQ(cornerAngle(o, at(0.5e-5f, 0, 0), at(0, 1e-5f, 0), 0.25), 0.25) << "0.5e-10";
    EXPECT_EQ(cornerAngleFloored(p, p, s, 0.001), kOneDegree);
    EXPECT_EQ(cornerAngleFloored(p, p, s, 0.5), 0.5);

    // The fallback of a chart's corner is 2π over its vertex's valence: the pole of a cap has 7.
    std::shared_ptr<Chart> cap = synthetic::sphereCap(2, 7, 0.8);
    ASSERT_TRUE(cap->rebuildAdjacency());
    // Collapse the first ring onto the pole: every pole corner is degenerate.
    for (std::uint32_t i = 1; i <= 7; ++i) {
        cap->vertices[i] = cap->vertices[0];
    }
    const ChartCorners corners(*cap);
    EXPECT_EQ(corners.valence(0), 7u);
    const std::vector<double> angles = chartCornerAngles(*cap, corners, false);
    for (std::size_t t = 0; t < cap->triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            if (cap->triangles[t].vertex[k] == 0) {
                EXPECT_EQ(angles[3 * t + k], 2.0 * kPi / 7.0);
            }
        }
    }
}

TEST(CornerAnglesTest, CornerListsFollowTriangleOrder) {
    std::shared_ptr<Chart> grid = synthetic::planarGrid(2, 2, 0.0, 1);
    ASSERT_TRUE(grid->rebuildAdjacency());
    const ChartCorners corners(*grid);
    EXPECT_EQ(corners.interior, std::vector<std::uint32_t>{4});
    EXPECT_EQ(corners.boundary[4], 0);
    EXPECT_EQ(corners.boundary[0], 1);
    ASSERT_EQ(corners.valence(4), 8u);
    std::uint32_t previousTriangle = 0;
    for (std::uint32_t i = corners.offset[4]; i < corners.offset[5]; ++i) {
        const CornerTriple& c = corners.triples[i];
        const std::uint32_t t = c.own / 3;
        EXPECT_GE(t, previousTriangle);
        previousTriangle = t;
        EXPECT_EQ(grid->triangles[t].vertex[c.own % 3], 4u);
        EXPECT_EQ(c.next, 3 * t + (c.own + 1) % 3);
        EXPECT_EQ(c.previous, 3 * t + (c.own + 2) % 3);
    }
}

}  // namespace
}  // namespace geom
