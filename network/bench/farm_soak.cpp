// A long run of the farm as it is used and abused, on loopback: a control and a dispatch server
// on one queue under a descriptor limit of 1024, three node processes killed (SIGKILL) and
// restarted at random moments, and beside them hostile clients in a process of their own (a crowd
// of two addresses asking every few seconds, a client filling its share with long parameters and
// aborting its batches, 500 connections of two addresses owning a paused batch each and silent
// after it, ten addresses filling their shares of the open batches with paused batches kept open,
// connect-and-close churn on both ports). Projects are matched and aligned
// over and over; every batch that completes must leave the project's tie points and chunk
// byte-identical to a fault-free run of the same project. Between them, dense clouds are built
// over frames that already hold depth maps and a dense cloud, most of them aborted at a random
// moment: a completed one must leave the project byte-identical to a fault-free run, an aborted
// one exactly as it was before the batch, as the next open shows it.
//
// Usage: network_soak [minutes (30)] [folder (a new one in TMPDIR)]. Prints one line per batch and
// a summary; the exit code is 0 when every completed batch matched, every aborted dense cloud
// left its project as it was and the polite client was always served.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "network/batch_queue.h"
#include "network/control_client.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/dispatch_server.h"
#include "network/network_job.h"
#include "network/raw_peer_test_util.h"
#include "processing/dense/testing/rendered_scene.h"
#include "project/unpacked_project.h"
#include "tasks/task_project.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 3;
// Beside the crowd: connections that own one paused batch each and say nothing more, and
// addresses that fill their shares of the open batches.
constexpr int kSilentOwners = 500;
constexpr int kShareFillers = 10;
constexpr int kProjects = 3;

// The chunk and frame each project's batches work on.
struct Scope {
    std::int32_t chunk = 0;
    std::int32_t frame = 0;
};

// A node process: serves the dispatch port until killed, reconnecting as a node does.
int runNode(int port, const std::string& root) {
    registerUnpackedProjectStore();
    for (;;) {
        JsonConnection connection;
        if (connection.connect("127.0.0.1", port))
            DispatchClient::processRequests(
                connection, root,
                [](const std::shared_ptr<NetworkJobParams>& parameters, const std::string& jobRoot) {
                    return createNetworkJob(parameters, jobRoot);
                });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// One connection from 127.0.0.<last> that asks for the node list every periodMs, reconnecting
// when the server closes it.
void chatter(int port, int last, int periodMs, std::atomic<bool>& stop, std::mt19937 random) {
    std::uniform_int_distribution<int> jitter(0, periodMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(jitter(random)));
    while (!stop.load()) {
        raw_peer::Client client(raw_peer::Client::From{last}, port);
        while (!stop.load() && client.connected() && !client.ask(R"({"id":1,"method":"listNodes"})").empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The hostile clients' process, until killed.
int runCrowd(int controlPort, int dispatchPort) {
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &own);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::mt19937 random(7);
    for (int address : {2, 3})
        for (int i = 0; i < 256; ++i)
            threads.emplace_back(chatter, controlPort, address, 4000, std::ref(stop), std::mt19937(random()));
    // Fills its share with long export paths, then aborts them all.
    threads.emplace_back([controlPort] {
        const std::string path(64 << 10, 'p');
        for (int round = 0;; ++round) {
            raw_peer::Client client(raw_peer::Client::From{4}, controlPort);
            std::vector<std::string> ids;
            for (int k = 0; client.connected() && k < 2000; ++k) {
                Json::Value reply;
                Json::Reader().parse(client.ask(R"({"id":1,"method":"createBatch","params":{"path":"greedy)" +
                                                std::to_string(round) + "_" + std::to_string(k) +
                                                R"(.lkx","tasks":[{"name":"ExportModel","params":{"path":")" +
                                                path + R"("}}]}})"),
                                     reply);
                if (!reply["result"].isUInt())
                    break;
                ids.push_back(std::to_string(reply["result"].asUInt()));
            }
            std::this_thread::sleep_for(std::chrono::seconds(3));
            for (const std::string& id : ids)
                client.ask(R"({"id":2,"method":"abortBatch","params":{"batch_id":)" + id + "}}");
        }
    });
    // Silent batch owners, one paused batch each from two addresses, then ten addresses that
    // fill their shares of the open batches with paused batches; all kept, none aborted.
    threads.emplace_back([controlPort] {
        const auto create = [](raw_peer::Client& client, const std::string& name) {
            Json::Value reply;
            Json::Reader().parse(client.ask(R"({"id":1,"method":"createBatch","params":{"path":")" + name +
                                            R"(.lkx","tasks":[{"name":"BuildModel"}]}})"),
                                 reply);
            return reply["result"].isUInt();
        };
        std::vector<std::unique_ptr<raw_peer::Client>> held;
        for (int i = 0; i < kSilentOwners; ++i) {
            held.push_back(
                std::make_unique<raw_peer::Client>(raw_peer::Client::From{20 + i % 2}, controlPort));
            if (held.back()->connected())
                create(*held.back(), "owner" + std::to_string(i));
        }
        for (int address = 0; address < kShareFillers; ++address) {
            held.push_back(
                std::make_unique<raw_peer::Client>(raw_peer::Client::From{30 + address}, controlPort));
            for (int k = 0; held.back()->connected() && k < 1024; ++k)
                if (!create(*held.back(), "share" + std::to_string(address) + "_" + std::to_string(k)))
                    break;
        }
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    // Connect and close on both ports.
    threads.emplace_back([controlPort, dispatchPort] {
        for (;;) {
            for (int port : {controlPort, dispatchPort}) {
                raw_peer::Client client(raw_peer::Client::From{5}, port);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}

pid_t spawnSelf(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    static const std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The bytes of the project's files but its cache and photos, by file name; `only` chooses among them.
template <typename Choose>
std::string filesDigest(const fs::path& site, Choose only) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        const std::string relative = fs::relative(entry.path(), site).generic_string();
        if (!entry.is_regular_file() || relative.rfind(".cache", 0) == 0 ||
            relative.rfind("photos", 0) == 0 || !only(entry.path(), relative))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string all;
    for (const auto& [name, bytes] : files)
        all += name + "\n" + std::to_string(bytes.size()) + "\n" + bytes;
    return all;
}

// The bytes a completed batch leaves: the chunk and its tie points, by file name.
std::string digestOf(const fs::path& site) {
    return filesDigest(site, [](const fs::path& file, const std::string& relative) {
        return relative.find("point_cloud/") != std::string::npos || file.filename() == "chunk.xml";
    });
}

// The bytes of every file of the project but its cache and photos, as the next open leaves them
// (the files of a save that a kill cut short completed or removed).
std::string projectDigest(const fs::path& site) {
    {
        std::ostringstream quiet;
        std::streambuf* console = std::cout.rdbuf(quiet.rdbuf());
        Workspace::create()->open((site / "p.lkx").string());
        std::cout.rdbuf(console);
    }
    return filesDigest(site, [](const fs::path&, const std::string&) { return true; });
}

// Waits until the nodes have removed the project's cache (an ended batch's cleanup), at most 20 s.
void awaitCleanup(const fs::path& site) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::error_code error;
    while (Clock::now() < deadline && fs::exists(site / ".cache", error) &&
           !fs::is_empty(site / ".cache", error))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void restore(const fs::path& pristine, const fs::path& site) {
    for (const auto& entry : fs::directory_iterator(site))
        if (entry.path().filename() != "photos")
            fs::remove_all(entry.path());
    for (const auto& entry : fs::directory_iterator(pristine))
        if (entry.path().filename() != "photos")
            fs::copy(entry.path(), site / entry.path().filename(), fs::copy_options::recursive);
}

// Runs the matching and alignment of a project through the control port; the final status.
std::int32_t runBatch(int port, const std::string& project, const Scope& scope, int& politeFailures) {
    ControlClient client;
    if (!client.connect("127.0.0.1", port)) {
        ++politeFailures;
        return -1;
    }
    BatchTaskSpec match("MatchPhotos", {{"network_distribute", TypedValue::fromInt(1)}});
    match.frames = {{scope.chunk, {scope.frame}}};
    BatchTaskSpec align("AlignCameras", {{"network_distribute", TypedValue::fromInt(1)}});
    align.chunks = {scope.chunk};
    const std::int32_t id = client.createBatch(project, {match, align});
    if (id < 0 || !client.resumeBatch(id)) {
        ++politeFailures;
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    while (Clock::now() < deadline) {
        ControlClient::BatchStatus status;
        if (!client.getBatchStatus(id, status)) {
            ++politeFailures;
            return -1;
        }
        if (status.status == StatusCompleted || status.status == StatusAborted) {
            if (status.status == StatusAborted)
                std::cout << "  aborted: " << status.failure << std::endl;
            return status.status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    client.abortBatch(id);
    return -2;
}

// Builds the frame's dense cloud through the control port, with the depth maps kept or not, and
// aborts the batch abortAfterMs after it was resumed (never when negative); the final status.
std::int32_t runDense(int port, const std::string& project, const Scope& scope, int downscale, bool store,
                      int abortAfterMs, int& politeFailures) {
    ControlClient client;
    if (!client.connect("127.0.0.1", port)) {
        ++politeFailures;
        return -1;
    }
    BatchTaskSpec dense("BuildDenseCloud", {{"network_distribute", TypedValue::fromInt(1)},
                                            {"downscale", TypedValue::fromInt(downscale)},
                                            {"store_depth", TypedValue::fromInt(store ? 1 : 0)}});
    dense.frames = {{scope.chunk, {scope.frame}}};
    const std::int32_t id = client.createBatch(project, {dense});
    if (id < 0 || !client.resumeBatch(id)) {
        ++politeFailures;
        return -1;
    }
    const auto started = Clock::now();
    bool abortSent = abortAfterMs < 0;
    const auto deadline = started + std::chrono::minutes(5);
    while (Clock::now() < deadline) {
        if (!abortSent && Clock::now() - started >= std::chrono::milliseconds(abortAfterMs)) {
            // Refused when the batch completed first.
            client.abortBatch(id);
            abortSent = true;
        }
        ControlClient::BatchStatus status;
        if (!client.getBatchStatus(id, status)) {
            ++politeFailures;
            return -1;
        }
        if (status.status == StatusCompleted || status.status == StatusAborted)
            return status.status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    client.abortBatch(id);
    return -2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--node")
        return runNode(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--crowd")
        return runCrowd(std::atoi(argv[2]), std::atoi(argv[3]));
    const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
    fs::path root = argc > 2
                        ? fs::path(argv[2])
                        : fs::temp_directory_path() / ("lumak_network_soak_" + std::to_string(::getpid()));
    fs::create_directories(root);
    root = fs::canonical(root);
    ::signal(SIGPIPE, SIG_IGN);
    registerUnpackedProjectStore();

    std::vector<Scope> scopes(kProjects);
    for (int p = 0; p < kProjects; ++p) {
        const fs::path site = root / ("site" + std::to_string(p));
        fs::create_directories(site / "photos");
        dense_testing::SceneSettings settings;
        settings.frameCameras = 6;
        settings.textureSeed = 11u + static_cast<std::uint32_t>(p);
        const dense_testing::RenderedScene scene =
            dense_testing::renderScene(settings, (site / "photos").string());
        const auto workspace = Workspace::create();
        workspace->addChunk(scene.chunk);
        scopes[p] = Scope{scene.chunk->key(), scene.frame->key()};
        TaskSaveProject save;
        save.path = (site / "p.lkx").string();
        if (!save.applyToDocument(workspace, nullptr)) {
            std::cerr << "can't save " << save.path << std::endl;
            return 2;
        }
        fs::copy(site, root / ("pristine" + std::to_string(p)), fs::copy_options::recursive);
    }

    // The server as a farm under the common limit runs it.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    BatchQueue queue(BatchQueue::firstIdNow());
    ControlServer control(&queue);
    DispatchServer dispatch(&queue);
    if (!control.bind("127.0.0.1:0", 0) || !dispatch.bind("127.0.0.1:0", 0))
        return 2;
    std::streambuf* console = std::cout.rdbuf();
    std::ofstream serverLog(root / "server.log");
    control.start();
    dispatch.start();
    const int controlPort = control.localPort();
    const int dispatchPort = dispatch.localPort();
    const auto say = [console](const std::string& line) {
        std::ostream out(console);
        out << line << std::endl;
    };
    std::cout.rdbuf(serverLog.rdbuf());

    std::vector<pid_t> nodes(kNodes, -1);
    const auto startNode = [&](int k) {
        nodes[k] = spawnSelf({"--node", std::to_string(dispatchPort), root.string()},
                             (root / ("node" + std::to_string(k) + ".log")).string());
    };
    for (int k = 0; k < kNodes; ++k)
        startNode(k);

    // The fault-free runs.
    int politeFailures = 0;
    std::vector<std::string> reference(kProjects);
    for (int p = 0; p < kProjects; ++p) {
        const std::int32_t status =
            runBatch(controlPort, "site" + std::to_string(p) + "/p.lkx", scopes[p], politeFailures);
        reference[p] = digestOf(root / ("site" + std::to_string(p)));
        // A batch that changed nothing would make every later comparison pass.
        if (reference[p] == digestOf(root / ("pristine" + std::to_string(p)))) {
            say("reference " + std::to_string(p) + ": the batch left the project as it was");
            return 2;
        }
        say("reference " + std::to_string(p) + ": " +
            (status == StatusCompleted ? "completed" : "NOT completed") + ", " +
            std::to_string(reference[p].size()) + " bytes");
        if (status != StatusCompleted)
            return 2;
        restore(root / ("pristine" + std::to_string(p)), root / ("site" + std::to_string(p)));
    }

    // The dense clouds' starting point: the aligned project with depth maps and a dense cloud of
    // another quality, and the fault-free runs over it with the depth maps dropped and kept.
    std::vector<std::string> denseBase(kProjects);
    std::vector<std::array<std::string, 2>> denseReference(kProjects);
    double denseSeconds = 0;
    for (int p = 0; p < kProjects; ++p) {
        const std::string project = "site" + std::to_string(p) + "/p.lkx";
        const fs::path site = root / ("site" + std::to_string(p));
        const fs::path base = root / ("densebase" + std::to_string(p));
        if (runBatch(controlPort, project, scopes[p], politeFailures) != StatusCompleted ||
            runDense(controlPort, project, scopes[p], 4, true, -1, politeFailures) != StatusCompleted) {
            say("dense base " + std::to_string(p) + ": NOT completed");
            return 2;
        }
        awaitCleanup(site);
        fs::copy(site, base, fs::copy_options::recursive);
        denseBase[p] = projectDigest(site);
        for (const bool store : {false, true}) {
            restore(base, site);
            const auto start = Clock::now();
            const std::int32_t status =
                runDense(controlPort, project, scopes[p], 8, store, -1, politeFailures);
            denseSeconds =
                std::max(denseSeconds, std::chrono::duration<double>(Clock::now() - start).count());
            awaitCleanup(site);
            denseReference[p][store] = projectDigest(site);
            if (status != StatusCompleted || denseReference[p][store] == denseBase[p]) {
                say("dense reference " + std::to_string(p) + ": " +
                    (status == StatusCompleted ? "the batch left the project as it was" : "NOT completed"));
                return 2;
            }
        }
        say("dense reference " + std::to_string(p) + ": completed, " + std::to_string(denseBase[p].size()) +
            " bytes before");
        restore(root / ("pristine" + std::to_string(p)), site);
    }
    say("a dense cloud takes up to " + std::to_string(denseSeconds) + " s");

    const pid_t crowd = spawnSelf({"--crowd", std::to_string(controlPort), std::to_string(dispatchPort)},
                                  (root / "crowd.log").string());
    std::atomic<bool> stop{false};
    std::atomic<int> kills{0};
    std::thread killer([&] {
        std::mt19937 random(3);
        std::uniform_int_distribution<int> wait(2000, 8000);
        std::uniform_int_distribution<int> which(0, kNodes - 1);
        while (!stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
            if (stop.load())
                break;
            const int k = which(random);
            ::kill(nodes[k], SIGKILL);
            ::waitpid(nodes[k], nullptr, 0);
            ++kills;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            startNode(k);
        }
    });

    int completed = 0, aborted = 0, mismatched = 0, unfinished = 0;
    int denseCompleted = 0, denseMismatched = 0, denseAborted = 0, denseChanged = 0;
    std::mt19937 abortRandom(5);
    std::uniform_int_distribution<int> abortAfter(0, static_cast<int>(1300 * denseSeconds));
    const auto end = Clock::now() + std::chrono::duration<double, std::ratio<60>>(minutes);
    for (int run = 0; Clock::now() < end; ++run) {
        const int p = run % kProjects;
        const fs::path site = root / ("site" + std::to_string(p));
        if (run % 2 == 1) {
            const fs::path base = root / ("densebase" + std::to_string(p));
            restore(base, site);
            const bool store = run % 4 == 3;
            const int after = abortAfter(abortRandom);
            const std::int32_t status = runDense(controlPort, "site" + std::to_string(p) + "/p.lkx",
                                                 scopes[p], 8, store, after, politeFailures);
            awaitCleanup(site);
            const std::string digest = projectDigest(site);
            std::string outcome;
            if (status == StatusCompleted) {
                ++denseCompleted;
                const bool same = digest == denseReference[p][store];
                denseMismatched += !same;
                outcome = same ? "completed, identical" : "completed, DIFFERENT";
            } else if (status == StatusAborted) {
                ++denseAborted;
                const bool same = digest == denseBase[p];
                denseChanged += !same;
                outcome = same ? "aborted, unchanged" : "aborted, CHANGED";
            } else {
                ++unfinished;
                outcome = status == -2 ? "not finished in 5 minutes" : "refused or lost";
            }
            if (outcome == "completed, DIFFERENT" || outcome == "aborted, CHANGED")
                fs::copy(site, root / ("different" + std::to_string(run)), fs::copy_options::recursive);
            say("batch " + std::to_string(run) + " of site" + std::to_string(p) +
                ": dense cloud, depth maps " + (store ? "kept" : "dropped") + ", abort after " +
                std::to_string(after) + " ms: " + outcome + " (" + std::to_string(kills.load()) +
                " kills so far)");
            restore(root / ("pristine" + std::to_string(p)), site);
            continue;
        }
        const std::int32_t status =
            runBatch(controlPort, "site" + std::to_string(p) + "/p.lkx", scopes[p], politeFailures);
        std::string outcome;
        if (status == StatusCompleted) {
            ++completed;
            const bool same = digestOf(site) == reference[p];
            mismatched += !same;
            outcome = same ? "completed, identical" : "completed, DIFFERENT";
            if (!same)
                fs::copy(site, root / ("different" + std::to_string(run)), fs::copy_options::recursive);
        } else if (status == StatusAborted) {
            ++aborted;
            outcome = "aborted";
        } else {
            ++unfinished;
            outcome = status == -2 ? "not finished in 5 minutes" : "refused or lost";
        }
        say("batch " + std::to_string(run) + " of site" + std::to_string(p) + ": " + outcome + " (" +
            std::to_string(kills.load()) + " kills so far)");
        restore(root / ("pristine" + std::to_string(p)), site);
    }
    stop = true;
    killer.join();
    ::kill(crowd, SIGKILL);
    ::waitpid(crowd, nullptr, 0);
    for (pid_t node : nodes) {
        ::kill(node, SIGKILL);
        ::waitpid(node, nullptr, 0);
    }
    dispatch.disconnectNodes();
    control.stop();
    dispatch.stop();
    control.wait();
    dispatch.wait();
    control.waitForSessions();
    dispatch.waitForSessions();
    std::cout.rdbuf(console);
    std::cout << "soak of " << minutes << " min: " << completed << " completed (" << mismatched
              << " different), " << aborted << " aborted; dense clouds " << denseCompleted << " completed ("
              << denseMismatched << " different), " << denseAborted << " aborted (" << denseChanged
              << " changed the project); " << unfinished << " unfinished, " << kills.load() << " node kills, "
              << politeFailures << " polite requests failed; control refused " << control.refusedConnections()
              << ", gave way " << control.evictedConnections() << std::endl;
    return mismatched == 0 && denseMismatched == 0 && denseChanged == 0 && politeFailures == 0 &&
                   unfinished == 0
               ? 0
               : 1;
}
