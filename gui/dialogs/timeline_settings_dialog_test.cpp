/*
 * Checks that slider, text and accepted rate agree, without running the dialog's own event loop. A
 * table opens the dialog at a rate, types a text where one is given, and compares all three. A
 * second dialog is then moved by its slider and grabbed into an image file.
 */
#include "gui/dialogs/timeline_settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSlider>

#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace timeline_settings_dialog_test {

TEST(TimelineSettingsDialog, SliderStandsForTheRate) {
    shell_test::application();
    // The typed text may differ from the accepted rate: 0.05 truncates to 0 - 9 = -9, the slider
    // stops at -8, and 0.1 is accepted while the field still reads 0.05.
    const struct {
        float opened;
        QString typed;  // empty: nothing typed
        int position;
        QString text;
        float accepted;
    } cases[] = {
        {25, "", 25, "25", 25},         {0.5f, "", -4, "0.5", 0.5f}, {10, "2.7", 2, "2.7", 2},
        {10, "150", 100, "150", 100},   {10, "0", 1, "0", 1},        {10, "0.1", -8, "0.1", 0.1f},
        {10, "0.05", -8, "0.05", 0.1f}, {10, "fast", 1, "fast", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        SCOPED_TRACE(c.typed.toStdString());
        TimelineSettingsDialog dialog;
        EXPECT_EQ(dialog.windowTitle(), "Timeline Settings");
        dialog.setFrameRate(c.opened);
        dialog.show();
        if (!c.typed.isEmpty()) {
            dialog.editFrameRate->setText(c.typed);
            // setText does not emit textEdited, so the signal a keystroke would send is emitted by
            // hand.
            Q_EMIT dialog.editFrameRate->textEdited(c.typed);
        }
        EXPECT_EQ(dialog.sliderFrameRate->value(), c.position);
        EXPECT_EQ(dialog.editFrameRate->text(), c.text);
        dialog.accept();
        EXPECT_FLOAT_EQ(dialog.frameRate(), c.accepted);
    }
    // Moving the slider writes its rate.
    TimelineSettingsDialog dialog;
    // A new slider stands at 0, so -1 is a change and valueChanged fires: (-1 + 9) / 10 = 0.8.
    dialog.sliderFrameRate->setValue(-1);
    EXPECT_EQ(dialog.editFrameRate->text(), "0.8");
    dialog.sliderFrameRate->setValue(-8);
    EXPECT_EQ(dialog.editFrameRate->text(), "0.1");
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_GE(shot.width(), 352);
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/timeline_settings_dialog.png"));
}

}  // namespace timeline_settings_dialog_test
