// The work of one task in one scope (the document, a chunk or a frame of a chunk): a sequence of
// parallel regions, each a stage whose items may run on different nodes at once, and the work
// items handed to nodes. Regions are declared at run time by the items that finish.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/threads.h"
#include "network/network_job.h"
#include "network/stage_rules.h"
#include "network/task_status.h"
#include "tasks/task.h"

class Batch;
class Task;
class Workitem;

// Item states.
enum RegionItemStatus : std::int32_t { ItemWaiting = 0, ItemRunning = 1, ItemDone = 2 };

struct RegionItem {
    std::int32_t status = ItemWaiting;
    // Percent reported for a running item; 0 whenever it is handed out.
    double progress = 0.0;
    // The hand-out the item is running under; reports carrying another token are stale.
    std::uint64_t token = 0;
    // Times the item came back unfinished.
    std::uint32_t failures = 0;
    // The node that last gave the item back failed, -1 for none; the item goes to another node
    // first.
    std::int32_t failedNode = -1;
    // The node that finished the item leaving photos out, which another node is to try before
    // they are left out (-1 for none), and how many it left out.
    std::int32_t photosMissedBy = -1;
    std::uint32_t photosMissed = 0;
    // How each give-back ended, oldest first ("node 3 (host): connection lost"), for the
    // message of a task its last failure ends; at most kMaxItemFailures causes, each clipped.
    std::string endings;
};

// Indices in first-in first-out order, with a way back to the head. Holds no memory while empty
// (a std::deque holds about 600 bytes even then, and every scope of a batch has one per stage).
class IndexFifo {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t front() const { return items_[head_]; }
    void pop_front() {
        if (++head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        }
    }
    void push_back(std::size_t index) { items_.push_back(index); }
    void push_front(std::size_t index) {
        if (head_ > 0)
            items_[--head_] = index;
        else
            items_.insert(items_.begin(), index);
    }

private:
    std::vector<std::size_t> items_;
    std::size_t head_ = 0;
};

// All queues share one re-entrant lock (innermost of the queue, batch and task locks); every
// operation takes it, and those that report upwards release it before calling their task.
class TaskQueue {
public:
    // A region whose share of a reply's durations would make a weight negative, or one with more
    // items than this, is refused; so is a negative item count, and a reply whose regions have
    // more items than this in all. A region item takes 32 bytes, so one reply adds at most 32 MB;
    // the jobs declare one item per group of photos, pairs or blocks, thousands at most.
    static constexpr std::int32_t kMaxRegionItems = 1 << 20;
    // A reply that declares more regions than this is refused: the jobs declare at most five
    // (photo matching's detect, prematch or match, select or finalize).
    static constexpr std::size_t kMaxReplyRegions = 64;
    // The items and regions one queue may hold in all, over every reply of its items: a chain
    // of replies, each within the bounds above, would otherwise grow a queue without end (each
    // item of a region declaring a million more). The largest job a project holds declares a few
    // thousand items per stage and a few dozen stages (a merge level of camera alignment adds
    // two), so two of the largest replies (2^21 items, 64 MB) and 4096 regions leave ample room.
    // A reply that would pass either is refused with a message and the item counts as failed.
    static constexpr std::uint64_t kMaxQueueItems = 2 * static_cast<std::uint64_t>(kMaxRegionItems);
    static constexpr std::size_t kMaxQueueRegions = 4096;
    // The items all queues of the process hold together, over every batch: four of the largest
    // replies (2^22 items, 128 MB). A reply that would pass it is refused like one past the
    // queue's own bound, so that nodes' replies across many batches cannot exhaust the server.
    static constexpr std::uint64_t kMaxAllItems = 4 * static_cast<std::uint64_t>(kMaxRegionItems);
    // Items held by all queues now.
    static std::uint64_t allItems();
    // An item given back this often fails its task (and so its batch).
    static constexpr std::uint32_t kMaxItemFailures = 5;

    class ParallelRegion {
    public:
        explicit ParallelRegion(std::size_t itemCount) : items(itemCount), waiting(itemCount) {}
        // Share of the queue's progress in percent.
        double weight = 100.0;
        std::string name;
        TaskParams params;
        std::vector<RegionItem> items;

        // Counts kept with every change, so that hand-out and status take constant time
        // whatever the number of items. Progress of the running items in millionths of a percent:
        // integers keep the sum exact over any number of updates.
        std::uint64_t waiting = 0;
        std::uint64_t running = 0;
        std::uint64_t done = 0;
        std::int64_t runningProgress = 0;
        // Items never handed out are taken in index order from nextFresh; items given back wait
        // in returned, the oldest first.
        std::size_t nextFresh = 0;
        IndexFifo returned;
    };

    // One region of one planning item, weight 100.
    explicit TaskQueue(Task* owner);
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // A waiting item of the active region, now running under a fresh token: items given back
    // first (oldest first), then the lowest never handed out; constant time. Null when aborted,
    // all done, or every item of the active region is running or done.
    std::shared_ptr<Workitem> nextWorkItem();
    // The hand-out back to waiting at the head of the line, uncounted: for an item a scheduling
    // pass kept from the node that failed it (reschedule false: that pass goes on), and for one
    // the user stopped on its node (reschedule true: another node may take it at once).
    void release(const Workitem& held, bool reschedule = false);
    // A report of the item running under token. A report that fails the checks (region out of
    // range, region not active, item out of range, item not running, stale token) prints its
    // message and changes nothing. complete appends one region per subtask; a reply with more
    // than kMaxReplyRegions subtasks, a size out of [0, kMaxRegionItems], sizes summing over
    // kMaxRegionItems, a negative or non-finite duration, or durations summing over 100 (a
    // staged job's are scaled to add up to 100 instead, as its stage rule holds its stages) is
    // refused with a message and the item counts as failed, as is one that would take the queue
    // past kMaxQueueItems or kMaxQueueRegions, one that the task's own stage rule refuses
    // (stage_rules::check: a staged job's stage names, order, single items, matching counts and
    // the groups the scope's cameras make, counted by the batch queue when the planning item
    // declares), and one that would take all queues past kMaxAllItems. An item of an aborted
    // queue declares nothing: it is only done. fail makes the item waiting
    // again and counts it; after kMaxItemFailures the task fails. reschedule false skips the
    // scheduling pass (for the pass that gives back an item no node took).
    void complete(std::uint64_t region, std::uint64_t item, std::uint64_t token,
                  const std::vector<SubtaskSpec>& subtasks);
    // node is the failing node's id (-1 when no node is to blame).
    // cause says who gave it back and why, for the message that ends the task.
    void fail(std::uint64_t region, std::uint64_t item, std::uint64_t token, bool reschedule = true,
              std::int32_t node = -1, const std::string& cause = std::string());
    // The running item finished on node leaving missed photos out: when no other node has done
    // so before, the item is given back as fail does, for another node, and true. False when
    // another node left photos out before (they are no node's then), and for a stale report.
    bool retryForPhotos(std::uint64_t region, std::uint64_t item, std::uint64_t token, std::int32_t node,
                        std::uint32_t missed);
    void setProgress(std::uint64_t region, std::uint64_t item, std::uint64_t token, double progress);
    // The running item under a fresh token, for offering a hand-out a node refused to the next
    // node: the refusing node's copy then reports as stale. Null when the item no longer runs
    // under the given token.
    std::shared_ptr<Workitem> reissue(const Workitem& refused);
    // 0 when region or item fails the checks (the status check aside).
    double itemProgress(std::uint64_t region, std::uint64_t item) const;
    // No item is handed out from now on; the queue becomes 4 once no item runs. The items that
    // were never handed out are dropped, their memory freed, and the queue's progress is then at
    // most the share of its items that were done.
    void abort();
    // Status, progress and counters (waiting, running, failed items), read together.
    TaskStatus snapshot() const;
    // The region items are handed out from: its name ("initialize" for the planning region,
    // which has none) and its items in all, done and running. False once every region is done.
    struct Stage {
        std::string name;
        std::uint64_t itemsTotal = 0;
        std::uint64_t itemsDone = 0;
        std::uint64_t itemsRunning = 0;
    };
    bool activeStage(Stage& stage) const;

    std::string path() const;
    std::string taskName() const;
    TaskParams taskParams() const;
    Task* owner() const { return owner_; }

    // The scope; set by the task right after construction, never changed afterwards.
    std::int32_t chunk = -1;
    std::int32_t frame = -1;

    // The process-wide lock of all queues.
    static Mutex& lock();

private:
    // The checks of a report, in order; prints the first that fails.
    bool check(std::uint64_t region, std::uint64_t item, bool running, const std::uint64_t* token) const;
    // The reply of an item of the region.
    bool validSubtasks(std::uint64_t region, const std::vector<SubtaskSpec>& subtasks) const;
    // Item back to waiting; true when this was its last allowed failure.
    bool giveBack(std::uint64_t region, std::uint64_t item, std::int32_t node, const std::string& cause);
    // "item <i> of region <r> failed <n> times: <endings>".
    std::string failedText(std::uint64_t region, std::uint64_t item) const;
    // Moves an item of a region to another state, keeping the region's counts.
    static void setState(ParallelRegion& region, std::size_t index, std::int32_t status, double progress);
    std::shared_ptr<Workitem> handOut(std::size_t index);
    void recount();
    void reportUp(bool reschedule, const std::string& failure);

    std::vector<std::shared_ptr<ParallelRegion>> regions_;
    std::int32_t status_ = 0;
    std::uint64_t waitingItems_ = 0;
    std::uint64_t runningItems_ = 0;
    std::uint64_t failedItems_ = 0;
    double progress_ = 0.0;
    bool aborted_ = false;
    std::uint64_t activeRegion_ = 0;
    std::uint64_t nextToken_ = 0;
    // Items of all regions together.
    std::uint64_t totalItems_ = 1;
    // Items dropped by abort, never handed out.
    std::uint64_t cutItems_ = 0;
    // The scope's counts, taken when the planning item declared its stages.
    stage_rules::ScopeCounts counts_;
    Task* owner_;
};

// One item handed to a node. Immutable once handed out, apart from the results, which the
// thread handling the node's reply fills before complete.
class Workitem {
public:
    Workitem(TaskQueue* queue, std::uint64_t region, std::uint64_t item, std::uint64_t token)
        : queue_(queue), region_(region), item_(item), token_(token) {}

    void complete();
    // node is the id of the node that gave the item back (-1 when none is to blame); cause
    // names the node and what ended the item there.
    void fail(std::int32_t node = -1, const std::string& cause = std::string());
    void setProgress(double progress);
    double progress() const;
    void addResult(const std::string& name, const TaskParams& params, std::int32_t size, double duration);
    // The give-back of a scheduling pass in which no node took the item.
    void giveBack();
    // Back to waiting uncounted, for another node (TaskQueue::release): the user stopped it.
    void requeue();
    // The same item under a fresh token (TaskQueue::reissue).
    std::shared_ptr<Workitem> reissue() const { return queue_->reissue(*this); }

    std::string path() const { return queue_->path(); }
    std::int32_t chunk() const { return queue_->chunk; }
    std::int32_t frame() const { return queue_->frame; }
    std::string taskName() const { return queue_->taskName(); }
    TaskParams taskParams() const { return queue_->taskParams(); }
    std::string subtaskName() const { return name_; }
    TaskParams subtaskParams() const { return params_; }
    std::uint64_t region() const { return region_; }
    std::uint64_t item() const { return item_; }
    // 0 marks the planning item, which is run without a subtask.
    std::uint64_t size() const { return size_; }
    std::uint64_t token() const { return token_; }
    // The node that last failed this item when it was handed out, -1 for none.
    std::int32_t failedNode() const { return failedNode_; }
    // TaskQueue::retryForPhotos.
    bool retryForPhotos(std::int32_t node, std::uint32_t missed) {
        return queue_->retryForPhotos(region_, item_, token_, node, missed);
    }
    // When it was handed out: the node that left photos of it out before (-1 for none), and
    // how many.
    std::int32_t photosMissedBy() const { return photosMissedBy_; }
    std::uint32_t photosMissed() const { return photosMissed_; }
    const std::vector<SubtaskSpec>& results() const { return results_; }
    Batch* batch() const;
    TaskQueue* queue() const { return queue_; }

private:
    friend class TaskQueue;
    TaskQueue* queue_;
    std::uint64_t region_;
    std::uint64_t item_;
    std::uint64_t token_;
    std::string name_;
    TaskParams params_;
    std::uint64_t size_ = 0;
    std::int32_t failedNode_ = -1;
    std::int32_t photosMissedBy_ = -1;
    std::uint32_t photosMissed_ = 0;
    std::vector<SubtaskSpec> results_;
};
