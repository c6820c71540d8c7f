// The monstree photos aligned through the align photos command on the headless services, and
// the same command sent as network records to a control server on loopback.
#include <filesystem>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/workspace.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

namespace real_photo_commands_test {

TEST(RealPhotoCommands, MonstreeAlignedThroughTheAlignPhotosCommandLocallyAndAsNetworkRecords) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    setUiServices(&ui);
    const std::shared_ptr<DocumentStore> previousStore = registerUnpackedProjectStore();
    const std::string previousRoot = networkDataRoot();

    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));
    ASSERT_EQ(chunk->cameraCount(), files.size());

    // Local: no network for a project never saved.
    const std::shared_ptr<AbstractCommand> align = createCommand(2);
    EXPECT_TRUE(align->execChunk(chunk));
    EXPECT_TRUE(ui.messages.empty());
    std::size_t aligned = 0;
    for (const auto& camera : chunk->cameras())
        aligned += camera->aligned() ? 1 : 0;
    EXPECT_EQ(aligned, files.size());

    // Network: the unpacked project under the root, saved on request, goes out as two records.
    const std::string root = dir.filePath("root").toStdString();
    std::filesystem::create_directories(root);
    workspace->setPath(root + "/monstree.lkx");
    workspace->setModified(true);
    BatchQueue queue;
    ControlServer server(&queue);
    ASSERT_TRUE(server.bind("127.0.0.1:0", ControlServer::kDefaultPort));
    server.start();
    settings.setValue("main/network_enable", true);
    settings.setValue("main/network_path", QString::fromStdString(root));
    settings.setValue("main/network_host", "127.0.0.1");
    settings.setValue("main/network_port", server.localPort());
    ui.questionAnswers = {true};
    EXPECT_TRUE(align->execChunk(workspace->chunk(0)));
    const std::shared_ptr<Batch> batch = queue.findBatch("monstree.lkx");
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->tasks().size(), 2u);
    EXPECT_EQ(batch->tasks()[0]->name(), "MatchPhotos");
    EXPECT_EQ(batch->tasks()[1]->name(), "AlignCameras");
    // The saved project came back with its cameras (chunks load on demand).
    ASSERT_EQ(workspace->chunkCount(), 1u);
    ASSERT_TRUE(workspace->chunk(0)->load());
    EXPECT_EQ(workspace->chunk(0)->cameraCount(), files.size());

    server.stop();
    server.wait();
    server.waitForSessions();
    setNetworkDataRoot(previousRoot);
    setDocumentStore(previousStore);
    setUiServices(nullptr);
}

}  // namespace real_photo_commands_test
