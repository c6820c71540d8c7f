#include "network/network_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/json_line.h"
#include "network/memory_release.h"

namespace {

void reportSessionThread(const char* line);

constexpr std::size_t kReadBlock = 4096;
// A drained send queue keeps a buffer of up to this much for the next lines.
constexpr std::size_t kKeptQueueBytes = 64 << 10;
// A receive buffer left with fewer bytes than this after its lines were handled shrinks back to
// what it holds plus one read, so that a long line's memory does not stay with an idle peer.
constexpr std::size_t kKeptLineBytes = 64 << 10;
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 5;

void enableServerKeepAlive(int fd) {
    // A socket without keep-alive still works; the results are ignored.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(kKeepAliveIdleSeconds));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof(kKeepAliveIntervalSeconds));
}

// The compact one-line form of a value, with its line feed.
std::string compactLine(const Json::Value& value) {
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        // A comment carried by a value would be written with its line breaks.
        b["commentStyle"] = "None";
        return b;
    }();
    return Json::writeString(builder, value) + "\n";
}

}  // namespace

bool initSockets() {
    return true;
}

namespace network {

void splitAddress(const std::string& address, int defaultPort, std::string& host, int& port) {
    splitHostPort(address, defaultPort, host, port);
}

// Polls for readable data, resuming after signals; false when the time-out passed first.
bool waitForData(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int rc =
            ::poll(&pfd, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (rc > 0)
            return true;
        if (rc == 0 || errno != EINTR)
            return rc != 0;
    }
}

std::string formatPeer(const std::string& host, const std::string& port) {
    if (host.find(':') != std::string::npos)
        return "[" + host + "]:" + port;
    return host + ":" + port;
}

int acceptRetryDelayMs(int failures) {
    int delay = kAcceptRetryFirstMs;
    for (int i = 1; i < failures && delay < kAcceptRetryMaxMs; ++i)
        delay *= 2;
    return std::min(delay, kAcceptRetryMaxMs);
}

}  // namespace network

namespace {

// Errors that say the listening socket itself is gone or no longer listens (stop shuts it down,
// after which accept fails with EINVAL): retrying cannot help. Every other error (a full
// descriptor table, no memory for buffers, a connection that went away before it was taken,
// the pending network errors Linux passes on from the new socket) is retried.
bool listeningSocketGone(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EFAULT;
}

}  // namespace

namespace {

// Descriptors every session holds: its socket and its wake-up eventfd.
constexpr std::size_t kSessionDescriptors = 2;
// The session descriptors of every server of the process (the low half) and, of those, the
// descriptors of sessions chosen to close and not yet ended (the high half), which are given
// back within moments. One word, so that a session that ends leaves both at once: read apart, a
// newcomer that looked between the two found a closing session's descriptors still in use yet
// no longer about to be free, and was refused for descriptors that were back already.
std::atomic<std::uint64_t> descriptorCounts{0};
constexpr int kClosingShift = 32;
constexpr std::uint64_t kClosingSession = std::uint64_t(kSessionDescriptors) << kClosingShift;

struct DescriptorCounts {
    std::size_t sessions;
    std::size_t closing;
};

DescriptorCounts descriptorCountsNow() {
    const std::uint64_t both = descriptorCounts.load();
    return {static_cast<std::size_t>(both & ((std::uint64_t(1) << kClosingShift) - 1)),
            static_cast<std::size_t>(both >> kClosingShift)};
}
// The most connections closed to make room for one newcomer: half the largest reserve (128 of a
// dispatch server) over each session's two descriptors.
constexpr int kMaxEvictionsPerAccept = 64;
// How long a newcomer waits at most for the descriptors of sessions that gave way.
constexpr int kGiveWayWaitMs = 5000;

// Every server of the process, for the newcomer that finds descriptors short: the connection
// that gives way may be another server's.
std::mutex& serversMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<NetworkServer*>& servers() {
    static std::set<NetworkServer*> all;
    return all;
}

std::size_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<int>::max();
    return static_cast<std::size_t>(limit.rlim_cur);
}

// The process's open descriptors; 0 when /proc cannot tell.
std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
        // The listing's own.
        if (count > 0)
            --count;
    }
    return count;
}

// The addresses the server's own machine connects from: its window and monitor.
bool isOwnMachine(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "::ffff:127.0.0.1";
}

}  // namespace

// ---- NetworkServer ----

NetworkServer::NetworkServer() : descriptorReserve(std::clamp<std::size_t>(descriptorLimit() / 16, 8, 128)) {
    std::lock_guard<std::mutex> guard(serversMutex());
    servers().insert(this);
}

NetworkServer::~NetworkServer() {
    {
        std::lock_guard<std::mutex> guard(serversMutex());
        servers().erase(this);
    }
    closeSockets();
}

void NetworkServer::closeSockets() {
    for (const int fd : sockets_)
        ::close(fd);
    sockets_.clear();
    socket_ = -1;
}

namespace {

void setPort(sockaddr* address, int port) {
    if (address->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(address)->sin_port = htons(static_cast<uint16_t>(port));
    else if (address->sa_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address)->sin6_port = htons(static_cast<uint16_t>(port));
}

int boundPort(int fd) {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

// A port the system chose on the first address may be taken on the next; a few fresh choices
// make that race harmless.
constexpr int kChosenPortAttempts = 8;

}  // namespace

// One listening socket per address the resolver gives (IPv4 and IPv6 loopback without a host),
// all on the same port. A port taken on any of them fails the whole bind: a server already runs
// there. An address the machine cannot bind (no IPv6) is skipped.
NetworkServer::BindResult NetworkServer::bindAll(const addrinfo* list, int port) {
    int chosen = port;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // A resolver may list an address twice; a second socket on it could not listen.
        bool listed = false;
        for (const addrinfo* before = list; before != entry && !listed; before = before->ai_next)
            listed = before->ai_addrlen == entry->ai_addrlen &&
                     std::memcmp(before->ai_addr, entry->ai_addr, entry->ai_addrlen) == 0;
        if (listed)
            continue;
        const int fd =
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol);
        if (fd < 0)
            continue;
        // A restart binds at once, without waiting out the last run's connections in TIME_WAIT.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        // The IPv4 address gets its own socket; a dual-stack one would take its port.
        if (entry->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, std::min<std::size_t>(entry->ai_addrlen, sizeof(address)));
        setPort(reinterpret_cast<sockaddr*>(&address), chosen);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), entry->ai_addrlen) == 0) {
            sockets_.push_back(fd);
            if (chosen == 0)
                chosen = boundPort(fd);
            continue;
        }
        const int bindError = errno;
        ::close(fd);
        if (bindError == EADDRINUSE) {
            closeSockets();
            return BindResult::PortTaken;
        }
    }
    if (sockets_.empty())
        return BindResult::Failed;
    socket_ = sockets_.front();
    return BindResult::Bound;
}

bool NetworkServer::bind(const std::string& address, int defaultPort) {
    std::string host;
    int port = 0;
    network::splitAddress(address, defaultPort, host, port);
    // The resolver would wrap a larger number onto another port.
    if (port < 0 || port > 65535) {
        std::cout << "Could not connect" << std::endl;
        return false;
    }
    const std::string portText = std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // No host and no passive flag: the resolver gives the loopback addresses only, so a server
    // started without a host is not reachable from other machines.
    if (host.empty())
        std::cout << "no host given: listening on the loopback interface only" << std::endl;
    addrinfo* list = nullptr;
    const int resolved =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list);
    if (resolved != 0) {
        std::cout << ::gai_strerror(resolved) << std::endl;
        return false;
    }
    BindResult result = bindAll(list, port);
    for (int attempt = 1; port == 0 && result == BindResult::PortTaken && attempt < kChosenPortAttempts;
         ++attempt)
        result = bindAll(list, port);
    ::freeaddrinfo(list);
    if (result != BindResult::Bound) {
        std::cout << "Could not connect" << std::endl;
        return false;
    }
    // Listening from the bind on, so that a client may connect as soon as bind returned; the
    // accept loop takes the connections waiting in the backlog.
    for (const int fd : sockets_) {
        if (::listen(fd, SOMAXCONN) != 0) {
            std::perror("listen");
            closeSockets();
            return false;
        }
    }
    address_ = host + ":" + portText;
    // Counted here, on the caller's thread: a count taken as the accept loop starts would race
    // with whatever the caller opens or closes meanwhile (the listing's own descriptor
    // included).
    {
        std::lock_guard<std::mutex> guard(sessionsMutex_);
        const std::size_t open = openDescriptors();
        const std::size_t ofSessions = descriptorCountsNow().sessions;
        baseDescriptors_ = open > ofSessions ? open - ofSessions : 0;
    }
    return true;
}

int NetworkServer::localPort() const {
    return socket_ == -1 ? 0 : boundPort(socket_);
}

void NetworkServer::stop() {
    {
        std::lock_guard<std::mutex> guard(stopMutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Shutting a listening socket down wakes its poll with a hang-up.
    for (const int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
}

void NetworkServer::acceptOne(int listening, int& failures, bool& ended) {
    sockaddr_storage remote{};
    socklen_t length = sizeof(remote);
    int fd;
    do {
        fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // The peer went away between the poll and the accept.
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        std::unique_lock<std::mutex> guard(stopMutex_);
        if (stopping_ || listeningSocketGone(error)) {
            errno = error;
            ended = true;
            return;
        }
        ++acceptFailures_;
        guard.unlock();
        // Other files of the process may have taken what the count left: a connection that
        // gives way frees a descriptor for the one waiting.
        if (error == EMFILE || error == ENFILE)
            makeRoomForNewcomer(this, "the process has no descriptor left");
        guard.lock();
        const int delay = network::acceptRetryDelayMs(++failures);
        std::cout << "accept failed " << error << " (" << std::strerror(error) << "), retrying in " << delay
                  << " ms" << std::endl;
        stopped_.wait_for(guard, std::chrono::milliseconds(delay), [this] { return stopping_; });
        return;
    }
    failures = 0;
    // Numeric forms only: a name lookup here would hold the next connect of a burst.
    char host[INET6_ADDRSTRLEN] = {};
    std::string port;
    if (remote.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&remote);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
        port = std::to_string(ntohs(in->sin_port));
    } else if (remote.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&remote);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof(host));
        port = std::to_string(ntohs(in6->sin6_port));
    }
    const std::string peer = host[0] ? network::formatPeer(host, port) : std::string();
    ++accepted_;
    makeRoomForAccepted();
    Refusal kind = Refusal::None;
    const std::string refusal = admit(host, kind);
    if (!refusal.empty()) {
        logRefusal(kind, peer.empty() ? std::string("unknown host") : peer, refusal);
        ::close(fd);
        return;
    }
    enableServerKeepAlive(fd);
    Session::launch(fd, this, peer, host);
}

void NetworkServer::makeRoomForAccepted() {
    const auto giveWay = [this] {
        // As many give way as the reserve asks (the dispatch server keeps twice the control
        // server's), but no more than the closing sessions may count for.
        for (int evicted = 0; evicted < kMaxEvictionsPerAccept; ++evicted) {
            const std::size_t shortBy = descriptorShortfall();
            if (shortBy == 0 || descriptorCountsNow().closing >= descriptorReserve.load() / 2 ||
                !makeRoomForNewcomer(this, "descriptors are running out (" + std::to_string(shortBy) +
                                               " short of the " + std::to_string(descriptorReserve.load()) +
                                               " kept in reserve)"))
                break;
        }
    };
    giveWay();
    // Sessions that gave way end on their own threads, which a loaded machine may not have run
    // yet: the newcomer waits for their descriptors a bounded while instead of being refused for
    // descriptors that are about to come back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayWaitMs);
    std::unique_lock<std::mutex> guard(stopMutex_);
    while (!stopping_ && descriptorShortfall() > 0 && descriptorCountsNow().closing > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        stopped_.wait_for(guard, std::chrono::milliseconds(5), [this] { return stopping_; });
        guard.unlock();
        giveWay();
        guard.lock();
    }
}

std::size_t NetworkServer::descriptorShortfall(bool local) const {
    const DescriptorCounts counts = descriptorCountsNow();
    const std::size_t limit = descriptorLimit();
    // The new socket is open already; the session adds its eventfd.
    const std::size_t used = baseDescriptors_ + counts.sessions + kSessionDescriptors;
    const std::size_t reserve = local ? descriptorReserve.load() / 2 : descriptorReserve.load();
    // Closing sessions give theirs back within moments; counting them as free lets a newcomer
    // take the place of the one that gave way, but never more than half the reserve deep.
    const std::size_t soon = std::min(counts.closing, reserve / 2);
    const std::size_t needed = used - std::min(used, soon) + reserve;
    return needed > limit ? needed - limit : 0;
}

std::string NetworkServer::admit(const std::string& host, Refusal& kind) {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    const std::size_t limit = descriptorLimit();
    const std::size_t used = baseDescriptors_ + descriptorCountsNow().sessions + kSessionDescriptors;
    // Waiting connections chosen to close no longer count; those still closing are bounded at
    // the bound again, so that a flood of them holds a bounded number of threads.
    const auto waiting = [this] {
        return pending_.load() - std::min(pending_.load(), closingPending_.load());
    };
    std::string refusal;
    if (descriptorShortfall(isOwnMachine(host)) > 0) {
        kind = Refusal::Descriptors;
        refusal = "descriptors running out (" + std::to_string(used) + " of " + std::to_string(limit) +
                  " in use, " + std::to_string(descriptorReserve.load()) + " kept in reserve)";
    } else if (helloTimeoutMs.load() > 0 && (pending_.load() >= 2 * maxPendingSessions.load() ||
                                             (waiting() >= maxPendingSessions && !evictPendingLocked()))) {
        kind = Refusal::Pending;
        refusal = std::to_string(pending_.load()) + " connections wait for their hello (at most " +
                  std::to_string(maxPendingSessions.load()) + ")";
    } else if (perAddress_[host] >= maxSessionsPerAddress && !evictIdleLocked(host)) {
        kind = Refusal::Address;
        refusal = std::to_string(perAddress_[host]) + " connections from its address (at most " +
                  std::to_string(maxSessionsPerAddress.load()) + ")";
    }
    if (!refusal.empty()) {
        if (perAddress_[host] == 0)
            perAddress_.erase(host);
        ++refused_;
        return refusal;
    }
    ++perAddress_[host];
    ++sessions_;
    ++liveSessions_;
    descriptorCounts += kSessionDescriptors;
    if (helloTimeoutMs.load() > 0)
        ++pending_;
    return refusal;
}

std::chrono::steady_clock::time_point NetworkServer::Session::idleSince() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastLine_.load()));
}

int NetworkServer::Session::giveWayRank(std::chrono::steady_clock::time_point now) const {
    if (closing_.load())
        return 0;
    // A connection that never sent a whole line is no client at work (a client asks as soon as
    // it has connected), nor is one that has not greeted a server that asks it to.
    if (!spoke_.load() || awaitingHello_.load())
        return 2;
    const int after = server_->evictIdleAfterMs.load();
    return after > 0 && now - idleSince() >= std::chrono::milliseconds(after) ? 1 : 0;
}

bool NetworkServer::Session::servedAndQuiet(std::chrono::steady_clock::time_point now) const {
    const int after = server_->evictServedAfterMs.load();
    return after > 0 && !closing_.load() && spoke_.load() && !awaitingHello_.load() && !handling_.load() &&
           lineOpenSince_.load() == 0 && queued_.load() == 0 &&
           now - idleSince() >= std::chrono::milliseconds(after);
}

void NetworkServer::markClosingLocked(Session* session) {
    session->closing_ = true;
    descriptorCounts += kClosingSession;
    if (session->awaitingHello_.load()) {
        session->closingPending_ = true;
        ++closingPending_;
    }
    std::lock_guard<std::mutex> sendGuard(session->sendMutex_);
    if (session->socket_ != -1)
        ::shutdown(session->socket_, SHUT_RDWR);
}

bool NetworkServer::evictIdleLocked(const std::string& host) {
    if (evictIdleAfterMs.load() <= 0 && evictServedAfterMs.load() <= 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    Session* idlest = nullptr;
    for (Session* session : sessionList_) {
        if (session->host_ != host || (session->giveWayRank(now) == 0 && !session->servedAndQuiet(now)))
            continue;
        if (!idlest || session->idleSince() < idlest->idleSince())
            idlest = session;
    }
    if (!idlest)
        return false;
    const auto idle = now - idlest->idleSince();
    markClosingLocked(idlest);
    ++evicted_;
    logLimited("idle connection closed",
               "closing connection from " + idlest->peer_ + ": no request " +
                   (idlest->spoke_.load() ? "for " : "since it connected ") +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count()) +
                   " ms ago, and a new connection from its address came past the " +
                   std::to_string(maxSessionsPerAddress.load()) + " it may have");
    return true;
}

bool NetworkServer::evictPendingLocked() {
    // Waiting, not closing, per address: the crowd gives way first, so that a node of an
    // address of its own is the last a flood of silent peers could push out.
    std::map<std::string, std::size_t> waiting;
    for (const Session* session : sessionList_)
        if (session->awaitingHello_.load() && !session->closing_.load())
            ++waiting[session->host_];
    std::size_t most = 0;
    for (const auto& [host, count] : waiting)
        most = std::max(most, count);
    Session* oldest = nullptr;
    for (Session* session : sessionList_) {
        if (!session->awaitingHello_.load() || session->closing_.load() || waiting[session->host_] != most)
            continue;
        if (!oldest || session->connected_ < oldest->connected_)
            oldest = session;
    }
    if (!oldest)
        return false;
    const auto waited = std::chrono::steady_clock::now() - oldest->connected_;
    markClosingLocked(oldest);
    ++evicted_;
    logLimited("waiting connection closed",
               "closing connection from " + oldest->peer_ + ": no hello in " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
                   " ms, and a new connection came past the " + std::to_string(maxPendingSessions.load()) +
                   " that may wait for theirs");
    return true;
}

std::optional<bool> NetworkServer::Session::holdsOpenWorkAlone() const {
    if (closing_.load() || handling_.load() || queued_.load() > 0)
        return std::nullopt;
    // A greeted node is at work for the farm whether or not it has an item now.
    if (server_->helloTimeoutMs.load() > 0 && !awaitingHello_.load())
        return std::nullopt;
    std::lock_guard<std::mutex> guard(workMutex_);
    for (const auto& work : work_) {
        const auto open = work.lock();
        if (open && open->load())
            return true;
    }
    return false;
}

bool NetworkServer::Session::holdsNothing() const {
    const std::optional<bool> work = holdsOpenWorkAlone();
    return work && !*work;
}

bool NetworkServer::Session::holdsOnlyWork() const {
    const std::optional<bool> work = holdsOpenWorkAlone();
    return work && *work;
}

void NetworkServer::Session::holdWork(std::weak_ptr<const std::atomic<bool>> open) {
    std::lock_guard<std::mutex> guard(workMutex_);
    // What has closed is dropped, so the list holds no more than the peer's open work.
    work_.erase(std::remove_if(work_.begin(), work_.end(),
                               [](const std::weak_ptr<const std::atomic<bool>>& work) {
                                   const auto flag = work.lock();
                                   return !flag || !flag->load();
                               }),
                work_.end());
    work_.push_back(std::move(open));
}

void NetworkServer::collectGiveWayLocked(std::map<std::string, GiveWay>& byAddress, bool withWork) {
    for (Session* session : sessionList_) {
        if (!(withWork ? session->holdsOnlyWork() : session->holdsNothing()))
            continue;
        GiveWay& of = byAddress[session->host_];
        ++of.count;
        // One that never spoke or greeted is no client at work yet, nor a node; of two alike the
        // one idle the longest, the first server's (the newcomer's) on a tie.
        const bool silent = !session->spoke_.load() || session->awaitingHello_.load();
        if (!of.session || (silent && !of.silent) ||
            (silent == of.silent && session->idleSince() < of.session->idleSince())) {
            of.server = this;
            of.session = session;
            of.silent = silent;
        }
    }
}

bool NetworkServer::makeRoomForNewcomer(NetworkServer* newcomerServer, const std::string& why) {
    std::lock_guard<std::mutex> registry(serversMutex());
    const auto now = std::chrono::steady_clock::now();
    // Counted over every server: a crowd split over both ports is one crowd.
    std::vector<NetworkServer*> order{newcomerServer};
    for (NetworkServer* server : servers())
        if (server != newcomerServer)
            order.push_back(server);
    // Every server's sessions held from the count to the close (the registry lock keeps a second
    // newcomer from taking them in another order): counted one server at a time, a session that
    // ended on its own in between left the count naming an address with none left to give way,
    // and the newcomer was refused while others could have.
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(order.size());
    for (NetworkServer* server : order)
        held.emplace_back(server->sessionsMutex_);
    // Connections that hold nothing first; then those that hold only batches, of an address
    // holding more of them than it keeps. Counted and chosen in one pass, so that the one chosen
    // is one of those counted.
    std::size_t most = 0;
    GiveWay first;
    bool withWork = false;
    for (const bool tier : {false, true}) {
        std::map<std::string, GiveWay> byAddress;
        for (NetworkServer* server : order)
            server->collectGiveWayLocked(byAddress, tier);
        for (const auto& [address, of] : byAddress)
            if (of.count > most && (!tier || of.count > kKeptWorkSessionsPerAddress)) {
                most = of.count;
                first = of;
            }
        if (most > 0) {
            withWork = tier;
            break;
        }
    }
    if (most == 0)
        return false;
    NetworkServer* chosen = first.server;
    Session* victim = first.session;
    const auto idle = now - victim->idleSince();
    chosen->markClosingLocked(victim);
    ++chosen->evicted_;
    const std::string ms =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(idle).count());
    chosen->logLimited(
        "connection closed for descriptors",
        "closing connection from " + victim->peer_ + ": " +
            (withWork ? "no request in progress, its batches staying with the queue, its last line " + ms +
                            " ms ago"
             : victim->awaitingHello_.load() ? "no hello since it connected " + ms + " ms ago"
             : victim->spoke_.load()
                 ? "no request in progress and no batch of its own, its last line " + ms + " ms ago"
                 : "no request since it connected " + ms + " ms ago") +
            ", its address holding the most such connections (" + std::to_string(most) + "), and " + why +
            " for a new connection");
    return true;
}

bool NetworkServer::shedLongestLine(Session* self) {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    // Reads that passed the bound together shed one connection, not one each.
    if (totalLine_.load() <= maxTotalLineBytes.load())
        return false;
    // Not the one holding most: a crowd of small lines held open would then cut the honest
    // large request that passed the total, however fast it came.
    Session* longest = nullptr;
    std::size_t most = 0;
    std::chrono::steady_clock::rep oldest = 0;
    for (Session* session : sessionList_) {
        const std::size_t held = session->lineHeld_.load();
        const auto since = session->lineOpenSince_.load();
        if (session->closing_.load() || held == 0)
            continue;
        if (!longest || since < oldest || (since == oldest && held > most)) {
            most = held;
            oldest = since;
            longest = session;
        }
    }
    if (!longest)
        return false;
    const std::size_t total = totalLine_.load();
    // Counted out at once, so that the reads of others before it is gone close no one else.
    totalLine_ -= longest->lineHeld_.exchange(0);
    logLimited("line unfinished at the total",
               "line from " + longest->peer_ + " unfinished at " + std::to_string(most) + " of the " +
                   std::to_string(total) + " bytes the server's connections hold in lines (at most " +
                   std::to_string(maxTotalLineBytes.load()) + " together), closing connection",
               kConnectionLineBurst);
    if (longest != self) {
        markClosingLocked(longest);
    } else {
        longest->closing_ = true;
        descriptorCounts += kClosingSession;
        if (longest->awaitingHello_.load()) {
            longest->closingPending_ = true;
            ++closingPending_;
        }
    }
    return longest == self;
}

bool NetworkServer::LimitedLog::admit(std::string& text, std::chrono::steady_clock::time_point now,
                                      int intervalMs, std::size_t burst) {
    if (intervalMs > 0 && windowStart != std::chrono::steady_clock::time_point{} &&
        now - windowStart < std::chrono::milliseconds(intervalMs)) {
        if (inWindow >= std::max<std::size_t>(burst, 1)) {
            ++unlogged;
            return false;
        }
    } else {
        windowStart = now;
        inWindow = 0;
    }
    ++inWindow;
    if (unlogged > 0)
        text += "; " + std::to_string(unlogged) + " more of this kind since the last such line";
    unlogged = 0;
    return true;
}

void NetworkServer::logLimited(const char* kind, const std::string& line, std::size_t burst) {
    const int interval = refusalLogIntervalMs.load();
    std::string text = line;
    {
        std::lock_guard<std::mutex> guard(refusalMutex_);
        if (!limitedLogs_[kind].admit(text, std::chrono::steady_clock::now(), interval, burst))
            return;
    }
    std::cout << (text + "\n") << std::flush;
}

void NetworkServer::logRefusal(Refusal kind, const std::string& peer, const std::string& reason) {
    std::lock_guard<std::mutex> guard(refusalMutex_);
    const auto now = std::chrono::steady_clock::now();
    auto& last = lastRefusalLog_[static_cast<int>(kind)];
    auto& unlogged = refusalsUnlogged_[static_cast<int>(kind)];
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::seconds(1)) {
        ++unlogged;
        return;
    }
    std::string line = "refused connection from " + peer + ": " + reason;
    if (unlogged > 0)
        line += "; " + std::to_string(unlogged) + " more refused since the last such line";
    std::cout << (line + "\n") << std::flush;
    last = now;
    unlogged = 0;
}

void NetworkServer::shedLargest(const Session* except) {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    Session* largest = nullptr;
    std::size_t most = 0;
    for (Session* session : sessionList_) {
        const std::size_t queued = session->queued_.load();
        if (session != except && queued > most) {
            most = queued;
            largest = session;
        }
    }
    if (!largest)
        return;
    std::lock_guard<std::mutex> sendGuard(largest->sendMutex_);
    largest->cutOffLocked("holds " + std::to_string(most) + " of the " + std::to_string(totalQueued_.load()) +
                          " bytes the server's connections queue (at most " +
                          std::to_string(maxTotalQueuedBytes.load()) + " together)");
}

void NetworkServer::run() {
    if (socket_ == -1)
        return;
    network::keepLargeBlocksApart();
    std::cout << "waiting for incoming connections..." << std::endl;
    std::vector<pollfd> polled;
    for (const int fd : sockets_)
        polled.push_back(pollfd{fd, POLLIN, 0});
    int failures = 0;
    bool ended = false;
    while (!ended) {
        const int ready = ::poll(polled.data(), polled.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd& entry : polled) {
            if (ended || entry.revents == 0)
                continue;
            entry.revents = 0;
            acceptOne(entry.fd, failures, ended);
        }
    }
    std::cout << "accept failed\n" << errno << std::endl;
}

void NetworkServer::waitForSessions() {
    std::unique_lock<std::mutex> guard(sessionsMutex_);
    sessionsChanged_.wait(guard, [this] { return sessions_ == 0; });
}

void NetworkServer::sessionEnded(Session* session) {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    sessionList_.erase(session);
    if (session->closingPending_)
        --closingPending_;
    // Its descriptors leave the count and those about to be free at once.
    forgetLocked(session->host_, session->awaitingHello_.exchange(false), session->closing_.load());
}

void NetworkServer::forget(const std::string& host, bool awaitingHello) {
    std::lock_guard<std::mutex> guard(sessionsMutex_);
    forgetLocked(host, awaitingHello, false);
}

void NetworkServer::forgetLocked(const std::string& host, bool awaitingHello, bool closing) {
    const auto found = perAddress_.find(host);
    if (found != perAddress_.end() && --found->second == 0)
        perAddress_.erase(found);
    if (awaitingHello)
        --pending_;
    descriptorCounts -= kSessionDescriptors + (closing ? kClosingSession : 0);
    --liveSessions_;
    --sessions_;
    sessionsChanged_.notify_all();
}

void NetworkServer::onConnect(Session*) {}
void NetworkServer::onDisconnect(Session*) {}
void NetworkServer::onMessage(Session*, const Json::Value&) {}
void NetworkServer::onParseError(Session*) {}

// ---- Session ----

NetworkServer::Session::Session(int socket, NetworkServer* server, const std::string& peer)
    : socket_(socket),
      server_(server),
      peer_(peer),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      connected_(std::chrono::steady_clock::now()),
      lastLine_(connected_.time_since_epoch().count()) {
    setReport(&reportSessionThread);
}

void NetworkServer::Session::accountLineBytes(std::size_t held) {
    const std::size_t before = lineHeld_.exchange(held);
    if (held > before)
        server_->totalLine_ += held - before;
    else
        server_->totalLine_ -= before - held;
}

namespace {

// The "thread started" and "thread deleted" lines of sessions, which a peer causes at will by
// connecting and closing: at most NetworkServer::kConnectionLineBurst of each a second in the
// process, the next with the number left out. Process-wide, since a session's thread may end
// after its server is gone.
void reportSessionThread(const char* line) {
    static std::mutex* const mutex = new std::mutex;
    static auto* const kinds = new std::map<std::string, NetworkServer::LimitedLog>;
    std::string text = line;
    {
        std::lock_guard<std::mutex> guard(*mutex);
        if (!(*kinds)[line].admit(text, std::chrono::steady_clock::now(), 1000,
                                  NetworkServer::kConnectionLineBurst))
            return;
    }
    std::cout << (text + "\n") << std::flush;
}

// The numeric address and port of the socket's peer; empty when it has none.
std::string peerName(int fd) {
    sockaddr_storage remote{};
    socklen_t length = sizeof(remote);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&remote), length, host, sizeof(host), service,
                      sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return std::string();
    return network::formatPeer(host, service);
}

}  // namespace

bool NetworkServer::Session::launch(int socket, NetworkServer* server, const std::string& peer,
                                    const std::string& host) {
    Session* session = nullptr;
    bool started = false;
    try {
        session = new Session(socket, server, peer);
        session->host_ = host;
        session->awaitingHello_.store(server->helloTimeoutMs.load() > 0);
        {
            std::lock_guard<std::mutex> guard(server->sessionsMutex_);
            server->sessionList_.insert(session);
        }
        std::lock_guard<std::mutex> guard(session->startMutex_);
        started = session->start();
    } catch (const std::exception& e) {
        std::cout << "can't start a session: " << e.what() << std::endl;
    }
    if (started)
        return true;
    // Nothing ran: the connection is closed at once rather than left waiting in CLOSE_WAIT.
    if (session) {
        server->sessionEnded(session);
        delete session;
        return false;
    }
    ::close(socket);
    server->forget(host, server->helloTimeoutMs.load() > 0);
    return false;
}

NetworkServer::Session::~Session() {
    if (socket_ != -1)
        ::close(socket_);
    if (wake_ != -1)
        ::close(wake_);
}

std::size_t NetworkServer::Session::queuedBytes() {
    std::lock_guard<std::mutex> guard(sendMutex_);
    return outgoing_.size() - outgoingStart_;
}

void NetworkServer::Session::markGreeted() {
    if (awaitingHello_.exchange(false))
        --server_->pending_;
}

void NetworkServer::Session::accountQueuedLocked() {
    const std::size_t now = outgoing_.size() - outgoingStart_;
    const std::size_t before = queued_.exchange(now);
    if (now > before)
        server_->totalQueued_ += now - before;
    else
        server_->totalQueued_ -= before - now;
}

void NetworkServer::Session::dropQueueLocked() {
    const std::size_t capacity = outgoing_.capacity();
    std::string().swap(outgoing_);
    outgoingStart_ = 0;
    accountQueuedLocked();
    if (capacity > kKeptQueueBytes)
        network::releaseFreedMemory(capacity);
}

void NetworkServer::Session::cutOffLocked(const std::string& reason) {
    if (cutOff_ || socket_ == -1)
        return;
    cutOff_ = true;
    server_->logLimited("reads too slowly",
                        "peer " + peer_ + " reads too slowly (" + reason + "), closing connection",
                        kConnectionLineBurst);
    ::shutdown(socket_, SHUT_RDWR);
    dropQueueLocked();
}

void NetworkServer::Session::handleLine(const char* data, std::size_t length) {
    if (server_->verbose)
        std::cout << "[" << server_->address() << " <- " << peer_ << "] " << std::string(data, length)
                  << std::endl;
    // A peer's line must never end the server: a line the parser refuses or throws on gets the
    // protocol's parse error, and a handler that meets a member of the wrong type (JsonCpp throws
    // on such reads) fails this message alone.
    Json::Value value;
    std::string errors;
    const bool parsed = json_line::parse(data, length, value, errors);
    try {
        if (parsed) {
            server_->onMessage(this, value);
            return;
        }
        // One write, so that the other sessions' lines cannot come between its parts; a peer
        // that sends nothing else gets a line a second at most.
        server_->logLimited("refused line", errors + ": " + json_line::excerpt(data, length));
        server_->onParseError(this);
    } catch (const std::exception& e) {
        server_->logLimited("failed message", "message from " + peer_ + " failed: " + e.what());
    }
}

bool NetworkServer::Session::waitForEvents(bool& readable, bool receiving) {
    readable = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        bool queued;
        {
            std::lock_guard<std::mutex> guard(sendMutex_);
            queued = outgoingStart_ < outgoing_.size();
            if (queued && now - lastDrain_ >= std::chrono::milliseconds(server_->sendStallMs.load())) {
                server_->logLimited("took nothing",
                                    "peer " + peer_ + " took nothing for " +
                                        std::to_string(server_->sendStallMs.load()) +
                                        " ms, closing connection",
                                    kConnectionLineBurst);
                return false;
            }
        }
        if (!receiving && !queued)
            return false;
        // The nearest deadline: the idle time-out, or the stall of a full socket.
        long long waitMs = -1;
        const int idleTimeoutMs = server_->idleTimeoutMs.load();
        if (receiving && idleTimeoutMs > 0) {
            const std::chrono::steady_clock::time_point lastLine{
                std::chrono::steady_clock::duration(lastLine_.load())};
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastLine).count();
            if (idle >= idleTimeoutMs) {
                server_->logLimited("no request",
                                    "no request from " + peer_ + " for " + std::to_string(idleTimeoutMs) +
                                        " ms, closing connection",
                                    kConnectionLineBurst);
                return false;
            }
            waitMs = idleTimeoutMs - idle;
        }
        const int lineTimeoutMs = server_->lineTimeoutMs.load();
        if (receiving && lineOpen_ && lineTimeoutMs > 0) {
            const auto open =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lineStarted_).count();
            if (open >= lineTimeoutMs) {
                server_->logLimited("line unfinished in time",
                                    "line from " + peer_ + " unfinished after " +
                                        std::to_string(lineTimeoutMs) + " ms, closing connection",
                                    kConnectionLineBurst);
                return false;
            }
            waitMs = waitMs < 0 ? lineTimeoutMs - open : std::min<long long>(waitMs, lineTimeoutMs - open);
        }
        const int helloTimeoutMs = server_->helloTimeoutMs.load();
        if (receiving && helloTimeoutMs > 0 && awaitingHello_.load()) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - connected_).count();
            if (waited >= helloTimeoutMs) {
                server_->logLimited("no hello",
                                    "no hello from " + peer_ + " within " + std::to_string(helloTimeoutMs) +
                                        " ms, closing connection",
                                    kConnectionLineBurst);
                return false;
            }
            waitMs =
                waitMs < 0 ? helloTimeoutMs - waited : std::min<long long>(waitMs, helloTimeoutMs - waited);
        }
        if (queued) {
            std::lock_guard<std::mutex> guard(sendMutex_);
            const long long stall =
                server_->sendStallMs.load() -
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastDrain_).count();
            waitMs = waitMs < 0 ? stall : std::min(waitMs, stall);
        }
        pollfd polled[2] = {
            {socket_, static_cast<short>((receiving ? POLLIN : 0) | (queued ? POLLOUT : 0)), 0},
            {wake_, POLLIN, 0}};
        const int ready =
            ::poll(polled, wake_ != -1 ? 2 : 1, static_cast<int>(std::clamp<long long>(waitMs, -1, INT_MAX)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (polled[1].revents & POLLIN) {
            std::uint64_t count;
            while (::read(wake_, &count, sizeof(count)) > 0) {
            }
        }
        // A reset, or both directions closed: no reply can reach the peer any more, so what
        // it still has in the socket's buffer is not worth reading.
        if (polled[0].revents & (POLLERR | POLLHUP))
            return false;
        if (polled[0].revents & POLLOUT) {
            std::lock_guard<std::mutex> guard(sendMutex_);
            if (!flushLocked()) {
                sendFailed_ = true;
                return false;
            }
        }
        if (receiving && (polled[0].revents & POLLIN)) {
            readable = true;
            return true;
        }
    }
}

void NetworkServer::Session::run() {
    if (socket_ != -1) {
        if (peer_.empty())
            peer_ = peerName(socket_);
        server_->logLimited(
            "accepted connection",
            "accepted connection from " + (peer_.empty() ? std::string("unknown host") : peer_),
            kConnectionLineBurst);
    }
    lastReceive_ = std::chrono::steady_clock::now();
    lastLine_ = lastReceive_.time_since_epoch().count();
    server_->onConnect(this);
    std::vector<char> buffer;
    std::size_t filled = 0;
    const std::size_t limit = server_->maxLineBytes;
    bool overlong = false;
    bool readable = false;
    while (!overlong && !cutOff_.load() && !sendFailed_.load() && waitForEvents(readable, true)) {
        // At most the bound plus one read: growth never doubles past it.
        if (filled + kReadBlock > buffer.capacity())
            buffer.reserve(
                std::min(std::max(filled + kReadBlock, 2 * buffer.capacity()), limit + kReadBlock));
        buffer.resize(filled + kReadBlock);
        ssize_t received;
        do {
            received = ::recv(socket_, buffer.data() + filled, kReadBlock, MSG_DONTWAIT);
        } while (received < 0 && errno == EINTR);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (received <= 0)
            break;
        lastReceive_ = std::chrono::steady_clock::now();
        std::size_t scanFrom = filled;
        filled += static_cast<std::size_t>(received);
        // Lines in arrival order; the bytes after a handled line are moved to the front once.
        std::size_t start = 0;
        for (;;) {
            const char* begin = buffer.data() + scanFrom;
            const void* found = std::memchr(begin, '\n', filled - scanFrom);
            if (!found)
                break;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
            if (end - start > limit) {
                overlong = true;
                break;
            }
            // A peer cut off for its queue, or one a reply no longer reaches, gets no more work
            // done for it: the lines it pipelined would each build a reply that is thrown away.
            if (cutOff_.load() || sendFailed_.load())
                break;
            // Marked before the reply can go out: a client that got its answer has spoken.
            lastLine_ = std::chrono::steady_clock::now().time_since_epoch().count();
            spoke_ = true;
            handling_ = true;
            handleLine(buffer.data() + start, end - start);
            handling_ = false;
            start = end + 1;
            scanFrom = start;
        }
        if (start > 0) {
            std::memmove(buffer.data(), buffer.data() + start, filled - start);
            filled -= start;
        }
        // The time limit runs from the first byte of the line still open.
        if (filled > 0 && (!lineOpen_ || start > 0))
            lineStarted_ = lastReceive_;
        lineOpen_ = filled > 0;
        lineOpenSince_ = lineOpen_ ? lineStarted_.time_since_epoch().count() : 0;
        if (filled < kKeptLineBytes && buffer.capacity() > kKeptLineBytes) {
            const std::size_t capacity = buffer.capacity();
            std::vector<char> kept;
            kept.reserve(filled + kReadBlock);
            kept.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
            buffer.swap(kept);
            std::vector<char>().swap(kept);
            network::releaseFreedMemory(capacity);
        }
        accountLineBytes(filled);
        // A line that never ends would grow the buffer without bound.
        if (overlong || filled > limit) {
            server_->logLimited(
                "line too long",
                "line from " + peer_ + " longer than " + std::to_string(limit) + " bytes, closing connection",
                kConnectionLineBurst);
            overlong = true;
        } else if (server_->totalLine_.load() > server_->maxTotalLineBytes.load() &&
                   server_->shedLongestLine(this)) {
            // Many peers' unfinished lines together: the longest goes, this one as it happens.
            overlong = true;
        }
    }
    accountLineBytes(0);
    // A peer that closed its sending side may still read: the replies already queued go out
    // first, within the same stall bound.
    if (!overlong && !cutOff_.load() && !sendFailed_.load())
        while (waitForEvents(readable, false)) {
        }
    {
        std::lock_guard<std::mutex> guard(sendMutex_);
        ::close(socket_);
        socket_ = -1;
        dropQueueLocked();
    }
    server_->onDisconnect(this);
    // The server may be destroyed from here on.
    server_->sessionEnded(this);
    std::vector<char>().swap(buffer);
    // A short session may end before launch has stored the thread handle in it.
    { std::lock_guard<std::mutex> guard(startMutex_); }
    delete this;
}

void NetworkServer::Session::shutdown() {
    std::lock_guard<std::mutex> guard(sendMutex_);
    if (socket_ != -1)
        ::shutdown(socket_, SHUT_RDWR);
}

bool NetworkServer::Session::flushLocked() {
    while (outgoingStart_ < outgoing_.size()) {
        const ssize_t sent = ::send(socket_, outgoing_.data() + outgoingStart_,
                                    outgoing_.size() - outgoingStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (sent <= 0)
            return false;
        outgoingStart_ += static_cast<std::size_t>(sent);
        lastDrain_ = std::chrono::steady_clock::now();
    }
    if (outgoingStart_ == outgoing_.size()) {
        // A burst's buffer goes back once it is sent; a small one is kept for the next line.
        if (outgoing_.capacity() > kKeptQueueBytes) {
            const std::size_t capacity = outgoing_.capacity();
            std::string().swap(outgoing_);
            network::releaseFreedMemory(capacity);
        } else
            outgoing_.clear();
        outgoingStart_ = 0;
    } else if (outgoingStart_ > outgoing_.size() / 2) {
        // Sent bytes are dropped once they are half the buffer: each byte moves at most once.
        outgoing_.erase(0, outgoingStart_);
        outgoingStart_ = 0;
    }
    accountQueuedLocked();
    return true;
}

bool NetworkServer::Session::send(const Json::Value& value) {
    if (value.empty())
        return false;
    const std::string text = compactLine(value);
    bool shed = false;
    std::unique_lock<std::mutex> guard(sendMutex_);
    if (socket_ == -1 || cutOff_)
        return false;
    const std::size_t queued = outgoing_.size() - outgoingStart_;
    if (queued + text.size() > server_->maxQueuedBytes) {
        cutOffLocked(std::to_string(queued) + " bytes queued");
        return false;
    }
    if (server_->totalQueued_.load() + text.size() > server_->maxTotalQueuedBytes) {
        // Over the server's bound: whoever holds more than a fair share goes first.
        const std::size_t share =
            server_->maxTotalQueuedBytes / std::max<std::size_t>(1, server_->liveSessions_.load());
        if (queued > 0 && queued + text.size() > share) {
            cutOffLocked(std::to_string(queued) + " bytes queued, more than its share of the " +
                         std::to_string(server_->maxTotalQueuedBytes.load()) +
                         " the server's connections may queue");
            return false;
        }
        shed = true;
    }
    if (queued == 0)
        lastDrain_ = std::chrono::steady_clock::now();
    outgoing_ += text;
    if (!flushLocked()) {
        // The connection failed: the loop ends before the next line.
        sendFailed_ = true;
        outgoing_.clear();
        outgoingStart_ = 0;
        accountQueuedLocked();
        return false;
    }
    if (outgoingStart_ < outgoing_.size() && wake_ != -1) {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop.
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
    }
    if (server_->verbose) {
        std::cout << "[" << server_->address() << " -> " << peer_ << "] " << text;
        std::cout.flush();
    }
    guard.unlock();
    if (shed)
        server_->shedLargest(this);
    return true;
}
