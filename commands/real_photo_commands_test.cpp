// The monstree photos aligned through the align photos command on the headless services, and
// the same command sent as network records to a control server on loopback; and its tasks as a
// menu run configures them from the settings, made again on a processing node's side.
#include <filesystem>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "commands/processing_settings.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/workspace.h"
#include "network/batch_queue.h"
#include "network/control_server.h"
#include "project/unpacked_project.h"
#include "tasks/batch_task_records.h"
#include "tasks/network_data_root.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_factory.h"

namespace real_photo_commands_test {

TEST(RealPhotoCommands, MonstreeAlignedThroughTheAlignPhotosCommandLocallyAndAsNetworkRecords) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    files.resize(6);  // enough to match and align, at a quarter of the pairs of all twelve
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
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

    // Local: no network for a project never saved. Matched at half size with 10,000 keypoints, as
    // a user's stored settings may ask: every photo still aligns, in a fifth of the full match's
    // time (the settings' defaults are the other test's case).
    settings.setValue("main/match_downscale", 2);
    settings.setValue("main/match_point_limit", 10000);
    const std::shared_ptr<AbstractCommand> align = createCommand(CommandType::AlignPhotos, ui);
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
}

namespace real_photo_commands_settings {

bool sameParams(const TaskParams& a, const TaskParams& b) {
    if (a.size() != b.size())
        return false;
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        if (it == b.end() || it->second.kind() != value.kind() || it->second.toString() != value.toString() ||
            it->second.toDoubleVector() != value.toDoubleVector())
            return false;
    }
    return true;
}

}  // namespace real_photo_commands_settings

TEST(RealPhotoCommands, MonstreeMatchedAndAlignedFromEmptyAndStoredSettingsAsNodeRecords) {
    using real_photo_commands_settings::sameParams;
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    // Enough to match and align: the empty store matches at full size, and four photos have a
    // tenth of the pairs of all twelve.
    files.resize(4);
    struct Store {
        const char* name;
        std::vector<std::pair<const char*, const char*>> values;  // as a user's INI file holds them
        int downscale;
        int keypointLimit;
        int hierarchicalThreshold;
    };
    const Store stores[] = {
        {"empty store", {}, 1, 40000, 128},
        {"stored store",
         {{"main/match_downscale", "2"},
          {"main/match_point_limit", "20000"},
          {"main/match_tiepoint_limit", "abc"},  // no number: the default stays
          {"main/match_filter_matches", "1"},
          {"main/align_hierarchical_thresh", "64"}},
         2,
         20000,
         64},
    };
    for (const Store& store : stores) {
        SCOPED_TRACE(store.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("Velmoro/Lumakorde.ini");
        {
            QSettings writer(path, QSettings::IniFormat);
            for (const auto& [key, value] : store.values)
                writer.setValue(key, value);
        }
        QSettings settings(path, QSettings::IniFormat);
        // What the command's configuration does before its dialog.
        CommandAlignPhotos command;
        loadMatchPhotosSettings(settings, command.firstTask_);
        loadAlignCamerasSettings(settings, command.secondTask_);
        EXPECT_EQ(command.firstTask_.tiepoint_limit, 1000);

        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        TaskAddPhotos add;
        add.filenames = files;
        ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));

        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(command.createChunkJobs(records, {chunk}));
        ASSERT_EQ(records.size(), 2u);
        const AbstractTask* sentTasks[] = {&command.firstTask_, &command.secondTask_};
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(records[i].name);
            // The node's side: the record from its JSON text, the task made by name and decoded.
            Json::Value json;
            ASSERT_TRUE(Json::Reader().parse(Json::FastWriter().write(batchTaskToJson(records[i])), json));
            const BatchTaskSpec spec = batchTaskFromJson(json);
            const std::shared_ptr<AbstractTask> task = createTask(spec.name);
            ASSERT_TRUE(task);
            task->decodeParams(spec.params);
            TaskParams sent, received;
            sentTasks[i]->encodeParams(sent);
            task->encodeParams(received);
            EXPECT_TRUE(sameParams(received, sent));
            EXPECT_EQ(sent.empty(), store.values.empty());
            testing::internal::CaptureStdout();
            bool ran = false;
            if (auto* match = dynamic_cast<TaskMatchPhotos*>(task.get())) {
                EXPECT_EQ(match->downscale, store.downscale);
                EXPECT_EQ(match->keypoint_limit, store.keypointLimit);
                EXPECT_EQ(match->tiepoint_limit, 1000);
                ASSERT_EQ(spec.frames.size(), 1u);
                ran = task->applyToFrames(chunk, spec.frames.begin()->second, nullptr);
            } else {
                auto* align = dynamic_cast<TaskAlignCameras*>(task.get());
                ASSERT_TRUE(align);
                EXPECT_EQ(align->hierarchical_threshold, store.hierarchicalThreshold);
                EXPECT_EQ(spec.chunks, std::set<std::int32_t>{chunk->key()});
                ran = task->applyToChunk(chunk, nullptr);
            }
            const std::string log = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(ran) << log;
        }
        std::size_t aligned = 0;
        for (const auto& camera : chunk->cameras())
            aligned += camera->aligned() ? 1 : 0;
        EXPECT_EQ(aligned, files.size());
    }
}

}  // namespace real_photo_commands_test
