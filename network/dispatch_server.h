// The dispatch server: one connection per processing node, each a node of the batch queue that
// sends the node its work items ("run", "abort") and feeds its reports ("progress",
// "finished") back into them.
#pragma once

#include <json/value.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/threads.h"
#include "network/batch_queue.h"
#include "network/network_server.h"

class DispatchServer : public NetworkServer {
public:
    // The default dispatch port.
    static constexpr int kDefaultPort = 5841;

    class NodeImpl : public Node {
    public:
        explicit NodeImpl(Session* session);

        bool isIdle() override;
        // Sends "run"; a failed send leaves the node idle, so that the item is not reported
        // twice (given back by the queue and failed again when the node goes).
        bool startWorkItem(const std::shared_ptr<Workitem>& item) override;
        // Sends "abort"; the item stays until the node's failed "finished".
        bool abort() override;
        std::shared_ptr<Workitem> currentItem() override;
        std::string hostName() override;
        void clearCurrentItem();
        // The session is gone: every later send fails.
        void detach();

        // The "run" message of an item.
        static Json::Value runMessage(const Workitem& item);

    private:
        bool send(const Json::Value& message);

        std::shared_ptr<Workitem> currentItem_;
        std::string hostName_;
        Session* session_;
        Mutex mutex_;
    };

    // The queue is not owned and must outlive the server.
    explicit DispatchServer(BatchQueue* queue);

    void onConnect(Session* session) override;
    void onDisconnect(Session* session) override;
    void onMessage(Session* session, const Json::Value& message) override;

    // Ends every node's connection; their items go back to the queue.
    void disconnectNodes();
    // Blocks until no node is connected (each connection's onDisconnect has run).
    void waitUntilNoNodes();
    std::size_t nodeCount();

private:
    std::map<Session*, std::shared_ptr<NodeImpl>> nodes_;
    BatchQueue* queue_;
    Mutex mutex_;
    // Counts the map's entries for waitUntilNoNodes.
    std::mutex countMutex_;
    std::condition_variable countChanged_;
    std::size_t count_ = 0;
};
