#include "processing/dense/kd_search_tree.h"

#include <cfloat>

#include "numerics/squared_distance.h"

bool KdSearchTree::build(const float* points, int dimension, int n) {
    tree_.build(points, n, dimension, true);
    if (!tree_.complete())
        return false;
    points_ = points;
    dimension_ = dimension;
    return true;
}

int KdSearchTree::knnSearch(const float* query, std::int32_t* indices, float* distances, int k, int maxChecks,
                            KdSearchHeap* heap) const {
    if (!query || !indices || !distances || !heap)
        return -1;
    if (!tree_.complete() || k < 1)
        return 0;
    const auto& nodes = tree_.nodes();
    heap->clear();
    heap->push(0.0f, 0);
    int found = 0;
    int checks = maxChecks;
    float worst = FLT_MAX;
    while (!heap->empty() && checks > 0) {
        if (found == k)
            worst = distances[k - 1];
        const SearchHeap::Entry e = heap->pop();
        if (e.key >= worst)
            break;
        std::int32_t index = e.node;
        for (;;) {
            const TreeNode& node = nodes[static_cast<std::size_t>(index)];
            if (node.leafCount <= 1)
                break;
            const float v = query[node.dim];
            const float diff = v - node.split;
            const bool right = diff > 0.0f;
            const float outside = right ? v - node.cellHigh : node.cellLow - v;
            float g = e.key + diff * diff;
            if (outside > 0.0f)
                g -= outside * outside;
            if (worst > g)
                heap->push(g, right ? node.left : node.right);
            index = right ? node.right : node.left;
        }
        --checks;
        const std::int32_t p = nodes[static_cast<std::size_t>(index)].first;
        const float* x = points_ + static_cast<std::ptrdiff_t>(p) * dimension_;
        int slot;
        if (found < k) {
            slot = found++;
            distances[slot] = squaredDistance(query, x, dimension_);
        } else {
            const float h = squaredDistanceBounded(query, x, dimension_, distances[k - 1]);
            if (h >= distances[k - 1])
                continue;
            slot = k - 1;
            distances[slot] = h;
        }
        indices[slot] = p;
        for (; slot > 0 && distances[slot] < distances[slot - 1]; --slot) {
            std::swap(distances[slot], distances[slot - 1]);
            std::swap(indices[slot], indices[slot - 1]);
        }
    }
    return found;
}
