/*
 * Tests the control client in two ways. The fixture runs it against a real ControlServer and
 * BatchQueue on a local port, so a call crosses the connection and its effect can be checked in
 * the queue itself. The reply tests use a raw peer instead, which can send lines and ids of the
 * test's choosing. The failure text is checked directly, without a connection.
 */
#include "network/control_client.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/captured_stdout_test_util.h"
#include "network/control_server.h"
#include "network/raw_peer_test_util.h"

namespace control_client_test {

// Records the "id" of every request before answering it.
class RecordingControlServer : public ControlServer {
public:
    using ControlServer::ControlServer;
    // The id is stored before the base class handles the request, so a call that got its answer
    // finds its id in the list. The inner scope frees the lock before that handling starts.
    void onMessage(Session* session, const Json::Value& request) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ids.push_back(request["id"]);
        }
        ControlServer::onMessage(session, request);
    }
    std::vector<Json::Value> takeIds() {
        std::lock_guard<std::mutex> guard(mutex);
        // The returned vector is built before the guard lets go, and moving from the list leaves
        // it empty for the next take.
        return std::move(ids);
    }
    std::mutex mutex;
    std::vector<Json::Value> ids;
};

// A node that runs nothing: it holds the item it was given and is busy from then on, because
// neither abort() nor anything else here clears current. The test moves the item along by hand.
class ClientTestNode : public Node {
public:
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return "10.1.2.3:5000"; }
    std::shared_ptr<Workitem> current;
};

class ControlClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        // Port 0 lets the system pick a free port, so the real number is read back from
        // localPort() after the bind.
        ASSERT_TRUE(server.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        server.start();
        port = server.localPort();
    }
    void TearDown() override {
        // The client leaves first, then the server is stopped and its sessions are waited for. The
        // capture ends last, so that output from the shutdown still falls into it.
        client.disconnect();
        server.stop();
        server.wait();
        server.waitForSessions();
        captured_stdout::end(HasFailure());
    }
    // What was printed since the last call.
    std::string printed() { return captured_stdout::take(); }

    // Declared before the server, which is given its address: members are destroyed in reverse
    // order, so the queue outlives the server.
    BatchQueue queue;
    RecordingControlServer server{&queue};
    int port = 0;
    ControlClient client;
};

TEST_F(ControlClientTest, ConnectsPrintsItsPeerAndKeepsNumberingAcrossReconnects) {
    // A closed port: false and the host named.
    int closedPort = 0;
    {
        // Bound but never started, and gone at the end of the scope; that leaves a port number on
        // which nothing listens.
        ControlServer closed(&queue);
        ASSERT_TRUE(closed.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        closedPort = closed.localPort();
    }
    // Drops what was printed so far, so the next check sees the failed connect's output alone.
    printed();
    EXPECT_FALSE(client.connect("127.0.0.1", closedPort));
    EXPECT_NE(printed().find("can't connect to 127.0.0.1"), std::string::npos);
    EXPECT_FALSE(client.isConnected());
    // Not connected: fails at once, and the id is used up all the same.
    EXPECT_EQ(client.findBatch("p.lkx"), -1);

    // The port in the text wins over the argument.
    ASSERT_TRUE(client.connect("127.0.0.1:" + std::to_string(port), closedPort));
    EXPECT_NE(printed().find("connected to 127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(client.findBatch("p.lkx"), -1);
    // The -1 above is a refusal for an unknown path, not a lost server.
    EXPECT_TRUE(client.isConnected());
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    // Connecting again while connected closed the old connection first.
    EXPECT_NE(printed().find("disconnected from server"), std::string::npos);
    ControlClient::BatchList batches;
    EXPECT_TRUE(client.listBatches(batches));
    EXPECT_TRUE(batches.empty());
    // Id 1 went to the call made while not connected and never reached the server. findBatch then
    // took 2 and listBatches, after the reconnect, took 3.
    EXPECT_EQ(server.takeIds(), (std::vector<Json::Value>{2, 3}));
    EXPECT_EQ(client.nextRequestId(), 4);
}

TEST_F(ControlClientTest, EveryCallReturnsTheServersAnswer) {
    ASSERT_TRUE(client.connect("127.0.0.1", port));
    const auto node = std::make_shared<ClientTestNode>();

    ControlClient::NodeList nodes;
    ASSERT_TRUE(client.listNodes(nodes));
    EXPECT_TRUE(nodes.empty());
    queue.addNode(node);

    BatchTaskSpec align;
    align.name = "AlignCameras";
    align.params["min_image"] = TypedValue::fromInt(1);
    // Two chunks give this task two queues, while the single chunk and frame of the next task give
    // it one; the queue is asked for both counts further down.
    align.chunks = {0, 4};
    BatchTaskSpec model;
    model.name = "BuildModel";
    model.frames = {{4, {1}}};
    EXPECT_EQ(client.createBatch("a.lkx", {align, model}), 0);
    EXPECT_EQ(client.createBatch("a.lkx", {}), -1);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.findBatch("a.lkx"), 0);
    EXPECT_EQ(client.findBatch("b.lkx"), -1);

    // What the queue made of the records.
    const auto batch = queue.batchById(0);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->tasks().size(), 2u);
    EXPECT_EQ(batch->tasks()[0]->queues().size(), 2u);
    EXPECT_EQ(batch->tasks()[0]->params().at("min_image").toInt(), 1);
    EXPECT_EQ(batch->tasks()[1]->queues().size(), 1u);

    ASSERT_TRUE(client.listNodes(nodes));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].hostname, "10.1.2.3:5000");
    EXPECT_EQ(nodes[0].status, StatusReady);
    // An idle node has no batch, which reads as -1 and can't be mistaken for batch 0.
    EXPECT_EQ(nodes[0].batchId, -1);
    EXPECT_EQ(nodes[0].progress, 0.0);
    EXPECT_EQ(nodes[0].taskName, "");

    ControlClient::BatchList batches;
    ASSERT_TRUE(client.listBatches(batches));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].path, "a.lkx");
    EXPECT_EQ(batches[0].status, StatusPaused);
    // A new batch is paused and has no current task yet, so the listed task holds the defaults.
    EXPECT_EQ(batches[0].task.name, "");
    EXPECT_EQ(batches[0].task.status, 0);

    EXPECT_TRUE(client.setBatchPriority(0, 7));
    EXPECT_FALSE(client.setBatchPriority(3, 7));
    // The node is paused before the batch is resumed, so the batch can't hand out an item yet.
    // current stays empty until resumeNode, which shows that both pauses must be lifted.
    EXPECT_TRUE(client.pauseNode(0));
    EXPECT_TRUE(client.resumeBatch(0));
    EXPECT_FALSE(node->current);
    EXPECT_TRUE(client.resumeNode(0));
    ASSERT_TRUE(node->current);
    // Progress is set on the item itself and must come back through the server: 40.0 for the node,
    // and something above zero for the task.
    node->current->setProgress(40.0);

    ControlClient::BatchStatus status;
    // A marker value: the failed call for batch 5 must leave it standing, which shows that the
    // record is not written on failure.
    status.path = "untouched";
    EXPECT_FALSE(client.getBatchStatus(5, status));
    EXPECT_EQ(status.path, "untouched");
    ASSERT_TRUE(client.getBatchStatus(0, status));
    EXPECT_EQ(status.path, "a.lkx");
    EXPECT_EQ(status.status, StatusInProgress);
    EXPECT_EQ(status.priority, 7);
    ASSERT_EQ(status.tasks.size(), 2u);
    EXPECT_EQ(status.tasks[0].name, "AlignCameras");
    EXPECT_EQ(status.tasks[0].status, StatusInProgress);
    EXPECT_EQ(status.tasks[0].params.at("min_image").toInt(), 1);
    EXPECT_EQ(status.tasks[0].nodesActive, 1);
    EXPECT_EQ(status.tasks[0].itemsTotal, 2);
    EXPECT_GT(status.tasks[0].progress, 0.0);
    EXPECT_EQ(status.tasks[1].name, "BuildModel");
    EXPECT_EQ(status.tasks[1].status, StatusPending);

    ASSERT_TRUE(client.listBatches(batches));
    EXPECT_EQ(batches[0].task.name, "AlignCameras");
    EXPECT_EQ(batches[0].priority, 7);
    ASSERT_TRUE(client.listNodes(nodes));
    EXPECT_EQ(nodes[0].status, StatusInProgress);
    EXPECT_EQ(nodes[0].batchId, 0);
    EXPECT_DOUBLE_EQ(nodes[0].progress, 40.0);
    EXPECT_EQ(nodes[0].taskName, "AlignCameras");
    EXPECT_EQ(nodes[0].taskParams.at("min_image").toInt(), 1);

    EXPECT_TRUE(client.pauseBatch(0));
    EXPECT_FALSE(client.pauseBatch(9));
    EXPECT_TRUE(client.abortNode(0));
    // The unknown ids, 9 here, check that a refusal gives false; the connection is tested again
    // after them.
    EXPECT_FALSE(client.abortNode(9));
    EXPECT_TRUE(client.abortBatch(0));
    EXPECT_FALSE(client.resumeNode(9));
    EXPECT_TRUE(client.isConnected());
    // The node's abort() only returns true and keeps the item, so the test ends the item itself
    // before the server stops.
    node->current->fail();

    // A server gone: every call fails and the client says so.
    server.stop();
    server.wait();
    // TearDown repeats this disconnect, stop and wait, so they must bear being called twice.
    client.disconnect();
    EXPECT_FALSE(client.listNodes(nodes));
    EXPECT_FALSE(client.isConnected());
}

// A reply line the parser refuses, made here, is logged and skipped: the call takes the next
// line as its reply, and the client goes on to the next call.
TEST(ControlClientReplies, AHostileReplyLineIsSkippedAndTheNextLineAnswers) {
    testing::internal::CaptureStdout();
    raw_peer::RawServer server;
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.accept());
    // The peer needs its own thread because findBatch blocks until a reply comes. It reads the
    // request first and then writes three lines for it, two of them refused by the parser.
    std::thread peer([&server] {
        server.readLine();
        // 1001 open brackets go far past the 32 levels named in the logged message.
        server.writeLine(std::string(1001, '['));
        server.writeLine(raw_peer::tooManyValues());
        server.writeLine(R"({"id":1,"result":5})");
        server.readLine();
        server.writeLine(R"({"id":2,"result":6})");
    });
    // 5 comes from the third line. Had a refused line counted as the reply, this call would return
    // -1 and the next would meet a reply with id 1.
    EXPECT_EQ(client.findBatch("p.lkx"), 5);
    EXPECT_EQ(client.findBatch("q.lkx"), 6);
    EXPECT_TRUE(client.isConnected());
    // Joined before the server leaves the scope, since the thread holds a reference to it.
    peer.join();
    client.disconnect();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("nesting deeper than 32 levels: [[["), std::string::npos) << printed;
    EXPECT_NE(printed.find("more than 262144 values: [0,0,"), std::string::npos) << printed;
}

// A reply is the answer to the request of its "id" only: any other id, or none, fails the call.
TEST(ControlClientReplies, AReplyWithAnotherIdFailsTheCall) {
    testing::internal::CaptureStdout();
    raw_peer::RawServer server;
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.accept());
    // The place in the list is the request's id, as a new client counts from 1. The second case
    // answers request 2 with id 7, and the fourth answers request 4 with the text "4", right in
    // value but wrong in type. The last one matches again and shows that the failures before it
    // did not put the client out of step.
    const std::vector<std::pair<std::string, std::int32_t>> cases = {
        {R"({"id":1,"result":5})", 5},    {R"({"id":7,"result":5})", -1},    {R"({"result":5})", -1},
        {R"({"id":"4","result":5})", -1}, {R"({"id":null,"result":5})", -1}, {R"({"id":6,"result":9})", 9},
    };
    std::thread peer([&server, &cases] {
        // One reply per request keeps both sides in step; an extra line would be taken as the
        // reply to the next call.
        for (const auto& reply : cases) {
            server.readLine();
            server.writeLine(reply.first);
        }
    });
    for (const auto& reply : cases)
        EXPECT_EQ(client.findBatch("p.lkx"), reply.second) << reply.first;
    EXPECT_TRUE(client.isConnected());
    peer.join();
    client.disconnect();
    // The text isn't needed, but the capture must be ended: GoogleTest allows one capture of
    // standard output at a time.
    testing::internal::GetCapturedStdout();
}

}  // namespace control_client_test

// The server's message and the node's reason are joined, and a line that already holds the other
// is said once: a job refused for its own path gives the same line as both.
TEST(ControlClientReplies, TheFailureSaysTheMessageAndTheReasonOnce) {
    // Used as message and reason at once, and also inside a longer message; either way the path
    // must appear just once in the result.
    const std::string outside = "path outside the network data root: /srv/out/m.obj";
    const struct {
        std::string message, reason, failure;
    } cases[] = {
        {"item 0 of region 1 failed 5 times", "can't create folder out (Permission denied)",
         "item 0 of region 1 failed 5 times: can't create folder out (Permission denied)"},
        {outside, outside, outside},
        {"ExportModel failed: " + outside, outside, "ExportModel failed: " + outside},
        {"no tie points", "", "no tie points"},
        {"", "can't read chunk0/chunk.xml", "can't read chunk0/chunk.xml"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControlClient::failureText(c.message, c.reason), c.failure)
            << c.message << " | " << c.reason;
}
