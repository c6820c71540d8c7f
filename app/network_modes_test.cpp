// The program's node and server modes as child processes on the loopback interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/reader.h>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "foundation/startup/test_paths.h"
#include "network/raw_peer_test_util.h"
#include "processing/dense/testing/rendered_scene.h"
#include "project/unpacked_project.h"
#include "tasks/task_project.h"

namespace network_modes_test {

// Ports no one listens on at the moment of asking, all different: each is held until all are
// chosen.
std::vector<int> freeLoopbackPorts(int count) {
    std::vector<int> sockets;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        sockets.push_back(fd);
        ports.push_back(ntohs(address.sin_port));
    }
    for (const int fd : sockets)
        close(fd);
    return ports;
}

// Stops the process and waits until it is stopped (state T); false when it did not stop in time.
bool stopNow(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0)
        return false;
    for (int i = 0; i < 1000; ++i) {
        std::string stat;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
        // "pid (name) state ...": the state follows the name's closing bracket.
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T')
            return true;
        usleep(1000);
    }
    return false;
}

// The program running with the arguments, its settings below configHome; output collected.
class ProgramChild {
public:
    ProgramChild(const std::vector<std::string>& arguments, const std::string& configHome) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(ends[1], 1);
            dup2(ends[1], 2);
            close(ends[0]);
            setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
            // Started as a user starts it: the program restarts itself for its OpenMP default.
            unsetenv("OMP_WAIT_POLICY");
            unsetenv("GOMP_SPINCOUNT");
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("lumak"));
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(LUMAK_PROGRAM, argv.data());
            _exit(127);
        }
        close(ends[1]);
        fd_ = ends[0];
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ProgramChild() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // Reads until the text has appeared count times or the time is up; the output so far.
    const std::string& readUntil(const std::string& text, int count, int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (occurrences(text) < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }
    pid_t pid() const { return pid_; }
    int occurrences(const std::string& text) const {
        int count = 0;
        for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1))
            ++count;
        return count;
    }
    // The exit code, waiting at most the time; -1 when still running.
    int exitCode(int milliseconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

class NetworkModes : public TempFolderTest {
protected:
    void storeSetting(const std::string& line) {
        std::filesystem::create_directories(dir_.string() + "/Velmoro");
        std::ofstream(dir_.string() + "/Velmoro/Lumakorde Pro.conf") << "[main]\n" << line << "\n";
    }
    // A small rendered scene saved as root/p.lkx, its photos beside the root; the chunk's key.
    std::int32_t saveScene(const std::string& root) {
        std::filesystem::create_directories(root);
        std::filesystem::create_directories(dir_.string() + "/photos");
        dense_testing::SceneSettings settings;
        settings.width = 32;
        settings.height = 24;
        settings.frameCameras = 2;
        const dense_testing::RenderedScene scene =
            dense_testing::renderScene(settings, dir_.string() + "/photos");
        const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
        const auto workspace = Workspace::create();
        EXPECT_TRUE(workspace->addChunk(scene.chunk));
        TaskSaveProject save;
        save.path = root + "/p.lkx";
        testing::internal::CaptureStdout();
        const bool saved = save.applyToDocument(workspace, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        setDocumentStore(previous);
        EXPECT_TRUE(saved) << log;
        return scene.chunk->key();
    }
};

// A control connection's requests and the wait for a batch's end.
class ControlPeer {
public:
    explicit ControlPeer(int port) { EXPECT_TRUE(connection_.connect("127.0.0.1", port)); }
    ~ControlPeer() { connection_.disconnect(); }
    Json::Value ask(const std::string& request) {
        Json::Value value;
        Json::Reader().parse(request, value);
        EXPECT_TRUE(connection_.send(value));
        return connection_.receive();
    }
    // The batch's status once completed or aborted, or when the time is up.
    Json::Value waitForEnd(const std::string& id, int seconds) {
        Json::Value status;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            status = ask(R"({"method":"getBatchStatus","id":3,"params":{"batch_id":)" + id + "}}")["result"];
            if (status["status"] == "completed" || status["status"] == "aborted")
                break;
            usleep(20000);
        } while (std::chrono::steady_clock::now() < end);
        return status;
    }
    // Creates and resumes a batch exporting the chunk's cameras to path; its id.
    std::string exportCameras(std::int32_t chunk, const std::string& path) {
        const Json::Value created = ask(R"({"method":"createBatch","id":1,"params":{"path":"p.lkx","tasks":[)"
                                        R"({"name":"ExportCameras","params":{"path":")" +
                                        path + R"("},"chunks":[)" + std::to_string(chunk) + "]}]}}");
        EXPECT_TRUE(created["result"].isUInt()) << created.toStyledString();
        const std::string id = std::to_string(created["result"].asUInt());
        ask(R"({"method":"resumeBatch","id":2,"params":{"batch_id":)" + id + "}}");
        return id;
    }

private:
    JsonConnection connection_;
};

// With no server the node says where it tried and waits 1 s, then 2, 4 and so on: a server
// that is away costs a line every half minute at most, not every second.
TEST_F(NetworkModes, TheNodePrintsItsSettingsAndBacksOffWhileNoServerListens) {
    // Devices 0, 2 and 31: a mask above the int range.
    storeSetting("opencl_mask=2147483653");
    const std::string dispatch = "127.0.0.1:" + std::to_string(freeLoopbackPorts(1)[0]);
    const struct {
        std::vector<std::string> arguments;
        const char* maskLine;
    } cases[] = {
        {{"--node", "--dispatch", dispatch, "--opencl_gpu_mask", "3", "--root", dir_.string()},
         "OpenCL device mask: 3\n"},
        {{"--node", "--dispatch", dispatch, "--root", dir_.string()}, "OpenCL device mask: 2147483653\n"},
    };
    const std::string failed = "can't connect to server " + dispatch + ": next attempt in ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maskLine);
        ProgramChild node(c.arguments, dir_.string());
        const auto start = std::chrono::steady_clock::now();
        const std::string& output = node.readUntil(failed, 3, 15000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NE(output.find("Starting network node (version 1.1.6 build 2038)\n"), std::string::npos)
            << output;
        EXPECT_NE(output.find(c.maskLine), std::string::npos) << output;
        ASSERT_EQ(node.occurrences(failed), 3) << output;
        for (const char* wait : {"1 s\n", "2 s\n", "4 s\n"})
            EXPECT_EQ(node.occurrences(failed + wait), 1) << wait << output;
        EXPECT_EQ(node.occurrences("can't connect to " + dispatch + "\n"), 3) << output;
        // Three failed attempts with waits of 1 s and 2 s between them.
        EXPECT_GE(seconds, 2.9);
    }
}

TEST_F(NetworkModes, ServersListenOnLoopbackAndASecondOneOnThePortGivesUp) {
    const std::vector<int> ports = freeLoopbackPorts(2);
    const std::string control = ":" + std::to_string(ports[0]);
    const std::string dispatch = ":" + std::to_string(ports[1]);
    ProgramChild first({"--server", "--control", control, "--dispatch", dispatch}, dir_.string());
    const std::string& output = first.readUntil("dispatch server listening", 1, 20000);
    ASSERT_EQ(first.occurrences("dispatch server listening"), 1) << output;
    EXPECT_NE(output.find("Starting network server (version 1.1.6 build 2038)\n"), std::string::npos);
    // Restarted at start-up for its OpenMP settings, the process still bears the program's name.
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(first.pid()) + "/comm"), name);
    EXPECT_EQ(name, std::string(std::filesystem::path(LUMAK_PROGRAM).filename()).substr(0, 15));
    EXPECT_EQ(first.occurrences("no host given: listening on the loopback interface only\n"), 2) << output;

    // Reachable on both loopback addresses.
    for (const char* host : {"::1", "127.0.0.1"}) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        ASSERT_EQ(getaddrinfo(host, control.substr(1).c_str(), &hints, &list), 0) << host;
        const int fd = socket(list->ai_family, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, list->ai_addr, list->ai_addrlen), 0) << host;
        close(fd);
        freeaddrinfo(list);
    }

    // A supervisor restarting on failure must see the refusal, and its log only the cause.
    const std::string freePort = ":" + std::to_string(freeLoopbackPorts(1)[0]);
    const struct {
        std::string control;
        std::string line;
    } taken[] = {
        {control, "can't bind control server\n"},
        {freePort, "can't bind dispatch server\n"},
    };
    for (const auto& c : taken) {
        ProgramChild second({"--server", "--control", c.control, "--dispatch", dispatch}, dir_.string());
        EXPECT_EQ(second.exitCode(20000), 1) << c.line;
        EXPECT_EQ(second.readUntil("\n", 2, 2000), c.line);
    }
    EXPECT_EQ(first.exitCode(0), -1) << "the first server is still serving";
}

// Nodes name the server without a host in each way a user may; after the server is killed with
// them connected, a new one binds the same ports at once and the nodes come back to it.
TEST_F(NetworkModes, NodesReachTheServerByEachAddressFormAndARestartBindsAtOnce) {
    const std::vector<int> ports = freeLoopbackPorts(2);
    const std::string control = ":" + std::to_string(ports[0]);
    const std::string p = std::to_string(ports[1]);
    const std::vector<std::string> serverArguments = {"--server", "--control", control, "--dispatch",
                                                      ":" + p};
    auto server = std::make_unique<ProgramChild>(serverArguments, dir_.string());
    const std::string& started = server->readUntil("dispatch server listening", 1, 20000);
    ASSERT_EQ(server->occurrences("dispatch server listening"), 1) << started;
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"localhost:" + p, "connected to "},
        {"127.0.0.1:" + p, "connected to 127.0.0.1:" + p + "\n"},
        {"[::1]:" + p, "connected to ::1:" + p + "\n"}};
    std::vector<std::unique_ptr<ProgramChild>> nodes;
    for (const auto& form : forms)
        nodes.push_back(std::make_unique<ProgramChild>(
            std::vector<std::string>{"--node", "--dispatch", form.first, "--root", dir_.string()},
            dir_.string()));
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string& output = nodes[i]->readUntil(forms[i].second, 1, 20000);
        EXPECT_EQ(nodes[i]->occurrences(forms[i].second), 1) << forms[i].first << "\n" << output;
    }
    const std::string& served = server->readUntil("accepted connection from", 3, 20000);
    EXPECT_EQ(server->occurrences("accepted connection from"), 3) << served;

    // Killed, a process closes its descriptors in their order, and a node's connection may go
    // before the listening sockets: a node that is quick enough then connects to a server that is
    // dying, and is dropped again. Held while the server dies, the nodes see it end whole.
    for (auto& node : nodes)
        ASSERT_TRUE(stopNow(node->pid()));
    server.reset();
    for (auto& node : nodes)
        kill(node->pid(), SIGCONT);
    ProgramChild restarted(serverArguments, dir_.string());
    const std::string& output = restarted.readUntil("dispatch server listening", 1, 20000);
    EXPECT_EQ(restarted.occurrences("dispatch server listening"), 1) << output;
    EXPECT_EQ(restarted.exitCode(0), -1) << output;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const std::string& again = nodes[i]->readUntil(forms[i].second, 2, 20000);
        EXPECT_EQ(nodes[i]->occurrences(forms[i].second), 2) << forms[i].first << "\n"
                                                             << again << "\nserver:\n"
                                                             << restarted.readUntil("", 1, 0);
    }
}

// An export sent as a batch runs on a node, which makes the export tasks by name.
TEST_F(NetworkModes, AnExportBatchCompletesOnANode) {
    const std::string root = dir_.string() + "/root";
    const std::int32_t chunkKey = saveScene(root);
    ASSERT_FALSE(HasFailure());

    const std::vector<int> ports = freeLoopbackPorts(2);
    ProgramChild server({"--server", "--control", ":" + std::to_string(ports[0]), "--dispatch",
                         ":" + std::to_string(ports[1])},
                        dir_.string());
    const std::string& started = server.readUntil("dispatch server listening", 1, 20000);
    ASSERT_EQ(server.occurrences("dispatch server listening"), 1) << started;
    ProgramChild node({"--node", "--root", root, "--dispatch", "127.0.0.1:" + std::to_string(ports[1])},
                      dir_.string());

    JsonConnection control;
    ASSERT_TRUE(control.connect("127.0.0.1", ports[0]));
    const auto ask = [&control](const std::string& request) {
        Json::Value value;
        Json::Reader().parse(request, value);
        EXPECT_TRUE(control.send(value));
        return control.receive();
    };
    const Json::Value created = ask(R"({"method":"createBatch","id":1,"params":{"path":"p.lkx","tasks":[)"
                                    R"({"name":"ExportCameras","params":{"path":"cameras.xml"},"chunks":[)" +
                                    std::to_string(chunkKey) + "]}]}}");
    ASSERT_TRUE(created["result"].isUInt()) << created.toStyledString();
    const std::string id = std::to_string(created["result"].asUInt());
    ask(R"({"method":"resumeBatch","id":2,"params":{"batch_id":)" + id + "}}");
    Json::Value status;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        status = ask(R"({"method":"getBatchStatus","id":3,"params":{"batch_id":)" + id + "}}")["result"];
        if (status["status"] == "completed" || status["status"] == "aborted")
            break;
        usleep(20000);
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_EQ(status["status"].asString(), "completed")
        << status.toStyledString() << node.readUntil("", 1, 0);
    EXPECT_TRUE(std::filesystem::exists(root + "/cameras.xml"));
    control.disconnect();
}

// A stopped node keeps the item it was sent and says nothing: after the server's item time-out
// the item runs on another node, and the result is the fault-free run's.
TEST_F(NetworkModes, AStoppedNodesItemFinishesElsewhereWithTheFaultFreeResult) {
    const std::string root = dir_.string() + "/root";
    const std::int32_t chunkKey = saveScene(root);
    ASSERT_FALSE(HasFailure());
    const std::vector<int> ports = freeLoopbackPorts(2);
    const std::string dispatch = "127.0.0.1:" + std::to_string(ports[1]);
    ProgramChild server({"--server", "--control", ":" + std::to_string(ports[0]), "--dispatch",
                         ":" + std::to_string(ports[1]), "--item_timeout", "2"},
                        dir_.string());
    ASSERT_EQ(server.readUntil("dispatch server listening", 1, 20000).find("dispatch server listening") !=
                  std::string::npos,
              true);
    // The first node to connect is offered the first item.
    std::vector<std::unique_ptr<ProgramChild>> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(std::make_unique<ProgramChild>(
            std::vector<std::string>{"--node", "--root", root, "--dispatch", dispatch}, dir_.string()));
        const std::string& served = server.readUntil("accepted connection from", i + 1, 20000);
        ASSERT_EQ(server.occurrences("accepted connection from"), i + 1) << served;
    }

    ControlPeer control(ports[0]);
    const Json::Value clean = control.waitForEnd(control.exportCameras(chunkKey, "clean.xml"), 60);
    ASSERT_EQ(clean["status"].asString(), "completed") << clean.toStyledString();
    EXPECT_EQ(server.occurrences("no progress for"), 0);

    ASSERT_TRUE(stopNow(nodes[0]->pid()));
    // Left stopped to the end: woken, it would still run the item it holds.
    const std::string faultedId = control.exportCameras(chunkKey, "faulted.xml");
    // Every request is answered while the node is stopped, aborts sent to it among them.
    ControlPeer other(ports[0]);
    const std::string requests[] = {R"("method":"abortNode","params":{"node_id":0})",
                                    R"("method":"listNodes")", R"("method":"listBatches")",
                                    R"("method":"getBatchStatus","params":{"batch_id":)" + faultedId + "}"};
    for (int i = 0; i < 2000; ++i) {
        const Json::Value reply = other.ask("{" + requests[i % 4] + ",\"id\":" + std::to_string(i) + "}");
        ASSERT_EQ(reply["id"].asInt(), i) << reply.toStyledString();
        ASSERT_TRUE(reply.isMember("result")) << reply.toStyledString();
    }
    const Json::Value faulted = control.waitForEnd(faultedId, 60);
    EXPECT_EQ(faulted["status"].asString(), "completed") << faulted.toStyledString();
    const std::string& log = server.readUntil("its item goes to another node\n", 1, 2000);
    EXPECT_EQ(server.occurrences("node 0 no progress for 2 s: its item goes to another node\n"), 1) << log;
    const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_FALSE(bytes(root + "/clean.xml").empty());
    EXPECT_EQ(bytes(root + "/faulted.xml"), bytes(root + "/clean.xml"));
}

// A server that ends a node's connection at once, as one of another version refuses it, sees
// the node again after a wait that doubles, never in a tight loop.
TEST_F(NetworkModes, ANodeTheServerEndsAtOnceBacksOffBeforeItsNextConnect) {
    const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 64), 0);
    socklen_t size = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    ProgramChild node({"--node", "--dispatch", "127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                       "--root", dir_.string()},
                      dir_.string());
    // Each connection is read up to its hello and ended, for 3.5 s from the first: a node that
    // waits 1 s and then 2 s connects three times in that window.
    int connects = 0;
    std::string hellos;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{listening, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int fd = accept(listening, nullptr, nullptr);
        if (fd < 0)
            continue;
        if (connects++ == 0)
            end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
        pollfd q{fd, POLLIN, 0};
        char buffer[4096];
        if (poll(&q, 1, 5000) > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            hellos.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        close(fd);
    }
    close(listening);
    EXPECT_GE(connects, 2);
    EXPECT_LE(connects, 4);
    EXPECT_NE(hellos.find("\"method\":\"hello\""), std::string::npos) << hellos;
    // Each end names the server and how long the connection lasted; once the port is closed,
    // the failed connects go on doubling the wait.
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string& output =
        node.readUntil("can't connect to server " + server + ": next attempt in ", 1, 20000);
    EXPECT_EQ(node.occurrences("server " + server + " ended the connection after 0"), connects) << output;
    EXPECT_EQ(node.occurrences("next attempt in 1 s\n"), 1) << output;
    EXPECT_EQ(node.occurrences("next attempt in 2 s\n"), 1) << output;
    EXPECT_EQ(node.occurrences("can't connect to server " + server + ": next attempt in "), 1) << output;
}

// Connections of the server's port in CLOSE_WAIT: the peer has closed, the server has not.
int closeWaitConnections(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            // "sl local_address rem_address st ...": the local address ends in ":port" in hex.
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
                state == "08")
                ++count;
        }
    }
    return count;
}

// Under a memory limit that leaves no room for a thread's stack, connections the server cannot
// serve are closed at once: none is left in CLOSE_WAIT once its client has closed, and the
// server serves again once the limit is lifted.
TEST_F(NetworkModes, AServerThatCannotStartSessionsLeavesNoConnectionBehind) {
    const std::vector<int> ports = freeLoopbackPorts(2);
    ProgramChild server({"--server", "--control", ":" + std::to_string(ports[0]), "--dispatch",
                         ":" + std::to_string(ports[1])},
                        dir_.string());
    // Both accept loops run: the limit must not keep them from starting.
    const std::string& started = server.readUntil("waiting for incoming connections", 2, 20000);
    ASSERT_EQ(server.occurrences("waiting for incoming connections"), 2) << started;
    // The address space the server has, and a megabyte: a thread's stack (8 MB by default) no
    // longer fits.
    std::string line;
    long long kilobytes = 0;
    for (std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
         std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            kilobytes = std::stoll(line.substr(7));
    ASSERT_GT(kilobytes, 0);
    rlimit limit{};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, nullptr, &limit), 0);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(kilobytes + 1024) * 1024;
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
    {
        std::vector<std::unique_ptr<JsonConnection>> clients;
        for (int i = 0; i < 10; ++i) {
            clients.push_back(std::make_unique<JsonConnection>());
            EXPECT_TRUE(clients.back()->connect("127.0.0.1", ports[0])) << i;
        }
        server.readUntil("CreateThread failed", 1, 20000);
    }
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &saved, nullptr), 0);
    const std::string& output = server.readUntil("CreateThread failed", 10, 2000);
    EXPECT_GE(server.occurrences("CreateThread failed"), 1) << output;
    int left = closeWaitConnections(ports[0]);
    for (int i = 0; i < 100 && left > 0; ++i) {
        usleep(50000);
        left = closeWaitConnections(ports[0]);
    }
    EXPECT_EQ(left, 0);
    ControlPeer control(ports[0]);
    EXPECT_TRUE(control.ask(R"({"method":"listBatches","id":1})")["result"].isArray());
}

// Creates count batches over one control connection from the loopback address 127.0.0.<last>,
// a client of its own to the server; their ids, as many as the server took.
std::vector<std::uint32_t> createBatchesFrom(int port, int last, int count, const std::string& prefix) {
    std::vector<std::uint32_t> ids;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || !raw_peer::bindToLoopback(fd, last) || !raw_peer::connectToLoopback(fd, port)) {
        ADD_FAILURE() << "no control connection from 127.0.0." << last;
        if (fd >= 0)
            ::close(fd);
        return ids;
    }
    raw_peer::LineReader reader;
    for (int i = 0; i < count; ++i) {
        raw_peer::sendAll(fd, R"({"method":"createBatch","id":1,"params":{"path":")" + prefix + "-" +
                                  std::to_string(i) + R"(.lkx","tasks":[{"name":"ExportCameras"}]}})" "\n");
        Json::Value created;
        Json::Reader().parse(reader.next(fd), created);
        if (!created["result"].isUInt()) {
            ADD_FAILURE() << created.toStyledString();
            break;
        }
        ids.push_back(created["result"].asUInt());
    }
    ::close(fd);
    return ids;
}

// A server killed and started again gives ids its clients never saw, whether its batches came
// slower than its clock's half seconds or far faster: an old id polled later is unknown, never the
// status of another batch.
TEST_F(NetworkModes, ARestartedServersBatchIdsNeverRepeatTheKilledOnes) {
    struct Case {
        const char* what;
        int batches;
        int clients;  // each of its own loopback address: a client's share is half of what the others leave
        bool waitASecond;  // past the clock's half seconds the batches took, before the kill
    };
    for (const Case& c : {Case{"two batches, a second before the kill", 2, 1, true},
                          Case{"600 batches at once from three clients", 600, 3, false}}) {
        SCOPED_TRACE(c.what);
        const std::vector<int> ports = freeLoopbackPorts(2);
        const std::vector<std::string> arguments = {"--server", "--control", ":" + std::to_string(ports[0]),
                                                    "--dispatch", ":" + std::to_string(ports[1])};
        std::vector<std::uint32_t> old;
        {
            ProgramChild server(arguments, dir_.string());
            const std::string& started = server.readUntil("dispatch server listening", 1, 20000);
            ASSERT_EQ(server.occurrences("dispatch server listening"), 1) << started;
            const auto listening = std::chrono::steady_clock::now();
            for (int client = 0; client < c.clients; ++client) {
                const std::vector<std::uint32_t> made =
                    createBatchesFrom(ports[0], 1 + client, c.batches / c.clients, "p" + std::to_string(client));
                ASSERT_EQ(made.size(), std::size_t(c.batches / c.clients));
                old.insert(old.end(), made.begin(), made.end());
            }
            if (c.waitASecond)
                std::this_thread::sleep_until(listening + std::chrono::milliseconds(1050));
        }
        ProgramChild restarted(arguments, dir_.string());
        const std::string& started = restarted.readUntil("dispatch server listening", 1, 20000);
        ASSERT_EQ(restarted.occurrences("dispatch server listening"), 1) << started;
        ControlPeer control(ports[0]);
        const Json::Value created = control.ask(
            R"({"method":"createBatch","id":1,"params":{"path":"a.lkx","tasks":[{"name":"ExportCameras"}]}})");
        ASSERT_TRUE(created["result"].isUInt()) << created.toStyledString();
        EXPECT_GT(created["result"].asUInt(), *std::max_element(old.begin(), old.end()));
        for (const std::uint32_t id : old) {
            const Json::Value status = control.ask(
                R"({"method":"getBatchStatus","id":2,"params":{"batch_id":)" + std::to_string(id) + "}}");
            EXPECT_EQ(status["error"]["message"].asString(), "Invalid batch id") << id;
        }
    }
}

// The files below the folder whose names a save gives its temporary files, owner files and
// journals.
std::vector<std::string> saveLeftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.find(".journal") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// A node killed as its save begins, while it writes its files and once its journal is in place
// (the kill follows the file's appearance at once, so it lands within the save): the item runs
// again on another node, which opens the project first, and the project then holds no file of
// the killed save.
TEST_F(NetworkModes, ANodeKilledWhileItSavesLeavesNoStrayFileAfterTheNextRun) {
    const std::string root = dir_.string() + "/root";
    const std::int32_t chunkKey = saveScene(root);
    ASSERT_FALSE(HasFailure());
    const std::string chunkFolder = root + "/chunk" + std::to_string(static_cast<std::uint32_t>(chunkKey));
    std::string frameFolder;
    for (const auto& entry : std::filesystem::directory_iterator(chunkFolder))
        if (entry.is_directory() && entry.path().filename().string().rfind("frame", 0) == 0)
            frameFolder = entry.path().string();
    ASSERT_FALSE(frameFolder.empty());
    const std::vector<int> ports = freeLoopbackPorts(2);
    const std::string dispatch = "127.0.0.1:" + std::to_string(ports[1]);
    ProgramChild server({"--server", "--control", ":" + std::to_string(ports[0]), "--dispatch",
                         ":" + std::to_string(ports[1])},
                        dir_.string());
    ASSERT_EQ(server.readUntil("dispatch server listening", 1, 20000).find("dispatch server listening") !=
                  std::string::npos,
              true);
    ControlPeer control(ports[0]);
    const struct {
        const char* when;
        // The name of the file whose appearance in one of the folders has the node killed.
        std::vector<std::string> folders;
        std::string part;
        std::uint32_t events;
    } rows[] = {
        {"as the save begins", {root}, ".journal.owner.tmp", IN_CREATE},
        {"while it writes", {chunkFolder, frameFolder}, ".tmp", IN_CREATE},
        {"once its journal is in place", {root}, ".journal.", IN_MOVED_TO},
    };
    int leftBehind = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.when);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const std::string& folder : row.folders)
            ASSERT_GE(inotify_add_watch(watch, folder.c_str(), row.events), 0);
        auto killed = std::make_unique<ProgramChild>(
            std::vector<std::string>{"--node", "--root", root, "--dispatch", dispatch}, dir_.string());
        const Json::Value created =
            control.ask(R"({"method":"createBatch","id":1,"params":{"path":"p.lkx","tasks":[)"
                        R"({"name":"OptimizeCameras","chunks":[)" +
                        std::to_string(static_cast<std::uint32_t>(chunkKey)) + "]}]}}");
        ASSERT_TRUE(created["result"].isUInt()) << created.toStyledString();
        const std::string id = std::to_string(created["result"].asUInt());
        control.ask(R"({"method":"resumeBatch","id":2,"params":{"batch_id":)" + id + "}}");
        bool seen = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < end) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).find(row.part) != std::string::npos)
                    seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (seen)
            kill(killed->pid(), SIGKILL);
        close(watch);
        ASSERT_TRUE(seen) << killed->readUntil("\n\n", 1, 1000);
        killed.reset();
        leftBehind += !saveLeftovers(root).empty();

        ProgramChild next({"--node", "--root", root, "--dispatch", dispatch}, dir_.string());
        const Json::Value status = control.waitForEnd(id, 60);
        EXPECT_EQ(status["status"].asString(), "completed")
            << status.toStyledString() << next.readUntil("\n\n", 1, 1000);
        const std::vector<std::string> left = saveLeftovers(root);
        EXPECT_TRUE(left.empty()) << left.front();
    }
    // The kills came in the middle of a save, not after it.
    EXPECT_GT(leftBehind, 0);
}

// A node without a usable root would take items it can only fail: it ends before connecting.
TEST_F(NetworkModes, ANodeWithoutAUsableRootEndsWithOneLine) {
    const std::string file = dir_.string() + "/plain";
    std::ofstream(file) << "x";
    const std::string dispatch = "127.0.0.1:" + std::to_string(freeLoopbackPorts(1)[0]);
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"--node", "--dispatch", dispatch}, "can't start node: no root folder given (--root)\n"},
        {{"--node", "--dispatch", dispatch, "--root", file},
         "can't start node: root is not a folder: " + file + "\n"},
        {{"--node", "--dispatch", dispatch, "--root", dir_.string() + "/missing"},
         "can't start node: root is not a folder: " + dir_.string() + "/missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ProgramChild node(c.arguments, dir_.string());
        EXPECT_EQ(node.exitCode(20000), 1);
        const std::string& output = node.readUntil(c.line, 1, 2000);
        EXPECT_EQ(node.occurrences(c.line), 1) << output;
        EXPECT_EQ(node.occurrences("can't connect"), 0) << output;
    }
}

}  // namespace network_modes_test
