// The level-of-detail points of a dense cloud's inner nodes.
#pragma once

#include <functional>
#include <vector>

#include "document/products/dense_cloud.h"

// Gives every inner node (a node with children) points of its own computed from its children,
// level by level from depth - 2 up to the root; nodes without children keep their points. Each
// child contributes at most one point per 4 x 4 x 4 block of the node's grid (8 x 8 x 8 of its
// own): the integer means of the position, normal and colour of the child's live points in the
// block and their smallest class, never removed.
//
// Points that inner nodes owned before are dropped first, so rebuilding the levels again gives
// the same point array instead of growing it; the leaves' points keep their order and move to
// the front in node order. A level's nodes are appended in pre-order, so two runs give the same
// array. Errors inside the parallel loop are printed ("Error: ...") and raised again after the
// level (aborted, std::bad_alloc, opencl_not_found). Node counts of the cloud are left to the
// caller (updatePointCount). heard (may be empty) is called on the calling thread between the
// levels and within a level every so many points read, as a large cloud's levels take most of a
// second on one thread; what it throws leaves here, the levels unfinished.
void buildDenseCloudLevels(DenseCloud& cloud, const std::function<void()>& heard = {});

// The points a cloud of `leafPoints` leaf points and `depth` levels is expected to hold once its
// levels are built: reserved before the leaves are filled, the array is not moved while the
// levels are appended.
uint64_t denseCloudLevelsCapacity(uint64_t leafPoints, int32_t depth);

// The representative points of one inner node from its children's points, appended to out.
// `grid` is scratch space of 32768 cells, reused between calls.
struct LevelCell {
    int32_t normalSum[3];
    int32_t positionSum[3];
    int32_t colorSum[3];
    int32_t smallestClass;
    int32_t count;
};
void buildNodeFromChildren(const DenseCloud& cloud, int32_t node, std::vector<DensePoint>& out,
                           std::vector<LevelCell>& grid);
