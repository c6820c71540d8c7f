// Peers of the dispatch port and clients of the control port that try to take the farm's
// threads, descriptors, memory or items: each is bounded, refused or cut off, and the farm goes
// on serving. All on loopback; every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json_line.h"
#include "foundation/startup/captured_stdout_test_util.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/dispatch_server.h"
#include "network/raw_peer_test_util.h"
#include "network/stage_rules.h"
#include "network/task_queue.h"

namespace hostile_peers_test {

using Clock = std::chrono::steady_clock;

Json::Value parse(const std::string& text) {
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(json_line::parse(text.data(), text.size(), value, errors)) << errors << text;
    return value;
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Polls until the condition holds or the time (20 s unless given) passed.
bool eventually(const std::function<bool()>& condition, int seconds = 20) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One raw loopback connection (127.0.0.1, or ::1 for AF_INET6).
class Peer : public raw_peer::Client {
public:
    using Client::Client;

    // The next "run", past the "abort" and "cleanup" of earlier batches; null when none came.
    Json::Value nextRun() {
        for (;;) {
            const std::string line = readLine();
            if (line.empty())
                return Json::Value();
            const Json::Value message = parse(line);
            if (message["method"] == "run")
                return message;
        }
    }
    // Whether the server closed the connection within ms: what it sent before is skipped.
    bool closedWithin(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd polled{fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char block[65536];
            const ssize_t n = ::recv(fd(), block, sizeof(block), 0);
            if (n <= 0)
                return true;
        }
    }
};

// A server and its nodes' and clients' ports on one queue, on loopback, with what they print
// captured.
class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(control.bind("127.0.0.1:0", 0));
        ASSERT_TRUE(dispatch.bind("127.0.0.1:0", 0));
        control.start();
        dispatch.start();
    }
    void TearDown() override {
        dispatch.disconnectNodes();
        control.stop();
        dispatch.stop();
        control.wait();
        dispatch.wait();
        control.waitForSessions();
        dispatch.waitForSessions();
        captured_stdout::end(HasFailure());
    }
    // What was printed since the last call.
    std::string printed() { return captured_stdout::take(); }
    // One request on a connection of its own.
    Json::Value ask(const std::string& request) {
        Peer client(control.localPort());
        client.write(request + "\n");
        const std::string line = client.readLine();
        return line.empty() ? Json::Value() : parse(line);
    }
    bool controlAnswers() { return ask(R"({"id":1,"method":"listNodes"})")["result"].isArray(); }

    BatchQueue queue;
    ControlServer control{&queue};
    DispatchServer dispatch{&queue};
};

// Silent, half a line, another method first, or no JSON at all: none of them is a node, and each
// is closed once the hello deadline passed, its thread and descriptors with it.
TEST_F(HostilePeers, APeerThatSaysNoValidHelloIsClosedAtTheDeadline) {
    dispatch.helloTimeoutMs = 300;
    const std::vector<std::string> openings = {"", R"({"method":"hel)",
                                               R"({"method":"progress","params":5})"
                                               "\n",
                                               "hello\r\n"};
    std::vector<std::unique_ptr<Peer>> peers;
    const auto start = Clock::now();
    for (const std::string& opening : openings) {
        peers.push_back(std::make_unique<Peer>(dispatch.localPort()));
        ASSERT_TRUE(peers.back()->connected());
        peers.back()->write(opening);
    }
    // A node that greets in time stays.
    Peer node(dispatch.localPort());
    node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    for (std::size_t i = 0; i < peers.size(); ++i)
        EXPECT_TRUE(peers[i]->closedWithin(10000)) << openings[i];
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([this] { return dispatch.pendingSessions() == 0; }));
    EXPECT_EQ(dispatch.nodeCount(), 1u);
    EXPECT_FALSE(node.closedWithin(200));
    EXPECT_EQ(countOf(printed(), "ms, closing connection"), static_cast<int>(openings.size()));
}

// Control connections of one address that sit idle give way to a polite client of that address:
// those that never asked at once (256 of them, the bound), those that asked once the idle time
// has passed; the rest stay open.
TEST_F(HostilePeers, IdleControlConnectionsGiveWayToAPoliteClientOfTheirAddress) {
    // Each peer's socket and its session's two, whatever the process holds (more than the
    // server's reserve asks beside its own two).
    const raw_peer::DescriptorRoom room(3 * (NetworkServer::kDefaultMaxSessionsPerAddress + 1) + 32);
    if (!room.ok())
        GTEST_SKIP() << "the hard descriptor limit leaves no room for the peers";
    struct Case {
        const char* what;
        std::size_t bound;
        bool askFirst;
        int evictAfterMs;
    };
    const Case cases[] = {
        {"never asked, at the default bound", NetworkServer::kDefaultMaxSessionsPerAddress, false,
         ControlServer::kDefaultEvictIdleAfterMs},
        {"asked once, then idle past the limit", 4, true, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(eventually([this] { return control.liveSessions() == 0; }));
        control.maxSessionsPerAddress = c.bound;
        control.evictIdleAfterMs = c.evictAfterMs;
        // Each case's line, however soon after the last.
        control.refusalLogIntervalMs = 0;
        // An address of their own, whose local ports no other program on the machine takes.
        const Peer::From address{7};
        std::vector<std::unique_ptr<Peer>> idle;
        for (std::size_t i = 0; i < c.bound; ++i) {
            idle.push_back(std::make_unique<Peer>(address, control.localPort()));
            ASSERT_TRUE(idle.back()->connected());
            if (c.askFirst) {
                EXPECT_NE(idle.back()->ask(R"({"id":1,"method":"listNodes"})"), "");
            }
        }
        ASSERT_TRUE(eventually([&] { return control.liveSessions() == c.bound; }));
        if (c.askFirst)
            std::this_thread::sleep_for(std::chrono::milliseconds(c.evictAfterMs + 50));
        const std::size_t refusedBefore = control.refusedConnections();
        Peer polite(address, control.localPort());
        ASSERT_TRUE(polite.connected());
        const std::string reply = polite.ask(R"({"id":2,"method":"listBatches"})");
        EXPECT_TRUE(!reply.empty() && parse(reply)["result"].isArray()) << reply;
        polite.close();
        EXPECT_EQ(control.refusedConnections(), refusedBefore);
        EXPECT_NE(printed().find("came past the " + std::to_string(c.bound) + " it may have"),
                  std::string::npos);
        // One gave way; the others are still open.
        ASSERT_TRUE(eventually([&] { return control.liveSessions() == c.bound - 1; }));
        idle.clear();
    }
    control.maxSessionsPerAddress = NetworkServer::kDefaultMaxSessionsPerAddress;
}

// Connections of one address, 127.0.0.<last>, that each ask listNodes every period and take a
// freed place at once: a connection the server closes is made again straight away (one the server
// refused at once, a short while after). All on one thread of the crowd's own.
class AskingCrowd {
public:
    AskingCrowd(int last, int port, std::size_t size, std::chrono::milliseconds period)
        : last_(last), port_(port), period_(period) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < size; ++i) {
            members_.push_back(Member{});
            // The first questions spread over one period, as a crowd's do.
            members_.back().nextAsk = now + period * static_cast<int>(i) / static_cast<int>(size);
            members_.back().retryAt = now;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~AskingCrowd() {
        stop_ = true;
        thread_.join();
        for (Member& m : members_)
            if (m.fd >= 0)
                ::close(m.fd);
    }
    // Members whose connection has had an answer since it was made.
    std::size_t answeredMembers() const { return answered_.load(); }
    std::size_t answers() const { return answers_.load(); }

private:
    struct Member {
        int fd = -1;
        bool answered = false;
        bool waiting = false;
        Clock::time_point nextAsk;
        Clock::time_point retryAt;
        std::string pending;
    };
    void drop(Member& m, Clock::time_point now) {
        ::close(m.fd);
        m.fd = -1;
        // Refused before any answer: the place was not free; one that was served takes its place
        // back at once.
        m.retryAt = m.answered ? now : now + std::chrono::milliseconds(20);
        if (m.answered)
            --answered_;
        m.answered = m.waiting = false;
        m.pending.clear();
        m.nextAsk = now;
    }
    void run() {
        std::vector<pollfd> polled;
        while (!stop_) {
            const auto now = Clock::now();
            for (Member& m : members_) {
                if (m.fd < 0 && now >= m.retryAt) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    if (fd >= 0 && raw_peer::bindToLoopback(fd, last_) &&
                        raw_peer::connectToLoopback(fd, port_)) {
                        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                        m.fd = fd;
                    } else {
                        if (fd >= 0)
                            ::close(fd);
                        m.retryAt = now + std::chrono::milliseconds(20);
                    }
                }
                if (m.fd >= 0 && !m.waiting && now >= m.nextAsk) {
                    const std::string line = R"({"id":1,"method":"listNodes"})"
                                             "\n";
                    if (::send(m.fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                        static_cast<ssize_t>(line.size())) {
                        m.waiting = true;
                    } else {
                        drop(m, now);
                    }
                }
            }
            polled.clear();
            for (const Member& m : members_)
                if (m.fd >= 0)
                    polled.push_back(pollfd{m.fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 10);
            std::size_t k = 0;
            const auto after = Clock::now();
            for (Member& m : members_) {
                if (m.fd < 0)
                    continue;
                const pollfd& p = polled[k++];
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char block[4096];
                const ssize_t n = ::recv(m.fd, block, sizeof(block), 0);
                if (n <= 0) {
                    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        drop(m, after);
                    continue;
                }
                m.pending.append(block, static_cast<std::size_t>(n));
                for (auto end = m.pending.find('\n'); end != std::string::npos; end = m.pending.find('\n')) {
                    m.pending.erase(0, end + 1);
                    m.waiting = false;
                    m.nextAsk = after + period_;
                    ++answers_;
                    if (!m.answered) {
                        m.answered = true;
                        ++answered_;
                    }
                }
            }
        }
    }

    const int last_;
    const int port_;
    const std::chrono::milliseconds period_;
    std::vector<Member> members_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> answered_{0};
    std::atomic<std::size_t> answers_{0};
    std::thread thread_;
};

// A crowd that holds every place of its address and asks every few seconds, taking each freed
// place at once, keeps no polite client out: of the crowd's address, the connection of the
// crowd answered and quiet the longest gives way to it; the server's own machine (loopback,
// the crowd of another address) has places of its own. Scaled down in time: the crowd asks
// every 900 ms, within the 5 s after which an idle connection gives way, and a connection
// answered and quiet for 300 ms gives way. Before, the polite client of the crowd's address
// was refused every time.
TEST_F(HostilePeers, ACrowdAskingEveryFewSecondsKeepsNoPoliteClientOfItsAddressOut) {
    const std::size_t crowd = NetworkServer::kDefaultMaxSessionsPerAddress;
    const raw_peer::DescriptorRoom room(3 * (crowd + 1) + 32);
    if (!room.ok())
        GTEST_SKIP() << "the hard descriptor limit leaves no room for the peers";
    control.evictIdleAfterMs = ControlServer::kDefaultEvictIdleAfterMs;
    control.evictServedAfterMs = 300;
    const struct {
        const char* what;
        int crowdAddress;
        int politeAddress;
    } cases[] = {
        {"of the crowd's address", 9, 9},
        {"the server's own machine", 10, 1},
    };
    constexpr int kTries = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(eventually([this] { return control.liveSessions() == 0; }));
        AskingCrowd asking(c.crowdAddress, control.localPort(), crowd, std::chrono::milliseconds(900));
        // Every member holds a place and has been answered.
        ASSERT_TRUE(eventually([&] { return asking.answeredMembers() == crowd; }, 60))
            << asking.answeredMembers() << " of " << crowd;
        for (int i = 0; i < kTries; ++i) {
            // Against the full address each time: the crowd took back the place it gave.
            ASSERT_TRUE(eventually([&] { return asking.answeredMembers() == crowd; }, 60)) << i;
            Peer polite(Peer::From{c.politeAddress}, control.localPort());
            ASSERT_TRUE(polite.connected()) << i;
            const std::string reply = polite.ask(R"({"id":2,"method":"listBatches"})");
            EXPECT_TRUE(!reply.empty() && parse(reply)["result"].isArray()) << "try " << i << ": " << reply;
        }
        // The crowd was served all along.
        const std::size_t answers = asking.answers();
        EXPECT_TRUE(eventually([&] { return asking.answers() > answers + crowd / 2; }, 60));
    }
    control.evictServedAfterMs = ControlServer::kDefaultEvictServedAfterMs;
}

// The refusals a log shows of the kind whose lines end in text: one per line, and the number
// left out that a line carries ("; <n> more of this kind since the last such line").
std::size_t refusalsLogged(const std::string& log, const std::string& text) {
    std::size_t count = 0;
    const std::string more = "; ";
    const std::string tail = " more of this kind since the last such line";
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        const std::size_t after = at + text.size();
        if (log.compare(after, 1, "\n") == 0) {
            ++count;
        } else if (log.compare(after, more.size(), more) == 0) {
            const std::size_t left = std::stoul(log.substr(after + more.size()));
            if (log.compare(log.find(' ', after + more.size()), tail.size(), tail) == 0)
                count += 1 + left;
        }
    }
    return count;
}

// A peer's refused lines and messages that find no item are logged a line a second per kind,
// with the number left out, however fast they come and whether the peer greeted or not.
TEST_F(HostilePeers, RefusedLinesAreLoggedOnceASecondPerKindWithTheirCount) {
    const std::size_t kGroups = 5000;
    std::string burst;
    for (std::size_t i = 0; i < kGroups; ++i)
        burst += "x\n[\n{\"method\":\"finished\",\"params\":{\"success\":true}}\n7\n";
    Peer peer(dispatch.localPort());
    ASSERT_TRUE(peer.connected());
    peer.write(burst);
    // The hello after the burst: once the node is in, every line before it was handled.
    peer.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    ASSERT_TRUE(eventually([this] { return dispatch.nodeCount() == 1; }));
    peer.write(burst);
    // A hello that renames the node: once it has, the second burst was handled, however long
    // a loaded machine took for it.
    peer.write(R"({"method":"hello","params":{"hostname":"burst","cores":1}})"
               "\n");
    ASSERT_TRUE(eventually([this] { return queue.nodes().at(0)->info().hostName == "burst"; }));
    // Past the interval each kind's next line carries the count of those left out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // A second hello renames the node: once it has, the lines before it were handled. The log
    // is taken once then, since a take while the server prints may lose a line.
    peer.write(
        "x\n{\"method\":\"progress\",\"params\":5}\n7\n"
        R"({"method":"hello","params":{"hostname":"done","cores":1}})"
        "\n");
    ASSERT_TRUE(eventually([this] { return queue.nodes().at(0)->info().hostName == "done"; }));
    const std::size_t each = 2 * kGroups + 1;
    const std::string log = printed();
    EXPECT_EQ(refusalsLogged(log, "Error: message is not an object"), each) << log.substr(0, 4000);
    EXPECT_EQ(refusalsLogged(log, "Error: no workitem"), each) << log.substr(0, 4000);
    EXPECT_EQ(refusalsLogged(log, ": x") + refusalsLogged(log, ": ["), 2 * each - 1) << log.substr(0, 4000);
    // 40,002 refusals, each a line of 19 to 80 bytes, left a log of a few kB.
    EXPECT_LT(log.size(), 4000u) << log.substr(0, 4000);
}

// Connections of one address and the descriptors a flood may take are bounded: with none that
// may give way, a peer past a bound is closed at once with a line in the log, and the control
// port goes on answering.
TEST_F(HostilePeers, PeersOfOneAddressAndDescriptorsAreBounded) {
    struct Case {
        const char* what;
        NetworkServer& server;
        std::function<void()> bound;
        std::size_t taken;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"one address", control, [this] { control.maxSessionsPerAddress = 4; }, 4,
         "4 connections from its address (at most 4)"},
        {"descriptors", dispatch, [this] { dispatch.descriptorReserve = std::size_t(1) << 30; }, 0,
         "descriptors running out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's connections have closed; their sessions may not have seen it yet.
        ASSERT_TRUE(
            eventually([this] { return control.liveSessions() == 0 && dispatch.liveSessions() == 0; }));
        c.bound();
        std::vector<std::unique_ptr<Peer>> taken;
        for (std::size_t i = 0; i < c.taken; ++i) {
            taken.push_back(std::make_unique<Peer>(c.server.localPort()));
            ASSERT_TRUE(taken.back()->connected());
        }
        // Each taken connection is served: a dispatch peer waits for its hello (the accept loop
        // may still be behind its connect on a loaded machine), a control client gets its answer.
        if (&c.server == &dispatch) {
            ASSERT_TRUE(eventually([&] { return dispatch.pendingSessions() == c.taken; }));
        }
        if (&c.server == &control)
            for (auto& peer : taken) {
                peer->write(R"({"id":1,"method":"listBatches"})"
                            "\n");
                EXPECT_NE(peer->readLine(), "");
            }
        const std::size_t refusedBefore = c.server.refusedConnections();
        Peer refused(c.server.localPort());
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.closedWithin(5000));
        EXPECT_EQ(c.server.refusedConnections(), refusedBefore + 1);
        EXPECT_NE(printed().find(c.log), std::string::npos);
        taken.clear();
        // The other port still answers.
        if (&c.server != &control) {
            EXPECT_TRUE(controlAnswers());
        }
        control.maxSessionsPerAddress = NetworkServer::kDefaultMaxSessionsPerAddress;
        dispatch.descriptorReserve = 8;
        ASSERT_TRUE(eventually([this] { return dispatch.pendingSessions() == 0; }));
    }
    EXPECT_TRUE(controlAnswers());
}

// Clients that pipeline requests and read nothing: the replies queued for all of them stay
// within the server's total, the clients over their share are cut off, a client that reads gets
// every reply, and the queues are empty once the clients are gone.
TEST_F(HostilePeers, ClientsThatNeverReadAreHeldToTheServersTotal) {
    constexpr std::size_t kTotal = std::size_t(1) << 20;
    control.maxTotalQueuedBytes = kTotal;
    // 40 batches of long paths: listBatches replies of about 160 kB.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(queue.createBatch(std::to_string(i) + "/" + std::string(4000, 'x') + ".lkx",
                                      {BatchTaskSpec("BuildModel", {})}));
    // 16 MB of replies each, under the bound of one connection.
    std::string requests;
    for (int i = 0; i < 100; ++i)
        requests += R"({"id":1,"method":"listBatches"})"
                    "\n";
    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> most{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            most.store(std::max(most.load(), control.totalQueuedBytes()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<Peer>(control.localPort()));
        ASSERT_TRUE(silent.back()->connected());
        silent.back()->write(requests);
    }
    Peer reader(control.localPort());
    for (int i = 0; i < 20; ++i) {
        reader.write(R"({"id":2,"method":"listBatches"})"
                     "\n");
        const std::string reply = reader.readLine();
        ASSERT_NE(reply, "") << i;
        EXPECT_EQ(parse(reply)["result"].size(), 40u);
    }
    std::string log;
    EXPECT_TRUE(eventually([&] {
        log += printed();
        return countOf(log, "reads too slowly") >= 1;
    }));
    silent.clear();
    EXPECT_TRUE(eventually([this] { return control.totalQueuedBytes() == 0; }));
    sampling.store(false);
    sampler.join();
    // Each of the seven connections may queue one reply past the total before the largest
    // queue goes; without the total they would hold about 12 MB each.
    EXPECT_LE(most.load(), kTotal + 7 * (std::size_t(256) << 10));
    EXPECT_GT(most.load(), 0u);
}

// A client over its own queue's bound is cut off with one line, however many replies follow,
// and the lines it pipelined are not worked on.
TEST_F(HostilePeers, ASlowReaderIsLoggedOncePerConnection) {
    control.maxQueuedBytes = 64 << 10;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(queue.createBatch(std::to_string(i) + "/" + std::string(4000, 'x') + ".lkx",
                                      {BatchTaskSpec("BuildModel", {})}));
    std::string requests;
    for (int i = 0; i < 400; ++i)
        requests += R"({"id":1,"method":"listBatches"})"
                    "\n";
    Peer client(control.localPort());
    ASSERT_TRUE(client.connected());
    client.write(requests);
    EXPECT_TRUE(client.closedWithin(20000));
    std::string log;
    EXPECT_TRUE(eventually([&] {
        log += printed();
        return countOf(log, "reads too slowly") >= 1;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    log += printed();
    EXPECT_EQ(countOf(log, "reads too slowly"), 1) << log.substr(0, 2000);
}

// A refused line reaches the log with its control bytes escaped; an IPv6 peer is written with
// its address in brackets.
TEST_F(HostilePeers, RefusedLinesAreEscapedAndIpv6PeersBracketed) {
    Peer client(control.localPort());
    client.write("{bad\r\n");
    EXPECT_EQ(parse(client.readLine())["error"]["message"], "Parse error");
    std::string log = printed();
    EXPECT_NE(log.find("{bad\\r"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;

    ControlServer six(&queue);
    if (!six.bind("[::1]:0", 0))
        GTEST_SKIP() << "no IPv6 loopback";
    six.start();
    {
        Peer peer(six.localPort(), AF_INET6);
        ASSERT_TRUE(peer.connected());
        peer.write(R"({"id":1,"method":"listNodes"})"
                   "\n");
        EXPECT_NE(peer.readLine(), "");
    }
    six.stop();
    six.wait();
    six.waitForSessions();
    log = printed();
    EXPECT_NE(log.find("accepted connection from [::1]:"), std::string::npos) << log;
}

// A node answers its planning item with a short "finished": the stages it declares must be
// those the task's job declares there, or the item fails and nothing is made.
TEST_F(HostilePeers, AFinishedThatBreaksTheTasksStageRuleMakesNoItems) {
    struct Case {
        const char* task;
        const char* subtasks;
        // The items the first declared stage then waits with; 0 when refused.
        std::uint64_t waiting;
    };
    const std::vector<Case> cases = {
        {"MatchPhotos", R"([{"name":"s0","size":1048576,"duration":0}])", 0},
        {"MatchPhotos",
         R"([{"name":"detect","size":4,"duration":40},{"name":"match","size":4,"duration":60},)"
         R"({"name":"finalize","size":2,"duration":0}])",
         0},
        {"MatchPhotos",
         R"([{"name":"detect","size":4,"duration":40},{"name":"match","size":4,"duration":60}])", 0},
        {"ExportModelTiles",
         R"([{"name":"buildModelBlock","size":3,"duration":40},{"name":"buildTextureBlock","size":4,"duration":40},)"
         R"({"name":"finalize","size":1,"duration":10}])",
         0},
        {"AlignCameras", R"([{"name":"update","size":1,"duration":70}])", 0},
        {"MatchPhotos",
         R"([{"name":"detect","size":4,"duration":40},{"name":"match","size":4,"duration":60},)"
         R"({"name":"finalize","size":1,"duration":0}])",
         4},
    };
    Peer node(dispatch.localPort());
    node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    ASSERT_TRUE(eventually([this] { return dispatch.nodeCount() == 1; }));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtasks);
        BatchTaskSpec spec(c.task, {});
        spec.chunks = {0};
        const auto batch = queue.createBatch("p" + std::to_string(index++) + ".lkx", {spec});
        ASSERT_TRUE(batch);
        batch->resume();
        const Json::Value run = node.nextRun();
        ASSERT_EQ(run["method"], "run");
        ASSERT_FALSE(run["params"].isMember("subtask"));
        const std::uint64_t before = TaskQueue::allItems();
        node.write(R"({"method":"finished","params":{"success":true,"subtasks":)" + std::string(c.subtasks) +
                   "}}\n");
        if (c.waiting == 0) {
            // The failed item comes back to the only node.
            const Json::Value again = node.nextRun();
            EXPECT_EQ(again["method"], "run");
            EXPECT_FALSE(again["params"].isMember("subtask"));
            EXPECT_EQ(TaskQueue::allItems(), before);
            EXPECT_NE(printed().find("TaskQueue: subtasks refused: "), std::string::npos);
        } else {
            const Json::Value next = node.nextRun();
            EXPECT_EQ(next["params"]["subtask"]["name"], "detect");
            EXPECT_EQ(TaskQueue::allItems(), before + 9);
            EXPECT_EQ(batch->snapshot().tasks[0].stage.itemsTotal, c.waiting);
        }
        batch->abort();
        node.write(R"({"method":"finished","params":{"success":false}})"
                   "\n");
        ASSERT_TRUE(eventually([&] { return batch->status() == StatusAborted; }));
    }
}

// The groups a stage may declare are held to what the scope's cameras make, as the server counts
// them in the project, or, when it cannot, to the jobs' own cap of 100 groups: a larger
// declaration fails the item with the reason and makes no items.
TEST_F(HostilePeers, AFinishedDeclaringMoreGroupsThanTheScopesCamerasMakeMakesNoItems) {
    struct Case {
        const char* task;
        // The cameras the server counts; -1 when it cannot count them.
        int cameras;
        const char* subtasks;
        // The items the first declared stage then waits with; 0 when refused, with the reason.
        std::uint64_t waiting;
        const char* reason;
    };
    const std::vector<Case> cases = {
        // 187 bytes: the job's own stage names and a million photo groups.
        {"MatchPhotos", -1,
         R"([{"name":"detect","size":1048574,"duration":0},{"name":"match","size":1,"duration":0},)"
         R"({"name":"finalize","size":1,"duration":0}])",
         0, "MatchPhotos runs at most 100 detect items, not 1048574"},
        {"MatchPhotos", 40,
         R"([{"name":"detect","size":2,"duration":40},{"name":"match","size":10,"duration":60},)"
         R"({"name":"finalize","size":1,"duration":0}])",
         2, ""},
        {"MatchPhotos", 40,
         R"([{"name":"detect","size":3,"duration":40},{"name":"match","size":10,"duration":60},)"
         R"({"name":"finalize","size":1,"duration":0}])",
         0, "MatchPhotos runs at most 2 detect items for 40 cameras, not 3"},
        {"MatchPhotos", 40,
         R"([{"name":"detect","size":2,"duration":40},{"name":"match","size":11,"duration":60},)"
         R"({"name":"finalize","size":1,"duration":0}])",
         0, "MatchPhotos runs at most 10 match items for 40 cameras, not 11"},
        {"MatchPhotos", 40,
         R"([{"name":"detect","size":2,"duration":30},{"name":"prematch","size":2,"duration":30},)"
         R"({"name":"select","size":1,"duration":40}])",
         0, "MatchPhotos runs at most 1 prematch items for 40 cameras, not 2"},
        {"AlignCameras", 5,
         R"([{"name":"align","size":6,"duration":30},{"name":"update","size":1,"duration":70}])", 0,
         "AlignCameras runs at most 5 align items for 5 cameras, not 6"},
        {"AlignCameras", 5,
         R"([{"name":"align","size":5,"duration":30},{"name":"update","size":1,"duration":70}])", 5, ""},
        // Without the cameras' count (no --root), the cap of 100 groups; a million took 32 MB.
        {"AlignCameras", -1,
         R"([{"name":"align","size":1048575,"duration":30},{"name":"update","size":1,"duration":70}])", 0,
         "AlignCameras runs at most 100 align items, not 1048575"},
        {"AlignCameras", -1,
         R"([{"name":"align","size":101,"duration":30},{"name":"update","size":1,"duration":70}])", 0,
         "AlignCameras runs at most 100 align items, not 101"},
        {"AlignCameras", -1,
         R"([{"name":"align","size":100,"duration":30},{"name":"update","size":1,"duration":70}])", 100, ""},
        {"BuildDenseCloud", 30,
         R"([{"name":"buildDepthMaps","size":3,"duration":65},{"name":"finalizeDepthMaps","size":1,"duration":30}])",
         0, "BuildDenseCloud runs at most 2 buildDepthMaps items for 30 cameras, not 3"},
        {"ExportModelTiles", 30,
         R"([{"name":"downscale","size":3,"duration":40},{"name":"finalize","size":1,"duration":10}])", 0,
         "ExportModelTiles runs at most 2 downscale items for 30 cameras, not 3"},
        // The blocks follow the model, which the server does not read: the job's cap on blocks,
        // whether the cameras are counted or not; half a million of each took before.
        {"ExportModelTiles", -1,
         R"([{"name":"buildModelBlock","size":524287,"duration":40},)"
         R"({"name":"buildTextureBlock","size":524287,"duration":40},{"name":"finalize","size":1,"duration":10}])",
         0, "ExportModelTiles runs at most 65536 buildModelBlock items, not 524287"},
        {"ExportModelTiles", 30,
         R"([{"name":"buildModelBlock","size":65537,"duration":40},)"
         R"({"name":"buildTextureBlock","size":65537,"duration":40},{"name":"finalize","size":1,"duration":10}])",
         0, "ExportModelTiles runs at most 65536 buildModelBlock items, not 65537"},
        {"ExportModelTiles", 30,
         R"([{"name":"buildModelBlock","size":65536,"duration":40},)"
         R"({"name":"buildTextureBlock","size":65536,"duration":40},{"name":"finalize","size":1,"duration":10}])",
         65536, ""},
        // A task of one item declares nothing: 103 bytes made a million items before.
        {"OptimizeCameras", -1, R"([{"name":"x","size":1048576,"duration":0}])", 0,
         "OptimizeCameras declares no stages x after initialize"},
        {"BuildModel", 30, R"([{"name":"build","size":2,"duration":90}])", 0,
         "BuildModel declares no stages build after initialize"},
    };
    std::atomic<int> cameras{-1};
    std::mutex askedMutex;
    std::vector<std::string> asked;
    queue.setScopeCounter([&](const std::string& path, std::int32_t chunk, std::int32_t frame,
                              stage_rules::ScopeCounts& counts) {
        {
            std::lock_guard<std::mutex> guard(askedMutex);
            asked.push_back(path + " " + std::to_string(chunk) + " " + std::to_string(frame));
        }
        if (cameras < 0)
            return false;
        counts.known = true;
        counts.cameras = static_cast<std::uint64_t>(cameras.load());
        return true;
    });
    Peer node(dispatch.localPort());
    node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    ASSERT_TRUE(eventually([this] { return dispatch.nodeCount() == 1; }));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtasks);
        cameras = c.cameras;
        BatchTaskSpec spec(c.task, {});
        spec.chunks = {3};
        const std::string path = "c" + std::to_string(index++) + ".lkx";
        const auto batch = queue.createBatch(path, {spec});
        ASSERT_TRUE(batch);
        batch->resume();
        const Json::Value run = node.nextRun();
        ASSERT_EQ(run["method"], "run");
        ASSERT_FALSE(run["params"].isMember("subtask"));
        const std::uint64_t before = TaskQueue::allItems();
        node.write(R"({"method":"finished","params":{"success":true,"subtasks":)" + std::string(c.subtasks) +
                   "}}\n");
        const Json::Value next = node.nextRun();
        ASSERT_EQ(next["method"], "run");
        if (c.waiting == 0) {
            // The failed item comes back to the only node.
            EXPECT_FALSE(next["params"].isMember("subtask"));
            EXPECT_EQ(TaskQueue::allItems(), before);
            EXPECT_NE(printed().find(std::string("TaskQueue: subtasks refused: ") + c.reason),
                      std::string::npos);
        } else {
            EXPECT_TRUE(next["params"].isMember("subtask"));
            EXPECT_EQ(batch->snapshot().tasks[0].stage.itemsTotal, c.waiting);
        }
        // The staged jobs' planning replies are held to the scope's cameras.
        if (stage_rules::hasRule(c.task)) {
            std::lock_guard<std::mutex> guard(askedMutex);
            ASSERT_FALSE(asked.empty());
            EXPECT_EQ(asked.back(), path + " 3 -1");
        }
        batch->abort();
        node.write(R"({"method":"finished","params":{"success":false}})"
                   "\n");
        ASSERT_TRUE(eventually([&] { return batch->status() == StatusAborted; }));
    }
}

// An aborted batch drops the items no node got, and their memory with them; its progress then
// counts only what was done, whatever share of it the node's declaration gave the stages. A
// planning item that comes back after the abort declares nothing.
TEST_F(HostilePeers, AnAbortedBatchDropsTheItemsNoNodeGotAndReadsOnlyWhatWasDone) {
    Peer node(dispatch.localPort());
    node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    ASSERT_TRUE(eventually([this] { return dispatch.nodeCount() == 1; }));
    // Within every bound for a chunk of a million cameras: a million alignment groups, the
    // stages without a share of the progress.
    queue.setScopeCounter(
        [](const std::string&, std::int32_t, std::int32_t, stage_rules::ScopeCounts& counts) {
            counts.known = true;
            counts.cameras = 1048575;
            return true;
        });
    const std::string declared =
        R"({"method":"finished","params":{"success":true,"subtasks":[{"name":"align","size":1048575,)"
        R"("duration":0},{"name":"update","size":1,"duration":0}]}})"
        "\n";
    for (const bool whilePlanning : {false, true}) {
        SCOPED_TRACE(whilePlanning ? "aborted while planning" : "aborted with the stage waiting");
        BatchTaskSpec spec("AlignCameras", {});
        spec.chunks = {0};
        const auto batch = queue.createBatch(whilePlanning ? "planning.lkx" : "waiting.lkx", {spec});
        ASSERT_TRUE(batch);
        batch->resume();
        ASSERT_EQ(node.nextRun()["method"], "run");
        const std::uint64_t before = TaskQueue::allItems();
        if (whilePlanning) {
            batch->abort();
            node.write(declared);
        } else {
            node.write(declared);
            EXPECT_EQ(node.nextRun()["params"]["subtask"]["name"], "align");
            EXPECT_EQ(TaskQueue::allItems(), before + 1048576);
            batch->abort();
            node.write(R"({"method":"finished","params":{"success":false}})"
                       "\n");
        }
        ASSERT_TRUE(eventually([&] { return batch->status() == StatusAborted; }));
        // The planning item, and the align item the node had.
        EXPECT_EQ(TaskQueue::allItems(), before + (whilePlanning ? 0 : 1));
        const TaskSnapshot task = batch->snapshot().tasks[0];
        EXPECT_EQ(task.status, StatusAborted);
        EXPECT_EQ(task.nodesWaiting, 0u);
        EXPECT_LT(task.progress, 0.01);
    }
}

// Open batches and the scopes of all of them are bounded, with a refusal that says so; a
// finished batch makes room again.
TEST_F(HostilePeers, OpenBatchesAndTheirScopesAreBoundedWithAClearRefusal) {
    std::string keys;
    for (std::size_t k = 0; k < ControlServer::kMaxBatchScopes; ++k)
        keys += (k ? "," : "") + std::to_string(k);
    const auto create = [&](const std::string& path, const std::string& tasks) {
        return control.handleRequest(parse(R"({"id":1,"method":"createBatch","params":{"path":")" + path +
                                           R"(","tasks":)" + tasks + "}}"));
    };
    const std::string large = R"([{"name":"AlignCameras","chunks":[)" + keys + "]}]";
    const std::size_t fit = BatchQueue::kMaxOpenScopes / ControlServer::kMaxBatchScopes;
    std::vector<Json::UInt> ids;
    for (std::size_t i = 0; i < fit; ++i) {
        const Json::Value reply = create("large" + std::to_string(i) + ".lkx", large);
        ASSERT_TRUE(reply["result"].isUInt()) << reply.toStyledString();
        ids.push_back(reply["result"].asUInt());
    }
    const Json::Value refused = create("one-more.lkx", large);
    EXPECT_EQ(refused["error"]["message"],
              "Too many scopes in open batches: 65536 open and 16384 asked (at most 65536)");
    control.handleRequest(
        parse(R"({"id":1,"method":"abortBatch","params":{"batch_id":)" + std::to_string(ids[0]) + "}}"));
    EXPECT_TRUE(create("one-more.lkx", large)["result"].isUInt());
    for (const Json::UInt id : ids)
        control.handleRequest(
            parse(R"({"id":1,"method":"abortBatch","params":{"batch_id":)" + std::to_string(id) + "}}"));

    const std::string small = R"([{"name":"BuildModel"}])";
    std::size_t open = queue.batches().size();
    for (std::size_t i = open; i < BatchQueue::kMaxOpenBatches; ++i)
        ASSERT_TRUE(create("small" + std::to_string(i) + ".lkx", small)["result"].isUInt()) << i;
    EXPECT_EQ(create("small-more.lkx", small)["error"]["message"],
              "Too many open batches: 1024 (at most 1024)");
    // A batch without tasks is completed at once and holds no place.
    EXPECT_TRUE(create("empty.lkx", "[]")["result"].isUInt());
    printed();
}

// One client's batches of long export paths, each within every bound, fill no more than its share
// of the parameter total: another client's batch is taken meanwhile, and once the first aborts
// its batches their room comes back. Before, 821 such batches took the whole 64 MiB, and the
// closed ones kept it until the server restarted.
TEST_F(HostilePeers, OneClientsBatchesLeaveOtherClientsRoomAndGiveItBackWhenAborted) {
    // At the bound of a text.
    const std::string path(64 << 10, 'p');
    const auto create = [&](Peer& client, const std::string& project) {
        return parse(client.ask(R"({"id":1,"method":"createBatch","params":{"path":")" + project +
                                R"(","tasks":[{"name":"ExportModel","params":{"path":")" + path +
                                R"("}}]}})"));
    };
    Peer greedy(Peer::From{5}, control.localPort());
    ASSERT_TRUE(greedy.connected());
    std::vector<Json::UInt> ids;
    Json::Value refused;
    for (;;) {
        const Json::Value reply = create(greedy, "g" + std::to_string(ids.size()) + ".lkx");
        if (!reply["result"].isUInt()) {
            refused = reply;
            break;
        }
        ids.push_back(reply["result"].asUInt());
        ASSERT_LT(ids.size(), 2000u) << "no share bounds the client";
    }
    EXPECT_NE(refused["error"]["message"].asString().find(" in the batches of 127.0.0.5: "),
              std::string::npos)
        << refused.toStyledString();
    EXPECT_LE(queue.heldParamBytes(), BatchQueue::kMaxHeldParamBytes / 2);
    Peer other(Peer::From{6}, control.localPort());
    ASSERT_TRUE(other.connected());
    EXPECT_TRUE(create(other, "other.lkx")["result"].isUInt());
    for (const Json::UInt id : ids)
        EXPECT_TRUE(parse(greedy.ask(R"({"id":2,"method":"abortBatch","params":{"batch_id":)" +
                                     std::to_string(id) + "}}"))["result"]
                        .asBool());
    EXPECT_TRUE(create(greedy, "again.lkx")["result"].isUInt());
    printed();
}

// Peers of four addresses that connect to the dispatch port and never greet, as many as may wait
// for their hello: a node that comes then is let in, the oldest silent peer of the most crowded
// address giving way, and the silent peers that keep coming never push the greeted node out.
TEST_F(HostilePeers, ConnectionsThatNeverGreetGiveWayToANode) {
    dispatch.refusalLogIntervalMs = 0;
    const std::size_t bound = dispatch.maxPendingSessions.load();
    // Each peer's socket and its session's two, and what the dispatch reserve asks beyond the
    // peers' own sockets.
    const raw_peer::DescriptorRoom room(3 * (bound + bound / 2 + 1) + 96);
    if (!room.ok())
        GTEST_SKIP() << "the hard descriptor limit leaves no room for the peers";
    std::vector<std::unique_ptr<Peer>> silent;
    const auto crowd = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            silent.push_back(
                std::make_unique<Peer>(Peer::From{2 + static_cast<int>(i % 4)}, dispatch.localPort()));
            ASSERT_TRUE(silent.back()->connected()) << i;
        }
    };
    crowd(bound);
    ASSERT_TRUE(eventually([&] { return dispatch.pendingSessions() == bound; }));
    const std::size_t refusedBefore = dispatch.refusedConnections();
    Peer node(Peer::From{6}, dispatch.localPort());
    ASSERT_TRUE(node.connected());
    node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
               "\n");
    EXPECT_TRUE(eventually([this] { return dispatch.nodeCount() == 1; }));
    EXPECT_EQ(dispatch.refusedConnections(), refusedBefore);
    // More silent peers: each takes the place of an older one, never the node's.
    crowd(bound / 2);
    ASSERT_TRUE(eventually([&] { return dispatch.acceptedConnections() == bound + 1 + bound / 2; }));
    EXPECT_FALSE(node.closedWithin(200));
    EXPECT_EQ(dispatch.nodeCount(), 1u);
    EXPECT_TRUE(eventually([&] { return dispatch.pendingSessions() <= bound; }));
    const std::string log = printed();
    EXPECT_NE(log.find(" that may wait for theirs"), std::string::npos) << log.substr(0, 4000);
    // The first of them went first: 127.0.0.2, the address that was first to hold the most.
    EXPECT_NE(log.find("closing connection from 127.0.0.2:"), std::string::npos) << log.substr(0, 4000);
    EXPECT_GE(dispatch.evictedConnections(), bound / 2);
}

// The lines a log holds of one kind, and how many events they stand for: each line, and the
// number left out that a line carries ("; <n> more of this kind since the last such line").
struct KindCount {
    std::size_t lines = 0;
    std::size_t events = 0;
};
KindCount countKind(const std::string& log, const std::string& start) {
    KindCount count;
    const std::string more = "; ";
    const std::string tail = " more of this kind since the last such line";
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, start.size(), start) != 0)
            continue;
        ++count.lines;
        ++count.events;
        const std::size_t carried = line.rfind(more);
        if (carried != std::string::npos && line.size() > tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            count.events += std::stoul(line.substr(carried + more.size()));
    }
    return count;
}

// Peers that connect and close at once, and a node of another version that reconnects as soon
// as it is refused: every line they cause is held to a rate (ten a second of the lines each
// connection writes, one a second of the refusals), and the lines that come carry the number
// left out, so the log still counts every one.
TEST_F(HostilePeers, TheLinesEachConnectionCausesAreHeldToARateWithTheirCount) {
    dispatch.version = "2.1";
    constexpr std::size_t kChurn = 200;
    // A connection closed at once may still wait in the listen queue when the client is done, so
    // the churn ends once both servers have taken every one and their sessions are gone.
    const auto churn = [this](std::size_t count) {
        const std::size_t controlTarget = control.acceptedConnections() + count;
        const std::size_t dispatchTarget = dispatch.acceptedConnections() + count;
        for (std::size_t i = 0; i < count; ++i) {
            Peer client(control.localPort());
            ASSERT_TRUE(client.connected());
            Peer node(dispatch.localPort());
            ASSERT_TRUE(node.connected());
            node.write(R"({"method":"hello","params":{"hostname":"n","version":"0.0.1","cores":1}})"
                       "\n");
            EXPECT_TRUE(node.closedWithin(20000));
        }
        ASSERT_TRUE(eventually([&] {
            return control.acceptedConnections() >= controlTarget &&
                   dispatch.acceptedConnections() >= dispatchTarget && control.liveSessions() == 0 &&
                   dispatch.liveSessions() == 0;
        }));
    };
    // The accept loop says "thread started" once the session's thread runs, so that line may
    // come after the session has ended: the log is taken once it holds what was started.
    const auto takeOnce = [this](const std::function<bool(const KindCount&)>& whole) {
        std::string log;
        EXPECT_TRUE(eventually([&] {
            log += printed();
            return whole(countKind(log, "thread started"));
        })) << log.substr(0, 4000);
        return log + printed();
    };
    // The thread lines are counted for the whole process: those of earlier tests left out come
    // out with one session past the interval, before the count starts. Its two lines open a new
    // interval, so each comes as a line of its own (the first carrying those left out). The two
    // servers' accept threads said "thread started" as the test set up, outside any limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    churn(1);
    takeOnce([](const KindCount& started) { return started.lines >= 2 + 2; });
    const auto start = Clock::now();
    churn(kChurn);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Past the interval, one more of each brings out the counts left out.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    churn(1);
    const std::string log =
        takeOnce([](const KindCount& started) { return started.events >= 2 * (kChurn + 1); });
    // Lines of at most so many intervals: the churn's, the wait's and the last one's.
    const std::size_t intervals = static_cast<std::size_t>(seconds) + 3;
    const KindCount accepted = countKind(log, "accepted connection from ");
    EXPECT_EQ(accepted.events, 2 * (kChurn + 1)) << log.substr(0, 4000);
    EXPECT_LE(accepted.lines, 2 * NetworkServer::kConnectionLineBurst * intervals) << log.substr(0, 4000);
    const KindCount refused = countKind(log, "node 127.0.0.1:");
    EXPECT_EQ(refused.events, kChurn + 1) << log.substr(0, 4000);
    EXPECT_LE(refused.lines, intervals) << log.substr(0, 4000);
    const KindCount started = countKind(log, "thread started");
    EXPECT_EQ(started.events, 2 * (kChurn + 1)) << log.substr(0, 4000);
    EXPECT_LE(started.lines, NetworkServer::kConnectionLineBurst * intervals) << log.substr(0, 4000);
    EXPECT_LE(countKind(log, "thread deleted").lines, NetworkServer::kConnectionLineBurst * intervals);
}

// A server process of `ulimit -n 1024` whose control port holds as many idle connections as its
// descriptors allow, from two addresses (256 each, the per-address bound): a polite client and a
// node of the local machine still get in, idle connections giving way whatever their address,
// those that never asked and those that asked once and then sat idle alike. The idle peers run
// in a child process, so that only the server's own descriptors count against its limit.
// Crowds from two addresses under a descriptor limit of 1024, silent, idle or sending a line
// every 100 ms (a request, a refused one, or a blank line): however often they speak, those
// that hold nothing in progress give way, and a polite client and a node get in.
TEST(HostilePeersDescriptors, IdleConnectionsOfManyAddressesGiveWayWhenDescriptorsRunShort) {
    struct Case {
        const char* what;
        bool askFirst;
        // Sent on every connection every kChatterMs until the case ends; null for none.
        const char* chatter;
        const char* closedLine;
        // The first request makes a paused batch of the connection's own.
        bool makesBatch = false;
    };
    const Case cases[] = {
        {"never asked", false, nullptr, "no request since it connected "},
        {"asked once, then idle", true, nullptr, "no request in progress and no batch of its own"},
        {"asking every few moments", true, "{\"id\":1,\"method\":\"listNodes\"}\n",
         "no request in progress and no batch of its own"},
        {"sending a refused line every few moments", true, "{}\n",
         "no request in progress and no batch of its own"},
        {"sending a blank line every few moments", true, "\n",
         "no request in progress and no batch of its own"},
        // Before, these kept every node and every client of another address out.
        {"owning a paused batch, then silent", true, nullptr, "its batches staying with the queue", true},
    };
    constexpr int kChatterMs = 100;
    constexpr int kAddresses = 2;
    constexpr int kPerAddress = static_cast<int>(NetworkServer::kDefaultMaxSessionsPerAddress);
    constexpr int kIdle = kAddresses * kPerAddress;
    // Each connection's batch request, made before the fork: the child only sends.
    static char batchRequests[kIdle][128];
    for (int i = 0; i < kIdle; ++i)
        std::snprintf(batchRequests[i], sizeof(batchRequests[i]),
                      "{\"id\":1,\"method\":\"createBatch\",\"params\":{\"path\":\"p%d.lkx\",\"tasks\":"
                      "[{\"name\":\"BuildModel\"}]}}\n",
                      i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int toChild[2];
        int toParent[2];
        ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here on: the parent's threads may have held a lock at the fork.
            ::close(toChild[1]);
            ::close(toParent[0]);
            rlimit own{};
            ::getrlimit(RLIMIT_NOFILE, &own);
            own.rlim_cur = own.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &own);
            int port = 0;
            char ok = 'x';
            if (::read(toChild[0], &port, sizeof(port)) != sizeof(port))
                ::_exit(1);
            static const char request[] = "{\"id\":1,\"method\":\"listNodes\"}\n";
            // Sized before the fork's first connection: no allocation after the fork.
            static int fds[kIdle];
            int open = 0;
            for (int i = 0; i < kIdle; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (fd >= 0)
                    fds[open++] = fd;
                if (fd < 0 || !raw_peer::bindToLoopback(fd, 2 + i / kPerAddress) ||
                    !raw_peer::connectToLoopback(fd, port)) {
                    ok = 'f';
                    break;
                }
                if (c.askFirst) {
                    // The reply, or the end of a connection the server refused.
                    char reply[256];
                    const char* line = c.makesBatch ? batchRequests[i] : request;
                    [[maybe_unused]] const ssize_t sent = ::send(fd, line, std::strlen(line), MSG_NOSIGNAL);
                    [[maybe_unused]] const ssize_t got = ::recv(fd, reply, sizeof(reply), 0);
                }
            }
            [[maybe_unused]] const ssize_t told = ::write(toParent[1], &ok, 1);
            // Held until the parent closes its end; a chattering crowd speaks on each connection
            // meanwhile and reads what came back.
            for (;;) {
                pollfd ended{toChild[0], POLLIN, 0};
                if (::poll(&ended, 1, c.chatter ? kChatterMs : -1) != 0)
                    break;
                const std::size_t length = std::strlen(c.chatter);
                for (int i = 0; i < open; ++i) {
                    const int fd = fds[i];
                    [[maybe_unused]] const ssize_t sent =
                        ::send(fd, c.chatter, length, MSG_NOSIGNAL | MSG_DONTWAIT);
                    char reply[4096];
                    while (::recv(fd, reply, sizeof(reply), MSG_DONTWAIT) > 0) {
                    }
                }
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // However the case ends: the child ends with the parent's end of its pipe, and the
        // limit is the process's own again.
        struct Ending {
            int toChild, toParent;
            pid_t child;
            rlimit saved;
            // The child closes its connections as it ends.
            void endChild() {
                if (child <= 0)
                    return;
                ::close(toChild);
                ::close(toParent);
                ::waitpid(child, nullptr, 0);
                child = 0;
            }
            ~Ending() {
                endChild();
                ::setrlimit(RLIMIT_NOFILE, &saved);
            }
        } ending{toChild[1], toParent[0], child, saved};
        // The lowest free descriptor: about what the process holds already (the sanitizers', the
        // capture's).
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        ::close(probe);
        rlimit limited = saved;
        // The server counts what the process holds; the idle crowd passes what is left of 1024
        // as long as the process holds no more than a few hundred.
        limited.rlim_cur = 1024 + static_cast<rlim_t>(std::max(0, probe - 256));
        if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limited.rlim_cur)
            GTEST_SKIP() << "the hard descriptor limit " << saved.rlim_max << " is below "
                         << limited.rlim_cur;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
        testing::internal::CaptureStdout();
        {
            BatchQueue queue;
            ControlServer control(&queue);
            DispatchServer dispatch(&queue);
            control.refusalLogIntervalMs = 0;
            dispatch.refusalLogIntervalMs = 0;
            ASSERT_TRUE(control.bind("127.0.0.1:0", 0));
            ASSERT_TRUE(dispatch.bind("127.0.0.1:0", 0));
            control.start();
            dispatch.start();
            const int port = control.localPort();
            ASSERT_EQ(::write(toChild[1], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
            pollfd told{toParent[0], POLLIN, 0};
            char ok = 0;
            ASSERT_EQ(::poll(&told, 1, 120000), 1);
            ASSERT_EQ(::read(toParent[0], &ok, 1), 1);
            EXPECT_EQ(ok, 'x');
            // Every idle connection taken, and every one closed for another ended (a session
            // whose thread could not start counts as neither). Generous: five hundred sessions
            // start on a machine that may be loaded.
            EXPECT_TRUE(eventually(
                [&] {
                    return control.acceptedConnections() == static_cast<std::size_t>(kIdle) &&
                           control.liveSessions() <=
                               kIdle - control.refusedConnections() - control.evictedConnections();
                },
                60))
                << control.acceptedConnections() << " accepted, " << control.liveSessions() << " live, "
                << control.refusedConnections() << " refused, " << control.evictedConnections() << " evicted";
            // The descriptors ran short: not every idle connection found room.
            EXPECT_LT(control.liveSessions(), static_cast<std::size_t>(kIdle));
            // At once: holding nothing in progress is enough to give way, however recently the
            // crowd spoke. The client's own session, ending as the node comes, must not keep the
            // node out either.
            captured_stdout::take();
            const std::size_t refusedBefore = control.refusedConnections() + dispatch.refusedConnections();
            {
                Peer client(control.localPort());
                ASSERT_TRUE(client.connected());
                const std::string reply = client.ask(R"({"id":2,"method":"listNodes"})");
                EXPECT_TRUE(!reply.empty() && parse(reply)["result"].isArray()) << reply;
            }
            Peer node(dispatch.localPort());
            ASSERT_TRUE(node.connected());
            node.write(R"({"method":"hello","params":{"hostname":"n","cores":1}})"
                       "\n");
            EXPECT_TRUE(eventually([&] { return dispatch.nodeCount() == 1; }));
            EXPECT_FALSE(node.closedWithin(200));
            EXPECT_EQ(control.refusedConnections() + dispatch.refusedConnections(), refusedBefore);
            const std::string log = captured_stdout::take();
            EXPECT_NE(log.find(c.closedLine), std::string::npos) << log.substr(0, 4000);
            EXPECT_NE(log.find("descriptors are running out"), std::string::npos) << log.substr(0, 4000);

            ending.endChild();
            node.close();
            dispatch.disconnectNodes();
            control.stop();
            dispatch.stop();
            control.wait();
            dispatch.wait();
            control.waitForSessions();
            dispatch.waitForSessions();
        }
        captured_stdout::end(::testing::Test::HasFailure());
    }
}

}  // namespace hostile_peers_test
