/*
 * Runs the model tiles export command against a scripted UI whose dialog and file answers are set
 * up beforehand. The first test follows one configureChunk call from stored settings and an
 * estimated pixel size, through the dialog's edits, into the task and back into the settings, then
 * checks a run that stops early. The second takes the batch rows, edits them in place and applies
 * them to the task.
 */
#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_commands_test_fixture.h"

namespace export_model_tiles_test {

using export_commands_test::ExportCommandsFixture;

class ExportModelTilesTest : public ExportCommandsFixture {
protected:
    // Puts only metadata, as strings, on a new cloud and replaces the frame's current one, so a
    // later call changes the estimate.
    void addDenseCloud(const char* resolution) {
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        cloud->meta()->setValue("dense_cloud/resolution", resolution);
        cloud->meta()->setValue("dense_cloud/depth_downscale", "4");
        chunk->frame()->setDenseCloud(cloud);
    }
};

TEST_F(ExportModelTilesTest, PixelSizeEstimateDialogAndSettings) {
    EXPECT_FALSE(served(*ui, CommandExportModelTiles()).configureChunk(chunk));
    addModels();
    georeference();
    addDenseCloud("0.08");
    settings->setValue("main/tiles/tile_size", 1024);
    settings->setValue("main/tiles/face_size", 100.0);
    QVariantMap seen;
    ui->dialogEdit = [&seen](const QString&, QVariantMap& values) {
        // Copied before the edits, so seen holds what the command offered, not what the dialog
        // returned.
        seen = values;
        values["tile_size"] = 512;
        values["pixel_size"] = "0.125";
    };
    ui->fileAnswers.push_back({dir.filePath("model.tls")});
    CommandExportModelTiles command;
    command.setServices(*ui);
    ASSERT_TRUE(command.configureChunk(chunk));
    // 0.08 / 4 times the chunk scale 2.
    EXPECT_EQ(seen.value("pixel_size").toString(), "0.04");
    EXPECT_EQ(seen.value("tile_size").toInt(), 1024);
    EXPECT_DOUBLE_EQ(command.task_.pixel_size, 0.125);
    EXPECT_EQ(command.task_.tile_size, 512);
    // The dialog leaves face_size alone, so the stored 100 must reach the task unchanged.
    EXPECT_DOUBLE_EQ(command.task_.face_size, 100.0);
    EXPECT_EQ(settings->value("main/tiles/tile_size").toInt(), 512);
    EXPECT_EQ(settings->value("main/tiles/face_size").toDouble(), 100.0);
    EXPECT_EQ(ui->fileDialogsShown.back().filter, "Lumakorde Model Tiles (*.tls)");

    // A zero estimate stops before the dialog with its own message.
    addDenseCloud("0");
    chunk->frame()->setModel(nullptr);
    // Resolution 0 gives 0 / 4 * 2 = 0; the records are cleared so that only this run's dialogs
    // and messages count.
    ui->dialogsShown.clear();
    ui->messages.clear();
    CommandExportModelTiles zero;
    zero.setServices(*ui);
    EXPECT_FALSE(zero.configureChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "Can't estimate pixel size");
}

TEST_F(ExportModelTilesTest, BatchParametersRoundTrip) {
    CommandExportModelTiles command;
    command.setServices(*ui);
    QList<BatchParameter*> rows = command.batchParameters();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->fileFilter, "Lumakorde Model Tiles (*.tls)");
    EXPECT_EQ(rows[1]->currentValue.toDouble(), 0.0);  // never estimated in a batch
    EXPECT_EQ(rows[2]->choiceValues, (QList<QVariant>{256, 512, 1024, 2048, 4096}));
    // The rows are pointers, so these edits reach the records that applyBatchParameters reads.
    rows[0]->currentValue = QString("out/m.tls");
    rows[1]->currentValue = 0.3;
    rows[2]->currentValue = 2048;
    command.applyBatchParameters();
    EXPECT_EQ(command.task_.path, "out/m.tls");
    EXPECT_DOUBLE_EQ(command.task_.pixel_size, 0.3);
    EXPECT_EQ(command.task_.tile_size, 2048);
    rows = command.batchParameters();
    EXPECT_EQ(rows[2]->currentValue.toInt(), 2048);
}

}  // namespace export_model_tiles_test
