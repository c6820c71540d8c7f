/*
 * Runs the phases of LinearAbfSolver on small charts and compares targets and corrected angles
 * with values known in advance. The cases cover a degenerate triangle solved by hand, clamping at
 * interior vertices, a non-finite position and the angle sums of a curved cap.
 */
#include "processing/texture/atlas/linear_abf_flattening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;
const double kDegree = 0.017453292519943295;

TEST(LinearAbfTest, WithoutInteriorVerticesEachTriangleSpreadsItsErrorByTheSquaresOfItsAngles) {
    // Corners 0 and 1 coincide: both take the fallback 2π, corner 2 is 0. The sum 4π is 3π too
    // large, and the least-norm relative correction moves angle β by β²·(−3π)/Σβ².
    std::shared_ptr<Chart> chart = synthetic::makeChart({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{0, 1, 2}});
    LinearAbfSolver solver(*chart);
    EXPECT_EQ(solver.targets(), (std::vector<double>{2 * kPi, 2 * kPi, 0.0}));
    solver.assemble();
    ASSERT_TRUE(solver.solve());
    ASSERT_TRUE(solver.correct());
    // Here Σβ² is 8π², so each of the two large angles moves by 4π²·(−3π)/8π² = −1.5π, from 2π
    // down to π/2.
    EXPECT_NEAR(solver.angles()[0], kPi / 2, 1e-12);
    EXPECT_NEAR(solver.angles()[1], kPi / 2, 1e-12);
    // Exact, because the correction is a factor on the target and 0 times any finite factor stays
    // 0.
    EXPECT_EQ(solver.angles()[2], 0.0);
}

TEST(LinearAbfTest, TargetsAreClampedAtInteriorVerticesOnly) {
    // A fan round vertex 0 with a 1° wedge between rim vertices 1 and 2, and a far rim vertex 3
    // whose corner is under 2°.
    const double r = 1.0;
    // The angles round vertex 0 are 1°, 89° and three times 90°. They already sum to 360°, so
    // scaling leaves the wedge at 1° and only the clamp lifts it to 2°. The corner at vertex 3
    // measures about 0.57°.
    std::vector<synthetic::Point> points = {
        {0, 0, 0},   {r, 0, 0},  {r * std::cos(kDegree), r * std::sin(kDegree), 0},
        {0, 100, 0}, {-1, 0, 0}, {0, -1, 0}};
    std::shared_ptr<Chart> fan =
        synthetic::makeChart(points, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 1}});
    ASSERT_TRUE(fan->rebuildAdjacency());
    const LinearAbfSolver solver(*fan);
    const ChartCorners corners(*fan);
    const std::vector<double> raw = chartCornerAngles(*fan, corners, false);
    bool sawSmallBoundary = false, sawClampedInterior = false;
    for (std::size_t t = 0; t < fan->triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const std::size_t c = 3 * t + k;
            if (fan->triangles[t].vertex[k] == 0) {
                EXPECT_GE(solver.targets()[c], 2 * kDegree);
                EXPECT_LE(solver.targets()[c], 178 * kDegree);
                sawClampedInterior |= raw[c] < 2 * kDegree;
            } else {
                EXPECT_EQ(solver.targets()[c], raw[c]) << "boundary corners keep their 3D angle";
                sawSmallBoundary |= raw[c] < 2 * kDegree;
            }
        }
    }
    // Both flags must be set, or the fan would no longer contain the narrow corners this test is
    // about.
    EXPECT_TRUE(sawSmallBoundary);
    EXPECT_TRUE(sawClampedInterior);
}

TEST(LinearAbfTest, NonFiniteCorrectionChangesNothing) {
    std::shared_ptr<Chart> grid = synthetic::planarGrid(3, 3, 0.1, 2);
    ASSERT_TRUE(grid->rebuildAdjacency());
    grid->vertices[1].x = std::numeric_limits<float>::infinity();
    LinearAbfSolver solver(*grid);
    solver.assemble();
    solver.solve();  // the non-finite entries do not make the factorisation fail
    EXPECT_FALSE(solver.correct());
    const std::vector<double>& targets = solver.targets();
    const std::vector<double>& angles = solver.angles();
    ASSERT_EQ(angles.size(), targets.size());
    for (std::size_t c = 0; c < angles.size(); ++c) {
        // Compares bits, since a NaN target is not equal to itself.
        EXPECT_TRUE(std::memcmp(&angles[c], &targets[c], sizeof(double)) == 0);
    }
}

TEST(LinearAbfTest, CorrectedAnglesMeetTheLinearisedConditions) {
    std::shared_ptr<Chart> cap = synthetic::sphereCap(4, 10, 0.9);
    ASSERT_TRUE(cap->rebuildAdjacency());
    LinearAbfSolver solver(*cap);
    ASSERT_TRUE(solver.run());
    const std::vector<double>& angles = solver.angles();
    double pole = 0.0;
    for (std::size_t t = 0; t < cap->triangles.size(); ++t) {
        // Angle sums are linear in the correction, so these conditions hold up to rounding and not
        // merely to first order.
        EXPECT_NEAR(angles[3 * t] + angles[3 * t + 1] + angles[3 * t + 2], kPi, 1e-9);
        for (int k = 0; k < 3; ++k) {
            pole += cap->triangles[t].vertex[k] == 0 ? angles[3 * t + k] : 0.0;
        }
    }
    // Vertex 0 is the cap's pole, an interior vertex, so its vertex row forces the sum to 2π.
    EXPECT_NEAR(pole, 2 * kPi, 1e-9);
}

}  // namespace
}  // namespace geom
