/*
 * Checks the control server's replies, partly over a real loopback connection and partly by
 * calling handleRequest directly. The fixture runs a server on a queue of its own, and a fake node
 * holds whatever item it is given until the test completes or fails it, so the tests decide when
 * work moves on. Most tests run a table of requests in order and compare whole replies as compact
 * JSON. The rows build on each other, since ids count up from 0 and only accepted batches use one,
 * so adding or moving a row can change the ids expected further down.
 */
#include "network/control_server.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json_connection.h"
#include "foundation/json_line.h"
#include "network/raw_peer_test_util.h"

namespace control_server_test {

// A node of the queue that takes every item and whose abort can be made to fail.
class ControlTestNode : public Node {
public:
    // The node is idle only once current is empty, and nothing in this class empties it. A test
    // that wants the node to take another item has to clear it, as the std::exchange calls below
    // do.
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    // Only reports whether the abort could be sent and leaves current in place, as with a real
    // node that still has to hand its item back. The test ends the item itself.
    bool abort() override { return abortSends; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    // This text is the "hostname" expected in the listNodes replies.
    std::string hostName() override { return "127.0.0.1:4711"; }

    std::shared_ptr<Workitem> current;
    // Set to false to reach the "Can't abort node" reply.
    bool abortSends = true;
};

// Expected replies go through the same parser as received ones, so the spacing and member order in
// the tables do not matter.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// An empty indentation writes everything on one line. jsoncpp keeps an object's members sorted by
// name, so equal values give equal text and a mismatch can be read directly in the test output.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

using ControlRawClient = raw_peer::Client;

// Gives each test a fresh queue and a running server, so batch and node ids start at 0 in every
// test.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's output is held back and shown only for a failed test. The capture starts
        // before the server, so that output from its start is caught too.
        testing::internal::CaptureStdout();
        // Port 0 lets the system pick a free one, which clients ask for through localPort(), so
        // tests running at the same time do not collide.
        ASSERT_TRUE(server.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        server.start();
    }
    void TearDown() override {
        // The order matters: the server stops, its thread and then its sessions are waited for,
        // and only then is the output read, so that late lines are included and no session still
        // works on the queue when the members are destroyed.
        server.stop();
        server.wait();
        server.waitForSessions();
        // Must run in every case, even when the text is not shown, because googletest allows only
        // one capture of stdout at a time and the next SetUp starts another.
        const std::string printed = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::cout << printed;
    }

    // Declared before the server and so destroyed after it: the server keeps a plain pointer to
    // the queue.
    BatchQueue queue;
    ControlServer server{&queue};
};

// One request line and the reply expected for it. Where a test reads a status out of the result,
// reply holds just that status word.
struct RequestCase {
    const char* request;
    const char* reply;
};

// The table is a script. Priority -3 set by request 5 shows in the list of request 6, and the node
// paused by request 9 gets no item from request 10, only after it is resumed by request 12.
// Refused requests must leave batch 0 as it was, which the last row relies on when it aborts it.
// The row with bytes FF FE splits its literal before "Batches", because B and a are hex digits and
// would otherwise be read as part of the escape.
TEST_F(ControlServerTest, EveryMethodAnswersWithItsResultOrItsErrorAndTheConnectionGoesOn) {
    const auto node = std::make_shared<ControlTestNode>();
    // The first node added gets id 0, which the requests use.
    queue.addNode(node);
    // Each reply in full, the requests in this order on one connection.
    const RequestCase cases[] = {
        {R"({"method":"listBatches","id":1})", R"({"id":1,"result":[]})"},
        {R"({"method":"createBatch","params":{"path":"a.lkx","tasks":[{"name":"BuildModel","params":{"face_count":3}}]},"id":7})",
         R"({"id":7,"result":0})"},
        {R"({"method":"findBatch","params":{"path":"a.lkx"},"id":3})", R"({"id":3,"result":0})"},
        {R"({"method":"findBatch","params":{"path":"b.lkx"},"id":4})",
         R"({"error":{"code":-1,"message":"Can't find batch"},"id":4})"},
        {R"({"method":"setBatchPriority","params":{"batch_id":0,"priority":-3},"id":5})",
         R"({"id":5,"result":true})"},
        {R"({"method":"listBatches","id":6})",
         R"({"id":6,"result":[{"batch_id":0,"path":"a.lkx","priority":-3,"status":"paused"}]})"},
        {R"({"method":"listNodes","id":8})",
         R"({"id":8,"result":[{"hostname":"127.0.0.1:4711","node_id":0,"status":"ready"}]})"},
        {R"({"method":"pauseNode","params":{"node_id":0},"id":9})", R"({"id":9,"result":true})"},
        {R"({"method":"resumeBatch","params":{"batch_id":0},"id":10})", R"({"id":10,"result":true})"},
        // Paused: the node got nothing.
        {R"({"method":"listNodes","id":11})",
         R"({"id":11,"result":[{"hostname":"127.0.0.1:4711","node_id":0,"status":"paused"}]})"},
        {R"({"method":"resumeNode","params":{"node_id":0},"id":12})", R"({"id":12,"result":true})"},
        {R"({"method":"listNodes","id":13})",
         R"({"id":13,"result":[{"batch_id":0,"hostname":"127.0.0.1:4711","node_id":0,"progress":0.0,"status":"inprogress","task":{"name":"BuildModel","params":{"face_count":3}}}]})"},
        {R"({"method":"pauseBatch","params":{"batch_id":0},"id":14})", R"({"id":14,"result":true})"},
        {R"({"method":"resumeBatch","params":{"batch_id":0},"id":15})", R"({"id":15,"result":true})"},
        {R"({"method":"pauseBatch","params":{"batch_id":9},"id":16})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":16})"},
        {R"({"method":"resumeNode","params":{"node_id":9},"id":17})",
         R"({"error":{"code":-1,"message":"Invalid node id"},"id":17})"},
        {R"({"method":"getBatchStatus","params":{"batch_id":9},"id":18})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":18})"},
        // A missing id is no id 0.
        {R"({"method":"abortBatch","id":19})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":19})"},
        {R"({"method":"abortNode","params":{},"id":20})",
         R"({"error":{"code":-1,"message":"Invalid node id"},"id":20})"},
        // Wrong member types.
        {R"({"method":"abortBatch","params":{"batch_id":"0"},"id":21})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":21})"},
        {R"({"method":"abortBatch","params":{"batch_id":-1},"id":22})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":22})"},
        {R"({"method":"abortBatch","params":{"batch_id":0.5},"id":23})",
         R"({"error":{"code":-1,"message":"Invalid batch id"},"id":23})"},
        {R"({"method":"findBatch","params":{"path":5},"id":24})",
         R"({"error":{"code":-1,"message":"Invalid request"},"id":24})"},
        {R"({"method":"createBatch","params":{"path":"c.lkx","tasks":{}},"id":25})",
         R"({"error":{"code":-1,"message":"Invalid request"},"id":25})"},
        {R"({"method":"createBatch","params":{"path":"c.lkx","tasks":[{"name":1}]},"id":26})",
         R"({"error":{"code":-1,"message":"Invalid request"},"id":26})"},
        // A task no node has, or a parameter of the wrong type, would fail on every node.
        {R"({"method":"createBatch","params":{"path":"c.lkx","tasks":[{"name":"BuildModel"},{"name":"Nope"}]},"id":31})",
         R"({"error":{"code":-1,"message":"No such task: Nope"},"id":31})"},
        {R"({"method":"createBatch","params":{"path":"c.lkx","tasks":[{"name":"BuildDenseCloud","chunks":[4]}]},"id":40})",
         R"({"error":{"code":-1,"message":"BuildDenseCloud runs on frames: give [chunk, frame] pairs in \"frames\", not \"chunks\""},"id":40})"},
        {R"({"method":"createBatch","params":{"path":"c.lkx","tasks":[{"name":"MatchPhotos","params":{"downscale":"x"}}]},"id":32})",
         R"({"error":{"code":-1,"message":"Parameter \"downscale\" refused: not an integer"},"id":32})"},
        {R"({"method":"setBatchPriority","params":{"batch_id":0,"priority":"high"},"id":27})",
         R"({"error":{"code":-1,"message":"Invalid request"},"id":27})"},
        {R"({"method":"listNodes","params":3,"id":28})",
         R"({"error":{"code":-1,"message":"Invalid request"},"id":28})"},
        {R"({"method":7,"id":29})", R"({"error":{"code":-1,"message":"Invalid request"},"id":29})"},
        {R"([1,2])", R"({"error":{"code":-1,"message":"Invalid request"},"id":null})"},
        // A request nothing carried out is never answered as if done.
        {R"({"method":"explode","id":7})",
         R"({"error":{"code":-1,"message":"Unknown method: explode"},"id":7})"},
        {R"({"method":"abortbatch","params":{"batch_id":0},"id":33})",
         R"({"error":{"code":-1,"message":"Unknown method: abortbatch"},"id":33})"},
        {R"({"method":"abortBatches","params":{"batch_id":0},"id":34})",
         R"({"error":{"code":-1,"message":"Unknown method: abortBatches"},"id":34})"},
        {R"({"method":"","params":{"batch_id":0},"id":35})",
         R"({"error":{"code":-1,"message":"No method given"},"id":35})"},
        {R"({"params":{"batch_id":0},"id":36})",
         R"({"error":{"code":-1,"message":"No method given"},"id":36})"},
        {"{\"method\":\"abort\\nBatch\",\"id\":37}",
         R"({"error":{"code":-1,"message":"Unknown method: abort\\x0aBatch"},"id":37})"},
        // Bytes that are no UTF-8 are shown as paths and task names are, not replaced.
        {"{\"method\":\"list\xff\xfe"
         "Batches\",\"id\":41}",
         R"({"error":{"code":-1,"message":"Unknown method: list\\xff\\xfeBatches"},"id":41})"},
        // A key given twice is refused, not read as its last value.
        {R"({"method":"listNodes","method":"abortBatch","params":{"batch_id":0},"id":38})",
         R"({"error":{"code":-1,"message":"Parse error"},"id":null})"},
        {R"({"method":"abortBatch","params":{"batch_id":1,"batch_id":0},"id":39})",
         R"({"error":{"code":-1,"message":"Parse error"},"id":null})"},
        {R"({"method":"findBatch","params":{"path":"a.lkx"}})", R"({"id":null,"result":0})"},
        {R"({"method":"findBatch", "params":{"path":"a.lkx"},"id":"x)",
         R"({"error":{"code":-1,"message":"Parse error"},"id":null})"},
        {R"({"method":"abortBatch","params":{"batch_id":0},"id":30})", R"({"id":30,"result":true})"},
    };
    // One connection serves the whole table, so a refusal that closed it would fail every row
    // after it.
    ControlRawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    for (const RequestCase& c : cases)
        EXPECT_EQ(compact(parse(client.ask(c.request))), compact(parse(c.reply))) << c.request;

    // The abort reached the node running the batch's item.
    ASSERT_TRUE(node->current);
    // Abort alone does not close the batch: the fake node still holds the item, and the batch
    // stays in progress until that item comes back.
    EXPECT_EQ(queue.batchById(0)->status(), StatusInProgress);
}

// Calls handleRequest directly, so no socket is involved and the batch can be prepared through the
// queue itself.
TEST_F(ControlServerTest, BatchStatusListsTheTasksAndTheFirstTaskInProgress) {
    const auto node = std::make_shared<ControlTestNode>();
    queue.addNode(node);
    BatchTaskSpec first;
    first.name = "AlignCameras";
    BatchTaskSpec second;
    second.name = "BuildModel";
    // Gives the second task a scope of its own, while the first has none and runs once for the
    // document.
    second.chunks = {2};
    const auto batch = queue.createBatch("p.lkx", {first, second});
    ASSERT_TRUE(batch);
    // A new batch is paused. Resuming it hands the first item to the idle node at once, which the
    // next line requires.
    batch->resume();
    ASSERT_TRUE(node->current);

    const Json::Value status =
        server.handleRequest(parse(R"({"method":"getBatchStatus","params":{"batch_id":0},"id":1})"));
    ASSERT_TRUE(status["result"].isObject());
    const Json::Value& result = status["result"];
    EXPECT_EQ(result["path"].asString(), "p.lkx");
    EXPECT_EQ(result["status"].asString(), "inprogress");
    ASSERT_EQ(result["tasks"].size(), 2u);
    EXPECT_EQ(result["tasks"][0]["name"].asString(), "AlignCameras");
    EXPECT_EQ(result["tasks"][0]["status"].asString(), "inprogress");
    // A task made without parameters reports null, not an empty object.
    EXPECT_TRUE(result["tasks"][0]["params"].isNull());
    // One item in all, held by the one node: hence one active node here, and one running and none
    // done in the stage below.
    EXPECT_EQ(result["tasks"][0]["nodes_active"].asUInt64(), 1u);
    EXPECT_EQ(result["tasks"][0]["items_total"].asUInt64(), 1u);
    EXPECT_TRUE(result["tasks"][0]["time_left"].isDouble());
    // The stage at work, with its items: the planning item, handed out.
    EXPECT_EQ(compact(result["tasks"][0]["stage"]),
              R"({"items_done":0,"items_running":1,"items_total":1,"name":"initialize"})");
    EXPECT_EQ(result["tasks"][1]["name"].asString(), "BuildModel");
    // The second task waits for the first, and a task that is not in progress has no stage member.
    EXPECT_EQ(result["tasks"][1]["status"].asString(), "pending");
    EXPECT_FALSE(result["tasks"][1].isMember("stage"));

    const Json::Value list = server.handleRequest(parse(R"({"method":"listBatches","id":2})"));
    ASSERT_EQ(list["result"].size(), 1u);
    // listBatches shows only the task at work, so the pending BuildModel must not appear here.
    EXPECT_EQ(list["result"][0]["task"]["name"].asString(), "AlignCameras");
    // getMemberNames returns the names sorted, so the expected list has to be in alphabetical
    // order. last_failure and photos_left_out are missing because nothing has failed or been left
    // out. A new member of the task status must be added here.
    const std::vector<std::string> members = list["result"][0]["task"].getMemberNames();
    EXPECT_EQ(members, (std::vector<std::string>{"items_done", "items_total", "name", "nodes_active",
                                                 "nodes_failed", "nodes_waiting", "params", "progress",
                                                 "stage", "status", "time_elapsed", "time_left"}));

    // An abort that cannot be sent is refused, and the node stays paused.
    node->abortSends = false;
    const Json::Value refused =
        server.handleRequest(parse(R"({"method":"abortNode","params":{"node_id":0},"id":3})"));
    EXPECT_EQ(refused["error"]["message"].asString(), "Can't abort node");
    // The server pauses the node before it tries the abort, and the failed abort does not undo
    // that.
    EXPECT_TRUE(node->isPaused());
    node->abortSends = true;
    EXPECT_TRUE(
        server.handleRequest(parse(R"({"method":"abortNode","params":{"node_id":0},"id":4})"))["result"]
            .asBool());
    // Neither abort took the item from the fake node, so the test ends it here.
    node->current->fail();
}

// A completed batch's results stand: aborting it is refused and changes nothing, while an
// abort of a batch at work, or one aborted before, is carried out.
// A batch refused because another client's batch of the project is open names that batch, its
// owner and since when, so that its client knows whom to ask.
TEST_F(ControlServerTest, ARefusalForAnotherClientsOpenBatchNamesItAndSinceWhen) {
    // The owner is passed by hand, since a real connection from this machine would always have the
    // loopback address. The null session means that no connection is tied to the batch.
    const Json::Value made = server.handleRequest(
        parse(R"({"method":"createBatch","params":{"path":"a.lkx","tasks":[{"name":"BuildModel"}]},"id":1})"),
        "10.0.0.7", nullptr);
    ASSERT_EQ(made["result"].asInt(), 0) << made.toStyledString();
    // Another address and the empty owner of a local call are both other clients to the queue.
    // "./a.lkx" is the same project as "a.lkx", and the refusal names it in the form the first
    // batch used.
    for (const char* owner : {"10.0.0.8", ""}) {
        const Json::Value refused = server.handleRequest(
            parse(
                R"({"method":"createBatch","params":{"path":"./a.lkx","tasks":[{"name":"BuildModel"}]},"id":2})"),
            owner, nullptr);
        const std::string message = refused["error"]["message"].asString();
        // The time of creation is not known beforehand, so its form is matched instead of its
        // value; [0-6] as the first digit of the seconds leaves room for a leap second.
        // regex_match must cover the whole message, so extra text would fail. The batch is
        // "paused" because nobody resumed it.
        EXPECT_TRUE(
            std::regex_match(message, std::regex("Project a\\.lkx already has an open batch: batch 0 "
                                                 "\\(paused\\) of 10\\.0\\.0\\.7, since "
                                                 "20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:"
                                                 "[0-6][0-9] UTC")))
            << message;
    }
}

// Puts one batch that is done beside one at work, so the same request can be seen refused for the
// first and carried out for the second.
TEST_F(ControlServerTest, AbortingACompletedBatchIsRefusedAndLeavesItCompleted) {
    const auto node = std::make_shared<ControlTestNode>();
    queue.addNode(node);
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    const auto done = queue.createBatch("p.lkx", {spec});
    done->resume();
    ASSERT_TRUE(node->current);
    // The exchange empties current before complete() runs, so the node is already idle if the
    // queue looks for a free one in that call. Clearing it afterwards could wipe out an item just
    // handed over.
    std::exchange(node->current, nullptr)->complete();
    ASSERT_EQ(done->status(), StatusCompleted);
    // Created after the first batch is completed, so the node is free and takes this batch's item
    // on resume.
    const auto running = queue.createBatch("q.lkx", {spec});
    running->resume();
    ASSERT_TRUE(node->current);
    const std::string completedId = std::to_string(done->id());
    const std::string runningId = std::to_string(running->id());
    // The second abort of batch 1 must succeed like the first: while its item is still out, the
    // batch is aborted but not closed.
    const RequestCase cases[] = {
        {R"({"method":"abortBatch","params":{"batch_id":0},"id":1})",
         R"({"error":{"code":-1,"message":"Batch already completed"},"id":1})"},
        {R"({"method":"getBatchStatus","params":{"batch_id":0},"id":2})", "completed"},
        {R"({"method":"abortBatch","params":{"batch_id":1},"id":3})", R"({"id":3,"result":true})"},
        {R"({"method":"abortBatch","params":{"batch_id":1},"id":4})", R"({"id":4,"result":true})"},
    };
    // The requests are fixed text with ids 0 and 1. These two checks stop the test with a plain
    // cause if the queue numbers batches differently.
    ASSERT_EQ(completedId, "0");
    ASSERT_EQ(runningId, "1");
    for (const RequestCase& c : cases) {
        const Json::Value reply = server.handleRequest(parse(c.request));
        // Of these requests only getBatchStatus answers with an object; its row gives the expected
        // status word, while the other rows give the whole reply.
        if (reply["result"].isObject())
            EXPECT_EQ(reply["result"]["status"].asString(), c.reply) << c.request;
        else
            EXPECT_EQ(compact(reply), compact(parse(c.reply))) << c.request;
    }
    EXPECT_EQ(done->status(), StatusCompleted);
    // The refused abort must leave the tasks alone too, not just the batch's own status.
    EXPECT_EQ(done->snapshot().tasks[0].status, StatusCompleted);
    // The running item comes back and the aborted batch closes.
    std::exchange(node->current, nullptr)->fail();
    EXPECT_EQ(running->status(), StatusAborted);
}

TEST_F(ControlServerTest, ASilentClientIsDroppedAfterTheIdleTimeOut) {
    // The server already runs, but no client is connected yet, so the one session of this test
    // starts with the short limit.
    server.idleTimeoutMs = 50;
    ControlRawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    // The client sends nothing. An empty line means that the server closed the connection without
    // a reply.
    EXPECT_EQ(client.readLine(), "");
    // Returns once the dropped client's session has ended, which shows that the time-out leaves no
    // session behind.
    server.waitForSessions();
}

// A path or text parameter that is not UTF-8 would reach the nodes as other characters: it is
// refused when the batch is made, its bytes shown escaped; well-formed text of any script passes.
TEST_F(ControlServerTest, TextsThatAreNotUtf8AreRefusedWhenTheBatchIsMade) {
    // Each bad path meets another rule of validUtf8. E9 is a lead whose next byte, the dot, is no
    // continuation; C0 is never a lead; ED A0 80 gives the surrogate D800; F4 90 80 80 gives
    // 0x110000, one past the last code. The drive path has its backslashes doubled twice, once for
    // C++ and once for JSON, so the server receives C:\root\a.lkx.
    const struct {
        std::string path;
        std::string exportPath;
        std::string refusal;
    } cases[] = {
        {"caf\xe9.lkx", "out.xml", "Path is not valid UTF-8: caf\\xe9.lkx"},
        {"a\xc0\xaf.lkx", "out.xml", "Path is not valid UTF-8: a\\xc0\\xaf.lkx"},
        {"s\xed\xa0\x80.lkx", "out.xml", "Path is not valid UTF-8: s\\xed\\xa0\\x80.lkx"},
        {"t\xf4\x90\x80\x80.lkx", "out.xml", "Path is not valid UTF-8: t\\xf4\\x90\\x80\\x80.lkx"},
        {"cut\xe2\x82.lkx", "out.xml", "Path is not valid UTF-8: cut\\xe2\\x82.lkx"},
        {"ok.lkx", "caf\xe9.xml", "Parameter \"path\" refused: not valid UTF-8: caf\\xe9.xml"},
        {"caf\xc3\xa9/\xe6\xb0\xb4\xf0\x9f\x93\xb7.lkx", "d\xc3\xa9j\xc3\xa0.xml", ""},
        // Paths every node would refuse: taken, they failed on each node in turn.
        {"/srv/root/a.lkx", "out.xml",
         "Path is absolute (give it relative to the nodes' root): /srv/root/a.lkx"},
        {"C:\\\\root\\\\a.lkx", "out.xml",
         "Path names a drive (give it relative to the nodes' root): C:\\root\\a.lkx"},
        {"p/../../a.lkx", "out.xml", "Path leads out of the nodes' root: p/../../a.lkx"},
    };
    ControlRawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    int id = 0;
    for (const auto& c : cases) {
        // The request is joined from raw strings and not made by a JSON writer, which would
        // replace the bad bytes before the server saw them. The path must therefore already be
        // escaped as JSON needs it.
        const std::string request = R"({"method":"createBatch","params":{"path":")" + c.path +
                                    R"(","tasks":[{"name":"ExportCameras","params":{"path":")" +
                                    c.exportPath + R"("}}]},"id":)" + std::to_string(++id) + "}";
        const Json::Value reply = parse(client.ask(request));
        // An empty refusal marks the row that must be accepted, with two-, three- and four-byte
        // characters in its path.
        if (c.refusal.empty()) {
            ASSERT_TRUE(reply["result"].isUInt()) << compact(reply);
            // The path must come out of the queue byte for byte as it was sent.
            EXPECT_EQ(queue.batchById(reply["result"].asUInt())->snapshot().path, c.path);
        } else {
            EXPECT_EQ(reply["error"]["message"].asString(), c.refusal) << c.path;
        }
    }
}

// A createBatch for path whose tasks are given as JSON text.
std::string createBatchLine(const std::string& path, const std::string& tasks, int id) {
    // Path and tasks are pasted in unescaped, so both must already be valid inside JSON; tasks is
    // the inside of the array, without its brackets, and may be empty.
    return R"({"method":"createBatch","params":{"path":")" + path + R"(","tasks":[)" + tasks + R"(]},"id":)" +
           std::to_string(id) + "}";
}

// count task records, each as given.
std::string repeated(const std::string& task, std::size_t count) {
    // Puts a comma before every record but the first: two copies of T give T,T and a count of 0
    // gives an empty string.
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += (i ? "," : "") + task;
    return list;
}

// A task on count chunks, or on count frames of chunk 1.
std::string scopedTask(const char* keys, std::size_t count) {
    // keys is both the member's name and the choice of entry form: "frames" with count 2 gives
    // [1,0],[1,1], "chunks" gives 0,1. It is turned into a std::string because == on two char
    // pointers would compare addresses, not text.
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += (i ? "," : "") +
                (std::string(keys) == "frames" ? "[1," + std::to_string(i) + "]" : std::to_string(i));
    // A chunk task on chunks, a frame task on frames.
    const std::string name = std::string(keys) == "frames" ? "BuildModel" : "AlignCameras";
    // The name has to suit the list, since a frame task given chunks is refused by the task check
    // and would not show whether the scope limit holds.
    return R"({"name":")" + name + R"(",")" + std::string(keys) + R"(":[)" + list + "]}";
}

// Lines a hostile client may send, made here, each answered on the same connection: the
// protocol's parse error for a line refused before or by the parser, a named refusal for a batch
// past its bounds (and acceptance at them); then the connection serves the next request.
TEST_F(ControlServerTest, HostileRequestsGetTheirErrorReplyAndTheConnectionGoesOn) {
    const std::string parseError = R"({"error":{"code":-1,"message":"Parse error"},"id":null})";
    // The array starts with one 0 and gets kMaxValues more, so it holds one number more than the
    // limit however the array itself is counted.
    std::string manyValues = "[0";
    for (std::size_t i = 0; i < json_line::kMaxValues; ++i)
        manyValues += ",0";
    manyValues += "]";
    // Exactly as deep as allowed. These brackets alone pass the parser and are refused only as a
    // request that is no object, while one more pair around them gives a parse error. The two rows
    // together pin the limit from both sides.
    const std::string deepest(json_line::kMaxDepth, '[');
    const std::string closing(json_line::kMaxDepth, ']');
    // Has neither chunks nor frames, so it counts as one scope: 256 of them stay far below the
    // scope limit and test the task limit alone.
    const std::string task = R"({"name":"AlignCameras"})";
    // Requests are std::string because they are put together at run time. Accepted rows take ids 0
    // to 4 in order, and refused ones take none. Replies that contain a bracket followed by a
    // quote, as in "(at most 256)", use the delimiter x, since a plain raw string would end there.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {std::string(1001, '['), parseError},
        {"[" + deepest + closing + "]", parseError},
        {deepest + closing, R"({"error":{"code":-1,"message":"Invalid request"},"id":null})"},
        {manyValues, parseError},
        {std::string(100000, '}'), parseError},
        {R"({"method":"listBatches","id":39} // a comment)", parseError},
        {createBatchLine("t.lkx", repeated(task, ControlServer::kMaxBatchTasks + 1), 40),
         R"x({"error":{"code":-1,"message":"Too many tasks: 257 (at most 256)"},"id":40})x"},
        {createBatchLine("t.lkx", repeated(task, ControlServer::kMaxBatchTasks), 41),
         R"({"id":41,"result":0})"},
        {createBatchLine("c.lkx", scopedTask("chunks", ControlServer::kMaxBatchScopes + 1), 42),
         R"x({"error":{"code":-1,"message":"Too many scopes: 16385 (at most 16384)"},"id":42})x"},
        // Two frame tasks of half the bound each and one document-level task: one scope over.
        {createBatchLine("f.lkx",
                         scopedTask("frames", ControlServer::kMaxBatchScopes / 2) + "," +
                             scopedTask("frames", ControlServer::kMaxBatchScopes / 2) + "," + task,
                         43),
         R"x({"error":{"code":-1,"message":"Too many scopes: 16385 (at most 16384)"},"id":43})x"},
        {createBatchLine("c.lkx", scopedTask("chunks", ControlServer::kMaxBatchScopes), 44),
         R"({"id":44,"result":1})"},
        {R"({"method":"findBatch","params":{"path":"c.lkx"},"id":45})", R"({"id":45,"result":1})"},
        // A comment hiding a forged reply gets one line; the next request's reply comes next.
        {"{\"id\":/*a\r{\"id\":99,\"result\":\"FORGED\"}\r*/1,\"method\":\"listNodes\"}", parseError},
        {createBatchLine(std::string(ControlServer::kMaxPathBytes + 1, 'p'), task, 48),
         R"x({"error":{"code":-1,"message":"Path too long: 4097 bytes (at most 4096)"},"id":48})x"},
        {createBatchLine(std::string(ControlServer::kMaxPathBytes, 'p'), task, 49),
         R"({"id":49,"result":2})"},
        // A batch without tasks is completed at once and leaves its path free.
        {R"({"method":"createBatch","params":{"path":"e.lkx","tasks":[]},"id":50})",
         R"({"id":50,"result":3})"},
        {R"({"method":"findBatch","params":{"path":"e.lkx"},"id":51})",
         R"({"error":{"code":-1,"message":"Can't find batch"},"id":51})"},
        {createBatchLine("e.lkx", task, 52), R"({"id":52,"result":4})"},
    };
    ControlRawClient client(server.localPort());
    ASSERT_TRUE(client.connected());
    // Only the first 200 characters of a request are printed on failure, because some rows are
    // many thousands of characters long.
    for (const auto& c : cases)
        EXPECT_EQ(compact(parse(client.ask(c.request))), compact(parse(c.reply))) << c.request.substr(0, 200);
    // Checked first because the next line uses the pointer.
    ASSERT_TRUE(queue.batchById(1));
    // At the limit no scope is dropped: each chunk of the list has its own queue.
    EXPECT_EQ(queue.batchById(1)->tasks()[0]->queues().size(), ControlServer::kMaxBatchScopes);
    EXPECT_EQ(queue.batchById(0)->tasks().size(), ControlServer::kMaxBatchTasks);
    // Batch 3 was made without tasks. It has been closed since it was created, which makes it the
    // oldest closed batch of this client in the check that follows.
    EXPECT_EQ(queue.batchById(3)->status(), StatusCompleted);

    // Past the bound of closed batches the client's oldest is forgotten, and its status says so.
    for (std::size_t i = 0; i < BatchQueue::kMaxClosedBatches; ++i)
        ASSERT_TRUE(queue.createBatch("z" + std::to_string(i) + ".lkx", {}, nullptr, "127.0.0.1"));
    EXPECT_EQ(compact(parse(client.ask(R"({"method":"getBatchStatus","params":{"batch_id":3},"id":53})"))),
              R"({"error":{"code":-1,"message":"Batch forgotten"},"id":53})");
    // An id that was never given out must stay "Invalid batch id", so that a client can tell a
    // forgotten batch from a wrong number.
    EXPECT_EQ(compact(parse(client.ask(R"({"method":"getBatchStatus","params":{"batch_id":9999},"id":54})"))),
              R"({"error":{"code":-1,"message":"Invalid batch id"},"id":54})");

    // A line past the line bound closes that connection alone.
    ControlRawClient overlong(server.localPort());
    // The line holds only spaces, one byte more than allowed, so its length is the sole reason to
    // refuse it. The connection is closed without a reply, which ask() returns as an empty string.
    EXPECT_EQ(overlong.ask(std::string(JsonConnection::kMaxLineBytes + 1, ' ')), "");
    ControlRawClient next(server.localPort());
    // A new connection is served, and the older one is asked last, so neither the server nor its
    // other sessions suffered. Both still find batch 0, which is open because no node ever took
    // its work.
    EXPECT_EQ(compact(parse(next.ask(R"({"method":"findBatch","params":{"path":"t.lkx"},"id":46})"))),
              R"({"id":46,"result":0})");
    EXPECT_EQ(compact(parse(client.ask(R"({"method":"findBatch","params":{"path":"t.lkx"},"id":47})"))),
              R"({"id":47,"result":0})");
}

}  // namespace control_server_test
