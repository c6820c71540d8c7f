#include "foundation/json_connection.h"

#include <fcntl.h>
#include <json/writer.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "foundation/json_line.h"

namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr int kKeepAliveIdleSeconds = 60;
constexpr int kKeepAliveIntervalSeconds = 5;

// The port after the colon, read as atoi reads it (leading digits, 0 when there
// are none) but without its undefined behaviour out of range.
int parsePort(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

// poll() for one event, resuming after signals until the time-out (ms, <= 0 for
// none) has passed in total. Returns poll's result.
int pollFor(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd pfd{fd, events, 0};
        int rc = ::poll(&pfd, 1, wait);
        if (rc >= 0 || errno != EINTR) {
            return rc;
        }
    }
}

// connect() bounded by timeoutMs (<= 0: the system's own limit). The socket is
// blocking again afterwards.
bool connectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    if (timeoutMs <= 0) {
        return ::connect(fd, address, length) == 0;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    bool connected = ::connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS && pollFor(fd, POLLOUT, timeoutMs) > 0) {
        int error = 0;
        socklen_t size = sizeof(error);
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0 && connected;
}

void enableKeepAlive(int fd) {
    // As on the original platform, a failure here leaves a working connection.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof(kKeepAliveIdleSeconds));
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds,
                 sizeof(kKeepAliveIntervalSeconds));
}

}  // namespace

void splitHostPort(const std::string& address, int defaultPort, std::string& host, int& port) {
    host = address;
    port = defaultPort;
    std::string::size_type portColon = std::string::npos;
    if (!address.empty() && address[0] == '[') {
        const std::string::size_type close = address.find(']');
        if (close == std::string::npos)
            return;
        host = address.substr(1, close - 1);
        if (close + 1 < address.size() && address[close + 1] == ':')
            portColon = close + 1;
    } else {
        const std::string::size_type colon = address.find(':');
        // A second colon makes it an IPv6 literal, which has no port without brackets.
        if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
            return;
        host = address.substr(0, colon);
        portColon = colon;
    }
    if (portColon != std::string::npos)
        port = parsePort(address.substr(portColon + 1));
}

std::string displayAddress(const std::string& address, int defaultPort) {
    std::string host;
    int port = defaultPort;
    splitHostPort(address, defaultPort, host, port);
    if (host.empty())
        host = "localhost";
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

bool initWinsock() {
    return true;
}

JsonConnection::JsonConnection() = default;

JsonConnection::~JsonConnection() {
    disconnect();
}

bool JsonConnection::connect(const std::string& address, int port) {
    disconnect();

    std::string host;
    splitHostPort(address, port, host, port);
    // The resolver here would wrap a larger number silently onto another port.
    if (port > 65535) {
        std::cout << "can't connect to " << displayAddress(address, port) << std::endl;
        return false;
    }
    const std::string portText = std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // An empty host means this computer; the resolver here wants a null name for it.
    const int resolved =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list);
    if (resolved != 0) {
        std::cout << ::gai_strerror(resolved) << std::endl;
        return false;
    }

    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (!connectWithTimeout(fd, entry->ai_addr, entry->ai_addrlen, connectTimeoutMs)) {
            ::close(fd);
            continue;
        }
        socket_.store(fd);
        broken_.store(false);
        char numericHost[1025];
        char numericPort[32];
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, numericHost, sizeof(numericHost), numericPort,
                          sizeof(numericPort), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            std::cout << "connected to " << numericHost << ":" << numericPort << std::endl;
        } else {
            std::cout << "connected to " << address << std::endl;
        }
        break;
    }
    ::freeaddrinfo(list);

    if (socket_.load() == -1) {
        std::cout << "can't connect to " << displayAddress(address, port) << std::endl;
        return false;
    }
    enableKeepAlive(socket_);
    peerName_ = host + ":" + portText;
    buffer_.clear();
    scanned_ = 0;
    return true;
}

void JsonConnection::closeSocket() {
    const int fd = socket_.load();
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> guard(sendMutex_);
    ::close(fd);
    socket_.store(-1);
    broken_.store(false);
}

void JsonConnection::disconnect() {
    if (socket_.load() == -1) {
        return;
    }
    closeSocket();
    buffer_.clear();
    scanned_ = 0;
    std::cout << "disconnected from server" << std::endl;
}

bool JsonConnection::send(const Json::Value& value) {
    if (value.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> guard(sendMutex_);
    const int fd = socket_.load();
    if (fd == -1 || broken_.load()) {
        return false;
    }
    Json::FastWriter writer;
    const std::string text = writer.write(value);

    // One call, as the protocol expects; a short count is not continued. No
    // SIGPIPE: a peer that went away is a failed send, not the end of the process.
    ssize_t sent;
    do {
        sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);

    if (sent == static_cast<ssize_t>(text.size())) {
        if (verbose) {
            std::cout << "[-> " << peerName_ << "] " << text;
            std::cout.flush();
        }
        return true;
    }
    broken_.store(true);
    ::shutdown(fd, SHUT_RDWR);
    return false;
}

Json::Value JsonConnection::receive() {
    for (;;) {
        const auto begin = buffer_.begin();
        const auto newline = std::find(begin + static_cast<std::ptrdiff_t>(scanned_), buffer_.end(), '\n');
        const std::size_t lineBytes =
            static_cast<std::size_t>((newline == buffer_.end() ? buffer_.end() : newline) - begin);
        // A line that never ends would grow the buffer without bound; one that ended in the
        // last read is held to the same bound, byte for byte.
        if (lineBytes > kMaxLineBytes) {
            std::cout << "line from " << peerName_ << " longer than " << kMaxLineBytes
                      << " bytes, closing connection" << std::endl;
            disconnect();
            return Json::Value();
        }
        if (newline != buffer_.end()) {
            const std::string line(begin, newline);
            if (verbose) {
                std::cout << "[<- " << peerName_ << "] " << line << std::endl;
            }
            buffer_.erase(begin, newline + 1);
            scanned_ = 0;

            Json::Value value;
            std::string errors;
            if (json_line::parse(line.data(), line.size(), value, errors)) {
                return value;
            }
            // One write, so that other threads' lines cannot come between its parts.
            std::cout << (errors + ": " + json_line::excerpt(line.data(), line.size()) + "\n") << std::flush;
            continue;
        }
        scanned_ = buffer_.size();

        if (!isConnected()) {
            disconnect();
            return Json::Value();
        }
        if (!waitReadable()) {
            disconnect();
            return Json::Value();
        }

        char block[kReadBlock];
        ssize_t received;
        do {
            received = ::recv(socket_.load(), block, sizeof(block), 0);
        } while (received < 0 && errno == EINTR);
        if (received <= 0) {
            disconnect();
            return Json::Value();
        }
        // Growth stops at the bound plus one read, instead of doubling past it.
        const std::size_t needed = buffer_.size() + static_cast<std::size_t>(received);
        if (needed > buffer_.capacity()) {
            buffer_.reserve(std::min(std::max(needed, 2 * buffer_.capacity()), kMaxLineBytes + kReadBlock));
        }
        buffer_.insert(buffer_.end(), block, block + received);
    }
}

bool JsonConnection::waitReadable() {
    if (receiveTimeoutMs <= 0) {
        return true;
    }
    const int rc = pollFor(socket_.load(), POLLIN, receiveTimeoutMs);
    if (rc == 0) {
        std::cout << "no data from " << peerName_ << " for " << receiveTimeoutMs << " ms, closing connection"
                  << std::endl;
        return false;
    }
    // Readable, hung up or in error: recv() tells which.
    return rc > 0;
}
