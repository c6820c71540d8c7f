/*
 * Turns each control call into one numbered JSON request and its reply into plain records.
 * request() sends, waits and matches the id; the calls built on it fill in the parameters and
 * judge the result, a null one meaning failure. The status and list calls then pass the result
 * through the control_reply readers into a local record and move it to the caller once the whole
 * reply has been read. The connection and the request counter are shared by these calls, so two of
 * them must not overlap.
 */
#include "network/control_client.h"

#include "network/network_job.h"

namespace control_reply {

// Readers of reply members: absent members give the default; a member of another type fails
// the whole record.
bool readText(const Json::Value& object, const char* name, std::string& text) {
    // The const lookup gives null for an absent member and adds nothing, so an absent member and
    // an explicit null take the same branch. JsonCpp throws when the lookup is made on an array,
    // number or string, so callers check isObject() first.
    const Json::Value& value = object[name];
    if (value.isNull()) {
        text.clear();
        return true;
    }
    if (!value.isString())
        return false;
    text = value.asString();
    return true;
}

bool readInt(const Json::Value& object, const char* name, std::int32_t& number) {
    const Json::Value& value = object[name];
    if (value.isNull()) {
        number = 0;
        return true;
    }
    // Tested before asInt64(), which throws on a value it can't convert. A whole real such as 5.0
    // passes too.
    if (!value.isIntegral() || !value.isInt64())
        return false;
    number = static_cast<std::int32_t>(value.asInt64());
    return true;
}

// Ids come as unsigned 32-bit numbers; 4294967295 is -1.
bool readId(const Json::Value& object, const char* name, std::int32_t& id, std::int32_t absent) {
    const Json::Value& value = object[name];
    if (value.isNull()) {
        // The caller picks the value for a missing id: 0 for a record's own id, but -1 for a node
        // without a batch, because 0 is a valid batch id.
        id = absent;
        return true;
    }
    if (!value.isIntegral() || !value.isUInt())
        return false;
    id = static_cast<std::int32_t>(value.asUInt());
    return true;
}

bool readReal(const Json::Value& object, const char* name, double& number) {
    const Json::Value& value = object[name];
    if (value.isNull()) {
        number = 0.0;
        return true;
    }
    // Integers count as numeric, so a progress sent as 40 reads as 40.0.
    if (!value.isNumeric())
        return false;
    number = value.asDouble();
    return true;
}

bool readStatus(const Json::Value& object, const char* name, std::int32_t& status) {
    const Json::Value& value = object[name];
    if (!value.isNull() && !value.isString())
        return false;
    // Null goes through as well, so statusFromJson decides what an absent status means;
    // paramsFromJson does the same for absent parameters in readParams.
    status = statusFromJson(value);
    return true;
}

bool readParams(const Json::Value& object, const char* name, TaskParams& params) {
    const Json::Value& value = object[name];
    if (!value.isNull() && !value.isObject())
        return false;
    params = paramsFromJson(value);
    return true;
}

bool readTask(const Json::Value& json, ControlClient::TaskStatus& task) {
    // A batch may have no current task. The record is reset to its defaults then, so nothing from
    // an earlier read stays in it.
    if (json.isNull()) {
        task = ControlClient::TaskStatus();
        return true;
    }
    // The chain stops at the first bad member and leaves the record half filled, so callers read
    // into a local one and drop it on failure.
    return json.isObject() && readText(json, "name", task.name) && readParams(json, "params", task.params) &&
           readStatus(json, "status", task.status) && readReal(json, "progress", task.progress) &&
           readReal(json, "time_elapsed", task.timeElapsed) && readReal(json, "time_left", task.timeLeft) &&
           readInt(json, "items_total", task.itemsTotal) && readInt(json, "items_done", task.itemsDone) &&
           readInt(json, "nodes_failed", task.nodesFailed) &&
           readInt(json, "nodes_waiting", task.nodesWaiting) &&
           readInt(json, "nodes_active", task.nodesActive);
}

bool readBatchInfo(const Json::Value& json, ControlClient::BatchInfo& info) {
    return json.isObject() && readId(json, "batch_id", info.batchId, 0) &&
           readText(json, "path", info.path) && readStatus(json, "status", info.status) &&
           readInt(json, "priority", info.priority) && readTask(json["task"], info.task);
}

bool readNodeInfo(const Json::Value& json, ControlClient::NodeInfo& info) {
    if (!json.isObject() || !readText(json, "hostname", info.hostname) ||
        !readId(json, "node_id", info.nodeId, 0) || !readStatus(json, "status", info.status) ||
        !readId(json, "batch_id", info.batchId, -1) || !readReal(json, "progress", info.progress))
        return false;
    // Just the task's name and parameters are kept, laid flat in the node's record. Without a task
    // both are cleared; a task that is neither null nor an object fails the node.
    const Json::Value& task = json["task"];
    if (task.isNull()) {
        info.taskName.clear();
        info.taskParams.clear();
        return true;
    }
    return task.isObject() && readText(task, "name", info.taskName) &&
           readParams(task, "params", info.taskParams);
}

}  // namespace control_reply

ControlClient::ControlClient() {
    // Set on the inherited connection, whose receive() does the waiting for request().
    receiveTimeoutMs = kReplyTimeoutMs;
}

bool ControlClient::connect(const std::string& host, std::int32_t port) {
    // nextId_ is left alone, so ids from an earlier connection don't come back: after requests 1
    // to 3, the first one on the new connection is 4.
    return JsonConnection::connect(host, port);
}

Json::Value ControlClient::request(const char* method, const Json::Value& params) {
    Json::Value message(Json::objectValue);
    message["method"] = method;
    // Calls without parameters pass null, and the member is then left out instead of being sent as
    // null.
    if (!params.isNull())
        message["params"] = params;
    // The id is taken before sending, so a call that fails to send uses one up too.
    const std::int32_t id = nextId_++;
    message["id"] = id;
    send(message);
    const Json::Value reply = receive();
    // A lost connection or a timeout shows up here as an empty reply. The object test must come
    // before the member lookups, which throw on other types.
    if (reply.empty() || !reply.isObject())
        return Json::Value();
    // A reply to another request (a late one, or a server out of step) answers nothing here.
    const Json::Value& replyId = reply["id"];
    // The type tests guard asInt64() and also refuse an id sent as text: "4" does not answer
    // request 4.
    if (!replyId.isIntegral() || !replyId.isInt64() || replyId.asInt64() != id)
        return Json::Value();
    // A reply without a "result" gives null here, which callers take as a refusal. The value is
    // copied out, since reply ends with this call.
    return reply["result"];
}

bool ControlClient::idRequest(const char* method, const char* member, std::int32_t id) {
    Json::Value params(Json::objectValue);
    // Sent unsigned, the reverse of readId: -1 goes out as 4294967295.
    params[member] = static_cast<Json::UInt>(id);
    // Any result but null counts as success, even false or 0.
    return !request(method, params).isNull();
}

std::int32_t ControlClient::findBatch(const std::string& path) {
    Json::Value params(Json::objectValue);
    params["path"] = path;
    const Json::Value result = request("findBatch", params);
    // Batch 0 is a valid answer, so callers must compare with -1 and not test for zero. A null
    // result from a failed request is not integral and gives -1 as well.
    return result.isIntegral() && result.isUInt() ? static_cast<std::int32_t>(result.asUInt()) : -1;
}

std::int32_t ControlClient::createBatch(const std::string& path, const std::vector<BatchTaskSpec>& tasks) {
    Json::Value params(Json::objectValue);
    params["path"] = path;
    // Made an array up front, so that an empty task list is sent as [] and not as null.
    Json::Value list(Json::arrayValue);
    for (const BatchTaskSpec& spec : tasks)
        list.append(batchTaskToJson(spec));
    params["tasks"] = list;
    const Json::Value result = request("createBatch", params);
    return result.isIntegral() && result.isUInt() ? static_cast<std::int32_t>(result.asUInt()) : -1;
}

bool ControlClient::pauseBatch(std::int32_t batchId) {
    return idRequest("pauseBatch", "batch_id", batchId);
}

bool ControlClient::resumeBatch(std::int32_t batchId) {
    return idRequest("resumeBatch", "batch_id", batchId);
}

bool ControlClient::abortBatch(std::int32_t batchId) {
    return idRequest("abortBatch", "batch_id", batchId);
}

bool ControlClient::setBatchPriority(std::int32_t batchId, std::int32_t priority) {
    // Built by hand because idRequest carries a single member. The priority stays signed, unlike
    // the id.
    Json::Value params(Json::objectValue);
    params["batch_id"] = static_cast<Json::UInt>(batchId);
    params["priority"] = priority;
    return !request("setBatchPriority", params).isNull();
}

bool ControlClient::pauseNode(std::int32_t nodeId) {
    return idRequest("pauseNode", "node_id", nodeId);
}

bool ControlClient::resumeNode(std::int32_t nodeId) {
    return idRequest("resumeNode", "node_id", nodeId);
}

bool ControlClient::abortNode(std::int32_t nodeId) {
    return idRequest("abortNode", "node_id", nodeId);
}

bool ControlClient::getBatchStatus(std::int32_t batchId, BatchStatus& status) {
    using namespace control_reply;
    Json::Value params(Json::objectValue);
    params["batch_id"] = static_cast<Json::UInt>(batchId);
    const Json::Value result = request("getBatchStatus", params);
    if (!result.isObject())
        return false;
    // Filled apart from the caller's record, so that a bad member found late, say in the second
    // task, leaves status as it was.
    BatchStatus read;
    if (!readText(result, "path", read.path) || !readStatus(result, "status", read.status) ||
        !readInt(result, "priority", read.priority))
        return false;
    const Json::Value& tasks = result["tasks"];
    if (!tasks.isNull() && !tasks.isArray())
        return false;
    // Null has size 0, so a reply without tasks gives an empty list and skips the loop.
    read.tasks.resize(tasks.size());
    for (Json::ArrayIndex i = 0; i < tasks.size(); ++i) {
        if (!readTask(tasks[i], read.tasks[i]))
            return false;
        // These notes are read leniently: a value of the wrong type is passed over, where a wrong
        // type in the task's own members fails the call.
        const Json::Value& leftOut = tasks[i]["photos_left_out"];
        if (leftOut.isArray())
            for (const Json::Value& line : leftOut)
                if (line.isString())
                    read.photosLeftOut.push_back(line.asString());
        // Those past the lines are told as a line of their own, so every view of them says so.
        const Json::Value& more = tasks[i]["photos_left_out_more"];
        // An absent count is null and fails the type test. A count of 12 adds "and 12 more photos
        // left out"; 0 adds nothing.
        if (more.isUInt64() && more.asUInt64() > 0)
            read.photosLeftOut.push_back("and " + std::to_string(more.asUInt64()) + " more photos left out");
    }
    const Json::Value& failure = result["failure"];
    if (!failure.isNull() && !failure.isObject())
        return false;
    std::string message, reason;
    if (failure.isObject() &&
        (!readText(failure, "message", message) || !readText(failure, "reason", reason)))
        return false;
    // Without a failure both texts are still empty, and failureText gives an empty string for
    // them.
    read.failure = failureText(message, reason);
    status = std::move(read);
    return true;
}

bool ControlClient::listBatches(BatchList& batches) {
    const Json::Value result = request("listBatches", Json::Value());
    if (!result.isArray())
        return false;
    // Sized first so that each entry is read in place. One bad entry fails the whole call, and the
    // caller's list keeps its old content.
    BatchList read(result.size());
    for (Json::ArrayIndex i = 0; i < result.size(); ++i)
        if (!control_reply::readBatchInfo(result[i], read[i]))
            return false;
    batches = std::move(read);
    return true;
}

bool ControlClient::listNodes(NodeList& nodes) {
    const Json::Value result = request("listNodes", Json::Value());
    if (!result.isArray())
        return false;
    NodeList read(result.size());
    for (Json::ArrayIndex i = 0; i < result.size(); ++i)
        if (!control_reply::readNodeInfo(result[i], read[i]))
            return false;
    nodes = std::move(read);
    return true;
}

std::string ControlClient::failureText(const std::string& message, const std::string& reason) {
    // An empty reason is found at position 0 of any text, so this test also covers the missing
    // reason; the next one covers the missing message in the same way. When the two are equal, the
    // message is returned here.
    if (message.find(reason) != std::string::npos)
        return message;
    if (reason.find(message) != std::string::npos)
        return reason;
    return message + ": " + reason;
}

bool ControlClient::isPausing(const BatchStatus& status) {
    if (status.status != StatusPaused)
        return false;
    // One task with active nodes is enough, wherever it stands in the list.
    for (const TaskStatus& task : status.tasks)
        if (task.nodesActive > 0)
            return true;
    return false;
}

bool ControlClient::isPausing(const BatchInfo& batch) {
    // A listed batch carries one task. If the reply had none, its count is the default 0 and the
    // batch is not pausing.
    return batch.status == StatusPaused && batch.task.nodesActive > 0;
}
