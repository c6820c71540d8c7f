/*
 * Tests the transfers between adjacent depths against properties they must have: constants are
 * kept, the function represented is unchanged, and restriction is the transpose of prolongation.
 * Coefficient vectors cover all nodes of the tree, sorted by depth, so a test picks out one depth
 * by its nodeCount range. Complete trees serve where every neighbour must exist, random ones where
 * missing neighbours are part of the check. Function values are compared with a brute-force
 * evaluation over the tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "processing/poisson/octree.h"
#include "processing/poisson/system_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// Keeps the values of depth d and sets all others to 0, at full length so that node indices still
// apply.
std::vector<float> segmentOnly(const Octree& tree, const std::vector<float>& values, int d) {
    std::vector<float> out(values.size(), 0.0f);
    for (int i = tree.sortedNodes.nodeCount[d]; i < tree.sortedNodes.nodeCount[d + 1]; ++i) {
        out[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(i)];
    }
    return out;
}

// A constant is a constant at every depth: the face weights of 1 keep it at offset 0 too.
TEST(TransferTest, ProlongingOnesGivesOnes) {
    NodeStateScope scope;
    Octree tree;
    testing::completeTree(tree, 4, 3);
    for (int d = 1; d <= 4; ++d) {
        // Only depth d - 1 holds ones and depth d starts at 0, so the in-place call leaves just
        // the sum of the weights there.
        std::vector<float> values(static_cast<std::size_t>(tree.sortedNodes.size()), 0.0f);
        for (int i = tree.sortedNodes.nodeCount[d - 1]; i < tree.sortedNodes.nodeCount[d]; ++i) {
            values[static_cast<std::size_t>(i)] = 1.0f;
        }
        tree.prolongToFiner(d, values.data(), values.data());
        for (int i = tree.sortedNodes.nodeCount[d]; i < tree.sortedNodes.nodeCount[d + 1]; ++i) {
            // Exact equality is possible because the weights are multiples of 1/64. Away from the
            // faces the eight products are 27, three 9s, three 3s and 1 over 64, which add up to
            // 64/64.
            ASSERT_EQ(values[static_cast<std::size_t>(i)], 1.0f) << d << " " << i;
        }
    }
}

// Prolonging is exact: the prolonged coefficients give the same function on the finer depth.
TEST(TransferTest, ProlongedCoefficientsKeepTheFunction) {
    NodeStateScope scope;
    Octree tree;
    testing::completeTree(tree, 4, 2);
    const testing::NodeLookup lookup(tree);
    const std::vector<float> coarse =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 9);
    for (int d = 1; d <= 4; ++d) {
        std::vector<float> values = segmentOnly(tree, coarse, d - 1);
        std::vector<float> fine(values.size(), 0.0f);
        tree.prolongToFiner(d, values.data(), fine.data());
        // Drops everything but depth d, so the evaluation below cannot pick up coefficients from
        // other depths.
        fine = segmentOnly(tree, fine, d);
        std::mt19937 random(static_cast<std::uint32_t>(d));
        std::uniform_real_distribution<double> uniform(0, 1);
        for (int probe = 0; probe < 50; ++probe) {
            // The first probe lies on the face z = 0, where the reflected face functions and their
            // weight of 1 matter.
            const double p[3] = {uniform(random), uniform(random), probe == 0 ? 0.0 : uniform(random)};
            EXPECT_NEAR(testing::bruteForceValue(tree, lookup, fine.data(), p, d),
                        testing::bruteForceValue(tree, lookup, values.data(), p, d), 1e-5);
        }
    }
}

// restrictToCoarser is the transpose of prolongToFiner on an adaptive tree, and gives the same
// bits at 1 and 8 threads.
TEST(TransferTest, RestrictionIsTheTransposeOfProlongation) {
    NodeStateScope scope;
    Octree tree;
    // An adaptive tree lacks some neighbours, and both directions must leave out the same pairs
    // for the transpose to hold.
    testing::randomTree(tree, 5, 21, 0.45, 1);
    const std::size_t count = static_cast<std::size_t>(tree.sortedNodes.size());
    const std::vector<float> c = testing::randomValues(count, 1);
    const std::vector<float> f = testing::randomValues(count, 2);
    // Starts at 1 because the root has no coarser depth to exchange values with.
    for (int d = 1; d < tree.sortedNodes.levels; ++d) {
        std::vector<float> restricted(count, 0.0f);
        std::vector<float> prolonged(count, 0.0f);
        tree.threads = 1;
        tree.restrictToCoarser(d, f.data(), restricted.data());
        tree.prolongToFiner(d, c.data(), prolonged.data());
        // Compares two inner products: c with the restricted f over depth d - 1, and the prolonged
        // c with f over depth d. They agree for arbitrary c and f only if the two operators are
        // transposes.
        double left = 0, right = 0, scale = 0;
        for (int i = tree.sortedNodes.nodeCount[d - 1]; i < tree.sortedNodes.nodeCount[d]; ++i) {
            left += double(c[i]) * restricted[static_cast<std::size_t>(i)];
            // Sums absolute terms so that the tolerance follows the size of the terms, not of a
            // sum that may nearly cancel.
            scale += std::fabs(double(c[i]) * restricted[static_cast<std::size_t>(i)]);
        }
        for (int i = tree.sortedNodes.nodeCount[d]; i < tree.sortedNodes.nodeCount[d + 1]; ++i) {
            right += double(prolonged[static_cast<std::size_t>(i)]) * f[static_cast<std::size_t>(i)];
        }
        EXPECT_NEAR(left, right, 1e-5 * scale) << d;

        std::vector<float> parallel(count, 0.0f);
        tree.threads = 8;
        // Each coarse value is gathered by one thread in a fixed order, so the thread count must
        // not change a bit.
        tree.restrictToCoarser(d, f.data(), parallel.data());
        EXPECT_TRUE(testing::sameBits(restricted, parallel)) << d;
    }
}

TEST(TransferTest, NothingMovesAtTheMinimumDepth) {
    NodeStateScope scope;
    Octree tree;
    testing::completeTree(tree, 2, 2);
    const std::vector<float> before =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 4);
    std::vector<float> values = before;
    // Source and target are the same array, so an unwanted addition at depth 0 would show up in
    // the comparison.
    tree.prolongToFiner(0, values.data(), values.data());
    tree.restrictToCoarser(0, values.data(), values.data());
    EXPECT_TRUE(testing::sameBits(values, before));

    std::vector<Point3f> normals(values.size(), Point3f(1, 2, 3));
    tree.prolongToFiner(0, normals.data(), normals.data());
    // The root keeps its y of 2; adding it to itself would have given 4.
    EXPECT_EQ(normals[0].y, 2.0f);
    // The three-float variant adds the same weights per component.
    tree.prolongToFiner(1, normals.data(), normals.data());
    // Nodes 1 to 8 are the children of the root. Both offsets at depth 1 are face offsets with
    // weight 1, so each child adds the whole root vector to its own: x is 1 + 1 = 2 and z is 3 + 3
    // = 6.
    EXPECT_EQ(normals[1].x, 2.0f);
    EXPECT_EQ(normals[8].z, 6.0f);
}

// A screening point's value is its weight times the coarser function at the point; at or below
// the minimum depth it is 0.
TEST(TransferTest, PointValuesFromTheCoarserFunction) {
    NodeStateScope scope;
    Octree tree;
    testing::randomTree(tree, 4, 8, 0.5, 4);
    const testing::NodeLookup lookup(tree);
    const std::vector<float> coarse =
        testing::randomValues(static_cast<std::size_t>(tree.sortedNodes.size()), 6);
    ScreeningPoints screening;
    // An index of -1 marks a node without a point. Only every second node gets one below, so nodes
    // that must be skipped are covered as well.
    screening.indices.assign(static_cast<std::size_t>(tree.sortedNodes.size()), -1);
    std::mt19937 random(12);
    std::uniform_real_distribution<float> uniform(0, 1);
    for (int i = 0; i < tree.sortedNodes.size(); i += 2) {
        const OctNode* node = tree.sortedNodes.nodes[i];
        Point3f centre;
        float width;
        node->centreAndWidth(centre, width);
        ScreeningPoint p;
        // The random shift is at most half a width, which keeps the point inside its node's cell,
        // as the neighbours used for evaluation are those around that node.
        p.x = centre.x + (uniform(random) - 0.5f) * width;
        p.y = centre.y + (uniform(random) - 0.5f) * width;
        p.z = centre.z + (uniform(random) - 0.5f) * width;
        // A starting value the pass must overwrite; at depth 0 it would otherwise go unnoticed
        // that nothing was written.
        p.value = 99;
        p.weight = 0.5f + uniform(random);
        screening.indices[static_cast<std::size_t>(i)] = static_cast<int>(screening.points.size());
        screening.points.push_back(p);
    }
    for (int d = 0; d < tree.sortedNodes.levels; ++d) {
        // Fills in the points of depth d only, so the check that follows looks at that depth's
        // nodes alone.
        tree.pointValuesFromCoarser(screening, d, coarse.data());
        for (int i = tree.sortedNodes.nodeCount[d]; i < tree.sortedNodes.nodeCount[d + 1]; ++i) {
            const int index = screening.indices[static_cast<std::size_t>(i)];
            if (index < 0) {
                continue;
            }
            const ScreeningPoint& p = screening.points[static_cast<std::size_t>(index)];
            if (d == 0) {
                EXPECT_EQ(p.value, 0.0f);
                continue;
            }
            // Only the depth-(d - 1) coefficients take part.
            const std::vector<float> parentDepth = segmentOnly(tree, coarse, d - 1);
            const double at[3] = {p.x, p.y, p.z};
            // The stored value already includes the point's weight, so the reference is multiplied
            // by it too.
            const double expected =
                p.weight * testing::bruteForceValue(tree, lookup, parentDepth.data(), at, d - 1);
            EXPECT_NEAR(p.value, expected, 1e-5) << d << " " << i;
        }
    }
}

}  // namespace
}  // namespace poisson6
