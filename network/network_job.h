// What the network side shares beyond the line framing: the status names of the control
// protocol, the JSON forms of key sets, the job parameters of one "run" on a node, and the
// jobs that run a task there.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tasks/batch_task_records.h"  // paramsToJson, paramsFromJson: the parameter maps in JSON
#include "tasks/task.h"

class AbstractTask;
class Chunk;
class Photo;
class PhotoLoadWatch;
namespace stage_rules {
struct ScopeCounts;
}
class Frame;
class FrameBase;
class ProgressCallback;
class Workspace;

// Status codes of batches, tasks, task queues and nodes.
enum NetworkStatus : std::int32_t {
    StatusPending = 0,
    StatusInProgress = 1,
    StatusCompleted = 2,
    StatusPaused = 3,
    StatusAborted = 4,
    StatusReady = 5,
};

// The status name ("pending", "inprogress", "completed", "paused", "aborted", "ready"); null for
// any other code.
Json::Value statusToJson(std::int32_t code);
// The code of a status name; 0 for any other text and for a value that is not a string.
std::int32_t statusFromJson(const Json::Value& value);

// Chunk keys as an ascending array of integers.
Json::Value keysToJson(const std::set<std::int32_t>& keys);
// Each element read as unsigned; elements that are no non-negative integer, and a value that is
// no array, are skipped (a peer's wrong types never throw).
std::set<std::int32_t> keysFromJson(const Json::Value& value);
// One [chunk key, frame key] pair per frame, in ascending (chunk, frame) order.
Json::Value frameKeysToJson(const std::map<std::int32_t, std::set<std::int32_t>>& keys);
// Pairs that are no array of two non-negative integers are skipped.
std::map<std::int32_t, std::set<std::int32_t>> frameKeysFromJson(const Json::Value& value);

// A follow-up stage a job declares: its name and parameters, its number of work items and the
// share, in percent, of the declaring item's progress that the stage takes over.
struct SubtaskSpec {
    std::string name;
    TaskParams params;
    std::int32_t size = 0;
    double duration = 0.0;
};

// The job of one "run" message on a node, shared by the job and the thread that runs it.
class NetworkJobParams {
public:
    std::string path() const { return path_; }
    std::string taskName() const { return taskName_; }
    TaskParams taskParams() const { return taskParams_; }
    std::int32_t chunk() const { return chunk_; }
    std::int32_t frame() const { return frame_; }
    // The batch's own cache key (see network::validBatchKey); empty from servers that send none,
    // whose jobs keep the cache layout without it.
    const std::string& batch() const { return batch_; }
    void setBatch(const std::string& key) { batch_ = key; }
    void setPath(const std::string& path) { path_ = path; }
    void setChunk(std::int32_t key) { chunk_ = key; }
    void setFrame(std::int32_t key) { frame_ = key; }

    void setTask(const std::string& name, const TaskParams& params);
    void setSubtask(const std::string& name, const TaskParams& params, std::uint64_t index,
                    std::uint64_t size);
    std::string subtaskName() const { return subtaskName_; }
    TaskParams subtaskParams() const { return subtaskParams_; }
    std::uint64_t subtaskIndex() const { return subtaskIndex_; }
    std::uint64_t subtaskSize() const { return subtaskSize_; }

    // Appends a follow-up stage, sent back in "finished".
    void addSubtask(const std::string& name, const TaskParams& params, std::int32_t size, double duration);
    const std::vector<SubtaskSpec>& subtasks() const { return subtasks_; }

    // Marks a failure that lies with the batch, not with the node: its project missing, no
    // regular file, unreadable or outside the root, its chunk or frame absent, its parameters
    // refused. Every node would fail the same way, so the server counts it against none. The
    // reason, when given, is the one the node reports.
    // everywhere: the fault is decided by the project's files and the record alone (a refusal
    // the task noted with network_paths::noteSameOnEveryNode), so the item fails at once rather
    // than on another node first.
    void setBatchFault(const std::string& reason = std::string(), bool everywhere = false) {
        batchFault_ = true;
        batchFaultReason_ = reason;
        everywhere_ = everywhere;
    }
    bool batchFault() const { return batchFault_; }
    bool batchFaultEverywhere() const { return batchFault_ && everywhere_; }
    const std::string& batchFaultReason() const { return batchFaultReason_; }

    // A photo the job went on without, as the local run of its task does (matching leaves out
    // a photo it cannot read): the line naming it, sent back in "finished" so that the batch's
    // status names it. Each line once, the first kMaxPhotosLeftOut; photosLeftOutMore counts
    // the lines past them.
    static constexpr std::size_t kMaxPhotosLeftOut = 64;
    void notePhotoLeftOut(const std::string& line);
    const std::vector<std::string>& photosLeftOut() const { return photosLeftOut_; }
    std::uint64_t photosLeftOutMore() const { return photosLeftOutMore_; }

private:
    std::string path_;
    std::string batch_;
    std::int32_t chunk_ = -1;
    std::int32_t frame_ = -1;
    std::string taskName_;
    TaskParams taskParams_;
    std::string subtaskName_;
    std::uint64_t subtaskIndex_ = 0;
    std::uint64_t subtaskSize_ = 0;
    TaskParams subtaskParams_;
    std::vector<SubtaskSpec> subtasks_;
    bool batchFault_ = false;
    bool everywhere_ = false;
    std::string batchFaultReason_;
    std::vector<std::string> photosLeftOut_;
    std::uint64_t photosLeftOutMore_ = 0;
};

namespace network {

// The project path of a request or job inside root, canonical (symbolic links resolved, so no
// link may lead out). False, leaving resolved empty, for an empty path, an absolute one, one
// with a ".." step, or one whose canonical form is not below the canonical root. Backslashes
// count as separators. The file itself need not exist.
bool resolveUnderRoot(const std::string& root, const std::string& path, std::string& resolved);

// The cameras of the scope's chunk in the project at path under root, as the stage rules take
// them (BatchQueue::setScopeCounter): read without opening the project, its document and chunk
// files at most kMaxCountedFileBytes each. False for a path that resolveUnderRoot refuses, no
// ".lkx" regular file, or files that cannot be read so (countUnpackedChunkCameras). The chunk's
// region, framed as the tiled export frames it, is placed too when its placement reads
// (readUnpackedChunkPlacement) and the region is a finite box.
// Places the chunk's region in counts: the box of its corners in the tiled export's frame
// (tileExportFrame), which holds every point of the region; nothing for a null region, one whose
// axes are degenerate or corners that are not finite.
void placeScopeRegion(const FrameBase& chunk, stage_rules::ScopeCounts& counts);
constexpr std::uint64_t kMaxCountedFileBytes = std::uint64_t(64) << 20;
bool countScopeCameras(const std::string& root, const std::string& path, std::int32_t chunk,
                       stage_rules::ScopeCounts& counts);

// A batch's cache key names a folder below the project's ".cache": 1 to kMaxBatchKeyBytes
// letters, digits and '-', so that no key can step out of it or name another batch's folder.
constexpr std::size_t kMaxBatchKeyBytes = 64;
bool validBatchKey(const std::string& key);

// The line that names a photo whose file cannot be read: "can't load photo: <path> (<reason>)",
// the reason photoProblem's ("no such file", "Permission denied", "not an image file", ...), or,
// when the header reads, "image data can't be decoded" or "image data damaged: <n> of <height>
// rows decode" for pixels that do not decode (a truncated file; they are decoded once more to
// tell). Every node would fail on it alike, so a job that fails on it fails for its batch. Empty
// when the whole photo reads now: a load of it that failed lay with this node (memory, a passing
// error).
std::string unreadablePhotoLine(const Photo* photo);
// unreadablePhotoLine of the first photo the watch noted that still cannot be read; empty when
// each reads now or none was noted.
std::string unreadablePhotoLine(const PhotoLoadWatch& watch);

// Why a task record of "createBatch" is refused; empty when it is taken. A name no task has
// ("No such task: <name>"), a parameter whose value is of another type than the task's field
// ("Parameter \"<name>\" refused: not an integer", "not a number", "not a text", "not a list
// of integers", "not a list of numbers") or out of the range the task takes (the nodes' own
// check, checkTaskParams) would only fail on every node; so would a frame task given "chunks"
// ("<name> runs on frames: give [chunk, frame] pairs in \"frames\", not \"chunks\""). A parameter
// the task does not have ("Parameter \"<name>\" refused: <task> has no such parameter": a typo,
// or text the batch would only carry) and a text longer than kMaxParamTextBytes are refused too.
// Register the import and export tasks first (registerNodeTasks).
std::string checkBatchTask(const BatchTaskSpec& spec);
// What a task record's JSON parameters hold that their conversion to a map would change, checked
// before it: a null ("Parameter \"<name>\" refused: null is no value", which would be skipped and
// the default run) and a boolean for a parameter that is no flag ("... true is not an integer",
// which would read as 1). Empty when none; parameters of an unknown task are left to checkBatchTask.
std::string checkBatchParamsJson(const std::string& taskName, const Json::Value& params);
// The longest text parameter: 64 KiB, sixteen of the longest paths (a list of them, joined),
// where a task's texts are paths, names and formats.
constexpr std::size_t kMaxParamTextBytes = std::size_t(64) << 10;

}  // namespace network

// A job that runs on a node. This base is the generic job: it runs its task whole on the scope
// the parameters name, on a freshly opened copy of the project, and saves that scope when the
// task succeeded.
class NetworkJob {
public:
    NetworkJob(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<NetworkJobParams>& parameters,
               const std::string& root);
    virtual ~NetworkJob();

    // True when the work of this "run" succeeded. The project path must stay inside root and
    // name an unpacked project (".lkx"); a missing chunk or frame prints "chunk <key> not found"
    // or "frame <key> not found" (the key as unsigned). Exceptions of the task (aborted among
    // them) pass to the caller.
    virtual bool run(ProgressCallback* progress);

protected:
    // The job's project resolved under root and opened into workspace; project receives its
    // path. False, with its line, for a path outside root ("project path outside the root
    // folder: <path>"), a project that is not unpacked ("can't open project: <path>": an
    // archive would be read whole and written back by every node), one that is missing
    // ("project not found: <path>") or no regular file ("project is not a file: <path>": a
    // pipe or device would block the reader or feed it without end), or one that does not
    // open. Each failure is the batch's (NetworkJobParams::setBatchFault).
    bool openProject(std::shared_ptr<Workspace>& workspace, std::string& project) const;
    // The chunk and frame the parameters name; null, with "chunk <key> not found" or "frame
    // <key> not found" (the key as unsigned) and the batch's fault, when there is none.
    std::shared_ptr<Chunk> jobChunk(const Workspace& workspace) const;
    std::shared_ptr<Frame> jobFrame(const Chunk& chunk) const;
    // decodeParamsOrRefuse of the task's parameters; a refusal is the batch's fault.
    bool decodeParams(AbstractTask& task) const;
    // The result of the task's own run (applyToDocument, applyToChunk, applyToFrame) on the
    // scope. A task that returns false has refused what the project or its parameters give it
    // (no dense cloud, no model, a format or an output path it cannot write), with its line:
    // every node would fail it alike, so it is the batch's fault, with the path refusal of the
    // parameters as its reason where there was one (the lines the task printed after it say
    // less). Memory, devices and stops throw and stay the node's.
    bool taskRan(bool ok) const;
    // A stage of a staged job that ended: when it failed after a file of the project did not
    // load (takeFileRefusal) and no fault was set, the batch's fault with that line, since every
    // node reads the same file; ok as given.
    bool stageRan(bool ok) const;

    std::shared_ptr<NetworkJobParams> parameters_;
    std::shared_ptr<AbstractTask> task_;
    std::string root_;
};

// Fills the task factory's rows of the import and export tasks, so that a node makes by name
// every task a command can send it; the processing tasks' rows are filled already. For
// start-up, before jobs run; calling it again changes nothing.
void registerNodeTasks();

// The job for the parameters' task name: the staged job of photo matching, camera alignment,
// the dense cloud or the tiled model export, or the generic job over the task of that name;
// empty when no task has the name.
std::shared_ptr<NetworkJob> createNetworkJob(const std::shared_ptr<NetworkJobParams>& parameters,
                                             const std::string& root);
