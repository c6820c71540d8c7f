#include "commands/headless_ui_services.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/chunk_commands_test_util.h"
#include "commands/command.h"
#include "commands/command_types.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/workspace.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"

namespace network_run_test {

// An unpacked project under a network root with network processing switched on; the chunk
// command is "Optimize Alignment" (a chunk task, one record).
class NetworkRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("root").toStdString();
        std::filesystem::create_directories(root + "/sub");
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        settings->setValue("main/network_enable", true);
        settings->setValue("main/network_path", QString::fromStdString(root));
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        workspace->setPath(root + "/sub/p.lkx");
        workspace->setLoaded(true);
        chunk = workspace->createChunk();
        // Aligned, with enough tie points for the command to run without a question.
        chunk_commands_test::addCamerasWithTiePoints(chunk, {3, 3});
        workspace->setModified(true);
        command = createCommand(37);
        command->setServices(*ui);
        previousRoot = networkDataRoot();
        // The program registers the unpacked project's store at start-up.
        previousStore = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setNetworkDataRoot(previousRoot);
        setDocumentStore(previousStore);
        if (server) {
            server->stop();
            server->wait();
            server->waitForSessions();
        }
    }
    void startServer() {
        server = std::make_unique<ControlServer>(&queue);
        ASSERT_TRUE(server->bind("127.0.0.1:0", ControlServer::kDefaultPort));
        server->start();
        settings->setValue("main/network_host", "127.0.0.1");
        settings->setValue("main/network_port", server->localPort());
    }
    std::vector<QString> warnings() const {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& message : ui->messages)
            if (message.kind == HeadlessUiServices::MessageKind::Warning)
                texts.push_back(message.text);
        return texts;
    }

    QTemporaryDir dir;
    std::string root;
    std::string previousRoot;
    std::shared_ptr<DocumentStore> previousStore;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<AbstractCommand> command;
    BatchQueue queue;
    std::unique_ptr<ControlServer> server;
};

TEST_F(NetworkRunTest, ModifiedDocumentIsNotDroppedWhenTheUserDeclinesToSave) {
    ui->questionAnswers = {false};
    EXPECT_FALSE(command->execChunk(chunk));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Question);
    EXPECT_TRUE(workspace->isModified());
    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_EQ(ui->announcements, 0);
}

TEST_F(NetworkRunTest, NoServerHostIsAFailureAndTheSavedDocumentComesBack) {
    ui->questionAnswers = {true};
    EXPECT_FALSE(command->execChunk(chunk));
    EXPECT_EQ(warnings(), std::vector<QString>{"Network server is not set"});
    EXPECT_TRUE(std::filesystem::exists(root + "/sub/p.lkx"));
    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_FALSE(workspace->isModified());
}

TEST_F(NetworkRunTest, UnreachableServerIsAFailure) {
    int port = 0;
    {
        BatchQueue closedQueue;
        ControlServer closed(&closedQueue);
        ASSERT_TRUE(closed.bind("127.0.0.1:0", ControlServer::kDefaultPort));
        port = closed.localPort();
        settings->setValue("main/network_port", port);
    }
    settings->setValue("main/network_host", "127.0.0.1");
    ui->questionAnswers = {true};
    EXPECT_FALSE(command->execChunk(chunk));
    EXPECT_EQ(warnings(), std::vector<QString>{"Can't connect to server 127.0.0.1:" + QString::number(port)});
    EXPECT_EQ(workspace->chunkCount(), 1u);
}

TEST_F(NetworkRunTest, RecordsReachTheServerWithThePathRelativeToTheRoot) {
    startServer();
    ui->questionAnswers = {true};
    EXPECT_TRUE(command->execChunk(chunk));
    EXPECT_TRUE(warnings().empty());
    const std::shared_ptr<Batch> batch = queue.findBatch("sub/p.lkx");
    ASSERT_TRUE(batch);
    EXPECT_EQ(batch->id(), ui->lastBatchId);
    ASSERT_EQ(batch->tasks().size(), 1u);
    EXPECT_EQ(batch->tasks()[0]->name(), "OptimizeCameras");
    EXPECT_EQ(networkDataRoot(), root);
    EXPECT_EQ(workspace->chunkCount(), 1u);

    // A project outside the root is never sent with its own path.
    workspace->setPath(dir.filePath("elsewhere.lkx").toStdString());
    workspace->setModified(false);
    ui->messages.clear();
    EXPECT_FALSE(ui->runNetworkProcessing(workspace, {BatchTaskSpec("OptimizeCameras", {})}));
    EXPECT_EQ(warnings(), std::vector<QString>{"Project is outside the network data root"});
}

TEST_F(NetworkRunTest, TasklessCommandsAndNoRecordsStayLocal) {
    // "Close Holes" has no task: it runs locally even with network processing on.
    const std::shared_ptr<AbstractCommand> closeHoles = createCommand(11);
    EXPECT_FALSE(closeHoles->useNetwork(workspace));
    EXPECT_FALSE(createCommand(35)->useNetwork(workspace));
    EXPECT_FALSE(createCommand(40)->useNetwork(workspace));
    // Nothing to send: the document is neither unloaded nor replaced.
    EXPECT_FALSE(command->runNetworkJobs(workspace, {}));
    EXPECT_EQ(warnings(), std::vector<QString>{"No tasks created"});
    EXPECT_EQ(workspace->chunkCount(), 1u);
    EXPECT_TRUE(workspace->isModified());
}

}  // namespace network_run_test
