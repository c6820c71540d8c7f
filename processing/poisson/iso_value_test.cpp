#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// The root with eight leaves whose coefficients put the function at 1 on the centres of the lower
// four (z = 0) and 0 on the upper four. Along an axis the two depth-1 functions take 0.875 and
// 0.125 at the two cell centres, so x and y coefficients 1 and z coefficients
// (0.875, -0.125) / 0.75 do it.
class TwoLevelTree : public ::testing::Test {
protected:
    void SetUp() override {
        testing::completeTree(tree, 1, 2);
        solution.assign(9, 0.0f);
        for (int i = 1; i <= 8; ++i) {
            int d, x, y, z;
            decodeKey(tree.sortedNodes.nodes[i]->key, d, x, y, z);
            solution[static_cast<std::size_t>(i)] = z == 0 ? 0.875f / 0.75f : -0.125f / 0.75f;
        }
    }

    float isoValue(const std::vector<float>& weights) const {
        return tree.averageIsoValue(solution, weights);
    }
    bool lowerHalf(int position) const {
        int d, x, y, z;
        decodeKey(tree.sortedNodes.nodes[position]->key, d, x, y, z);
        return z == 0;
    }

    NodeStateScope scope;
    Octree tree;
    std::vector<float> solution;
};

// Children at 1, 1, 1, 1, 0, 0, 0, 0 give their parent 0.5. The iso-value is the weighted mean
// of the node values: nodes of weight 0 have no influence, one weighted node gives its value.
TEST_F(TwoLevelTree, ParentsTakeTheMeanAndWeightsPickTheNodes) {
    std::vector<float> values;
    tree.computeCentreValues(solution, values);
    for (int i = 1; i <= 8; ++i) {
        EXPECT_NEAR(values[static_cast<std::size_t>(i)], lowerHalf(i) ? 1.0f : 0.0f, 1e-6f) << i;
    }
    EXPECT_NEAR(values[0], 0.5f, 1e-6f);

    struct Case {
        float root;
        float lower;  // the first child with z = 0
        float upper;  // the first child with z = 1
        float iso;
    };
    const Case cases[] = {
        {1, 0, 0, 0.5f},      // the root alone: its children's mean
        {0, 3, 0, 1.0f},      // one weighted node gives its value
        {0, 0, 2, 0.0f},      //
        {0, 3, 1, 0.75f},     // (3 x 1 + 1 x 0) / 4
        {2, 3, 1, 4.0f / 6},  // (2 x 0.5 + 3 x 1 + 1 x 0) / 6
        {0, 0, 0, 0.0f},      // no weight at all
    };
    for (const Case& c : cases) {
        std::vector<float> weights(9, 0.0f);
        weights[0] = c.root;
        int lower = -1, upper = -1;
        for (int i = 1; i <= 8; ++i) {
            int& first = lowerHalf(i) ? lower : upper;
            if (first < 0) {
                first = i;
            }
        }
        weights[static_cast<std::size_t>(lower)] = c.lower;
        weights[static_cast<std::size_t>(upper)] = c.upper;
        EXPECT_NEAR(isoValue(weights), c.iso, 1e-6f) << c.root << " " << c.lower << " " << c.upper;
    }
}

// Leaves of a random tree take the function at their centres (brute force), inner nodes the mean
// of their children, and the iso-value is the weighted mean of those values.
TEST(IsoValueTest, CentreValuesOfARandomTree) {
    NodeStateScope scope;
    Octree tree;
    testing::randomTree(tree, 5, 12, 0.45, 3);
    const testing::NodeLookup lookup(tree);
    const std::vector<float> solution =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 13);
    std::vector<float> values;
    tree.computeCentreValues(solution, values);
    std::vector<float> weights(values.size(), 0.0f);
    double weighted = 0, total = 0;
    int notTheCentreValue = 0;
    for (int i = 0; i < tree.sortedNodes.size(); ++i) {
        const OctNode* node = tree.sortedNodes.nodes[i];
        if (node->children != nullptr) {
            float sum = 0;
            for (int c = 0; c < 8; ++c) {
                sum += values[static_cast<std::size_t>(node->children[c].nodeIndex)];
            }
            EXPECT_EQ(values[static_cast<std::size_t>(i)], 0.125f * sum);
            int d, o[3];
            decodeKey(node->key, d, o[0], o[1], o[2]);
            const double p[3] = {(o[0] + 0.5) / (1 << d), (o[1] + 0.5) / (1 << d), (o[2] + 0.5) / (1 << d)};
            const double atCentre =
                testing::bruteForceValue(tree, lookup, solution.data(), p, tree.deepestDepth());
            notTheCentreValue += std::fabs(atCentre - values[static_cast<std::size_t>(i)]) > 1e-3 ? 1 : 0;
        } else {
            int d, o[3];
            decodeKey(node->key, d, o[0], o[1], o[2]);
            const double p[3] = {(o[0] + 0.5) / (1 << d), (o[1] + 0.5) / (1 << d), (o[2] + 0.5) / (1 << d)};
            EXPECT_NEAR(values[static_cast<std::size_t>(i)],
                        testing::bruteForceValue(tree, lookup, solution.data(), p, d), 1e-5);
        }
        if (i % 5 == 0) {
            weights[static_cast<std::size_t>(i)] = 0.5f + static_cast<float>(i % 7);
            weighted += double(weights[static_cast<std::size_t>(i)]) * values[static_cast<std::size_t>(i)];
            total += weights[static_cast<std::size_t>(i)];
        }
    }
    EXPECT_GT(notTheCentreValue, 10);
    EXPECT_NEAR(tree.averageIsoValue(solution, weights), weighted / total, 1e-5);
}

// A pass over the finest depth of a large tree takes seconds: the centre values report a span of
// nodes at a time, give the same bits as without a progress, and a cancel at a report ends them.
TEST(IsoValueTest, CentreValuesReportEverySpanOfNodes) {
    NodeStateScope scope;
    PoissonSolver solver;
    solver.treeDepth = 6;
    testing::buildSolverTree(solver, testing::centredSphere(20000, 0.31f, 23));
    Octree& tree = solver.impl->tree;
    tree.threads = 1;
    const std::vector<float> solution =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 5);
    struct Counting : Progress {
        std::vector<double> values;
        std::size_t cancelAt = 0;
        void report(double percent) override {
            values.push_back(percent);
            if (values.size() == cancelAt)
                throw std::runtime_error("cancelled");
        }
    };
    std::vector<float> plain, heard;
    tree.computeCentreValues(solution, plain);
    Counting counting;
    tree.computeCentreValues(solution, heard, &counting);
    EXPECT_TRUE(testing::sameBits(plain, heard));
    const std::int64_t span = PassProgress::span(1);
    const std::int64_t finest = tree.nodesOfDepth(tree.deepestDepth());
    ASSERT_GT(finest, 3 * span);
    EXPECT_GE(static_cast<std::int64_t>(counting.values.size()), (finest + span - 1) / span);
    EXPECT_TRUE(std::is_sorted(counting.values.begin(), counting.values.end()));
    // Before them, at 0, the solution prolonged depth by depth down to the one above the finest.
    const std::int64_t zeros = std::count(counting.values.begin(), counting.values.end(), 0.0);
    EXPECT_GE(zeros, (tree.nodesOfDepth(tree.deepestDepth() - 1) + span - 1) / span + 1);
    Counting cancel;
    cancel.cancelAt = 3;
    std::vector<float> cut;
    EXPECT_THROW(tree.computeCentreValues(solution, cut, &cancel), std::runtime_error);
    EXPECT_EQ(cancel.values.size(), 3u);
}

}  // namespace
}  // namespace poisson6
