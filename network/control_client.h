// The client end of the control protocol: one blocking call per control request, for one
// thread at a time. A failed call returns -1 or false; isConnected() then tells a lost server
// (false) from a refused request (true). Out-records are only written by a call that succeeds.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json_connection.h"
#include "tasks/batch_task_records.h"
#include "tasks/task.h"

class ControlClient : public JsonConnection {
public:
    struct TaskStatus {
        std::string name;
        TaskParams params;
        std::int32_t status = 0;
        double progress = 0.0;
        double timeElapsed = 0.0;
        double timeLeft = 0.0;
        std::int32_t itemsTotal = 0;
        std::int32_t itemsDone = 0;
        std::int32_t nodesFailed = 0;
        std::int32_t nodesWaiting = 0;
        std::int32_t nodesActive = 0;
    };

    struct BatchStatus {
        std::string path;
        std::int32_t status = 0;
        std::int32_t priority = 0;
        std::vector<TaskStatus> tasks;
        // Why a failing task ended the batch: the server's message and, after ": ", the node's
        // reason when it gave one ("item 0 of region 1 failed 5 times: can't create folder out
        // (Permission denied)"); empty otherwise.
        std::string failure;
        // The photos the batch's tasks went on without, each task's "photos_left_out" in task
        // order ("can't load photo 3: photos/IMG_0003.JPG (no such file)"), each followed by
        // "and <n> more photos left out" when its "photos_left_out_more" counts more; entries
        // that are no text are skipped.
        std::vector<std::string> photosLeftOut;
    };

    struct BatchInfo {
        std::int32_t batchId = 0;
        std::string path;
        std::int32_t status = 0;
        std::int32_t priority = 0;
        TaskStatus task;
    };
    using BatchList = std::vector<BatchInfo>;

    struct NodeInfo {
        std::string hostname;
        std::int32_t nodeId = 0;
        std::int32_t status = 0;
        std::int32_t batchId = -1;
        double progress = 0.0;
        std::string taskName;
        TaskParams taskParams;
    };
    using NodeList = std::vector<NodeInfo>;

    // The default control port.
    static constexpr int kDefaultPort = 5840;
    // How long a call waits for its reply before it gives the server up (the connection is
    // closed then); the protocol itself has none.
    static constexpr int kReplyTimeoutMs = 60000;

    ControlClient();

    // "host" or "host:port" (the port in the text wins); closes an open connection first. The
    // request numbering goes on.
    bool connect(const std::string& host, std::int32_t port);

    std::int32_t findBatch(const std::string& path);
    std::int32_t createBatch(const std::string& path, const std::vector<BatchTaskSpec>& tasks);
    bool pauseBatch(std::int32_t batchId);
    bool resumeBatch(std::int32_t batchId);
    bool abortBatch(std::int32_t batchId);
    bool setBatchPriority(std::int32_t batchId, std::int32_t priority);
    bool pauseNode(std::int32_t nodeId);
    bool resumeNode(std::int32_t nodeId);
    bool abortNode(std::int32_t nodeId);
    bool getBatchStatus(std::int32_t batchId, BatchStatus& status);
    bool listBatches(BatchList& batches);
    bool listNodes(NodeList& nodes);

    // The "id" the next request carries.
    std::int32_t nextRequestId() const { return nextId_; }

    // A pause keeps new items of a batch away, but the items nodes already run go on to their
    // end: a paused batch (status 3) whose tasks still count active nodes is pausing until they
    // are done.
    static bool isPausing(const BatchStatus& status);
    static bool isPausing(const BatchInfo& batch);
    // BatchStatus::failure from the server's message and the node's reason: "message: reason",
    // or the one alone where the other is empty or already holds it (a job that failed for its
    // own refusal gives the same line as both).
    static std::string failureText(const std::string& message, const std::string& reason);

private:
    // Sends one request and takes the next line as its reply; the "result", or null when the
    // call failed or the reply carries another "id" than the request.
    Json::Value request(const char* method, const Json::Value& params);
    bool idRequest(const char* method, const char* member, std::int32_t id);

    std::int32_t nextId_ = 1;
};
