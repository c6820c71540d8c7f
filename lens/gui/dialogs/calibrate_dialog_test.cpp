/*
 * Checks how the calibrate dialog takes its start values from a command and what accept writes
 * back. The widgets are found by object name, so renaming one in the dialog breaks these tests. No
 * test enters the dialog's event loop: accept is called directly, and the command's fields are
 * read right after it.
 */
#include "lens/gui/dialogs/calibrate_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>

#include "lens/gui/commands/cmd_calibrate.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

class CalibrateDialogTest : public LensWidgetTest {
protected:
    Scene scene_;
};

TEST_F(CalibrateDialogTest, TheFocalLengthIsAlwaysFitted) {
    CmdCalibrate command(scene_, nullptr);
    // fitF starts false to show that the dialog overrides it. Skew, p1/p2 and k4 are left alone,
    // so the loop below also checks that they are off by default.
    command.fitF = command.fitCxCy = command.fitK1K2K3 = command.fitAspect = false;
    CalibrateDialog dialog(command, nullptr);
    auto* fitF = dialog.findChild<QCheckBox*>(QStringLiteral("checkFitF"));
    ASSERT_NE(fitF, nullptr);
    EXPECT_TRUE(fitF->isChecked());
    EXPECT_FALSE(fitF->isEnabled());
    for (const char* name :
         {"checkFitCxCy", "checkFitK1K2K3", "checkFitAspect", "checkFitSkew", "checkFitP1P2", "checkFitK4"})
        EXPECT_FALSE(dialog.findChild<QCheckBox*>(QString::fromUtf8(name))->isChecked()) << name;
    dialog.findChild<QCheckBox*>(QStringLiteral("checkFitK4"))->setChecked(true);
    dialog.accept();
    // Accepting turned the false set above into true, while fitCxCy, whose box was not touched,
    // stayed false.
    EXPECT_TRUE(command.fitF);
    EXPECT_FALSE(command.fitCxCy);
    EXPECT_TRUE(command.fitK4);
    // The test never sets a type, so this is the command's initial one, passed through the dialog
    // unchanged.
    EXPECT_EQ(command.cameraType, int(Calibration::Frame));
}

// The dialog opens on the command's model (the one chosen last time, Frame at first).
TEST_F(CalibrateDialogTest, OpensOnTheCommandsModelAndStoresTheChosenModel) {
    CmdCalibrate command(scene_, nullptr);
    {
        // The first dialog is never accepted, so it only shows which model is preselected. The
        // type then goes back to Frame for the second dialog.
        command.cameraType = Calibration::Fisheye;
        CalibrateDialog fisheye(command, nullptr);
        auto* combo = fisheye.findChild<QComboBox*>(QStringLiteral("comboCameraModel"));
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->currentText(), QStringLiteral("Fisheye"));
        command.cameraType = Calibration::Frame;
    }
    CalibrateDialog dialog(command, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calibration"));
    EXPECT_EQ(dialog.size(), QSize(280, 171));
    // The context help button must be absent from the title bar.
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowContextHelpButtonHint, Qt::WindowFlags());
    auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("comboCameraModel"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Frame"));
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("calibrate_dialog"), QSize(280, 171));
    // The item is chosen by its text, and what accept stores is the number attached to that item.
    combo->setCurrentIndex(combo->findText(QStringLiteral("Fisheye")));
    dialog.accept();
    // The plain number is compared, so renumbering the Fisheye model would fail here.
    EXPECT_EQ(command.cameraType, 2);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace lens
