/*
 * Runs one task as a row of regions, handing out the items of one region at a time and moving on
 * once all of them are done. An item goes out as a Workitem with a token. Its report comes back
 * through complete, fail, retryForPhotos or setProgress, where check compares that token before
 * anything changes. A completed item may append regions, which run after those already queued.
 * State changes happen under one lock shared by all queues, and recount then derives the active
 * region, progress and status. The owner task is told through reportUp or update only after that
 * lock is released.
 */
#include "network/task_queue.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "network/batch_queue.h"
#include "network/memory_release.h"
#include "network/stage_rules.h"

namespace {

// Atomic because the constructor, the destructor and allItems touch it without taking the queue
// lock. As a function-local static it is initialised on first use, so a queue built during static
// initialisation finds it ready.
std::atomic<std::uint64_t>& itemsOfAllQueues() {
    static std::atomic<std::uint64_t> items{0};
    return items;
}

}  // namespace

// The single item of the first region matches the initial totalItems_ of 1. From here on, whatever
// changes totalItems_ must change the process-wide count by the same amount, since the destructor
// takes back exactly totalItems_.
TaskQueue::TaskQueue(Task* owner) : owner_(owner) {
    regions_.push_back(std::make_shared<ParallelRegion>(1));
    itemsOfAllQueues() += totalItems_;
}

TaskQueue::~TaskQueue() {
    itemsOfAllQueues() -= totalItems_;
}

std::uint64_t TaskQueue::allItems() {
    return itemsOfAllQueues().load();
}

Mutex& TaskQueue::lock() {
    static Mutex mutex;
    return mutex;
}

// The caller holds the lock. The order matters: each test makes the index used by the next one
// valid. Once every region is done activeRegion_ equals regions_.size(), so a late report for any
// existing region ends at "not active". itemProgress passes running false and no token, which
// skips the last two tests.
bool TaskQueue::check(std::uint64_t region, std::uint64_t item, bool running,
                      const std::uint64_t* token) const {
    const char* refusal = nullptr;
    if (region >= regions_.size())
        refusal = "TaskQueue: region index out of range";
    else if (region != activeRegion_)
        refusal = "TaskQueue: region is not active";
    else if (item >= regions_[region]->items.size())
        refusal = "TasqQueue: item index out of range";
    else if (running && regions_[region]->items[item].status != ItemRunning)
        refusal = "TaskQueue: item status mismatch";
    else if (token && regions_[region]->items[item].token != *token)
        // A report of an earlier hand-out of an item that has since gone to another node.
        refusal = "TaskQueue: stale work item";
    if (refusal)
        std::cout << refusal << std::endl;
    return refusal == nullptr;
}

// Only reads, so a refused reply leaves no half-added regions behind; complete appends them after
// this returns true. The caller holds the lock and has already put region through check.
bool TaskQueue::validSubtasks(std::uint64_t region, const std::vector<SubtaskSpec>& subtasks) const {
    if (subtasks.size() > kMaxReplyRegions) {
        std::cout << "TaskQueue: subtasks " << subtasks.size() << " out of range (at most "
                  << kMaxReplyRegions << ")" << std::endl;
        return false;
    }
    double sum = 0.0;
    std::int64_t items = 0;
    for (const SubtaskSpec& spec : subtasks) {
        if (spec.size < 0 || spec.size > kMaxRegionItems) {
            std::cout << "TaskQueue: subtask size out of range: " << spec.size << std::endl;
            return false;
        }
        // The sum is tested after each addition, so it never gets beyond two times kMaxRegionItems
        // and cannot overflow, however many subtasks are listed.
        items += spec.size;
        if (items > kMaxRegionItems) {
            std::cout << "TaskQueue: subtask sizes add up to more than " << kMaxRegionItems << std::endl;
            return false;
        }
        if (!std::isfinite(spec.duration) || spec.duration < 0.0) {
            std::cout << "TaskQueue: subtask duration out of range: " << spec.duration << std::endl;
            return false;
        }
        // Finite durations can still add up to infinity, which is why the sum is tested for
        // finiteness again after the loop.
        sum += spec.duration;
    }
    // Shares over 100 would leave the declaring region a negative weight. The tolerance lets
    // thirds and the like that a node rounded add up. A staged job's declaration, which its stage
    // rule checks, is scaled instead (complete): camera alignment's merge levels declare 30 and
    // 80.
    if (!std::isfinite(sum) || (sum > 100.0 + 1e-9 && !stage_rules::hasRule(taskName()))) {
        std::cout << "TaskQueue: subtask durations add up to more than 100" << std::endl;
        return false;
    }
    if (totalItems_ + static_cast<std::uint64_t>(items) > kMaxQueueItems) {
        std::cout << "TaskQueue: subtasks refused: the task would hold " << totalItems_ + items
                  << " items (at most " << kMaxQueueItems << ")" << std::endl;
        return false;
    }
    if (regions_.size() + subtasks.size() > kMaxQueueRegions) {
        std::cout << "TaskQueue: subtasks refused: the task would hold " << regions_.size() + subtasks.size()
                  << " stages (at most " << kMaxQueueRegions << ")" << std::endl;
        return false;
    }
    // The rule is chosen by the declaring region's name, which is empty for the planning region.
    // counts_ must therefore hold the scope's counts before this runs; complete stores them first.
    const std::string broken = stage_rules::check(taskName(), regions_[region]->name, subtasks, counts_);
    if (!broken.empty()) {
        std::cout << "TaskQueue: subtasks refused: " << broken << std::endl;
        return false;
    }
    // Checked last, and added at once by the caller under the same lock: the queues of other
    // tasks add to the same count under it too.
    if (allItems() + static_cast<std::uint64_t>(items) > kMaxAllItems) {
        std::cout << "TaskQueue: subtasks refused: the server's tasks would hold " << allItems() + items
                  << " items (at most " << kMaxAllItems << ")" << std::endl;
        return false;
    }
    return true;
}

namespace {

// Millionths of a percent, within [0, 100] percent.
std::int64_t progressUnits(double progress) {
    // 12.5 percent gives 12500000. setState subtracts the units of the stored progress with this
    // same function that added them, so the rounding cancels and runningProgress returns to
    // exactly 0 when nothing runs.
    return static_cast<std::int64_t>(std::llround(std::clamp(progress, 0.0, 100.0) * 1e6));
}

}  // namespace

// The only place that changes an item's status, so that waiting + running + done stays equal to
// the number of items. Running to running is a valid move: setProgress uses it to replace the old
// progress with the new, and the counts end where they began.
void TaskQueue::setState(ParallelRegion& region, std::size_t index, std::int32_t status, double progress) {
    RegionItem& item = region.items[index];
    auto count = [&region](std::int32_t state) -> std::uint64_t& {
        return state == ItemWaiting ? region.waiting : state == ItemRunning ? region.running : region.done;
    };
    // Must come before item.progress is overwritten, because the amount to take out is computed
    // from the old value.
    if (item.status == ItemRunning)
        region.runningProgress -= progressUnits(item.progress);
    --count(item.status);
    item.status = status;
    item.progress = status == ItemRunning ? std::clamp(progress, 0.0, 100.0) : 0.0;
    ++count(status);
    if (status == ItemRunning)
        region.runningProgress += progressUnits(item.progress);
}

// The caller holds the lock and passes the index of a waiting item of the active region.
std::shared_ptr<Workitem> TaskQueue::handOut(std::size_t index) {
    ParallelRegion& region = *regions_[activeRegion_];
    setState(region, index, ItemRunning, 0.0);
    RegionItem& item = region.items[index];
    // Incremented before use, so the first hand-out carries 1 and 0 stays the value of an item
    // that was never handed out. The counter belongs to the queue, so no two of its hand-outs
    // share a token.
    item.token = ++nextToken_;
    auto work = std::make_shared<Workitem>(this, activeRegion_, index, item.token);
    work->failedNode_ = item.failedNode;
    work->photosMissedBy_ = item.photosMissedBy;
    work->photosMissed_ = item.photosMissed;
    // The planning region leaves size_ at 0, which is how a Workitem is recognised as the planning
    // item.
    if (activeRegion_ != 0) {
        work->name_ = region.name;
        work->params_ = region.params;
        work->size_ = region.items.size();
    }
    recount();
    return work;
}

// A null result with items still running is the barrier between stages: items of the next region
// are not offered until the active one is entirely done, because they may depend on its results
// being complete.
std::shared_ptr<Workitem> TaskQueue::nextWorkItem() {
    MutexLock guard(lock());
    if (aborted_ || activeRegion_ == regions_.size())
        return nullptr;
    ParallelRegion& region = *regions_[activeRegion_];
    while (!region.returned.empty()) {
        const std::size_t index = region.returned.front();
        region.returned.pop_front();
        if (region.items[index].status == ItemWaiting)
            return handOut(index);
    }
    while (region.nextFresh < region.items.size()) {
        // Advanced before the hand-out, so items below nextFresh have all been offered once. abort
        // relies on this when it cuts the vector at nextFresh.
        const std::size_t index = region.nextFresh++;
        if (region.items[index].status == ItemWaiting)
            return handOut(index);
    }
    return nullptr;
}

// Unlike giveBack it leaves failures, failedNode and failedItems_ alone. A hand-out that is no
// longer current returns silently, without the message check would print.
void TaskQueue::release(const Workitem& held, bool reschedule) {
    {
        MutexLock guard(lock());
        // The region or item may be gone: abort shortens both vectors while a Workitem still holds
        // its old indices.
        if (held.region_ >= regions_.size() || held.item_ >= regions_[held.region_]->items.size())
            return;
        ParallelRegion& region = *regions_[held.region_];
        RegionItem& item = region.items[held.item_];
        if (item.status != ItemRunning || item.token != held.token_)
            return;
        setState(region, held.item_, ItemWaiting, 0.0);
        region.returned.push_front(held.item_);
        recount();
    }
    reportUp(reschedule, std::string());
}

// The item stays running throughout, so no counts change and no recount is needed. Replacing the
// token is enough to make reports from the refused copy fail check.
std::shared_ptr<Workitem> TaskQueue::reissue(const Workitem& refused) {
    MutexLock guard(lock());
    if (refused.region_ >= regions_.size() || refused.item_ >= regions_[refused.region_]->items.size())
        return nullptr;
    RegionItem& item = regions_[refused.region_]->items[refused.item_];
    if (item.status != ItemRunning || item.token != refused.token_)
        return nullptr;
    item.token = ++nextToken_;
    auto work = std::make_shared<Workitem>(this, refused.region_, refused.item_, item.token);
    work->name_ = refused.name_;
    work->params_ = refused.params_;
    work->size_ = refused.size_;
    return work;
}

// The caller holds the lock, has checked the report and calls recount afterwards. The item goes
// behind the others already given back, so one failing item does not block the line.
bool TaskQueue::giveBack(std::uint64_t region, std::uint64_t item, std::int32_t node,
                         const std::string& cause) {
    ParallelRegion& owner = *regions_[region];
    setState(owner, item, ItemWaiting, 0.0);
    owner.returned.push_back(item);
    RegionItem& entry = owner.items[item];
    // A node of -1 keeps the earlier failedNode, so a give-back that blames nobody does not erase
    // which node failed the item before.
    if (node >= 0)
        entry.failedNode = node;
    if (!cause.empty()) {
        // A node's reason is its own text: clipped, so that five of them stay a line.
        constexpr std::size_t kCauseBytes = 160;
        entry.endings += (entry.endings.empty() ? "" : "; ") + cause.substr(0, kCauseBytes);
    }
    ++failedItems_;
    // With a limit of 5, the first four failures return false and the fifth sets aborted_. The
    // item is still put back to waiting then, but nextWorkItem returns null for an aborted queue,
    // so it is not handed out again. Regions are not dropped here as abort does.
    if (++entry.failures < kMaxItemFailures)
        return false;
    aborted_ = true;
    return true;
}

std::string TaskQueue::failedText(std::uint64_t region, std::uint64_t item) const {
    const std::string& endings = regions_[region]->items[item].endings;
    return "item " + std::to_string(item) + " of region " + std::to_string(region) + " failed " +
           std::to_string(kMaxItemFailures) + " times" + (endings.empty() ? "" : ": " + endings);
}

// Work on the scope is counted before the lock is taken, and the result is thrown away if the
// report proves stale. The item is marked done and its regions appended before the one recount at
// the end; recounting in between could find no region left and read the queue as completed.
void TaskQueue::complete(std::uint64_t region, std::uint64_t item, std::uint64_t token,
                         const std::vector<SubtaskSpec>& subtasks) {
    // The planning item's declaration is held to the scope's cameras, counted once it comes:
    // a task before this one in the batch may have added photos. Read without the lock.
    const bool planning = region == 0 && !subtasks.empty() && stage_rules::hasRule(taskName());
    stage_rules::ScopeCounts counts;
    if (planning)
        if (Batch* owner = owner_ ? owner_->batch() : nullptr)
            if (BatchQueue* queue = owner->queue())
                counts = queue->countScope(owner->path(), chunk, frame);
    if (planning)
        stage_rules::boundBlocks(taskName(), taskParams(), counts);
    // Built under the lock, because it copies the item's endings, and handed to reportUp once the
    // lock is gone. It stays empty unless this was the item's last allowed failure.
    std::string failure;
    {
        MutexLock guard(lock());
        if (!check(region, item, true, &token))
            return;
        if (planning)
            counts_ = counts;
        // The declaration has not been through validSubtasks on this path, so sizes are clamped
        // before they are added. These items never entered totalItems_; only cutItems_ grows.
        if (aborted_) {
            // Nothing more runs: what it declares would only hold memory. Its stages count as
            // dropped, so that the queue does not read as completed.
            setState(*regions_[region], item, ItemDone, 0.0);
            // A last stage that ended its work after the abort leaves only the removal of its
            // cache, which the abort asked of every node: the work is whole and the queue
            // completes, as the project it changed says.
            for (const SubtaskSpec& spec : subtasks)
                if (spec.name != "cleanup")
                    cutItems_ += static_cast<std::uint64_t>(std::clamp(spec.size, 0, kMaxRegionItems));
        } else if (!validSubtasks(region, subtasks)) {
            if (giveBack(region, item, -1, "its stages were refused"))
                failure = failedText(region, item);
        } else {
            // A copy of the pointer, not a reference into regions_: push_back below may reallocate
            // the vector, and done->weight is still needed after it.
            const std::shared_ptr<ParallelRegion> done = regions_[region];
            setState(*done, item, ItemDone, 0.0);
            double sum = 0.0;
            for (const SubtaskSpec& spec : subtasks)
                sum += spec.duration;
            // Only a staged job's shares pass 100 here (validSubtasks): they take the declaring
            // item's whole weight, each in its proportion.
            const double scale = sum > 100.0 ? 100.0 / sum : 1.0;
            double durations = 0.0;
            for (const SubtaskSpec& spec : subtasks) {
                auto next = std::make_shared<ParallelRegion>(static_cast<std::size_t>(spec.size));
                next->name = spec.name;
                next->params = spec.params;
                // Each share is taken from the declaring region's weight before it is reduced, so
                // the weights keep their total. From a weight of 100, shares of 20 and 30 give
                // regions of 20 and 30 and leave 50. If a second item of that region then declares
                // 50, it takes 25 and leaves 25.
                next->weight = spec.duration * scale * done->weight / 100.0;
                regions_.push_back(next);
                totalItems_ += static_cast<std::uint64_t>(spec.size);
                itemsOfAllQueues() += static_cast<std::uint64_t>(spec.size);
                durations += spec.duration * scale;
            }
            if (!subtasks.empty())
                done->weight *= std::max(0.0, 1.0 - durations / 100.0);
        }
        recount();
    }
    reportUp(true, failure);
}

void TaskQueue::fail(std::uint64_t region, std::uint64_t item, std::uint64_t token, bool reschedule,
                     std::int32_t node, const std::string& cause) {
    std::string failure;
    {
        MutexLock guard(lock());
        if (!check(region, item, true, &token))
            return;
        if (giveBack(region, item, node, cause))
            failure = failedText(region, item);
        recount();
    }
    reportUp(reschedule, failure);
}

// False leaves the item running under the same token with nothing changed, so it can still be
// completed. True counts as a failure towards kMaxItemFailures, also when the same node leaves
// photos out again.
bool TaskQueue::retryForPhotos(std::uint64_t region, std::uint64_t item, std::uint64_t token,
                               std::int32_t node, std::uint32_t missed) {
    std::string failure;
    {
        MutexLock guard(lock());
        if (!check(region, item, true, &token))
            return false;
        RegionItem& entry = regions_[region]->items[item];
        if (entry.photosMissedBy >= 0 && entry.photosMissedBy != node)
            return false;
        // Stored in the item before it goes back, so that the next handOut copies both values into
        // the new Workitem.
        entry.photosMissedBy = node;
        entry.photosMissed = missed;
        if (giveBack(region, item, node, "node " + std::to_string(node) + ": left photos out"))
            failure = failedText(region, item);
        recount();
    }
    reportUp(true, failure);
    return true;
}

// No scheduling pass follows: a progress report frees no item, so there is nothing new to hand
// out.
void TaskQueue::setProgress(std::uint64_t region, std::uint64_t item, std::uint64_t token, double progress) {
    {
        MutexLock guard(lock());
        if (!check(region, item, true, &token))
            return;
        setState(*regions_[region], item, ItemRunning, progress);
        recount();
    }
    if (owner_)
        owner_->update();
}

// Waiting and done items read 0 as well, because setState clears the progress of anything not
// running.
double TaskQueue::itemProgress(std::uint64_t region, std::uint64_t item) const {
    MutexLock guard(lock());
    if (!check(region, item, false, nullptr))
        return 0.0;
    return regions_[region]->items[item].progress;
}

// With 10 items in the active region and nextFresh at 4, the last 6 are cut along with all later
// regions. Indices in returned are below nextFresh and stay valid. If nothing is left to cut,
// cutItems_ stays 0 and the queue can still complete once its running items finish.
void TaskQueue::abort() {
    std::uint64_t cut = 0;
    {
        MutexLock guard(lock());
        aborted_ = true;
        if (activeRegion_ < regions_.size()) {
            for (std::size_t r = activeRegion_ + 1; r < regions_.size(); ++r)
                cut += regions_[r]->items.size();
            regions_.resize(activeRegion_ + 1);
            // Items past nextFresh were never handed out, so no node reports on them; the
            // ones before it stay for the reports of those still running.
            ParallelRegion& active = *regions_[activeRegion_];
            const std::size_t fresh = active.items.size() - active.nextFresh;
            cut += fresh;
            active.waiting -= fresh;
            active.items.resize(active.nextFresh);
            active.items.shrink_to_fit();
            totalItems_ -= cut;
            itemsOfAllQueues() -= cut;
            cutItems_ += cut;
        }
        recount();
    }
    // Done after the lock is released, so that other queues do not wait for it.
    if (cut != 0)
        network::releaseFreedMemory(cut * sizeof(RegionItem));
}

TaskStatus TaskQueue::snapshot() const {
    MutexLock guard(lock());
    TaskStatus s;
    s.state = status_;
    s.progress = progress_;
    s.counters[0] = static_cast<int64_t>(waitingItems_);
    s.counters[1] = static_cast<int64_t>(runningItems_);
    // Counts give-backs, not distinct items: one item that failed three times adds 3.
    s.counters[2] = static_cast<int64_t>(failedItems_);
    return s;
}

bool TaskQueue::activeStage(Stage& stage) const {
    MutexLock guard(lock());
    if (activeRegion_ >= regions_.size())
        return false;
    const ParallelRegion& region = *regions_[activeRegion_];
    stage = Stage();
    stage.name = activeRegion_ == 0 && region.name.empty() ? "initialize" : region.name;
    stage.itemsTotal = region.items.size();
    for (const RegionItem& item : region.items) {
        stage.itemsDone += item.status == ItemDone;
        stage.itemsRunning += item.status == ItemRunning;
    }
    return true;
}

// The caller holds the lock and calls this after each change of state. A region declared with no
// items has done equal to its size and is passed over at once.
void TaskQueue::recount() {
    while (activeRegion_ < regions_.size() &&
           regions_[activeRegion_]->done == regions_[activeRegion_]->items.size())
        ++activeRegion_;

    waitingItems_ = runningItems_ = 0;
    double progress = 0.0;
    std::uint64_t done = 0;
    for (std::uint64_t r = 0; r < activeRegion_; ++r) {
        progress += regions_[r]->weight;
        done += regions_[r]->done;
    }
    if (activeRegion_ < regions_.size()) {
        const ParallelRegion& region = *regions_[activeRegion_];
        // An aborted queue hands nothing out: its items given back wait for no node.
        waitingItems_ = aborted_ ? 0 : region.waiting;
        runningItems_ = region.running;
        const double sum =
            static_cast<double>(region.runningProgress) / 1e6 + 100.0 * static_cast<double>(region.done);
        // The size is not 0 here, since the loop above passes empty regions. With 4 items, one
        // done and one at 50 percent, sum is 150; divided by 4 that is 37.5, and a region of
        // weight 40 adds 15.
        progress += sum / static_cast<double>(region.items.size()) * region.weight / 100.0;
        done += region.done;
    }
    // Stages a node declared with no share of the progress would otherwise read as done.
    if (cutItems_ != 0)
        progress = std::min(progress,
                            100.0 * static_cast<double>(done) / static_cast<double>(totalItems_ + cutItems_));
    progress_ = progress;
    // A queue whose waiting items were dropped never completes.
    const bool finished = activeRegion_ == regions_.size() && cutItems_ == 0;
    // An aborted queue reads as in progress while items still run and as aborted after the last
    // one. One that finished all its work with nothing cut stays completed despite the abort.
    status_ = finished ? StatusCompleted : StatusInProgress;
    if (aborted_ && runningItems_ == 0 && !finished)
        status_ = StatusAborted;
}

// Call it without the queue lock: that lock is the innermost one, and the task's methods may take
// their own. The failure is passed on before update and reschedule, so both see a task that
// already knows it.
void TaskQueue::reportUp(bool reschedule, const std::string& failure) {
    if (!owner_)
        return;
    if (!failure.empty())
        owner_->failWith(failure);
    owner_->update();
    if (reschedule)
        owner_->reschedule();
}

std::string TaskQueue::path() const {
    return owner_ && owner_->batch() ? owner_->batch()->path() : std::string();
}

std::string TaskQueue::taskName() const {
    return owner_ ? owner_->name() : std::string();
}

TaskParams TaskQueue::taskParams() const {
    return owner_ ? owner_->params() : TaskParams();
}

void Workitem::complete() {
    queue_->complete(region_, item_, token_, results_);
}

void Workitem::fail(std::int32_t node, const std::string& cause) {
    queue_->fail(region_, item_, token_, true, node, cause);
}

// Blames no node and starts no scheduling pass, but still counts as a failure: the fifth such
// give-back of an item ends the task. requeue is the uncounted way back.
void Workitem::giveBack() {
    queue_->fail(region_, item_, token_, false);
}

void Workitem::requeue() {
    queue_->release(*this, true);
}

void Workitem::setProgress(double progress) {
    queue_->setProgress(region_, item_, token_, progress);
}

double Workitem::progress() const {
    return queue_->itemProgress(region_, item_);
}

// Results are kept in the order added, and complete appends the regions in that order, so this
// decides the order in which the stages run.
void Workitem::addResult(const std::string& name, const TaskParams& params, std::int32_t size,
                         double duration) {
    results_.push_back(SubtaskSpec{name, params, size, duration});
}

Batch* Workitem::batch() const {
    return queue_->owner() ? queue_->owner()->batch() : nullptr;
}
