/*
 * Checks the dialog from two sides: directly, from the preset to the number read back, and through
 * lensUi().focalLength, as the program asks for it. The first test needs no modal loop, because
 * show() and click() act at once; the second blocks in one, so its answer has to be queued
 * beforehand.
 */
#include "lens/gui/dialogs/export_calib_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "lens/gui/lens_widget_test_util.h"

namespace lens {
namespace {

class ExportCalibDialogTest : public LensWidgetTest {};

TEST_F(ExportCalibDialogTest, ShowsThePresetAndReadsTheNumberBack) {
    // The last row types a word: the dialog is still accepted, and the number reads as 0.
    const struct {
        float preset;
        const char* shown;
        const char* typed;
        float read;
    } cases[] = {{50.0f, "50", "36.5", 36.5f}, {35.5f, "35.5", "18", 18.0f}, {50.0f, "50", "fifty", 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ExportCalibDialog dialog(nullptr);
        dialog.focalLength = c.preset;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Export Calibration");
        EXPECT_EQ(dialog.edit()->objectName(), "editFocalLength");
        EXPECT_EQ(dialog.edit()->text(), c.shown);
        dialog.edit()->setText(c.typed);
        dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.focalLength, c.read);
    }
    // A fresh dialog, so that the picture shows the preset and not a text typed in the loop.
    ExportCalibDialog dialog(nullptr);
    dialog.focalLength = 50.0f;
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("export_calib_dialog"),
                     QSize(ExportCalibDialog::kWidth, ExportCalibDialog::kHeight));
}

// The program's own question for the focal length is this dialog: OK gives what was typed,
// Cancel refuses the export.
TEST_F(ExportCalibDialogTest, IsTheProgramsFocalLengthQuestion) {
    setLensUi(nullptr);
    for (const bool ok : {true, false}) {
        QString shown;
        // Queued before the call, which returns only once the dialog is closed; the timer fires
        // inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<ExportCalibDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            shown = dialog->edit()->text();
            dialog->edit()->setText("36.5");
            ok ? dialog->accept() : dialog->reject();
        });
        // No row types -1, so finding it afterwards proves that Cancel left the caller's value
        // alone.
        double value = -1.0;
        EXPECT_EQ(lensUi().focalLength(nullptr, 50.0, value), ok);
        EXPECT_EQ(shown, "50");
        EXPECT_EQ(value, ok ? 36.5 : -1.0);
    }
}

}  // namespace
}  // namespace lens
