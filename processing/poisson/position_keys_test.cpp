/*
 * Checks the position keys, the index and range helpers, the coarser value and some small vector
 * arithmetic. Keys are tested first against hand-worked numbers, then over a random tree where
 * points and keys must match one to one. The coarser value is compared with a direct sum over a
 * whole depth, which uses neither the neighbour rows nor the choice of basis pieces. Random inputs
 * come from fixed seeds, so a failure can be repeated.
 */
#include "processing/poisson/position_keys.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "processing/poisson/cube_numbering.h"
#include "processing/poisson/octree_test_util.h"

namespace poisson6 {
namespace {

using testing::NodeStateScope;

// At maximum depth 3 the grid has 2^4 = 16 steps per axis, so the root's centre is at 8 and its
// far corner at 16.
TEST(PositionKeyTest, RootKeysAtDepthThree) {
    // Declared ahead of the nodes, so it is destroyed after them.
    NodeStateScope scope;
    OctNode root;
    std::uint32_t c[3];
    EXPECT_EQ(centreKey(&root, 3, c), 8u + (8ull << 21) + (8ull << 42));
    EXPECT_EQ(c[0], 8u);
    EXPECT_EQ(c[2], 8u);
    EXPECT_EQ(cornerKey(&root, 7, 3, c), 16u + (16ull << 21) + (16ull << 42));
    EXPECT_EQ(c[1], 16u);
    EXPECT_EQ(cornerKey(&root, 0, 3, c), 0u);

    root.refineToDepth(3);
    // Follows the first child three times, to the depth-3 node with offsets 0, 0, 0. Its centre is
    // half a cell from the origin, which is one grid step.
    const OctNode* deepest = root.children[0].children[0].children;
    EXPECT_EQ(centreKey(deepest, 3, c), 1u + (1ull << 21) + (1ull << 42));
    const int offsets[3] = {5, 6, 7};
    // Corner 3 has bits (1, 1, 0) and the shift is 1: (5 + 1) * 2 = 12, (6 + 1) * 2 = 14, (7 + 0)
    // * 2 = 14.
    EXPECT_EQ(cornerKey(3, offsets, 3, 3, c), 12u + (14ull << 21) + (14ull << 42));
}

// Every key names the point it stands for: its coordinates over 2^(D + 1) are the centre, corner,
// edge midpoint or face centre; and one point has one key whichever node of whichever depth names
// it.
TEST(PositionKeyTest, KeysNameTheirPointsFromNodesOfAnyDepth) {
    NodeStateScope scope;
    OctNode root;
    const int maxDepth = 5;
    testing::growRandomTree(root, maxDepth, 21, 0.35);
    // A power of two, so dividing by it is exact in double. The expected points are small
    // multiples of powers of two as well, which is why the checks can compare with == and need no
    // tolerance.
    const double grid = 1 << (maxDepth + 1);
    // Two maps because each catches a different error: keyOfPoint finds one point with two keys,
    // pointOfKey finds two points that collide on one key.
    std::map<PositionKey, std::array<double, 3>> pointOfKey;
    std::map<std::array<double, 3>, PositionKey> keyOfPoint;
    int shared = 0;
    // Must return void for the ASSERT macros to compile. A failed one leaves just this call, so
    // the walk goes on with the next key.
    auto check = [&](PositionKey key, const std::uint32_t c[3], const std::array<double, 3>& expected) {
        ASSERT_EQ(key, packPositionKey(c));
        for (int a = 0; a < 3; ++a) {
            ASSERT_EQ(c[a] / grid, expected[a]);
        }
        const auto known = keyOfPoint.find(expected);
        if (known != keyOfPoint.end()) {
            ASSERT_EQ(known->second, key);
            ++shared;
        }
        keyOfPoint[expected] = key;
        const auto point = pointOfKey.find(key);
        if (point != pointOfKey.end()) {
            ASSERT_EQ(point->second, expected);
        }
        pointOfKey[key] = expected;
    };
    for (OctNode* node = nextInWalk(&root, nullptr); node != nullptr; node = nextInWalk(&root, node)) {
        int d, o[3];
        decodeKey(node->key, d, o[0], o[1], o[2]);
        const double w = 1.0 / (1 << d);
        std::uint32_t c[3];
        // c is passed as a pointer and read inside check, after all arguments are evaluated, so
        // the order in which the key call and the other arguments run does not matter.
        check(centreKey(node, maxDepth, c), c, {(o[0] + 0.5) * w, (o[1] + 0.5) * w, (o[2] + 0.5) * w});
        for (int corner = 0; corner < 8; ++corner) {
            int b[3];
            cubeCornerCoords(corner, b[0], b[1], b[2]);
            check(cornerKey(node, corner, maxDepth, c), c,
                  {(o[0] + b[0]) * w, (o[1] + b[1]) * w, (o[2] + b[2]) * w});
        }
        for (int edge = 0; edge < 12; ++edge) {
            int axis, i1, i2;
            cubeEdgeParts(edge, axis, i1, i2);
            std::array<double, 3> p;
            // The axes that i1 and i2 refer to, written as a table so that the expected point does
            // not repeat the expressions used in edgeKey.
            const int others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
            p[axis] = (o[axis] + 0.5) * w;
            p[others[axis][0]] = (o[others[axis][0]] + i1) * w;
            p[others[axis][1]] = (o[others[axis][1]] + i2) * w;
            check(edgeKey(node, edge, maxDepth, c), c, p);
        }
        for (int face = 0; face < 6; ++face) {
            int axis, side;
            cubeFaceParts(face, axis, side);
            // Starts from the node's centre; the face differs from it only along its own axis,
            // which the next step overwrites.
            std::array<double, 3> p = {(o[0] + 0.5) * w, (o[1] + 0.5) * w, (o[2] + 0.5) * w};
            p[axis] = (o[axis] + side) * w;
            check(faceKey(node, face, maxDepth, c), c, p);
        }
    }
    // Corners of neighbouring nodes and of parents and children coincide in many places.
    EXPECT_GT(shared, 1000);
}

TEST(PositionKeyTest, FunctionIndexAndChildRanges) {
    NodeStateScope scope;
    OctNode root;
    int f[3];
    functionIndex(&root, f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[2], 0);
    OctNode node;
    // functionIndex reads nothing but the key, so a lone node outside any tree will do. At depth 2
    // the indices start at 3, which gives 3 + 3, 3 + 0 and 3 + 1.
    node.key = encodeKey(2, 3, 0, 1);
    functionIndex(&node, f);
    EXPECT_EQ(f[0], 6);
    EXPECT_EQ(f[1], 3);
    EXPECT_EQ(f[2], 4);

    // Start and end alternate per axis, in the parameter order of childRanges. The root has no
    // parent, so the six values must come back as they were.
    int range[6] = {0, 5, 0, 5, 0, 5};
    childRanges(&root, range[0], range[1], range[2], range[3], range[4], range[5]);
    EXPECT_EQ(std::vector<int>(range, range + 6), std::vector<int>({0, 5, 0, 5, 0, 5}));
    root.initChildren();
    struct Case {
        int child;
        std::vector<int> expected;
    };
    // Child 6 is binary 110: x has bit 0 and loses its end, giving 0 to 4, while y and z have bit
    // 1 and lose their start, giving 1 to 5.
    const Case cases[] = {
        {0, {0, 4, 0, 4, 0, 4}},
        {1, {1, 5, 0, 4, 0, 4}},
        {6, {0, 4, 1, 5, 1, 5}},
        {7, {1, 5, 1, 5, 1, 5}},
    };
    for (const Case& c : cases) {
        int r[6] = {0, 5, 0, 5, 0, 5};
        childRanges(root.children + c.child, r[0], r[1], r[2], r[3], r[4], r[5]);
        EXPECT_EQ(std::vector<int>(r, r + 6), c.expected) << "child " << c.child;
    }
    // The bound a child bit does not set keeps the caller's value.
    int r[6] = {-7, 9, -7, 9, -7, 9};
    childRanges(root.children + 1, r[0], r[1], r[2], r[3], r[4], r[5]);
    EXPECT_EQ(std::vector<int>(r, r + 6), std::vector<int>({1, 9, -7, 4, -7, 4}));
}

TEST(PositionKeyTest, InDomainIncludesTheFacesOnly) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Point3f p;
        bool inside;
    };
    // 1.0000001f rounds to the next float above 1, so it tests the closest value outside. -0.0f
    // compares equal to 0 and counts as inside, while NaN fails every comparison.
    const Case cases[] = {
        {{0.0f, 1.0f, 0.5f}, true},        {{1.0000001f, 0.5f, 0.5f}, false}, {{0.5f, -1e-8f, 0.5f}, false},
        {{0.5f, 0.5f, 1.0000001f}, false}, {{-0.0f, 0.0f, 1.0f}, true},       {{nan, 0.5f, 0.5f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inDomain(c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
    }
}

// The coarser depth's value at a point equals the brute-force sum over every node of that depth of
// coefficient x the product of the basis functions, times the point's weight.
TEST(CoarserValueTest, EqualsTheSumOverAllCoarserFunctions) {
    NodeStateScope scope;
    OctNode root;
    root.refineToDepth(3);
    DepthSortedNodes table;
    // The expected sum indexes coefficients by table position, the tested function by nodeIndex.
    // The comparison works only if the build makes the two agree.
    table.build(&root, nullptr);
    BasisFunctionData basis;
    basis.set(3, 1);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coefficient(-1, 1);
    std::vector<float> coefficients(static_cast<std::size_t>(table.size()));
    for (float& c : coefficients) {
        c = coefficient(random);
    }

    NeighbourKey key;
    key.set(3);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int trial = 0; trial < 200; ++trial) {
        ScreeningPoint point;
        point.x = unit(random);
        // A point on y = 0 has a parent with y offset 0, so the neighbour column at offset -1 must
        // drop out of the sum.
        point.y = trial % 10 == 0 ? 0.0f : unit(random);  // some on the face y = 0
        point.z = unit(random);
        point.weight = 0.5f + unit(random);
        // Alternates between depths 2 and 3, so that rows 1 and 2 of the neighbour key are both
        // used.
        const int depth = 2 + trial % 2;
        // The node of that depth containing the point.
        OctNode* node = &root;
        // Goes down one level per step to the child on the point's side of the centre. A
        // coordinate equal to the centre's goes to the lower child.
        while (node->depth() < depth) {
            Point3f centre;
            float width;
            node->centreAndWidth(centre, width);
            node = node->children + childBits(Point3f(point.x, point.y, point.z), centre);
        }
        key.getNeighbours(node);
        double expected = 0;
        // nodeCount[d] to nodeCount[d + 1] - 1 are the table positions of depth d, so this visits
        // the whole depth above the node: 8 nodes for depth 2, 64 for depth 3.
        for (int i = table.nodeCount[depth - 1]; i < table.nodeCount[depth]; ++i) {
            int d, o[3];
            decodeKey(table.nodes[i]->key, d, o[0], o[1], o[2]);
            expected += coefficients[i] * basis.basisValue(d, o[0], point.x, false) *
                        basis.basisValue(d, o[1], point.y, false) * basis.basisValue(d, o[2], point.z, false);
        }
        expected *= point.weight;
        const float value = coarserValueAtPoint(point, key, node, coefficients.data(), basis, 0);
        // The tolerance is absolute near zero and relative for large values, to allow for the
        // rounding of the result to float.
        ASSERT_NEAR(value, expected, 1e-5 * (1 + std::fabs(expected))) << "trial " << trial;
    }

    // At or above the minimum depth there is no coarser solution.
    ScreeningPoint point;
    point.x = point.y = point.z = 0.3f;
    point.weight = 1;
    key.getNeighbours(&root);
    EXPECT_EQ(coarserValueAtPoint(point, key, &root, coefficients.data(), basis, 0), 0.0f);
    key.getNeighbours(root.children);
    EXPECT_EQ(coarserValueAtPoint(point, key, root.children, coefficients.data(), basis, 1), 0.0f);
    // The same node and point as just before: with minDepth 0 the root's function now contributes,
    // so the zero above came from the depth limit.
    EXPECT_NE(coarserValueAtPoint(point, key, root.children, coefficients.data(), basis, 0), 0.0f);
}

TEST(VectorArithmeticTest, PointsReductionsAndAreas) {
    EXPECT_DOUBLE_EQ(
        triangleArea(Point3f(0.0f, 0.0f, 0.0f), Point3f(1.0f, 0.0f, 0.0f), Point3f(0.0f, 1.0f, 0.0f)), 0.5);
    EXPECT_DOUBLE_EQ(
        triangleDoubleArea(Point3f(0.0f, 0.0f, 0.0f), Point3f(2.0f, 0.0f, 0.0f), Point3f(0.0f, 0.0f, 3.0f)),
        6.0);
    const Point3f cross = crossProduct(Point3f(1.0f, 0.0f, 0.0f), Point3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(cross.z, 1.0f);
    EXPECT_EQ(Point3f(1, 2, 3).squaredLength(), 14.0);
    Point3f p(3.0f, 6.0f, 9.0f);
    p /= 3.0f;
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    // A bit is set only where the point lies strictly above the centre: x alone gives 1, y and z
    // together give 2 + 4 = 6.
    EXPECT_EQ(childBits(Point3f(0.6f, 0.5f, 0.4f), Point3f(0.5f, 0.5f, 0.5f)), 1);
    EXPECT_EQ(childBits(Point3f(0.5f, 0.6f, 0.6f), Point3f(0.5f, 0.5f, 0.5f)), 6);

    Point3d d(1, 2, 3);
    d += Point3d(1, 1, 1);
    // (1, 2, 3) + (1, 1, 1) = (2, 3, 4), halved to (1, 1.5, 2), whose components add up to 4.5.
    d *= 0.5f;
    EXPECT_EQ(d.z, 2.0);
    EXPECT_EQ(dot(d, Point3f(1.0f, 1.0f, 1.0f)), 4.5);
    DoublePair pair{1, 2};
    pair += DoublePair{3, 4};
    pair -= DoublePair{1, 1};
    EXPECT_EQ(pair.first, 3);
    EXPECT_EQ(pair.second, 5);

    const float values[4] = {1, 2, 3, 4};
    EXPECT_EQ(vectorMean(values, 4), 2.5f);
    EXPECT_TRUE(std::isnan(vectorMean(values, 0)));
    // An even power drops the sign of -4: 9 + 16 = 25, and the root is 5.
    const float pythagoras[2] = {3, -4};
    EXPECT_FLOAT_EQ(vectorNorm(pythagoras, 2, 2), 5.0f);
}

}  // namespace
}  // namespace poisson6
