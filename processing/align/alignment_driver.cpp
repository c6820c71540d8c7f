/*
 * Aligns a chunk's cameras in CameraBlock objects and copies the outcome to the chunk only at the
 * very end, so a run that fails or is cancelled earlier leaves the chunk's cameras and points
 * alone. estimateCameraLocations picks one of two paths. The single-block path loads everything at
 * once and holds what is already aligned. The hierarchical path aligns groups, merges their blocks
 * in passes, picks the blocks worth combining, then filters the final one. Matches are counted
 * once and shared by grouping, aligning and merging. Hierarchical progress is tied to the block
 * count, as 95 divided by the blocks left, so it climbs as blocks merge.
 */
#include "processing/align/alignment_driver.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <iterator>
#include <vector>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"
#include "processing/align/block_clustering.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/camera_grouping.h"
#include "processing/align/match_counts.h"
#include "processing/align/neighbour_matches.h"

namespace {

using BlockList = std::vector<std::shared_ptr<CameraBlock>>;

// The driver's own range lo..hi handed to one step.
ProgressCallbackAdaptor subProgress(ProgressCallback* progress, double lo, double hi) {
    return ProgressCallbackAdaptor(progress, lo, hi, false);
}

void report(ProgressCallback* progress, double percent) {
    if (progress)
        progress->progress(percent);
}

// Keeps the count usable as a divisor: with no blocks the progress becomes 95 / 1 instead of a
// division by zero.
double atLeastOne(std::size_t n) {
    return static_cast<double>(std::max<std::size_t>(n, 1));
}

// All three parts are needed before a block can be placed relative to another one through its
// transform; a block with only some of them counts as unreferenced.
bool referenced(const CameraBlock& block) {
    return block.transform.translationSet && block.transform.rotationSet && block.transform.scaleSet;
}

// Aligns each group as a block of its own, over 0..95 / n of the driver's progress. A group that
// fails to align is kept as a block with its cameras unaligned.
BlockList alignGroups(const std::shared_ptr<Chunk>& chunk, const std::vector<std::set<std::int32_t>>& groups,
                      const MatchCounts& matchCounts, const AlignSettings& settings,
                      ProgressCallback* progress) {
    BlockList blocks;
    const double n = static_cast<double>(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto block = std::make_shared<CameraBlock>();
        loadCameras(*block, chunk, groups[i]);
        loadPoints(*block, chunk);
        // The n groups share the range 0 to 95 / n evenly, hence the square. With 4 groups each
        // gets 5.9375, and the last ends at 23.75, which is where the first merge pass starts for
        // 4 blocks.
        ProgressCallbackAdaptor part = subProgress(progress, 95.0 * i / (n * n), 95.0 * (i + 1) / (n * n));
        block->align(settings, &part);
        loadMatches(*block, chunk, matchCounts, settings);
        blocks.push_back(std::move(block));
    }
    report(progress, 95.0 / atLeastOne(groups.size()));
    return blocks;
}

// One merge pass: every cluster assembled into a new block and adjusted; a cluster whose merge
// fails leaves its member blocks as they were. Returns the new block list.
BlockList mergeClusters(const std::shared_ptr<Chunk>& chunk, const BlockList& blocks,
                        const std::vector<BlockCluster>& clusters, const MatchCounts& matchCounts,
                        const AlignSettings& settings, ProgressCallback* pass) {
    BlockList merged;
    const double c = static_cast<double>(clusters.size());
    for (std::size_t l = 0; l < clusters.size(); ++l) {
        auto block = std::make_shared<CameraBlock>();
        std::vector<std::shared_ptr<CameraBlock>> members;
        for (const ClusterMember& member : clusters[l]) {
            // The sign is tested first because a negative index cast to size_t would turn into a
            // huge one. A skipped member is also left out of members, so it does not come back if
            // the merge fails.
            if (member.block < 0 || static_cast<std::size_t>(member.block) >= blocks.size())
                continue;
            members.push_back(blocks[static_cast<std::size_t>(member.block)]);
            block->appendBlock(*members.back(), member.transform.data());
        }
        loadPoints(*block, chunk);
        block->printStatistics();
        ProgressCallbackAdaptor part = subProgress(pass, 100.0 * l / c, 100.0 * (l + 1) / c);
        // Both steps must succeed: a block that adjusts but whose matches fail to load counts as a
        // failed merge too. The matches are loaded last, after the adjustment.
        if (block->adjust(settings, &part) && loadMatches(*block, chunk, matchCounts, settings)) {
            merged.push_back(std::move(block));
        } else {
            std::cout << "merging failed" << std::endl;
            // The members return as separate blocks, so the cluster's cameras stay in the run and
            // can be clustered again in a later pass.
            merged.insert(merged.end(), members.begin(), members.end());
        }
    }
    return merged;
}

// Merges the blocks along their clusters, pass by pass, until the clusters are the blocks or a
// pass changes nothing.
void mergeBlocks(const std::shared_ptr<Chunk>& chunk, BlockList& blocks, const MatchCounts& matchCounts,
                 const AlignSettings& settings, ProgressCallback* progress) {
    std::vector<BlockCluster> clusters;
    clusterBlocks(blocks, clusters, settings);
    // As many clusters as blocks means there is nothing left to join. A single group therefore
    // never enters the loop.
    while (clusters.size() != blocks.size()) {
        std::cout << "scheduled " << clusters.size() << " merging groups" << std::endl;
        // The pass runs from the progress due for the present blocks to that due if every cluster
        // merges: 4 blocks in 2 clusters cover 23.75 to 47.5. The report after the pass uses the
        // count really reached, so with one failed pair, leaving 3 blocks, it gives about 31.7.
        ProgressCallbackAdaptor pass =
            subProgress(progress, 95.0 / atLeastOne(blocks.size()), 95.0 / atLeastOne(clusters.size()));
        const std::size_t before = blocks.size();
        blocks = mergeClusters(chunk, blocks, clusters, matchCounts, settings, &pass);
        report(progress, 95.0 / atLeastOne(blocks.size()));
        // An unchanged count means no merge reduced the list, for example because all of them
        // failed. Without this exit the same clusters could be tried over and over.
        if (blocks.size() == before)
            break;
        clusterBlocks(blocks, clusters, settings);
    }
}

// The final block from the kept blocks (largest first): the first alone, or all of them placed by
// their block transforms and adjusted together, dropping the smallest after each failed
// adjustment. m is the progress reached so far and is advanced.
std::shared_ptr<CameraBlock> combineBlocks(const std::shared_ptr<Chunk>& chunk, BlockList kept,
                                           const AlignSettings& settings, ProgressCallback* progress,
                                           double& m) {
    // Expects at least one block, since kept[0] is read after the loop as well; alignHierarchical
    // returns before calling when there is none.
    while (kept.size() > 1) {
        auto block = std::make_shared<CameraBlock>();
        // Chaining block i's transform with the inverse of the first one's takes block i into the
        // coordinates of the first, largest block. It is computed anew in each round, but kept[0]
        // is never dropped, so the frame stays the same.
        const matrix4d toFirst = invertMatrix4x4(kept[0]->transform.matrix());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            matrix4d T;
            if (i == 0)
                T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
            else
                T = multiplyMatrix4x4(toFirst, kept[i]->transform.matrix());
            block->appendBlock(*kept[i], T.data());
        }
        loadPoints(*block, chunk);
        block->printStatistics();
        ProgressCallbackAdaptor part = subProgress(progress, m, (100.0 + m) / 2);
        // Each attempt takes half of what remains, so any number of retries leaves room for the
        // filtering: from 47.5 the first ends at 73.75 and the second at 86.875.
        m = (100.0 + m) / 2;
        if (block->adjust(settings, &part))
            return block;
        std::cout << "merging failed" << std::endl;
        // The last block is the smallest because blocksToCombine sorted the list and kept its
        // order. Once one block is left, it is used without another adjustment.
        kept.pop_back();
    }
    loadPoints(*kept[0], chunk);
    return kept[0];
}

}  // namespace

// Needs the points, lines and observations loaded first, as it walks their tracks. Cameras are
// marked before points and lines because the later loops read the cameras' fixed field.
void holdAlignedParts(CameraBlock& block) {
    const std::size_t cameraCount = block.cameras.size();
    for (BlockCamera& camera : block.cameras) {
        if (!camera.valid)
            continue;
        camera.fixed = 1;
        // Sensors and stations are shared, so one aligned camera is enough to fix them for
        // unaligned cameras that use them as well. An index past the end is skipped.
        if (camera.sensor < block.sensors.size())
            block.sensors[camera.sensor].fixed = 1;
        if (camera.station < block.stations.size())
            block.stations[camera.station].fixed = 1;
    }
    // Indexes the cameras directly, so callers must first check that o.camera is below
    // cameraCount.
    auto fixedCamera = [&](const BlockObservation& o) { return block.cameras[o.camera].fixed != 0; };

    for (BlockPoint& point : block.points) {
        bool fixed = true;
        const auto range = block.trackObservations(point.track);
        for (std::uint64_t k = range.first; k < range.second && fixed; ++k)
            if (block.obs[k].camera < cameraCount)
                fixed = fixedCamera(block.obs[k]);
        // Only the fixed bit changes: a point flagged valid and fixed whose track is also seen by
        // an unfixed camera ends up just valid.
        point.flags = fixed ? point.flags | kBlockFixed : point.flags & ~std::uint32_t(kBlockFixed);
    }
    for (BlockLine& line : block.lines) {
        bool fixed = true;
        const auto range = block.trackObservations(line.track);
        for (std::uint64_t k = range.first; k < range.second && fixed; ++k) {
            const BlockObservation& o = block.obs[k];
            // Views from other stations have no say. A line of station 0 seen by fixed camera 0
            // and by unfixed camera 2 of station 1 stays fixed.
            if (o.camera < cameraCount && block.cameras[o.camera].station == line.station)
                fixed = fixedCamera(o);
        }
        line.flags = fixed ? line.flags | kBlockFixed : line.flags & ~std::uint32_t(kBlockFixed);
    }
}

const char* const kNoCameraAligned = "no camera could be aligned: too few tie points";

// A block without cameras gives false.
bool alignsSomeCamera(const CameraBlock& block) {
    return std::any_of(block.cameras.begin(), block.cameras.end(),
                       [](const BlockCamera& camera) { return camera.valid != 0; });
}

namespace {

// False, with the reason in failure, when the block ended with no camera aligned.
bool keepsSomeCamera(const CameraBlock& block, std::string* failure) {
    if (alignsSomeCamera(block))
        return true;
    if (failure)
        *failure = kNoCameraAligned;
    return false;
}

}  // namespace

bool estimateCameraLocations(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                             const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                             std::string* failure) {
    if (progress)
        progress->status("Estimating camera locations...");
    if (!chunk)
        return false;
    // An empty key set, or one that yields only null or disabled cameras, ends here with failure
    // left untouched.
    const auto cameras = chunk->camerasByKeys(cameraKeys);
    // Without an enabled camera the thresholds derived from the mean photo size are 0 / 0.
    if (std::none_of(cameras.begin(), cameras.end(), [](const auto& c) { return c && c->enabled(); }))
        return false;
    const bool anyAligned =
        std::any_of(cameras.begin(), cameras.end(), [](const auto& c) { return c && c->aligned(); });
    // An aligned camera overrides the hierarchical mode, because only the single-block path calls
    // holdAlignedParts to keep it in place. Disabled cameras count too, since anyAligned does not
    // look at enabled().
    if (anyAligned || aligner.mode == CameraAligner::SingleBlock)
        return alignSingleBlock(aligner, chunk, cameraKeys, progress, failure);
    return alignHierarchical(aligner, chunk, cameraKeys, progress, failure);
}

bool alignSingleBlock(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                      const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                      std::string* failure) {
    const AlignSettings settings = sfmSettings(aligner);
    CameraBlock block;
    loadCameras(block, chunk, cameraKeys);
    loadPoints(block, chunk);
    holdAlignedParts(block);
    // The second check runs only if the block aligned, so failure stays unset when align itself
    // returns false.
    if (!block.align(settings, progress) || !keepsSomeCamera(block, failure))
        return false;
    applyCameras(block, chunk);
    applyPoints(block, chunk);
    return true;
}

BlockList blocksToCombine(BlockList& blocks) {
    // Largest first; equal sizes keep their order.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const auto& a, const auto& b) { return a->cameras.size() > b->cameras.size(); });
    BlockList kept;
    if (blocks.empty())
        return kept;
    std::cout << blocks.size() << " blocks:";
    for (const auto& block : blocks)
        std::cout << " " << block->cameras.size();
    std::cout << std::endl;
    // The largest block decides for all: if it lacks a complete transform, it is kept alone even
    // when smaller blocks are referenced.
    if (referenced(*blocks[0]))
        std::copy_if(blocks.begin(), blocks.end(), std::back_inserter(kept),
                     [](const auto& block) { return referenced(*block); });
    else
        kept.push_back(blocks[0]);
    blocks.clear();
    return kept;
}

bool alignHierarchical(const CameraAligner& aligner, const std::shared_ptr<Chunk>& chunk,
                       const std::set<std::int32_t>& cameraKeys, ProgressCallback* progress,
                       std::string* failure) {
    MatchCounts matchCounts;
    // Heard at their reports, which stay at the start of the alignment's range.
    ProgressCallbackAdaptor planning(progress, 0, 0, false);
    countCameraMatches(chunk, cameraKeys, matchCounts, &planning);
    std::vector<std::set<std::int32_t>> groups;
    groupCameras(chunk, cameraKeys, matchCounts, groups, &planning);
    const AlignSettings settings = sfmSettings(aligner);

    BlockList blocks = alignGroups(chunk, groups, matchCounts, settings, progress);
    mergeBlocks(chunk, blocks, matchCounts, settings, progress);

    // Must be read before blocksToCombine, which empties blocks; afterwards the count would be 0
    // and m would be 95 whatever the merging had reached.
    double m = 95.0 / atLeastOne(blocks.size());
    BlockList kept = blocksToCombine(blocks);
    if (kept.empty())
        return false;
    const auto result = combineBlocks(chunk, std::move(kept), settings, progress, m);

    std::cout << "final block size: " << result->cameras.size() << std::endl;
    ProgressCallbackAdaptor filtering = subProgress(progress, m, 100.0);
    result->filterPoints(settings, &filtering);
    // Checked after the filtering, which can leave cameras without the tie points that held them,
    // and before the first write to the chunk.
    if (!keepsSomeCamera(*result, failure))
        return false;
    applyCameras(*result, chunk);
    applyPoints(*result, chunk);
    report(progress, 100.0);
    return true;
}
