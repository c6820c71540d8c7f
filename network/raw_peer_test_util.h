// For tests: the server end of one loopback connection that writes raw lines, so that a client
// can be sent lines which are no JSON or pass the protocol's bounds. Every wait is bounded
// (20 s), so a client that misbehaves fails a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace raw_peer {

// Writes all the bytes; stops early when the peer has closed.
inline void sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Lines of one socket, read a block at a time.
class LineReader {
public:
    // The next line without its line feed; empty when the peer closed or was silent past the
    // socket's receive time-out.
    std::string next(int fd) {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char block[4096];
            const ssize_t n = ::recv(fd, block, sizeof(block), 0);
            if (n <= 0)
                return std::string();
            pending_.append(block, static_cast<std::size_t>(n));
        }
    }

private:
    std::string pending_;
};

// connect, tried again for up to 20 s while it fails for want of what other programs on the
// machine may hold for a moment (local ports, buffers), so that a test's outcome does not depend
// on them; true when connected.
inline bool connectRetrying(int fd, const sockaddr* address, socklen_t length) {
    for (int attempt = 0;; ++attempt) {
        if (::connect(fd, address, length) == 0)
            return true;
        const int error = errno;
        if (error == EISCONN)
            return true;
        const bool transient = error == EADDRNOTAVAIL || error == EAGAIN || error == ENOBUFS ||
                               error == ENOMEM || error == EINTR || error == EALREADY;
        if (!transient || attempt >= 400)
            return false;
        ::usleep(50 * 1000);
    }
}

// Binds an IPv4 socket to the loopback address 127.0.0.<last> (the whole of 127/8 reaches
// loopback), the port left to the connect, so that one test plays peers of many addresses.
inline bool bindToLoopback(int fd, int last) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(last));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

// Connects the socket to the loopback address of its family (127.0.0.1 or ::1) on port, its
// receive time-out set first so that a peer that never answers fails a test instead of hanging
// it; true when connected.
inline bool connectToLoopback(int fd, int port, int family = AF_INET) {
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    if (family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        return connectRetrying(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connectRetrying(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

// For its lifetime, room for needed more descriptors than the process holds: the soft limit is
// raised as far as that asks (never past the hard limit), so that a test's outcome does not
// depend on what the process already holds. ok() tells whether the room could be had.
class DescriptorRoom {
public:
    explicit DescriptorRoom(std::size_t needed) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        std::size_t open = 0;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(dir))
                open += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        const rlim_t wanted = static_cast<rlim_t>(open + needed);
        ok_ = saved_.rlim_cur == RLIM_INFINITY || saved_.rlim_cur >= wanted;
        if (!ok_ && (saved_.rlim_max == RLIM_INFINITY || saved_.rlim_max >= wanted)) {
            rlimit raised = saved_;
            raised.rlim_cur = wanted;
            ok_ = raised_ = ::setrlimit(RLIMIT_NOFILE, &raised) == 0;
        }
    }
    ~DescriptorRoom() {
        if (raised_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
    bool raised_ = false;
};

// A blocking loopback client that writes raw bytes (lines that are no JSON too) and reads reply
// lines.
class Client {
public:
    // A socket made beforehand (while descriptors could still be had).
    struct Socket {
        int fd;
    };

    explicit Client(int port, int family = AF_INET)
        : Client(Socket{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)}, port, family) {}
    Client(Socket socket, int port, int family = AF_INET)
        : fd_(socket.fd), connected_(connectToLoopback(socket.fd, port, family)) {}
    // A client of the address 127.0.0.<from>.
    struct From {
        int last;
    };
    Client(From from, int port)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
          connected_(fd_ >= 0 && bindToLoopback(fd_, from.last) && connectToLoopback(fd_, port)) {}
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    void write(const std::string& bytes) { sendAll(fd_, bytes); }
    // The next line without its line feed; empty when the server closed first.
    std::string readLine() { return lines_.next(fd_); }
    // Sends one line and returns the reply line (empty when the server closed).
    std::string ask(const std::string& line) {
        write(line + "\n");
        return readLine();
    }
    void close() {
        if (fd_ != -1)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    LineReader lines_;
};

class RawServer {
public:
    // Listens on 127.0.0.1 at a port the system picks.
    RawServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~RawServer() {
        hangUp();
        if (listener_ >= 0)
            ::close(listener_);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    // Takes the client's connection; false when none came.
    bool accept() {
        pollfd pending{listener_, POLLIN, 0};
        if (::poll(&pending, 1, 20000) != 1)
            return false;
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        timeval limit{20, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(peer_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        return peer_ >= 0;
    }
    // Writes the line and its line feed.
    void writeLine(const std::string& line) { sendAll(peer_, line + "\n"); }
    // The next line from the client without its line feed; empty when it closed or was silent.
    std::string readLine() { return lines_.next(peer_); }
    // Closes the client's connection.
    void hangUp() {
        if (peer_ >= 0)
            ::close(peer_);
        peer_ = -1;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    int peer_ = -1;
    LineReader lines_;
};

// A line of 2^18 + 1 values (an array of zeros): one past json_line::kMaxValues.
inline std::string tooManyValues() {
    std::string line = "[0";
    for (std::size_t i = 0; i < (std::size_t(1) << 18); ++i)
        line += ",0";
    return line + "]";
}

}  // namespace raw_peer
