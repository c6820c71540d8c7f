// The control server: the requests of the control port (batches and nodes), each answered with
// one line on the same connection, all carried out on the shared batch queue.
#pragma once

#include <json/value.h>

#include <string>

#include "network/batch_queue.h"
#include "network/network_server.h"

// The task status object of the control protocol.
Json::Value taskStatusToJson(const TaskSnapshot& task);

class ControlServer : public NetworkServer {
public:
    // The default control port.
    static constexpr int kDefaultPort = 5840;

    // The queue is not owned and must outlive the server.
    explicit ControlServer(BatchQueue* queue);

    void onMessage(Session* session, const Json::Value& request) override;
    // A client waits for one reply per line: a line that is no JSON gets {"id": null, "error"}
    // with "Parse error".
    void onParseError(Session* session) override;

    // The reply to one request: {"id", "result"}, {"id", "error"} or, for an unknown method,
    // {"id"} alone. A request that is no object, a "method" that is no string, and members of
    // the wrong type ("params" no object, "path" no string, "tasks" no array of objects, an id
    // or priority that is no integer in range, a missing id) get an error reply; nothing throws.
    Json::Value handleRequest(const Json::Value& request);

    static Json::Value errorReply(const Json::Value& request, int code, const std::string& message);

private:
    BatchQueue* queue_;
};
