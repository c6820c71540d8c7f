#pragma once

// Which aligned camera blocks to merge, and how to place them on one another: the overlap of
// every pair of blocks, a similarity for the promising pairs, and stars of the maximum spanning
// forest of the reliable pairs weighted by their robust common points.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "numerics/matrix.h"
#include "processing/sfm/align_settings.h"
#include "processing/sfm/camera_block.h"

// The common tie points of each pair of blocks, keyed (smaller index, larger index).
using BlockMatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t>;

// The similarity estimated for a pair of blocks: transform takes the second block's coordinates
// into the first's (row-major 4 × 4); first is the block whose estimate ran.
struct PairAlignment {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::uint64_t robustCount = 0;
    matrix4d transform;
};

// A block of a cluster and the transform taking its coordinates into those of the cluster's first
// member (the identity for the first member).
struct ClusterMember {
    std::int32_t block = 0;
    matrix4d transform;
};

using BlockCluster = std::vector<ClusterMember>;

// Replaces counts with the shared point count (CameraBlock::sharedPointCount) of every pair of
// blocks, zero counts included; a null block shares nothing. The pairs are counted in parallel,
// one pair at a time per worker; the blocks are only read. An error in a worker stops the
// remaining pairs and is raised again, as itself, on the calling thread.
void countBlockMatches(const std::vector<std::shared_ptr<CameraBlock>>& blocks, BlockMatchCounts& counts);

// Estimates the pair (j, k): the robust count, 0 when nothing was found, and T taking block k's
// coordinates into block j's.
using PairEstimator = std::function<std::uint64_t(std::int32_t j, std::int32_t k, matrix4d& T)>;

// The selection and clustering of clusterBlocks on given counts, with the estimator in place of
// the blocks. For each block j ascending, its partners k (non-zero count) by descending (count, j,
// k) are examined until a count falls below the bar; each pair not selected before is estimated
// at most once per call, printed as "groups j and k: r robust from m", raises the bar to r / 2
// when r > 99, else to 3 r / 4, and becomes an edge of weight r when r ≥ 10. The clusters (cleared
// first) are the star groups of those edges (CameraGraph::starGroups), then every block left out
// as a cluster of its own, ascending; members are placed on the first through the pair's transform,
// inverted when it was estimated from the member's side. Prints "overlapping groups selected in S
// sec" (steady clock, from the call) after the selection. No blocks give no clusters.
void clusterByMatches(std::int32_t blockCount, const BlockMatchCounts& counts, const PairEstimator& estimate,
                      std::vector<BlockCluster>& clusters);

// Clusters the driver's blocks for one merge pass (see clusterByMatches), each pair estimated by
// CameraBlock::estimateTransformTo with the settings (the point scales must be current), drawing
// from a generator seeded from the pair's block indices. Prints
// "<B> blocks: <cameras of each block>", then "calculating match counts... done in S sec" around
// countBlockMatches. As many clusters as blocks means nothing merges. An error of the counting
// workers passes through.
void clusterBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                   std::vector<BlockCluster>& clusters, const AlignSettings& settings);
