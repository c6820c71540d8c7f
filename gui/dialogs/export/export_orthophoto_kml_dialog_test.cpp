/*
 * Checks what the KMZ export dialog shows and hands back, using a chunk with a small scene behind
 * it. The fixture plays the caller: it fills the dialog's public values, and most tests then show
 * the dialog, edit its widgets and call accept or an estimate slot directly. Prompts and message
 * boxes are answered by a script object that lives in the test. The last test goes through the
 * named-dialog seam instead, with a map of values in both directions.
 */
#include "gui/dialogs/export/export_orthophoto_kml_dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/raster_dialogs_test_util.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"

namespace export_orthophoto_kml_dialog_test {

using namespace raster_dialogs_test;

class ExportOrthophotoKmlDialogTest : public coordinate_system_test::RecentStoreTest {
protected:
    // Must stay above chunk, whose initializer dereferences it: members are initialised in
    // declaration order.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    // Projected: the dialog still works in degrees of WGS 84.
    std::shared_ptr<Chunk> chunk = groundChunk(*workspace, "EPSG::32632");
    // Declared after chunk and so destroyed before it, because the dialog only borrows the chunk
    // pointer.
    ExportOrthophotoKmlDialog dialog;
    // Metres per degree at the reference point, longitude first; metres divided by it give the
    // expected degrees.
    std::array<double, 2> scale{};

    void SetUp() override {
        RecentStoreTest::SetUp();
        dialog.chunk = chunk.get();
        dialog.referencePoint =
            transformPointProjective(chunk->frameBase()->transform().matrix(), vector3d{0, 0, 0});
        dialog.defaultPixelSize = 0.05;
        // 3 degrees is far from 0.05 m expressed in degrees, so a caller's pixel size that
        // survived the opening would show up in the comparisons.
        dialog.pixelSizeX = dialog.pixelSizeY = 3;
        dialog.tileWidth = dialog.tileHeight = 512;
        scale = CoordinateSystem::fromString("EPSG::4326").unitScale(dialog.referencePoint);
    }
};

TEST_F(ExportOrthophotoKmlDialogTest, PixelSizesComeFromTheDefaultOnEveryOpening) {
    const QString x = QString::number(0.05 / scale[0], 'g', 6), y = QString::number(0.05 / scale[1], 'g', 6);
    for (int opening = 0; opening < 2; ++opening) {
        dialog.show();
        EXPECT_EQ(dialog.pixelXEdit->text(), x) << opening;
        EXPECT_EQ(dialog.pixelYEdit->text(), y) << opening;
        EXPECT_TRUE(dialog.metresButton->isEnabled());
        // The typed 9 must be gone at the second opening, since showing the dialog computes the
        // sizes again.
        dialog.pixelXEdit->setText("9");
        dialog.hide();
    }
    // With no default pixel size there is nothing to convert, and the field shows 0 rather than
    // the caller's 3.
    dialog.defaultPixelSize = 0;
    dialog.show();
    EXPECT_EQ(dialog.pixelXEdit->text(), "0");

    ScriptedDialogs answers;
    // The answer has to be queued before the slot runs, as the slot asks for the metres itself. 1
    // m then becomes 1 / scale degrees on each axis.
    answers.inputAnswers.push_back(QString("1"));
    dialog.onResolutionMetres();
    EXPECT_EQ(dialog.pixelXEdit->text(), QString::number(1 / scale[0], 'g', 6));
    EXPECT_EQ(dialog.pixelYEdit->text(), QString::number(1 / scale[1], 'g', 6));
}

TEST_F(ExportOrthophotoKmlDialogTest, TileSizeOutsideTheListKeepsTheCallersValue) {
    struct Case {
        int given;
        int pick;  // -1 leaves the combo as shown
        int stored;
    };
    for (const Case& c : std::vector<Case>{{512, -1, 512}, {300, -1, 300}, {300, 3, 2048}}) {
        dialog.tileWidth = c.given;
        // 17 appears in no expected result: the height must come out equal to the width, so the
        // row {300, -1, 300} ends as 300 by 300.
        dialog.tileHeight = 17;
        dialog.show();
        // 300 is not in the list, so the combo has no current item until the third row picks index
        // 3, which is 2048.
        EXPECT_EQ(dialog.tileSizeCombo->currentIndex() >= 0, c.given == 512) << c.given;
        if (c.pick >= 0)
            dialog.tileSizeCombo->setCurrentIndex(c.pick);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.tileWidth, c.stored) << c.given;
        EXPECT_EQ(dialog.tileHeight, c.stored) << c.given;
    }
}

TEST_F(ExportOrthophotoKmlDialogTest, EstimateFillsDegreesAndReversedBoundsAreOrdered) {
    dialog.exportKind = 1;
    dialog.nodataValue = -9999;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Export KMZ");
    EXPECT_EQ(dialog.parameterPages->currentIndex(), 1);
    EXPECT_EQ(dialog.nodataEdit->text(), "-9999");
    EXPECT_FALSE(dialog.minXEdit->isEnabled());
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // The bounds come as minimum x, minimum y, maximum x, maximum y, hence the indices 0, 2, 1, 3
    // below.
    const std::vector<double> expected =
        vertexBounds(*chunk, [&](const vector3d& p) { return wgs84.project(p); });
    dialog.onRegionEstimate();
    EXPECT_EQ(dialog.minXEdit->text(), QString::number(expected[0], 'f', 6));
    EXPECT_EQ(dialog.maxXEdit->text(), QString::number(expected[2], 'f', 6));
    EXPECT_EQ(dialog.minYEdit->text(), QString::number(expected[1], 'f', 6));
    EXPECT_EQ(dialog.maxYEdit->text(), QString::number(expected[3], 'f', 6));
    // Estimating fills the fields but does not switch the boundaries on.
    EXPECT_FALSE(dialog.boundariesCheck->isChecked());
    processing_dialogs_test::expectScreenshot(dialog, "export_orthophoto_kml_dialog.png");

    dialog.accept();
    // A minimum above the maximum is the mark of an unset region.
    EXPECT_GT(dialog.region[0], dialog.region[2]) << "no boundaries, no region";
    dialog.show();
    dialog.boundariesCheck->setChecked(true);
    EXPECT_TRUE(dialog.minXEdit->isEnabled());
    dialog.minXEdit->setText("9.6");
    dialog.maxXEdit->setText("9.5");
    dialog.minYEdit->setText("45.3");
    dialog.maxYEdit->setText("45.2");
    dialog.nodataEdit->setText("-1");
    dialog.accept();
    // Each axis is ordered on its own: 9.6 and 9.5 become 9.5 to 9.6. The text fields keep what
    // was typed, which is why minXEdit still reads 9.6 at the end.
    EXPECT_EQ(std::vector<double>(dialog.region, dialog.region + 4),
              (std::vector<double>{9.5, 45.2, 9.6, 45.3}));
    EXPECT_EQ(dialog.nodataValue, -1);

    // Without a model the estimate reports the failure in a box and leaves the fields alone.
    chunk->frame()->clearModel();
    ScriptedDialogs boxes;
    dialog.onRegionEstimate();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Can't estimate region");
    EXPECT_EQ(dialog.minXEdit->text(), "9.6");
}

TEST_F(ExportOrthophotoKmlDialogTest, TheSeamCarriesTheValuesBothWays) {
    workspace->setActiveChunk(chunk);
    QVariantMap values{
        {"mode", 0},
        {"reference_resolution", 0.05},
        {"center", QVariantList{dialog.referencePoint.x, dialog.referencePoint.y, dialog.referencePoint.z}},
        {"blend_mode", 2},
        {"color_correction", true},
        {"tile_width", 1024},
        {"tile_height", 1024},
        {"resolution_x", 7},
        {"resolution_y", 7}};
    // Prepared before exec, which blocks until the modal dialog is closed.
    auto answer = coordinate_system_test::answerModal<QDialog>([](QDialog& modal) {
        auto& d = dynamic_cast<ExportOrthophotoKmlDialog&>(modal);
        EXPECT_EQ(d.blendingCombo->currentText(), "Max intensity");
        EXPECT_EQ(d.tileSizeCombo->currentText(), "1024x1024");
        d.tileSizeCombo->setCurrentIndex(0);
        d.accept();
    });
    ASSERT_TRUE(named_dialogs::exec("ExportOrthophotoKmlDialog", values, {nullptr, workspace}));
    EXPECT_EQ(values["tile_width"].toInt(), 256);
    EXPECT_EQ(values["tile_height"].toInt(), 256);
    EXPECT_EQ(values["blend_mode"].toInt(), 2);
    EXPECT_TRUE(values["color_correction"].toBool());
    // The 7 passed in is replaced by the size from reference_resolution. The value passes through
    // the edit's six significant digits, so the expectation is rounded the same way.
    EXPECT_DOUBLE_EQ(values["resolution_x"].toDouble(), QString::number(0.05 / scale[0], 'g', 6).toDouble());
    EXPECT_TRUE(values["region"].toList().isEmpty());
}

}  // namespace export_orthophoto_kml_dialog_test
