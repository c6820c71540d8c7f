/*
 * Drives the dialog without an event loop of its own: each round shows it, picks the range, types
 * a text and calls accept() directly. accept() hides the dialog, so the next show() is a real
 * showing that resets the choice.
 */
#include "gui/panes/timeline_dialogs.h"

#include <memory>
#include <set>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QSlider>

#include "document/chunk.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Without a folder set by the build the screenshot goes to the working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace timeline_dialogs_test {

TEST(RemoveFramesDialog, CurrentFrameOrTypedRanges) {
    shell_test::application();
    const auto workspace = Workspace::create();
    const auto chunk = workspace->addChunkWithKey(0);
    for (int f = 0; f < 10; ++f)
        chunk->addFrameWithKey(f);
    // Index 6 differs from the field's default "1", so the two sources can't be confused.
    chunk->setActiveFrame(6);
    RemoveFramesDialog dialog(chunk);
    EXPECT_EQ(dialog.windowTitle(), "Remove Frames");
    EXPECT_EQ(dialog.editFrameRange->text(), "1");

    // With 10 frames both 0 and 11 lie outside 1 to 10 and leave nothing, and the repeated 3
    // counts once.
    const struct {
        QString text;
        std::set<int> expected;
    } ranges[] = {{"2,4-6", {1, 3, 4, 5}}, {"0,11", {}}, {"3,3,1-2", {0, 1, 2}}};
    for (const auto& r : ranges) {
        dialog.show();
        EXPECT_TRUE(dialog.radioFrameCurrent->isChecked());
        EXPECT_FALSE(dialog.editFrameRange->isEnabled());
        dialog.radioFrameRange->setChecked(true);
        EXPECT_TRUE(dialog.editFrameRange->isEnabled());
        dialog.editFrameRange->setText(r.text);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.frames(), r.expected) << r.text.toStdString();
    }
    // Shown again it starts on the current frame, whatever the range text says.
    dialog.show();
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), dialog.size());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    // A picture painted in one colour would give a single entry here.
    EXPECT_GE(colours.size(), 2) << "blank";
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/remove_frames_dialog.png"));
    dialog.accept();
    // The field still holds "3,3,1-2", yet the result is the active frame alone.
    EXPECT_EQ(dialog.frames(), std::set<int>({6}));
}

}  // namespace timeline_dialogs_test
