// Messages per second through a server session on loopback (read, cut into lines, parse, hand
// to the hook, write the reply in one send) against a raw TCP echo of the same lines and, when
// libzmq is installed, ZeroMQ request-reply of the same bytes; each side answers one message
// per request, so the figures are round trips per second over one connection. And the batch
// queue's scheduling: 10^4 work items of one stage through 100 nodes.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "network/batch_queue.h"
#include "network/network_server.h"

#ifdef LUMAK_HAVE_ZMQ
#include <zmq.h>
#endif

namespace network_bench {

// A progress report padded to the wanted line length (without its line feed).
std::string messageLine(std::size_t length) {
    std::string line = "{\"method\":\"progress\",\"params\":{\"progress\":42.5,\"pad\":\"";
    const std::string tail = "\"}}";
    if (line.size() + tail.size() < length)
        line.append(length - line.size() - tail.size(), 'x');
    return line + tail;
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// Sends the line with its line feed and reads until the reply's line feed. The same client
// serves the session and the raw echo.
bool roundTrip(int fd, const std::string& line, std::vector<char>& buffer) {
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return false;
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
        if (buffer[got - 1] == '\n')
            return true;
    }
}

class EchoServer : public NetworkServer {
public:
    void onMessage(Session* session, const Json::Value& message) override { session->send(message); }
};

void BM_SessionRoundTrip(benchmark::State& state) {
    std::cout.setstate(std::ios::failbit);  // the server's start-up lines
    EchoServer server;
    if (!server.bind("127.0.0.1:0", 0)) {
        state.SkipWithError("bind failed");
        return;
    }
    server.start();
    const int fd = connectLoopback(server.localPort());
    const std::string line = messageLine(static_cast<std::size_t>(state.range(0))) + "\n";
    std::vector<char> buffer(line.size() * 2 + 4096);
    roundTrip(fd, line, buffer);
    for (auto _ : state)
        if (!roundTrip(fd, line, buffer)) {
            state.SkipWithError("round trip failed");
            break;
        }
    ::close(fd);
    server.stop();
    server.wait();
    // The session ends on its own thread once it has seen the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::cout.clear();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_SessionRoundTrip)->Arg(100)->Arg(8192)->UseRealTime();

// The bytes of each line written straight back, without parsing.
void BM_RawTcpEchoRoundTrip(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread echo([listener] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        std::size_t filled = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data() + filled, buffer.size() - filled, 0);
            if (n <= 0)
                break;
            filled += static_cast<std::size_t>(n);
            std::size_t start = 0;
            for (const char* p; (p = static_cast<const char*>(
                                     std::memchr(buffer.data() + start, '\n', filled - start))) != nullptr;) {
                const std::size_t end = static_cast<std::size_t>(p - buffer.data()) + 1;
                ::send(fd, buffer.data() + start, end - start, MSG_NOSIGNAL);
                start = end;
            }
            std::memmove(buffer.data(), buffer.data() + start, filled - start);
            filled -= start;
        }
        ::close(fd);
    });
    const int fd = connectLoopback(ntohs(address.sin_port));
    const std::string line = messageLine(static_cast<std::size_t>(state.range(0))) + "\n";
    std::vector<char> buffer(line.size() * 2 + 4096);
    roundTrip(fd, line, buffer);
    for (auto _ : state)
        if (!roundTrip(fd, line, buffer)) {
            state.SkipWithError("round trip failed");
            break;
        }
    ::close(fd);
    echo.join();
    ::close(listener);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_RawTcpEchoRoundTrip)->Arg(100)->Arg(8192)->UseRealTime();

#ifdef LUMAK_HAVE_ZMQ
// REQ/REP over TCP on loopback (TCP_NODELAY is ZeroMQ's default); the same line per request.
void BM_ZmqRequestReply(benchmark::State& state) {
    void* context = zmq_ctx_new();
    void* reply = zmq_socket(context, ZMQ_REP);
    zmq_bind(reply, "tcp://127.0.0.1:*");
    char endpoint[256];
    std::size_t endpointSize = sizeof(endpoint);
    zmq_getsockopt(reply, ZMQ_LAST_ENDPOINT, endpoint, &endpointSize);
    std::thread server([reply] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int n = zmq_recv(reply, buffer.data(), buffer.size(), 0);
            if (n < 0 || zmq_send(reply, buffer.data(), static_cast<std::size_t>(n), 0) < 0)
                break;
        }
        zmq_close(reply);
    });
    void* request = zmq_socket(context, ZMQ_REQ);
    zmq_connect(request, endpoint);
    const std::string line = messageLine(static_cast<std::size_t>(state.range(0))) + "\n";
    std::vector<char> buffer(line.size() + 4096);
    auto exchange = [&] {
        return zmq_send(request, line.data(), line.size(), 0) >= 0 &&
               zmq_recv(request, buffer.data(), buffer.size(), 0) >= 0;
    };
    exchange();
    for (auto _ : state)
        if (!exchange()) {
            state.SkipWithError("request failed");
            break;
        }
    zmq_close(request);
    zmq_ctx_shutdown(context);  // ends the server's zmq_recv with ETERM
    server.join();
    zmq_ctx_term(context);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ZmqRequestReply)->Arg(100)->Arg(8192)->UseRealTime();
#endif

// A node that takes every item it is offered.
class TakingNode : public Node {
public:
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return "bench"; }
    std::shared_ptr<Workitem> current;
};

// One stage of 10^4 items run through 100 nodes: each completion reschedules, so the figure is
// hand-outs (with their completion) per second.
void BM_ScheduleItemsThroughNodes(benchmark::State& state) {
    const int nodeCount = static_cast<int>(state.range(0));
    const std::int32_t itemCount = static_cast<std::int32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        BatchQueue queue;
        BatchTaskSpec spec;
        spec.name = "BuildDenseCloud";
        const auto batch = queue.createBatch("/bench.lkx", {spec});
        batch->resume();
        std::vector<std::shared_ptr<TakingNode>> nodes;
        for (int i = 0; i < nodeCount; ++i) {
            nodes.push_back(std::make_shared<TakingNode>());
            queue.addNode(nodes.back());
        }
        // The planning item declares the stage; completing it hands the first items out.
        auto plan = std::move(nodes[0]->current);
        plan->addResult("buildDepthMaps", {}, itemCount, 90.0);
        state.ResumeTiming();
        plan->complete();
        for (bool busy = true; busy;) {
            busy = false;
            for (const auto& node : nodes)
                if (node->current) {
                    busy = true;
                    auto item = std::move(node->current);
                    item->complete();
                }
        }
        benchmark::DoNotOptimize(batch->status());
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(BM_ScheduleItemsThroughNodes)->Args({100, 10000})->Unit(benchmark::kMillisecond);

// One scheduling pass that fills 100 idle nodes from a stage of 10^4 waiting items.
void BM_ScheduleFillIdleNodes(benchmark::State& state) {
    const int nodeCount = static_cast<int>(state.range(0));
    const std::int32_t itemCount = static_cast<std::int32_t>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        BatchQueue queue;
        BatchTaskSpec spec;
        spec.name = "BuildDenseCloud";
        const auto batch = queue.createBatch("/bench.lkx", {spec});
        batch->resume();
        auto first = std::make_shared<TakingNode>();
        queue.addNode(first);
        auto plan = std::move(first->current);
        plan->addResult("buildDepthMaps", {}, itemCount, 90.0);
        plan->complete();  // the one node takes item 0
        std::vector<std::shared_ptr<TakingNode>> nodes;
        for (int i = 0; i < nodeCount; ++i) {
            nodes.push_back(std::make_shared<TakingNode>());
            nodes.back()->setPaused(true);  // registering schedules too
            queue.addNode(nodes.back());
        }
        for (const auto& node : nodes)
            node->setPaused(false);
        state.ResumeTiming();
        queue.schedule();
        benchmark::DoNotOptimize(nodes.back()->current);
    }
    state.SetItemsProcessed(state.iterations() * nodeCount);
}
BENCHMARK(BM_ScheduleFillIdleNodes)->Args({100, 10000})->Unit(benchmark::kMicrosecond);

// Hand-out of one stage's items to one node, each completion handing out the next: the figure
// is items per second through the queue, for a stage of range(0) items.
void BM_HandOutStageItems(benchmark::State& state) {
    const std::int32_t itemCount = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        BatchQueue queue;
        BatchTaskSpec spec;
        spec.name = "BuildDenseCloud";
        const auto batch = queue.createBatch("/bench.lkx", {spec});
        batch->resume();
        const auto node = std::make_shared<TakingNode>();
        queue.addNode(node);
        auto plan = std::move(node->current);
        plan->addResult("buildDepthMaps", {}, itemCount, 90.0);
        state.ResumeTiming();
        plan->complete();
        while (node->current) {
            auto item = std::move(node->current);
            item->complete();
        }
        benchmark::DoNotOptimize(batch->status());
    }
    state.SetItemsProcessed(state.iterations() * itemCount);
}
BENCHMARK(BM_HandOutStageItems)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same items through a plain queue: the floor any hand-out is measured against.
void BM_HandOutPlainQueue(benchmark::State& state) {
    const std::size_t itemCount = static_cast<std::size_t>(state.range(0));
    struct Item {
        std::uint64_t index;
        std::uint64_t token;
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::deque<Item> waiting;
        state.ResumeTiming();
        for (std::size_t i = 0; i < itemCount; ++i)
            waiting.push_back(Item{i, 0});
        std::uint64_t done = 0;
        std::uint64_t token = 0;
        while (!waiting.empty()) {
            Item item = waiting.front();
            waiting.pop_front();
            item.token = ++token;
            done += item.token != 0;
        }
        benchmark::DoNotOptimize(done);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(itemCount));
}
BENCHMARK(BM_HandOutPlainQueue)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace network_bench
