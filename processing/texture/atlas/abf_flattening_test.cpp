#include "processing/texture/atlas/abf_flattening.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;
const double kDegree = 0.017453292519943295;

TEST(AbfFlatteningTest, TargetsAreScaledAtInteriorVerticesAndClampedEverywhere) {
    // One sliver triangle: all its corners are on the border, so only the clamp applies.
    std::shared_ptr<Chart> sliver = synthetic::makeChart({{0, 0, 0}, {10, 0, 0}, {5, 0.05, 0}}, {{0, 1, 2}});
    ASSERT_TRUE(sliver->rebuildAdjacency());
    const AbfSolver s(*sliver);
    ASSERT_EQ(s.targets().size(), 3u);
    EXPECT_NEAR(s.targets()[0], 3 * kDegree, 1e-15);
    EXPECT_NEAR(s.targets()[1], 3 * kDegree, 1e-15);
    EXPECT_NEAR(s.targets()[2], 175 * kDegree, 1e-15);
    EXPECT_EQ(s.angles(), s.targets());
    EXPECT_EQ(s.weights()[2], 1.0 / (s.targets()[2] * s.targets()[2]));

    // The pole of a cap: its corners are scaled to sum to 2π (the cap's pole angles sum to less).
    std::shared_ptr<Chart> cap = synthetic::sphereCap(3, 9, 1.0);
    ASSERT_TRUE(cap->rebuildAdjacency());
    const AbfSolver c(*cap);
    double pole = 0.0;
    for (std::size_t t = 0; t < cap->triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            if (cap->triangles[t].vertex[k] == 0) {
                pole += c.targets()[3 * t + k];
            }
            EXPECT_GE(c.targets()[3 * t + k], 3 * kDegree);
            EXPECT_LE(c.targets()[3 * t + k], 175 * kDegree);
        }
    }
    EXPECT_NEAR(pole, 2 * kPi, 1e-12);
}

TEST(AbfFlatteningTest, StepLengthRule) {
    const double top = kPi - 1e-4;
    const struct {
        const char* what;
        std::vector<double> angles, step;
        double length;
        std::vector<double> growth;  // factor on each weight
    } cases[] = {
        {"free step", {1.0, 2.0}, {0.5, -1.5}, 1.0, {1.0, 1.0}},
        {"one angle below 1e-4", {1.0, 2.0}, {-2.0, 0.5}, 0.5 * (1.0 - 1e-4) / 2.0, {1.2, 1.0}},
        {"the shorter of two", {1.0, 0.5}, {-2.0, -4.0}, 0.5 * (0.5 - 1e-4) / 4.0, {1.2, 1.2}},
        {"above pi - 1e-4: weight only", {3.0, 1.0}, {0.2, 0.1}, 1.0, {1.2, 1.0}},
        {"landing on the bounds", {1e-4, top}, {0.0, 0.0}, 1.0, {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        std::vector<double> weights = {2.0, 3.0};
        EXPECT_DOUBLE_EQ(abfStepLength(c.angles, c.step, weights), c.length) << c.what;
        EXPECT_DOUBLE_EQ(weights[0], 2.0 * c.growth[0]) << c.what;
        EXPECT_DOUBLE_EQ(weights[1], 3.0 * c.growth[1]) << c.what;
    }
}

TEST(AbfFlatteningTest, ConsistentTargetsTakeNoStepAndCurvedOnesAtMostTen) {
    std::shared_ptr<Chart> flat = synthetic::planarGrid(5, 4, 0.2, 6);
    ASSERT_TRUE(flat->rebuildAdjacency());
    AbfSolver flatSolver(*flat);
    ASSERT_TRUE(flatSolver.run());
    EXPECT_EQ(flatSolver.steps(), 0);
    EXPECT_EQ(flatSolver.angles(), flatSolver.targets());

    // A strip has no interior vertex: the reduced system is empty and the triangle conditions
    // alone give the steps.
    std::shared_ptr<Chart> strip = synthetic::cylinder(20, 1, 2.0, 0.3, false);
    ASSERT_TRUE(strip->rebuildAdjacency());
    AbfSolver stripSolver(*strip);
    ASSERT_TRUE(stripSolver.run());
    for (std::size_t t = 0; t < strip->triangles.size(); ++t) {
        const std::vector<double>& a = stripSolver.angles();
        EXPECT_NEAR(a[3 * t] + a[3 * t + 1] + a[3 * t + 2], kPi, 1e-6);
    }

    // A cap reaching down to 172° would take dozens of steps: the iteration stops after the tenth
    // and the layout follows.
    std::shared_ptr<Chart> deep = synthetic::sphereCap(6, 12, 3.0);
    ASSERT_TRUE(deep->rebuildAdjacency());
    AbfSolver deepSolver(*deep);
    ASSERT_TRUE(deepSolver.run());
    EXPECT_EQ(deepSolver.steps(), 10);
    std::int32_t a, b;
    deep->findBoundaryPins(a, b);
    EXPECT_TRUE(deep->flattenAbf(a, b));
}

TEST(AbfFlatteningTest, FailuresOfTheIteration) {
    // A non-finite position gives non-finite angles: the gradient test fails at once.
    std::shared_ptr<Chart> grid = synthetic::planarGrid(3, 3, 0.1, 2);
    ASSERT_TRUE(grid->rebuildAdjacency());
    Chart infinite = *grid;
    infinite.vertices[5].x = std::numeric_limits<float>::infinity();
    AbfSolver broken(infinite);
    EXPECT_EQ(broken.assemble(), AbfSolver::Status::Failed);

    // A vertex of no triangle counts as interior: its residual 2π keeps the gradient up, and its
    // empty rows leave M singular.
    Chart isolated = *grid;
    isolated.vertices.push_back(ChartVertex{5, 5, 5, 0, 0});
    AbfSolver singular(isolated);
    EXPECT_EQ(singular.assemble(), AbfSolver::Status::Continue);
    EXPECT_FALSE(singular.solveReduced());
    EXPECT_FALSE(singular.run());
}

TEST(AbfFlatteningTest, SolvedAnglesMeetTheConditions) {
    std::shared_ptr<Chart> cap = synthetic::sphereCap(5, 12, 1.1);
    ASSERT_TRUE(cap->rebuildAdjacency());
    AbfSolver solver(*cap);
    ASSERT_TRUE(solver.run());
    EXPECT_GT(solver.steps(), 0);
    EXPECT_LT(solver.steps(), 10);
    const std::vector<double>& angles = solver.angles();
    for (std::size_t t = 0; t < cap->triangles.size(); ++t) {
        EXPECT_NEAR(angles[3 * t] + angles[3 * t + 1] + angles[3 * t + 2], kPi, 1e-3);
    }
    double pole = 0.0;
    for (std::size_t t = 0; t < cap->triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            pole += cap->triangles[t].vertex[k] == 0 ? angles[3 * t + k] : 0.0;
        }
    }
    EXPECT_NEAR(pole, 2 * kPi, 1e-3);
}

}  // namespace
}  // namespace geom
