#pragma once

// k-nearest-neighbour search over a balanced k-d tree of float vectors, the one the height-field
// point filter uses. Leaves hold buckets of up to kd_search::kBucketSize points, stored again
// point after point in tree order so that a leaf is scanned from contiguous memory; the search
// descends depth-first, nearer child first, and enters a far cell only when its bound on the
// distance (built up one split dimension at a time) can still beat the k-th neighbour.

#include <cstdint>
#include <vector>

#include "processing/features/search_heap.h"

// One per searching thread, as callers keep it; the depth-first search itself needs no heap.
using KdSearchHeap = SearchHeap;

namespace kd_search {

constexpr int kBucketSize = 16;

// Inner nodes split at dimension dim: the left child is the next node, the right one is right;
// leftHigh is the largest coordinate along dim in the left child, rightLow the smallest in the
// right one. Leaves (dim -1) hold the tree-order positions [begin, end).
struct Node {
    std::int32_t dim = -1;
    std::int32_t right = -1;
    float leftHigh = 0, rightLow = 0;
    std::int32_t begin = 0, end = 0;
};

}  // namespace kd_search

class KdSearchTree {
public:
    // Builds over n points of dimension floats each, stored point after point; they are copied
    // in tree order. False (nothing built) for a null pointer, a dimension or n not positive, or
    // a failed allocation. Subtrees are built on the OpenMP threads; the tree is the same at any
    // thread count.
    bool build(const float* points, int dimension, int n);

    // Up to k nearest points of query in squared Euclidean distance, written to indices and
    // distances (k entries each) in ascending distance, equal distances in ascending point index:
    // the order of a stable sort of all points by distance. At most maxChecks leaves are
    // visited, those that did not improve the result included, so the result is exact only when
    // maxChecks covers every leaf the search needs. Returns the number found (at most k and n);
    // -1 for a null array, query or heap; 0 before a successful build or for k or maxChecks
    // below 1.
    int knnSearch(const float* query, std::int32_t* indices, float* distances, int k, int maxChecks,
                  KdSearchHeap* heap) const;

    // The nodes in pre-order (the root first) and the point index at each tree-order position.
    const std::vector<kd_search::Node>& nodes() const { return nodes_; }
    const std::vector<std::int32_t>& order() const { return order_; }

private:
    std::vector<kd_search::Node> nodes_;
    std::vector<std::int32_t> order_;
    std::vector<float> coords_;  // coordinates in tree order
    int dimension_ = 0;
};
