// The dispatch server: one connection per processing node, each a node of the batch queue, once its
// "hello" has announced it, that
// sends the node its work items ("run" with the batch's cache key, "abort", "cleanup") and feeds its reports
// ("progress", "finished") back into them. A node's "hello" tells its host name, version and cores; a failed
// "finished" may carry the job's reason in params.error.reason, kept in the task's status with the stage and
// the node, and params.error.cause "batch" for a failure of the batch's own (BatchQueue::failedByBatch).
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "foundation/threads.h"
#include "network/batch_queue.h"
#include "network/network_server.h"

class DispatchServer : public NetworkServer {
public:
    // The default dispatch port.
    static constexpr int kDefaultPort = 5841;
    // A node running an item that sends nothing for this long is taken to be stuck (stopped,
    // hung, or no node at all): its item goes to another node and the node is set aside until
    // it speaks again. Nodes repeat their progress at least every
    // DispatchClient::kProgressRepeatMs while a job reports, so 60 s is six missed repeats:
    // enough for a loaded machine's stalls, short against the minutes an item may take.
    static constexpr int kDefaultItemTimeoutMs = 60000;
    // A connection that has not said a hello of this server's version this long after it was
    // accepted is closed (NetworkServer::helloTimeoutMs): a node says it first, at once, so 5 s
    // only ever end peers that are no node (silent, or stopped halfway through a line).
    static constexpr int kDefaultHelloTimeoutMs = 5000;

    class NodeImpl : public Node {
    public:
        explicit NodeImpl(Session* session);

        bool isIdle() override;
        // Sends "run"; a failed send leaves the node idle, so that the item is not reported
        // twice (given back by the queue and failed again when the node goes).
        bool startWorkItem(const std::shared_ptr<Workitem>& item) override;
        // Sends "abort"; the item stays until the node's failed "finished". A running item is
        // then marked as stopped on request (stopRequested).
        bool abort() override;
        // Sends "cleanup" with the project path and the batch's cache key.
        void clearBatch(const std::string& path, const std::string& cacheKey) override;
        std::shared_ptr<Workitem> currentItem() override;
        // The connection's address.
        std::string hostName() override;
        NodeInfo info() override;
        // What the node's "hello" says of it.
        void setInfo(const std::string& hostName, const std::string& version, std::uint32_t cores);
        void clearCurrentItem();
        // Whether the server asked the node to stop its current item (the monitor's Stop, a
        // batch's abort): its failed report is then no failure of the item or the node.
        bool stopRequested();
        // The session is gone: every later send fails.
        void detach();
        // The node was heard from (a message, or an item sent to it).
        void touch();
        // Milliseconds since the node was last heard from.
        std::int64_t silentMs();
        // Set aside for silence rather than for failures: the next message clears it.
        std::atomic<bool> silent{false};

        // The "run" message of an item.
        static Json::Value runMessage(const Workitem& item);

    private:
        bool send(const Json::Value& message);

        std::shared_ptr<Workitem> currentItem_;
        bool stopRequested_ = false;
        std::string hostName_;
        NodeInfo info_;
        std::chrono::steady_clock::time_point lastContact_;
        Session* session_;
        Mutex mutex_;
    };

    // The longest host name, version and failure reason kept from a node; longer ones are cut.
    static constexpr std::size_t kMaxNodeTextBytes = 1024;

    // The queue is not owned and must outlive the server.
    explicit DispatchServer(BatchQueue* queue);
    // Ends the watch over silent nodes.
    ~DispatchServer() override;

    // A connection is no node until its "hello": before it, it gets no item, and its other
    // messages and its closing count for nothing (a port scan, a health check, a silent peer).
    void onConnect(Session* session) override;
    void onDisconnect(Session* session) override;
    void onMessage(Session* session, const Json::Value& message) override;

    // The version a node's "hello" must name; a node of another one is refused with a line in
    // the log and its connection closed. Empty takes every version. Set before bind.
    std::string version;
    // Connections that have not said "hello" yet.
    std::size_t pendingCount();

    // Ends every node's connection, and those that have not said hello; the items go back to
    // the queue.
    void disconnectNodes();
    // Blocks until no node is connected (each connection's onDisconnect has run).
    void waitUntilNoNodes();
    std::size_t nodeCount();

    // See kDefaultItemTimeoutMs; 0 waits for ever. Read at each check, a few times per time-out.
    std::atomic<int> itemTimeoutMs{kDefaultItemTimeoutMs};
    // Takes back the items of nodes silent for longer than itemTimeoutMs; the watch thread
    // calls it, tests may too.
    void takeBackSilentItems();

private:
    void watch();

    // A "hello" from a connection: the node's facts, and its registration when it is new and
    // of this server's version.
    void greet(Session* session, const Json::Value& params);

    std::map<Session*, std::shared_ptr<NodeImpl>> nodes_;
    std::set<Session*> pending_;
    BatchQueue* queue_;
    Mutex mutex_;
    // Counts the map's entries for waitUntilNoNodes.
    std::mutex countMutex_;
    std::condition_variable countChanged_;
    std::size_t count_ = 0;
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::thread watch_;
};
