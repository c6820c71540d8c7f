/*
 * Groups camera blocks that share enough points and places each group's members in the frame of
 * its first block. Shared points are counted for all pairs in parallel; then, block by block, the
 * most promising pairs get a robust transform estimate, and pairs with enough robust points become
 * graph edges. Star groups of that graph become the clusters, with transforms taken from the
 * estimates cached during selection. The clustering core sees only counts and an estimator
 * callback, so it does not depend on how blocks are matched.
 */
#include "processing/align/block_clustering.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <tuple>

#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "numerics/random.h"
#include "processing/sfm/camera_graph.h"

namespace {

using BlockPair = std::pair<std::int32_t, std::int32_t>;
using Clock = std::chrono::steady_clock;

// The stage constant of the block pairs' sample draws.
constexpr std::uint64_t kPairDraws = 0x626c6f636b000001ull;

// Counts, cache and selection are all keyed with the smaller index first, so that (5, 2) and (2,
// 5) find the same entry.
BlockPair orderedPair(std::int32_t a, std::int32_t b) {
    return {std::min(a, b), std::max(a, b)};
}

// Writes just the diagonal and relies on a default-constructed matrix4d being zero elsewhere.
matrix4d identity4() {
    matrix4d I;
    for (int i = 0; i < 4; ++i)
        I(i, i) = 1.0;
    return I;
}

// The pairs selection works on: one estimate per pair and call, and the pairs that became edges.
struct PairSelection {
    // The key does not tell the transform's direction; first and second inside the value do. If
    // block 2 stops before reaching 5 and block 5 later examines 2, the entry under (2, 5) has
    // first = 5.
    std::map<BlockPair, PairAlignment> cache;
    std::set<BlockPair> selected;
};

// Block j's partners by descending (count, j, k).
std::vector<std::tuple<std::uint64_t, std::int32_t, std::int32_t>> candidatesOf(
    std::int32_t j, std::int32_t blockCount, const BlockMatchCounts& counts) {
    std::vector<std::tuple<std::uint64_t, std::int32_t, std::int32_t>> candidates;
    for (std::int32_t k = 0; k < blockCount; ++k) {
        if (k == j)
            continue;
        // Pairs absent from the counts and pairs with a count of zero are both left out, so no
        // estimate is spent on them.
        const auto found = counts.find(orderedPair(j, k));
        if (found != counts.end() && found->second != 0)
            candidates.emplace_back(found->second, j, k);
    }
    // The descending order lets selectPartners stop at the first count below its bar. Equal counts
    // are settled by the higher k, which keeps the order deterministic.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a > b; });
    return candidates;
}

// Examines block j's partners until one falls below the bar that the robust counts raise, adding
// the reliable ones to the graph.
void selectPartners(std::int32_t j, std::int32_t blockCount, const BlockMatchCounts& counts,
                    const PairEstimator& estimate, PairSelection& selection, CameraGraph& graph) {
    std::uint64_t bar = 0;
    for (const auto& candidate : candidatesOf(j, blockCount, counts)) {
        const std::uint64_t count = std::get<0>(candidate);
        const std::int32_t k = std::get<2>(candidate);
        // A partner cannot be expected to beat the bar with fewer shared points than the bar
        // itself, and all later candidates have no more than this one.
        if (count < bar)
            break;
        const BlockPair pair = orderedPair(j, k);
        // An edge already made from the other side is skipped before the bar is updated, so it
        // does not raise this block's bar.
        if (selection.selected.count(pair) != 0)
            continue;
        auto cached = selection.cache.find(pair);
        // A pair that was estimated earlier but fell short of an edge is not estimated again; its
        // stored count still feeds the bar.
        if (cached == selection.cache.end()) {
            PairAlignment alignment;
            alignment.first = j;
            alignment.second = k;
            alignment.robustCount = estimate(j, k, alignment.transform);
            cached = selection.cache.emplace(pair, alignment).first;
        }
        const std::uint64_t robust = cached->second.robustCount;
        std::cout << "groups " << j << " and " << k << ": " << robust << " robust from " << count
                  << std::endl;
        // The bar only rises. 120 robust points set it to 60 and 80 also to 60, while 99 give 74
        // and 100 give 50, because the rule changes above 99.
        bar = std::max(bar, robust > 99 ? robust / 2 : 3 * robust / 4);
        if (robust >= 10) {
            // The edge weight is a 32-bit signed number, so larger counts are capped instead of
            // wrapping to negative.
            graph.addEdge(static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(k),
                          static_cast<std::int32_t>(std::min<std::uint64_t>(robust, INT32_MAX)));
            selection.selected.insert(pair);
        }
    }
}

// One cluster per group, its members placed on the first through the cached pair transforms.
std::vector<BlockCluster> clustersOf(const VertexGroups& groups, const PairSelection& selection) {
    std::vector<BlockCluster> clusters;
    for (const VertexGroup& group : groups) {
        clusters.emplace_back();
        // The cluster was already appended, so an empty group leaves an empty cluster and clusters
        // keep the same indices as groups.
        if (group.empty()) {
            std::cout << "error: empty cluster" << std::endl;
            continue;
        }
        BlockCluster& cluster = clusters.back();
        // The first vertex is taken as the star's centre; the other members are placed through
        // their direct pair with it, without chaining transforms.
        const auto centre = static_cast<std::int32_t>(group.front());
        cluster.push_back({centre, identity4()});
        for (std::size_t m = 1; m < group.size(); ++m) {
            const auto y = static_cast<std::int32_t>(group[m]);
            const auto found = selection.cache.find(orderedPair(centre, y));
            if (found == selection.cache.end()) {
                std::cout << "error: missing alignment" << std::endl;
                continue;
            }
            const PairAlignment& alignment = found->second;
            // The estimate is used as it stands if the centre was the examining block, and
            // inverted if the other member was, so all members refer to the centre the same way.
            cluster.push_back(
                {y, alignment.first == centre ? alignment.transform : invertMatrix4x4(alignment.transform)});
        }
    }
    return clusters;
}

}  // namespace

void countBlockMatches(const std::vector<std::shared_ptr<CameraBlock>>& blocks, BlockMatchCounts& counts) {
    counts.clear();
    const auto n = static_cast<std::int32_t>(blocks.size());
    std::vector<BlockPair> pairs;
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j)
            pairs.emplace_back(i, j);
    // Each iteration writes its own slot, so no lock is needed; the map is filled serially after
    // the loop. A null block leaves the count at 0.
    std::vector<std::uint64_t> shared(pairs.size(), 0);
    ParallelError error;
    const auto pairCount = static_cast<std::int64_t>(pairs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t p = 0; p < pairCount; ++p) {
        // An OpenMP loop cannot be left with break, so after a failure the remaining iterations
        // just fall through.
        if (error.failed())
            continue;
        // An exception must not escape a parallel region, or the program terminates. It is stored
        // here and rethrown after the loop, before any count is published.
        try {
            const CameraBlock* a = blocks[pairs[p].first].get();
            const CameraBlock* b = blocks[pairs[p].second].get();
            if (a && b)
                shared[p] = a->sharedPointCount(*b);
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    rethrowStoredError(error);
    for (std::size_t p = 0; p < pairs.size(); ++p)
        counts[pairs[p]] = shared[p];
}

void clusterByMatches(std::int32_t blockCount, const BlockMatchCounts& counts, const PairEstimator& estimate,
                      std::vector<BlockCluster>& clusters) {
    clusters.clear();
    if (blockCount <= 0)
        return;
    const Clock::time_point start = Clock::now();
    CameraGraph graph(static_cast<std::uint64_t>(blockCount), false);
    PairSelection selection;
    // The blocks run in ascending order and share one selection, so earlier blocks decide which
    // pairs are already cached or selected for later ones; this loop cannot be made parallel as it
    // stands.
    for (std::int32_t j = 0; j < blockCount; ++j)
        selectPartners(j, blockCount, counts, estimate, selection, graph);
    std::cout << "overlapping groups selected in " << secondsSince(start) << " sec" << std::endl;

    VertexGroups groups = graph.starGroups();
    // Has to run before clustersOf, which builds clusters from the listed groups alone.
    appendUngrouped(groups, static_cast<std::uint64_t>(blockCount));
    clusters = clustersOf(groups, selection);
}

void clusterBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                   std::vector<BlockCluster>& clusters, const AlignSettings& settings) {
    clusters.clear();
    std::cout << blocks.size() << " blocks:";
    for (const auto& block : blocks)
        std::cout << " " << (block ? block->cameras.size() : 0);
    std::cout << std::endl;

    std::cout << "calculating match counts... " << std::flush;
    const Clock::time_point start = Clock::now();
    BlockMatchCounts counts;
    countBlockMatches(blocks, counts);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    const PairEstimator estimate = [&](std::int32_t j, std::int32_t k, matrix4d& T) -> std::uint64_t {
        // A null block yields 0 robust points, below the 10 that an edge needs, so the untouched
        // transform is never used for placing a member.
        if (!blocks[j] || !blocks[k])
            return 0;
        // The pair's draws follow from the pair, not from what the thread drew before.
        const ScopedRandom15 draws(
            itemSeed(kPairDraws, static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(k)));
        return blocks[j]->estimateTransformTo(*blocks[k], T.m, settings);
    };
    clusterByMatches(static_cast<std::int32_t>(blocks.size()), counts, estimate, clusters);
}
