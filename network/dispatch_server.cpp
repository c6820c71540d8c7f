#include "network/dispatch_server.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "foundation/elapsed.h"
#include "network/network_job.h"

namespace {

// "node <id> (<host>)", as a give-back's cause names it.
std::string nodeName(Node& node) {
    const std::string host = node.hostName();
    return "node " + std::to_string(node.id()) + (host.empty() ? std::string() : " (" + host + ")");
}

}  // namespace

namespace dispatch_messages {

// The subtasks of a successful "finished"; false when "subtasks" or one of its elements has
// members of the wrong type, or when it lists more than TaskQueue::kMaxReplyRegions (said, and
// checked before any is read); the report then counts as a failure. The queue checks the sizes.
bool readSubtasks(const Json::Value& params, std::vector<SubtaskSpec>& subtasks) {
    const Json::Value& list = params["subtasks"];
    if (list.isNull())
        return true;
    if (!list.isArray())
        return false;
    if (list.size() > TaskQueue::kMaxReplyRegions) {
        std::cout << "Error: " << list.size() << " subtasks in finished (at most "
                  << TaskQueue::kMaxReplyRegions << ")" << std::endl;
        return false;
    }
    for (const Json::Value& entry : list) {
        if (!entry.isObject())
            return false;
        const Json::Value& name = entry["name"];
        const Json::Value& subtaskParams = entry["params"];
        const Json::Value& size = entry["size"];
        const Json::Value& duration = entry["duration"];
        if (!name.isString() || (!subtaskParams.isNull() && !subtaskParams.isObject()) ||
            !size.isIntegral() || !size.isInt() || !duration.isNumeric())
            return false;
        subtasks.push_back(
            SubtaskSpec{name.asString(), paramsFromJson(subtaskParams), size.asInt(), duration.asDouble()});
    }
    return true;
}

// A string member cut to the bound; empty when absent or of another type.
std::string readText(const Json::Value& object, const char* name) {
    if (!object.isObject() || !object[name].isString())
        return std::string();
    std::string text = object[name].asString();
    if (text.size() > DispatchServer::kMaxNodeTextBytes)
        text.resize(DispatchServer::kMaxNodeTextBytes);
    return text;
}

// The reason of a failed "finished": the node's own line, else the error's message.
std::string failureReason(const Json::Value& params) {
    const Json::Value& error = params.isObject() ? params["error"] : Json::Value::nullSingleton();
    std::string reason = readText(error, "reason");
    if (reason.empty())
        reason = readText(error, "message");
    return reason.empty() ? std::string("no reason given") : reason;
}

// A line past bound bytes cut in its middle ("..." in place of what goes), never inside a UTF-8
// sequence: a photo's line ends with its file name and reason, which stay.
std::string cutInTheMiddle(const std::string& line, std::size_t bound) {
    if (line.size() <= bound)
        return line;
    static const std::string kCut = "...";
    const auto continuation = [&line](std::size_t at) {
        return at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
    };
    std::size_t head = bound / 4;
    while (head > 0 && continuation(head))
        --head;
    std::size_t tail = line.size() - (bound - head - kCut.size());
    while (continuation(tail))
        ++tail;
    return line.substr(0, head) + kCut + line.substr(tail);
}

// The lines naming the photos a job left out: the strings of "photos_left_out", the first
// NetworkJobParams::kMaxPhotosLeftOut, each cut in its middle to the bound; other values are
// skipped. more counts the strings past them and the job's "photos_left_out_more".
PhotosLeftOut readPhotosLeftOut(const Json::Value& params) {
    PhotosLeftOut read;
    const Json::Value& list = params["photos_left_out"];
    if (!list.isArray())
        return read;
    for (const Json::Value& entry : list) {
        if (!entry.isString())
            continue;
        if (read.lines.size() >= NetworkJobParams::kMaxPhotosLeftOut) {
            ++read.more;
            continue;
        }
        read.lines.push_back(cutInTheMiddle(entry.asString(), DispatchServer::kMaxNodeTextBytes));
    }
    const Json::Value& more = params["photos_left_out_more"];
    // A claim of the node's: no more than a photo list could hold.
    if (more.isUInt64())
        read.more += std::min<std::uint64_t>(more.asUInt64(), std::uint64_t(1) << 32);
    return read;
}

// Whether a failed "finished" puts the failure down to the batch (error.cause "batch").
bool batchAtFault(const Json::Value& params) {
    const Json::Value& error = params.isObject() ? params["error"] : Json::Value::nullSingleton();
    return error.isObject() && error["cause"] == "batch";
}

bool sameOnEveryNode(const Json::Value& params) {
    return batchAtFault(params) && params["error"]["same_on_every_node"] == true;
}

}  // namespace dispatch_messages

// ---- NodeImpl ----

DispatchServer::NodeImpl::NodeImpl(Session* session)
    : hostName_(session->peer()), lastContact_(std::chrono::steady_clock::now()), session_(session) {}

NodeInfo DispatchServer::NodeImpl::info() {
    MutexLock guard(mutex_);
    NodeInfo info = info_;
    info.secondsSinceContact = secondsSince(lastContact_);
    return info;
}

void DispatchServer::NodeImpl::setInfo(const std::string& hostName, const std::string& version,
                                       std::uint32_t cores) {
    MutexLock guard(mutex_);
    info_.hostName = hostName;
    info_.version = version;
    info_.cores = cores;
}

void DispatchServer::NodeImpl::touch() {
    MutexLock guard(mutex_);
    lastContact_ = std::chrono::steady_clock::now();
}

bool DispatchServer::NodeImpl::isIdle() {
    MutexLock guard(mutex_);
    return !currentItem_;
}

Json::Value DispatchServer::NodeImpl::runMessage(const Workitem& item) {
    Json::Value params(Json::objectValue);
    params["path"] = item.path();
    if (const Batch* batch = item.batch())
        params["batch"] = batch->cacheKey();
    if (item.chunk() != -1)
        params["chunk"] = static_cast<Json::UInt>(item.chunk());
    if (item.frame() != -1)
        params["frame"] = static_cast<Json::UInt>(item.frame());
    Json::Value task(Json::objectValue);
    task["name"] = item.taskName();
    const TaskParams taskParams = item.taskParams();
    if (!taskParams.empty())
        task["params"] = paramsToJson(taskParams);
    params["task"] = task;
    if (item.size() != 0) {
        Json::Value subtask(Json::objectValue);
        subtask["name"] = item.subtaskName();
        const TaskParams subtaskParams = item.subtaskParams();
        if (!subtaskParams.empty())
            subtask["params"] = paramsToJson(subtaskParams);
        subtask["index"] = static_cast<Json::UInt64>(item.item());
        subtask["size"] = static_cast<Json::UInt64>(item.size());
        params["subtask"] = subtask;
    }
    Json::Value message(Json::objectValue);
    message["method"] = "run";
    message["params"] = params;
    return message;
}

bool DispatchServer::NodeImpl::send(const Json::Value& message) {
    // Under the node's mutex, so that the session cannot go away in between.
    MutexLock guard(mutex_);
    return session_ && session_->send(message);
}

bool DispatchServer::NodeImpl::startWorkItem(const std::shared_ptr<Workitem>& item) {
    const Json::Value message = runMessage(*item);
    MutexLock guard(mutex_);
    currentItem_ = item;
    stopRequested_ = false;
    lastContact_ = std::chrono::steady_clock::now();
    if (send(message))
        return true;
    currentItem_.reset();
    return false;
}

bool DispatchServer::NodeImpl::abort() {
    Json::Value message(Json::objectValue);
    message["method"] = "abort";
    MutexLock guard(mutex_);
    if (currentItem_)
        stopRequested_ = true;
    return send(message);
}

bool DispatchServer::NodeImpl::stopRequested() {
    MutexLock guard(mutex_);
    return currentItem_ && stopRequested_;
}

void DispatchServer::NodeImpl::clearBatch(const std::string& path, const std::string& cacheKey) {
    Json::Value params(Json::objectValue);
    params["path"] = path;
    params["batch"] = cacheKey;
    Json::Value message(Json::objectValue);
    message["method"] = "cleanup";
    message["params"] = params;
    send(message);
}

std::shared_ptr<Workitem> DispatchServer::NodeImpl::currentItem() {
    MutexLock guard(mutex_);
    return currentItem_;
}

std::string DispatchServer::NodeImpl::hostName() {
    MutexLock guard(mutex_);
    return hostName_;
}

void DispatchServer::NodeImpl::clearCurrentItem() {
    MutexLock guard(mutex_);
    currentItem_.reset();
}

std::int64_t DispatchServer::NodeImpl::silentMs() {
    MutexLock guard(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 lastContact_)
        .count();
}

void DispatchServer::NodeImpl::detach() {
    MutexLock guard(mutex_);
    session_ = nullptr;
}

// ---- DispatchServer ----

DispatchServer::DispatchServer(BatchQueue* queue) : queue_(queue), watch_([this] { watch(); }) {
    helloTimeoutMs = kDefaultHelloTimeoutMs;
    descriptorReserve = 2 * descriptorReserve.load();
}

DispatchServer::~DispatchServer() {
    {
        std::lock_guard<std::mutex> guard(watchMutex_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    watch_.join();
}

void DispatchServer::watch() {
    std::unique_lock<std::mutex> guard(watchMutex_);
    while (!watchStop_) {
        const int timeout = itemTimeoutMs.load();
        // A quarter of the time-out: an item is taken back at most a quarter late.
        const int period = timeout > 0 ? std::clamp(timeout / 4, 5, 1000) : 1000;
        watchWake_.wait_for(guard, std::chrono::milliseconds(period), [this] { return watchStop_; });
        if (watchStop_)
            break;
        guard.unlock();
        takeBackSilentItems();
        guard.lock();
    }
}

void DispatchServer::takeBackSilentItems() {
    const int timeout = itemTimeoutMs.load();
    if (timeout <= 0)
        return;
    MutexLock guard(mutex_);
    const std::map<Session*, std::shared_ptr<NodeImpl>> nodes = nodes_;
    for (const auto& entry : nodes) {
        const std::shared_ptr<NodeImpl>& node = entry.second;
        const std::shared_ptr<Workitem> item = node->currentItem();
        if (!item || node->silentMs() < timeout)
            continue;
        std::ostringstream reason;
        reason << "no progress for " << timeout / 1000.0 << " s";
        std::cout << "node " << node->id() << " " << reason.str() << ": its item goes to another node"
                  << std::endl;
        node->silent.store(true);
        node->setAside(reason.str());
        node->clearCurrentItem();
        // Should it wake, the node drops the item; its late report then finds no item.
        node->abort();
        item->fail(node->id(), nodeName(*node) + ": " + reason.str());
    }
}

void DispatchServer::onConnect(Session* session) {
    MutexLock guard(mutex_);
    pending_.insert(session);
}

std::size_t DispatchServer::pendingCount() {
    MutexLock guard(mutex_);
    return pending_.size();
}

void DispatchServer::greet(Session* session, const Json::Value& params) {
    const Json::Value& cores = params.isObject() ? params["cores"] : Json::Value::nullSingleton();
    const std::string nodeVersion = dispatch_messages::readText(params, "version");
    const auto setInfo = [&](NodeImpl& node) {
        node.setInfo(dispatch_messages::readText(params, "hostname"), nodeVersion,
                     cores.isUInt() ? std::min<Json::UInt>(cores.asUInt(), 1u << 20) : 0);
    };
    std::shared_ptr<NodeImpl> node;
    {
        MutexLock guard(mutex_);
        const auto found = nodes_.find(session);
        if (found != nodes_.end()) {
            setInfo(*found->second);
            return;
        }
        if (pending_.erase(session) == 0)
            return;
        if (!version.empty() && nodeVersion != version) {
            // A node of another version reconnects on its own: one line a second at most.
            logLimited("node of another version", "node " + session->peer() + " of version \"" + nodeVersion +
                                                      "\" refused: this server is version \"" + version +
                                                      "\"");
            session->shutdown();
            return;
        }
        session->markGreeted();
        node = std::make_shared<NodeImpl>(session);
        setInfo(*node);
        nodes_[session] = node;
        std::lock_guard<std::mutex> count(countMutex_);
        ++count_;
    }
    queue_->addNode(node);
}

void DispatchServer::onDisconnect(Session* session) {
    {
        MutexLock guard(mutex_);
        if (pending_.erase(session) != 0)
            return;
        const auto found = nodes_.find(session);
        if (found == nodes_.end())
            return;
        const std::shared_ptr<NodeImpl> node = found->second;
        // The control server may still hold the node; its sends must fail from now on.
        node->detach();
        queue_->removeNode(node);
        nodes_.erase(found);
        if (const std::shared_ptr<Workitem> item = node->currentItem()) {
            node->clearCurrentItem();
            item->fail(-1, nodeName(*node) + ": connection lost");
        }
    }
    std::lock_guard<std::mutex> count(countMutex_);
    --count_;
    countChanged_.notify_all();
}

void DispatchServer::onMessage(Session* session, const Json::Value& message) {
    const bool hello = message.isObject() && message["method"] == "hello";
    if (hello)
        greet(session, message["params"]);
    MutexLock guard(mutex_);
    std::shared_ptr<NodeImpl> node;
    std::shared_ptr<Workitem> item;
    const auto found = nodes_.find(session);
    if (found != nodes_.end()) {
        node = found->second;
        item = node->currentItem();
    }
    // A peer may send these as fast as it likes: a line a second of each at most.
    if (!message.isObject()) {
        logLimited("not an object", "Error: message is not an object");
        return;
    }
    const Json::Value& methodValue = message["method"];
    const std::string method = methodValue.isString() ? methodValue.asString() : std::string();
    const Json::Value& params = message["params"];
    if (node) {
        node->touch();
        if (node->silent.exchange(false)) {
            node->clearSetAside();
            std::cout << "node " << node->id() << " speaks again" << std::endl;
            queue_->schedule();
        }
    }
    if (hello)
        return;
    if (!item) {
        logLimited("no workitem", "Error: no workitem");
        return;
    }
    if (method == "finished") {
        std::cout << "received finished message" << std::endl;
        const bool success = params.isObject() && params["success"].isBool() && params["success"].asBool();
        std::vector<SubtaskSpec> subtasks;
        if (success && dispatch_messages::readSubtasks(params, subtasks)) {
            const PhotosLeftOut read = dispatch_messages::readPhotosLeftOut(params);
            const std::vector<std::string>& leftOut = read.lines;
            Batch* batch = item->batch();
            // The photo share of this node may lack what another node's has: the photos are left
            // out only once another node missed them too (or none other can try). A photo that is
            // there but whose pixels do not decode is the same bytes on every node: no other node
            // tries it, and no node is charged.
            const bool onlyDamaged =
                std::all_of(leftOut.begin(), leftOut.end(), [](const std::string& line) {
                    return line.find(" (image data damaged: ") != std::string::npos ||
                           line.find(" (image data can't be decoded)") != std::string::npos;
                });
            if (!leftOut.empty() && !onlyDamaged && batch && queue_->othersUsable(*node)) {
                node->clearCurrentItem();
                const std::int32_t nodeId = node->id();
                if (item->retryForPhotos(nodeId, static_cast<std::uint32_t>(leftOut.size()))) {
                    std::cout << "node " << nodeId << " left out " << leftOut.size()
                              << " photos: another node tries the item" << std::endl;
                    if (Task* task = item->queue() ? item->queue()->owner() : nullptr)
                        task->noteFailure(TaskFailure{
                            item->size() == 0 ? std::string("initialize") : item->subtaskName(),
                            "left out photos another node may read: " + leftOut.front(), node->hostName()});
                    return;
                }
            }
            node->clearCurrentItem();
            queue_->succeeded(*node, *item);
            // This node read what the one before it could not: that one's failure.
            if (item->photosMissedBy() >= 0 && item->photosMissedBy() != node->id() &&
                leftOut.size() < item->photosMissed() && batch)
                if (const auto missed = queue_->nodeById(item->photosMissedBy()))
                    missed->recordFailure(batch->id(), queue_->othersUsable(*missed));
            if (!leftOut.empty())
                if (Task* task = item->queue() ? item->queue()->owner() : nullptr)
                    task->notePhotosLeftOut(leftOut, read.more);
            for (const SubtaskSpec& subtask : subtasks)
                item->addResult(subtask.name, subtask.params, subtask.size, subtask.duration);
            item->complete();
        } else {
            std::cout << "received cancel request" << std::endl;
            const bool stopped = node->stopRequested();
            node->clearCurrentItem();
            const Batch* batch = item->batch();
            // An item the user stopped (the node's Stop, the batch's abort) failed nothing: it
            // goes back to the queue, its retries and the node's record untouched.
            if (stopped || (batch && batch->isAborted())) {
                item->requeue();
                return;
            }
            const std::string reason = dispatch_messages::failureReason(params);
            if (Task* task = item->queue() ? item->queue()->owner() : nullptr)
                task->noteFailure(
                    TaskFailure{item->size() == 0 ? std::string("initialize") : item->subtaskName(), reason,
                                node->hostName()});
            if (batch) {
                if (dispatch_messages::batchAtFault(params)) {
                    queue_->failedByBatch(*node, item, reason, dispatch_messages::readPhotosLeftOut(params),
                                          dispatch_messages::sameOnEveryNode(params));
                } else {
                    node->recordFailure(batch->id(), queue_->othersUsable(*node));
                    item->fail(node->id(), nodeName(*node) + ": " + (reason.empty() ? "failed" : reason));
                }
            } else {
                item->fail();
            }
        }
    } else if (method == "progress") {
        // A node's figure is no more than a claim: the status shows 0 to 100 whatever it sends.
        if (params.isNumeric() && std::isfinite(params.asDouble()))
            item->setProgress(std::clamp(params.asDouble(), 0.0, 100.0));
    }
}

void DispatchServer::disconnectNodes() {
    MutexLock guard(mutex_);
    for (const auto& entry : nodes_)
        entry.first->shutdown();
    for (Session* session : pending_)
        session->shutdown();
}

void DispatchServer::waitUntilNoNodes() {
    std::unique_lock<std::mutex> count(countMutex_);
    countChanged_.wait(count, [this] { return count_ == 0; });
}

std::size_t DispatchServer::nodeCount() {
    std::lock_guard<std::mutex> count(countMutex_);
    return count_;
}
