#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "network/jobs/record_streams.h"
#include "network/network_job.h"
#include "processing/align/camera_aligner.h"
#include "processing/sfm/align_settings.h"
#include "tasks/task_align_cameras.h"

class Chunk;
class ProgressCallback;
struct CameraBlock;

// The camera alignment task spread over processing nodes: groups of cameras aligned apart into
// blocks, the blocks merged level by level, and the survivors combined and written into the
// chunk. The stages hand their results to each other only through the job cache folder
// "<project dir>/.cache/[<batch>/]<chunk>/align".
namespace network::jobs {

// The alignment operations the stages call, in the order the stages call them. The stages only
// decide what is read, written and declared; replacing these lets the stages run on made-up
// blocks.
class CameraAlignmentServices {
public:
    virtual ~CameraAlignmentServices();

    // Whether the chunk's frame has tracks to align with.
    virtual bool hasTiePoints(const std::shared_ptr<Chunk>& chunk);

    // Both report inside their loops, where an abort is heard.
    virtual void countMatches(const CameraAligner& grouping, const std::shared_ptr<Chunk>& chunk,
                              const std::set<std::int32_t>& keys, MatchCounts& counts,
                              ProgressCallback* progress);
    virtual void groupCameras(const CameraAligner& grouping, const std::shared_ptr<Chunk>& chunk,
                              const std::set<std::int32_t>& keys, const MatchCounts& counts,
                              std::vector<std::set<std::int32_t>>& groups, ProgressCallback* progress);
    // Lists of (block number, transform into the group's first block) over blocks; as many
    // groups as blocks means nothing is worth merging.
    virtual void mergingGroups(const CameraAligner& grouping,
                               const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                               std::vector<MergingGroup>& groups, const AlignSettings& settings);
    virtual void loadCameras(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                             const std::set<std::int32_t>& keys);
    virtual void loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk);
    virtual bool align(CameraBlock& block, const AlignSettings& settings, ProgressCallback* progress);
    virtual bool loadMatches(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                             const MatchCounts& counts, const AlignSettings& settings);
    virtual bool adjust(CameraBlock& block, const AlignSettings& settings, ProgressCallback* progress);
    virtual void filterPoints(CameraBlock& block, const AlignSettings& settings, ProgressCallback* progress);
    virtual void applyCameras(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);
    virtual void applyPoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);
    virtual void printStatistics(const CameraBlock& block);
};

// The job of an "AlignCameras" run. Without "network_distribute" it runs the task whole on the
// chunk. Otherwise the subtask names the stage: "initialize" (also an empty name), "align" per
// alignment group, "update" per level, "merge" per merging group of a level, "finalize", and
// "cleanup"; the level comes in the subtask parameter "level" (0 when absent).
class JobAlignCameras : public NetworkJob {
public:
    // Null services are the alignment's own.
    JobAlignCameras(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root,
                    std::shared_ptr<CameraAlignmentServices> services = nullptr);

    bool run(ProgressCallback* progress) override;

    // Writes the match counts and the alignment groups; declares "align" per group, then
    // "update" of level 0. Initialize and update report before each of their steps and before
    // they write, so that an abort heard at any report writes nothing.
    bool initialize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Aligns the subtask's group into the one block of its level-0 stream.
    bool align(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Indexes the blocks of the level and declares the next merge level or finalize.
    bool update(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Merges the subtask's merging group of the level; a merge that fails numerically passes its
    // blocks on unchanged.
    bool merge(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);
    // Combines the blocks of the level, writes the largest result into the chunk and saves.
    bool finalize(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress);

    // The grouping settings of the chunk's enabled cameras under the task's parameters.
    CameraAligner groupingSettings(const Chunk& chunk) const;
    // The block settings of every stage.
    AlignSettings alignmentParams(const Chunk& chunk) const;

    // "<project dir>/.cache/[<batch>/]<chunk>/align" of a project path relative to root (see
    // cacheFolder);
    // with create set, the missing levels are made.
    static bool alignCacheFolder(const std::string& root, const std::string& projectPath,
                                 const std::string& batchKey, std::int32_t chunkKey, bool create,
                                 std::string& folder);
    // The files of the cache folder.
    static std::string matchesFile(const std::string& folder);
    static std::string groupsFile(const std::string& folder, std::uint64_t level);
    static std::string blockIndexFile(const std::string& folder, std::uint64_t level);
    static std::string blocksFile(const std::string& folder, std::uint64_t level, std::uint64_t group);

private:
    // The groups of the level's partition (align0.grp, or the merging groups above), and their
    // entry count at levels above 0; prints the failure line itself.
    bool readLevelGroups(std::uint64_t& groupCount, std::uint64_t& entries) const;
    // The blocks of every group of the level, in group order; prints the failure line itself.
    bool readLevelBlocks(std::uint64_t groupCount, std::vector<std::shared_ptr<CameraBlock>>& blocks,
                         BlockIndex* index) const;

    std::shared_ptr<CameraAlignmentServices> services_;
    TaskAlignCameras alignTask_;
    std::string projectPath_;
    std::string stage_;
    std::string cacheFolder_;
    std::uint64_t subtaskIndex_ = 0;
    std::int32_t level_ = 0;
};

}  // namespace network::jobs
