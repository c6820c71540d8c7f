/*
 * Checks the tiled export dialog in two ways: directly, with a task and chunk owned by the
 * fixture, and through named_dialogs::exec with a value map. The direct tests show the dialog,
 * change its widgets and read the task after accept. The last test answers the running modal
 * dialog from a callback and reads the map afterwards.
 */
#include "gui/dialogs/export/export_model_tiles_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QComboBox>
#include <QLineEdit>

#include "exports/export_tasks.h"
#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/raster_dialogs_test_util.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"

namespace export_model_tiles_dialog_test {

using namespace raster_dialogs_test;

// Members are built in the order declared, so the workspace exists before the chunk made in it.
// They are destroyed in reverse, so the dialog goes before the task and chunk it points to.
class ExportModelTilesDialogTest : public coordinate_system_test::RecentStoreTest {
protected:
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = groundChunk(*workspace, "EPSG::32632");
    TaskExportModelTiles task;
    ExportModelTilesDialog dialog;

    void SetUp() override {
        RecentStoreTest::SetUp();
        dialog.task = &task;
        dialog.chunk = chunk.get();
    }
};

TEST_F(ExportModelTilesDialogTest, AlwaysShowsTheLocalSystemAndNoShiftDisabled) {
    task.pixel_size = 0.0123456789;
    task.tile_size = 1024;
    // The second opening proves that showEvent resets the shift: the 5 typed at the end of the
    // first pass must read 0 again.
    for (int opening = 0; opening < 2; ++opening) {
        dialog.show();
        EXPECT_EQ(dialog.crs.name(), "Local Coordinates") << opening;
        EXPECT_EQ(dialog.crsCombo->currentText().startsWith("Local Coordinates"), true)
            << dialog.crsCombo->currentText().toStdString();
        EXPECT_FALSE(dialog.crsCombo->isEnabled());
        for (QLineEdit* edit : dialog.shiftEdits) {
            EXPECT_EQ(edit->text(), "0");
            EXPECT_FALSE(edit->isEnabled());
        }
        // The field shows six significant digits, so 0.0123456789 becomes 0.0123457.
        EXPECT_EQ(dialog.pixelSizeEdit->text(), "0.0123457");
        EXPECT_EQ(dialog.tileSizeCombo->currentText(), "1024");
        dialog.shiftEdits[0]->setText("5");
        dialog.hide();
    }
    EXPECT_EQ(dialog.restriction, chunk->crs().datum()) << "the chunk is referenced";
    // Shown once more so that the 5 left by the loop is reset before the picture is compared.
    dialog.show();
    processing_dialogs_test::expectScreenshot(dialog, "export_model_tiles_dialog.png");
}

TEST_F(ExportModelTilesDialogTest, AcceptWritesThePixelSizeAndKeepsATileSizeOutsideTheList) {
    struct Case {
        int given;
        const char* pixel;
        int pick;
        int stored;
        double storedPixel;
    };
    // A pick of -1 leaves the combo alone. The 300 is not listed and survives; picking index 4
    // replaces it with 4096, while "abc" is stored as 0; the listed 256 comes back unchanged.
    for (const Case& c :
         std::vector<Case>{{300, "0.5", -1, 300, 0.5}, {300, "abc", 4, 4096, 0}, {256, "2", -1, 256, 2}}) {
        task.tile_size = c.given;
        dialog.show();
        dialog.pixelSizeEdit->setText(c.pixel);
        if (c.pick >= 0)
            dialog.tileSizeCombo->setCurrentIndex(c.pick);
        // The list ends at the largest size the export takes.
        ASSERT_EQ(dialog.tileSizeCombo->count(), 5);
        EXPECT_EQ(dialog.tileSizeCombo->itemData(4).toInt(), TaskExportModelTiles::kMaxTileSize);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(task.tile_size, c.stored) << c.given;
        EXPECT_EQ(task.pixel_size, c.storedPixel) << c.pixel;
    }
}

TEST_F(ExportModelTilesDialogTest, TheSeamCarriesPixelAndTileSize) {
    workspace->setActiveChunk(chunk);
    // The command hands the pixel size as the text its field shows.
    QVariantMap values{{"pixel_size", QString("0.25")}, {"tile_size", 4096}};
    // Prepared before the exec below, because that call does not return until the dialog is
    // closed. The cast to a reference throws if another kind of dialog opens.
    auto answer = coordinate_system_test::answerModal<QDialog>([](QDialog& modal) {
        auto& d = dynamic_cast<ExportModelTilesDialog&>(modal);
        EXPECT_EQ(d.pixelSizeEdit->text(), "0.25");
        EXPECT_EQ(d.tileSizeCombo->currentText(), "4096");
        d.pixelSizeEdit->setText("0.75");
        d.accept();
    });
    ASSERT_TRUE(named_dialogs::exec("ExportModelTilesDialog", values, {nullptr, workspace}));
    EXPECT_EQ(values["pixel_size"].toDouble(), 0.75);
    EXPECT_EQ(values["tile_size"].toInt(), 4096);
}

}  // namespace export_model_tiles_dialog_test
