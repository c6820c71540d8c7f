// For tests: the server end of one loopback connection that writes raw lines, so that a client
// can be sent lines which are no JSON or pass the protocol's bounds. Every wait is bounded
// (20 s), so a client that misbehaves fails a test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace raw_peer {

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
    void writeLine(const std::string& line) {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(peer_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The next line from the client without its line feed; empty when it closed or was silent.
    std::string readLine() {
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            char block[4096];
            const ssize_t n = ::recv(peer_, block, sizeof(block), 0);
            if (n <= 0)
                return std::string();
            pending_.append(block, static_cast<std::size_t>(n));
        }
    }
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
    std::string pending_;
};

// A line of 2^18 + 1 values (an array of zeros): one past json_line::kMaxValues.
inline std::string tooManyValues() {
    std::string line = "[0";
    for (std::size_t i = 0; i < (std::size_t(1) << 18); ++i)
        line += ",0";
    return line + "]";
}

}  // namespace raw_peer
