/*
 * Runs the tolerance through opening, moving the slider and closing by OK or Cancel, then saves a
 * picture of the dialog.
 */
#include "gui/dialogs/magic_wand_dialog.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSlider>

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build names no directory; the picture then goes to the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace magic_wand_dialog_test {

TEST(MagicWandDialog, ToleranceOnTheSliderAndBack) {
    shell_test::application();
    // The first three cases never move the slider, so 120 coming back as 99 and -5 as 0 is the
    // clamping alone. The last two differ only in OK or Cancel: 40 is returned or 16 kept.
    const struct {
        int opened;
        int moved;  // -1: not moved
        bool accepted;
        int returned;
    } cases[] = {
        {16, -1, true, 16}, {120, -1, true, 99}, {-5, -1, true, 0}, {16, 40, true, 40}, {16, 40, false, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened);
        MagicWandDialog dialog;
        EXPECT_EQ(dialog.objectName(), "MagicWandDialog");
        EXPECT_EQ(dialog.windowTitle(), "Magic Wand Options");
        EXPECT_EQ(dialog.sliderTolerance->maximum(), 99);
        // Has to precede show, which is when the slider takes the value.
        dialog.tolerance = c.opened;
        dialog.show();
        if (c.moved >= 0)
            dialog.sliderTolerance->setValue(c.moved);
        if (c.accepted)
            dialog.accept();
        else
            dialog.reject();
        EXPECT_EQ(dialog.tolerance, c.returned);
    }
    MagicWandDialog dialog;
    dialog.tolerance = 30;
    dialog.show();
    // Lets pending layout and paint events run before the grab.
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/magic_wand_dialog.png"));
}

}  // namespace magic_wand_dialog_test
