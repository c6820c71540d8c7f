// The control server: the requests of the control port (batches and nodes), each answered with
// one line on the same connection, all carried out on the shared batch queue.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <string>

#include "network/batch_queue.h"
#include "network/network_server.h"

// The task status object of the control protocol.
Json::Value taskStatusToJson(const TaskSnapshot& task);

class ControlServer : public NetworkServer {
public:
    // The default control port.
    static constexpr int kDefaultPort = 5840;
    // A createBatch with more tasks than this is refused with "Too many tasks: <n> (at most
    // 256)". The window sends one batch per processing step, of a task record or a few; 256
    // leave room for any batch a script builds from a project's whole processing.
    static constexpr std::size_t kMaxBatchTasks = 256;
    // A createBatch whose tasks run on more scopes than this in all (each task: its chunks plus
    // its [chunk, frame] pairs, or 1 for the document) is refused with "Too many scopes: <n> (at
    // most 16384)", counted from the lists as sent, before any is read. Each scope is a task
    // queue of about 310 bytes, and about as much again while its request is parsed (a
    // createBatch of 10^6 scopes took 1.3 GB, its line and records included), so a batch at the
    // bound holds about 5 MB. A real batch runs frame tasks over a 4D chunk's hundreds of frames,
    // or ten such tasks over a thousand frames.
    static constexpr std::size_t kMaxBatchScopes = 16384;
    // A project path longer than this is refused with "Path too long: <n> bytes (at most 4096)":
    // the system's longest path, so every project a node can open fits, while no batch makes
    // each listBatches reply megabytes long.
    static constexpr std::size_t kMaxPathBytes = 4096;

    // NetworkServer::evictIdleAfterMs of the control port: the window and the monitor ask at
    // least every second or two while they follow, so 5 s without a request marks a connection
    // no client uses, which gives way to a new one of its address past
    // NetworkServer::maxSessionsPerAddress (one that never asked gives way at once).
    static constexpr int kDefaultEvictIdleAfterMs = 5000;
    // NetworkServer::evictServedAfterMs of the control port: a connection answered and quiet
    // for a second gives way to a new one of its address past the bound, so that a crowd
    // asking every few seconds cannot hold the address; the window and the monitor ask again
    // sooner than the crowd, and the one quiet the longest goes first.
    static constexpr int kDefaultEvictServedAfterMs = 1000;

    // The queue is not owned and must outlive the server.
    explicit ControlServer(BatchQueue* queue);

    void onMessage(Session* session, const Json::Value& request) override;
    // A client waits for one reply per line: a line that is no JSON gets {"id": null, "error"}
    // with "Parse error".
    void onParseError(Session* session) override;

    // The reply to one request: {"id", "result"} or {"id", "error"}. A "method" that names no
    // request gets "Unknown method: <name>" (the name as json_line::excerpt logs it), an empty or
    // missing one "No method given". A request that is no object, a "method" that is no string, and members
    // of the wrong type ("params" no object, "path" no string, "tasks" no array of objects, an id or priority
    // that is no integer in range, a missing id) get an error reply; so does a createBatch past
    // kMaxBatchTasks, kMaxBatchScopes or kMaxPathBytes. A batch id the queue has forgotten
    // (BatchQueue::kMaxClosedBatches) gets "Batch forgotten". Nothing throws.
    Json::Value handleRequest(const Json::Value& request);
    // handleRequest for a peer: a batch it makes counts in the share of owner (its address,
    // BatchQueue::createBatch), and, with a session, keeps that connection from giving way
    // while the batch is open.
    Json::Value handleRequest(const Json::Value& request, const std::string& owner, Session* session);

    static Json::Value errorReply(const Json::Value& request, int code, const std::string& message);

    // Why a task record of "createBatch" is refused, empty when taken: network::checkBatchTask
    // (the task factory's names and parameter types), so that a batch no node could run is
    // refused when it is made. Set before the server starts.
    std::function<std::string(const BatchTaskSpec&)> taskCheck;

private:
    BatchQueue* queue_;
};
