// Control and dispatch traffic on loopback: "getBatchStatus" round trips through the control
// client and server, and "progress" reports of many node connections into the dispatch server,
// with 1 and 100 nodes holding work items; against ZeroMQ request-reply of the same request and
// reply bytes, and ZeroMQ push sockets carrying the same progress lines into one pull socket.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/writer.h>

#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_connection.h"
#include "network/batch_queue.h"
#include "network/control_client.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/dispatch_server.h"

#ifdef LUMAK_HAVE_ZMQ
#include <zmq.h>
#endif

namespace control_bench {

// A node without a connection behind it: it takes an item when asked and keeps it, so the queue
// sees it as busy until someone clears current. abort() agrees but holds on to the item.
class HoldingNode : public Node {
public:
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return "127.0.0.1:1"; }
    std::shared_ptr<Workitem> current;
};

// A batch whose one stage has as many items as there are nodes, each node running one.
struct BusyQueue {
    // The nodes join before the batch is resumed, so that resuming hands the batch's first item to
    // held[0], where it is picked up below as the planner.
    explicit BusyQueue(int nodes) {
        for (int i = 0; i < nodes; ++i) {
            held.push_back(std::make_shared<HoldingNode>());
            queue.addNode(held.back());
        }
        BatchTaskSpec spec;
        spec.name = "BuildModel";
        batch = queue.createBatch("p.lkx", {spec});
        batch->resume();
        auto planner = held[0]->current;
        // Makes held[0] idle again before the planner completes. Completing releases the stage's
        // items, and with 100 nodes and 100 items one item would stay waiting if this node still
        // looked busy.
        held[0]->current.reset();
        planner->addResult("stage", TaskParams(), nodes, 100);
        planner->complete();
    }
    // Declared first and so destroyed last, after the nodes and the batch that belong to it.
    BatchQueue queue;
    std::vector<std::shared_ptr<HoldingNode>> held;
    std::shared_ptr<Batch> batch;
};

// Writes a message as the connections carry it: the empty indentation keeps the JSON on one line
// and the newline ends it. The stopped node's greeting and the ZeroMQ runs use it for bytes sent
// without a JsonConnection.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value) + "\n";
}

void BM_ControlGetBatchStatus(benchmark::State& state) {
    // A failed stream drops what is written to it, which keeps the servers' lines out of the
    // timing and the results. It must be cleared before returning, because the benchmark library
    // prints its table to std::cout.
    std::cout.setstate(std::ios::failbit);
    BusyQueue busy(static_cast<int>(state.range(0)));
    ControlServer server(&busy.queue);
    server.bind("127.0.0.1:0", 0);
    server.start();
    ControlClient client;
    client.connect("127.0.0.1", server.localPort());
    ControlClient::BatchStatus status;
    for (auto _ : state)
        if (!client.getBatchStatus(busy.batch->id(), status)) {
            state.SkipWithError("request failed");
            break;
        }
    // The client goes first, then the server stops and its sessions are waited for, since they
    // answer from busy.queue, which ends with this function. A failed request breaks out of the
    // loop and takes the same way.
    client.disconnect();
    server.stop();
    server.wait();
    server.waitForSessions();
    std::cout.clear();
    state.SetItemsProcessed(state.iterations());
}
// Real time, because the server's work is done on other threads and the CPU time of the
// benchmark's thread would leave it out.
BENCHMARK(BM_ControlGetBatchStatus)->Arg(1)->Arg(100)->UseRealTime();

// Counts handled reports, so that one iteration ends when every node's report was handled.
class CountingServer : public DispatchServer {
public:
    using DispatchServer::DispatchServer;
    // Counts after the base class has dealt with the message, so a count that was reached means
    // work done and not just lines received. Each message counts, "hello" too.
    void onMessage(Session* session, const Json::Value& message) override {
        DispatchServer::onMessage(session, message);
        std::lock_guard<std::mutex> guard(mutex);
        ++handled;
        changed.notify_all();
    }
    // The count is a total since the server was made, not since the last call, so the caller must
    // keep raising it.
    void waitFor(long count) {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return handled >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    long handled = 0;
};

void BM_DispatchProgress(benchmark::State& state) {
    std::cout.setstate(std::ios::failbit);
    const int nodes = static_cast<int>(state.range(0));
    BatchQueue queue;
    CountingServer server(&queue);
    server.bind("127.0.0.1:0", 0);
    server.start();
    std::vector<std::unique_ptr<JsonConnection>> connections;
    for (int i = 0; i < nodes; ++i) {
        connections.push_back(std::make_unique<JsonConnection>());
        connections.back()->connect("127.0.0.1", server.localPort());
        connections.back()->send(DispatchClient::helloMessage(std::string()));
    }
    // Waits until each greeting has made a node, so that the batch finds them all and no
    // connection is still being set up during the timing.
    while (queue.nodes().size() < static_cast<std::size_t>(nodes))
        std::this_thread::yield();
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    Json::Value progress(Json::objectValue);
    progress["method"] = "progress";
    progress["params"] = 42.5;
    // Every node's "hello" was handled already.
    long expected = nodes;
    for (auto _ : state) {
        // One report per node, then a wait for the last to be handled. With 100 nodes the first
        // iteration waits for a count of 200 (100 greetings and 100 reports), the second for 300.
        for (auto& connection : connections)
            connection->send(progress);
        expected += nodes;
        server.waitFor(expected);
    }
    for (auto& connection : connections)
        connection->disconnect();
    // The disconnects are noticed on the server's side some time later. Waiting here lets the
    // nodes leave the queue while server and queue both still exist.
    server.waitUntilNoNodes();
    server.stop();
    server.wait();
    server.waitForSessions();
    std::cout.clear();
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_DispatchProgress)->Arg(1)->Arg(100)->UseRealTime();

// Item hand-out and status queries of a server with 10^4 items waiting: each iteration one node
// finishes its item and takes the next, and a client asks getBatchStatus and listNodes. With
// the argument 1 a stopped node (it reads nothing) holds an item and a full socket beside them,
// with "abort" lines queued for it; the rate should match the run without it.
void BM_HandOutAndStatusWithStoppedNode(benchmark::State& state) {
    std::cout.setstate(std::ios::failbit);
    const bool stopped = state.range(0) != 0;
    BatchQueue queue;
    ControlServer control(&queue);
    DispatchServer dispatch(&queue);
    control.bind("127.0.0.1:0", 0);
    dispatch.bind("127.0.0.1:0", 0);
    control.start();
    dispatch.start();
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    // Ten thousand chunks keep a long line of items waiting. The run is fixed at 5000 iterations,
    // each using up one item, so the worker isn't left waiting on an empty queue.
    for (std::int32_t chunk = 0; chunk < 10000; ++chunk)
        spec.chunks.insert(chunk);
    int stoppedFd = -1;
    if (stopped) {
        // A bare socket, so that nothing reads from it. The small receive buffer is set before
        // connecting, as TCP settles its window then, and makes the server's sends back up early.
        stoppedFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(stoppedFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(dispatch.localPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(stoppedFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        const std::string hello = compact(DispatchClient::helloMessage(std::string()));
        (void)::send(stoppedFd, hello.data(), hello.size(), MSG_NOSIGNAL);
        // The stopped node has to be in the queue before the worker connects: the abort requests
        // below address node 0, which is the one that came first.
        while (queue.nodes().size() < 1)
            std::this_thread::yield();
    }
    JsonConnection worker;
    worker.connect("127.0.0.1", dispatch.localPort());
    worker.send(DispatchClient::helloMessage(std::string()));
    while (queue.nodes().size() < (stopped ? 2u : 1u))
        std::this_thread::yield();
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    JsonConnection client;
    client.connect("127.0.0.1", control.localPort());
    Json::Value status(Json::objectValue);
    status["method"] = "getBatchStatus";
    status["params"]["batch_id"] = batch->id();
    status["id"] = 1;
    Json::Value nodes(Json::objectValue);
    nodes["method"] = "listNodes";
    nodes["id"] = 2;
    Json::Value abortStopped(Json::objectValue);
    abortStopped["method"] = "abortNode";
    abortStopped["params"]["node_id"] = 0;
    abortStopped["id"] = 3;
    // Each reply is read before the next request goes out, so that only the stopped node's socket
    // fills up and not the client's own.
    if (stopped)
        // Enough "abort" lines to fill the system's buffers, within the queue's bound.
        for (int i = 0; i < 20000; ++i) {
            client.send(abortStopped);
            client.receive();
        }
    Json::Value finished(Json::objectValue);
    finished["method"] = "finished";
    finished["params"]["success"] = true;
    for (auto _ : state) {
        // The worker's receive() blocks until the server hands out an item, so each round also
        // waits for the previous "finished" to be handled. The ids 1 and 2 tie the replies to
        // their requests, and the first failure skips the rest.
        if (worker.receive()["method"] != "run" || !worker.send(finished) || !client.send(status) ||
            client.receive()["id"] != 1 || !client.send(nodes) || client.receive()["id"] != 2) {
            state.SkipWithError("request failed");
            break;
        }
    }
    batch->abort();
    client.disconnect();
    worker.disconnect();
    if (stoppedFd != -1)
        ::close(stoppedFd);
    dispatch.disconnectNodes();
    dispatch.waitUntilNoNodes();
    // The casts give both pointers one type, without which the braced list couldn't be deduced.
    // Both servers use the queue, so both are finished before it goes.
    for (NetworkServer* server :
         {static_cast<NetworkServer*>(&control), static_cast<NetworkServer*>(&dispatch)}) {
        server->stop();
        server->wait();
        server->waitForSessions();
    }
    std::cout.clear();
    // Three operations an iteration: one item handed out and two queries answered.
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_HandOutAndStatusWithStoppedNode)->Arg(0)->Arg(1)->Iterations(5000)->UseRealTime();

#ifdef LUMAK_HAVE_ZMQ
// The same request line and the control server's reply bytes for a queue of that size.
void BM_ZmqGetBatchStatus(benchmark::State& state) {
    BusyQueue busy(static_cast<int>(state.range(0)));
    // Neither bound nor started: handleRequest is called directly, just to get the reply's bytes.
    // Making them is left out of the timing, so this run measures the transport alone.
    ControlServer control(&busy.queue);
    Json::Value request(Json::objectValue);
    request["method"] = "getBatchStatus";
    request["params"]["batch_id"] = 0;
    request["id"] = 1;
    const std::string requestLine = compact(request);
    const std::string replyLine = compact(control.handleRequest(request));
    void* context = zmq_ctx_new();
    void* reply = zmq_socket(context, ZMQ_REP);
    zmq_bind(reply, "tcp://127.0.0.1:*");
    char endpoint[256];
    std::size_t endpointSize = sizeof(endpoint);
    // The bind above left the port to the system; this reads back the address that the client
    // connects to.
    zmq_getsockopt(reply, ZMQ_LAST_ENDPOINT, endpoint, &endpointSize);
    // After this point only the thread touches the reply socket, and it closes it itself, because
    // a ZeroMQ socket mustn't be used from two threads at once.
    std::thread server([reply, &replyLine] {
        std::vector<char> buffer(1 << 16);
        while (zmq_recv(reply, buffer.data(), buffer.size(), 0) >= 0 &&
               zmq_send(reply, replyLine.data(), replyLine.size(), 0) >= 0) {
        }
        zmq_close(reply);
    });
    void* client = zmq_socket(context, ZMQ_REQ);
    zmq_connect(client, endpoint);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state)
        if (zmq_send(client, requestLine.data(), requestLine.size(), 0) < 0 ||
            zmq_recv(client, buffer.data(), buffer.size(), 0) < 0) {
            state.SkipWithError("request failed");
            break;
        }
    zmq_close(client);
    // The shutdown makes the thread's blocked receive fail, which ends its loop. The order is
    // fixed: zmq_ctx_term waits until every socket is closed, so it may only follow the join.
    zmq_ctx_shutdown(context);
    server.join();
    zmq_ctx_term(context);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZmqGetBatchStatus)->Arg(1)->Arg(100)->UseRealTime();

// One push socket per node into one pull socket; the puller counts the lines.
void BM_ZmqProgress(benchmark::State& state) {
    const int nodes = static_cast<int>(state.range(0));
    Json::Value progress(Json::objectValue);
    progress["method"] = "progress";
    progress["params"] = 42.5;
    const std::string line = compact(progress);
    void* context = zmq_ctx_new();
    void* pull = zmq_socket(context, ZMQ_PULL);
    zmq_bind(pull, "tcp://127.0.0.1:*");
    char endpoint[256];
    std::size_t endpointSize = sizeof(endpoint);
    zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &endpointSize);
    std::mutex mutex;
    std::condition_variable changed;
    long handled = 0;
    // Takes the part of CountingServer: it counts a line after receiving it and leaves when the
    // context is shut down. The lines aren't parsed, so only their transport is compared.
    std::thread server([&] {
        std::vector<char> buffer(4096);
        while (zmq_recv(pull, buffer.data(), buffer.size(), 0) >= 0) {
            std::lock_guard<std::mutex> guard(mutex);
            ++handled;
            changed.notify_all();
        }
        zmq_close(pull);
    });
    std::vector<void*> pushes;
    for (int i = 0; i < nodes; ++i) {
        pushes.push_back(zmq_socket(context, ZMQ_PUSH));
        zmq_connect(pushes.back(), endpoint);
    }
    long expected = 0;
    for (auto _ : state) {
        for (void* push : pushes)
            zmq_send(push, line.data(), line.size(), 0);
        // Starts from 0 and not from nodes as in BM_DispatchProgress, since no greetings are sent
        // here. The total over all sockets is awaited, in whatever order their lines arrive.
        expected += nodes;
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return handled >= expected; });
    }
    for (void* push : pushes)
        zmq_close(push);
    zmq_ctx_shutdown(context);
    server.join();
    zmq_ctx_term(context);
    state.SetItemsProcessed(state.iterations() * nodes);
}
BENCHMARK(BM_ZmqProgress)->Arg(1)->Arg(100)->UseRealTime();
#endif

}  // namespace control_bench
