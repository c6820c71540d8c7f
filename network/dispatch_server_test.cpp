#include "network/dispatch_server.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/products/texture_test_util.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/json_connection.h"
#include "network/control_client.h"
#include "network/control_server.h"
#include "network/dispatch_client.h"
#include "network/jobs/job_cache.h"
#include "network/raw_peer_test_util.h"
#include "processing/dense/testing/rendered_scene.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"
#include "tasks/task_project.h"

namespace dispatch_server_test {

// The unpacked-project store installed while it lives; the store before it comes back after.
struct UnpackedStoreInstalled {
    UnpackedStoreInstalled() : previous(registerUnpackedProjectStore()) {}
    ~UnpackedStoreInstalled() { setDocumentStore(previous); }
    UnpackedStoreInstalled(const UnpackedStoreInstalled&) = delete;
    UnpackedStoreInstalled& operator=(const UnpackedStoreInstalled&) = delete;
    std::shared_ptr<DocumentStore> previous;
};

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// Counts handled connections and messages, so that a test waits for the server instead of
// sleeping.
class CountingDispatchServer : public DispatchServer {
public:
    using DispatchServer::DispatchServer;
    // A connection counts once its "hello" made it a node.
    void onMessage(Session* session, const Json::Value& message) override {
        DispatchServer::onMessage(session, message);
        const bool hello = message.isObject() && message["method"] == "hello";
        bump(hello ? connects : message.isObject() && message["method"] == "finished" ? finished : others);
    }
    void onDisconnect(Session* session) override {
        DispatchServer::onDisconnect(session);
        bump(disconnects);
    }
    template <class Condition>
    bool waitFor(Condition condition) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), condition);
    }
    void bump(int& counter) {
        std::lock_guard<std::mutex> guard(mutex);
        ++counter;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0;
    int finished = 0;
    int others = 0;
    int disconnects = 0;
};

// What the staged jobs ran, in order, and the switch that keeps a stage running until aborted.
struct StageJournal {
    void record(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(entry);
        changed.notify_all();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> guard(mutex);
        return entries;
    }
    bool waitForEntry(const std::string& entry) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] {
            return std::find(entries.begin(), entries.end(), entry) != entries.end();
        });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> entries;
    bool spinInWork = false;
    bool failAlways = false;
    // The nodes' root; with keepFiles set each stage leaves a file in the job's cache folder
    // and "cleanup" removes the folder, as the staged jobs do.
    std::string root = "/tmp/lumak-node-root";
    bool keepFiles = false;
    // Each job opens its project first, as the real jobs do.
    bool openProjects = false;
    // The nodes run the real jobs of the tasks (createNetworkJob) in place of the staged one.
    bool realJobs = false;
};

// The planning item declares "prepare" (1 item), "work" (2 items) and "cleanup" (1 item).
class StagedJob : public NetworkJob {
public:
    StagedJob(const std::shared_ptr<NetworkJobParams>& parameters, StageJournal* journal)
        : NetworkJob(nullptr, parameters, journal->root), journal_(journal) {}
    bool run(ProgressCallback* progress) override {
        std::shared_ptr<Workspace> workspace;
        std::string project;
        if (journal_->openProjects && !openProject(workspace, project))
            return false;
        const std::string stage = parameters_->subtaskName();
        journal_->record((stage.empty() ? std::string("plan") : stage) + " " +
                         std::to_string(parameters_->subtaskIndex()));
        progress->progress(25);
        if (journal_->failAlways)
            return false;
        if (journal_->keepFiles) {
            const std::string& batch = parameters_->batch();
            if (stage == "cleanup")
                return network::jobs::removeCacheFolder(journal_->root, parameters_->path(), batch, 0, -1,
                                                        "staged");
            std::string folder;
            if (!network::jobs::cacheFolder(journal_->root, parameters_->path(), batch, 0, -1, "staged",
                                            stage.empty(), folder))
                return false;
            std::ofstream(folder + "/" + (stage.empty() ? "plan" : stage) +
                          std::to_string(parameters_->subtaskIndex()) + ".dat")
                << "x";
        }
        if (stage.empty()) {
            parameters_->addSubtask("prepare", TaskParams(), 1, 10);
            parameters_->addSubtask("work", TaskParams(), 2, 80);
            parameters_->addSubtask("cleanup", TaskParams(), 1, 10);
        }
        if (stage == "work" && journal_->spinInWork)
            for (;;) {
                progress->progress(50);
                std::this_thread::yield();
            }
        progress->progress(100);
        return true;
    }

private:
    StageJournal* journal_;
};

// A processing node on a thread of its own, running the staged jobs.
class NodeThread {
public:
    NodeThread(int port, StageJournal* journal) {
        thread_ = std::thread([this, port, journal] {
            if (!connection_.connect("127.0.0.1", port))
                return;
            DispatchClient::processRequests(connection_, journal->root,
                                            [journal](const std::shared_ptr<NetworkJobParams>& parameters,
                                                      const std::string&) -> std::shared_ptr<NetworkJob> {
                                                if (parameters->taskName() == "NoSuchTask")
                                                    return nullptr;
                                                if (journal->realJobs)
                                                    return createNetworkJob(parameters, journal->root);
                                                return std::make_shared<StagedJob>(parameters, journal);
                                            });
        });
    }
    ~NodeThread() { thread_.join(); }

private:
    JsonConnection connection_;
    std::thread thread_;
};

// A model of one triangle with texture coordinates and no page.
std::shared_ptr<MeshModel> oneTexturedTriangle() {
    const auto model = MeshModel::create();
    for (int k = 0; k < 3; ++k) {
        MeshVertex v;
        v.x = static_cast<float>(k == 1);
        v.y = static_cast<float>(k == 2);
        model->mesh().vertices.push_back(v);
        MeshTexVertex t;
        t.u = v.x;
        t.v = v.y;
        model->texMesh().texVertices.push_back(t);
    }
    MeshFace face;
    MeshTexFace uv;
    for (int k = 0; k < 3; ++k)
        face.vertices[k] = uv.texVertices[k] = k;
    model->mesh().faces.push_back(face);
    model->texMesh().texFaces.push_back(uv);
    return model;
}

// The scene's chunk saved alone as an unpacked project at path.
void saveUnpacked(const dense_testing::RenderedScene& scene, const std::filesystem::path& path) {
    const auto workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(scene.chunk));
    TaskSaveProject save;
    save.path = path.string();
    ASSERT_TRUE(save.applyToDocument(workspace, nullptr));
}

class DispatchServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        // The test's own jobs are no tasks of the factory; every other name is checked.
        control.taskCheck = [](const BatchTaskSpec& spec) {
            return spec.name == "StagedTask" || spec.name == "NoSuchTask" ? std::string()
                                                                          : network::checkBatchTask(spec);
        };
        ASSERT_TRUE(dispatch.bind("127.0.0.1:0", DispatchServer::kDefaultPort));
        ASSERT_TRUE(control.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        dispatch.start();
        control.start();
    }
    void TearDown() override {
        dispatch.disconnectNodes();
        nodes.clear();
        for (NetworkServer* server :
             {static_cast<NetworkServer*>(&dispatch), static_cast<NetworkServer*>(&control)}) {
            server->stop();
            server->wait();
        }
        dispatch.waitForSessions();
        control.waitForSessions();
        output = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::cout << output;
    }
    // A rendered scene of cameras photos in root/photos (root made anew), saved as root/p.lkx,
    // with the keys of its chunk and frame.
    struct SavedScene {
        dense_testing::RenderedScene scene;
        std::int32_t chunkKey = 0;
        std::int32_t frameKey = 0;
    };
    void saveRenderedProject(const std::filesystem::path& root, int cameras, SavedScene& saved) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "photos");
        dense_testing::SceneSettings settings;
        settings.frameCameras = cameras;
        saved.scene = dense_testing::renderScene(settings, (root / "photos").string());
        const auto workspace = Workspace::create();
        ASSERT_TRUE(workspace->addChunk(saved.scene.chunk));
        // Keyed by the workspace it joins.
        saved.chunkKey = saved.scene.chunk->key();
        saved.frameKey = saved.scene.frame->key();
        TaskSaveProject save;
        save.path = (root / "p.lkx").string();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr));
    }
    void addNode() {
        const int before = connectsSoFar();
        nodes.push_back(std::make_unique<NodeThread>(dispatch.localPort(), &journal));
        ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.connects > before; }));
    }
    int connectsSoFar() {
        std::lock_guard<std::mutex> guard(dispatch.mutex);
        return dispatch.connects;
    }
    // A node driven by the test itself, registered before any other.
    std::unique_ptr<JsonConnection> addManualNode() {
        auto connection = std::make_unique<JsonConnection>();
        const int before = connectsSoFar();
        EXPECT_TRUE(connection->connect("127.0.0.1", dispatch.localPort()));
        connection->send(DispatchClient::helloMessage(std::string()));
        EXPECT_TRUE(dispatch.waitFor([&] { return dispatch.connects > before; }));
        return connection;
    }
    // Runs a batch the project or its task refuses: it aborts naming the reason, and no node is
    // set aside for it. Gives the count of nodes that reported the failure.
    unsigned runRefusedBatch(const std::shared_ptr<Batch>& batch, const std::string& reason) {
        EXPECT_TRUE(batch);
        if (!batch)
            return 0;
        batch->resume();
        EXPECT_TRUE(dispatch.waitFor([&] { return batch->status() == StatusAborted; }));
        const BatchSnapshot status = batch->snapshot();
        EXPECT_TRUE(status.tasks.at(0).failed);
        EXPECT_NE(status.tasks[0].failMessage.find(reason), std::string::npos) << status.tasks[0].failMessage;
        for (const auto& node : queue.nodes())
            EXPECT_FALSE(node->isSetAside()) << node->id() << ": " << node->setAsideReason();
        return status.tasks[0].nodesFailed;
    }
    std::string printedSoFar() {
        std::string text = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        output += text;
        return output;
    }

    BatchQueue queue;
    CountingDispatchServer dispatch{&queue};
    ControlServer control{&queue};
    StageJournal journal;
    std::vector<std::unique_ptr<NodeThread>> nodes;
    std::string output;
};

TEST_F(DispatchServerTest, RunMessagesCarryTheScopeAndReportsDriveTheItem) {
    auto node = addManualNode();
    BatchTaskSpec spec;
    // A name the task factory does not know: its stages are the test's own.
    spec.name = "StagedTask";
    spec.frames = {{3, {0}}};
    const auto batch = queue.createBatch("p.lkx", {spec});
    ASSERT_TRUE(batch);
    BatchTaskSpec plain;
    plain.name = "AlignCameras";
    plain.params["a"] = TypedValue::fromInt(1);
    const auto other = queue.createBatch("q.lkx", {plain});
    ASSERT_TRUE(other);
    batch->resume();
    // Each run names the batch's own cache folder.
    const auto ofBatch = [](const Json::Value& message, const Batch& owner) {
        Json::Value run = message;
        run["params"]["batch"] = owner.cacheKey();
        return run;
    };
    EXPECT_NE(batch->cacheKey(), other->cacheKey());
    EXPECT_EQ(node->receive(),
              ofBatch(parse(R"({"method":"run","params":{"path":"p.lkx","chunk":3,"frame":0,)"
                            R"("task":{"name":"StagedTask"}}})"),
                      *batch));
    node->send(parse(R"({"method":"progress","params":40.5})"));
    node->send(parse(R"({"method":"finished","params":{"success":true,"subtasks":[)"
                     R"({"name":"build","params":{"level":2},"size":2,"duration":90}]}})"));
    EXPECT_EQ(node->receive(),
              ofBatch(parse(R"({"method":"run","params":{"path":"p.lkx","chunk":3,"frame":0,)"
                            R"("task":{"name":"StagedTask"},)"
                            R"("subtask":{"name":"build","params":{"level":2},"index":0,"size":2}}})"),
                      *batch));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 1; }));
    EXPECT_NEAR(batch->snapshot().tasks[0].progress, 10.0, 1e-9);

    // A failed report, or one without "success", gives the item back; this node takes it again.
    node->send(parse(R"({"method":"finished","params":{"error":{"code":-1,"message":"Unexpected error"}}})"));
    EXPECT_EQ(node->receive()["params"]["subtask"]["index"], 0);
    node->send(parse(R"({"method":"finished","params":{"success":false}})"));
    EXPECT_EQ(node->receive()["params"]["subtask"]["index"], 0);
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 3; }));
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 2u);
    EXPECT_NE(printedSoFar().find("received cancel request"), std::string::npos);

    // Wrong member types in a success count as a failure; a bad progress is ignored.
    node->send(parse(R"({"method":"progress","params":"half"})"));
    node->send(
        parse(R"({"method":"finished","params":{"success":true,"subtasks":[{"name":"x","size":"2"}]}})"));
    EXPECT_EQ(node->receive()["params"]["subtask"]["index"], 0);
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 4; }));
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 3u);

    // An abort reaches the node; its failed "finished" ends the batch, and then comes the request
    // to remove what the batch made, which no item of it reads any more.
    batch->abort();
    EXPECT_EQ(node->receive(), parse(R"({"method":"abort"})"));
    node->send(parse(R"({"method":"finished","params":{"success":false}})"));
    EXPECT_EQ(node->receive(), parse(R"({"method":"cleanup","params":{"path":"p.lkx","batch":")" +
                                     batch->cacheKey() + "\"}}"));
    // The other batch's planning item comes next, with its task parameters.
    other->resume();
    EXPECT_EQ(node->receive(), ofBatch(parse(R"({"method":"run","params":{"path":"q.lkx",)"
                                             R"("task":{"name":"AlignCameras","params":{"a":1}}}})"),
                                       *other));
    EXPECT_EQ(batch->status(), StatusAborted);

    // A report for an item the node does not hold is dropped.
    node->send(parse(R"({"method":"finished","params":{"success":true}})"));
    node->send(parse(R"({"method":"finished","params":{"success":true}})"));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 7; }));
    EXPECT_NE(printedSoFar().find("Error: no workitem"), std::string::npos);
    EXPECT_EQ(other->status(), StatusCompleted);
    node->disconnect();
}

TEST_F(DispatchServerTest, ARunThatCannotBeSentLeavesTheNodeIdleAndIsGivenBackOnce) {
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    // A session whose socket is already gone: every send fails.
    NetworkServer::Session gone(-1, &dispatch, "10.0.0.1:9");
    dispatch.DispatchServer::onConnect(&gone);
    dispatch.DispatchServer::onMessage(&gone, DispatchClient::helloMessage(std::string()));
    const auto node = queue.nodeById(0);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->isIdle());
    EXPECT_FALSE(node->currentItem());
    EXPECT_FALSE(node->abort());
    // The queue took the item back when no node took it; the disconnect adds nothing.
    const std::uint64_t givenBack = batch->snapshot().tasks[0].nodesFailed;
    dispatch.DispatchServer::onDisconnect(&gone);
    EXPECT_TRUE(queue.nodes().empty());
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, givenBack);

    auto real = addManualNode();
    EXPECT_EQ(real->receive()["method"], "run");
    real->send(parse(R"({"method":"finished","params":{"success":true}})"));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 1; }));
    EXPECT_EQ(batch->status(), StatusCompleted);
    real->disconnect();
}

TEST_F(DispatchServerTest, StagesRunInOrderOverTwoNodesUntilTheBatchIsCompleted) {
    addNode();
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const std::int32_t id = client.createBatch("p.lkx", {spec});
    ASSERT_EQ(id, 0);
    ASSERT_TRUE(client.resumeBatch(id));
    // plan, prepare, 2 x work, cleanup.
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 5; }));
    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(id, status));
    EXPECT_EQ(status.status, StatusCompleted);
    ASSERT_EQ(status.tasks.size(), 1u);
    EXPECT_EQ(status.tasks[0].itemsDone, status.tasks[0].itemsTotal);
    EXPECT_DOUBLE_EQ(status.tasks[0].progress, 100.0);
    std::vector<std::string> ran = journal.snapshot();
    ASSERT_EQ(ran.size(), 5u);
    EXPECT_EQ(ran[0], "plan 0");
    EXPECT_EQ(ran[1], "prepare 0");
    std::sort(ran.begin() + 2, ran.begin() + 4);
    EXPECT_EQ(ran[2], "work 0");
    EXPECT_EQ(ran[3], "work 1");
    EXPECT_EQ(ran[4], "cleanup 0");
    client.disconnect();
}

TEST_F(DispatchServerTest, AKilledNodeHandsItsItemToTheOtherAndCountsOneFailure) {
    auto doomed = addManualNode();
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const std::int32_t id = client.createBatch("p.lkx", {spec});
    ASSERT_TRUE(client.resumeBatch(id));
    // The first registered node plans: one stage of two items.
    ASSERT_EQ(doomed->receive()["params"]["task"]["name"], "StagedTask");
    doomed->send(parse(R"({"method":"finished","params":{"success":true,"subtasks":[)"
                       R"({"name":"work","params":{},"size":2,"duration":100}]}})"));
    const Json::Value run = doomed->receive();
    ASSERT_EQ(run["params"]["subtask"]["name"], "work");
    const std::string held = "work " + run["params"]["subtask"]["index"].asString();
    doomed->disconnect();
    // The other node runs both items, the dead node's among them.
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 3 && dispatch.disconnects == 1; }));
    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(id, status));
    EXPECT_EQ(status.status, StatusCompleted);
    EXPECT_EQ(status.tasks[0].nodesFailed, 1);
    EXPECT_TRUE(journal.waitForEntry(held));
    client.disconnect();
}

// What a batch leaves in the project's cache goes with it: the job's cleanup stage removes its
// folder when the batch finishes, and the nodes remove the batch's folder when it is aborted.
TEST_F(DispatchServerTest, AFinishedOrAbortedBatchLeavesNothingInTheProjectsCache) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("lumak_dispatch_cache_" + std::to_string(::getpid()));
    fs::remove_all(root);
    journal.root = root.string();
    journal.keepFiles = true;
    addNode();
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "finished");
        const std::string site = abort ? "aborted" : "finished";
        fs::create_directories(root / site);
        journal.spinInWork = abort;
        {
            std::lock_guard<std::mutex> guard(journal.mutex);
            journal.entries.clear();
        }
        const std::int32_t id = client.createBatch(site + "/p.lkx", {spec});
        const std::string batchFolder = (root / site / ".cache" / queue.batchById(id)->cacheKey()).string();
        ASSERT_TRUE(client.resumeBatch(id));
        ASSERT_TRUE(journal.waitForEntry("work 0"));
        if (abort) {
            EXPECT_TRUE(fs::exists(batchFolder + "/0/staged/prepare0.dat"));
            ASSERT_TRUE(client.abortBatch(id));
        }
        ControlClient::BatchStatus status;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((fs::exists(root / site / ".cache") || !client.getBatchStatus(id, status) ||
                (status.status != StatusCompleted && status.status != StatusAborted)) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(client.getBatchStatus(id, status));
        EXPECT_EQ(status.status, abort ? StatusAborted : StatusCompleted);
        EXPECT_FALSE(fs::exists(root / site / ".cache"));
        EXPECT_TRUE(fs::is_directory(root / site));
    }
    client.disconnect();
    fs::remove_all(root);
}

TEST_F(DispatchServerTest, AbortingABatchStopsTheRunningJobAtItsNextProgressCall) {
    journal.spinInWork = true;
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const std::int32_t id = client.createBatch("p.lkx", {spec});
    ASSERT_TRUE(client.resumeBatch(id));
    ASSERT_TRUE(journal.waitForEntry("work 0"));
    ControlClient::NodeList list;
    ASSERT_TRUE(client.listNodes(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].status, StatusInProgress);
    EXPECT_EQ(list[0].batchId, id);
    EXPECT_EQ(list[0].taskName, "StagedTask");
    ASSERT_TRUE(client.abortBatch(id));
    // plan and prepare finished, then the aborted work item.
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 3; }));
    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(id, status));
    EXPECT_EQ(status.status, StatusAborted);
    EXPECT_NE(printedSoFar().find("aborted by user"), std::string::npos);
    client.disconnect();
}

// The monitor's Stop, more times than an item may fail, then the batch's Abort: what the user
// stops fails nothing, so the item keeps its retries, no failure is counted or shown, and the
// batch ends as aborted, not failed.
TEST_F(DispatchServerTest, StopsOfTheNodeAndTheBatchsAbortAreNoFailures) {
    auto node = addManualNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    const Json::Value stopped =
        parse(R"({"method":"finished","params":{"success":false,"error":)"
              R"({"code":-1,"message":"Unexpected error","reason":"aborted by user"}}})");
    const auto expectNoFailure = [&](const std::string& when) {
        const TaskSnapshot task = batch->snapshot().tasks.at(0);
        EXPECT_EQ(task.nodesFailed, 0u) << when;
        EXPECT_FALSE(task.hasFailure) << when;
        EXPECT_FALSE(task.failed) << when;
        EXPECT_EQ(queue.nodes().at(0)->setAsideReason(), "") << when;
    };
    const int stops = static_cast<int>(TaskQueue::kMaxItemFailures) + 1;
    for (int i = 0; i < stops; ++i) {
        const std::string when = "stop " + std::to_string(i + 1);
        ASSERT_EQ(node->receive()["method"], "run") << when;
        ASSERT_TRUE(client.abortNode(0)) << when;
        ASSERT_EQ(node->receive(), parse(R"({"method":"abort"})")) << when;
        node->send(stopped);
        ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == i + 1; })) << when;
        expectNoFailure(when);
        EXPECT_NE(batch->status(), StatusAborted) << when;
        ASSERT_TRUE(client.resumeNode(0)) << when;
    }
    ASSERT_EQ(node->receive()["method"], "run");
    ASSERT_TRUE(client.abortBatch(batch->id()));
    ASSERT_EQ(node->receive(), parse(R"({"method":"abort"})"));
    node->send(stopped);
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == stops + 1; }));
    expectNoFailure("abort");
    EXPECT_EQ(batch->status(), StatusAborted);
    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(batch->id(), status));
    ASSERT_EQ(status.tasks.size(), 1u);
    EXPECT_EQ(status.tasks[0].nodesFailed, 0);
    client.disconnect();
}

TEST_F(DispatchServerTest, AnItemThatFailsOnEveryNodeAbortsItsBatch) {
    journal.failAlways = true;
    addNode();
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const std::int32_t id = client.createBatch("p.lkx", {spec});
    ASSERT_TRUE(client.resumeBatch(id));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == int(TaskQueue::kMaxItemFailures); }));
    ControlClient::BatchStatus status;
    ASSERT_TRUE(client.getBatchStatus(id, status));
    EXPECT_EQ(status.status, StatusAborted);
    EXPECT_EQ(journal.snapshot().size(), TaskQueue::kMaxItemFailures);
    client.disconnect();
}

// A node that holds its item and says nothing (a stopped process, or any silent peer on the
// port): the item is taken back and runs on the other node, the batch ends as without the
// fault, and the silent node is set aside until it speaks again.
TEST_F(DispatchServerTest, ASilentNodesItemIsTakenBackAndFinishesOnAnotherNode) {
    dispatch.itemTimeoutMs = 200;
    auto silent = addManualNode();
    addNode();
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    ASSERT_EQ(silent->receive()["params"]["task"]["name"], "StagedTask");
    // The watch sends an abort once the item is taken back.
    EXPECT_EQ(silent->receive(), parse(R"({"method":"abort"})"));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 5; }));
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"plan 0", "prepare 0", "work 0", "work 1", "cleanup 0"}));
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 1u);
    const auto node = queue.nodeById(0);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->setAsideReason(), "no progress for 0.2 s");

    // The late report of the woken node finds no item and changes nothing; speaking clears
    // the set-aside.
    silent->send(parse(R"({"method":"finished","params":{"success":true}})"));
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 6; }));
    EXPECT_NE(printedSoFar().find("Error: no workitem"), std::string::npos);
    EXPECT_FALSE(node->isSetAside());
    EXPECT_EQ(batch->status(), StatusCompleted);
    silent->disconnect();
}

// A node whose root lacks the project fails every item: the items go to the other nodes, the
// batches complete there, and the node is set aside with its reason in the node list.
TEST_F(DispatchServerTest, ANodeThatFailsEveryItemIsSetAsideAndTheBatchesCompleteElsewhere) {
    auto broken = addManualNode();
    addNode();
    addNode();
    ControlClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const std::int32_t first = client.createBatch("p.lkx", {spec});
    const std::int32_t second = client.createBatch("q.lkx", {spec});
    ASSERT_TRUE(client.resumeBatch(first));
    ASSERT_TRUE(client.resumeBatch(second));
    const auto node = queue.nodeById(0);
    int failed = 0;
    for (;;) {
        ASSERT_EQ(broken->receive()["method"], "run");
        ++failed;
        const auto held = node->currentItem();
        broken->send(parse(R"({"method":"finished","params":{"success":false}})"));
        // Its report handled: set aside, or holding its next item.
        ASSERT_TRUE(dispatch.waitFor([&] {
            const auto now = node->currentItem();
            return node->isSetAside() || (now && now != held);
        }));
        if (node->isSetAside())
            break;
    }
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 10 + failed; }));
    for (const std::int32_t id : {first, second}) {
        ControlClient::BatchStatus status;
        ASSERT_TRUE(client.getBatchStatus(id, status));
        EXPECT_EQ(status.status, StatusCompleted) << id;
    }
    // Which rule sets it aside first depends on which items came its way.
    JsonConnection raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", control.localPort()));
    raw.send(parse(R"({"method":"listNodes","id":1})"));
    const Json::Value list = raw.receive()["result"];
    ASSERT_EQ(list.size(), 3u);
    const std::string reason = list[0]["set_aside"].asString();
    EXPECT_TRUE(reason == "failed items of 2 batches" || reason == "failed 3 items in a row") << reason;
    EXPECT_FALSE(list[1].isMember("set_aside"));
    raw.disconnect();
    client.disconnect();
    broken->disconnect();
}

// A node whose photo share lacks a photo the others read: what it finishes leaving the photo out
// goes to another node, which reads it, so no photo is left out; each such item counts against
// the node that missed it, until it is set aside. Before, its items completed without the photo.
TEST_F(DispatchServerTest, APhotoOneNodeCannotReadIsTriedOnAnotherAndCountsAgainstThatNode) {
    auto blind = addManualNode();
    addNode();
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    ASSERT_TRUE(batch);
    batch->resume();
    const auto node = queue.nodeById(0);
    const std::string line = "can't load photo 2: photos/b.png (no such file)";
    int missed = 0;
    while (!node->isSetAside()) {
        const Json::Value run = blind->receive();
        ASSERT_EQ(run["method"], "run");
        ASSERT_LT(++missed, 10) << "the node that misses photos is never set aside";
        Json::Value finished =
            parse(R"({"method":"finished","params":{"success":true,"photos_left_out":[]}})");
        finished["params"]["photos_left_out"].append(line);
        const auto held = node->currentItem();
        blind->send(finished);
        // Its report handled: set aside, or holding its next item.
        ASSERT_TRUE(dispatch.waitFor([&] {
            const auto now = node->currentItem();
            return node->isSetAside() || (now && now != held);
        }));
    }
    EXPECT_EQ(node->setAsideReason(), "failed 3 items in a row");
    ASSERT_TRUE(dispatch.waitFor([&] { return batch->status() == StatusCompleted; }));
    const BatchSnapshot status = batch->snapshot();
    EXPECT_TRUE(status.tasks.at(0).photosLeftOut.empty());
    EXPECT_EQ(status.tasks[0].lastFailure.reason, "left out photos another node may read: " + line);
    blind->disconnect();
}

// Batches a client can make that no node can run: each fails with the nodes' reason, counted
// against no node, so that the good batch after them still runs on every node.
TEST_F(DispatchServerTest, ABatchNoNodeCanRunFailsWithItsReasonAndSetsNoNodeAside) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_bad_batches");
    fs::remove_all(root);
    fs::create_directories(root / "folder.lkx");
    ASSERT_EQ(::mkfifo((root / "fifo.lkx").c_str(), 0600), 0);
    std::ofstream((root / "broken.lkx").string()) << "no document";
    const UnpackedStoreInstalled store;
    {
        const auto workspace = Workspace::create();
        workspace->createChunk();
        TaskSaveProject save;
        save.path = (root / "good.lkx").string();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr));
    }
    journal.root = root.string();
    journal.openProjects = true;
    for (int i = 0; i < 3; ++i)
        addNode();
    const struct {
        const char* path;
        const char* task;
        const char* reason;
    } cases[] = {
        {"missing/p.lkx", "StagedTask", "project not found: missing/p.lkx"},
        {"../outside.lkx", "StagedTask", "project path outside the root folder: ../outside.lkx"},
        {"fifo.lkx", "StagedTask", "project is not a file: fifo.lkx"},
        {"folder.lkx", "StagedTask", "project is not a file: folder.lkx"},
        {"broken.lkx", "StagedTask", ""},
        {"good.lkx", "NoSuchTask", "no such task: NoSuchTask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BatchTaskSpec spec;
        spec.name = c.task;
        // Two nodes said so; the third never saw it.
        EXPECT_EQ(runRefusedBatch(queue.createBatch(c.path, {spec, spec}), c.reason), 2u);
    }
    // The good batch: its two work items run on two nodes at once.
    journal.spinInWork = true;
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto good = queue.createBatch("good.lkx", {spec});
    good->resume();
    ASSERT_TRUE(dispatch.waitFor([&] { return good->snapshot().tasks[0].nodesActive == 2; }));
    EXPECT_TRUE(good->abort());
    ASSERT_TRUE(dispatch.waitFor([&] { return good->status() == StatusAborted; }));
    fs::remove_all(root);
}

// A project whose photos are gone fails alike on every node, in each job that reads photos: the
// batch aborts with the photo named and no node is set aside, so that the good batch after them
// still runs. Before, each such item counted against the node that ran it.
TEST_F(DispatchServerTest, APhotoNoNodeCanReadAbortsTheBatchWithItsNameAndSetsNoNodeAside) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_unreadable_photos");
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    fs::create_directories(root / "out");
    const UnpackedStoreInstalled store;
    dense_testing::SceneSettings settings;
    settings.width = 32;
    settings.height = 24;
    settings.frameCameras = 3;
    const dense_testing::RenderedScene scene =
        dense_testing::renderScene(settings, (root / "photos").string());
    // One textured triangle, for the texture to have a page.
    scene.frame->setModel(oneTexturedTriangle());
    ASSERT_NO_FATAL_FAILURE(saveUnpacked(scene, root / "p.lkx"));
    for (const std::string& photo : scene.photoPaths)
        fs::remove(photo);
    journal.root = root.string();
    journal.realJobs = true;
    for (int i = 0; i < 3; ++i)
        addNode();
    const std::map<std::int32_t, std::set<std::int32_t>> frames = {
        {scene.chunk->key(), {scene.frame->key()}}};
    const struct {
        const char* task;
        TaskParams params;
    } cases[] = {
        {"BuildDenseCloud", {{"network_distribute", TypedValue::fromInt(1)}}},
        {"BuildTexture", {{"texture_size", TypedValue::fromInt(64)}}},
        {"UndistortPhotos", {{"path", TypedValue::fromString((root / "out" / "{filename}.png").string())}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        BatchTaskSpec spec;
        spec.name = c.task;
        spec.params = c.params;
        spec.frames = frames;
        const auto batch = queue.createBatch("p.lkx", {spec});
        ASSERT_TRUE(batch);
        batch->resume();
        ASSERT_TRUE(dispatch.waitFor([&] { return batch->status() == StatusAborted; }));
        const BatchSnapshot status = batch->snapshot();
        ASSERT_TRUE(status.tasks[0].failed);
        const std::string& message = status.tasks[0].failMessage;
        // The photo's path as the project names it, under the root.
        EXPECT_NE(message.find("can't load photo: photos/"), std::string::npos) << message;
        EXPECT_EQ(message.find(root.string()), std::string::npos) << message;
        EXPECT_NE(message.find(" (no such file)"), std::string::npos) << message;
        for (const auto& node : queue.nodes())
            EXPECT_FALSE(node->isSetAside()) << node->id() << ": " << node->setAsideReason();
    }
    // A good batch after them runs on the nodes.
    journal.realJobs = false;
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto good = queue.createBatch("p.lkx", {spec});
    good->resume();
    ASSERT_TRUE(dispatch.waitFor([&] { return good->status() == StatusCompleted; }));
    fs::remove_all(root);
}

// A node replaces the material and texture pages of an earlier export to the same name only where
// the record carries the client's agreement to replace them: a record without it (an old client,
// a client nobody asked) is refused naming the side file, changes nothing, fails on the first
// node and counts against none.
TEST_F(DispatchServerTest, AReExportReplacesOnlyTheSideFilesItsClientAgreedTo) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_agreed_side_files");
    fs::remove_all(root);
    fs::create_directories(root / "photos");
    fs::create_directories(root / "out");
    const UnpackedStoreInstalled store;
    dense_testing::SceneSettings settings;
    settings.width = 32;
    settings.height = 24;
    settings.frameCameras = 2;
    const dense_testing::RenderedScene scene =
        dense_testing::renderScene(settings, (root / "photos").string());
    // One textured triangle: OBJ writes its material and one page beside it.
    const auto model = oneTexturedTriangle();
    model->setTexture(0, makeTexture(texture_test::jpegBytes(90)));
    scene.frame->setModel(model);
    ASSERT_NO_FATAL_FAILURE(saveUnpacked(scene, root / "p.lkx"));
    journal.root = root.string();
    journal.realJobs = true;
    DispatchClient::recordOutputLines();
    setNetworkDataRoot(root.string());
    for (int i = 0; i < 2; ++i)
        addNode();
    const fs::path obj = root / "out" / "m.obj", mtl = root / "out" / "m.mtl", page = root / "out" / "m.jpg";
    const auto exportBatch = [&](const std::string& agreed) {
        BatchTaskSpec spec;
        spec.name = "ExportModel";
        spec.params = {{"path", TypedValue::fromString(obj.string())},
                       {"format", TypedValue::fromInt(1)},
                       {"texture_format", TypedValue::fromInt(1)}};
        if (!agreed.empty())
            spec.params["replace_files"] = TypedValue::fromString(agreed);
        spec.frames = {{scene.chunk->key(), {scene.frame->key()}}};
        return queue.createBatch("p.lkx", {spec});
    };
    const auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto completes = [&](const std::shared_ptr<Batch>& batch) {
        EXPECT_TRUE(batch);
        if (!batch)
            return;
        batch->resume();
        EXPECT_TRUE(dispatch.waitFor(
            [&] { return batch->status() == StatusCompleted || batch->status() == StatusAborted; }));
        EXPECT_EQ(batch->status(), StatusCompleted) << printedSoFar();
    };
    // The first export finds no side file there.
    ASSERT_NO_FATAL_FAILURE(completes(exportBatch("")));
    ASSERT_TRUE(fs::exists(obj) && fs::exists(mtl) && fs::exists(page));
    const std::string written = bytes(mtl);
    const struct {
        std::string agreed;
        fs::path refused;  // empty: the export replaces both
    } cases[] = {
        {"", mtl}, {"m.jpg", mtl}, {"m.mtl", page}, {"other.mtl|m.jpg", mtl}, {"m.mtl|m.jpg", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("agreed: " + c.agreed);
        // Files the user keeps there, which only an agreed export replaces.
        for (const fs::path& file : {obj, mtl, page})
            std::ofstream(file, std::ios::binary | std::ios::trunc) << "kept " << file.filename().string();
        const auto batch = exportBatch(c.agreed);
        if (c.refused.empty()) {
            ASSERT_NO_FATAL_FAILURE(completes(batch));
            EXPECT_EQ(bytes(mtl), written);
            EXPECT_NE(bytes(page), "kept m.jpg");
            continue;
        }
        // The user's refusal, decided by the files: it fails the item on the first node, and no
        // node is charged for it when another item of the batch completes.
        EXPECT_EQ(runRefusedBatch(batch, c.refused.filename().string() +
                                             " already exists and the export would replace it beside"),
                  1u);
        EXPECT_TRUE(batch->takeFaultReporters().empty());
        for (const fs::path& file : {obj, mtl, page})
            EXPECT_EQ(bytes(file), "kept " + file.filename().string());
    }
    journal.realJobs = false;
    setNetworkDataRoot(std::string());
    fs::remove_all(root);
}

// A photo that no node can read (deleted, or emptied) is left out of MatchPhotos as the local
// run leaves it out, on one node and distributed alike: the batch completes with the other
// photos matched, and its status names the photo. Before, the run on one node named it only in
// the node's log, and the distributed run aborted the batch.
TEST_F(DispatchServerTest, MatchPhotosLeavesOutAPhotoNoNodeCanReadAndTheStatusNamesIt) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_photo_left_out");
    const UnpackedStoreInstalled store;
    SavedScene saved;
    ASSERT_NO_FATAL_FAILURE(saveRenderedProject(root, 6, saved));
    const dense_testing::RenderedScene& scene = saved.scene;
    const std::int32_t chunkKey = saved.chunkKey;
    const std::int32_t frameKey = saved.frameKey;
    // Photo 2 of the list (the enabled cameras in key order).
    const fs::path damaged = scene.photoPaths.at(1);
    const fs::path kept = root / "kept.png";
    fs::copy_file(damaged, kept);
    const std::string named = "can't load photo 2: photos/" + damaged.filename().string();
    journal.root = root.string();
    journal.realJobs = true;
    for (int i = 0; i < 3; ++i)
        addNode();
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    } damages[] = {
        {"deleted", [&] { fs::remove(damaged); }, " (no such file)"},
        {"emptied", [&] { std::ofstream(damaged, std::ios::binary | std::ios::trunc); },
         " (not an image file)"},
    };
    for (const auto& d : damages)
        for (const int distribute : {0, 1}) {
            SCOPED_TRACE(std::string(d.what) + ", network_distribute " + std::to_string(distribute));
            fs::remove(damaged);
            fs::copy_file(kept, damaged);
            d.damage();
            BatchTaskSpec spec;
            spec.name = "MatchPhotos";
            spec.params = {{"network_distribute", TypedValue::fromInt(distribute)}};
            spec.frames = {{chunkKey, {frameKey}}};
            const auto batch = queue.createBatch("p.lkx", {spec});
            ASSERT_TRUE(batch);
            const std::int32_t id = batch->id();
            batch->resume();
            ASSERT_TRUE(dispatch.waitFor(
                [&] { return batch->status() == StatusCompleted || batch->status() == StatusAborted; }));
            const Json::Value status =
                control.handleRequest(parse(R"({"method":"getBatchStatus","id":1,"params":{"batch_id":)" +
                                            std::to_string(id) + "}}"))["result"];
            ASSERT_EQ(status["status"], "completed") << status.toStyledString();
            const Json::Value& leftOut = status["tasks"][0]["photos_left_out"];
            ASSERT_TRUE(leftOut.isArray() && leftOut.size() == 1) << status.toStyledString();
            EXPECT_EQ(leftOut[0].asString(), named + d.reason);
            for (const auto& node : queue.nodes())
                EXPECT_FALSE(node->isSetAside()) << node->id() << ": " << node->setAsideReason();
            // The others matched; the photo left out has no projections.
            const auto workspace = Workspace::create();
            ASSERT_TRUE(workspace->open((root / "p.lkx").string()));
            const auto frame = workspace->chunkByKey(chunkKey)->frameByKey(frameKey);
            const auto cloud = frame->pointCloud();
            ASSERT_TRUE(cloud);
            EXPECT_GT(cloud->trackCount(), 0u);
            for (std::size_t c = 0; c < scene.cameras.size(); ++c)
                EXPECT_EQ(cloud->hasProjections(scene.cameras[c]->key()), c != 1) << "camera " << c;
        }
    journal.realJobs = false;
    fs::remove_all(root);
}

// The photo share not mounted on the nodes: no photo reads, and MatchPhotos fails in both modes
// naming every photo it left out, the failure saying why. A photo cut to a third is matched from
// the rows that decode, and named. Before, the run on one node said only "no matching pairs
// found", and a cut photo was named nowhere.
TEST_F(DispatchServerTest, MatchPhotosNamesThePhotosNoNodeReadsWholeInBothModes) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_photos_unread");
    const UnpackedStoreInstalled store;
    SavedScene saved;
    ASSERT_NO_FATAL_FAILURE(saveRenderedProject(root, 6, saved));
    const dense_testing::RenderedScene& scene = saved.scene;
    const std::int32_t chunkKey = saved.chunkKey;
    const std::int32_t frameKey = saved.frameKey;
    const fs::path kept = root / "kept";
    fs::copy(root / "photos", kept);
    journal.root = root.string();
    journal.realJobs = true;
    for (int i = 0; i < 3; ++i)
        addNode();
    const auto run = [&](int distribute) {
        BatchTaskSpec spec;
        spec.name = "MatchPhotos";
        spec.params = {{"network_distribute", TypedValue::fromInt(distribute)}};
        spec.frames = {{chunkKey, {frameKey}}};
        const auto batch = queue.createBatch("p.lkx", {spec});
        EXPECT_TRUE(batch);
        if (!batch)
            return Json::Value();
        batch->resume();
        EXPECT_TRUE(dispatch.waitFor(
            [&] { return batch->status() == StatusCompleted || batch->status() == StatusAborted; }));
        for (const auto& node : queue.nodes())
            EXPECT_FALSE(node->isSetAside()) << node->id() << ": " << node->setAsideReason();
        return control.handleRequest(parse(R"({"method":"getBatchStatus","id":1,"params":{"batch_id":)" +
                                           std::to_string(batch->id()) + "}}"))["result"];
    };
    const auto restore = [&] {
        fs::remove_all(root / "photos");
        fs::copy(kept, root / "photos");
    };
    for (const int distribute : {0, 1}) {
        SCOPED_TRACE("network_distribute " + std::to_string(distribute));
        restore();
        for (const std::string& photo : scene.photoPaths)
            fs::remove(photo);
        const Json::Value status = run(distribute);
        ASSERT_EQ(status["status"], "aborted") << status.toStyledString();
        const Json::Value& leftOut = status["tasks"][0]["photos_left_out"];
        ASSERT_TRUE(leftOut.isArray() && leftOut.size() == scene.photoPaths.size())
            << status.toStyledString();
        for (std::size_t p = 0; p < scene.photoPaths.size(); ++p)
            EXPECT_EQ(leftOut[static_cast<Json::ArrayIndex>(p)].asString(),
                      "can't load photo " + std::to_string(p + 1) + ": photos/" +
                          fs::path(scene.photoPaths[p]).filename().string() + " (no such file)");
        const std::string failure = status["failure"]["message"].asString();
        EXPECT_NE(failure.find("6 photos left out, the first: " + leftOut[0].asString()), std::string::npos)
            << status.toStyledString();
    }
    for (const int distribute : {0, 1}) {
        SCOPED_TRACE("cut to a third, network_distribute " + std::to_string(distribute));
        restore();
        const fs::path cut(scene.photoPaths.at(1));
        fs::resize_file(cut, fs::file_size(cut) / 3);
        const Json::Value status = run(distribute);
        ASSERT_EQ(status["status"], "completed") << status.toStyledString();
        const Json::Value& leftOut = status["tasks"][0]["photos_left_out"];
        ASSERT_TRUE(leftOut.isArray() && leftOut.size() == 1) << status.toStyledString();
        EXPECT_EQ(leftOut[0].asString().rfind(
                      "can't load photo 2: photos/" + cut.filename().string() + " (image data damaged: ", 0),
                  0u)
            << leftOut[0].asString();
        // The same bytes on every node: no other node tried it, and none was charged.
        EXPECT_FALSE(status["tasks"][0].isMember("last_failure")) << status.toStyledString();
    }
    journal.realJobs = false;
    fs::remove_all(root);
}

// A task that refuses what the project or its parameters give it fails alike on every node of
// the farm: the batch aborts with the task's own reason, and no node counts a failure or is set
// aside, so the good batch after them runs on all three. Before, each such item failed five
// times and set a node aside.
TEST_F(DispatchServerTest, AProjectsOrATasksFaultAbortsTheBatchWithItsReasonAndCostsNoNode) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_project_faults");
    fs::remove_all(root);
    fs::create_directories(root);
    const UnpackedStoreInstalled store;
    std::int32_t chunkKey = 0;
    std::int32_t frameKey = 0;
    {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        chunkKey = chunk->key();
        frameKey = chunk->frame()->key();
        TaskSaveProject save;
        save.path = (root / "p.lkx").string();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr));
    }
    journal.root = root.string();
    journal.realJobs = true;
    // As a node does: the reason of a task's refusal is the last line it printed.
    DispatchClient::recordOutputLines();
    // The nodes' root, as a node's option sets it, for the output paths of the tasks.
    setNetworkDataRoot(root.string());
    for (int i = 0; i < 3; ++i)
        addNode();
    const std::string outside = (root.parent_path() / "outside.obj").string();
    const struct {
        const char* task;
        TaskParams params;
        std::string reason;
    } cases[] = {
        {"BuildModel", {{"source_data", TypedValue::fromInt(1)}}, "no dense cloud"},
        {"BuildModel", {{"source_data", TypedValue::fromInt(0)}}, "no tie points"},
        {"BuildTexture", {}, "no model"},
        {"BuildDenseCloud", {}, "no tie points"},
        {"BuildDenseCloud", {{"network_distribute", TypedValue::fromInt(1)}}, "no tie points"},
        {"ExportModel",
         {{"path", TypedValue::fromString(outside)}},
         "path outside the network data root: " + outside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task);
        BatchTaskSpec spec;
        spec.name = c.task;
        spec.params = c.params;
        spec.frames = {{chunkKey, {frameKey}}};
        // The two reports that agree on it: the first, unconfirmed, sent the item to another node.
        EXPECT_LE(runRefusedBatch(queue.createBatch("p.lkx", {spec}), c.reason), 2u);
    }
    journal.realJobs = false;
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto good = queue.createBatch("p.lkx", {spec});
    good->resume();
    ASSERT_TRUE(dispatch.waitFor([&] { return good->status() == StatusCompleted; }));
    setNetworkDataRoot(std::string());
    fs::remove_all(root);
}

// A project file cut short fails the batch alike on every node, named by the file and its fault:
// before, the reason was the job's last printed line ("Leaves/Nodes: ...", "frame 0 not found").
TEST_F(DispatchServerTest, AProjectFileCutShortIsTheFailuresReasonWithItsFault) {
    namespace fs = std::filesystem;
    const fs::path root = uniqueTestPath("dispatch_cut_files");
    const UnpackedStoreInstalled store;
    SavedScene saved;
    ASSERT_NO_FATAL_FAILURE(saveRenderedProject(root, 4, saved));
    const std::int32_t chunkKey = saved.chunkKey;
    const std::int32_t frameKey = saved.frameKey;
    fs::path chunkXml, tracks, points;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name == "chunk.xml")
            chunkXml = entry.path();
        else if (name == "tracks.ply")
            tracks = entry.path();
        else if (name == "points.ply")
            points = entry.path();
    }
    ASSERT_FALSE(chunkXml.empty() || tracks.empty() || points.empty());
    const fs::path data = chunkXml.parent_path();
    const fs::path kept = root / "kept";
    fs::copy(data, kept, fs::copy_options::recursive);
    journal.root = root.string();
    journal.realJobs = true;
    DispatchClient::recordOutputLines();
    for (int i = 0; i < 3; ++i)
        addNode();
    const auto relative = [&](const fs::path& file) { return fs::relative(file, root).generic_string(); };
    const struct {
        fs::path file;
        std::string reason;
    } cases[] = {
        {tracks, "can't load point cloud: " + relative(tracks) + ": the body holds "},
        {points, "can't load point cloud: " + relative(points) + ": the file is damaged"},
        {chunkXml, "can't read " + relative(chunkXml) + ": the file is not XML"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        fs::remove_all(data);
        fs::copy(kept, data, fs::copy_options::recursive);
        fs::resize_file(c.file, fs::file_size(c.file) / 3);
        BatchTaskSpec spec;
        spec.name = "BuildModel";
        spec.params = {{"source_data", TypedValue::fromInt(0)}};
        spec.frames = {{chunkKey, {frameKey}}};
        EXPECT_LE(runRefusedBatch(queue.createBatch("p.lkx", {spec}), c.reason), 2u);
    }
    journal.realJobs = false;
    fs::remove_all(root);
}

// What nodes say they left out is kept within bounds: each line once, cut to the bound of a
// node's text, the first Task::kMaxPhotosLeftOut of the task's; entries that are no text are
// skipped.
TEST_F(DispatchServerTest, ThePhotosNodesLeftOutAreKeptOnceAndWithinBounds) {
    auto node = addManualNode();
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    ASSERT_TRUE(batch);
    batch->resume();
    ASSERT_EQ(node->receive()["method"], "run");
    const auto line = [](int photo) {
        return "can't load photo " + std::to_string(photo) + ": p.jpg (no such file)";
    };
    Json::Value first = parse(R"({"method":"finished","params":{"success":true,"subtasks":[)"
                              R"({"name":"work","params":{},"size":2,"duration":90}]}})");
    Json::Value& lines = first["params"]["photos_left_out"];
    lines.append(line(1));
    lines.append(line(1));
    lines.append(7);
    // A path past the bound: cut in its middle, so the line keeps its photo, file and reason.
    std::string deep;
    while (deep.size() < 2 * DispatchServer::kMaxNodeTextBytes)
        deep +=
            "d\xc3\xa9"
            "ep/";
    const std::string longLine = "can't load photo 90: " + deep + "IMG_1027.JPG (no such file)";
    lines.append(longLine);
    node->send(first);
    ASSERT_EQ(node->receive()["params"]["subtask"]["name"], "work");
    Json::Value second = parse(R"({"method":"finished","params":{"success":true}})");
    for (int photo = 2; photo < 80; ++photo)
        second["params"]["photos_left_out"].append(line(photo));
    node->send(second);
    ASSERT_EQ(node->receive()["params"]["subtask"]["name"], "work");
    node->send(parse(R"({"method":"finished","params":{"success":true}})"));
    ASSERT_TRUE(dispatch.waitFor([&] { return batch->status() == StatusCompleted; }));
    const Json::Value leftOut = control.handleRequest(
        parse(R"({"method":"getBatchStatus","id":1,"params":{"batch_id":)" + std::to_string(batch->id()) +
              "}}"))["result"]["tasks"][0]["photos_left_out"];
    ASSERT_EQ(leftOut.size(), Task::kMaxPhotosLeftOut) << leftOut.toStyledString();
    EXPECT_EQ(leftOut[0].asString(), line(1));
    const std::string cut = leftOut[1].asString();
    EXPECT_LE(cut.size(), DispatchServer::kMaxNodeTextBytes);
    EXPECT_GE(cut.size(), DispatchServer::kMaxNodeTextBytes - 2);
    EXPECT_EQ(cut.rfind("can't load photo 90: d\xc3\xa9"
                        "ep/",
                        0),
              0u)
        << cut;
    EXPECT_NE(cut.find("..."), std::string::npos) << cut;
    EXPECT_EQ(cut.substr(cut.size() - 28), "/IMG_1027.JPG (no such file)");
    // No sequence split at the cut (the path's only non-ASCII letter takes two bytes).
    const auto wholeSequences = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c < 0x80)
                continue;
            if ((c & 0xE0) != 0xC0 || i + 1 >= text.size() ||
                (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80)
                return false;
            ++i;
        }
        return true;
    };
    EXPECT_TRUE(wholeSequences(cut)) << cut;
    // Past the kept lines, how many more: photos 64 to 79.
    EXPECT_EQ(control
                  .handleRequest(parse(R"({"method":"getBatchStatus","id":1,"params":{"batch_id":)" +
                                       std::to_string(batch->id()) +
                                       "}}"))["result"]["tasks"][0]["photos_left_out_more"]
                  .asUInt64(),
              16u);
    // Then photo 2 on, up to the bound: the last kept is photo 63.
    EXPECT_EQ(leftOut[2].asString(), line(2));
    const auto last = static_cast<Json::ArrayIndex>(Task::kMaxPhotosLeftOut - 1);
    EXPECT_EQ(leftOut[last].asString(), line(static_cast<int>(last)));
}

// The status after an item failed for good names the task, the stage and the node's reason;
// listNodes shows what the node told of itself and its progress within 0 to 100.
TEST_F(DispatchServerTest, TheStatusNamesTheFailedTaskItsStageAndTheNodesReason) {
    auto node = addManualNode();
    node->send(parse(
        R"({"method":"hello","params":{"hostname":"farm-7","version":"1.1.6 build 2038","cores":12}})"));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    ASSERT_TRUE(batch);
    batch->resume();
    ASSERT_EQ(node->receive()["method"], "run");
    node->send(parse(R"({"method":"finished","params":{"success":true,"subtasks":[)"
                     R"({"name":"work","params":{},"size":3,"duration":90}]}})"));
    ASSERT_EQ(node->receive()["params"]["subtask"]["name"], "work");

    const auto ask = [this](const std::string& request) { return control.handleRequest(parse(request)); };
    const struct {
        const char* sent;
        double shown;
    } progress[] = {{"1e300", 100.0}, {"-5", 0.0}, {"42.5", 42.5}};
    for (const auto& p : progress) {
        node->send(parse(std::string(R"({"method":"progress","params":)") + p.sent + "}"));
        ASSERT_TRUE(dispatch.waitFor([&] {
            return ask(R"({"method":"listNodes","id":1})")["result"][0]["progress"].asDouble() == p.shown;
        })) << p.sent;
    }
    const Json::Value listed = ask(R"({"method":"listNodes","id":1})")["result"][0];
    EXPECT_EQ(listed["host"], "farm-7");
    EXPECT_EQ(listed["version"], "1.1.6 build 2038");
    EXPECT_EQ(listed["cores"].asUInt(), 12u);
    EXPECT_GE(listed["last_contact"].asDouble(), 0.0);
    EXPECT_LT(listed["last_contact"].asDouble(), 20.0);
    EXPECT_EQ(listed["hostname"].asString().rfind("127.0.0.1:", 0), 0u) << "the address, as before";

    const Json::Value running =
        ask(R"({"method":"getBatchStatus","params":{"batch_id":0},"id":2})")["result"];
    EXPECT_EQ(running["tasks"][0]["stage"]["name"], "work");
    EXPECT_EQ(running["tasks"][0]["stage"]["items_total"].asUInt64(), 3u);
    EXPECT_EQ(running["tasks"][0]["stage"]["items_running"].asUInt64(), 1u);
    EXPECT_FALSE(running.isMember("failure"));

    const std::string reason = "can't create file: out/model.tls: No such file or directory";
    for (std::uint32_t i = 0; i < TaskQueue::kMaxItemFailures; ++i) {
        node->send(parse(R"({"method":"finished","params":{"success":false,"error":{"code":-1,)"
                         R"("message":"Unexpected error","reason":")" +
                         reason + R"("}}})"));
        if (i + 1 < TaskQueue::kMaxItemFailures) {
            ASSERT_EQ(node->receive()["params"]["subtask"]["name"], "work") << i;
        }
    }
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 1 + int(TaskQueue::kMaxItemFailures); }));
    const Json::Value status = ask(R"({"method":"getBatchStatus","params":{"batch_id":0},"id":3})")["result"];
    EXPECT_EQ(status["status"], "aborted");
    EXPECT_EQ(status["failure"]["task"], "StagedTask");
    EXPECT_EQ(status["failure"]["stage"], "work");
    EXPECT_EQ(status["failure"]["reason"], reason);
    EXPECT_EQ(status["failure"]["node"], listed["hostname"]);
    EXPECT_NE(status["failure"]["message"].asString().find("failed 5 times"), std::string::npos)
        << status["failure"]["message"].asString();
    EXPECT_EQ(status["tasks"][0]["last_failure"]["reason"], reason);
    EXPECT_FALSE(status["tasks"][0].isMember("stage")) << "no stage at work in an aborted task";
    // The failed batch's folder is to go.
    EXPECT_EQ(node->receive()["method"], "cleanup");

    // A node of an older version tells neither who it is nor why: the error's message stands in.
    BatchTaskSpec again;
    again.name = "Other";
    const auto second = queue.createBatch("q.lkx", {again});
    second->resume();
    ASSERT_EQ(node->receive()["method"], "run");
    for (std::uint32_t i = 0; i < TaskQueue::kMaxItemFailures; ++i) {
        node->send(parse(
            R"({"method":"finished","params":{"success":false,"error":{"code":-1,"message":"Unexpected error"}}})"));
        if (i + 1 < TaskQueue::kMaxItemFailures) {
            ASSERT_EQ(node->receive()["method"], "run") << i;
        }
    }
    ASSERT_TRUE(
        dispatch.waitFor([&] { return dispatch.finished == 1 + 2 * int(TaskQueue::kMaxItemFailures); }));
    const Json::Value old = ask(R"({"method":"getBatchStatus","params":{"batch_id":1},"id":4})")["result"];
    EXPECT_EQ(old["failure"]["stage"], "initialize");
    EXPECT_EQ(old["failure"]["reason"], "Unexpected error");
    node->disconnect();
}

// An item whose nodes were all killed under it ends its batch naming each node and what ended the
// item there, as the failure's reason too: no node said why, and the batch must not end unnamed.
TEST_F(DispatchServerTest, AnItemWhoseNodesWereKilledNamesThemWhenItAbortsItsBatch) {
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    ASSERT_TRUE(batch);
    batch->resume();
    for (std::uint32_t i = 0; i < TaskQueue::kMaxItemFailures; ++i) {
        auto node = addManualNode();
        ASSERT_EQ(node->receive()["method"], "run") << i;
        node->disconnect();
        ASSERT_TRUE(dispatch.waitFor([&] { return int(queue.nodes().size()) == 0; })) << i;
    }
    ASSERT_TRUE(dispatch.waitFor([&] { return batch->status() == StatusAborted; }));
    const Json::Value status = control.handleRequest(
        parse(R"({"method":"getBatchStatus","params":{"batch_id":0},"id":1})"))["result"];
    std::string killed;
    for (std::uint32_t i = 0; i < TaskQueue::kMaxItemFailures; ++i)
        killed += std::string(i ? "; " : "") + "node " + std::to_string(i) +
                  " \\(127\\.0\\.0\\.1:[0-9]+\\): connection lost";
    const std::regex expected("item 0 of region 0 failed 5 times: " + killed);
    EXPECT_TRUE(std::regex_match(status["failure"]["message"].asString(), expected))
        << status.toStyledString();
    EXPECT_TRUE(std::regex_match(status["failure"]["reason"].asString(), expected))
        << status.toStyledString();
}

// A node that writes raw lines, so that lines which are no JSON can be sent too.
class RawNode {
public:
    explicit RawNode(int port, int receiveBuffer = 0)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // A small buffer makes a peer that reads nothing fill the server's queue soon.
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        connected_ = raw_peer::connectToLoopback(fd_, port);
    }
    ~RawNode() { ::close(fd_); }
    bool connected() const { return connected_; }
    void write(const std::string& line) { raw_peer::sendAll(fd_, line + "\n"); }
    void hello(const std::string& version) {
        write(R"({"method":"hello","params":{"hostname":"raw","version":")" + version + R"(","cores":1}})");
    }
    // The next message; null when the server closed or sent nothing for 20 s.
    Json::Value receive() {
        const std::string line = lines_.next(fd_);
        return line.empty() ? Json::Value() : parse(line);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    raw_peer::LineReader lines_;
};

// count subtasks of one item each, their durations adding up to just under 100.
std::string subtaskList(std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i ? "," : "") + R"({"name":"s","size":1,"duration":)" +
                std::to_string(100.0 / double(count) * 0.999) + "}";
    return list;
}

std::string finishedLine(const std::string& subtasks) {
    return R"({"method":"finished","params":{"success":true,"subtasks":[)" + subtasks + "]}}";
}

// Lines a hostile node may send, made here: the dispatch protocol answers none, so a line the
// parser refuses is logged and dropped, and a "finished" past the reply bounds fails its item,
// which comes back to the node; the node's next, well-formed report is then taken.
TEST_F(DispatchServerTest, HostileReportsAreRefusedAndTheNodesNextReportIsTaken) {
    // Each refused line's own log line.
    dispatch.refusalLogIntervalMs = 0;
    BatchTaskSpec spec;
    // A name the task factory does not know: no stage rule holds its declarations, the bounds do.
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    const int before = connectsSoFar();
    RawNode node(dispatch.localPort());
    ASSERT_TRUE(node.connected());
    node.write(R"({"method":"hello","params":{"hostname":"raw","version":"","cores":1}})");
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.connects > before; }));
    ASSERT_EQ(node.receive()["method"], "run");

    // Dropped before the parser: no message reaches the server's handler.
    node.write(std::string(1001, '['));
    node.write("{\"method\":\"progress\",\"params\":" + std::string(40, '[') + "1" + std::string(40, ']') +
               "}");
    struct {
        std::string line;
        std::string log;
    } const refused[] = {
        {finishedLine(subtaskList(TaskQueue::kMaxReplyRegions + 1)),
         "Error: 65 subtasks in finished (at most 64)"},
        {finishedLine(R"({"name":"a","size":1048576,"duration":10},{"name":"b","size":1,"duration":10})"),
         "TaskQueue: subtask sizes add up to more than 1048576"},
        {finishedLine(R"({"name":"a","size":1048577,"duration":10})"),
         "TaskQueue: subtask size out of range: 1048577"},
    };
    int finished = 0;
    for (const auto& c : refused) {
        node.write(c.line);
        // The failed item is handed out again, to this node.
        EXPECT_EQ(node.receive()["method"], "run") << c.log;
        ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == finished + 1; }));
        ++finished;
        EXPECT_NE(printedSoFar().find(c.log), std::string::npos) << c.log;
    }
    EXPECT_EQ(dispatch.others, 0);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 3u);

    // At the bound, 64 regions, the reply is taken: the first region's item comes next.
    node.write(finishedLine(subtaskList(TaskQueue::kMaxReplyRegions)));
    const Json::Value run = node.receive();
    EXPECT_EQ(run["params"]["subtask"]["name"], "s");
    EXPECT_EQ(run["params"]["subtask"]["size"], 1);
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == finished + 1; }));
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 3u);
    const std::string log = printedSoFar();
    EXPECT_NE(log.find("nesting deeper than 32 levels: " + std::string(256, '[') + "... (1001 bytes)\n"),
              std::string::npos)
        << log.substr(0, 4000);
    EXPECT_NE(log.find("nesting deeper than 32 levels: {\"method\":\"progress\""), std::string::npos);
    node.write(R"({"method":"finished","params":{"success":false}})");
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == finished + 2; }));
    batch->abort();
}

// A stopped node whose socket is full: the control server answers every request at once while
// requests pile "abort" lines up for that node, the node is dropped once its queue passes the
// bound, and its item finishes on the other node.
TEST_F(DispatchServerTest, AStoppedNodeHoldsNoRequestAndItsItemFinishesOnAnotherNode) {
    dispatch.maxQueuedBytes = 16 << 10;
    const int before = connectsSoFar();
    RawNode stopped(dispatch.localPort(), 4096);
    ASSERT_TRUE(stopped.connected());
    stopped.hello("");
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.connects > before; }));
    BatchTaskSpec spec;
    spec.name = "StagedTask";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    ASSERT_EQ(stopped.receive()["method"], "run");
    addNode();

    JsonConnection client;
    ASSERT_TRUE(client.connect("127.0.0.1", control.localPort()));
    // Each abortNode queues one more line for the stopped node; each request has its reply.
    const char* const requests[] = {R"({"method":"abortNode","params":{"node_id":0},"id":1})",
                                    R"({"method":"listNodes","id":2})", R"({"method":"listBatches","id":3})",
                                    R"({"method":"getBatchStatus","params":{"batch_id":0},"id":4})"};
    // Until the system's buffers and then the queue are full, and a thousand requests more.
    int dropped = -1;
    for (int i = 0; i < 400000 && (dropped < 0 || i < dropped + 1000); ++i) {
        const Json::Value request = parse(requests[i % 8 < 5 ? 0 : i % 4]);
        ASSERT_TRUE(client.send(request)) << i;
        const Json::Value reply = client.receive();
        ASSERT_EQ(reply["id"], request["id"]) << i;
        if (dropped < 0 && queue.nodes().size() == 1)
            dropped = i;
    }
    EXPECT_GE(dropped, 0);
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 5; }));
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_EQ(journal.snapshot(),
              (std::vector<std::string>{"plan 0", "prepare 0", "work 0", "work 1", "cleanup 0"}));
    EXPECT_NE(printedSoFar().find("reads too slowly"), std::string::npos);
    EXPECT_EQ(queue.nodes().size(), 1u);
    client.disconnect();
}

// Connections that never say hello are no nodes: probes that connect and close, and a silent
// connection, get no item and count no failure while the batch waits for a real node; a node
// of another version is refused with a line in the log.
TEST_F(DispatchServerTest, OnlyANodeThatSaidHelloOfThisVersionGetsWork) {
    dispatch.version = "2.1";
    BatchTaskSpec spec;
    spec.name = "BuildModel";
    const auto batch = queue.createBatch("p.lkx", {spec});
    batch->resume();
    for (int i = 0; i < 5; ++i) {
        RawNode probe(dispatch.localPort());
        ASSERT_TRUE(probe.connected());
    }
    RawNode silent(dispatch.localPort());
    RawNode older(dispatch.localPort());
    older.hello("2.0");
    EXPECT_TRUE(older.receive().isNull()) << "closed by the server";
    RawNode node(dispatch.localPort());
    node.hello("2.1");
    ASSERT_EQ(node.receive()["method"], "run");
    node.write(R"({"method":"finished","params":{"success":true}})");
    ASSERT_TRUE(dispatch.waitFor([&] { return dispatch.finished == 1; }));
    EXPECT_EQ(batch->status(), StatusCompleted);
    EXPECT_EQ(batch->snapshot().tasks[0].nodesFailed, 0u);
    EXPECT_EQ(queue.nodes().size(), 1u);
    // The refused node's connection leaves the pending set once the server has closed it, which
    // can come after the node saw the close.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dispatch.pendingCount() != 1u && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dispatch.pendingCount(), 1u) << "the silent connection";
    EXPECT_NE(printedSoFar().find("of version \"2.0\" refused: this server is version \"2.1\""),
              std::string::npos);
}

}  // namespace dispatch_server_test
