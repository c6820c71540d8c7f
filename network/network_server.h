// A TCP server whose connections carry one compact JSON value per line: a thread that accepts
// connections and one session thread per connection, which cuts the stream into lines, parses
// each and hands it to the derived server's hooks.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/json_connection.h"
#include "foundation/threads.h"

struct addrinfo;

// Starts the platform's socket library; POSIX sockets need none, so always true.
bool initSockets();

namespace network {

// Splits an address as splitHostPort does: "host:port", "host", an IPv6 literal ("::1") or a
// bracketed one with a port ("[::1]:5841").
void splitAddress(const std::string& address, int defaultPort, std::string& host, int& port);

// Waits until the socket has data (or an error to report); false when timeoutMs passed first.
bool waitForData(int fd, int timeoutMs);

// The accept loop's wait after the failures-th failed accept in a row (failures from 1): 10 ms,
// doubling with each further failure, at most 1 s. Short enough that connections are served soon
// after the cause (a full descriptor table, EMFILE) is gone; long enough that a lasting cause
// neither spins a core nor floods the log (one line a second at the cap).
constexpr int kAcceptRetryFirstMs = 10;
constexpr int kAcceptRetryMaxMs = 1000;
int acceptRetryDelayMs(int failures);

// The peer's numeric address and port as a log shows them: "127.0.0.1:5841", "[::1]:5841".
std::string formatPeer(const std::string& host, const std::string& port);

}  // namespace network

class NetworkServer : public Thread {
public:
    class Session : public Thread {
    public:
        Session(int socket, NetworkServer* server, const std::string& peer);
        ~Session() override;

        // The receive loop: onConnect, onMessage per parsed line in arrival order, onDisconnect
        // once after the socket is closed; then the session deletes itself. It also writes out
        // what send queued while the socket was full. A peer that reset or closed its
        // connection, or whose socket refused a write, ends the loop at once: the lines it sent
        // and not yet answered are dropped, since no reply would reach it.
        void run() override;
        // Queues one message as one line and writes what the socket takes at once; never waits
        // for the peer. The rest goes out from the session's loop. False, with nothing queued,
        // for an empty value (null, [] or {}), for a closed session, and when the queue would
        // pass the server's maxQueuedBytes: the connection is then ended, since a peer that
        // reads nothing must not hold the server's memory or its callers. Safe from any thread:
        // messages never interleave.
        bool send(const Json::Value& value);
        // Bytes queued and not yet taken by the socket.
        std::size_t queuedBytes();
        // The peer has greeted as the server's protocol asks (NetworkServer::helloTimeoutMs):
        // the hello deadline no longer applies and it no longer counts as waiting.
        void markGreeted();

        const std::string& peer() const { return peer_; }
        // The peer's numeric address alone ("127.0.0.1", "::1").
        const std::string& host() const { return host_; }
        // Work the derived server keeps for this peer (a batch the client made): while the flag
        // is alive and set, the connection does not give way when descriptors run short. Safe
        // from any thread.
        void holdWork(std::weak_ptr<const std::atomic<bool>> open);
        // Ends the connection from this side: the receive loop then ends as if the peer had
        // closed. Safe from any thread while the session runs.
        void shutdown();

        // Creates a session on the heap for a connection NetworkServer::admit counted, and
        // starts its thread; the session deletes itself when its loop ends, but never before
        // this returned. host is the numeric address alone (the per-address count's key).
        // A thread that cannot start (no memory, a thread limit) closes the connection at once
        // and counts no session; false then.
        static bool launch(int socket, NetworkServer* server, const std::string& peer,
                           const std::string& host);

        // What the receive loop does with one line (without its line feed): parses it
        // (json_line::parse: nesting, value count, the library's exceptions) and calls
        // onMessage, or for a refused line logs the reason with the line's first
        // json_line::kLoggedBytes bytes and calls onParseError. An exception leaving either
        // hook is reported and ends that line only. Public for the fuzz target and tests.
        void handleLine(const char* data, std::size_t length);

    private:
        // The server counts, bounds and cuts off its sessions.
        friend class NetworkServer;
        // Held by launch while the thread is being started.
        std::mutex startMutex_;

        // Writes queued bytes until the socket would block; sendMutex_ held. False when the
        // connection failed.
        bool flushLocked();
        // What the loop waits for next; false when the connection is to end.
        bool waitForEvents(bool& readable, bool receiving);
        // Ends the connection of a peer whose queue is over a bound: logged once, the queue
        // freed at once; later sends fail without a word. sendMutex_ held.
        void cutOffLocked(const std::string& reason);
        // Brings queued_ and the server's total in line with the bytes queued; sendMutex_ held.
        void accountQueuedLocked();
        // Frees the queue's buffer; sendMutex_ held.
        void dropQueueLocked();

        int socket_;
        NetworkServer* server_;
        std::string peer_;
        std::mutex sendMutex_;
        // Bytes queued by send, from outgoingStart_ on; the loop writes them when the socket
        // takes more.
        std::string outgoing_;
        std::size_t outgoingStart_ = 0;
        // When the socket last took bytes while some were queued.
        std::chrono::steady_clock::time_point lastDrain_;
        // Wakes the loop's poll when send left bytes queued (an eventfd; -1 without one).
        int wake_ = -1;
        std::chrono::steady_clock::time_point lastReceive_;
        // Set by send's bounds: the connection is ending and takes nothing more. Written under
        // sendMutex_.
        std::atomic<bool> cutOff_{false};
        // Set when a write to the socket failed (the peer reset or closed it): nothing sent
        // from then on reaches the peer, so the lines it sent and no reply answered are
        // dropped.
        std::atomic<bool> sendFailed_{false};
        // Bytes queued, readable without sendMutex_ (for choosing whom to cut off).
        std::atomic<std::size_t> queued_{0};
        // The host alone, numeric; the key of the server's per-address count.
        std::string host_;
        std::chrono::steady_clock::time_point connected_;
        // Counted among the connections waiting for their hello until markGreeted.
        std::atomic<bool> awaitingHello_{false};
        // When the last whole line came (its connect before any), in steady-clock ticks.
        std::atomic<std::chrono::steady_clock::rep> lastLine_{0};
        // A whole line came.
        std::atomic<bool> spoke_{false};
        // A line of the peer is being handled (its request in progress).
        std::atomic<bool> handling_{false};
        // Bytes of the receive buffer, counted in the server's totalLineBytes.
        std::atomic<std::size_t> lineHeld_{0};
        // When the first byte of the unfinished line came; meaningful while one is held.
        std::chrono::steady_clock::time_point lineStarted_;
        bool lineOpen_ = false;
        // lineStarted_ in steady-clock ticks while a line is open, else 0: read by the thread
        // that chooses whose line goes when the total is passed.
        std::atomic<std::chrono::steady_clock::rep> lineOpenSince_{0};
        // Set when another thread chose this session to close (for the line total or an
        // eviction): the reason is logged by the chooser, and it is not chosen again. Written
        // under the server's sessionsMutex_ (NetworkServer::markClosingLocked).
        std::atomic<bool> closing_{false};
        // Chosen to close while it waited for its hello: still counted in pending_ until it
        // ends, but no longer among those the bound on waiting connections counts.
        bool closingPending_ = false;
        // How readily the session gives way to a newcomer: 0 never (a greeted node, a client at
        // work, one already closing), 1 idle past evictIdleAfterMs, 2 no whole line yet or no
        // hello. sessionsMutex_ held.
        int giveWayRank(std::chrono::steady_clock::time_point now) const;
        // Nothing of the peer's is in progress: no request being handled, no reply waiting to
        // reach it, no work held (holdWork), and it is no greeted node (a server that asks a
        // hello). Such a connection may give way while descriptors run short, however often it
        // speaks. sessionsMutex_ held.
        bool holdsNothing() const;
        // Nothing in progress but open work (holdWork): no request being handled, no reply
        // waiting, no greeted node. Such a connection gives way only when no connection that
        // holds nothing can, its batch staying with the queue. sessionsMutex_ held.
        bool holdsOnlyWork() const;
        // The walk both share: empty when something besides work is in progress, else whether
        // open work is held.
        std::optional<bool> holdsOpenWorkAlone() const;
        // Served and quiet: it spoke, no request of it is in progress, no line of it is open,
        // nothing waits to reach it, and its last line came evictServedAfterMs ago or more.
        bool servedAndQuiet(std::chrono::steady_clock::time_point now) const;
        // Since when the session is idle: its last whole line, or its connect.
        std::chrono::steady_clock::time_point idleSince() const;
        // Brings lineHeld_ and the server's total in line with the bytes of the unfinished line.
        void accountLineBytes(std::size_t held);
        // What holdWork was given; a leaf lock, taken under the server's sessionsMutex_.
        mutable std::mutex workMutex_;
        mutable std::vector<std::weak_ptr<const std::atomic<bool>>> work_;
    };

    NetworkServer();
    // Closes the listening socket; the accept loop must have ended (stop, then wait).
    ~NetworkServer() override;

    // Binds a listening socket on every address of the host in address (as network::splitAddress
    // reads it, defaultPort when the text has no port), all on one port (the system's choice for
    // port 0). The server is reached at the host's addresses, from other machines too; with no
    // host it binds the IPv4 and IPv6 loopback addresses only and says so. The sockets reuse
    // addresses, so a restart binds at once. Prints the resolver's error text or "Could not
    // connect" and returns false on failure, a port taken on any address included. Listens from
    // then on (the system's largest backlog, so that a burst of connects waits for no retry); a failure to
    // listen prints the system's report prefixed "listen" and returns false.
    bool bind(const std::string& address, int defaultPort);
    // The accept loop; returns at once when not bound, and once stop was called. A failed
    // accept (EMFILE and the like) is reported and retried after network::acceptRetryDelayMs,
    // so the server goes on serving once the cause is gone.
    void run() override;
    // Ends the accept loop (accepting then fails, and a retry wait ends early); the sessions go
    // on.
    void stop();
    // Accepts that failed since the server was made, retried or not.
    int acceptFailures() const { return acceptFailures_.load(); }
    // Blocks until every session has ended (its onDisconnect has returned), so that the server
    // may go away; the peers must have closed or must close their ends.
    void waitForSessions();

    // Hooks, each called on the session's own thread; the base does nothing. onDisconnect is
    // where a derived server drops its references to the session. An exception leaving
    // onMessage is reported and ends that message only.
    virtual void onConnect(Session* session);
    virtual void onDisconnect(Session* session);
    virtual void onMessage(Session* session, const Json::Value& message);
    // A line that is no JSON, after it was reported; the base drops it.
    virtual void onParseError(Session* session);

    // The bound host, ":" and port as given (port 0 when the system chose it); empty until bound.
    const std::string& address() const { return address_; }
    // The port the socket is bound to (the system's choice for port 0); 0 when not bound.
    int localPort() const;
    // The first listening socket, -1 when not bound.
    int socket() const { return socket_; }
    // Every listening socket, one per bound address.
    const std::vector<int>& sockets() const { return sockets_; }

    // Prints every received and sent line when set.
    bool verbose = false;
    // A line longer than this (without its line feed) drops the peer: 4 MiB, for the reasons
    // JsonConnection::kMaxLineBytes gives. A session's buffer grows by reads of 4 KiB and never
    // past this bound plus one read.
    std::size_t maxLineBytes = JsonConnection::kMaxLineBytes;
    // A peer that has sent no whole line for this long (since it connected or since its last
    // line) is dropped, however many bytes of an unfinished one trickle in; 0 waits for ever
    // (dead peers are still noticed through the keep-alive probes).
    std::atomic<int> idleTimeoutMs{0};
    // The most all sessions of the server hold in lines not yet ended, counted in bytes: 64 MiB,
    // sixteen lines at their own bound, where the largest request real clients send (a
    // createBatch at its scope bound) is about 1 MiB. A read that takes the total past it ends
    // the connection whose unfinished line has been open the longest (itself, or another), so
    // that peers which start lines and never end them cannot take the server's memory, however
    // many connect, nor take the total from a client that sends its line without pause.
    static constexpr std::size_t kDefaultMaxTotalLineBytes = std::size_t(64) << 20;
    std::atomic<std::size_t> maxTotalLineBytes{kDefaultMaxTotalLineBytes};
    // A line must end this long after its first byte came, else the peer is dropped: 30 s,
    // where a whole line of real peers comes in one write. 0 waits for ever.
    static constexpr int kDefaultLineTimeoutMs = 30000;
    std::atomic<int> lineTimeoutMs{kDefaultLineTimeoutMs};
    // Bytes all sessions hold for lines not yet ended (their receive buffers).
    std::size_t totalLineBytes() const { return totalLine_.load(); }
    // When a connection from an address that has maxSessionsPerAddress would be refused, a
    // connection of that address is closed instead: of those that never sent a whole line, or
    // sent none for at least this long, the one idle the longest (since its last line, or its
    // connect). Idle peers then cannot keep a polite client of their address out, while clients
    // in use, which ask at least every few seconds, are never chosen; with none to choose the
    // newcomer is refused. 0 always refuses it; the control server sets it.
    std::atomic<int> evictIdleAfterMs{0};
    // Also, for that newcomer, a connection that has had its answers and is quiet (no request in
    // progress, no line open, nothing queued) for at least this long gives way, still the one
    // idle the longest first: so that a crowd which holds the address's places and asks every
    // few seconds, taking each freed place at once, cannot keep a polite client of its address
    // out. The one that gave way was served, and a client at work, which asks again, is chosen
    // last. 0 does not look at it; the control server sets it.
    std::atomic<int> evictServedAfterMs{0};
    // Log lines of one kind that a peer can cause at will (refused lines, messages no state
    // accepts): at most one per this interval per kind and server, the next one with the
    // number left out in between. 0 logs every one (tests of a line's form).
    std::atomic<int> refusalLogIntervalMs{1000};
    // Prints line (without its line feed) under the limit above for kind, burst lines per
    // interval at most (the lines every connection writes once, as it comes and goes, take ten,
    // so that a few nodes connecting at once are each seen); kind names the caller's kind of
    // line and must outlive the server (a string literal).
    void logLimited(const char* kind, const std::string& line, std::size_t burst = 1);
    // The burst of the lines every connection writes once (accepted, closed for a bound).
    static constexpr std::size_t kConnectionLineBurst = 10;
    // The lines of one kind printed in an interval: at most a burst of them, the first after it
    // with the number held back. Not locked: its owner's lock guards it.
    struct LimitedLog {
        // Whether text is printed at now; when it is, the count held back since is appended to it.
        // An interval of 0 ms holds nothing back.
        bool admit(std::string& text, std::chrono::steady_clock::time_point now, int intervalMs,
                   std::size_t burst);

    private:
        // The start of the interval the printed lines are counted in.
        std::chrono::steady_clock::time_point windowStart;
        std::size_t inWindow = 0;
        std::size_t unlogged = 0;
    };
    // The most a session queues for a peer that does not read: 16 MiB, four of the longest
    // lines, so that a burst of replies or a large "run" to a busy peer fits, while a stopped
    // peer costs the server no more than that. A send past it ends the connection.
    static constexpr std::size_t kDefaultMaxQueuedBytes = 16u << 20;
    std::size_t maxQueuedBytes = kDefaultMaxQueuedBytes;
    // A peer whose socket takes none of the queued bytes for this long is dropped: 20 s, far
    // beyond a loaded machine's stalls, and well inside the item time-out, so a stopped node's
    // connection is gone (and its item with another node) no later than the silence check
    // would take it.
    static constexpr int kDefaultSendStallMs = 20000;
    std::atomic<int> sendStallMs{kDefaultSendStallMs};
    // The most all sessions of the server queue together: 128 MiB, eight connections at their
    // own bound. A send that would pass it ends its own connection when that holds more than
    // its share (the bound over the sessions), else the connection holding the most: a few
    // clients that never read cannot take the memory of the server's process.
    static constexpr std::size_t kDefaultMaxTotalQueuedBytes = std::size_t(128) << 20;
    std::atomic<std::size_t> maxTotalQueuedBytes{kDefaultMaxTotalQueuedBytes};
    // Bytes queued by all sessions of this server.
    std::size_t totalQueuedBytes() const { return totalQueued_.load(); }

    // A connection that has not greeted (Session::markGreeted) this long after it was accepted
    // is closed; 0 asks no greeting. The dispatch server sets it (its "hello").
    std::atomic<int> helloTimeoutMs{0};
    // With helloTimeoutMs set, at most this many connections wait for their greeting; a new one
    // past it is refused at once, so that silent peers hold a bounded number of threads.
    static constexpr std::size_t kDefaultMaxPendingSessions = 128;
    std::atomic<std::size_t> maxPendingSessions{kDefaultMaxPendingSessions};
    // Connections from one address at most; more are refused at once. Nodes and clients of one
    // machine share its address: 256 leave room for any farm's machines many times over.
    static constexpr std::size_t kDefaultMaxSessionsPerAddress = 256;
    std::atomic<std::size_t> maxSessionsPerAddress{kDefaultMaxSessionsPerAddress};
    // A new connection is refused while fewer descriptors than this would stay free (below the
    // process's limit), so that a flood of peers leaves the other server and the process's
    // own files room; the default is a sixteenth of the limit, between 8 and 128. The dispatch
    // server keeps twice that, so that the control port still answers when peers of the
    // dispatch port took all they may.
    std::atomic<std::size_t> descriptorReserve;
    // The connections holding a batch an address keeps however short descriptors run.
    static constexpr std::size_t kKeptWorkSessionsPerAddress = 4;
    // When descriptors run short (fewer than descriptorReserve would stay free), a connection
    // of any server of the process gives way to the newcomer: of those that hold nothing in
    // progress (Session::holdsNothing), one of the address that has the most of them, whatever
    // it sends; of that address one that never sent a whole line or never greeted first, else
    // the one idle the longest. Greeted nodes, requests being served and clients with a batch
    // of their own never. So however many addresses a crowd comes from and however often it
    // speaks, a node or a polite client still gets in. When none may, a connection that holds a
    // batch and nothing else in progress gives way, the longest idle of the address that has the
    // most of them past kKeptWorkSessionsPerAddress (the batch stays with the queue): a crowd of
    // batch owners keeps no node out. And a connection from the machine
    // itself (the window, the monitor) may take half the reserve when none can give way. Likewise, with
    // maxPendingSessions waiting for their hello, the oldest waiting connection of the address with the most
    // waiting gives way, so that peers that never greet cannot keep nodes out.
    // Connections refused by the bounds above since the server was made.
    std::size_t refusedConnections() const { return refused_.load(); }
    // Connections closed to make room for a newcomer (the per-address bound, descriptors, the
    // waiting bound) since the server was made.
    std::size_t evictedConnections() const { return evicted_.load(); }
    // Connections taken from the listening sockets since the server was made: admitted or
    // refused.
    std::size_t acceptedConnections() const { return accepted_.load(); }
    // Sessions waiting for their greeting.
    std::size_t pendingSessions() const { return pending_.load(); }
    // Sessions admitted and not yet ended.
    std::size_t liveSessions() const { return liveSessions_.load(); }

private:
    enum class BindResult { Bound, PortTaken, Failed };
    BindResult bindAll(const addrinfo* list, int port);
    void closeSockets();
    // Accepts one waiting connection on the listening socket; sets ended when the loop must end.
    void acceptOne(int listening, int& failures, bool& ended);
    void sessionEnded(Session* session);
    // Uncounts a connection admit counted (and, closing, one chosen to close); the Locked form
    // with sessionsMutex_ held.
    void forget(const std::string& host, bool awaitingHello);
    void forgetLocked(const std::string& host, bool awaitingHello, bool closing);
    enum class Refusal { None, Descriptors, Pending, Address, Count };
    // Why a new connection from host is refused, and of which kind; empty when it is taken
    // (and then counted).
    std::string admit(const std::string& host, Refusal& kind);
    // Logs a refusal, at most one line a second of each kind, with the number refused in
    // between.
    void logRefusal(Refusal kind, const std::string& peer, const std::string& reason);
    // Cuts off the session holding the most queued bytes, other than except.
    void shedLargest(const Session* except);
    // With the line total over its bound: closes the session whose unfinished line has been open
    // the longest (of two as old, the one holding more); true when that is self (whose loop then
    // ends).
    bool shedLongestLine(Session* self);
    // Closes host's session idle the longest, when evictIdleAfterMs allows; sessionsMutex_ held.
    // True when one was closed.
    bool evictIdleLocked(const std::string& host);
    // Closes the oldest connection waiting for its hello from the address with the most such
    // connections; sessionsMutex_ held. True when one was closed.
    bool evictPendingLocked();
    // Marks session as chosen to close and shuts its socket down; sessionsMutex_ held.
    void markClosingLocked(Session* session);
    // Before an accepted connection is admitted: connections give way while descriptors run
    // short, and the accept waits (at most a few seconds, less when stopped) for those closing to
    // give theirs back.
    void makeRoomForAccepted();
    // Descriptors missing for one more session below descriptorReserve (half of it for the
    // machine's own connections), those of sessions already closing counted as free (up to
    // half the reserve); 0 when there is room.
    std::size_t descriptorShortfall(bool local = false) const;
    // Of an address, the sessions that may give way: how many, and the one that gives way first
    // (one that never spoke or greeted, else the one idle the longest) with its server.
    struct GiveWay {
        std::size_t count = 0;
        NetworkServer* server = nullptr;
        Session* session = nullptr;
        bool silent = false;
    };
    // Adds this server's sessions that may give way to byAddress: those that hold nothing in
    // progress, or (withWork) those that hold only work. sessionsMutex_ held.
    void collectGiveWayLocked(std::map<std::string, GiveWay>& byAddress, bool withWork);
    // Closes the connection of any server of the process that gives way first, for a newcomer
    // of newcomerServer while descriptors run short; true when one was closed.
    static bool makeRoomForNewcomer(NetworkServer* newcomerServer, const std::string& why);

    std::vector<int> sockets_;
    int socket_ = -1;
    std::string address_;
    std::atomic<int> acceptFailures_{0};
    // Set by stop; wakes the accept loop's retry wait.
    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::mutex sessionsMutex_;
    std::condition_variable sessionsChanged_;
    std::size_t sessions_ = 0;
    std::set<Session*> sessionList_;
    std::map<std::string, std::size_t> perAddress_;
    std::atomic<std::size_t> liveSessions_{0};
    std::atomic<std::size_t> totalQueued_{0};
    std::atomic<std::size_t> totalLine_{0};
    std::atomic<std::size_t> pending_{0};
    std::atomic<std::size_t> refused_{0};
    std::atomic<std::size_t> evicted_{0};
    std::atomic<std::size_t> accepted_{0};
    // Sessions chosen to close while they waited for their hello, not yet ended.
    std::atomic<std::size_t> closingPending_{0};
    // Descriptors open when the accept loop started, its listening sockets included.
    std::size_t baseDescriptors_ = 0;
    std::mutex refusalMutex_;
    std::chrono::steady_clock::time_point lastRefusalLog_[static_cast<int>(Refusal::Count)] = {};
    std::size_t refusalsUnlogged_[static_cast<int>(Refusal::Count)] = {};
    std::map<std::string, LimitedLog> limitedLogs_;
};
