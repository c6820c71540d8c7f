/*
 * These tests drive the command against an INI file in a temporary directory and a headless user
 * interface, so no real settings or dialogs are involved. The fixture builds both before a test
 * and puts the OpenCL options back after it. One test follows the settings through a cancelled and
 * an accepted dialog, and the other two cover the batch editor's records and the loading of
 * settings around batch values.
 */
#include "commands/command_build_dense_cloud.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/workspace.h"

namespace dense_command_test {

// Configuration past the chunk test (which needs an aligned chunk with a point cloud).
class AnyChunkDenseCommand : public CommandBuildDenseCloud {
public:
    using CommandBuildDenseCloud::configureParameters;
};

class DenseCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        // The options live outside the fixture and configuring a command touches OpenCL settings,
        // so a copy is taken here and put back in TearDown to keep tests independent.
        savedOpencl = openclOptions();
    }
    void TearDown() override { openclOptions() = savedOpencl; }
    // Returns a snapshot of the whole store as text, so that two snapshots can be compared key by
    // key whatever type a value was set with.
    std::map<QString, QString> stored() {
        settings->sync();
        std::map<QString, QString> all;
        for (const QString& key : settings->allKeys())
            all[key] = settings->value(key).toString();
        return all;
    }

    // Members are destroyed in reverse order: the interface goes before the settings it was built
    // on, and both go before the directory that holds the file.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    OpenCLOptions savedOpencl;
};

TEST_F(DenseCommandTest, SettingsReadWithTaskDefaultsAndOnlyListedKeysWritten) {
    // The key names do not match the fields one to one: main/depth_preload_photos ends in
    // preload_photos and main/project_keep_depth_maps in store_depth.
    settings->setValue("main/depth_downscale", 8);
    settings->setValue("main/depth_preload_photos", 0);
    settings->setValue("main/project_keep_depth_maps", true);
    settings->setValue("unrelated/key", "kept");
    TaskBuildDenseCloud task;
    task.point_threshold = 55;
    loadBuildDenseCloudSettings(*settings, task);
    EXPECT_EQ(task.downscale, 8);
    // No filter key was stored, so this is a default and not a value read from the file.
    EXPECT_EQ(task.filter_mode, TaskBuildDenseCloud::AggressiveFilter);
    EXPECT_EQ(task.point_threshold, 55);  // absent: the task's value stays
    EXPECT_FALSE(task.preload_photos);
    EXPECT_TRUE(task.store_depth);

    const std::map<QString, QString> before = stored();
    // The single queued answer cancels the first dialog; the second command finds no answer left
    // and is expected to be accepted.
    ui->dialogAnswers = {false};
    AnyChunkDenseCommand cancelled;
    cancelled.setServices(*ui);
    EXPECT_FALSE(cancelled.configureParameters());
    // Comparing the full store also catches a write to a key the command has no business with,
    // such as unrelated/key.
    EXPECT_EQ(stored(), before);

    AnyChunkDenseCommand accepted;
    accepted.setServices(*ui);
    EXPECT_TRUE(accepted.configureParameters());
    std::map<QString, QString> after = stored();
    std::set<QString> changed;
    // This pass collects keys that are new or hold another value; the next one adds keys that have
    // disappeared.
    for (const auto& [key, value] : after)
        if (!before.count(key) || before.at(key) != value)
            changed.insert(key);
    for (const auto& [key, value] : before)
        if (!after.count(key))
            changed.insert(key);
    // The downscale key is not in the set because 8 was loaded and written back as 8, while the
    // filter key was absent before and appears now.
    EXPECT_EQ(changed, (std::set<QString>{"main/depth_filter_mode", "main/opencl_cores_inactive",
                                          "main/opencl_mask"}));
    EXPECT_EQ(after.at("main/depth_downscale"), "8");
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{"BuildDenseCloudDialog", "BuildDenseCloudDialog"}));
    // Not applicable on an empty chunk: no dialog, no message.
    EXPECT_FALSE(served(*ui, CommandBuildDenseCloud()).configureChunk(nullptr));
    EXPECT_EQ(ui->dialogsShown.size(), 2u);
}

TEST_F(DenseCommandTest, BatchParametersRoundTripAndEncodedRecord) {
    CommandBuildDenseCloud command;
    command.setServices(*ui);
    QList<BatchParameter*> top = command.batchParameters();
    // Fatal checks are used for the sizes because the lines below index into these lists.
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->displayText, "General");
    // A group row carries no value of its own, only children.
    EXPECT_FALSE(top[0]->currentValue.isValid());
    ASSERT_EQ(top[0]->children.size(), 1);
    ASSERT_EQ(top[1]->children.size(), 2);
    BatchParameter* quality = top[0]->children[0];
    BatchParameter* filtering = top[1]->children[0];
    BatchParameter* reuse = top[1]->children[1];
    EXPECT_EQ(quality->valueText(), "Medium");
    EXPECT_EQ(filtering->valueText(), "Aggressive");
    EXPECT_EQ(reuse->valueText(), "No");

    // Setting a value changes the record; applyBatchParameters then carries it into the task.
    quality->setValue(16);
    filtering->setValue(3);
    reuse->setValue(true);
    command.applyBatchParameters();
    EXPECT_EQ(command.task_.downscale, 16);
    EXPECT_EQ(command.task_.filter_mode, 3);
    EXPECT_TRUE(command.task_.reuse_depth);
    // A second call rewrites the same records from the task.
    EXPECT_EQ(command.batchParameters(), top);
    EXPECT_EQ(quality->valueText(), "Lowest");
    EXPECT_EQ(quality->choiceTexts.size(), 5);

    TaskParams params;
    command.task_.encodeParams(params);
    EXPECT_EQ(params.at("downscale").toInt(), 16);
    EXPECT_EQ(params.at("filter_mode").toInt(), 3);
    // A task left at its defaults encodes to nothing, so the entries read above are there because
    // their values were edited.
    TaskParams defaults;
    CommandBuildDenseCloud().task_.encodeParams(defaults);
    EXPECT_TRUE(defaults.empty());
}

TEST_F(DenseCommandTest, BatchSettingsKeepTheBatchValues) {
    settings->setValue("main/depth_downscale", 1);
    settings->setValue("main/depth_point_threshold", 42);
    settings->setValue("main/dense_network_distribute", true);
    CommandBuildDenseCloud command;
    command.setServices(*ui);
    // Downscale is a row of the batch editor, so the stored 1 must not replace this 16. The
    // threshold and the network flag are not rows, so they do come from the settings.
    command.task_.downscale = 16;
    command.loadSettings(*settings);
    EXPECT_EQ(command.task_.downscale, 16);
    EXPECT_EQ(command.task_.point_threshold, 42);
    EXPECT_TRUE(command.task_.network_distribute);
}

}  // namespace dense_command_test
