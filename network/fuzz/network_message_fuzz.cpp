// Fuzz target: what the processing server and the node do with a line a peer sent. Each line of
// the input (cut at line feeds, as the receive loops cut the stream) goes to a control session and
// to a dispatch session, as NetworkServer's receive loop hands it on, and to the node's request
// handler after the parse JsonConnection::receive does. The servers share one batch queue, with a
// batch whose planning items the dispatch session's node holds, so that its reports reach the
// queue; their replies go into socket pairs that are emptied after every line. The node's jobs do
// nothing: the fuzzed part is the message handling, not the processing. Seeds in
// testdata/fuzz/network_message/.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/json_connection.h"
#include "foundation/json_line.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/dispatch_server.h"

namespace network_message_fuzz {

std::shared_ptr<NetworkJob> noJob(const std::shared_ptr<NetworkJobParams>&, const std::string&) {
    return nullptr;
}

// Reads and drops what a server wrote to the far end of its session's socket pair.
void drain(int fd) {
    char block[4096];
    while (::recv(fd, block, sizeof(block), MSG_DONTWAIT) > 0) {
    }
}

// A session over one end of a non-blocking socket pair: a reply that does not fit is a failed
// send, never a wait.
struct Peer {
    explicit Peer(NetworkServer* server, const char* name) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            ends[0] = ends[1] = -1;
        session = std::make_unique<NetworkServer::Session>(ends[0], server, name);
    }
    ~Peer() {
        session.reset();
        if (ends[1] != -1)
            ::close(ends[1]);
    }
    void handle(const std::string& line) {
        session->handleLine(line.data(), line.size());
        drain(ends[1]);
    }
    int ends[2];
    std::unique_ptr<NetworkServer::Session> session;
};

}  // namespace network_message_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace network_message_fuzz;
    // Millions of runs' messages are noise.
    static std::streambuf* const quiet = [] {
        std::cout.rdbuf(nullptr);
        return nullptr;
    }();
    (void)quiet;

    BatchQueue queue;
    ControlServer control(&queue);
    DispatchServer dispatch(&queue);
    Peer controlPeer(&control, "127.0.0.1:1");
    Peer dispatchPeer(&dispatch, "127.0.0.1:2");
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    spec.chunks = {0, 1};
    queue.createBatch("p.lkx", {spec})->resume();
    dispatch.onConnect(dispatchPeer.session.get());
    dispatch.onMessage(dispatchPeer.session.get(), DispatchClient::helloMessage(std::string()));
    {
        JsonConnection unconnected;
        DispatchClient::RequestHandler node(unconnected, "/tmp/lumak-fuzz-root", noJob);
        const char* text = reinterpret_cast<const char*>(data);
        // Every line, and the bytes after the last line feed, which a later one would complete.
        std::size_t start = 0;
        while (start < size) {
            std::size_t end = start;
            while (end < size && text[end] != '\n')
                ++end;
            const std::string line(text + start, end - start);
            controlPeer.handle(line);
            dispatchPeer.handle(line);
            Json::Value message;
            std::string errors;
            if (json_line::parse(line.data(), line.size(), message, errors))
                node.handle(message);
            start = end + 1;
        }
    }
    dispatch.onDisconnect(dispatchPeer.session.get());
    return 0;
}
