#pragma once

// Approximate k-nearest-neighbour search over a balanced k-d tree of float vectors: cells are
// visited best-first and the search stops after a fixed number of leaves. The tree itself, its
// parallel build and the search heap are the descriptor index's (KdTree, SearchHeap); this adds
// the k-nearest variant that the height-field point filter uses.

#include <cstdint>

#include "processing/features/search_heap.h"
#include "processing/features/single_tree_index.h"

// One per searching thread; searches reuse its storage, so a query allocates nothing.
using KdSearchHeap = SearchHeap;

class KdSearchTree {
public:
    // Builds over n points of dimension floats each, stored point after point; the points are
    // not copied and must outlive the tree. False (nothing built) for a null pointer, a
    // dimension or n not positive, or a failed allocation.
    bool build(const float* points, int dimension, int n);

    // Up to k nearest points of query in squared Euclidean distance, ascending, written to
    // indices and distances (k entries each); equal distances keep the neighbour found first
    // ahead. At most maxChecks leaves are visited, those that did not improve the result
    // included, so the result is exact only when maxChecks covers every leaf the search needs.
    // Returns the number found (at most k and n); -1 for a null array, query or heap; 0 before
    // a successful build or for k or maxChecks below 1.
    int knnSearch(const float* query, std::int32_t* indices, float* distances, int k, int maxChecks,
                  KdSearchHeap* heap) const;

    const KdTree& tree() const { return tree_; }

private:
    KdTree tree_;
    const float* points_ = nullptr;
    int dimension_ = 0;
};
