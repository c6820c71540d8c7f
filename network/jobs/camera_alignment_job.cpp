/*
 * Aligns a chunk's cameras, either in one go or as a chain of network subtasks. The distributed
 * path first splits the cameras into groups, aligns each group into a block, then merges blocks
 * level by level until merging brings no gain, and finally writes one result into the project.
 * Each stage opens the project anew, takes its input from cache files left by earlier stages and
 * schedules what follows, so only the cache folder, the subtask's name, index and level carry
 * state between them. The processing steps go through a services object that the caller may
 * supply.
 */
#include "network/jobs/camera_alignment_job.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "network/jobs/block_stream.h"
#include "network/jobs/job_cache.h"
#include "numerics/matrix.h"
#include "processing/align/alignment_driver.h"
#include "processing/align/block_clustering.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/align/camera_grouping.h"
#include "processing/align/neighbour_matches.h"
#include "processing/sfm/camera_block.h"
#include "tasks/alignment_working_copy.h"
#include "tasks/task_params.h"

namespace network::jobs {

namespace {

using BlockList = std::vector<std::shared_ptr<CameraBlock>>;

// Used both to make the cache folder and to remove it; the two must agree or cleanup would miss
// the folder.
const char* const kAlignWord = "align";

// run() reads the level back under the same name and takes 0 when it is absent, which is why the
// align subtasks can be scheduled with empty parameters.
TaskParams levelParams(std::int64_t level) {
    return TaskParams{{"level", TypedValue::fromInt(static_cast<std::int32_t>(level))}};
}

}  // namespace

CameraAlignmentServices::~CameraAlignmentServices() = default;

// A chunk with no active frame or no point cloud counts as having no tie points, just like one
// with an empty cloud.
bool CameraAlignmentServices::hasTiePoints(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> active = chunk->frame();
    const std::shared_ptr<PointCloud> tiePoints = active ? active->pointCloud() : nullptr;
    return tiePoints && tiePoints->trackCount() > 0;
}

void CameraAlignmentServices::countMatches(const CameraAligner&, const std::shared_ptr<Chunk>& chunk,
                                           const std::set<std::int32_t>& keys, MatchCounts& counts,
                                           ProgressCallback* progress) {
    countCameraMatches(chunk, keys, counts, progress);
}

// The leading :: in the body is needed: inside the class the plain name finds this method first
// and hides the free function. In loadCameras, loadPoints and the other wrappers with matching
// arguments, leaving it out would make the method call itself.
void CameraAlignmentServices::groupCameras(const CameraAligner&, const std::shared_ptr<Chunk>& chunk,
                                           const std::set<std::int32_t>& keys, const MatchCounts& counts,
                                           std::vector<std::set<std::int32_t>>& groups,
                                           ProgressCallback* progress) {
    ::groupCameras(chunk, keys, counts, groups, progress);
}

// Turns the clusters into the form that is written to the groups file. An entry's block number is
// the position in the given list, so merge can find the block again only through an index written
// from the same list in the same order.
void CameraAlignmentServices::mergingGroups(const CameraAligner&, const BlockList& blocks,
                                            std::vector<MergingGroup>& groups,
                                            const AlignSettings& settings) {
    std::vector<BlockCluster> clusters;
    clusterBlocks(blocks, clusters, settings);
    groups.clear();
    groups.reserve(clusters.size());
    for (const BlockCluster& cluster : clusters) {
        MergingGroup group;
        for (const ClusterMember& member : cluster) {
            MergingEntry entry;
            entry.block = static_cast<std::uint64_t>(member.block);
            // All 16 values of the 4x4 transform; merge later passes them to appendBlock as they
            // are.
            std::copy(member.transform.data(), member.transform.data() + 16, entry.transform);
            group.push_back(entry);
        }
        groups.push_back(std::move(group));
    }
}

void CameraAlignmentServices::loadCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                                          const std::set<std::int32_t>& keys) {
    ::loadCameras(block, chunk, keys);
}

void CameraAlignmentServices::loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    ::loadPoints(block, chunk);
}

bool CameraAlignmentServices::align(CameraBlock& block, const AlignSettings& settings,
                                    ProgressCallback* progress) {
    return block.align(settings, progress);
}

// The result matters to merge, which treats false as a failed merge. The align stage ignores it
// and writes its block either way.
bool CameraAlignmentServices::loadMatches(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                                          const MatchCounts& counts, const AlignSettings& settings) {
    return ::loadMatches(block, chunk, counts, settings);
}

bool CameraAlignmentServices::adjust(CameraBlock& block, const AlignSettings& settings,
                                     ProgressCallback* progress) {
    return block.adjust(settings, progress);
}

void CameraAlignmentServices::filterPoints(CameraBlock& block, const AlignSettings& settings,
                                           ProgressCallback* progress) {
    block.filterPoints(settings, progress);
}

void CameraAlignmentServices::applyCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    ::applyCameras(block, chunk);
}

void CameraAlignmentServices::applyPoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    ::applyPoints(block, chunk);
}

void CameraAlignmentServices::printStatistics(const CameraBlock& block) {
    block.printStatistics();
}

// Without a services object the job makes a default one, so services_ is never null in the stages.
JobAlignCameras::JobAlignCameras(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root,
                                 std::shared_ptr<CameraAlignmentServices> services)
    : NetworkJob(nullptr, parameters, root),
      services_(services ? std::move(services) : std::make_shared<CameraAlignmentServices>()) {}

// Cleanup passes the same -1 and word to removeCacheFolder, with the same path, batch and chunk
// key, so both calls name one folder.
bool JobAlignCameras::alignCacheFolder(const std::string& root, const std::string& projectPath,
                                       const std::string& batchKey, std::int32_t chunkKey, bool create,
                                       std::string& folder) {
    return cacheFolder(root, projectPath, batchKey, static_cast<std::uint32_t>(chunkKey), -1, kAlignWord,
                       create, folder);
}

std::string JobAlignCameras::matchesFile(const std::string& folder) {
    return folder + "/matches.dat";
}

// Level 0 holds the camera keys of the alignment groups, higher levels hold merging groups. The
// two have different formats, so a reader must look at the level before choosing how to read.
std::string JobAlignCameras::groupsFile(const std::string& folder, std::uint64_t level) {
    return cacheFile(folder, "align", level, ".grp");
}

// Differs from the name of a blocks file only in lacking the group part. It maps the running
// number of a block within the level to the group file it is in and its position there.
std::string JobAlignCameras::blockIndexFile(const std::string& folder, std::uint64_t level) {
    return cacheFile(folder, "blocks", level, ".dat");
}

std::string JobAlignCameras::blocksFile(const std::string& folder, std::uint64_t level, std::uint64_t group) {
    return cacheFile(folder, "blocks", level, "_" + std::to_string(group) + ".dat");
}

// Covers all enabled cameras of the chunk, even in a stage that handles one group. alignTask_ must
// have been decoded before this is called.
CameraAligner JobAlignCameras::groupingSettings(const Chunk& chunk) const {
    return alignTask_.aligner(chunk, chunk.enabledCameraKeys());
}

AlignSettings JobAlignCameras::alignmentParams(const Chunk& chunk) const {
    return sfmSettings(groupingSettings(chunk));
}

// Sets up what the stages rely on, in this order: project and chunk, decoded task, stage name,
// subtask index, level and cache folder. A stage called before that would name the wrong files. An
// unknown stage name ends in false.
bool JobAlignCameras::run(ProgressCallback* progress) {
    if (!parameters_)
        return false;
    const std::string path = parameters_->path();
    std::shared_ptr<Workspace> workspace;
    if (!openProject(workspace, projectPath_))
        return false;
    const std::int32_t chunkKey = parameters_->chunk();
    const auto chunk = jobChunk(*workspace);
    if (!chunk)
        return false;

    if (!decodeParams(alignTask_))
        return false;
    // An empty camera list means aligning from scratch. This happens in each stage, on that
    // stage's own opened chunk; in the distributed path only finalize saves it.
    if (alignTask_.cameras.empty())
        chunk->resetAlignment();
    // The whole alignment runs here without subtasks or cache. A failed task skips the save.
    if (!alignTask_.network_distribute)
        return taskRan(alignTask_.applyToChunk(chunk, progress)) && chunk->save(nullptr);

    stage_ = parameters_->subtaskName();
    subtaskIndex_ = parameters_->subtaskIndex();
    const TaskParams subtask = parameters_->subtaskParams();
    level_ = getParamOrDefault(subtask, "level", TypedValue::fromInt(0)).toInt();
    // The level names cache files; a peer's negative one names none of them.
    if (level_ < 0) {
        std::cout << "invalid merging level: " << level_ << std::endl;
        return false;
    }
    // The folder is created only by the first stage, which has no name; the named ones ask for it
    // without the create flag.
    if (!alignCacheFolder(root_, path, parameters_->batch(), chunkKey, stage_.empty(), cacheFolder_))
        return false;
    if (stage_.empty() || stage_ == "initialize")
        return stageRan(initialize(chunk, progress));
    if (stage_ == "align")
        return stageRan(align(chunk, progress));
    if (stage_ == "update")
        return stageRan(update(chunk, progress));
    if (stage_ == "merge")
        return stageRan(merge(chunk, progress));
    if (stage_ == "finalize")
        return stageRan(finalize(chunk, progress));
    if (stage_ == "cleanup") {
        removeCacheFolder(root_, path, parameters_->batch(), static_cast<std::uint32_t>(chunkKey), -1,
                          kAlignWord);
        return true;
    }
    return false;
}

// Leaves two files behind, the match counts and the camera groups, and schedules the next stages
// last. A failed write therefore returns before any subtask exists that would look for the files.
bool JobAlignCameras::initialize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    // A report before each step and before the cache files are written: an abort heard at any
    // writes nothing.
    const auto report = [progress](double percent) {
        if (progress)
            progress->progress(percent);
    };
    // As the local task: without tie points there is nothing to align, and saying success
    // would leave the user with an unaligned chunk and no word why.
    if (!services_->hasTiePoints(chunk)) {
        std::cout << "no tie points" << std::endl;
        return false;
    }
    // A part that does not read is the project's fault: the groups would align without it and
    // the last stage write what is left in its place.
    if (!tiePointsRead(*chunk))
        return taskRan(false);
    const CameraAligner settings = groupingSettings(*chunk);
    const std::set<std::int32_t> keys = chunk->enabledCameraKeys();
    report(0);
    MatchCounts counts;
    {
        // Maps the counting's own 0 to 100 onto the first half of the job's progress; grouping
        // below takes the second half.
        ProgressCallbackAdaptor share(progress, 0, 50, false);
        services_->countMatches(settings, chunk, keys, counts, &share);
    }
    report(50);
    std::vector<std::set<std::int32_t>> groups;
    {
        ProgressCallbackAdaptor share(progress, 50, 100, false);
        services_->groupCameras(settings, chunk, keys, counts, groups, &share);
    }
    report(100);

    // Counted once here, then read by each align and merge subtask.
    if (!writeMatchCounts(counts, matchesFile(cacheFolder_))) {
        std::cout << "can't save match counts" << std::endl;
        return false;
    }
    std::cout << "scheduled " << groups.size() << " alignment groups" << std::endl;
    std::vector<IndexGroup> partition;
    partition.reserve(groups.size());
    // A set iterates in ascending order, so the keys of each group are stored sorted.
    for (const auto& group : groups)
        partition.emplace_back(group.begin(), group.end());
    const std::string partitionPath = groupsFile(cacheFolder_, 0);
    const std::int64_t start = elapsedMilliseconds();
    if (!writeGroupPartition(partition, partitionPath)) {
        std::cout << "can't save alignment groups: " << partitionPath << std::endl;
        return false;
    }
    std::cout << timingLine("partition saved in ", elapsedMilliseconds() - start) << std::endl;

    // One align subtask per group, each picking its group by subtask index. With no groups, update
    // finds no blocks and goes straight to finalize, which fails with its own message.
    parameters_->addSubtask("align", TaskParams(), static_cast<std::int32_t>(groups.size()), 30);
    parameters_->addSubtask("update", levelParams(0), 1, 70);
    return true;
}

// Aligns one group of cameras and stores it as a block. Tie points are loaded after the cameras,
// and the matches once the alignment has run.
bool JobAlignCameras::align(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    MatchCounts counts;
    if (!readMatchCounts(matchesFile(cacheFolder_), counts)) {
        std::cout << "can't load match counts" << std::endl;
        return false;
    }
    std::set<std::int32_t> keys;
    if (!readPartitionGroup(groupsFile(cacheFolder_, 0), subtaskIndex_, keys)) {
        std::cout << "can't load partition" << std::endl;
        return false;
    }
    const AlignSettings params = alignmentParams(*chunk);
    auto block = std::make_shared<CameraBlock>();
    services_->loadCameras(*block, chunk, keys);
    services_->loadPoints(*block, chunk);
    // A group that does not align still goes on as a block: its cameras stay unaligned.
    services_->align(*block, params, progress);
    services_->loadMatches(*block, chunk, counts, params);
    // The file holds exactly one block. From level 1 on, a group's file may hold several.
    return writeBlock(block, blocksFile(cacheFolder_, 0, subtaskIndex_));
}

// Gives the number of groups at the current level and, above level 0, how many blocks went into
// their merges. Merging groups of 2, 1 and 3 blocks give a groupCount of 3 and 6 entries. At level
// 0 entries stays 0, since nothing has been merged yet.
bool JobAlignCameras::readLevelGroups(std::uint64_t& groupCount, std::uint64_t& entries) const {
    const std::uint64_t level = static_cast<std::uint64_t>(level_);
    const std::string path = groupsFile(cacheFolder_, level);
    entries = 0;
    if (level == 0) {
        std::vector<IndexGroup> groups;
        if (!readGroupPartition(path, groups)) {
            std::cout << "can't load partition: " << path << std::endl;
            return false;
        }
        groupCount = groups.size();
        return true;
    }
    std::vector<MergingGroup> groups;
    if (!readMergingGroups(path, groups)) {
        std::cout << "can't load groups: " << path << std::endl;
        return false;
    }
    groupCount = groups.size();
    for (const MergingGroup& group : groups)
        entries += group.size();
    return true;
}

// Strings the blocks of all groups into one list, group after group, and records for each where it
// came from. If group 0 has one block and group 1 has two, the index becomes (0,0), (1,0), (1,1),
// so block number 2 is the second block of group 1. That running number is what the merging
// entries store. One unreadable file fails the whole level.
bool JobAlignCameras::readLevelBlocks(std::uint64_t groupCount, BlockList& blocks, BlockIndex* index) const {
    const std::uint64_t level = static_cast<std::uint64_t>(level_);
    for (std::uint64_t g = 0; g < groupCount; ++g) {
        const std::string path = blocksFile(cacheFolder_, level, g);
        BlockList groupBlocks;
        if (!readBlocks(path, groupBlocks)) {
            std::cout << "can't load blocks: " << path << std::endl;
            return false;
        }
        for (std::size_t j = 0; j < groupBlocks.size(); ++j) {
            if (index)
                index->emplace_back(static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(j));
            blocks.push_back(std::move(groupBlocks[j]));
        }
    }
    return true;
}

// Decides how the chain goes on: to finalize when merging has stopped paying off, otherwise to a
// round of merges one level up, followed by another update there.
bool JobAlignCameras::update(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    // A report before the blocks are read, before they are grouped and before the index and the
    // groups are written.
    const auto report = [progress](double percent) {
        if (progress)
            progress->progress(percent);
    };
    report(0);
    std::uint64_t groupCount = 0, entries = 0;
    if (!readLevelGroups(groupCount, entries))
        return false;
    BlockList blocks;
    BlockIndex index;
    if (!readLevelBlocks(groupCount, blocks, &index))
        return false;
    report(50);
    // No blocks at level 0, or a level whose merges all failed: nothing left to merge.
    const bool merged = blocks.size() == entries;
    // merged is true when the level gave back as many blocks as it took in. A successful merge
    // yields one block, a failed one returns its inputs: groups of 2, 1 and 2 blocks have 5
    // entries, give 3 blocks if all succeed, 4 if one pair fails and 5 if both do. In that last
    // case clustering again is skipped.
    std::vector<MergingGroup> mergingGroups;
    if (!merged) {
        const CameraAligner settings = groupingSettings(*chunk);
        const AlignSettings params = alignmentParams(*chunk);
        services_->mergingGroups(settings, blocks, mergingGroups, params);
    }
    report(100);
    const std::uint64_t level = static_cast<std::uint64_t>(level_);
    // Written whichever way the chain goes on, though only a merge at the next level reads it;
    // finalize finds its blocks through the groups.
    const std::string indexPath = blockIndexFile(cacheFolder_, level);
    if (!writeBlockIndex(index, indexPath)) {
        std::cout << "can't save block index: " << indexPath << std::endl;
        return false;
    }
    if (merged) {
        parameters_->addSubtask("finalize", levelParams(level_), 1, 95);
        return true;
    }
    // As many groups as blocks means that clustering found nothing to join. As long as each block
    // sits in one group, going on only with fewer groups makes the block count fall at each level
    // or stop the chain, so it ends.
    if (mergingGroups.size() == blocks.size()) {
        parameters_->addSubtask("finalize", levelParams(level_), 1, 5);
        return true;
    }
    std::cout << "scheduled " << mergingGroups.size() << " merging groups" << std::endl;
    // The groups are filed under the level that will merge them, while the blocks they refer to
    // stay under the current level. Merge relies on this shift.
    const std::string groupsPath = groupsFile(cacheFolder_, level + 1);
    const std::int64_t start = elapsedMilliseconds();
    if (!writeMergingGroups(mergingGroups, groupsPath)) {
        std::cout << "can't save merging groups: " << groupsPath << std::endl;
        return false;
    }
    std::cout << timingLine("partition saved in ", elapsedMilliseconds() - start) << std::endl;
    parameters_->addSubtask("merge", levelParams(std::int64_t(level_) + 1),
                            static_cast<std::int32_t>(mergingGroups.size()), 30);
    parameters_->addSubtask("update", levelParams(std::int64_t(level_) + 1), 1, 80);
    return true;
}

// Joins the blocks of one merging group, read from the level below, and files the outcome under
// its own level. A merge that fails numerically is still a successful subtask, since its blocks go
// on unmerged; only files that cannot be read or written make it return false.
bool JobAlignCameras::merge(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    const std::uint64_t level = static_cast<std::uint64_t>(level_);
    const std::string groupsPath = groupsFile(cacheFolder_, level);
    MergingGroup group;
    // Level 0 holds alignment groups, never merging groups.
    if (level == 0 || !readMergingGroup(groupsPath, subtaskIndex_, group)) {
        std::cout << "can't load merging partition: " << groupsPath << std::endl;
        return false;
    }
    // Turns an entry's block number into a file and a position: if entry 2 maps to (1,1), the
    // second block in group 1's file of the level below is read.
    BlockIndex index;
    if (!readBlockIndex(blockIndexFile(cacheFolder_, level - 1), index)) {
        std::cout << "can't load block index" << std::endl;
        return false;
    }
    MatchCounts counts;
    if (!readMatchCounts(matchesFile(cacheFolder_), counts)) {
        std::cout << "can't load match counts" << std::endl;
        return false;
    }

    // The blocks are kept after being joined, because they are the output if the merge fails.
    BlockList loaded;
    for (const MergingEntry& entry : group) {
        // The entry's number comes from a file: it must name a block of the index.
        auto block = std::make_shared<CameraBlock>();
        if (entry.block >= index.size() ||
            !readBlock(blocksFile(cacheFolder_, level - 1, index[entry.block].first),
                       index[entry.block].second, *block)) {
            std::cout << "can't load block" << std::endl;
            return false;
        }
        services_->printStatistics(*block);
        loaded.push_back(std::move(block));
    }

    // Each block is appended with the transform its clustering stored, and the tie points are
    // loaded only when all the cameras are in place.
    auto merged = std::make_shared<CameraBlock>();
    for (std::size_t i = 0; i < group.size(); ++i)
        merged->appendBlock(*loaded[i], group[i].transform);
    services_->loadPoints(*merged, chunk);
    services_->printStatistics(*merged);
    const AlignSettings params = alignmentParams(*chunk);

    BlockList output;
    // Matches are loaded only for a block that adjusted. Either step failing sends the inputs on
    // instead: three blocks then give a file of three, where success gives a file of one. The next
    // update tells the two apart by that count.
    if (services_->adjust(*merged, params, progress) &&
        services_->loadMatches(*merged, chunk, counts, params)) {
        output.push_back(std::move(merged));
    } else {
        std::cout << "merging failed" << std::endl;
        output = std::move(loaded);
    }
    // A file is written in both cases, because readLevelBlocks expects one for each group of the
    // level.
    if (!writeBlocks(output, blocksFile(cacheFolder_, level, subtaskIndex_))) {
        std::cout << "can't save merged blocks" << std::endl;
        return false;
    }
    return true;
}

// Combines the blocks left at the last level into one result and stores it in the chunk. The
// project is saved only at the very end, so each earlier failure leaves it as it was.
bool JobAlignCameras::finalize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    std::uint64_t groupCount = 0, entries = 0;
    if (!readLevelGroups(groupCount, entries))
        return false;
    BlockList blocks;
    if (!readLevelBlocks(groupCount, blocks, nullptr))
        return false;
    const AlignSettings params = alignmentParams(*chunk);

    BlockList kept = blocksToCombine(blocks);
    // No block aligned at all: as the local alignment, the job fails and saves nothing.
    if (kept.empty()) {
        std::cout << "no initial pair found" << std::endl;
        parameters_->setBatchFault("no initial pair found");
        return false;
    }
    {
        // Where the unused part of the progress begins. Each attempt takes half of what is left, 0
        // to 50, then 50 to 75, then 75 to 87.5, so the number of attempts need not be known and
        // the filtering still has a share.
        double s = 0.0;
        std::shared_ptr<CameraBlock> result;
        // Tries to adjust all kept blocks together and drops the last one after each failure.
        // Three blocks allow two attempts, with three and then two blocks. The first block sets
        // the common frame and is never dropped, so the order of kept decides what is given up
        // first.
        while (kept.size() > 1) {
            // Built anew for each attempt, so nothing of a failed adjustment is carried over.
            auto block = std::make_shared<CameraBlock>();
            // Brings each block into the frame of the first: its own transform leads to the shared
            // frame, and the inverse of the first block's leads back from there. The first block
            // gets a plain identity, not the product of its matrix and inverse, which could carry
            // rounding.
            const matrix4d toFirst = invertMatrix4x4(kept[0]->transform.matrix());
            for (std::size_t i = 0; i < kept.size(); ++i) {
                matrix4d T;
                if (i == 0)
                    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
                else
                    T = multiplyMatrix4x4(toFirst, kept[i]->transform.matrix());
                block->appendBlock(*kept[i], T.data());
            }
            services_->loadPoints(*block, chunk);
            services_->printStatistics(*block);
            const double upper = s + (100.0 - s) / 2;
            ProgressCallbackAdaptor part(progress, s, upper, false);
            s = upper;
            if (services_->adjust(*block, params, &part)) {
                result = std::move(block);
                break;
            }
            std::cout << "merging failed" << std::endl;
            kept.pop_back();
        }
        // Reached with exactly one block in kept, either from the start or after the failed
        // attempts. It is used as it is, without another adjustment, but still needs its tie
        // points, which the loop loads only into combined blocks.
        if (!result) {
            result = kept[0];
            services_->loadPoints(*result, chunk);
            services_->printStatistics(*result);
        }

        std::cout << "final block size: " << result->cameras.size() << std::endl;
        // Takes the rest of the progress: 0 to 100 if there was a single block, 50 to 100 if the
        // first attempt succeeded.
        ProgressCallbackAdaptor rest(progress, s, 100.0, false);
        services_->filterPoints(*result, params, &rest);
        // An alignment that lost every camera fails as the local one does, the project unchanged;
        // every node would come to the same end.
        if (!alignsSomeCamera(*result)) {
            std::cout << kNoCameraAligned << std::endl;
            parameters_->setBatchFault(kNoCameraAligned);
            return false;
        }
        // Nothing in the chunk is touched by the result before this point, so the check for
        // aligned cameras has to stay above it and after the filtering, which can still change the
        // outcome.
        services_->applyCameras(*result, chunk);
        services_->applyPoints(*result, chunk);
    }

    chunk->resetRegion();
    // The cache files are no longer needed once the result is in the chunk. This stage's save is
    // the only one in the distributed path, and its outcome is the stage's own.
    parameters_->addSubtask("cleanup", TaskParams(), 1, 1);
    return chunk->save(nullptr);
}

}  // namespace network::jobs
