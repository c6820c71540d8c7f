// The server's queue of network batches: batches of tasks run one after the other, each task
// one task queue per scope, and the scheduling that hands their work items to idle nodes.
// Everything lives in the server's memory only.
//
// Lock order, outermost first: the queue's lock, the batch lock, the task lock, the task-queue
// lock (all re-entrant; the last three shared by every object of their class). Calls from an
// inner object to its owner release the inner lock first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "network/network_job.h"
#include "network/stage_rules.h"
#include "network/task_queue.h"
#include "network/task_status.h"
#include "tasks/batch_task_records.h"
#include "tasks/task.h"

class Batch;
class BatchQueue;

// What a node tells of itself, and when it was last heard from.
struct NodeInfo {
    // As the node reports them; empty (0) until it has.
    std::string hostName;
    std::string version;
    std::uint32_t cores = 0;
    // Seconds since the node's last message (or its connection); negative when unknown.
    double secondsSinceContact = -1.0;
};

// The queue's view of a processing node.
class Node {
public:
    virtual ~Node();
    virtual bool isIdle() = 0;
    // True when the node took the item.
    virtual bool startWorkItem(const std::shared_ptr<Workitem>& item) = 0;
    virtual bool abort() = 0;
    // Empty when idle.
    virtual std::shared_ptr<Workitem> currentItem() = 0;
    virtual std::string hostName() = 0;
    virtual NodeInfo info() { return NodeInfo(); }
    // The batch of the project path ended without finishing (aborted, or failed for good): the
    // node is to remove the batch's cache folder, after stopping an item of it. Nodes share the
    // root, but a node may lack the project, so every node is asked; the base does nothing.
    virtual void clearBatch(const std::string& path, const std::string& cacheKey);

    std::int32_t id() const { return id_.load(); }
    void setId(std::int32_t id) { id_.store(id); }
    bool isPaused() const { return paused_.load(); }
    void setPaused(bool paused) { paused_.store(paused); }

    // A node set aside gets no items until it is cleared; the reason is shown in its status.
    // Empty when the node takes items.
    std::string setAsideReason() const;
    bool isSetAside() const;
    void setAside(const std::string& reason);
    void clearSetAside();
    // A node whose failures since its last success span kSetAsideBatches batches, or number
    // kSetAsideFailures items, is broken for this farm (a root without the projects, a full
    // disk) rather than unlucky with one item: it is set aside so that good nodes get the
    // work. The last usable node is never set aside: it would leave the batches waiting for
    // ever instead of failing. recordFailure returns true when it set the node aside.
    static constexpr std::size_t kSetAsideBatches = 2;
    static constexpr std::uint32_t kSetAsideFailures = 3;
    bool recordFailure(std::int32_t batchId, bool othersUsable);
    void recordSuccess();

private:
    std::atomic<std::int32_t> id_{-1};
    std::atomic<bool> paused_{false};
    mutable std::mutex aside_;
    std::string asideReason_;
    std::set<std::int32_t> failedBatches_;
    std::uint32_t failuresInRow_ = 0;
};

// The photos a job went on without: the lines naming the first of them, and how many more.
struct PhotosLeftOut {
    std::vector<std::string> lines;
    std::uint64_t more = 0;
};

// The last failed item of a task: its stage, the node's reason and the node.
struct TaskFailure {
    std::string stage;
    std::string reason;
    std::string node;
};

struct TaskSnapshot {
    std::string name;
    TaskParams params;
    std::int32_t status = 0;
    double progress = 0.0;
    std::uint64_t nodesWaiting = 0;
    std::uint64_t nodesActive = 0;
    std::uint64_t nodesFailed = 0;
    double timeElapsed = 0.0;
    double timeLeft = 0.0;
    std::uint64_t itemsTotal = 0;
    std::uint64_t itemsDone = 0;
    // The stage of the first scope still at work; hasStage false when none is.
    bool hasStage = false;
    TaskQueue::Stage stage;
    // The last item that failed, retried or not; hasFailure false while none has.
    bool hasFailure = false;
    TaskFailure lastFailure;
    // Set once the task failed for good, with the queue's message.
    bool failed = false;
    std::string failMessage;
    // The photos its jobs went on without, each named once, in the order they were told, and
    // the count of those past Task::kMaxPhotosLeftOut.
    std::vector<std::string> photosLeftOut;
    std::uint64_t photosLeftOutMore = 0;
};

struct BatchSnapshot {
    std::string path;
    std::int32_t status = 0;
    std::int32_t priority = 0;
    std::vector<TaskSnapshot> tasks;
};

// One processing operation of a batch over its scopes. status holds the state, the progress in
// percent and the counters of work items waiting, run by nodes and given back unfinished.
class Task {
public:
    // A task with no batch and no queues (for status bookkeeping alone).
    Task() = default;
    // The task of a record: one queue per chunk key, then per (chunk, frame) pair, in ascending
    // order; one document-wide queue when the record names neither.
    Task(Batch* batch, const BatchTaskSpec& spec);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    TaskStatus status;

    // A copy of the state, progress and counters, taken under the given lock.
    TaskStatus statusSnapshot(std::mutex& queueLock) const;

    // Recomputes under the task lock; a changed status updates the batch.
    void update();
    // Runs the scheduling pass of the batch's queue.
    void reschedule();
    void abort();
    // An item failed for good: prints the message and aborts the batch (or the task alone).
    // Once only: a task that failed already keeps its first message.
    void failWith(const std::string& message);
    // An item came back failed from a node; kept for the status.
    void noteFailure(const TaskFailure& failure);
    // Photos an item's job went on without (its node's lines naming them, and the count past
    // them), for the status: each line once, the first kMaxPhotosLeftOut of the task's; those
    // past them are counted, each once as far as kMaxCountedLeftOut of them go.
    static constexpr std::size_t kMaxPhotosLeftOut = 64;
    static constexpr std::size_t kMaxCountedLeftOut = std::size_t(1) << 16;
    void notePhotosLeftOut(const std::vector<std::string>& lines, std::uint64_t more = 0);
    std::shared_ptr<Workitem> nextWorkItem();
    // Task lock held.
    void recompute();
    TaskSnapshot snapshot() const;

    Batch* batch() const { return batch_; }
    const std::string& name() const { return name_; }
    const TaskParams& params() const { return params_; }
    const std::vector<std::shared_ptr<TaskQueue>>& queues() const { return queues_; }
    std::int32_t state() const;
    std::uint64_t itemsTotal() const;
    std::uint64_t itemsDone() const;

    // The process-wide lock of all tasks.
    static Mutex& lock();

private:
    double elapsedSeconds() const;

    Batch* batch_ = nullptr;
    std::string name_;
    TaskParams params_;
    std::uint64_t itemsTotal_ = 0;
    std::uint64_t itemsDone_ = 0;
    double estimatedTime_ = 0.0;
    double elapsedTime_ = 0.0;
    std::chrono::steady_clock::time_point start_;
    bool running_ = false;
    bool aborted_ = false;
    bool hasFailure_ = false;
    TaskFailure lastFailure_;
    bool failed_ = false;
    std::string failMessage_;
    std::vector<std::string> photosLeftOut_;
    std::uint64_t photosLeftOutMore_ = 0;
    // Hashes of the lines counted past the kept ones.
    std::set<std::size_t> countedLeftOut_;
    std::vector<std::shared_ptr<TaskQueue>> queues_;
};

class Batch {
public:
    // cacheKey empty: "<id>" alone. owner names the client that made it (its address; empty for
    // the server's own callers), whose share of the queue's totals it counts in.
    Batch(BatchQueue* queue, std::int32_t id, const std::string& path, const std::string& cacheKey = {},
          const std::string& owner = {});
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    std::int32_t id() const { return id_; }
    // The name of the batch's folder below the project's ".cache", unique across the server's
    // restarts (BatchQueue::sessionKey, then the id), so that no batch finds another's files.
    const std::string& cacheKey() const { return cacheKey_; }
    const std::string& path() const { return path_; }
    const std::string& owner() const { return owner_; }
    // When it was made, for a refusal that names it.
    std::chrono::system_clock::time_point created() const { return created_; }
    // Set while the batch is open, cleared once the queue closed it (completed or aborted): a
    // connection holding it (NetworkServer::Session::holdWork) is at work until then.
    std::weak_ptr<const std::atomic<bool>> openFlag() const { return open_; }
    std::int32_t status() const;
    std::int32_t priority() const;
    // Takes effect at the next scheduling pass.
    void setPriority(std::int32_t priority);
    bool isPaused() const;
    std::uint64_t currentTask() const;
    std::vector<std::shared_ptr<Task>> tasks() const;

    bool isAborted() const;
    // Always true. Running items go on when paused (the batch is pausing until they end); an
    // aborted batch hands out nothing again and becomes 4 once its running items come back (2
    // when they ended the work of every task, only the removal of their cache left).
    bool pause();
    bool resume();
    // False, changing nothing, for a completed batch; true otherwise (also when aborted before).
    bool abort();
    BatchSnapshot snapshot() const;
    void addTask(const BatchTaskSpec& spec);

    // Nodes that failed an item of this batch for a cause of the batch's own (its project
    // missing, say): noteFault returns how many different nodes have said so; takeFaultReporters
    // hands them over and forgets them.
    std::size_t noteFault(std::int32_t node);
    std::set<std::int32_t> takeFaultReporters();

    // A changed status closes finished batches of the queue.
    void update();
    // Batch lock held.
    void updateStatus();
    std::shared_ptr<Workitem> nextWorkItem();
    BatchQueue* queue() const { return queue_; }

    // The process-wide lock of all batches.
    static Mutex& lock();

private:
    // The queue closes it.
    friend class BatchQueue;

    BatchQueue* queue_;
    std::int32_t id_;
    std::string path_;
    std::string cacheKey_;
    std::string owner_;
    std::chrono::system_clock::time_point created_ = std::chrono::system_clock::now();
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    // What it counts in the queue's totals, fixed when it is made.
    std::size_t paramBytes_ = 0;
    std::size_t scopes_ = 0;
    std::int32_t status_ = 0;
    std::int32_t priority_ = 0;
    bool paused_ = true;
    bool aborted_ = false;
    // Aborted: every node is asked to remove its cache as the queue closes it.
    bool clearOnClose_ = false;
    std::uint64_t currentTask_ = 0;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::set<std::int32_t> faultReporters_;
};

class BatchQueue {
public:
    // The batches get ids from firstBatchId on, one apart.
    explicit BatchQueue(std::int32_t firstBatchId = 0);
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;

    // Whether a batch fault's reason is one every node would meet (a file of the project read and
    // found damaged, parameters refused), so that no second node need confirm it.
    static bool sameOnEveryNode(const std::string& reason);

    // The form under which a project path names its batch: "." and ".." parts and doubled
    // separators resolved, so that "p/a.lkx", "./p/a.lkx" and "p//x/../a.lkx" are one project.
    // Lexical: without a root (setProjectRoot) there is nothing to resolve links against.
    static std::string projectKey(const std::string& path);
    // The nodes' root, when the server has it: a batch's path is then resolved under it as the
    // system resolves it (links followed, dangling ones too, ".." taken after them) and named by
    // its canonical form relative to the root, so that a link inside the root and its target, a
    // path through ".." or an absolute one inside the root are one project. The steps that don't
    // exist yet are kept as spelled. Set before the first batch.
    void setProjectRoot(const std::string& root) { projectRoot_ = root; }
    // The key of path (projectKey without a root, else its resolved form relative to the root);
    // false, with why set, when it resolves out of the root (a link or ".." leading out), to the
    // root itself, or not at all (a loop of links, a folder that can't be read).
    bool keyOf(const std::string& path, std::string& key, std::string* why = nullptr) const;
    // A first id from the clock: the half seconds of the system clock since 2026-01-01 UTC. A
    // run's ids stay below its successor's first as long as it made fewer than two batches a
    // second on average; 16 million ids fit above the first until 2059.
    static std::int32_t firstIdNow();
    // The first id of a run whose predecessor stored reservedEnd (see setIdStore): the larger
    // of it and firstIdNow, so that ids never repeat across restarts at any rate, and still
    // grow with the clock when the stored value was lost.
    static std::int32_t firstIdAfter(std::int32_t reservedEnd);
    // Ids are reserved in blocks of kIdBlock: before the first id of a block is given, the store
    // is called with the block's end (one past its last id), and a server killed at any moment
    // has stored an end past every id it gave. A store that fails is reported once; ids then
    // rest on the clock alone. Set before the first batch.
    static constexpr std::int32_t kIdBlock = 256;
    void setIdStore(std::function<bool(std::int32_t reservedEnd)> store);
    // Counts the cameras of a scope for the stage rules, and places its chunk's region: the
    // batch's project path (projectKey form), the chunk and frame keys (-1 for none); false when
    // it cannot. The program that has the projects' root passes one in
    // (network::countScopeCameras); without it only the jobs' own caps on groups and blocks and
    // the queue's bounds hold what nodes declare. Set before the first
    // batch; it is called without the queue's locks, once per planning reply.
    using ScopeCounter = std::function<bool(const std::string& path, std::int32_t chunk, std::int32_t frame,
                                            stage_rules::ScopeCounts& counts)>;
    void setScopeCounter(ScopeCounter counter) { scopeCounter_ = std::move(counter); }
    // The counter's counts; known false without one or when it failed.
    stage_rules::ScopeCounts countScope(const std::string& path, std::int32_t chunk,
                                        std::int32_t frame) const;
    // Null when an open batch of the path (by projectKey) is neither completed nor aborted, and
    // when the batch would pass kMaxOpenBatches, kMaxOpenScopes or kMaxHeldParamBytes, or its
    // owner's share of one of them (the reason then in refusal and on the console). The batch
    // carries the path in that form. It starts paused; nothing is scheduled. A batch without
    // tasks is completed at once and so blocks no later batch of its path, nor counts against
    // the bounds.
    //
    // A client's share (owner not empty: its address): of each total less its reserve (an
    // eighth, kReserveFraction), at most half of what the other clients leave free, so that
    // however much one client makes, the room left is never less than what it holds; and at
    // least a slice (a sixteenth, kReserveSlices) of what the other clients leave of the
    // reserve, one at least for a client holding nothing; a client holding some takes its slice
    // only of what is left above the reserve's lower half, which newcomers alone reach. The
    // slices shrink as clients take them, and some hundred and fifteen clients filling their
    // shares of batches in turn still leave a newcomer room.
    // The server's own callers (owner empty) are held to the totals alone.
    std::shared_ptr<Batch> createBatch(const std::string& path, const std::vector<BatchTaskSpec>& tasks,
                                       std::string* refusal = nullptr, const std::string& owner = {});
    // The most batches open (neither completed nor aborted) at once: 1024, far beyond the
    // projects a farm works on, each with its queue of steps.
    static constexpr std::size_t kMaxOpenBatches = 1024;
    // The part of each total no client's share of the rest reaches, and the fraction of what is
    // left of it a client may hold in place of its share: of 1024 batches 128, at most 8 a client.
    static constexpr std::size_t kReserveFraction = 8;
    static constexpr std::size_t kReserveSlices = 16;
    // The most scopes (task queues) of all open batches together: 65,536, four batches at the
    // control server's bound per batch, about 30 MB. A batch past it is refused until others
    // have finished.
    static constexpr std::size_t kMaxOpenScopes = 65536;
    // The most parameter bytes the open batches carry together: 64 MiB, counting each text's
    // bytes, each number as 8 and each name's bytes. A batch past it is refused until others
    // have closed, so that batches of long texts cannot take the server's memory however many a
    // client makes. What a batch holds is given back when it closes.
    static constexpr std::size_t kMaxHeldParamBytes = std::size_t(64) << 20;
    // Those bytes of the open batches.
    std::size_t heldParamBytes();
    // The most parameter bytes the closed batches kept for their status carry: 64 MiB. Past it,
    // as past kMaxClosedBatches, a closed batch of the owner keeping the most is forgotten (its
    // oldest), so one client's results never push another's out.
    static constexpr std::size_t kMaxKeptParamBytes = std::size_t(64) << 20;
    // Those bytes of the closed batches kept.
    std::size_t keptParamBytes();
    // By projectKey.
    std::shared_ptr<Batch> findBatch(const std::string& path);
    // Open batches first, then closed ones.
    std::shared_ptr<Batch> batchById(std::int32_t id);
    // The most closed batches kept for their status: 1024, a day of a busy farm's batches,
    // within a few MB of memory. Past it the oldest of the owner keeping the most is forgotten.
    static constexpr std::size_t kMaxClosedBatches = 1024;
    // Whether the id was given by this queue to a batch since forgotten.
    bool isForgotten(std::int32_t id);
    std::shared_ptr<Node> nodeById(std::int32_t id);
    // Copies of the open batches and of the nodes.
    std::vector<std::shared_ptr<Batch>> batches();
    std::vector<std::shared_ptr<Node>> nodes();
    void addNode(const std::shared_ptr<Node>& node);
    void removeNode(const std::shared_ptr<Node>& node);
    // Whether a node other than this one is neither paused nor set aside.
    bool othersUsable(const Node& node);
    // The node's item (no longer its current one) failed for a cause of its batch: a project
    // that is missing, no regular file, unreadable or outside the root, a scope or parameters
    // it refused. That counts against no node. The batch fails with the reason once a second
    // node says the same, at once when no other node could try or the reason is one every node
    // meets (everywhere, the node's typed mark, or sameOnEveryNode); until then the item goes to
    // another node first. The photos the failed job left out are the task's once it fails.
    void failedByBatch(Node& node, const std::shared_ptr<Workitem>& item, const std::string& reason,
                       const PhotosLeftOut& photosLeftOut = {}, bool everywhere = false);
    // The node completed the item: its failures start afresh, and the nodes that blamed the
    // item's batch were wrong, since this node did its work; each counts one failure of its own
    // (Node::recordFailure).
    void succeeded(Node& node, const Workitem& item);

    // Hands items to idle, unpaused nodes that are not set aside, in registration order, from
    // the batches by descending priority, oldest first among equals. An item is not given to
    // the node that last failed it while another node could take it; that node is offered the
    // next item instead. An item no node took goes back to waiting.
    void schedule();
    // Queue lock held.
    std::shared_ptr<Workitem> nextWorkItem();
    // Aborts the nodes running an item of the batch.
    void abortBatchNodes(std::int32_t batchId);
    // Asks every node to remove what the batch left in the project's cache (Node::clearBatch).
    void clearBatchCache(const Batch& batch);
    // The first part of this queue's batch cache keys: the milliseconds of the system clock when
    // the queue was made, made larger than every earlier queue's of this process. A restarted
    // server's batches thus never name an earlier run's folders, although their ids start from
    // 0 again (a restart takes longer than a millisecond).
    const std::string& sessionKey() const { return sessionKey_; }
    // Moves completed and aborted batches to the closed list.
    void closeFinished();

private:
    // The open batch of a key (keyOf form) that is neither completed nor aborted; null if none.
    std::shared_ptr<Batch> findOpenBatch(const std::string& key);
    // closeFinished with the queue's lock held; the aborted batches closed are added to cleared.
    void closeFinishedLocked(std::vector<std::shared_ptr<Batch>>& cleared);
    // Forgets closed batches past kMaxClosedBatches or kMaxKeptParamBytes, each the oldest of
    // the owner keeping the most of what passed; queue lock held.
    void trimClosed();
    // Why owner may not take asked more of a total that holds total, owner's own share of it
    // being held (empty when it may); what names the total in the refusal. Queue lock held.
    static std::string shareRefusal(const std::string& owner, const char* what, std::size_t held,
                                    std::size_t asked, std::size_t total, std::size_t bound);
    // The open batches' counts of owner; queue lock held.
    void ownerHolds(const std::string& owner, std::size_t& batches, std::size_t& scopes,
                    std::size_t& paramBytes) const;

    std::string sessionKey_;
    std::int32_t firstBatchId_ = 0;
    std::int32_t nextBatchId_ = 0;
    std::int32_t nextNodeId_ = 0;
    std::function<bool(std::int32_t)> idStore_;
    ScopeCounter scopeCounter_;
    std::string projectRoot_;
    std::int32_t reservedEnd_ = 0;
    bool idStoreFailed_ = false;
    // Scopes of the open batches.
    std::size_t openScopes_ = 0;
    std::size_t heldParamBytes_ = 0;
    std::size_t keptParamBytes_ = 0;
    Mutex lock_;
    std::vector<std::shared_ptr<Batch>> openBatches_;
    std::vector<std::shared_ptr<Node>> nodeList_;
    std::vector<std::shared_ptr<Batch>> closedBatches_;
};
