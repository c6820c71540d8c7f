// Fuzz target: what a JSON line connection makes of the bytes a peer sends. The input goes over a
// loopback TCP connection, after which the peer hangs up; every line is then received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "foundation/json_connection.h"

namespace {

// One listening socket for the whole run, on a port the system picks.
int listener(int& port) {
    static int socket = -1;
    static int boundPort = 0;
    if (socket < 0) {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket, 4) != 0 ||
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return -1;
        }
        boundPort = ntohs(address.sin_port);
    }
    port = boundPort;
    return socket;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int port = 0;
    const int server = listener(port);
    // The whole input must fit in the socket's buffers, since nothing reads before it is sent.
    if (server < 0 || size > 65536) {
        return 0;
    }
    JsonConnection connection;
    if (!connection.connect("127.0.0.1", port)) {
        return 0;
    }
    const int peer = ::accept(server, nullptr, nullptr);
    if (peer < 0) {
        return 0;
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    ::close(peer);
    for (;;) {
        const Json::Value value = connection.receive();
        if (value.isNull() && !connection.isConnected()) {
            break;
        }
    }
    return 0;
}
