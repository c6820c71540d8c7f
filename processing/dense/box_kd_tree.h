#pragma once

// Bounding-box k-d trees over 2-D or 3-D float points: every inner node has two children and
// every node the tight box of its points. A node is split at the centre of its box along the
// longest side until it holds at most leafSize points or reaches the depth limit. Users walk the
// nodes themselves for box and cone searches; the 3-D tree also answers k-nearest queries.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

template <int Dim>
class BoxKdTree {
public:
    struct Node {
        float boxMin[Dim];  // +FLT_MAX for an empty node
        float boxMax[Dim];  // -FLT_MAX for an empty node
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::vector<Node> children;  // empty (a leaf) or exactly two: lower half, upper half
    };

    // (squared distance, point index) pairs of nearest().
    using Neighbour = std::pair<float, std::uint32_t>;

    // Builds the tree over points[0 .. n), Dim floats per point, replacing any earlier content.
    // The table is not copied: the caller keeps it unchanged while the tree is used and passes
    // it again to the queries. A node whose split leaves one side empty (all its points equal
    // along the split axis) stays a leaf whatever its count. heard, when given, is called once the
    // points are copied and then after every pointsPerCall points the splits have sorted, so that a caller
    // building over millions of points can report and hear a cancel (what heard throws passes out, the tree
    // partial); the tree does not depend on it.
    void build(const float* points, std::size_t n, std::uint64_t leafSize, int maxDepth,
               const std::function<void()>& heard = nullptr, std::uint64_t pointsPerCall = 1);

    Node root;
    // The points of a node are order[first .. first + count).
    std::vector<std::uint32_t> order;
    // 3-D trees: the coordinates again in the order of order, so that nearest() scans a leaf from
    // contiguous memory. Empty for 2-D trees.
    std::vector<float> coords;
};

using BoxKdTree2 = BoxKdTree<2>;
using BoxKdTree3 = BoxKdTree<3>;

// The k nearest points of query in a 3-D tree. result is emptied, then holds min(k, n) pairs
// arranged as a max-heap (std::push_heap order) on (squared distance, index): the farthest on
// top, and of equal distances the larger index, so ties keep the smaller index. Not sorted.
// The query itself, when in the table, is among the results at distance 0.
void nearest(const BoxKdTree3& tree, const float* points, const float* query,
             std::vector<BoxKdTree3::Neighbour>& result, std::size_t k);

// Squared distance from a point to a node's box, 0 inside.
template <int Dim>
float squaredBoxDistance(const typename BoxKdTree<Dim>::Node& node, const float* q) {
    float sum = 0.0f;
    for (int a = 0; a < Dim; ++a) {
        if (q[a] < node.boxMin[a]) {
            const float d = node.boxMin[a] - q[a];
            sum += d * d;
        } else if (q[a] > node.boxMax[a]) {
            const float d = q[a] - node.boxMax[a];
            sum += d * d;
        }
    }
    return sum;
}

// Calls visit(index) for every point of a tree with lo <= p <= hi on each axis, borders
// included, depth first with the lower child first, so the order is fixed by the tree alone.
template <int Dim, class Visit>
void forEachPointInBox(const BoxKdTree<Dim>& tree, const float* points, const float* lo, const float* hi,
                       Visit visit) {
    using Node = typename BoxKdTree<Dim>::Node;
    std::vector<const Node*> stack{&tree.root};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        bool overlaps = node->count > 0;
        for (int a = 0; a < Dim && overlaps; ++a)
            overlaps = node->boxMin[a] <= hi[a] && node->boxMax[a] >= lo[a];
        if (!overlaps)
            continue;
        if (!node->children.empty()) {
            stack.push_back(&node->children[1]);
            stack.push_back(&node->children[0]);
            continue;
        }
        for (std::uint64_t i = node->first; i < node->first + node->count; ++i) {
            const std::uint32_t index = tree.order[i];
            const float* p = points + static_cast<std::size_t>(index) * Dim;
            bool inside = true;
            for (int a = 0; a < Dim && inside; ++a)
                inside = p[a] >= lo[a] && p[a] <= hi[a];
            if (inside)
                visit(index);
        }
    }
}
