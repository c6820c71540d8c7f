/*
 * Drives the dense cloud dialog through its public widgets, with small chunks whose depth maps
 * carry only the metadata the dialog reads. The first two tests lend the dialog a task directly,
 * show it, change controls and call accept, then compare the task and the frame set. The last one
 * goes through the named dialog entry point and checks the returned value map instead. In each
 * test the fixture has to come first, since it starts the Qt application that widgets need.
 */
#include "gui/dialogs/build_dense_cloud_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "document/photos/metadata.h"
#include "document/products/depth_maps.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_build_dense_cloud.h"

namespace build_dense_cloud_dialog_test {

using namespace processing_dialogs_test;
using Frames = std::set<std::uint64_t>;

// A null argument leaves its key out, so a test can tell a missing entry from a stored one. Values
// are stored as text, which the dialog parses.
void giveDepthMaps(Frame& frame, const char* downscale, const char* filterMode) {
    const std::shared_ptr<DepthMaps> maps = DepthMaps::create();
    if (downscale)
        maps->meta()->setValue("depth/depth_downscale", downscale);
    if (filterMode)
        maps->meta()->setValue("depth/depth_filter_mode", filterMode);
    frame.setDepthMaps(maps);
}

struct Fixture {
    Fixture() { shell_test::application(); }
    std::shared_ptr<Workspace> workspace = Workspace::create();
};

TEST(BuildDenseCloudDialog, DepthMapsChooseQualityAndFilteringAndOfferTheirReuse) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 3, 5);
    // The frame after the first with depth maps does not count for the start values, but any
    // frame counts for the reuse.
    giveDepthMaps(*chunk->frameAt(1), "2", "0");
    // Chosen to differ from frame 1 in both values, so the later checks can tell which frame
    // matched.
    giveDepthMaps(*chunk->frameAt(3), "8", "2");
    TaskBuildDenseCloud task;
    // Deliberately unlike either frame's depth maps: 16 and 3 would show Lowest and Disabled, so
    // High and Mild below can only come from frame 1's metadata.
    task.downscale = 16;
    task.filter_mode = 3;
    task.reuse_depth = true;
    BuildDenseCloudDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    // Showing is what loads the controls from task and chunk, so both must be set before this.
    dialog.show();
    EXPECT_EQ(dialog.qualityCombo->currentText(), "High");
    EXPECT_EQ(dialog.filteringCombo->currentText(), "Mild");
    EXPECT_TRUE(dialog.reuseDepthCheck->isEnabled());
    EXPECT_TRUE(dialog.reuseDepthCheck->isChecked());
    EXPECT_TRUE(dialog.framesGroup->isVisible());
    // The range text stays disabled until the custom range is chosen further down.
    EXPECT_FALSE(dialog.framesGroup->rangeEdit->isEnabled());
    expectScreenshot(dialog, "build_dense_cloud_dialog.png");

    // Another quality: not offered and unchecked; back again: offered, still unchecked.
    selectIndex(*dialog.qualityCombo, "Medium");
    EXPECT_FALSE(dialog.reuseDepthCheck->isEnabled());
    EXPECT_FALSE(dialog.reuseDepthCheck->isChecked());
    selectIndex(*dialog.qualityCombo, "High");
    EXPECT_TRUE(dialog.reuseDepthCheck->isEnabled());
    EXPECT_FALSE(dialog.reuseDepthCheck->isChecked());
    // The later frame's depth maps match their own values.
    selectIndex(*dialog.qualityCombo, "Low");
    // Low alone gives 8/0, which no frame has; only together with Aggressive does the pair become
    // 8/2, that of frame 3.
    selectIndex(*dialog.filteringCombo, "Aggressive");
    EXPECT_TRUE(dialog.reuseDepthCheck->isEnabled());
    dialog.reuseDepthCheck->setChecked(true);

    dialog.framesGroup->customRange->setChecked(true);
    EXPECT_TRUE(dialog.framesGroup->rangeEdit->isEnabled());
    // The text counts frames from 1 and the result from 0: 2-3 becomes 1 and 2, and 7 is dropped
    // because the chunk has five frames.
    dialog.framesGroup->rangeEdit->setText("2-3,7");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.frames, (Frames{1, 2}));
    EXPECT_EQ(task.downscale, 8);
    EXPECT_EQ(task.filter_mode, 2);
    EXPECT_TRUE(task.reuse_depth);
}

TEST(BuildDenseCloudDialog, FrameChoicesAndAQualityWithoutItem) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 3, 4);
    // Index 2, so the "current" case cannot pass by picking the first frame.
    chunk->setActiveFrame(2);
    const struct {
        const char* choice;
        const char* range;
        // Expected indices for a chunk of four frames. "1, 3-9" is cut at the last frame and gives
        // 0, 2 and 3, while numbers outside the chunk, text that is no number and a reversed range
        // add nothing.
        Frames frames;
    } cases[] = {
        {"all", "", {0, 1, 2, 3}},       {"current", "", {2}}, {"custom", "0,5,x", {}}, {"custom", "4-1", {}},
        {"custom", "1, 3-9", {0, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + " " + c.range);
        // A new task and dialog for each case, so no choice carries over to the next.
        TaskBuildDenseCloud task;
        task.downscale = 3;  // no item: kept
        // Starts as true so that the false at the end shows the dialog cleared it for lack of
        // depth maps.
        task.reuse_depth = true;
        BuildDenseCloudDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        // No item has the value 3, so nothing is selected and accept falls back to the task's own
        // downscale.
        EXPECT_EQ(dialog.qualityCombo->currentIndex(), -1);
        EXPECT_FALSE(dialog.reuseDepthCheck->isEnabled()) << "no depth maps";
        EXPECT_FALSE(dialog.reuseDepthCheck->isChecked());
        if (std::string(c.choice) == "current")
            dialog.framesGroup->currentFrame->setChecked(true);
        if (std::string(c.choice) == "custom") {
            dialog.framesGroup->customRange->setChecked(true);
            dialog.framesGroup->rangeEdit->setText(c.range);
        }
        dialog.accept();
        EXPECT_EQ(dialog.frames, c.frames);
        EXPECT_EQ(task.downscale, 3);
        EXPECT_FALSE(task.reuse_depth);
    }
}

// One frame: no "Frames" group, frame 0; the seam carries the choice and the frames.
TEST(BuildDenseCloudDialog, OneFrameHidesTheGroupAndTheSeamCarriesTheFrames) {
    Fixture f;
    const std::shared_ptr<Chunk> chunk = addChunk(*f.workspace, "Chunk 1", 3, 1);
    f.workspace->setActiveChunk(chunk);
    giveDepthMaps(*chunk->frameAt(0), "4", nullptr);  // no filter key: counts as 0 (mild)
    QVariantMap values{
        {"downscale", 1}, {"filter_mode", 2}, {"reuse_depth", false}, {"frames", QVariantList()}};
    // Both flags start as the opposite of what is expected, so the test also fails if the callback
    // never runs.
    bool groupVisible = true;
    bool reuseOffered = false;
    const ParameterDialogsAccepted user([&](QDialog& shown) {
        auto& dialog = static_cast<BuildDenseCloudDialog&>(shown);
        groupVisible = dialog.framesGroup->isVisible();
        EXPECT_EQ(dialog.qualityCombo->currentText(), "Medium");
        // The quality comes from the depth maps, 4 instead of the 1 in values. The filtering stays
        // at the 2 from values because the metadata has no filter key.
        EXPECT_EQ(dialog.filteringCombo->currentText(), "Aggressive");
        // Mild is 0, which is also what the missing key counts as in the reuse check, so the pair
        // 4/0 matches and reuse is offered.
        selectIndex(*dialog.filteringCombo, "Mild");
        reuseOffered = dialog.reuseDepthCheck->isEnabled();
        dialog.reuseDepthCheck->setChecked(true);
    });
    ASSERT_TRUE(named_dialogs::exec("BuildDenseCloudDialog", values, {nullptr, f.workspace}));
    EXPECT_FALSE(groupVisible);
    EXPECT_TRUE(reuseOffered);
    EXPECT_EQ(values.value("downscale").toInt(), 4);
    EXPECT_EQ(values.value("filter_mode").toInt(), 0);
    EXPECT_TRUE(values.value("reuse_depth").toBool());
    EXPECT_EQ(values.value("frames"), QVariant(processing_dialogs::frameList({0})));
}

}  // namespace build_dense_cloud_dialog_test
