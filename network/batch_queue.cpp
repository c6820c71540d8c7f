#include "network/batch_queue.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <system_error>
#include <utility>

#include "foundation/elapsed.h"
#include "network/memory_release.h"

Node::~Node() = default;

void Node::clearBatch(const std::string&, const std::string&) {}

std::string Node::setAsideReason() const {
    std::lock_guard<std::mutex> guard(aside_);
    return asideReason_;
}

bool Node::isSetAside() const {
    std::lock_guard<std::mutex> guard(aside_);
    return !asideReason_.empty();
}

void Node::setAside(const std::string& reason) {
    std::lock_guard<std::mutex> guard(aside_);
    asideReason_ = reason.empty() ? std::string("set aside") : reason;
}

void Node::clearSetAside() {
    std::lock_guard<std::mutex> guard(aside_);
    asideReason_.clear();
    failedBatches_.clear();
    failuresInRow_ = 0;
}

bool Node::recordFailure(std::int32_t batchId, bool othersUsable) {
    std::lock_guard<std::mutex> guard(aside_);
    failedBatches_.insert(batchId);
    ++failuresInRow_;
    if (!asideReason_.empty() || !othersUsable)
        return false;
    if (failedBatches_.size() >= kSetAsideBatches)
        asideReason_ = "failed items of " + std::to_string(failedBatches_.size()) + " batches";
    else if (failuresInRow_ >= kSetAsideFailures)
        asideReason_ = "failed " + std::to_string(failuresInRow_) + " items in a row";
    else
        return false;
    std::cout << "node " << id() << " set aside: " << asideReason_ << std::endl;
    return true;
}

void Node::recordSuccess() {
    std::lock_guard<std::mutex> guard(aside_);
    failedBatches_.clear();
    failuresInRow_ = 0;
}

// ---- Task ----

Mutex& Task::lock() {
    static Mutex mutex;
    return mutex;
}

Task::Task(Batch* batch, const BatchTaskSpec& spec) : batch_(batch), name_(spec.name), params_(spec.params) {
    auto addQueue = [this](std::int32_t chunk, std::int32_t frame) {
        auto queue = std::make_shared<TaskQueue>(this);
        queue->chunk = chunk;
        queue->frame = frame;
        queues_.push_back(queue);
    };
    for (const std::int32_t chunk : spec.chunks)
        addQueue(chunk, -1);
    for (const auto& [chunk, frames] : spec.frames)
        for (const std::int32_t frame : frames)
            addQueue(chunk, frame);
    if (queues_.empty())
        addQueue(-1, -1);
    itemsTotal_ = queues_.size();
    status.counters[0] = static_cast<int64_t>(queues_.size());
}

TaskStatus Task::statusSnapshot(std::mutex& queueLock) const {
    std::lock_guard<std::mutex> guard(queueLock);
    return status;
}

std::int32_t Task::state() const {
    MutexLock guard(lock());
    return status.state;
}

std::uint64_t Task::itemsTotal() const {
    MutexLock guard(lock());
    return itemsTotal_;
}

std::uint64_t Task::itemsDone() const {
    MutexLock guard(lock());
    return itemsDone_;
}

double Task::elapsedSeconds() const {
    double seconds = elapsedTime_;
    if (running_)
        seconds += secondsSince(start_);
    return seconds;
}

void Task::recompute() {
    std::vector<TaskStatus> snapshots;
    snapshots.reserve(queues_.size());
    for (const auto& queue : queues_)
        snapshots.push_back(queue->snapshot());
    int64_t totals[3];
    const double progress = batchProgress(snapshots, totals);
    const std::uint64_t done = static_cast<std::uint64_t>(
        std::count_if(snapshots.begin(), snapshots.end(), [](const TaskStatus& s) { return s.state == 2; }));

    std::int32_t next = StatusInProgress;
    if (done == snapshots.size())
        next = StatusCompleted;
    else if (aborted_ && totals[1] == 0)
        next = StatusAborted;

    const std::int32_t old = status.state;
    if (next != old) {
        if (next == StatusInProgress && old == StatusPending && !running_) {
            running_ = true;
            start_ = std::chrono::steady_clock::now();
        } else if ((next == StatusCompleted || next == StatusAborted) && old == StatusInProgress &&
                   running_) {
            running_ = false;
            elapsedTime_ += secondsSince(start_);
        }
    }
    estimatedTime_ = progress != 0.0 ? elapsedSeconds() * 100.0 / progress : 0.0;
    status.progress = progress;
    status.state = next;
    itemsTotal_ = snapshots.size();
    itemsDone_ = done;
    for (int i = 0; i < 3; ++i)
        status.counters[i] = totals[i];
}

void Task::update() {
    std::int32_t old, now;
    {
        MutexLock guard(lock());
        old = status.state;
        recompute();
        now = status.state;
    }
    if (old != now && batch_)
        batch_->update();
}

void Task::reschedule() {
    if (batch_ && batch_->queue())
        batch_->queue()->schedule();
}

void Task::abort() {
    MutexLock guard(lock());
    aborted_ = true;
    for (const auto& queue : queues_)
        queue->abort();
    recompute();
}

void Task::failWith(const std::string& failure) {
    std::string message = failure;
    {
        MutexLock guard(lock());
        if (failed_)
            return;
        failed_ = true;
        // The photos left out are the likely cause ("no matching pairs found" when no photo
        // could be read): named with it, alike whichever node or mode met it.
        if (!photosLeftOut_.empty()) {
            const std::uint64_t count = photosLeftOut_.size() + photosLeftOutMore_;
            message += ": " + std::to_string(count) + (count == 1 ? " photo" : " photos") +
                       " left out, the first: " + photosLeftOut_.front();
        }
        failMessage_ = message;
        // An item whose nodes all went without a word has no reported failure: the message,
        // which names them, is its reason.
        if (lastFailure_.reason.empty())
            lastFailure_.reason = message;
    }
    std::cout << "task " << name_ << " failed: " << message << std::endl;
    // The batch's later tasks build on this one's results, so the whole batch ends.
    if (batch_)
        batch_->abort();
    else
        abort();
}

void Task::noteFailure(const TaskFailure& failure) {
    MutexLock guard(lock());
    hasFailure_ = true;
    lastFailure_ = failure;
}

void Task::notePhotosLeftOut(const std::vector<std::string>& lines, std::uint64_t more) {
    MutexLock guard(lock());
    photosLeftOutMore_ += more;
    for (const std::string& line : lines) {
        if (std::find(photosLeftOut_.begin(), photosLeftOut_.end(), line) != photosLeftOut_.end())
            continue;
        if (photosLeftOut_.size() < kMaxPhotosLeftOut) {
            photosLeftOut_.push_back(line);
            continue;
        }
        // A photo another item named already is counted once.
        if (countedLeftOut_.size() < kMaxCountedLeftOut) {
            if (!countedLeftOut_.insert(std::hash<std::string>()(line)).second)
                continue;
        }
        ++photosLeftOutMore_;
    }
}

std::shared_ptr<Workitem> Task::nextWorkItem() {
    MutexLock guard(lock());
    if (status.state == StatusCompleted || status.state == StatusAborted)
        return nullptr;
    for (const auto& queue : queues_) {
        if (auto item = queue->nextWorkItem()) {
            recompute();
            return item;
        }
    }
    return nullptr;
}

TaskSnapshot Task::snapshot() const {
    MutexLock guard(lock());
    TaskSnapshot s;
    s.name = name_;
    s.params = params_;
    s.status = status.state;
    s.progress = status.progress;
    s.nodesWaiting = static_cast<std::uint64_t>(status.counters[0]);
    s.nodesActive = static_cast<std::uint64_t>(status.counters[1]);
    s.nodesFailed = static_cast<std::uint64_t>(status.counters[2]);
    s.timeElapsed = elapsedSeconds();
    s.timeLeft = std::max(0.0, estimatedTime_ - s.timeElapsed);
    if (s.status == StatusCompleted || s.status == StatusAborted)
        s.timeLeft = 0.0;
    s.itemsTotal = itemsTotal_;
    s.itemsDone = itemsDone_;
    if (s.status != StatusCompleted && s.status != StatusAborted)
        for (const auto& queue : queues_)
            if ((s.hasStage = queue->activeStage(s.stage)))
                break;
    s.hasFailure = hasFailure_;
    s.lastFailure = lastFailure_;
    s.failed = failed_;
    s.failMessage = failMessage_;
    s.photosLeftOut = photosLeftOut_;
    s.photosLeftOutMore = photosLeftOutMore_;
    return s;
}

// ---- Batch ----

Mutex& Batch::lock() {
    static Mutex mutex;
    return mutex;
}

Batch::Batch(BatchQueue* queue, std::int32_t id, const std::string& path, const std::string& cacheKey,
             const std::string& owner)
    : queue_(queue),
      id_(id),
      path_(path),
      cacheKey_(cacheKey.empty() ? std::to_string(id) : cacheKey),
      owner_(owner) {}

std::int32_t Batch::status() const {
    MutexLock guard(lock());
    return status_;
}

std::int32_t Batch::priority() const {
    MutexLock guard(lock());
    return priority_;
}

void Batch::setPriority(std::int32_t priority) {
    MutexLock guard(lock());
    priority_ = priority;
}

bool Batch::isPaused() const {
    MutexLock guard(lock());
    return paused_;
}

std::uint64_t Batch::currentTask() const {
    MutexLock guard(lock());
    return currentTask_;
}

std::vector<std::shared_ptr<Task>> Batch::tasks() const {
    MutexLock guard(lock());
    return tasks_;
}

bool Batch::isAborted() const {
    MutexLock guard(lock());
    return aborted_;
}

bool Batch::pause() {
    MutexLock guard(lock());
    paused_ = true;
    return true;
}

bool Batch::resume() {
    {
        MutexLock guard(lock());
        paused_ = false;
    }
    if (queue_)
        queue_->schedule();
    return true;
}

bool Batch::abort() {
    {
        MutexLock guard(lock());
        // A completed batch's files are its results: calling it aborted would only mislabel them.
        updateStatus();
        if (status_ == StatusCompleted)
            return false;
        aborted_ = true;
        // The nodes share the project's cache: it goes once no node runs an item of the batch,
        // so that a last stage still saving on one node never reads a cache another removed.
        clearOnClose_ = true;
        for (const auto& task : tasks_)
            task->abort();
        updateStatus();
    }
    if (queue_) {
        queue_->abortBatchNodes(id_);
        queue_->closeFinished();
    }
    return true;
}

void Batch::addTask(const BatchTaskSpec& spec) {
    MutexLock guard(lock());
    tasks_.push_back(std::make_shared<Task>(this, spec));
}

std::size_t Batch::noteFault(std::int32_t node) {
    MutexLock guard(lock());
    faultReporters_.insert(node);
    return faultReporters_.size();
}

std::set<std::int32_t> Batch::takeFaultReporters() {
    MutexLock guard(lock());
    return std::exchange(faultReporters_, {});
}

void Batch::update() {
    std::int32_t old, now;
    {
        MutexLock guard(lock());
        old = status_;
        updateStatus();
        now = status_;
    }
    if (old != now && queue_)
        queue_->closeFinished();
}

void Batch::updateStatus() {
    bool seen[5] = {false, false, false, false, false};
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        const std::int32_t state = tasks_[i]->state();
        if (state >= 0 && state < 5)
            seen[state] = true;
        if (state == StatusCompleted && i == currentTask_)
            ++currentTask_;
    }
    if (seen[StatusPending] || seen[StatusInProgress])
        status_ = seen[StatusInProgress] || seen[StatusCompleted] || seen[StatusAborted] ? StatusInProgress
                                                                                         : StatusPending;
    else
        // Tasks that all completed, the last after an abort came, made the whole change.
        status_ = aborted_ && seen[StatusAborted] ? StatusAborted : StatusCompleted;
}

std::shared_ptr<Workitem> Batch::nextWorkItem() {
    MutexLock guard(lock());
    if (paused_ || aborted_ || currentTask_ >= tasks_.size())
        return nullptr;
    auto item = tasks_[currentTask_]->nextWorkItem();
    if (item)
        updateStatus();
    return item;
}

BatchSnapshot Batch::snapshot() const {
    MutexLock guard(lock());
    BatchSnapshot s;
    s.path = path_;
    s.status = status_;
    s.priority = priority_;
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        TaskSnapshot t = tasks_[i]->snapshot();
        if (i != currentTask_)
            t.nodesWaiting = t.nodesActive = 0;
        s.tasks.push_back(std::move(t));
    }
    if (paused_ && (s.status == StatusPending || s.status == StatusInProgress))
        s.status = StatusPaused;
    return s;
}

// ---- BatchQueue ----

BatchQueue::BatchQueue(std::int32_t firstBatchId) : firstBatchId_(firstBatchId), nextBatchId_(firstBatchId) {
    static std::atomic<std::int64_t> lastSession{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = lastSession.load();
    std::int64_t next = 0;
    do
        next = std::max(now, last + 1);
    while (!lastSession.compare_exchange_weak(last, next));
    sessionKey_ = std::to_string(next);
}

std::int32_t BatchQueue::firstIdNow() {
    // 2026-01-01 00:00:00 UTC.
    constexpr std::int64_t kEpochSeconds = 1767225600;
    const std::int64_t halfSeconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                             .count() /
                                         500 -
                                     2 * kEpochSeconds;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(halfSeconds, 0, INT32_MAX - (1 << 24)));
}

std::int32_t BatchQueue::firstIdAfter(std::int32_t reservedEnd) {
    return std::max(firstIdNow(), std::clamp<std::int32_t>(reservedEnd, 0, INT32_MAX - (1 << 24)));
}

void BatchQueue::setIdStore(std::function<bool(std::int32_t reservedEnd)> store) {
    MutexLock guard(lock_);
    idStore_ = std::move(store);
    reservedEnd_ = nextBatchId_;
}

stage_rules::ScopeCounts BatchQueue::countScope(const std::string& path, std::int32_t chunk,
                                                std::int32_t frame) const {
    stage_rules::ScopeCounts counts;
    if (scopeCounter_ && !scopeCounter_(path, chunk, frame, counts))
        counts = stage_rules::ScopeCounts();
    return counts;
}

bool BatchQueue::isForgotten(std::int32_t id) {
    MutexLock guard(lock_);
    return id >= firstBatchId_ && id < nextBatchId_ && !batchById(id);
}

std::string BatchQueue::projectKey(const std::string& path) {
    if (path.empty())
        return path;
    std::string key = std::filesystem::path(path).lexically_normal().generic_string();
    // "p/" and "p" name one folder; a bare "./" stays ".".
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

namespace {

// An absolute path as the system resolves it: every step that exists is followed, links
// (dangling ones too, which the standard library's weakly_canonical leaves as spelled) and ".."
// after a link taken from the link's target; the steps that don't exist yet are appended as
// spelled, "." and empty steps dropped. False with error set for a loop of links or a step that
// can't be read.
bool resolvePath(const std::filesystem::path& path, std::filesystem::path& out, std::error_code& error) {
    namespace fs = std::filesystem;
    constexpr int kMaxLinks = 40;
    std::deque<fs::path> rest(path.begin(), path.end());
    fs::path current = path.root_path();
    if (!rest.empty() && rest.front() == path.root_path())
        rest.pop_front();
    int links = 0;
    while (!rest.empty()) {
        const fs::path step = rest.front();
        rest.pop_front();
        if (step.empty() || step == ".")
            continue;
        if (step == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / step;
        std::error_code status;
        const fs::file_status kind = fs::symlink_status(next, status);
        if (status && status != std::errc::no_such_file_or_directory &&
            status != std::errc::not_a_directory) {
            error = status;
            return false;
        }
        if (!status && fs::is_symlink(kind)) {
            if (++links > kMaxLinks) {
                error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
                return false;
            }
            const fs::path target = fs::read_symlink(next, error);
            if (error)
                return false;
            std::deque<fs::path> steps(target.begin(), target.end());
            if (target.is_absolute()) {
                current = target.root_path();
                if (!steps.empty() && steps.front() == target.root_path())
                    steps.pop_front();
            }
            rest.insert(rest.begin(), steps.begin(), steps.end());
            continue;
        }
        current = next;
    }
    out = current;
    return true;
}

// Whether path is base or below it, step by step ("/data/rootx" is not below "/data/root").
bool isUnder(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto t = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++t) {
        if (b->empty())
            continue;
        if (t == path.end() || *b != *t)
            return false;
    }
    return true;
}

}  // namespace

bool BatchQueue::keyOf(const std::string& path, std::string& key, std::string* why) const {
    namespace fs = std::filesystem;
    key = projectKey(path);
    if (projectRoot_.empty() || path.empty())
        return true;
    std::string spelled = path;
    std::replace(spelled.begin(), spelled.end(), '\\', '/');
    std::error_code error;
    fs::path base, target;
    const fs::path root = fs::absolute(projectRoot_, error);
    if (!error && resolvePath(root, base, error)) {
        const fs::path given = fs::u8path(spelled);
        resolvePath(given.is_absolute() ? given : base / given, target, error);
    }
    if (error) {
        // A link that loops, or a folder that can't be read, has no file to name.
        if (why)
            *why = "Project path " + path + " can't be resolved under the nodes' root " + projectRoot_ +
                   ": " + error.message();
        return false;
    }
    if (!isUnder(target, base)) {
        if (why)
            *why = "Project path " + path + " leads out of the nodes' root " + projectRoot_;
        return false;
    }
    const std::string relative = target.lexically_relative(base).generic_string();
    if (relative.empty() || relative == ".") {
        if (why)
            *why =
                "Project path " + path + " names the nodes' root " + projectRoot_ + " itself, not a project";
        return false;
    }
    key = relative;
    return true;
}

namespace {

// "2027-01-01 18:30:05 UTC".
std::string utcText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The task queues a record makes (Task::Task): one per chunk and per frame pair, else one.
std::size_t scopesOf(const BatchTaskSpec& spec) {
    std::size_t scopes = spec.chunks.size();
    for (const auto& entry : spec.frames)
        scopes += entry.second.size();
    return scopes == 0 ? 1 : scopes;
}

std::size_t scopesOf(const Batch& batch) {
    std::size_t scopes = 0;
    for (const auto& task : batch.tasks())
        scopes += task->queues().size();
    return scopes;
}

// About what a scope holds (its task queue, first stage and item, and the task's share).
constexpr std::size_t kScopeBytes = 512;

// The parameter bytes of BatchQueue::kMaxHeldParamBytes.
std::size_t paramBytesOf(const TaskParams& params) {
    std::size_t bytes = 0;
    for (const auto& [name, value] : params)
        bytes += name.size() +
                 static_cast<std::size_t>(value.kind() == TypedValue::String
                                              ? value.count()
                                              : std::min<std::uint64_t>(value.count(), SIZE_MAX / 16) * 8);
    return bytes;
}

std::size_t paramBytesOf(const Batch& batch) {
    std::size_t bytes = 0;
    for (const auto& task : batch.tasks())
        bytes += paramBytesOf(task->params());
    return bytes;
}

}  // namespace

std::string BatchQueue::shareRefusal(const std::string& owner, const char* what, std::size_t held,
                                     std::size_t asked, std::size_t total, std::size_t bound) {
    if (owner.empty())
        return std::string();
    // The shares halve what the others leave of the total less its reserve, which no share
    // reaches: ten clients' shares alone would leave a newcomer nothing. Of the reserve a client
    // holding nothing may take a slice of what the others leave of it (one at least while any is
    // left), and a client holding some a slice only of what is left above the reserve's lower
    // half: the slices shrink as more clients hold them, and the lower half goes to newcomers,
    // each holding little, so that it lasts for as many new clients as it can.
    const std::size_t reserve = bound / kReserveFraction;
    const std::size_t others = total - std::min(total, held);
    const std::size_t left = bound - std::min(bound, others);
    const std::size_t poolShare = left > reserve ? (left - reserve) / 2 : 0;
    const std::size_t reserveLeft = std::min(left, reserve);
    const std::size_t newcomersOnly = reserve / 2;
    std::size_t slice = reserveLeft > newcomersOnly ? (reserveLeft - newcomersOnly) / kReserveSlices : 0;
    if (held == 0 && reserveLeft > 0)
        slice = std::max<std::size_t>(reserveLeft / kReserveSlices, 1);
    const std::size_t share = std::max(poolShare, slice);
    if (held + asked <= share)
        return std::string();
    return std::string("Too many ") + what + " in the batches of " + owner + ": " + std::to_string(held) +
           " held and " + std::to_string(asked) + " asked (its share: at most " + std::to_string(share) +
           (poolShare > 0 && poolShare >= slice
                ? ", half of what the other clients' " + std::to_string(others) + " leave of " +
                      std::to_string(bound - reserve) + ", " + std::to_string(reserve) + " of " +
                      std::to_string(bound) + " held for new clients)"
                : ", its slice of the " +
                      std::to_string(held == 0 ? reserveLeft
                                               : reserveLeft - std::min(reserveLeft, newcomersOnly)) +
                      " the other clients leave of the " + std::to_string(reserve) + " of " +
                      std::to_string(bound) + " held for new clients" +
                      (held == 0 ? std::string()
                                 : ", above the " + std::to_string(newcomersOnly) +
                                       " only clients holding none reach") +
                      ")");
}

void BatchQueue::ownerHolds(const std::string& owner, std::size_t& batches, std::size_t& scopes,
                            std::size_t& paramBytes) const {
    batches = scopes = paramBytes = 0;
    for (const auto& batch : openBatches_)
        if (batch->owner_ == owner) {
            ++batches;
            scopes += batch->scopes_;
            paramBytes += batch->paramBytes_;
        }
}

std::shared_ptr<Batch> BatchQueue::createBatch(const std::string& path,
                                               const std::vector<BatchTaskSpec>& tasks, std::string* refusal,
                                               const std::string& owner) {
    // Resolved before the lock: it may touch the file system.
    std::string key;
    std::string outside;
    if (!keyOf(path, key, &outside)) {
        std::cout << "batch of " << path << " refused: " << outside << std::endl;
        if (refusal)
            *refusal = outside;
        return nullptr;
    }
    MutexLock guard(lock_);
    if (const std::shared_ptr<Batch> open = findOpenBatch(key)) {
        // A client refused for another's batch learns which one and since when, to ask its owner.
        const std::string refused = "Project " + key + " already has an open batch: batch " +
                                    std::to_string(open->id()) + (open->isPaused() ? " (paused)" : "") +
                                    " of " +
                                    (open->owner().empty() ? std::string("this server") : open->owner()) +
                                    ", since " + utcText(open->created());
        std::cout << "batch of " << key << " refused: " << refused << std::endl;
        if (refusal)
            *refusal = refused;
        return nullptr;
    }
    std::size_t scopes = 0;
    std::size_t paramBytes = 0;
    for (const BatchTaskSpec& spec : tasks) {
        scopes += scopesOf(spec);
        paramBytes += paramBytesOf(spec.params);
    }
    std::size_t ownBatches = 0;
    std::size_t ownScopes = 0;
    std::size_t ownBytes = 0;
    ownerHolds(owner, ownBatches, ownScopes, ownBytes);
    std::string refused;
    // A client is told of its own share first, which names what the others hold and the reserve
    // kept for new clients; the totals are the refusal of the server's own batches.
    if (!tasks.empty()) {
        refused = shareRefusal(owner, "open batches", ownBatches, 1, openBatches_.size(), kMaxOpenBatches);
        if (refused.empty())
            refused = shareRefusal(owner, "scopes", ownScopes, scopes, openScopes_, kMaxOpenScopes);
        if (refused.empty())
            refused = shareRefusal(owner, "parameter bytes", ownBytes, paramBytes, heldParamBytes_,
                                   kMaxHeldParamBytes);
    }
    if (refused.empty() && !tasks.empty()) {
        if (openBatches_.size() >= kMaxOpenBatches)
            refused = "Too many open batches: " + std::to_string(openBatches_.size()) + " (at most " +
                      std::to_string(kMaxOpenBatches) + ")";
        else if (openScopes_ + scopes > kMaxOpenScopes)
            refused = "Too many scopes in open batches: " + std::to_string(openScopes_) + " open and " +
                      std::to_string(scopes) + " asked (at most " + std::to_string(kMaxOpenScopes) + ")";
        else if (heldParamBytes_ + paramBytes > kMaxHeldParamBytes)
            refused = "Too many parameter bytes in batches: " + std::to_string(heldParamBytes_) +
                      " held and " + std::to_string(paramBytes) + " asked (at most " +
                      std::to_string(kMaxHeldParamBytes) + ")";
    }

    if (!refused.empty()) {
        std::cout << "batch of " << key << " refused: " << refused << std::endl;
        if (refusal)
            *refusal = refused;
        return nullptr;
    }
    if (idStore_ && nextBatchId_ >= reservedEnd_) {
        reservedEnd_ = nextBatchId_ + kIdBlock;
        if (!idStore_(reservedEnd_) && !idStoreFailed_) {
            idStoreFailed_ = true;
            std::cout << "can't store the batch ids given: a restart within the next batches may repeat them"
                      << std::endl;
        }
    }
    const std::int32_t id = nextBatchId_++;
    auto batch = std::make_shared<Batch>(this, id, key, sessionKey_ + "-" + std::to_string(id), owner);
    for (const BatchTaskSpec& spec : tasks)
        batch->addTask(spec);
    batch->paramBytes_ = paramBytesOf(*batch);
    // What the tasks made: keys named twice make one queue.
    batch->scopes_ = scopesOf(*batch);
    if (tasks.empty()) {
        // No task event would ever finish it.
        MutexLock batchGuard(Batch::lock());
        batch->updateStatus();
        batch->open_->store(false);
        closedBatches_.push_back(batch);
        keptParamBytes_ += batch->paramBytes_;
    } else {
        openBatches_.push_back(batch);
        openScopes_ += batch->scopes_;
        heldParamBytes_ += batch->paramBytes_;
    }
    trimClosed();
    return batch;
}

std::size_t BatchQueue::heldParamBytes() {
    MutexLock guard(lock_);
    return heldParamBytes_;
}

std::size_t BatchQueue::keptParamBytes() {
    MutexLock guard(lock_);
    return keptParamBytes_;
}

std::shared_ptr<Batch> BatchQueue::findBatch(const std::string& path) {
    std::string key;
    if (!keyOf(path, key))
        return nullptr;
    return findOpenBatch(key);
}

std::shared_ptr<Batch> BatchQueue::findOpenBatch(const std::string& key) {
    MutexLock guard(lock_);
    for (const auto& batch : openBatches_) {
        if (batch->path() != key)
            continue;
        const std::int32_t status = batch->status();
        if (status != StatusCompleted && status != StatusAborted)
            return batch;
    }
    return nullptr;
}

std::shared_ptr<Batch> BatchQueue::batchById(std::int32_t id) {
    MutexLock guard(lock_);
    for (const auto* list : {&openBatches_, &closedBatches_})
        for (const auto& batch : *list)
            if (batch->id() == id)
                return batch;
    return nullptr;
}

std::shared_ptr<Node> BatchQueue::nodeById(std::int32_t id) {
    MutexLock guard(lock_);
    for (const auto& node : nodeList_)
        if (node->id() == id)
            return node;
    return nullptr;
}

std::vector<std::shared_ptr<Batch>> BatchQueue::batches() {
    MutexLock guard(lock_);
    return openBatches_;
}

std::vector<std::shared_ptr<Node>> BatchQueue::nodes() {
    MutexLock guard(lock_);
    return nodeList_;
}

void BatchQueue::addNode(const std::shared_ptr<Node>& node) {
    {
        MutexLock guard(lock_);
        node->setId(nextNodeId_++);
        nodeList_.push_back(node);
    }
    schedule();
}

void BatchQueue::removeNode(const std::shared_ptr<Node>& node) {
    MutexLock guard(lock_);
    const auto it = std::find(nodeList_.begin(), nodeList_.end(), node);
    if (it != nodeList_.end())
        nodeList_.erase(it);
}

bool BatchQueue::othersUsable(const Node& node) {
    MutexLock guard(lock_);
    for (const auto& other : nodeList_)
        if (other.get() != &node && !other->isPaused() && !other->isSetAside())
            return true;
    return false;
}

bool BatchQueue::sameOnEveryNode(const std::string& reason) {
    // A file the node read whole but found damaged, or parameters it refused: every node reads the
    // same bytes and the same record. A file missing or unreadable may be this node's alone.
    static const char* const marks[] = {
        " the file is damaged",        "does not hold the whole",  ": projection ", "image data damaged: ",
        "image data can't be decoded", "its data does not decode", "Parameter \"",
    };
    for (const char* mark : marks)
        if (reason.find(mark) != std::string::npos)
            return true;
    return false;
}

void BatchQueue::failedByBatch(Node& node, const std::shared_ptr<Workitem>& item, const std::string& reason,
                               const PhotosLeftOut& photosLeftOut, bool everywhere) {
    Batch* batch = item->batch();
    Task* task = item->queue() ? item->queue()->owner() : nullptr;
    // One node alone may lack what the others have (a root that is not the shared one); a damaged
    // file of the project is the same on all of them, and fails the item once.
    const bool confirmed = batch && (everywhere || sameOnEveryNode(reason) ||
                                     batch->noteFault(node.id()) >= 2 || !othersUsable(node));
    if (!confirmed || !task) {
        item->fail(node.id(), "node " + std::to_string(node.id()) + " (" + node.hostName() + "): " + reason);
        return;
    }
    task->notePhotosLeftOut(photosLeftOut.lines, photosLeftOut.more);
    // Aborted first, so that the item given back is handed out no more.
    task->failWith(reason);
    item->fail();
}

void BatchQueue::succeeded(Node& node, const Workitem& item) {
    node.recordSuccess();
    Batch* batch = item.batch();
    if (!batch)
        return;
    for (const std::int32_t id : batch->takeFaultReporters())
        if (id != node.id())
            if (const std::shared_ptr<Node> other = nodeById(id))
                other->recordFailure(batch->id(), othersUsable(*other));
}

void BatchQueue::schedule() {
    MutexLock guard(lock_);
    std::shared_ptr<Workitem> held;
    // Items kept from the node that failed them; back at the head of their line after the pass.
    std::vector<std::shared_ptr<Workitem>> kept;
    // A give-back below may re-enter and change the list; walk a copy.
    const std::vector<std::shared_ptr<Node>> nodes = nodeList_;
    auto usable = [](Node& node) { return !node.isPaused() && !node.isSetAside(); };
    // Whether a node other than the one that failed the item could run it, now or later.
    auto othersFor = [&nodes, &usable](const Workitem& item) {
        for (const auto& node : nodes)
            if (node->id() != item.failedNode() && usable(*node))
                return true;
        return false;
    };
    auto takeNext = [this, &held]() {
        if (!held)
            held = nextWorkItem();
        return held != nullptr;
    };
    for (const auto& node : nodes) {
        if (!usable(*node) || !node->isIdle())
            continue;
        // An item kept from an earlier node of this pass comes first.
        std::shared_ptr<Workitem> offer;
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((*it)->failedNode() != node->id()) {
                offer = std::move(*it);
                kept.erase(it);
                break;
            }
        if (!offer) {
            // One more item for a node the next one is kept from: constant work per node.
            for (int tries = 0; tries < 2 && !offer && takeNext(); ++tries) {
                if (held->failedNode() == node->id() && othersFor(*held))
                    kept.push_back(std::move(held));
                else
                    offer = std::move(held);
            }
            if (!offer) {
                if (kept.empty())
                    break;
                continue;
            }
        }
        if (!node->startWorkItem(offer)) {
            // A node that refused may still hold its copy (a failed send) and report it later,
            // say as given back when it disconnects; under a fresh token that report is stale.
            held = offer->reissue();
        }
    }
    // Kept items were declined by no node: back to waiting uncounted, first in line, in order.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        (*it)->queue()->release(**it);
    // No node took it in this pass; the next event schedules it again, so scheduling again now
    // would only offer it to the same refusing nodes.
    if (held) {
        if (held->failedNode() >= 0 && othersFor(*held))
            held->queue()->release(*held);
        else
            held->giveBack();
    }
}

std::shared_ptr<Workitem> BatchQueue::nextWorkItem() {
    MutexLock guard(lock_);
    // Negated in 64 bits: the lowest int32 priority has no int32 negation.
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(openBatches_.size());
    for (std::size_t i = 0; i < openBatches_.size(); ++i)
        order.emplace_back(-static_cast<std::int64_t>(openBatches_[i]->priority()), i);
    std::sort(order.begin(), order.end());
    // The list may change under a re-entrant call; hold the batches while asking them.
    const std::vector<std::shared_ptr<Batch>> open = openBatches_;
    for (const auto& entry : order)
        if (auto item = open[entry.second]->nextWorkItem())
            return item;
    return nullptr;
}

void BatchQueue::abortBatchNodes(std::int32_t batchId) {
    MutexLock guard(lock_);
    const std::vector<std::shared_ptr<Node>> nodes = nodeList_;
    for (const auto& node : nodes) {
        const auto item = node->currentItem();
        if (item && item->batch() && item->batch()->id() == batchId)
            node->abort();
    }
}

void BatchQueue::clearBatchCache(const Batch& batch) {
    MutexLock guard(lock_);
    const std::vector<std::shared_ptr<Node>> nodes = nodeList_;
    for (const auto& node : nodes)
        node->clearBatch(batch.path(), batch.cacheKey());
}

void BatchQueue::closeFinished() {
    std::vector<std::shared_ptr<Batch>> cleared;
    {
        MutexLock guard(lock_);
        closeFinishedLocked(cleared);
    }
    // An aborted batch's cache, asked of every node once none runs its items.
    for (const auto& batch : cleared)
        clearBatchCache(*batch);
}

void BatchQueue::closeFinishedLocked(std::vector<std::shared_ptr<Batch>>& cleared) {
    std::vector<std::shared_ptr<Batch>> open;
    for (const auto& batch : openBatches_) {
        const std::int32_t status = batch->status();
        if (status == StatusCompleted || status == StatusAborted) {
            {
                MutexLock guard(Batch::lock());
                if (std::exchange(batch->clearOnClose_, false))
                    cleared.push_back(batch);
            }
            // Its room in the open totals, and its client's share, come back now.
            batch->open_->store(false);
            closedBatches_.push_back(batch);
            openScopes_ -= std::min(openScopes_, batch->scopes_);
            heldParamBytes_ -= std::min(heldParamBytes_, batch->paramBytes_);
            keptParamBytes_ += batch->paramBytes_;
        } else
            open.push_back(batch);
    }
    openBatches_.swap(open);
    trimClosed();
}

void BatchQueue::trimClosed() {
    std::size_t freed = 0;
    while (closedBatches_.size() > kMaxClosedBatches || keptParamBytes_ > kMaxKeptParamBytes) {
        const bool byCount = closedBatches_.size() > kMaxClosedBatches;
        std::map<std::string, std::size_t> kept;
        for (const auto& batch : closedBatches_)
            kept[batch->owner_] += byCount ? 1 : batch->paramBytes_;
        std::string most;
        std::size_t largest = 0;
        for (const auto& [owner, amount] : kept)
            if (amount > largest) {
                largest = amount;
                most = owner;
            }
        // Closed in order: the first of the owner's is its oldest.
        const auto oldest =
            std::find_if(closedBatches_.begin(), closedBatches_.end(),
                         [&most](const std::shared_ptr<Batch>& batch) { return batch->owner_ == most; });
        if (oldest == closedBatches_.end())
            break;
        freed += (*oldest)->scopes_ * kScopeBytes + (*oldest)->paramBytes_;
        keptParamBytes_ -= std::min(keptParamBytes_, (*oldest)->paramBytes_);
        closedBatches_.erase(oldest);
    }
    // A forgotten batch of thousands of scopes, or of long texts, frees megabytes in small blocks.
    if (freed > 0)
        network::releaseFreedMemory(freed);
}
