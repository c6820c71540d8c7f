// The JSON line connection: a blocking TCP client that carries one compact JSON value per line,
// and the socket start-up of the process.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Starts the socket library once per process. POSIX sockets need no start-up, so
// this always succeeds; owners still call it before they connect.
bool initWinsock();

// Splits a peer address into host and port. "host:port" splits at its one colon; a text with
// more colons is an IPv6 literal without a port ("::1"), and brackets give one with a port
// ("[::1]:5841", "[::1]"). Without a port the port is defaultPort. The port is read like atoi
// (leading digits, 0 without any), clamped instead of overflowing.
void splitHostPort(const std::string& address, int defaultPort, std::string& host, int& port);
// The address as splitHostPort reads it, for a log line: host and port always, an empty host as
// "localhost" (the computer the resolver then picks), an IPv6 literal in brackets ("[::1]:5841").
std::string displayAddress(const std::string& address, int defaultPort);

// Client end of a TCP connection carrying one compact JSON value per line.
//
// Every operation blocks the calling thread. One thread owns the connection (connect,
// receive, disconnect); other threads may send meanwhile, one at a time (a node's job
// reports progress while its loop waits for the next message). Failures never throw:
// they show as a false or null result and a line on standard output, and leave the
// connection unusable (isConnected() false).
class JsonConnection {
public:
    // A received line (without its line feed) may hold at most this many bytes, 4 MiB; a
    // longer one closes the connection, so a peer cannot grow the buffer unbounded. The
    // largest real message, a createBatch at the control server's bound of 16,384 frame
    // scopes (a [chunk, frame] pair takes at most 24 bytes) with its task parameters, stays
    // under 1 MiB, as do the node's "run" lines and the control replies; 4 MiB leave four
    // times that. The buffer grows by reads of 4 KiB and never past this bound plus one read,
    // so each connection holds at most about 4 MiB for it, and the parse of a line is bounded
    // by json_line::kMaxValues.
    static constexpr std::size_t kMaxLineBytes = std::size_t(4) << 20;

    JsonConnection();
    virtual ~JsonConnection();
    JsonConnection(const JsonConnection&) = delete;
    JsonConnection& operator=(const JsonConnection&) = delete;

    // Connects to address, a host or host and port as splitHostPort reads them; a port in
    // the address replaces the port argument. Disconnects first when connected. Keep-alive
    // probes start after 60 s of silence, then every 5 s.
    bool connect(const std::string& address, int port);
    void disconnect();
    bool isConnected() const { return socket_.load() != -1 && !broken_.load(); }

    // Sends the value as one line; false, with nothing sent, for a null value or an
    // array or object without members. A failed send shuts the socket down, which wakes
    // a receive() waiting on another thread; the owning thread closes it there (or in
    // disconnect()), so a sender never touches what the receiver is using.
    bool send(const Json::Value& value);

    // The next value, or the null value when the connection is lost (after it has
    // disconnected). Complete lines received before a failed send are still given. Lines that do not parse,
    // or that json_line::parse refuses (nesting, value count), are reported with their first
    // json_line::kLoggedBytes bytes and skipped. A JSON null line also gives the null value, with the
    // connection still open.
    Json::Value receive();

    // Logs every sent value and every received line when set.
    bool verbose = false;

    // Limit on establishing the TCP connection to one address, in milliseconds.
    int connectTimeoutMs = 10000;

    // Limit on waiting for data in receive(), in milliseconds; 0 waits for ever.
    // The default waits for ever because a processing node sits in receive() for
    // hours between jobs, and during a job, without the server sending anything; a
    // dead peer is still noticed through the keep-alive probes, which fail the read
    // after about 105 s (60 s idle plus the system's 9 probes 5 s apart). Clients
    // that expect a prompt reply may set a limit; when it passes, the connection is
    // closed and receive() returns the null value.
    int receiveTimeoutMs = 0;

private:
    // Waits until the socket is readable; false (after reporting) when the time-out
    // passed or polling failed.
    bool waitReadable();

    // Closes the socket: shutdown first, so that a sender blocked in send() returns,
    // then close under the send lock, so that no send can use a closed (or reused)
    // descriptor.
    void closeSocket();

    std::atomic<int> socket_{-1};
    // Set by a failed send; the socket stays open until its owner closes it.
    std::atomic<bool> broken_{false};
    std::mutex sendMutex_;
    std::string peerName_;
    std::vector<char> buffer_;
    // Bytes at the front of buffer_ already searched for a line feed.
    std::size_t scanned_ = 0;
};
