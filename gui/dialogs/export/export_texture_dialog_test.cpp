/*
 * Tests the texture export dialog first directly, with one fresh dialog per choice of frames, then
 * through its exec seam with a scripted user. The chunks differ in their number of frames, which
 * decides the valid range and whether the group is visible.
 */
#include "gui/dialogs/export/export_texture_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include <QLineEdit>
#include <QRadioButton>

#include "gui/dialogs/coordinate_system_test_util.h"
#include "gui/dialogs/export/model_export_parts.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace export_texture_dialog_test {

using namespace processing_dialogs_test;
using Frames = std::set<std::uint64_t>;

// Range texts count from 1 and results from 0: with four frames "1-2,4" gives {0, 1, 3}, while
// "0", "5" and "x" name no frame and give an empty set.
TEST(ExportTextureDialog, TheChosenFramesAreReturned) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 1, 4);
    // A frame other than the first, so that "current" cannot be mistaken for index 0 or for all
    // frames.
    chunk->setActiveFrame(2);
    const struct {
        // Also the index into the radios array below, so the two orders must agree.
        int choice;  // all 0, current 1, range 2
        const char* range;
        Frames frames;
    } cases[] = {
        {0, "", {0, 1, 2, 3}}, {1, "", {2}}, {2, "1-2,4", {0, 1, 3}},
        {2, "0", {}},          {2, "5", {}}, {2, "x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        ExportTextureDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Export Texture");
        EXPECT_TRUE(dialog.groupFrames->isVisible());
        EXPECT_TRUE(dialog.groupFrames->radioFrameAll->isChecked());
        EXPECT_FALSE(dialog.groupFrames->editFrameRange->isEnabled());
        QRadioButton* const radios[] = {dialog.groupFrames->radioFrameAll,
                                        dialog.groupFrames->radioFrameCurrent,
                                        dialog.groupFrames->radioFrameRange};
        radios[c.choice]->setChecked(true);
        EXPECT_EQ(dialog.groupFrames->editFrameRange->isEnabled(), c.choice == 2);
        if (c.choice == 2)
            dialog.groupFrames->editFrameRange->setText(c.range);
        dialog.accept();
        EXPECT_EQ(dialog.frames, c.frames);
        if (c.choice == 0)
            expectScreenshot(dialog, "export_texture_dialog.png");
    }
}

TEST(ExportTextureDialog, ThroughTheSeamARangeBeyondThreeFramesGivesNone) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 1, 3);
    workspace->setActiveChunk(chunk);
    QVariantMap values{{"frames", QVariantList()}};
    // Prepared before exec, which blocks until the dialog is answered.
    const auto user = model_export_test::answerModal<ExportTextureDialog>([](ExportTextureDialog& dialog) {
        dialog.groupFrames->radioFrameRange->setChecked(true);
        dialog.groupFrames->editFrameRange->setText("9");
        dialog.accept();
    });
    // An empty choice still counts as OK: exec returns true and hands back an empty list, so
    // callers must handle that case.
    ASSERT_TRUE(export_texture_dialog::exec(nullptr, workspace, values));
    EXPECT_EQ(values.value("frames").toList(), QVariantList());

    // A single frame: the group is hidden and every frame is the one.
    const std::shared_ptr<Chunk> single = addChunk(*workspace, "single", 1, 1);
    // Gets its chunk directly, so it does not matter that another chunk is the active one.
    ExportTextureDialog dialog;
    dialog.chunk = single.get();
    dialog.show();
    EXPECT_FALSE(dialog.groupFrames->isVisible());
    dialog.accept();
    EXPECT_EQ(dialog.frames, Frames{0});
}

}  // namespace export_texture_dialog_test
