// The farm on loopback, in one process: a control and a dispatch server on one batch queue, three
// nodes that answer each item at once, and a client that keeps six batches in flight (create,
// resume, poll the status until completed) as the soak does. The batch time's p50 and p99 are
// the figures to compare when the servers' bounds change. And what hostile peers and clients
// cost the server: threads and descriptors held by silent dispatch connections, memory under
// clients that send requests and never read, memory of large batches after they are forgotten,
// and the items one short "finished" makes.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "foundation/json_connection.h"
#include "foundation/json_line.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/dispatch_server.h"

namespace farm_bench {

using Clock = std::chrono::steady_clock;

std::size_t entriesIn(const char* folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

std::size_t threadCount() {
    return entriesIn("/proc/self/task");
}

// Less the one the listing holds open.
std::size_t descriptorCount() {
    return entriesIn("/proc/self/fd") - 1;
}

double residentMb() {
    long pages = 0;
    long resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    json_line::parse(text.data(), text.size(), value, errors);
    return value;
}

// Silences what the servers print for the duration of a benchmark.
class QuietOutput {
public:
    QuietOutput() : saved_(std::cout.rdbuf(nullptr)) {}
    ~QuietOutput() { std::cout.rdbuf(saved_); }

private:
    std::streambuf* saved_;
};

struct Farm {
    BatchQueue queue;
    ControlServer control{&queue};
    DispatchServer dispatch{&queue};
    bool bound = false;

    Farm() {
        bound = control.bind("127.0.0.1:0", 0) && dispatch.bind("127.0.0.1:0", 0);
        if (bound) {
            control.start();
            dispatch.start();
        }
    }
    ~Farm() {
        dispatch.disconnectNodes();
        control.stop();
        dispatch.stop();
        control.wait();
        dispatch.wait();
        control.waitForSessions();
        dispatch.waitForSessions();
    }
};

// A node that answers each item at once, declaring the stages of photo matching: 4 detection
// groups, 4 matching groups, the finalize item and its cleanup.
class InstantNode {
public:
    explicit InstantNode(int port) {
        if (!connection_.connect("127.0.0.1", port))
            return;
        thread_ = std::thread([this] { loop(); });
    }
    ~InstantNode() {
        connection_.disconnect();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void loop() {
        Json::Value hello(Json::objectValue);
        hello["method"] = "hello";
        hello["params"]["hostname"] = "bench";
        hello["params"]["cores"] = 1;
        connection_.send(hello);
        for (;;) {
            const Json::Value message = connection_.receive();
            if (message.isNull())
                return;
            if (!message.isObject() || message["method"] != "run")
                continue;
            const Json::Value& subtask = message["params"]["subtask"];
            std::string reply = R"({"method":"finished","params":{"success":true)";
            if (subtask.isNull())
                reply +=
                    R"(,"subtasks":[{"name":"detect","size":4,"duration":40},)"
                    R"({"name":"match","size":4,"duration":60},{"name":"finalize","size":1,"duration":0}])";
            else if (subtask["name"] == "finalize")
                reply += R"(,"subtasks":[{"name":"cleanup","size":1,"duration":1}])";
            connection_.send(parse(reply + "}}"));
        }
    }

    JsonConnection connection_;
    std::thread thread_;
};

// One request and its reply on the control connection.
Json::Value call(JsonConnection& client, const std::string& method, const Json::Value& params) {
    static int id = 0;
    Json::Value request(Json::objectValue);
    request["id"] = ++id;
    request["method"] = method;
    request["params"] = params;
    if (!client.send(request))
        return Json::Value();
    return client.receive();
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[index];
}

// Batches of one photo matching task (11 items over 5 stages), six in flight through three nodes.
void BM_BatchesInFlight(benchmark::State& state) {
    QuietOutput quiet;
    const int inFlight = static_cast<int>(state.range(0));
    constexpr int kBatchesPerRound = 120;
    Farm farm;
    if (!farm.bound) {
        state.SkipWithError("can't bind");
        return;
    }
    std::vector<std::unique_ptr<InstantNode>> nodes;
    for (int i = 0; i < 3; ++i)
        nodes.push_back(std::make_unique<InstantNode>(farm.dispatch.localPort()));
    while (farm.dispatch.nodeCount() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    JsonConnection client;
    if (!client.connect("127.0.0.1", farm.control.localPort())) {
        state.SkipWithError("can't connect");
        return;
    }
    std::vector<double> times;
    int made = 0;
    for (auto _ : state) {
        std::map<Json::UInt, Clock::time_point> running;
        int started = 0;
        while (started < kBatchesPerRound || !running.empty()) {
            while (started < kBatchesPerRound && static_cast<int>(running.size()) < inFlight) {
                Json::Value params(Json::objectValue);
                params["path"] = "p" + std::to_string(made++) + ".lkx";
                params["tasks"] = parse(R"([{"name":"MatchPhotos","chunks":[0]}])");
                const Json::Value created = call(client, "createBatch", params);
                if (!created["result"].isUInt()) {
                    state.SkipWithError("createBatch refused");
                    return;
                }
                const Json::UInt id = created["result"].asUInt();
                Json::Value resume(Json::objectValue);
                resume["batch_id"] = id;
                running[id] = Clock::now();
                call(client, "resumeBatch", resume);
                ++started;
            }
            for (auto it = running.begin(); it != running.end();) {
                Json::Value params(Json::objectValue);
                params["batch_id"] = it->first;
                const Json::Value status = call(client, "getBatchStatus", params);
                if (status["result"]["status"] == "completed") {
                    times.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
                    it = running.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    state.counters["p50_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
    state.counters["batches"] = static_cast<double>(times.size());
}
BENCHMARK(BM_BatchesInFlight)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// 3,000 connections to the dispatch port that say nothing: the threads and descriptors the
// server holds for them 1 s after the last connect and 8 s after (past a hello deadline of a
// few seconds). The peers' own descriptors are not counted.
void BM_SilentDispatchPeers(benchmark::State& state) {
    QuietOutput quiet;
    const int peers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Farm farm;
        // Signed: a count may fall below the one taken before (a thread or descriptor of the
        // servers' own that ended meanwhile), which an unsigned difference turns into 2^64.
        const auto held = [](std::size_t now, std::size_t before) {
            return static_cast<double>(now) - static_cast<double>(before);
        };
        const std::size_t threads = threadCount();
        const std::size_t descriptors = descriptorCount();
        std::vector<int> sockets;
        for (int i = 0; i < peers; ++i) {
            const int fd = connectLoopback(farm.dispatch.localPort());
            if (fd >= 0)
                sockets.push_back(fd);
        }
        const auto connected = Clock::now();
        std::this_thread::sleep_until(connected + std::chrono::seconds(1));
        state.counters["threads_1s"] = held(threadCount(), threads);
        state.counters["fds_1s"] = held(descriptorCount(), descriptors + sockets.size());
        std::this_thread::sleep_until(connected + std::chrono::seconds(8));
        state.counters["threads_8s"] = held(threadCount(), threads);
        state.counters["fds_8s"] = held(descriptorCount(), descriptors + sockets.size());
        state.counters["connected"] = static_cast<double>(sockets.size());
        for (const int fd : sockets)
            ::close(fd);
    }
}
BENCHMARK(BM_SilentDispatchPeers)->Arg(3000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 40 clients pipelining "listBatches" over 200 open batches of long paths (replies of about
// 850 kB) without reading: the server's resident memory before, after 10 s, and 3 s after the
// clients closed.
void BM_NonReadingClients(benchmark::State& state) {
    QuietOutput quiet;
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Farm farm;
        for (int i = 0; i < 200; ++i) {
            Json::Value request =
                parse(R"({"id":1,"method":"createBatch","params":{"tasks":[{"name":"BuildModel"}]}})");
            request["params"]["path"] = std::to_string(i) + "/" + std::string(4000, 'x') + ".lkx";
            farm.control.handleRequest(request);
        }
        const double before = residentMb();
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        std::vector<int> sockets;
        for (int i = 0; i < clients; ++i)
            sockets.push_back(connectLoopback(farm.control.localPort()));
        for (const int fd : sockets)
            threads.emplace_back([fd, &stop] {
                std::string requests;
                for (int i = 0; i < 64; ++i)
                    requests += "{\"id\":1,\"method\":\"listBatches\"}\n";
                while (!stop.load())
                    if (::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
            });
        double peak = 0.0;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peak = std::max(peak, residentMb());
        }
        stop.store(true);
        for (std::thread& thread : threads)
            thread.join();
        for (const int fd : sockets)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        state.counters["rss_before_mb"] = before;
        state.counters["rss_peak_mb"] = peak;
        state.counters["rss_closed_mb"] = residentMb();
    }
}
BENCHMARK(BM_NonReadingClients)->Arg(40)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 80 "createBatch" requests of 16,384 chunk keys each (about 104 kB): resident memory after they
// were made, and after they were aborted and forgotten (pushed out of the closed list by empty
// batches).
void BM_LargeBatchesForgotten(benchmark::State& state) {
    QuietOutput quiet;
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const double before = residentMb();
        {
            BatchQueue queue;
            ControlServer control(&queue);
            std::string keys;
            for (int k = 0; k < 16384; ++k)
                keys += (k ? "," : "") + std::to_string(k);
            std::vector<Json::UInt> ids;
            int refused = 0;
            for (int i = 0; i < count; ++i) {
                const Json::Value reply = control.handleRequest(
                    parse(R"({"id":1,"method":"createBatch","params":{"path":"b)" + std::to_string(i) +
                          R"(.lkx","tasks":[{"name":"BuildDenseCloud","chunks":[)" + keys + "]}]}}"));
                if (reply["result"].isUInt())
                    ids.push_back(reply["result"].asUInt());
                else
                    ++refused;
            }
            state.counters["rss_made_mb"] = residentMb() - before;
            state.counters["refused"] = refused;
            for (const Json::UInt id : ids) {
                Json::Value abort = parse(R"({"id":1,"method":"abortBatch","params":{}})");
                abort["params"]["batch_id"] = id;
                control.handleRequest(abort);
            }
            for (std::size_t i = 0; i <= BatchQueue::kMaxClosedBatches; ++i)
                control.handleRequest(parse(R"({"id":1,"method":"createBatch","params":{"path":"e)" +
                                            std::to_string(i) + R"(.lkx"}})"));
            state.counters["rss_forgotten_mb"] = residentMb() - before;
        }
    }
}
BENCHMARK(BM_LargeBatchesForgotten)->Arg(80)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A node that said hello answers its planning item with one short "finished" declaring 2^20
// items of a stage no job has: the items the task holds after it.
void BM_ShortFinished(benchmark::State& state) {
    QuietOutput quiet;
    for (auto _ : state) {
        Farm farm;
        JsonConnection node;
        node.connect("127.0.0.1", farm.dispatch.localPort());
        node.send(parse(R"({"method":"hello","params":{"hostname":"n","cores":1}})"));
        BatchTaskSpec spec;
        spec.name = "MatchPhotos";
        spec.chunks = {0};
        const std::shared_ptr<Batch> batch = farm.queue.createBatch("s.lkx", {spec});
        batch->resume();
        const double before = residentMb();
        node.receive();
        node.send(parse(
            R"({"method":"finished","params":{"success":true,"subtasks":[{"name":"s0","size":1048576,"duration":0}]}})"));
        // The answer is handled once the node's next item, or none, follows; a second
        // message on the same connection is handled after the first.
        node.send(parse(R"({"method":"progress","params":1})"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const BatchSnapshot snapshot = batch->snapshot();
        state.counters["items_waiting"] = static_cast<double>(snapshot.tasks[0].nodesWaiting);
        state.counters["progress"] = snapshot.tasks[0].progress;
        state.counters["rss_mb"] = residentMb() - before;
        node.disconnect();
    }
}
BENCHMARK(BM_ShortFinished)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace farm_bench

BENCHMARK_MAIN();
