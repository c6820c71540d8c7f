#include "processing/dense/box_kd_tree.h"

#include <algorithm>
#include <cfloat>

namespace {

// coords holds the points in the order of the order array, so a node's points are contiguous.
template <int Dim>
void setUpNode(typename BoxKdTree<Dim>::Node& node, const float* coords, std::uint64_t first,
               std::uint64_t count) {
    node.children.clear();
    node.first = first;
    node.count = count;
    for (int a = 0; a < Dim; ++a) {
        node.boxMin[a] = FLT_MAX;
        node.boxMax[a] = -FLT_MAX;
    }
    for (std::uint64_t i = first; i < first + count; ++i) {
        const float* p = coords + static_cast<std::size_t>(i) * Dim;
        for (int a = 0; a < Dim; ++a) {
            node.boxMin[a] = std::min(node.boxMin[a], p[a]);
            node.boxMax[a] = std::max(node.boxMax[a], p[a]);
        }
    }
}

// The longest side; ties go to the lower axis.
template <int Dim>
int splitAxis(const typename BoxKdTree<Dim>::Node& node) {
    int axis = node.boxMax[1] - node.boxMin[1] > node.boxMax[0] - node.boxMin[0] ? 1 : 0;
    if (Dim == 3 && node.boxMax[2] - node.boxMin[2] > node.boxMax[axis] - node.boxMin[axis])
        axis = 2;
    return axis;
}

// Two-sided exchange of order[begin, end) around value along axis; returns the first position
// whose coordinate is at or above the value.
template <int Dim>
std::uint64_t partition(float* coords, std::uint32_t* order, std::uint64_t begin, std::uint64_t end, int axis,
                        float value) {
    auto coord = [&](std::uint64_t i) { return coords[static_cast<std::size_t>(i) * Dim + axis]; };
    std::uint64_t lo = begin, hi = end;
    for (;;) {
        while (lo < hi && coord(lo) < value)
            ++lo;
        while (lo < hi && coord(hi - 1) >= value)
            --hi;
        if (lo >= hi)
            return lo;
        std::swap(order[lo], order[hi - 1]);
        std::swap_ranges(coords + lo * Dim, coords + (lo + 1) * Dim, coords + (hi - 1) * Dim);
        ++lo;
        --hi;
    }
}

}  // namespace

template <int Dim>
void BoxKdTree<Dim>::build(const float* points, std::size_t n, std::uint64_t leafSize, int maxDepth,
                           const std::function<void()>& heard, std::uint64_t pointsPerCall) {
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    coords.assign(points, points + n * Dim);
    setUpNode<Dim>(root, coords.data(), 0, n);
    std::vector<std::pair<Node*, int>> stack{{&root, 0}};
    // A split sorts its node's points once and bounds its children's once more.
    std::uint64_t sorted = 0;
    const std::uint64_t perCall = std::max<std::uint64_t>(pointsPerCall, 1);
    if (heard)
        heard();  // after the copy and the root's box, a pass over every point
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth >= maxDepth || node->count <= leafSize)
            continue;
        if (heard) {
            sorted += node->count;
            if (sorted >= perCall) {
                sorted = 0;
                heard();
            }
        }
        const int axis = splitAxis<Dim>(*node);
        const float value = (node->boxMin[axis] + node->boxMax[axis]) * 0.5f;
        const std::uint64_t end = node->first + node->count;
        const std::uint64_t f = partition<Dim>(coords.data(), order.data(), node->first, end, axis, value);
        if (f <= node->first || f >= end)
            continue;
        node->children.resize(2);
        setUpNode<Dim>(node->children[0], coords.data(), node->first, f - node->first);
        setUpNode<Dim>(node->children[1], coords.data(), f, end - f);
        if (depth + 1 < maxDepth) {
            for (Node& child : node->children)
                if (child.count > leafSize)
                    stack.push_back({&child, depth + 1});
        }
    }
    if constexpr (Dim != 3)
        coords = {};
}

template class BoxKdTree<2>;
template class BoxKdTree<3>;

namespace box_kd_search {

// Puts value at the top of a max-heap in place of the largest entry and restores the heap.
void replaceTop(std::vector<BoxKdTree3::Neighbour>& heap, const BoxKdTree3::Neighbour& value) {
    const std::size_t n = heap.size();
    std::size_t hole = 0;
    for (;;) {
        std::size_t child = 2 * hole + 1;
        if (child >= n)
            break;
        if (child + 1 < n && heap[child] < heap[child + 1])
            ++child;
        if (!(value < heap[child]))
            break;
        heap[hole] = heap[child];
        hole = child;
    }
    heap[hole] = value;
}

}  // namespace box_kd_search

void nearest(const BoxKdTree3& tree, const float* points, const float* query,
             std::vector<BoxKdTree3::Neighbour>& result, std::size_t k) {
    using Node = BoxKdTree3::Node;
    using box_kd_search::replaceTop;
    result.clear();
    if (k == 0)
        return;
    const bool inTreeOrder = tree.coords.size() == 3 * tree.order.size();
    using Entry = std::pair<float, const Node*>;
    auto lower = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // Reused across calls: a query allocates nothing once its thread has searched before.
    thread_local std::vector<Entry> queue;
    queue.clear();
    queue.push_back({0.0f, &tree.root});
    auto push = [&](float d, const Node* n) {
        queue.push_back({-d, n});
        std::push_heap(queue.begin(), queue.end(), lower);
    };
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), lower);
        const Entry top = queue.back();
        queue.pop_back();
        const float u = result.size() < k ? FLT_MAX : result.front().first;
        if (-top.first > u)
            continue;
        const Node* t = top.second;
        while (!t->children.empty()) {
            const Node& low = t->children[0];
            const Node& high = t->children[1];
            const float m = squaredBoxDistance<3>(low, query);
            const float l = squaredBoxDistance<3>(high, query);
            if (m < l) {
                if (u > l)
                    push(l, &high);
                t = &low;
            } else {
                if (u > m)
                    push(m, &low);
                t = &high;
            }
        }
        if (squaredBoxDistance<3>(*t, query) > u)
            continue;
        for (std::uint64_t i = t->first; i < t->first + t->count; ++i) {
            const std::uint32_t index = tree.order[i];
            const float* p =
                inTreeOrder ? tree.coords.data() + i * 3 : points + static_cast<std::size_t>(index) * 3;
            const float dx = p[0] - query[0], dy = p[1] - query[1], dz = p[2] - query[2];
            const BoxKdTree3::Neighbour candidate{dx * dx + dy * dy + dz * dz, index};
            if (result.size() < k) {
                result.push_back(candidate);
                std::push_heap(result.begin(), result.end());
                continue;
            }
            // A full heap keeps its top when the candidate does not rank below it; otherwise the
            // candidate takes the top's place and sinks, one pass instead of a push and a pop.
            if (!(candidate < result.front()))
                continue;
            replaceTop(result, candidate);
        }
    }
}
