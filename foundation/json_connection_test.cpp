#include "foundation/json_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::HasSubstr;

// Collects what the connection prints.
class CaptureCout {
public:
    CaptureCout() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CaptureCout() { std::cout.rdbuf(saved_); }
    std::string take() {
        std::string s = text_.str();
        text_.str(std::string());
        return s;
    }

private:
    std::ostringstream text_;
    std::streambuf* saved_;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
int listenLoopback(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
        return -1;
    }
    socklen_t size = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    *port = ntohs(addr.sin_port);
    return fd;
}

// The peer side, for tests: accepts one connection and runs a script on it in its
// own thread. Every wait is bounded, so a broken client fails a test, never hangs it.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int)> script) {
        listener_ = listenLoopback(&port_);
        if (listener_ < 0) {
            return;
        }
        thread_ = std::thread([this, script] {
            pollfd pending{listener_, POLLIN, 0};
            if (::poll(&pending, 1, 5000) != 1) {
                return;
            }
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            script(fd);
            ::close(fd);
        });
    }
    ~LoopbackServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    static void sendText(int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // The next line from the client, without its line feed; empty on time-out.
    static std::string readLine(int fd) {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }
    // Blocks until the client closes (or the time-out passes).
    static void waitForClose(int fd) {
        char block[4096];
        while (::recv(fd, block, sizeof(block), 0) > 0) {
        }
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(JsonConnection, ConnectsByPortArgumentOrPortInAddress) {
    int port = 0;
    const int listener = listenLoopback(&port);
    ASSERT_GE(listener, 0);
    const std::string p = std::to_string(port);

    CaptureCout out;
    JsonConnection conn;
    // The port in the address wins over the argument.
    EXPECT_TRUE(conn.connect("127.0.0.1:" + p, 1));
    EXPECT_TRUE(conn.isConnected());
    EXPECT_EQ(out.take(), "connected to 127.0.0.1:" + p + "\n");

    // Connecting again closes the first connection.
    EXPECT_TRUE(conn.connect("127.0.0.1", port));
    EXPECT_EQ(out.take(), "disconnected from server\nconnected to 127.0.0.1:" + p + "\n");

    // The peer name keeps the host as given; the line printed shows the address.
    EXPECT_TRUE(conn.connect("localhost:" + p, 5841));
    EXPECT_THAT(out.take(), HasSubstr("connected to 127.0.0.1:" + p + "\n"));
    conn.verbose = true;
    // The listener never reads, but the kernel takes a small line.
    EXPECT_TRUE(conn.send(parse("{\"a\":1}")));
    EXPECT_EQ(out.take(), "[-> localhost:" + p + "] {\"a\":1}\n");

    // An empty host is this computer.
    EXPECT_TRUE(conn.connect(":" + p, 1));
    EXPECT_THAT(out.take(), HasSubstr("connected to 127.0.0.1:" + p + "\n"));

    // A colon without digits asks for port 0, which refuses.
    EXPECT_FALSE(conn.connect("127.0.0.1:", port));
    EXPECT_EQ(out.take(), "disconnected from server\ncan't connect to 127.0.0.1:0\n");
    EXPECT_FALSE(conn.isConnected());

    // Beyond the port range: refused rather than wrapped onto another port.
    EXPECT_FALSE(conn.connect("127.0.0.1:" + std::to_string(port + 65536), 1));
    EXPECT_EQ(out.take(), "can't connect to 127.0.0.1:" + std::to_string(port + 65536) + "\n");

    // A resolver failure prints the resolver's own text and nothing else.
    EXPECT_FALSE(conn.connect("127.0.0.1:-1", port));
    const std::string text = out.take();
    EXPECT_THAT(text, testing::Not(HasSubstr("connect")));
    EXPECT_FALSE(text.empty());
    ::close(listener);
}

// A failure line names host and port whatever the user left out.
TEST(JsonConnection, AddressesAreShownWithHostAndPort) {
    const struct {
        const char* address;
        int defaultPort;
        const char* shown;
    } cases[] = {
        {"", 5841, "localhost:5841"},        {":6000", 5841, "localhost:6000"},
        {"farm", 5841, "farm:5841"},         {"10.0.0.7:7", 1, "10.0.0.7:7"},
        {"::1", 5841, "[::1]:5841"},         {"[::1]:6000", 1, "[::1]:6000"},
        {"127.0.0.1:", 5841, "127.0.0.1:0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayAddress(c.address, c.defaultPort), c.shown) << c.address;

    // A port no one listens on, reached without a host.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t size = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    const int port = ntohs(addr.sin_port);
    CaptureCout out;
    JsonConnection conn;
    EXPECT_FALSE(conn.connect("", port));
    EXPECT_EQ(out.take(), "can't connect to localhost:" + std::to_string(port) + "\n");
    ::close(fd);
}

TEST(JsonConnection, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose accept queue is full drops further handshakes unanswered.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof(addr);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    pollfd queued{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 2000), 1);

    CaptureCout out;
    JsonConnection conn;
    conn.connectTimeoutMs = 200;
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_FALSE(conn.connect(address, 0));
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(out.take(), "can't connect to " + address + "\n");
    ::close(filler);
    ::close(listener);
}

TEST(JsonConnection, SendWritesOneCompactLine) {
    std::string received;
    CaptureCout out;
    {
        LoopbackServer server([&](int fd) { received = LoopbackServer::readLine(fd); });
        JsonConnection conn;

        // Not connected: false, silent.
        EXPECT_FALSE(conn.send(parse("{\"x\":1}")));
        EXPECT_EQ(out.take(), "");

        ASSERT_TRUE(conn.connect(server.address(), 0));
        out.take();
        // Empty values are refused without closing the connection.
        EXPECT_FALSE(conn.send(Json::Value()));
        EXPECT_FALSE(conn.send(Json::Value(Json::objectValue)));
        EXPECT_FALSE(conn.send(Json::Value(Json::arrayValue)));
        EXPECT_TRUE(conn.isConnected());

        Json::Value value;
        value["method"] = "run";
        value["params"]["path"] = "dir/a b";
        value["id"] = 7;
        EXPECT_TRUE(conn.send(value));
        EXPECT_EQ(out.take(), "");  // not verbose
    }
    // The refused values sent nothing: the first line is the real one.
    EXPECT_EQ(received, "{\"id\":7,\"method\":\"run\",\"params\":{\"path\":\"dir/a b\"}}");
    EXPECT_EQ(out.take(), "disconnected from server\n");  // the destructor closes
}

TEST(JsonConnection, TwoValuesInOneReadComeFromTwoCalls) {
    LoopbackServer server([](int fd) {
        LoopbackServer::sendText(fd, "{\"a\":1}\n[2,3]\n");
        // Sends nothing more until the client has both values: a third read of the
        // socket would wait here.
        LoopbackServer::readLine(fd);
    });
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 3000;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    EXPECT_EQ(conn.receive(), parse("{\"a\":1}"));
    EXPECT_EQ(conn.receive(), parse("[2,3]"));
    EXPECT_TRUE(conn.isConnected());
    EXPECT_TRUE(conn.send(parse("{\"done\":true}")));
}

// The client's end of the connection accepted as fd: the socket of this process
// whose own address is fd's peer.
int clientEnd(int fd) {
    sockaddr_in peer{}, own{};
    socklen_t size = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return -1;
    }
    for (int candidate = 0; candidate < 1024; ++candidate) {
        size = sizeof(own);
        if (candidate != fd && ::getsockname(candidate, reinterpret_cast<sockaddr*>(&own), &size) == 0 &&
            own.sin_family == AF_INET && own.sin_port == peer.sin_port &&
            own.sin_addr.s_addr == peer.sin_addr.s_addr) {
            return candidate;
        }
    }
    return -1;
}

// Waits until the client has taken everything sent on fd out of its socket: fd's
// send queue is acknowledged and the client's receive queue is empty. False when
// that does not happen within 5 s.
bool waitUntilTaken(int fd, int client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int unacknowledged = -1, unread = -1;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || ::ioctl(client, FIONREAD, &unread) != 0) {
            return false;
        }
        if (unacknowledged == 0 && unread == 0) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Each part goes out only after the client has read the one before, so every
// boundary below is a boundary between two reads: inside a string, inside a
// number, before the line feed, and after it with the next value begun.
TEST(JsonConnection, ValueSplitAcrossReadsComesWhole) {
    const std::vector<std::string> parts = {"{\"name\":\"a", "bc\",\"list\":[1", "2]}",
                                            "\n{\"next\":", "true}\n"};
    bool eachReadAlone = true;
    {
        LoopbackServer server([&](int fd) {
            const int client = clientEnd(fd);
            for (std::size_t i = 0; i < parts.size(); ++i) {
                LoopbackServer::sendText(fd, parts[i]);
                if (i + 1 < parts.size()) {
                    eachReadAlone = waitUntilTaken(fd, client) && eachReadAlone;
                }
            }
            LoopbackServer::waitForClose(fd);
        });
        CaptureCout out;
        JsonConnection conn;
        conn.receiveTimeoutMs = 3000;
        ASSERT_TRUE(conn.connect(server.address(), 0));
        EXPECT_EQ(conn.receive(), parse("{\"name\":\"abc\",\"list\":[12]}"));
        EXPECT_EQ(conn.receive(), parse("{\"next\":true}"));
    }
    EXPECT_TRUE(eachReadAlone) << "a part was not read on its own";
}

TEST(JsonConnection, GarbageLineIsReportedAndSkipped) {
    LoopbackServer server([](int fd) {
        LoopbackServer::sendText(fd, "not json\r\n{\"ok\":true}\n");
        LoopbackServer::waitForClose(fd);
    });
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 3000;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    out.take();
    EXPECT_EQ(conn.receive(), parse("{\"ok\":true}"));
    const std::string text = out.take();
    // The reader's report, then ": " and the line as received, its carriage return escaped.
    EXPECT_THAT(text, HasSubstr("Line 1, Column 1"));
    EXPECT_THAT(text, testing::EndsWith(": not json\\r\n"));
    EXPECT_TRUE(conn.isConnected());
}

TEST(JsonConnection, VerboseLogsEverySentValueAndReceivedLine) {
    std::string request;
    CaptureCout out;
    int port = 0;
    {
        LoopbackServer server([&](int fd) {
            request = LoopbackServer::readLine(fd);
            LoopbackServer::sendText(fd, "oops\n{\"id\":1,\"result\":[1,2]}\n");
            LoopbackServer::waitForClose(fd);
        });
        port = server.port();
        JsonConnection conn;
        conn.verbose = true;
        conn.receiveTimeoutMs = 3000;
        ASSERT_TRUE(conn.connect("127.0.0.1", port));
        out.take();
        EXPECT_TRUE(conn.send(parse("{\"id\":1,\"method\":\"listNodes\"}")));
        EXPECT_EQ(conn.receive()["result"][1], 2);
        conn.disconnect();
    }
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    const std::string text = out.take();
    EXPECT_EQ(request, "{\"id\":1,\"method\":\"listNodes\"}");
    EXPECT_THAT(text, testing::StartsWith("[-> " + peer + "] {\"id\":1,\"method\":\"listNodes\"}\n[<- " +
                                          peer + "] oops\n"));
    EXPECT_THAT(text, HasSubstr(": oops\n[<- " + peer + "] {\"id\":1,\"result\":[1,2]}\n"));
    EXPECT_THAT(text, testing::EndsWith("disconnected from server\n"));
}

TEST(JsonConnection, PeerClosingGivesNullOnce) {
    LoopbackServer server([](int fd) { LoopbackServer::sendText(fd, "{\"last\":1}\n{\"unfinished\":"); });
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 3000;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    out.take();
    EXPECT_EQ(conn.receive(), parse("{\"last\":1}"));
    // The unfinished line goes with the connection.
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(out.take(), "disconnected from server\n");
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_FALSE(conn.send(parse("[1]")));
    EXPECT_EQ(out.take(), "");
}

TEST(JsonConnection, JsonNullLineKeepsTheConnection) {
    LoopbackServer server([](int fd) {
        LoopbackServer::sendText(fd, "null\n");
        LoopbackServer::waitForClose(fd);
    });
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 3000;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_TRUE(conn.isConnected());
}

TEST(JsonConnection, OverlongLineClosesTheConnection) {
    // A line just within the limit, then one a byte past it: with its line feed in the same
    // stream, and without any line feed at all.
    const std::string fits = "\"" + std::string(JsonConnection::kMaxLineBytes - 2, 'x') + "\"\n";
    const std::vector<std::string> overlong = {
        std::string(JsonConnection::kMaxLineBytes + 1, 'y') + "\n[1]\n",
        std::string(JsonConnection::kMaxLineBytes + 1, 'y')};
    for (const std::string& past : overlong) {
        LoopbackServer server([&](int fd) {
            // Megabytes through a sanitised client on a busy machine: a send may wait longer
            // than the server's usual five seconds, and giving up would close the connection
            // early.
            timeval limit{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            LoopbackServer::sendText(fd, fits);
            LoopbackServer::sendText(fd, past);
            LoopbackServer::waitForClose(fd);
        });
        CaptureCout out;
        JsonConnection conn;
        // Only a safety net: moving megabytes through a sanitised build on a busy machine can
        // stall for seconds between reads.
        conn.receiveTimeoutMs = 60000;
        ASSERT_TRUE(conn.connect(server.address(), 0));
        out.take();
        const Json::Value value = conn.receive();
        ASSERT_TRUE(value.isString());
        EXPECT_EQ(value.asString().size(), JsonConnection::kMaxLineBytes - 2);

        EXPECT_TRUE(conn.receive().isNull());
        EXPECT_FALSE(conn.isConnected());
        EXPECT_EQ(out.take(), "line from " + server.address() +
                                  " longer than 4194304 bytes, closing connection\n"
                                  "disconnected from server\n");
    }
}

// Lines a hostile server may send: each is refused with its reason and the first 256 bytes of
// the line in the log, and the connection goes on to the next, well-formed line.
TEST(JsonConnection, HostileLinesAreReportedInShortAndTheNextLineIsReceived) {
    struct Case {
        std::string line;
        std::string reason;
    };
    std::string manyValues = "[0";
    for (std::size_t i = 0; i < (std::size_t(1) << 18); ++i)
        manyValues += ",0";
    manyValues += "]";
    const std::vector<Case> cases = {
        {std::string(1001, '['), "nesting deeper than 32 levels"},
        {manyValues, "more than 262144 values"},
        {std::string(100000, 'z'), "* Line 1, Column 1"},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](int fd) {
            LoopbackServer::sendText(fd, c.line + "\n{\"ok\":true}\n");
            LoopbackServer::waitForClose(fd);
        });
        CaptureCout out;
        JsonConnection conn;
        conn.receiveTimeoutMs = 10000;
        ASSERT_TRUE(conn.connect(server.address(), 0));
        out.take();
        EXPECT_EQ(conn.receive(), parse("{\"ok\":true}")) << c.reason;
        EXPECT_TRUE(conn.isConnected());
        const std::string text = out.take();
        EXPECT_THAT(text, testing::StartsWith(c.reason));
        EXPECT_THAT(text, testing::EndsWith(": " + c.line.substr(0, 256) + "... (" +
                                            std::to_string(c.line.size()) + " bytes)\n"));
        EXPECT_LT(text.size(), 400u);
    }
}

TEST(JsonConnection, SilentPeerHitsTheReceiveTimeOut) {
    LoopbackServer server([](int fd) { LoopbackServer::waitForClose(fd); });
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 150;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    out.take();
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(out.take(), "no data from " + server.address() +
                              " for 150 ms, closing connection\ndisconnected from server\n");
}

TEST(JsonConnection, InitWinsockSucceeds) {
    EXPECT_TRUE(initWinsock());
}

}  // namespace

namespace json_connection_reset {

// The peer reads one line, then resets the connection (no orderly close).
void readOneLineAndReset(int fd) {
    LoopbackServer::readLine(fd);
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
}

// Sends until a send fails; false when none failed within the bound.
bool sendUntilRefused(JsonConnection& conn) {
    for (int i = 0; i < 500; ++i) {
        if (!conn.send(parse("{\"method\":\"progress\",\"params\":" + std::to_string(i) + "}")))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace json_connection_reset

// A failed send leaves the connection unusable at once, but the owning thread closes it:
// its next receive gives null and says so once.
TEST(JsonConnection, AFailedSendLeavesTheCloseToTheOwner) {
    LoopbackServer server(json_connection_reset::readOneLineAndReset);
    CaptureCout out;
    JsonConnection conn;
    conn.receiveTimeoutMs = 3000;
    ASSERT_TRUE(conn.connect(server.address(), 0));
    out.take();
    ASSERT_TRUE(json_connection_reset::sendUntilRefused(conn));
    EXPECT_FALSE(conn.isConnected());
    EXPECT_FALSE(conn.send(parse("[1]")));
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_EQ(out.take(), "disconnected from server\n");
    EXPECT_TRUE(conn.receive().isNull());
    EXPECT_EQ(out.take(), "");
}

// As on a processing node: one thread waits in receive while another reports progress, and
// the peer goes away. Both sides end, the receiving thread alone closes and reports.
TEST(JsonConnection, SendingWhileAnotherThreadReceivesEndsCleanlyWhenThePeerGoes) {
    for (int round = 0; round < 20; ++round) {
        LoopbackServer server(json_connection_reset::readOneLineAndReset);
        CaptureCout out;
        JsonConnection conn;
        conn.receiveTimeoutMs = 5000;
        ASSERT_TRUE(conn.connect(server.address(), 0));
        out.take();
        Json::Value received(Json::objectValue);
        std::thread receiver([&] { received = conn.receive(); });
        const bool refused = json_connection_reset::sendUntilRefused(conn);
        receiver.join();
        EXPECT_TRUE(refused);
        EXPECT_TRUE(received.isNull());
        EXPECT_FALSE(conn.isConnected());
        EXPECT_EQ(out.take(), "disconnected from server\n");
    }
}
