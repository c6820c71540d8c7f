#include "monitor/monitor_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/startup/captured_stdout_test_util.h"
#include "monitor/monitor_test_util.h"
#include "network/raw_peer_test_util.h"
#include "tasks/batch_task_records.h"

namespace monitor_worker_test {

using monitor_test::LocalServer;
using monitor_test::Request;

// What a run emitted, recorded on the worker's thread.
class RunRecord {
public:
    explicit RunRecord(MonitorWorker& worker) {
        QObject::connect(
            &worker, &MonitorWorker::batchesUpdated, &worker,
            [this](ControlClient::BatchList list) { add(batchLists, list); }, Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::nodesUpdated, &worker,
            [this](ControlClient::NodeList list) { add(nodeLists, list); }, Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::error, &worker, [this](QString text) { add(errors, text); },
            Qt::DirectConnection);
        QObject::connect(
            &worker, &MonitorWorker::finished, &worker, [this] { add(finishes, 1); }, Qt::DirectConnection);
    }
    // Blocks until the predicate holds on the record (20 s at most).
    bool waitUntil(const std::function<bool()>& predicate) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), predicate);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ControlClient::BatchList> batchLists;
    std::vector<ControlClient::NodeList> nodeLists;
    std::vector<QString> errors;
    std::vector<int> finishes;

private:
    template <typename List, typename Value>
    void add(List& list, const Value& value) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            list.push_back(value);
        }
        changed.notify_all();
    }
};

class TestNode : public Node {
public:
    explicit TestNode(std::string host) : host_(std::move(host)) {}
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return host_; }
    std::shared_ptr<Workitem> current;

private:
    std::string host_;
};

class MonitorWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        monitor_test::application();
        testing::internal::CaptureStdout();
        worker.setCycleSleepMs(50);
    }
    void TearDown() override {
        if (runner.joinable()) {
            worker.disconnect();
            runner.join();
        }
        captured_stdout::end(HasFailure());
    }
    // What was printed since the last call.
    std::string printed() { return captured_stdout::take(); }
    void start(const std::string& host, int port) {
        worker.setServer(host, port);
        runner = std::thread([this] { worker.run(); });
    }
    void join() { runner.join(); }

    MonitorWorker worker;
    RunRecord record{worker};
    std::thread runner;
};

Json::Value params(std::initializer_list<std::pair<const char*, int>> members) {
    Json::Value object(Json::objectValue);
    for (const auto& member : members)
        object[member.first] = member.second;
    return object;
}

TEST_F(MonitorWorkerTest, EachCycleListsThenCommandsGoOutInOrderAndAStopDropsWhatFollows) {
    LocalServer local;
    ASSERT_TRUE(local.listening());
    local.queue.addNode(std::make_shared<TestNode>("10.0.0.7:52311"));
    BatchTaskSpec align;
    align.name = "AlignCameras";
    align.chunks = {0};
    {
        ControlClient maker;
        ASSERT_TRUE(maker.connect("127.0.0.1", local.port()));
        ASSERT_EQ(maker.createBatch("data/a.lkx", {align}), 0);
    }
    // The worker's requests follow the batch's creation.
    const std::size_t offset = local.server.requests().size();
    // Queued while no run is active: discarded when the run starts.
    worker.post({MonitorCommand::PauseBatch, 0, 0});
    // A whole second between cycles: the commands below are all posted within one.
    worker.setCycleSleepMs(1000);
    start("127.0.0.1", local.port());
    ASSERT_TRUE(record.waitUntil([&] { return record.nodeLists.size() >= 1; }));
    const std::size_t before = local.server.requests().size() - offset;

    // Node 9 does not exist: both halves of the stop fail and both are sent.
    const std::vector<MonitorCommand> commands = {
        {MonitorCommand::PauseNode, 0, 0},    {MonitorCommand::StopNode, 9, 0},
        {MonitorCommand::ResumeNode, 0, 0},   {MonitorCommand::PauseBatch, 0, 0},
        {MonitorCommand::ResumeBatch, 0, 0},  {MonitorCommand::SetPriority, 0, -2},
        {MonitorCommand::SetPriority, 0, -1}, {MonitorCommand::SetPriority, 0, 0},
        {MonitorCommand::SetPriority, 0, 1},  {MonitorCommand::SetPriority, 0, 2},
        {MonitorCommand::AbortBatch, 0, 0},   {MonitorCommand::Stop, 0, 0},
        {MonitorCommand::PauseNode, 0, 0},    {MonitorCommand::Stop, 0, 0},
    };
    for (const MonitorCommand& command : commands)
        worker.post(command);
    ASSERT_TRUE(record.waitUntil([&] { return !record.finishes.empty(); }));
    join();

    std::vector<Request> requests = local.server.requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(offset));
    // Every cycle before the commands: "listBatches" then "listNodes", without params.
    ASSERT_GE(before, 2u);
    ASSERT_EQ(before % 2, 0u);
    for (std::size_t i = 0; i < before; ++i) {
        EXPECT_EQ(requests[i].method, i % 2 == 0 ? "listBatches" : "listNodes") << i;
        EXPECT_TRUE(requests[i].params.isNull()) << i;
    }
    const std::vector<std::pair<std::string, Json::Value>> expected = {
        {"pauseNode", params({{"node_id", 0}})},
        {"pauseNode", params({{"node_id", 9}})},
        {"abortNode", params({{"node_id", 9}})},
        {"resumeNode", params({{"node_id", 0}})},
        {"pauseBatch", params({{"batch_id", 0}})},
        {"resumeBatch", params({{"batch_id", 0}})},
        {"setBatchPriority", params({{"batch_id", 0}, {"priority", -2}})},
        {"setBatchPriority", params({{"batch_id", 0}, {"priority", -1}})},
        {"setBatchPriority", params({{"batch_id", 0}, {"priority", 0}})},
        {"setBatchPriority", params({{"batch_id", 0}, {"priority", 1}})},
        {"setBatchPriority", params({{"batch_id", 0}, {"priority", 2}})},
        {"abortBatch", params({{"batch_id", 0}})},
    };
    // The commands may have landed in a later cycle than the first; what follows the lists is
    // the commands, and nothing after them: the stop ended the run.
    std::size_t first = before;
    while (first < requests.size() && requests[first].method.rfind("list", 0) == 0)
        ++first;
    ASSERT_EQ(requests.size() - first, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[first + i].method, expected[i].first) << i;
        EXPECT_EQ(requests[first + i].params, expected[i].second) << i;
    }
    // The request ids count from 1 without a gap.
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].id, Json::Value(static_cast<int>(i + 1)));

    const std::string log = printed();
    EXPECT_NE(log.find("can't pause node\ncan't abort node\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("can't resume node"), std::string::npos) << log;
    std::lock_guard<std::mutex> guard(record.mutex);
    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(record.finishes.size(), 1u);
    ASSERT_FALSE(record.batchLists.empty());
    ASSERT_EQ(record.batchLists[0].size(), 1u);
    EXPECT_EQ(record.batchLists[0][0].path, "data/a.lkx");
    ASSERT_EQ(record.nodeLists[0].size(), 1u);
    EXPECT_EQ(record.nodeLists[0][0].hostname, "10.0.0.7:52311");
    EXPECT_TRUE(worker.pendingCommands().empty());
}

TEST_F(MonitorWorkerTest, AClosedPortEndsTheRunWithOneErrorAndNoLists) {
    const int closed = monitor_test::closedPort();
    start("127.0.0.1", closed);
    join();
    // The server named, host and port, as the window names it.
    const std::string address = "127.0.0.1:" + std::to_string(closed);
    EXPECT_NE(printed().find("can't connect to server " + address + "\n"), std::string::npos);
    EXPECT_EQ(record.errors, std::vector<QString>{QStringLiteral("Can't connect to server ") +
                                                  QString::fromStdString(address)});
    EXPECT_EQ(record.finishes.size(), 1u);
    EXPECT_TRUE(record.batchLists.empty());
    EXPECT_TRUE(record.nodeLists.empty());
}

// The owner's end: a widget destroyed right after Connect abandons the worker before its thread
// reaches run(); a plain stop posted then is discarded and the run would poll for ever while the
// owner waits for it.
TEST_F(MonitorWorkerTest, AbandonEndsARunThatHasNotStartedAndEveryLaterOne) {
    LocalServer local;
    ASSERT_TRUE(local.listening());
    worker.abandon();
    start("127.0.0.1", local.port());
    ASSERT_TRUE(record.waitUntil([&] { return !record.finishes.empty(); }));
    join();
    EXPECT_TRUE(record.errors.empty());
    EXPECT_TRUE(record.batchLists.empty());

    start("127.0.0.1", local.port());
    ASSERT_TRUE(record.waitUntil([&] { return record.finishes.size() == 2; }));
    join();
    EXPECT_TRUE(record.errors.empty());
}

TEST_F(MonitorWorkerTest, AHostWithAPortConnectsThereWhateverThePortSays) {
    LocalServer local;
    ASSERT_TRUE(local.listening());
    start("127.0.0.1:" + std::to_string(local.port()), monitor_test::closedPort());
    ASSERT_TRUE(record.waitUntil([&] { return !record.nodeLists.empty(); }));
    worker.disconnect();
    join();
    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(record.finishes.size(), 1u);
}

TEST_F(MonitorWorkerTest, AServerGoneMidCycleGivesEmptyListsAndOneDisconnectedError) {
    raw_peer::RawServer server;
    start("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    // The first cycle is answered, the second one's batch list request kills the server.
    EXPECT_NE(server.readLine().find("listBatches"), std::string::npos);
    server.writeLine(R"({"id":1,"result":[{"batch_id":3,"path":"a.lkx","status":"inprogress"}]})");
    EXPECT_NE(server.readLine().find("listNodes"), std::string::npos);
    server.writeLine(R"({"id":2,"result":[]})");
    EXPECT_NE(server.readLine().find("listBatches"), std::string::npos);
    server.hangUp();
    join();
    const std::string log = printed();
    EXPECT_NE(log.find("can't get batch list\n"), std::string::npos) << log;
    EXPECT_NE(log.find("can't get node list\n"), std::string::npos) << log;
    ASSERT_EQ(record.batchLists.size(), 2u);
    EXPECT_EQ(record.batchLists[0].size(), 1u);
    EXPECT_TRUE(record.batchLists[1].empty());
    ASSERT_EQ(record.nodeLists.size(), 2u);
    EXPECT_TRUE(record.nodeLists[1].empty());
    EXPECT_EQ(record.errors, std::vector<QString>{QStringLiteral("Disconnected from server")});
    EXPECT_EQ(record.finishes.size(), 1u);
}

TEST_F(MonitorWorkerTest, AReplyWithAnotherIdFailsTheRequest) {
    raw_peer::RawServer server;
    start("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    server.readLine();
    server.writeLine(R"({"id":7,"result":[{"batch_id":3,"path":"a.lkx"}]})");
    server.readLine();
    server.writeLine(R"({"id":2,"result":[{"node_id":4,"hostname":"h:1"}]})");
    ASSERT_TRUE(record.waitUntil([&] { return !record.nodeLists.empty(); }));
    worker.disconnect();
    server.hangUp();
    join();
    EXPECT_NE(printed().find("can't get batch list\n"), std::string::npos);
    ASSERT_FALSE(record.batchLists.empty());
    EXPECT_TRUE(record.batchLists[0].empty());
    ASSERT_EQ(record.nodeLists[0].size(), 1u);
    EXPECT_EQ(record.nodeLists[0][0].nodeId, 4);
}

// A server that accepts and never answers: the request ends at the reply limit, which ends the
// run as a lost connection.
TEST_F(MonitorWorkerTest, ASilentServerEndsTheRequestAtTheReplyLimit) {
    raw_peer::RawServer server;
    worker.setReplyTimeoutMs(300);
    start("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    EXPECT_NE(server.readLine().find("listBatches"), std::string::npos);
    join();
    const std::string log = printed();
    EXPECT_NE(log.find("no data from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("can't get batch list\ncan't get node list\n"), std::string::npos) << log;
    EXPECT_EQ(record.errors, std::vector<QString>{QStringLiteral("Disconnected from server")});
    EXPECT_EQ(record.finishes.size(), 1u);
}

// Disconnect and the menus' posts return while a command waits for its reply: the server answers
// only after they have returned, and the run then ends at the stop without an error.
TEST_F(MonitorWorkerTest, DisconnectReturnsWhileACommandWaitsForItsReply) {
    raw_peer::RawServer server;
    worker.setReplyTimeoutMs(20000);
    start("127.0.0.1", server.port());
    ASSERT_TRUE(server.accept());
    server.readLine();
    server.writeLine(R"({"id":1,"result":[]})");
    server.readLine();
    server.writeLine(R"({"id":2,"result":[]})");
    worker.post({MonitorCommand::PauseNode, 1, 0});
    EXPECT_NE(server.readLine().find("pauseNode"), std::string::npos);
    worker.disconnect();
    worker.post({MonitorCommand::ResumeNode, 1, 0});
    server.writeLine(R"({"id":3,"result":true})");
    // The cycle's lists; the stop ends the run at the start of the next one.
    EXPECT_NE(server.readLine().find("listBatches"), std::string::npos);
    server.writeLine(R"({"id":4,"result":[]})");
    EXPECT_NE(server.readLine().find("listNodes"), std::string::npos);
    server.writeLine(R"({"id":5,"result":[]})");
    join();
    // Nothing more was sent: the stop dropped the resume behind it.
    EXPECT_EQ(server.readLine(), "");
    EXPECT_EQ(printed().find("can't"), std::string::npos);
    EXPECT_TRUE(record.errors.empty());
    EXPECT_EQ(record.finishes.size(), 1u);
}

}  // namespace monitor_worker_test
