#include "network/network_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/json_connection.h"
#include "foundation/json_line.h"
#include "network/raw_peer_test_util.h"

namespace network_server_test {

// Records the hooks and echoes every message back; a message with "n" reads it as an int,
// which throws for a member of another type.
class EchoServer : public NetworkServer {
public:
    void onConnect(Session*) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++connects;
        changed.notify_all();
    }
    void onDisconnect(Session*) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++disconnects;
        changed.notify_all();
    }
    void onMessage(Session* session, const Json::Value& message) override {
        if (const int delay = delayMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (message.isObject() && message.isMember("n"))
            (void)message["n"].asInt();
        {
            std::lock_guard<std::mutex> guard(mutex);
            messages.push_back(message);
            changed.notify_all();
        }
        session->send(message);
    }
    void onParseError(Session*) override {
        std::lock_guard<std::mutex> guard(mutex);
        ++parseErrors;
        changed.notify_all();
    }
    template <class Condition>
    bool waitFor(Condition condition, int seconds = 20) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(seconds), condition);
    }

    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0;
    int disconnects = 0;
    int parseErrors = 0;
    std::vector<Json::Value> messages;
    // Each message takes this long before its echo, as a costly request would.
    std::atomic<int> delayMs{0};
};

using RawClient = raw_peer::Client;

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

class NetworkServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
        server.start();
    }
    void TearDown() override {
        // Every session has ended before the server goes away: after its onDisconnect a session
        // still tells the server it ended, so the count of disconnects alone is not enough.
        server.waitFor([this] { return server.disconnects == server.connects; });
        server.waitForSessions();
        server.stop();
        server.wait();
        output = testing::internal::GetCapturedStdout();
        // The failure's own lines were captured with the rest.
        if (HasFailure())
            std::cout << output;
    }
    // Stops the capture early to read what the sessions printed.
    std::string captured() {
        server.waitFor([this] { return server.disconnects == server.connects; });
        std::string text = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return text;
    }

    EchoServer server;
    std::string output;
};

TEST_F(NetworkServerTest, LinesAreFramedAtLineFeedsWhateverThePackets) {
    // Every refusal's line, however close together.
    server.refusalLogIntervalMs = 0;
    RawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    // Two messages in one packet, handled in order.
    client.write("{\"a\":1}\n[2,3]\n");
    EXPECT_EQ(client.readLine(), "{\"a\":1}");
    EXPECT_EQ(client.readLine(), "[2,3]");

    // One message split over packets and longer than one read.
    const std::string text(6000, 'x');
    client.write("{\"t\":\"" + text.substr(0, 3000));
    client.write(text.substr(3000) + "\"}");
    client.write("\n");
    EXPECT_EQ(client.readLine(), "{\"t\":\"" + text + "\"}");

    // Carriage return before the line feed is white space; an empty line and broken JSON get
    // a parser report each and no answer, and the session goes on.
    client.write("{\"c\":true}\r\n\n{broken\n\"after\"\n");
    EXPECT_EQ(client.readLine(), "{\"c\":true}");
    EXPECT_EQ(client.readLine(), "\"after\"");
    client.close();
    const std::string log = captured();
    EXPECT_EQ(countOf(log, "* Line 1, Column"), 2) << log;
    EXPECT_NE(log.find(": {broken\n"), std::string::npos) << log;
    ASSERT_EQ(server.messages.size(), 5u);
    EXPECT_EQ(server.messages[2]["t"].asString().size(), 6000u);
    EXPECT_EQ(server.disconnects, 1);
}

TEST_F(NetworkServerTest, BytesAfterTheLastLineFeedAreDroppedAtCloseAndDisconnectComesOnce) {
    {
        RawClient client(server.localPort());
        client.write("{\"a\":1}\n{\"b\":");
        EXPECT_EQ(client.readLine(), "{\"a\":1}");
    }
    ASSERT_TRUE(server.waitFor([this] { return server.disconnects == 1; }));
    EXPECT_EQ(server.connects, 1);
    EXPECT_EQ(server.messages.size(), 1u);
}

TEST_F(NetworkServerTest, AMemberOfTheWrongTypeFailsThatMessageOnly) {
    server.refusalLogIntervalMs = 0;
    RawClient client(server.localPort());
    client.write("{\"n\":\"seven\"}\n{\"n\":[1]}\n{\"n\":7}\n");
    EXPECT_EQ(client.readLine(), "{\"n\":7}");
    client.close();
    const std::string log = captured();
    EXPECT_EQ(countOf(log, " failed: "), 2) << log;
    EXPECT_EQ(server.messages.size(), 1u);
}

TEST_F(NetworkServerTest, ALineOverTheCapDropsThePeer) {
    server.maxLineBytes = 100;
    // A 100-byte line fits, whether its line feed comes with it or later.
    const std::string fits = "\"" + std::string(98, 'a') + "\"";
    ASSERT_EQ(fits.size(), 100u);
    RawClient first(server.localPort());
    first.write(fits + "\n");
    EXPECT_EQ(first.readLine(), fits);
    first.write(fits);
    first.write("\n");
    EXPECT_EQ(first.readLine(), fits);
    first.close();

    // One byte more drops the connection: with its line feed in the same packet, and without
    // any line feed at all.
    for (const std::string& bytes : {"\"" + std::string(99, 'a') + "\"\n", std::string(5000, 'b')}) {
        RawClient client(server.localPort());
        client.write(bytes);
        EXPECT_EQ(client.readLine(), "");
    }
    const std::string log = captured();
    EXPECT_EQ(countOf(log, "longer than 100 bytes, closing connection"), 2) << log;
    EXPECT_EQ(server.messages.size(), 2u);
    EXPECT_EQ(server.disconnects, 3);
}

TEST_F(NetworkServerTest, VerboseLogsBothDirectionsAndEmptyValuesAreNotSent) {
    server.verbose = true;
    RawClient client(server.localPort());
    client.write("{\"a\":1}\n{}\n");
    EXPECT_EQ(client.readLine(), "{\"a\":1}");
    client.write("null\n[]\n[3]\n");
    // Null, the empty object and the empty array were not echoed: the next line is [3].
    EXPECT_EQ(client.readLine(), "[3]");
    client.close();
    const std::string log = captured();
    EXPECT_NE(log.find("[127.0.0.1:0 <- 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("] {\"a\":1}\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[127.0.0.1:0 -> 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(countOf(log, " -> "), 2) << log;
}

TEST(NetworkServerBind, AddressesSplitAtTheirOneColonOrAfterTheBrackets) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"localhost:6000", "localhost", 6000},
        {"localhost", "localhost", 5840},
        {"localhost:abc", "localhost", 0},
        {":5841", "", 5841},
        // More than one colon: an IPv6 literal, whose port needs brackets.
        {"::1", "::1", 5840},
        {"fe80::1:12", "fe80::1:12", 5840},
        {"[::1]:5841", "::1", 5841},
        {"[::1]", "::1", 5840},
        {"[::1]x", "::1", 5840},
        {"[::1", "[::1", 5840},
        {"[]:7", "", 7},
    };
    for (const auto& [text, host, port] : cases) {
        std::string h;
        int p = -1;
        network::splitAddress(text, 5840, h, p);
        EXPECT_EQ(h, host) << text;
        EXPECT_EQ(p, port) << text;
    }
}

TEST(NetworkServerBind, LettersForThePortBindAPortTheSystemChooses) {
    testing::internal::CaptureStdout();
    NetworkServer server;
    EXPECT_TRUE(server.bind("127.0.0.1:abc", 5840));
    EXPECT_EQ(server.address(), "127.0.0.1:0");
    EXPECT_GT(server.localPort(), 0);

    // Without a host only the loopback interface is bound, and the start says so.
    NetworkServer local;
    EXPECT_TRUE(local.bind(":0", 5840));
    EXPECT_EQ(local.address(), ":0");
    NetworkServer unresolved;
    EXPECT_FALSE(unresolved.bind("no-such-host.invalid:0", 5840));
    EXPECT_FALSE(unresolved.bind("127.0.0.1:70000", 5840));
    EXPECT_EQ(unresolved.socket(), -1);
    const std::string log = testing::internal::GetCapturedStdout();
    // Binding prints no resolver details: the start's lines are for users.
    EXPECT_EQ(log.find("family:"), std::string::npos) << log;
    EXPECT_EQ(log.find("socktype:"), std::string::npos) << log;
    EXPECT_EQ(unresolved.sockets().size(), 0u);
    EXPECT_EQ(countOf(log, "no host given: listening on the loopback interface only\n"), 1) << log;
    EXPECT_NE(log.find("Could not connect\n"), std::string::npos) << log;

    // Both loopback addresses, each on the one port, each a socket of its own.
    std::vector<int> families;
    for (const int fd : local.sockets()) {
        sockaddr_storage bound{};
        socklen_t length = sizeof(bound);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        families.push_back(bound.ss_family);
        if (bound.ss_family == AF_INET) {
            EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&bound)->sin_addr.s_addr), INADDR_LOOPBACK);
            EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port), local.localPort());
        } else {
            EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr));
            EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port), local.localPort());
        }
    }
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (std::vector<int>{AF_INET, AF_INET6}));

    // An unbound server's loop returns at once, silently.
    testing::internal::CaptureStdout();
    unresolved.run();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Lines a hostile peer may send, made here: each is refused with its reason and at most the
// first 256 bytes of the line in the log, gets the protocol's parse-error hook, and the session
// answers the next line on the same connection.
TEST_F(NetworkServerTest, HostileLinesAreRefusedInShortAndTheSessionGoesOn) {
    struct Case {
        std::string line;
        std::string reason;
    };
    std::string manyValues = "[0";
    for (std::size_t i = 0; i < json_line::kMaxValues; ++i)
        manyValues += ",0";
    manyValues += "]";
    const std::vector<Case> cases = {
        {std::string(1001, '['), "nesting deeper than 32 levels"},
        {"{\"a\":" + std::string(json_line::kMaxDepth, '['), "nesting deeper than 32 levels"},
        {manyValues, "more than 262144 values"},
        {"\"" + std::string(100000, 'q'), "* Line 1, Column"},
    };
    // Every refusal's line, for its form.
    server.refusalLogIntervalMs = 0;
    RawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    int n = 0;
    for (const Case& c : cases) {
        client.write(c.line + "\n{\"next\":" + std::to_string(++n) + "}\n");
        EXPECT_EQ(client.readLine(), "{\"next\":" + std::to_string(n) + "}") << c.reason;
    }
    client.close();
    const std::string log = captured();
    EXPECT_EQ(server.parseErrors, static_cast<int>(cases.size()));
    EXPECT_EQ(server.messages.size(), cases.size());
    for (const Case& c : cases) {
        const std::string shown =
            ": " +
            (c.line.size() <= json_line::kLoggedBytes ? c.line
                                                      : c.line.substr(0, json_line::kLoggedBytes) + "... (" +
                                                            std::to_string(c.line.size()) + " bytes)") +
            "\n";
        const auto at = log.find(shown);
        ASSERT_NE(at, std::string::npos) << c.reason;
        // The reason stands right before the excerpt, on the same line for the scan's bounds.
        const auto lineStart = log.rfind('\n', at) + 1;
        EXPECT_NE(log.substr(0, at).find(c.reason), std::string::npos) << c.reason;
        if (c.reason.rfind("* Line", 0) != 0) {
            EXPECT_EQ(log.substr(lineStart, at - lineStart), c.reason);
        }
    }
    // Four lines of up to 100 kB left a log of a few kB.
    EXPECT_LT(log.size(), 8000u) << log.substr(0, 2000);
}

// Lines peers start and never end are bounded over all connections: past the total the
// connection holding the most goes, whichever read passed it, and the others are served; a
// line not ended in time drops its peer, and a peer that trickles bytes of a line is idle all
// the same. A long line's buffer goes back once the line is handled.
TEST_F(NetworkServerTest, UnfinishedLinesAreBoundedInTotalAndInTime) {
    const std::size_t kBound = std::size_t(1) << 20;
    server.maxTotalLineBytes = kBound;
    // A line of 200 KiB, the first ended, the rest left open, on eight connections: 1.6 MiB.
    const std::string part = "\"" + std::string(200 << 10, 'a');
    RawClient first(server.localPort());
    first.write(part + "\"\n");
    EXPECT_EQ(first.readLine().size(), part.size() + 1);
    ASSERT_TRUE(server.waitFor([this] { return server.messages.size() == 1; }));
    // Its buffer shrank to one read and what followed the line.
    // (counted after the echo went out: polled, as no hook follows it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.totalLineBytes() > 8192 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(server.totalLineBytes(), 8192u);
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<RawClient>(server.localPort()));
        open.back()->write(part);
    }
    ASSERT_TRUE(server.waitFor([this] { return server.disconnects >= 3; }));
    // A read is counted before the shedding it causes: the total is back within the bound soon.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.totalLineBytes() > kBound && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_LE(server.totalLineBytes(), kBound);
    // A polite client and the first one are served meanwhile.
    RawClient polite(server.localPort());
    EXPECT_EQ(polite.ask("{\"polite\":1}"), "{\"polite\":1}");
    EXPECT_EQ(first.ask("{\"first\":1}"), "{\"first\":1}");
    open.clear();
    polite.close();
    first.close();
    std::string log = captured();
    if (HasFailure())
        std::cerr << log;
    EXPECT_GE(
        countOf(
            log,
            " bytes the server's connections hold in lines (at most 1048576 together), closing connection"),
        3);
    EXPECT_EQ(server.totalLineBytes(), 0u);

    server.maxTotalLineBytes = NetworkServer::kDefaultMaxTotalLineBytes;
    server.lineTimeoutMs = 300;
    RawClient slow(server.localPort());
    slow.write("{\"slow\":");
    EXPECT_EQ(slow.readLine(), "");
    // The time-out and the idle time-out both ignore bytes that end no line.
    server.lineTimeoutMs = 0;
    server.idleTimeoutMs = 300;
    RawClient trickle(server.localPort());
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        trickle.write(" ");
        pollfd polled{trickle.fd(), POLLIN, 0};
        closed = ::poll(&polled, 1, 20) == 1;
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(trickle.readLine(), "");
    log = captured();
    if (HasFailure())
        std::cerr << log;
    EXPECT_EQ(countOf(log, " unfinished after 300 ms, closing connection"), 1) << log;
    EXPECT_EQ(countOf(log, " for 300 ms, closing connection"), 1) << log;
}

// The line total counts bytes and is shared fairly: sixteen lines just under their own bound fit
// in a total of sixteen bounds, and a crowd of small lines held open gives way to a client that
// sends a large line without pause, the lines open the longest first.
TEST_F(NetworkServerTest, TheLineTotalCountsBytesAndACrowdOfSmallLinesGivesWayToALargeOne) {
    const auto waitForTotal = [this](std::size_t atLeast) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.totalLineBytes() < atLeast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server.totalLineBytes() >= atLeast;
    };
    server.maxLineBytes = std::size_t(64) << 10;
    server.maxTotalLineBytes = 16 * server.maxLineBytes;
    {
        const std::string nearly(server.maxLineBytes - 64, 'a');
        std::vector<std::unique_ptr<RawClient>> open;
        // The first kilobyte apart, each read first: the reads after it then end off the
        // buffer's blocks, and the buffers grow a read past the bytes they hold.
        for (std::size_t i = 0; i < 16; ++i) {
            open.push_back(std::make_unique<RawClient>(server.localPort()));
            open.back()->write("\"" + nearly.substr(0, 1000));
            ASSERT_TRUE(waitForTotal(1001 * (i + 1)));
        }
        for (auto& client : open)
            client->write(nearly.substr(1000));
        ASSERT_TRUE(waitForTotal(16 * (nearly.size() + 1)));
        // Every one is still open: each ends its line and gets it back.
        for (auto& client : open) {
            client->write("\"\n");
            EXPECT_EQ(client->readLine().size(), nearly.size() + 2);
        }
        EXPECT_EQ(server.disconnects, 0);
    }
    ASSERT_TRUE(server.waitFor([this] { return server.disconnects == server.connects; }));

    server.maxLineBytes = JsonConnection::kMaxLineBytes;
    server.maxTotalLineBytes = std::size_t(1) << 20;
    // Fifteen lines of 60 KiB held open: 900 KiB of the 1 MiB.
    const std::string small(60 << 10, 'b');
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (std::size_t i = 0; i < 15; ++i) {
        crowd.push_back(std::make_unique<RawClient>(server.localPort()));
        crowd.back()->write("\"" + small);
        // Counted before the next starts: the lines' ages follow the crowd's order.
        ASSERT_TRUE(waitForTotal((i + 1) * (small.size() + 1)));
    }
    const std::string large = "\"" + std::string(300 << 10, 'c') + "\"";
    RawClient honest(server.localPort());
    EXPECT_EQ(honest.ask(large).size(), large.size());
    // Some of the crowd went, the first of them first: its end of the stream, not a time-out.
    pollfd polled{crowd.front()->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&polled, 1, 20000), 1);
    char byte;
    EXPECT_EQ(::recv(crowd.front()->fd(), &byte, 1, 0), 0);
    crowd.clear();
    honest.close();
    const std::string log = captured();
    EXPECT_GE(countOf(log, " bytes the server's connections hold in lines (at most 1048576 together)"), 1)
        << log;
}

// At the default bound: a line of exactly JsonConnection::kMaxLineBytes is served, one byte more
// drops that connection alone, and the next connection is served.
TEST_F(NetworkServerTest, TheDefaultLineBoundDropsOnlyTheConnectionThatPassesIt) {
    ASSERT_EQ(server.maxLineBytes, std::size_t(4) << 20);
    const std::string fits = "\"" + std::string(server.maxLineBytes - 2, 'a') + "\"";
    RawClient first(server.localPort());
    first.write(fits + "\n");
    EXPECT_EQ(first.readLine().size(), fits.size());
    first.write("\"" + std::string(server.maxLineBytes - 1, 'a') + "\"\n");
    EXPECT_EQ(first.readLine(), "");
    RawClient second(server.localPort());
    second.write("{\"after\":1}\n");
    EXPECT_EQ(second.readLine(), "{\"after\":1}");
    second.close();
    EXPECT_EQ(countOf(captured(), "longer than 4194304 bytes, closing connection"), 1);
}

TEST(NetworkServerAccept, RetryWaitsDoubleFromTenMillisecondsToOneSecond) {
    const std::vector<std::pair<int, int>> cases = {{1, 10},   {2, 20},   {3, 40},        {7, 640},
                                                    {8, 1000}, {9, 1000}, {1000000, 1000}};
    for (const auto& [failures, delay] : cases)
        EXPECT_EQ(network::acceptRetryDelayMs(failures), delay) << failures;
}

// The process's descriptor table is made full with its soft limit: accept fails with EMFILE, the
// loop waits and retries, and once descriptors can be had again the waiting connection is served.
TEST_F(NetworkServerTest, TheAcceptLoopRetriesAfterAFailureAndServesTheNextConnection) {
    // The client's socket is made first; connecting needs no descriptor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit full = saved;
    full.rlim_cur = static_cast<rlim_t>(lowestFree);
    // The sanitizers open a pipe to check an object's type the first time they meet it; the
    // output stream, the one object the retry loop meets, is met here once more first, so that
    // its log lines need no descriptor while there is none.
    std::cout << "" << std::flush;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
    RawClient client(RawClient::Socket{fd}, server.localPort());
    const bool connected = client.connected();
    // Two failures: the loop went on after the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.acceptFailures() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_GE(server.acceptFailures(), 2);
    client.write("{\"served\":true}\n");
    EXPECT_EQ(client.readLine(), "{\"served\":true}");
    client.close();
    const std::string log = captured();
    EXPECT_NE(log.find("accept failed 24 (Too many open files), retrying in 10 ms\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("accept failed 24 (Too many open files), retrying in 20 ms\n"), std::string::npos)
        << log;
    EXPECT_EQ(server.connects, 1);
}

// A server bound without a host, reached by every way of naming the loopback interface.
TEST(NetworkServerReach, AServerWithoutAHostIsReachedAsLocalhostAndByEitherLoopbackAddress) {
    testing::internal::CaptureStdout();
    EchoServer server;
    ASSERT_TRUE(server.bind(":0", 5840));
    server.start();
    const int port = server.localPort();
    const std::string p = std::to_string(port);
    // The port argument stands in for an address without one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"localhost:" + p, ""}, {"127.0.0.1:" + p, "127.0.0.1:"}, {"::1", "::1:"}, {"[::1]:" + p, "::1:"}};
    int n = 0;
    for (const auto& [address, connectedTo] : cases) {
        JsonConnection connection;
        ASSERT_TRUE(connection.connect(address, port)) << address;
        Json::Value message;
        message["n"] = ++n;
        ASSERT_TRUE(connection.send(message));
        EXPECT_EQ(connection.receive(), message) << address;
        connection.disconnect();
    }
    server.waitFor([&] { return server.disconnects == static_cast<int>(cases.size()); });
    server.waitForSessions();
    server.stop();
    server.wait();
    const std::string log = testing::internal::GetCapturedStdout();
    for (const auto& [address, connectedTo] : cases) {
        if (!connectedTo.empty()) {
            EXPECT_NE(log.find("connected to " + connectedTo + p + "\n"), std::string::npos)
                << address << log;
        }
    }
}

// The server closes a connection first, which leaves it waiting out TIME_WAIT on the port; a
// new server on the same port binds at once all the same.
TEST(NetworkServerReach, ARestartOnTheSamePortBindsAtOnce) {
    testing::internal::CaptureStdout();
    int port = 0;
    {
        EchoServer first;
        first.idleTimeoutMs = 1;
        ASSERT_TRUE(first.bind("127.0.0.1:0", 5840));
        port = first.localPort();
        first.start();
        RawClient client(port);
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.readLine(), "") << "closed by the server";
        first.waitFor([&] { return first.disconnects == 1; });
        first.waitForSessions();
        first.stop();
        first.wait();
    }
    EchoServer second;
    EXPECT_TRUE(second.bind("127.0.0.1:" + std::to_string(port), 5840));
    EXPECT_EQ(second.localPort(), port);
    // A server still listening keeps the port: the next one is refused.
    EchoServer third;
    EXPECT_FALSE(third.bind("127.0.0.1:" + std::to_string(port), 5840));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Could not connect\n"), std::string::npos) << log;
}

}  // namespace network_server_test

namespace network_server_test {

// A peer that reads nothing: the server's sends return at once however full its socket is, and
// the connection ends once the queue would pass its bound or the socket takes nothing for the
// stall time, whichever comes first.
TEST_F(NetworkServerTest, APeerThatReadsNothingHoldsNoSenderAndIsDroppedAtTheBoundOrTheStall) {
    const struct {
        std::size_t maxQueued;
        int stallMs;
        const char* log;
    } cases[] = {
        {256u << 10, 60000, "reads too slowly"},
        {64u << 20, 300, "took nothing for 300 ms"},
    };
    for (const auto& c : cases) {
        server.maxQueuedBytes = c.maxQueued;
        server.sendStallMs = c.stallMs;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer, so that the queue fills soon after the system's buffers.
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        RawClient client(RawClient::Socket{fd}, server.localPort());
        ASSERT_TRUE(client.connected());
        const int disconnects = server.disconnects;
        // Each echo of this line is 64 kB; the client never reads them.
        const std::string line = R"({"pad":")" + std::string(64 << 10, 'x') + "\"}\n";
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 512 && !server.waitFor([&] { return server.disconnects > disconnects; }, 0); ++i)
            client.write(line);
        ASSERT_TRUE(server.waitFor([&] { return server.disconnects > disconnects; })) << c.log;
        // Far below the stall when the bound ends it, and no send waited for the peer.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.log;
        EXPECT_NE(captured().find(c.log), std::string::npos) << c.log;
    }
}

// Clients that pipeline far ahead of the replies and then leave: the server stops answering
// them at once, whether a client closed with replies unread (a reset) or read what came before
// closing (the next reply then fails), instead of working through what its sockets buffered.
TEST_F(NetworkServerTest, ClientsThatPipelineAndLeaveGetNoMoreWorkDone) {
    server.delayMs = 1;
    constexpr int kClients = 4;
    constexpr int kLines = 4000;
    std::string burst;
    for (int i = 0; i < kLines; ++i)
        burst += "{\"k\":1}\n";
    const struct {
        const char* name;
        bool readBeforeClosing;
    } cases[] = {{"closed with replies unread", false}, {"read, then closed", true}};
    for (const auto& c : cases) {
        const int disconnects = server.disconnects;
        std::size_t before;
        {
            std::lock_guard<std::mutex> guard(server.mutex);
            before = server.messages.size();
        }
        {
            std::vector<std::unique_ptr<RawClient>> clients;
            for (int i = 0; i < kClients; ++i) {
                clients.push_back(std::make_unique<RawClient>(server.localPort()));
                ASSERT_TRUE(clients.back()->connected()) << c.name;
                clients.back()->write(burst);
            }
            for (auto& client : clients) {
                ASSERT_EQ(client->readLine(), "{\"k\":1}") << c.name;
                if (c.readBeforeClosing) {
                    char block[4096];
                    while (::recv(client->fd(), block, sizeof(block), MSG_DONTWAIT) > 0) {
                    }
                }
            }
        }
        // Before, each session went on for about its kLines milliseconds.
        const auto left = std::chrono::steady_clock::now();
        EXPECT_TRUE(server.waitFor([&] { return server.disconnects == disconnects + kClients; }, 2))
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(1)) << c.name;
        server.waitFor([&] { return server.disconnects == disconnects + kClients; });
        std::lock_guard<std::mutex> guard(server.mutex);
        EXPECT_LT(server.messages.size() - before, std::size_t(kClients) * kLines / 2) << c.name;
    }
}

// One reply line whatever the request held: a comment that hides a forged reply is refused.
TEST_F(NetworkServerTest, ALineWithCommentsIsRefusedAndNothingOfItIsEchoed) {
    RawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    int refused = 0;
    for (const char* line : {"{\"id\":/*a\r{\"id\":99,\"result\":\"FORGED\"}\r*/1,\"method\":\"listNodes\"}",
                             "{\"id\":1} // trailing", "// only a comment"}) {
        client.write(std::string(line) + "\n");
        ++refused;
        ASSERT_TRUE(server.waitFor([&] { return server.parseErrors == refused; })) << line;
    }
    client.write("{\"n\":1}\n");
    EXPECT_EQ(client.readLine(), "{\"n\":1}");
    EXPECT_EQ(server.messages.size(), 1u);
}

// A session whose thread cannot start (no memory for its stack) closes its connection at once
// and counts no session, and the server serves the next connection as before.
TEST_F(NetworkServerTest, ASessionThatCannotStartClosesItsConnectionAndCountsNothing) {
    pthread_attr_t saved;
    ASSERT_EQ(::pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    // More address space than the machine has: every thread start fails.
    ::pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
    ASSERT_EQ(::pthread_setattr_default_np(&huge), 0);
    {
        RawClient refused(server.localPort());
        ASSERT_TRUE(refused.connected());
        // The server closes its end: the read sees the end of the stream, not the time-out.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(refused.readLine(), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    ASSERT_EQ(::pthread_setattr_default_np(&saved), 0);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&saved);
    EXPECT_EQ(server.connects, 0);
    // waitForSessions returns: the failed start counted nothing.
    server.waitForSessions();
    RawClient served(server.localPort());
    served.write("{\"n\":2}\n");
    EXPECT_EQ(served.readLine(), "{\"n\":2}");
    EXPECT_NE(captured().find("CreateThread failed"), std::string::npos);
}

}  // namespace network_server_test

namespace network_server_test {

// A burst of connects while nothing accepts all complete their handshake at once, none after a
// retransmitted SYN (which waits a second): the backlog holds them until the accept loop runs,
// and then every one is served.
TEST(NetworkServerAccept, TwoHundredBackToBackConnectsWaitForNoRetransmitAndAreAllServed) {
    constexpr int kClients = 200;
    // Each client's socket, and the server's socket and wake-up descriptor of its session
    // (more than the server's reserve asks beside its own two), whatever the process holds
    // already: short of them, the server would refuse or close a client for want of descriptors.
    const raw_peer::DescriptorRoom room(3 * kClients + 32);
    if (!room.ok())
        GTEST_SKIP() << "the hard descriptor limit leaves no room for " << kClients << " connections";
    testing::internal::CaptureStdout();
    EchoServer server;
    ASSERT_TRUE(server.bind("127.0.0.1:0", 5840));
    std::vector<int> clients;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.localPort()));
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << i;
    }
    // Bounded far beyond a handshake on loopback: a SYN dropped for a full backlog would leave
    // its connect pending here, since nothing accepts.
    std::vector<pollfd> polled;
    for (const int fd : clients)
        polled.push_back(pollfd{fd, POLLOUT, 0});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t connected = 0;
    while (connected < polled.size() && std::chrono::steady_clock::now() < end) {
        ::poll(polled.data(), polled.size(), 100);
        connected = static_cast<std::size_t>(
            std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return p.revents & POLLOUT; }));
    }
    EXPECT_EQ(connected, polled.size());
    int retransmitted = 0;
    for (const int fd : clients) {
        tcp_info info{};
        socklen_t length = sizeof(info);
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        retransmitted += info.tcpi_total_retrans != 0;
        int error = 0;
        length = sizeof(error);
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        EXPECT_EQ(error, 0);
    }
    EXPECT_EQ(retransmitted, 0);

    server.start();
    for (int i = 0; i < kClients; ++i) {
        const int fd = clients[static_cast<std::size_t>(i)];
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // Generous: two hundred sessions start on a machine that may be loaded.
        timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        raw_peer::sendAll(fd, "{\"n\":" + std::to_string(i) + "}\n");
    }
    for (int i = 0; i < kClients; ++i) {
        raw_peer::LineReader lines;
        EXPECT_EQ(lines.next(clients[static_cast<std::size_t>(i)]), "{\"n\":" + std::to_string(i) + "}");
        ::close(clients[static_cast<std::size_t>(i)]);
    }
    server.waitFor([&] { return server.disconnects == kClients; }, 60);
    server.waitForSessions();
    server.stop();
    server.wait();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.refusedConnections(), 0u);
    // A failure's reason, when the server gave one.
    if (::testing::Test::HasFailure())
        std::cout << log;
}

}  // namespace network_server_test
