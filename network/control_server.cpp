/*
 * Answers each parsed request of the control port with one JSON reply that carries the request's
 * id and either a result or an error. onMessage passes the request, its peer's address and its
 * session to handleRequest, which picks a branch by the method name and acts on the shared queue,
 * its batches or its nodes. The helpers before it read and check members, or turn batches, nodes
 * and failures into JSON. Types are tested before values are converted, because jsoncpp throws on
 * a wrong one. createBatch reaches the queue only after the checks of path, limits and task
 * records have passed.
 */
#include "network/control_server.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "foundation/json_line.h"
#include "network/network_job.h"

namespace control_requests {

// The request's "id", null when it has none or is no object.
Json::Value requestId(const Json::Value& request) {
    // get() throws on a value that is neither object nor null, and a request line may be an array
    // such as [1,2], so the type is tested first.
    return request.isObject() ? request.get("id", Json::Value()) : Json::Value();
}

// An id member read as unsigned 32 bits; false when absent or of another type, so that a
// request without its id never targets batch or node 0.
bool readId(const Json::Value& params, const char* name, std::int32_t& id) {
    if (!params.isObject() || !params.isMember(name))
        return false;
    const Json::Value& value = params[name];
    // jsoncpp counts a real without a fraction as integral, so 3.0 is taken as 3, while 0.5, -1
    // and the string "0" are refused.
    if (!value.isIntegral() || !value.isUInt())
        return false;
    // Replies write ids as unsigned, so a value past 2^31-1 wraps back to the negative id it was
    // written from: 4294967295 becomes -1.
    id = static_cast<std::int32_t>(value.asUInt());
    return true;
}

// Takes any string, the empty one included, and leaves path untouched on false. Length, encoding
// and root are the caller's to check, since findBatch needs fewer checks than createBatch.
bool readPath(const Json::Value& params, std::string& path) {
    if (!params.isObject() || !params["path"].isString())
        return false;
    path = params["path"].asString();
    return true;
}

// Whether text is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
// nothing past U+10FFFF. The writer would turn any other byte into a different character, so a
// node would look for another file than the client named.
bool validUtf8(const std::string& text) {
    // The lead byte gives the length and the first bits of the code, each continuation byte adds
    // six bits, and the finished code is then checked against its range. ED A0 80 gives 0xD, then
    // 0x360, then 0xD800, a surrogate, and is refused.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = byte;
        // Leads C0, C1 and F5 to FF match none of the three ranges and end in the last branch
        // together with stray continuation bytes: the first two could only start overlong forms,
        // the others only codes past U+10FFFF.
        if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            code = byte & 0x07;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            code = byte & 0x0F;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            code = byte & 0x1F;
        } else if (byte >= 0x80) {
            return false;
        }
        // A sequence cut off by the end of the text is refused here; without this test the loop
        // below would read past the end.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, this is the smallest code that needs so many bytes. E0 80 AF has
        // length 3 but gives 0x2F, below 0x800, so it is overlong.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// The text as a reply may carry it: bytes past ASCII and control bytes as \xNN, at most
// json_line::kLoggedBytes of them.
std::string escapedBytes(const std::string& text) {
    // The limit counts bytes of text, not of the result, which can be four times as long plus the
    // dots. Byte E9 becomes \xe9 through its halves 14 and 9. A backslash is not escaped itself.
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < json_line::kLoggedBytes; ++i) {
        // A plain char may be signed, and E9 would then be negative: the range test and the index
        // into kHex need the unsigned value.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7f) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    if (text.size() > json_line::kLoggedBytes)
        shown += "...";
    return shown;
}

// Why a task record's texts (its name and its text parameters, export paths among them) cannot
// travel unchanged; empty when they can.
std::string textRefusal(const BatchTaskSpec& spec) {
    // The first bad text ends the check, so one reply names one cause. A parameter's name is
    // checked before its value because the message about the value quotes the name unescaped.
    if (!validUtf8(spec.name))
        return "Task name is not valid UTF-8: " + escapedBytes(spec.name);
    for (const auto& [name, value] : spec.params) {
        if (!validUtf8(name))
            return "Parameter name is not valid UTF-8: " + escapedBytes(name);
        if (value.kind() == TypedValue::String && !validUtf8(value.toString()))
            return "Parameter \"" + name + "\" refused: not valid UTF-8: " + escapedBytes(value.toString());
    }
    return std::string();
}

// The scopes a task record runs on, as its lists were sent (entries that will be skipped
// included): its chunks plus its frame pairs, or 1 for a document-level task.
std::size_t scopeCount(const Json::Value& task) {
    // Reading task by key needs an object, which readTasks has tested by then; a missing list
    // reads as null and adds nothing. Two chunks and three frame pairs give 5, and two empty lists
    // give 1, the same as no lists.
    std::size_t count = 0;
    for (const char* keys : {"chunks", "frames"})
        if (task[keys].isArray())
            count += task[keys].size();
    return count == 0 ? 1 : count;
}

// Why the nodes would refuse a project path, as their root resolution does (absolute, a drive, a
// ".." step); empty when it is relative and stays below the root.
std::string pathOutsideRoot(const std::string& path) {
    // Backslashes become slashes so that p\..\a.lkx also splits into steps where a backslash is an
    // ordinary character of a name. Steps are compared whole: a..b passes, but any ".." step is
    // refused, even in p/../a.lkx, which would end below the root. An empty path passes.
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (!relative.empty() && relative[0] == '/')
        return "is absolute (give it relative to the nodes' root)";
    // isalpha is undefined for negative values, hence the cast to unsigned char.
    if (relative.size() >= 2 && std::isalpha(static_cast<unsigned char>(relative[0])) && relative[1] == ':')
        return "names a drive (give it relative to the nodes' root)";
    for (const std::filesystem::path& step : std::filesystem::path(relative))
        if (step == "..")
            return "leads out of the nodes' root";
    return std::string();
}

// The task records of "createBatch"; false with refusal set for a "tasks" that is no array
// (absent is empty), an element whose members have the wrong types, or counts past the bounds,
// which are checked before any record is read.
bool readTasks(const Json::Value& params, std::vector<BatchTaskSpec>& specs, std::string& refusal) {
    // Set in advance for the returns below that find a wrong shape; the limits and the parameter
    // check replace it. On true its value means nothing, as with absent tasks, where it keeps this
    // text.
    refusal = "Invalid request";
    const Json::Value& tasks = params["tasks"];
    if (tasks.isNull())
        return true;
    if (!tasks.isArray())
        return false;
    if (tasks.size() > ControlServer::kMaxBatchTasks) {
        refusal = "Too many tasks: " + std::to_string(tasks.size()) + " (at most " +
                  std::to_string(ControlServer::kMaxBatchTasks) + ")";
        return false;
    }
    std::size_t scopes = 0;
    // The first pass looks at shape and counts alone. Once it is through, every name is null or a
    // string, and every params null or an object, so the conversions below cannot meet another
    // type.
    for (const Json::Value& task : tasks) {
        if (!task.isObject())
            return false;
        const Json::Value& name = task["name"];
        const Json::Value& taskParams = task["params"];
        if ((!name.isNull() && !name.isString()) || (!taskParams.isNull() && !taskParams.isObject()))
            return false;
        for (const char* keys : {"chunks", "frames"})
            if (!task[keys].isNull() && !task[keys].isArray())
                return false;
        scopes += scopeCount(task);
    }
    if (scopes > ControlServer::kMaxBatchScopes) {
        refusal = "Too many scopes: " + std::to_string(scopes) + " (at most " +
                  std::to_string(ControlServer::kMaxBatchScopes) + ")";
        return false;
    }
    // The second pass runs to its end before the third fills specs, so specs stays untouched on
    // every refusal. A missing name is passed on as an empty string.
    for (const Json::Value& task : tasks) {
        refusal = network::checkBatchParamsJson(task["name"].asString(), task["params"]);
        if (!refusal.empty())
            return false;
    }
    for (const Json::Value& task : tasks)
        specs.push_back(batchTaskFromJson(task));
    return true;
}

// Status and task come from one snapshot, not from two reads between which the batch could move
// on. Only the first task in progress is shown, and the entry has no task member while there is
// none, as for a batch just made.
Json::Value batchEntry(const Batch& batch) {
    const BatchSnapshot snapshot = batch.snapshot();
    Json::Value entry(Json::objectValue);
    entry["path"] = snapshot.path;
    entry["batch_id"] = static_cast<Json::UInt>(batch.id());
    entry["status"] = statusToJson(snapshot.status);
    entry["priority"] = snapshot.priority;
    for (const TaskSnapshot& task : snapshot.tasks) {
        if (task.status == StatusInProgress) {
            entry["task"] = taskStatusToJson(task);
            break;
        }
    }
    return entry;
}

// Shared by a task's last_failure and by the failure member of getBatchStatus, which adds the
// task's name and message itself.
Json::Value failureToJson(const TaskFailure& failure) {
    Json::Value json(Json::objectValue);
    json["stage"] = failure.stage;
    json["reason"] = failure.reason;
    json["node"] = failure.node;
    return json;
}

// The item is fetched once and held by shared_ptr, so it stays alive while its fields are read,
// and the status and the task members rest on the same item. Members with nothing to tell are left
// out instead of sent empty, so a client must treat them as optional.
Json::Value nodeEntry(Node& node) {
    const std::shared_ptr<Workitem> item = node.currentItem();
    const NodeInfo info = node.info();
    Json::Value entry(Json::objectValue);
    entry["hostname"] = node.hostName();
    // What the node told of itself, once it has; a node of an older version tells nothing.
    if (!info.hostName.empty())
        entry["host"] = info.hostName;
    if (!info.version.empty())
        entry["version"] = info.version;
    if (info.cores > 0)
        entry["cores"] = static_cast<Json::UInt>(info.cores);
    if (info.secondsSinceContact >= 0)
        entry["last_contact"] = info.secondsSinceContact;
    entry["node_id"] = static_cast<Json::UInt>(node.id());
    // Paused wins over in progress: a node paused while it still holds an item shows "paused"
    // together with its batch and task.
    const std::int32_t status = node.isPaused() ? StatusPaused : item ? StatusInProgress : StatusReady;
    entry["status"] = statusToJson(status);
    const std::string setAside = node.setAsideReason();
    if (!setAside.empty())
        entry["set_aside"] = setAside;
    if (item) {
        const Batch* batch = item->batch();
        // An item without a batch gets -1, which the cast sends as 4294967295.
        entry["batch_id"] = static_cast<Json::UInt>(batch ? batch->id() : -1);
        entry["progress"] = item->progress();
        Json::Value task(Json::objectValue);
        task["name"] = item->taskName();
        task["params"] = paramsToJson(item->taskParams());
        entry["task"] = task;
    }
    return entry;
}

}  // namespace control_requests

// Serves getBatchStatus for every task and listBatches for the one at work, so a member added here
// shows in both replies.
Json::Value taskStatusToJson(const TaskSnapshot& task) {
    Json::Value json(Json::objectValue);
    json["name"] = task.name;
    json["params"] = paramsToJson(task.params);
    json["status"] = statusToJson(task.status);
    json["time_elapsed"] = task.timeElapsed;
    json["time_left"] = task.timeLeft;
    json["progress"] = task.progress;
    json["items_total"] = static_cast<Json::UInt64>(task.itemsTotal);
    json["items_done"] = static_cast<Json::UInt64>(task.itemsDone);
    json["nodes_active"] = static_cast<Json::UInt64>(task.nodesActive);
    json["nodes_waiting"] = static_cast<Json::UInt64>(task.nodesWaiting);
    json["nodes_failed"] = static_cast<Json::UInt64>(task.nodesFailed);
    // Stage counts are sent only while the task is at work, so a client must not expect the member
    // on a pending or finished task.
    if (task.hasStage && task.status == StatusInProgress) {
        Json::Value stage(Json::objectValue);
        stage["name"] = task.stage.name;
        stage["items_total"] = static_cast<Json::UInt64>(task.stage.itemsTotal);
        stage["items_done"] = static_cast<Json::UInt64>(task.stage.itemsDone);
        stage["items_running"] = static_cast<Json::UInt64>(task.stage.itemsRunning);
        json["stage"] = stage;
    }
    if (task.hasFailure)
        json["last_failure"] = control_requests::failureToJson(task.lastFailure);
    if (!task.photosLeftOut.empty()) {
        Json::Value lines(Json::arrayValue);
        for (const std::string& line : task.photosLeftOut)
            lines.append(line);
        json["photos_left_out"] = lines;
        if (task.photosLeftOutMore > 0)
            json["photos_left_out_more"] = static_cast<Json::UInt64>(task.photosLeftOutMore);
    }
    return json;
}

// The eviction times are members of the base class, so the body assigns them; an initializer list
// can't.
ControlServer::ControlServer(BatchQueue* queue) : taskCheck(network::checkBatchTask), queue_(queue) {
    evictIdleAfterMs = kDefaultEvictIdleAfterMs;
    evictServedAfterMs = kDefaultEvictServedAfterMs;
    // The import and export tasks are checked by name too.
    registerNodeTasks();
}

// handleRequest returns a reply on every branch, so there is one send per request and a client
// that counts lines stays in step. The peer's host becomes the owner of the batches it makes.
void ControlServer::onMessage(Session* session, const Json::Value& request) {
    session->send(handleRequest(request, session->host(), session));
}

// No request could be read from the line, so a null value stands in for it and the reply's id is
// null.
void ControlServer::onParseError(Session* session) {
    session->send(errorReply(Json::Value(), -1, "Parse error"));
}

// Builds a reply of its own instead of changing the caller's, so no reply holds both result and
// error. The request may be of any type.
Json::Value ControlServer::errorReply(const Json::Value& request, int code, const std::string& message) {
    Json::Value reply(Json::objectValue);
    reply["id"] = control_requests::requestId(request);
    Json::Value error(Json::objectValue);
    error["code"] = code;
    error["message"] = message;
    reply["error"] = error;
    return reply;
}

// Without a session, no connection is held for a batch made this way, and it counts for the empty
// owner.
Json::Value ControlServer::handleRequest(const Json::Value& request) {
    return handleRequest(request, std::string(), nullptr);
}

// Checks go from the outside in: request, method, params, then the members a method needs. A
// branch either returns an errorReply or sets "result" and runs on to the end.
Json::Value ControlServer::handleRequest(const Json::Value& request, const std::string& owner,
                                         Session* session) {
    using namespace control_requests;
    static const char* const kInvalidRequest = "Invalid request";
    Json::Value reply(Json::objectValue);
    reply["id"] = requestId(request);
    // isMember throws on a value that is neither object nor null, so the object test must stand
    // first. A null method is refused here as no string, while a missing one becomes empty and is
    // reported at the end.
    if (!request.isObject() || (request.isMember("method") && !request["method"].isString()))
        return errorReply(request, -1, kInvalidRequest);
    const std::string method = request.get("method", "").asString();
    const Json::Value params = request.get("params", Json::Value());
    // Null passes because listBatches and listNodes need no params; the other methods refuse it in
    // readPath or readId.
    if (!params.isNull() && !params.isObject())
        return errorReply(request, -1, kInvalidRequest);

    if (method == "createBatch") {
        std::string path;
        std::vector<BatchTaskSpec> specs;
        std::string refusal;
        if (!readPath(params, path))
            return errorReply(request, -1, kInvalidRequest);
        // Length comes first, so an overlong path is neither scanned nor echoed. UTF-8 comes
        // before the root check, because that refusal quotes the path unescaped.
        if (path.size() > kMaxPathBytes)
            return errorReply(request, -1,
                              "Path too long: " + std::to_string(path.size()) + " bytes (at most " +
                                  std::to_string(kMaxPathBytes) + ")");
        if (!validUtf8(path))
            return errorReply(request, -1, "Path is not valid UTF-8: " + escapedBytes(path));
        // Nodes read a project under their root alone: a path they would refuse is refused here,
        // where it would be taken and then fail on every node.
        if (const std::string outside = pathOutsideRoot(path); !outside.empty())
            return errorReply(request, -1, "Path " + outside + ": " + path);
        if (!readTasks(params, specs, refusal))
            return errorReply(request, -1, refusal);
        for (const BatchTaskSpec& spec : specs) {
            const std::string reason = textRefusal(spec);
            if (!reason.empty())
                return errorReply(request, -1, reason);
        }
        // Calling an empty std::function throws, so an unset taskCheck means no check. One bad
        // task refuses the whole batch, since the queue is asked only after the loop.
        if (taskCheck)
            for (const BatchTaskSpec& spec : specs) {
                const std::string reason = taskCheck(spec);
                if (!reason.empty())
                    return errorReply(request, -1, reason);
            }
        std::string refused;
        // The queue can still refuse, for instance while another client's batch of the same
        // project is open, and gives its reason in refused.
        const std::shared_ptr<Batch> batch = queue_->createBatch(path, specs, &refused, owner);
        if (!batch)
            return errorReply(request, -1, refused.empty() ? std::string("Can't create batch") : refused);
        if (session)
            session->holdWork(batch->openFlag());
        reply["result"] = static_cast<Json::UInt>(batch->id());
    } else if (method == "findBatch") {
        std::string path;
        if (!readPath(params, path))
            return errorReply(request, -1, kInvalidRequest);
        // No batch has a longer path; the key is not worth making.
        const std::shared_ptr<Batch> batch = path.size() > kMaxPathBytes ? nullptr : queue_->findBatch(path);
        if (!batch)
            return errorReply(request, -1, "Can't find batch");
        reply["result"] = static_cast<Json::UInt>(batch->id());
    } else if (method == "listBatches") {
        Json::Value list(Json::arrayValue);
        for (const auto& batch : queue_->batches())
            list.append(batchEntry(*batch));
        reply["result"] = list;
    } else if (method == "listNodes") {
        Json::Value list(Json::arrayValue);
        for (const auto& node : queue_->nodes())
            list.append(nodeEntry(*node));
        reply["result"] = list;
    } else if (method == "resumeBatch" || method == "pauseBatch" || method == "abortBatch" ||
               method == "setBatchPriority" || method == "getBatchStatus") {
        std::int32_t id = 0;
        const bool given = readId(params, "batch_id", id);
        const std::shared_ptr<Batch> batch = given ? queue_->batchById(id) : nullptr;
        // isForgotten is asked only about an id that was given. Otherwise a request without one
        // would be judged by the initial 0 and could be told that batch 0 is forgotten.
        if (!batch)
            return errorReply(request, -1,
                              given && queue_->isForgotten(id) ? "Batch forgotten" : "Invalid batch id");
        if (method == "resumeBatch") {
            reply["result"] = batch->resume();
        } else if (method == "pauseBatch") {
            reply["result"] = batch->pause();
        } else if (method == "abortBatch") {
            if (!batch->abort())
                return errorReply(request, -1, "Batch already completed");
            reply["result"] = true;
        } else if (method == "setBatchPriority") {
            // params is an object here, since readId found an id in it, and a missing priority
            // reads as null and is refused. Negative priorities are allowed.
            const Json::Value& priority = params["priority"];
            if (!priority.isIntegral() || !priority.isInt())
                return errorReply(request, -1, kInvalidRequest);
            batch->setPriority(priority.asInt());
            reply["result"] = true;
        } else {
            const BatchSnapshot snapshot = batch->snapshot();
            Json::Value result(Json::objectValue);
            result["path"] = snapshot.path;
            result["status"] = statusToJson(snapshot.status);
            result["priority"] = snapshot.priority;
            Json::Value tasks(Json::arrayValue);
            for (const TaskSnapshot& task : snapshot.tasks) {
                tasks.append(taskStatusToJson(task));
                // The task that ended the batch, with its last failed item.
                if (task.failed && !result.isMember("failure")) {
                    Json::Value failure = failureToJson(task.lastFailure);
                    failure["task"] = task.name;
                    failure["message"] = task.failMessage;
                    result["failure"] = failure;
                }
            }
            result["tasks"] = tasks;
            reply["result"] = result;
        }
    } else if (method == "resumeNode" || method == "pauseNode" || method == "abortNode") {
        std::int32_t id = 0;
        const std::shared_ptr<Node> node = readId(params, "node_id", id) ? queue_->nodeById(id) : nullptr;
        if (!node)
            return errorReply(request, -1, "Invalid node id");
        if (method == "resumeNode") {
            // An operator resumes a node set aside once its cause is mended.
            node->clearSetAside();
            node->setPaused(false);
            // Comes last, when both flags have changed, so that waiting work can go to this node
            // at once.
            queue_->schedule();
        } else if (method == "pauseNode") {
            node->setPaused(true);
        } else {
            // Pausing first keeps the queue from giving the node new work once the aborted item
            // comes back. The pause stays when the abort fails, so that error does not mean that
            // nothing changed.
            node->setPaused(true);
            if (!node->abort())
                return errorReply(request, -1, "Can't abort node");
        }
        reply["result"] = true;
    } else {
        // A client that reads only "error" must not take a request nothing carried out as done.
        return errorReply(
            request, -1,
            method.empty()
                ? std::string("No method given")
                : "Unknown method: " + (validUtf8(method) ? json_line::excerpt(method.data(), method.size())
                                                          : escapedBytes(method)));
    }
    // Reached only by branches that have set "result"; the others have returned.
    return reply;
}
