#include "network/stage_rules.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "exports/export_tasks.h"
#include "exports/tiled_model/tile_grid.h"
#include "network/jobs/tiled_export_job.h"
#include "tasks/task_factory.h"

namespace stage_rules {

namespace {

using Sequence = std::vector<std::string>;

struct JobRule {
    // Per declaring stage ("" for the planning item), the sequences it may declare.
    std::map<std::string, std::vector<Sequence>> declares;
    // Stages of exactly one item.
    std::set<std::string> single;
    // Pairs of stages declared together with the same number of items.
    std::vector<std::pair<std::string, std::string>> sameSize;
};

// As the jobs declare them (photo_matching_job, camera_alignment_job, dense_cloud_job,
// tiled_export_job): a change there is a change here.
const std::map<std::string, JobRule>& rules() {
    static const std::map<std::string, JobRule> table = {
        {"MatchPhotos",
         {{{"", {{"detect", "prematch", "select"}, {"detect", "match", "finalize"}}},
           {"select", {{"match", "finalize"}}},
           {"finalize", {{"cleanup"}}}},
          {"select", "finalize", "cleanup"},
          {}}},
        {"AlignCameras",
         {{{"", {{"align", "update"}}},
           {"update", {{"finalize"}, {"merge", "update"}}},
           {"finalize", {{"cleanup"}}}},
          {"update", "finalize", "cleanup"},
          {}}},
        {"BuildDenseCloud",
         {{{"", {{"buildDepthMaps", "finalizeDepthMaps"}}},
           {"finalizeDepthMaps", {{"initializeDenseCloud"}}},
           {"initializeDenseCloud",
            {{"filterDepthMaps", "buildDenseCloud", "finalizeDenseCloud"},
             {"buildDenseCloud", "finalizeDenseCloud"}}},
           {"finalizeDenseCloud", {{"cleanup"}}}},
          {"finalizeDepthMaps", "initializeDenseCloud", "finalizeDenseCloud", "cleanup"},
          {}}},
        {"ExportModelTiles",
         {{{"",
            {{"downscale", "buildModelBlock", "buildTextureBlock", "finalize"},
             {"buildModelBlock", "buildTextureBlock", "finalize"},
             {"downscale", "finalize"},
             {"finalize"}}},
           {"finalize", {{"cleanup"}}}},
          {"finalize", "cleanup"},
          {{"buildModelBlock", "buildTextureBlock"}}}},
    };
    return table;
}

// The jobs cut photos and pairs into at most this many groups (partitionIndices, partitionPairs,
// groupCamerasSpatially, the tiled export's partitionCameras).
constexpr std::uint64_t kMaxGroups = 100;

// ceil(count / size) groups, at most kMaxGroups.
std::uint64_t groupsOf(std::uint64_t count, std::uint64_t size) {
    return std::min<std::uint64_t>(count / size + (count % size != 0), kMaxGroups);
}

// The tiled export's block stages, which the cameras do not bound.
bool blockStage(const std::string& taskName, const std::string& stage) {
    return taskName == "ExportModelTiles" && (stage == "buildModelBlock" || stage == "buildTextureBlock");
}

std::string joined(const std::vector<SubtaskSpec>& subtasks) {
    std::string text;
    for (const SubtaskSpec& spec : subtasks)
        text += (text.empty() ? "" : ", ") + spec.name;
    return text;
}

}  // namespace

void boundBlocks(const std::string& taskName, const TaskParams& params, ScopeCounts& counts) {
    if (taskName != "ExportModelTiles" || !counts.placed)
        return;
    TaskExportModelTiles task;
    task.decodeParams(params);
    // A pixel size of 0 comes from the dense cloud's resolution, which the server does not read.
    if (task.pixel_size == 0)
        return;
    TiledModelExporter exporter;
    exporter.lod_type = task.lod_type;
    exporter.tile_size = task.tile_size;
    exporter.build_lod = task.build_lod;
    // The job's export box: the points' box, a tenth wider on each side.
    box3d box;
    for (int a = 0; a < 3; ++a) {
        const double d = counts.regionBox.max[a] - counts.regionBox.min[a];
        box.min[a] = -0.1 * d;
        box.max[a] = d + 0.1 * d;
    }
    counts.blocks = countTileBlocks(exporter, box, task.pixel_size);
}

bool hasRule(const std::string& taskName) {
    return rules().count(taskName) != 0;
}

std::uint64_t maxItems(const std::string& taskName, const std::string& stage, const ScopeCounts& counts) {
    constexpr std::uint64_t kNone = UINT64_MAX;
    const std::uint64_t n = counts.cameras;
    // All pairs of the photos; pair selection only ever picks fewer. 2^32 cameras at most fit.
    const std::uint64_t pairs = n < (std::uint64_t(1) << 32) ? n * (n - (n != 0)) / 2 : kNone;
    if (taskName == "MatchPhotos") {
        // Photos per detection group, pairs per prematching and matching group (four groups'
        // worth of pairs per group, as partitionPairs makes them).
        if (stage == "detect")
            return counts.known ? groupsOf(n, 20) : kMaxGroups;
        if (stage == "prematch")
            return counts.known ? groupsOf(pairs, 4 * 500) : kMaxGroups;
        if (stage == "match")
            return counts.known ? groupsOf(pairs, 4 * 20) : kMaxGroups;
    } else if (taskName == "AlignCameras") {
        // Groups of cameras, and merges of fewer blocks than there were groups: one camera
        // each at most; without the count, the cap every group stage has then.
        if (stage == "align" || stage == "merge")
            return counts.known ? n : kMaxGroups;
    } else if (taskName == "BuildDenseCloud") {
        // Depth map groups of 20 cameras; one group takes the items of cameras the frame lacks.
        if (stage == "buildDepthMaps")
            return counts.known ? std::max<std::uint64_t>(groupsOf(n, 20), 1) : kMaxGroups;
        if (stage == "filterDepthMaps")
            return counts.known ? groupsOf(n, 20) : kMaxGroups;
    } else if (taskName == "ExportModelTiles") {
        if (stage == "downscale")
            return counts.known ? groupsOf(n, 20) : kMaxGroups;
        // The blocks follow the model's extent, which the region holds; else the job's cap.
        if (blockStage(taskName, stage))
            return std::min(counts.blocks, network::jobs::tiles::kMaxBlocks);
    }
    return kNone;
}

std::string check(const std::string& taskName, const std::string& declaringStage,
                  const std::vector<SubtaskSpec>& subtasks, const ScopeCounts& counts) {
    if (subtasks.empty())
        return std::string();
    const auto rule = rules().find(taskName);
    const std::string stage = declaringStage.empty() ? std::string("initialize") : declaringStage;
    // A task of one item: whatever it declares would only be held, never run by its job.
    if (rule == rules().end())
        return createTask(taskName) ? taskName + " declares no stages " + joined(subtasks) + " after " + stage
                                    : std::string();
    const auto declares = rule->second.declares.find(declaringStage);
    bool known = false;
    if (declares != rule->second.declares.end())
        for (const Sequence& sequence : declares->second) {
            known = sequence.size() == subtasks.size();
            for (std::size_t i = 0; known && i < sequence.size(); ++i)
                known = sequence[i] == subtasks[i].name;
            if (known)
                break;
        }
    if (!known)
        return taskName + " declares no stages " + joined(subtasks) + " after " + stage;
    for (const SubtaskSpec& spec : subtasks)
        if (rule->second.single.count(spec.name) && spec.size != 1)
            return taskName + " runs " + spec.name + " as one item, not " + std::to_string(spec.size);
    for (const SubtaskSpec& spec : subtasks) {
        const std::uint64_t most = maxItems(taskName, spec.name, counts);
        if (spec.size >= 0 && static_cast<std::uint64_t>(spec.size) > most)
            return taskName + " runs at most " + std::to_string(most) + " " + spec.name + " items" +
                   (blockStage(taskName, spec.name)
                        ? (most == counts.blocks ? std::string(" for the chunk's region") : std::string())
                    : counts.known ? " for " + std::to_string(counts.cameras) + " cameras"
                                   : std::string()) +
                   ", not " + std::to_string(spec.size);
    }
    for (const auto& pair : rule->second.sameSize) {
        const SubtaskSpec* first = nullptr;
        const SubtaskSpec* second = nullptr;
        for (const SubtaskSpec& spec : subtasks) {
            if (spec.name == pair.first)
                first = &spec;
            if (spec.name == pair.second)
                second = &spec;
        }
        if (first && second && first->size != second->size)
            return taskName + " runs as many " + pair.second + " items as " + pair.first + " items, not " +
                   std::to_string(second->size) + " and " + std::to_string(first->size);
    }
    return std::string();
}

}  // namespace stage_rules
