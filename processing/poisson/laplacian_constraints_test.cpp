#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/octree_test_util.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// The one-dimensional integrals of every pair of functions up to depth D: value.value and
// value.derivative (the second function differentiated).
class AxisIntegrals {
public:
    explicit AxisIntegrals(int maxDepth) : maxDepth_(maxDepth), size_((2 << maxDepth) - 1) {
        const PieceIntegrals pieces;
        values_.resize(static_cast<std::size_t>(size_ * size_ * 2));
        for (int d1 = 0; d1 <= maxDepth; ++d1) {
            for (int o1 = 0; o1 < (1 << d1); ++o1) {
                for (int d2 = 0; d2 <= maxDepth; ++d2) {
                    for (int o2 = 0; o2 < (1 << d2); ++o2) {
                        const std::size_t at = index(d1, o1, d2, o2);
                        values_[at] = dotBasis(pieces, d1, o1, d2, o2, false, false);
                        values_[at + 1] = dotBasis(pieces, d1, o1, d2, o2, false, true);
                    }
                }
            }
        }
    }
    double vv(int d1, int o1, int d2, int o2) const { return values_[index(d1, o1, d2, o2)]; }
    double vd(int d1, int o1, int d2, int o2) const { return values_[index(d1, o1, d2, o2) + 1]; }

private:
    std::size_t index(int d1, int o1, int d2, int o2) const {
        const int f1 = (1 << d1) - 1 + o1;
        const int f2 = (1 << d2) - 1 + o2;
        return static_cast<std::size_t>((f1 * size_ + f2) * 2);
    }
    int maxDepth_;
    int size_;
    std::vector<double> values_;
};

// The constraint of every node of a complete tree is the sum over all normals, at any depth, of
// the normal dotted with the integral of the node's function times the gradient of the normal's
// node's function.
TEST(DivergenceConstraintTest, ConstraintsEqualTheExactDivergenceIntegrals) {
    const int depth = 4;
    const AxisIntegrals integrals(depth);
    for (bool deepestOnly : {false, true}) {
        NodeStateScope scope;
        Octree tree;
        testing::completeTree(tree, depth, 3);
        const int count = tree.sortedNodes.size();
        NormalField field;
        field.indices.assign(static_cast<std::size_t>(count), -1);
        std::mt19937 random(deepestOnly ? 5 : 6);
        std::uniform_real_distribution<float> uniform(-1, 1);
        const int from = deepestOnly ? tree.sortedNodes.nodeCount[depth] : 0;
        for (int i = from; i < count; i += deepestOnly ? 37 : 53) {
            field.indices[static_cast<std::size_t>(i)] = static_cast<int>(field.normals.size());
            field.normals.emplace_back(uniform(random), uniform(random), uniform(random));
        }
        // A zero normal adds nothing anywhere.
        field.indices[static_cast<std::size_t>(count - 2)] = static_cast<int>(field.normals.size());
        field.normals.emplace_back(0.0f, 0.0f, 0.0f);

        std::vector<float> constraints;
        tree.computeDivergenceConstraints(field, constraints);
        ASSERT_EQ(constraints.size(), static_cast<std::size_t>(count));

        std::vector<bool> nonZeroAtDepth(depth + 1, false);
        for (int i = 0; i < count; ++i) {
            int d, o[3];
            decodeKey(tree.sortedNodes.nodes[i]->key, d, o[0], o[1], o[2]);
            double expected = 0, scale = 0;
            for (int m = 0; m < count; ++m) {
                const int index = field.indices[static_cast<std::size_t>(m)];
                if (index < 0) {
                    continue;
                }
                int md, mo[3];
                decodeKey(tree.sortedNodes.nodes[m]->key, md, mo[0], mo[1], mo[2]);
                double vv[3], vd[3];
                for (int a = 0; a < 3; ++a) {
                    vv[a] = integrals.vv(d, o[a], md, mo[a]);
                    vd[a] = integrals.vd(d, o[a], md, mo[a]);
                }
                const Point3f& n = field.normals[static_cast<std::size_t>(index)];
                const double term =
                    n.x * vd[0] * vv[1] * vv[2] + n.y * vv[0] * vd[1] * vv[2] + n.z * vv[0] * vv[1] * vd[2];
                expected += term;
                scale += std::fabs(term);
            }
            EXPECT_NEAR(constraints[static_cast<std::size_t>(i)], expected, 1e-5 * scale + 1e-9)
                << deepestOnly << " node " << i;
            nonZeroAtDepth[static_cast<std::size_t>(d)] =
                nonZeroAtDepth[static_cast<std::size_t>(d)] || constraints[static_cast<std::size_t>(i)] != 0;
        }
        // Normals at the deepest depth alone still reach every coarser depth.
        for (int d = 0; d <= depth; ++d) {
            EXPECT_TRUE(nonZeroAtDepth[static_cast<std::size_t>(d)]) << deepestOnly << " depth " << d;
        }
    }
}

// The same normals give the same bits at 1 and 8 threads.
TEST(DivergenceConstraintTest, ThreadCountDoesNotChangeTheConstraints) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    testing::buildSolverTree(solver, testing::centredSphere(6000, 0.31f, 23));
    Octree& tree = solver.impl->tree;
    std::vector<float> one, eight;
    tree.threads = 1;
    tree.computeDivergenceConstraints(solver.impl->normalField, one);
    tree.threads = 8;
    tree.computeDivergenceConstraints(solver.impl->normalField, eight);
    EXPECT_TRUE(testing::sameBits(one, eight));
    float largest = 0;
    for (float c : one) {
        largest = std::max(largest, std::fabs(c));
    }
    EXPECT_GT(largest, 0.0f);
}

// A pass over the finest depth of a large tree takes seconds: every pass reports a span of nodes
// at a time, whatever the depth's size, with the share of the passes' nodes done; the values are
// the same with a progress as without, and a cancel thrown at a report ends the set-up there.
TEST(DivergenceConstraintTest, PassesReportEverySpanOfNodesAndACancelStopsThere) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    testing::buildSolverTree(solver, testing::centredSphere(20000, 0.31f, 23));
    Octree& tree = solver.impl->tree;
    struct Counting : Progress {
        std::vector<double> values;
        std::size_t cancelAt = 0;
        void report(double percent) override {
            values.push_back(percent);
            if (values.size() == cancelAt)
                throw std::runtime_error("cancelled");
        }
    };
    std::vector<float> plain;
    tree.threads = 1;
    tree.computeDivergenceConstraints(solver.impl->normalField, plain);
    const std::int64_t finest = tree.nodesOfDepth(tree.deepestDepth());
    for (const int threads : {1, 2}) {
        tree.threads = threads;
        const std::int64_t span = PassProgress::span(threads);
        ASSERT_GT(finest, 3 * span) << "the finest depth should take several spans";
        std::vector<float> heard;
        Counting counting;
        tree.computeDivergenceConstraints(solver.impl->normalField, heard, &counting);
        EXPECT_TRUE(testing::sameBits(plain, heard)) << threads;
        // The finest depth is passed over at least twice (its own normals, then the coarser ones
        // tested against it): a report before every span of it.
        const std::int64_t spansOfFinest = (finest + span - 1) / span;
        EXPECT_GE(static_cast<std::int64_t>(counting.values.size()), 2 * spansOfFinest) << threads;
        EXPECT_EQ(counting.values.front(), 0.0);
        EXPECT_TRUE(std::is_sorted(counting.values.begin(), counting.values.end()));
        EXPECT_LT(counting.values.back(), 100.0);
        // A cancel at the third report falls inside the first pass over the finest depth.
        Counting cancel;
        cancel.cancelAt = 3;
        std::vector<float> cut;
        EXPECT_THROW(tree.computeDivergenceConstraints(solver.impl->normalField, cut, &cancel),
                     std::runtime_error);
        EXPECT_EQ(cancel.values.size(), 3u);
        EXPECT_LT(cancel.values.back(), 100.0 * double(3 * span) / double(2 * finest)) << threads;
    }
}

// The set-up's sequential passes (the density pass over the points, the centre weights', the
// pruning's and the grading's walks over the nodes, the passes of the table's rebuild and the
// renumbering of the per-node arrays) take seconds on a large cloud: each reports every
// setUpItemsPerReport items, the tree is the same as without a progress, and a cancel thrown at
// a report ends the set-up there.
TEST(TreeSetUpTest, SequentialPassesReportEverySoManyItems) {
    struct Counting : Progress {
        std::vector<double> values;
        std::size_t cancelAt = 0;
        void report(double percent) override {
            values.push_back(percent);
            if (values.size() == cancelAt)
                throw std::runtime_error("cancelled");
        }
    };
    const int points = 20000;
    const auto build = [&](Progress* progress, std::vector<float>& centre) {
        NodeStateScope scope;
        testing::SampleStream samples(testing::centredSphere(points, 0.31f, 23));
        PoissonPointStreamAdaptor stream(&samples);
        Octree tree;
        tree.setUpItemsPerReport = 256;
        ScreeningPoints screening;
        NormalField normals;
        std::vector<float> density;
        tree.buildTree(stream, 6, 4, 1.0f, 4.0f, screening, normals, density, centre, progress);
        return std::make_pair(tree.nodesOfDepth(tree.deepestDepth()), tree.sortedNodes.size());
    };
    std::vector<float> plain, heard;
    const auto unheard = build(nullptr, plain);
    Counting counting;
    const auto [finest, nodes] = build(&counting, heard);
    EXPECT_EQ(nodes, unheard.second);
    EXPECT_TRUE(testing::sameBits(plain, heard));
    const auto reportsOf = [&](double value) {
        return std::count(counting.values.begin(), counting.values.end(), value);
    };
    // The density pass reads every point; the centre weights and the pruning walk at least every
    // node of the finest depth, as does the grading (which never adds to it), before the table's
    // rebuild walks the graded tree four times (its counts, slices, old and new indices); the
    // four per-node arrays are then renumbered.
    EXPECT_GE(reportsOf(0), points / 256);
    EXPECT_GE(reportsOf(60), 2 * (finest / 256));
    EXPECT_GE(reportsOf(62), finest / 256 + 4 * (nodes / 256));
    EXPECT_GE(reportsOf(100), 4 * (nodes / 256));
    for (const std::size_t at : {std::size_t(3), std::size_t(reportsOf(0) + 3), counting.values.size() - 2}) {
        Counting cancel;
        cancel.cancelAt = at;
        std::vector<float> cut;
        EXPECT_THROW(build(&cancel, cut), std::runtime_error) << at;
        EXPECT_EQ(cancel.values.size(), at);
    }
}

}  // namespace
}  // namespace poisson6
