/*
 * Runs the two photo-matching dialogs through shared cases, then checks what concerns only one of
 * them or the seam. A bool parameter picks the dialog, and make hides that one learns of masks and
 * locations from the chunk while the other is told, so a case has to set up both sides alike. A
 * shared case fills a task, shows the dialog so that the controls load, edits them, accepts and
 * reads the task back. The last case goes through named_dialogs instead, where a QVariantMap
 * stands in for the task.
 */
#include "gui/dialogs/align_photos_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include "gui/dialogs/build_points_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "gui/widgets/collapsible_group_box.h"
#include "tasks/task_match_photos.h"

namespace align_photos_dialog_test {

using namespace processing_dialogs_test;

// The two matching dialogs over a chunk without masks and without camera coordinates: one
// learns it from the chunk, the other from its command.
struct MatchingDialogs {
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 4, 2);

    // masks and reference reach only the Build Points dialog. For Align Photos the chunk must
    // already have its mask or location when the dialog is shown, or the two variants test
    // different situations. The dialog keeps a bare pointer to the chunk, so this object has to
    // outlive it.
    std::unique_ptr<MatchingParametersDialog> make(bool alignPhotos, bool masks, bool reference) {
        if (alignPhotos) {
            auto dialog = std::make_unique<AlignPhotosDialog>();
            dialog->chunk = chunk.get();
            return dialog;
        }
        auto dialog = std::make_unique<BuildPointsDialog>();
        dialog->masksAvailable = masks;
        dialog->referenceAvailable = reference;
        return dialog;
    }
};

class MatchingDialogsTest : public ::testing::TestWithParam<bool> {
protected:
    // Qt needs its application object before the first widget, and make builds one in each case.
    void SetUp() override { shell_test::application(); }
};

TEST_P(MatchingDialogsTest, ReferencePreselectionNeedsCameraCoordinatesAndOddValuesStay) {
    MatchingDialogs f;
    TaskMatchPhotos task;
    // Neither 8 nor 3 has an item in its combo. The accuracy combo is never touched afterwards, so
    // 8 has to survive all three accepts below.
    task.downscale = 8;
    task.select_pairs = 3;
    task.filter_mask = true;
    task.keypoint_limit = 1234;
    auto dialog = f.make(GetParam(), false, false);
    dialog->task = &task;
    dialog->show();
    EXPECT_EQ(dialog->accuracyCombo->currentIndex(), -1) << "8 has no item";
    EXPECT_EQ(dialog->preselectionCombo->currentIndex(), -1) << "3 has no item";
    EXPECT_EQ(dialog->keypointLimitEdit->text(), "1234");
    EXPECT_FALSE(dialog->filterMaskCheck->isEnabled());
    EXPECT_FALSE(dialog->filterMaskCheck->isChecked());
    expectScreenshot(*dialog, GetParam() ? "align_photos_dialog.png" : "build_points_dialog.png");

    // 3 is checked like 2: refused, the dialog stays open with the values written.
    ScriptedDialogs boxes;
    // Cleared to show that a refused accept has already written: the limit goes from 1234 to 0
    // while the dialog stays open.
    dialog->keypointLimitEdit->clear();
    dialog->accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Camera coordinates are not available");
    EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(task.downscale, 8);
    EXPECT_EQ(task.select_pairs, 3);
    EXPECT_EQ(task.keypoint_limit, 0) << "an empty text reads as 0";
    EXPECT_FALSE(task.filter_mask) << "no masks";

    // Picking an item replaces the unlisted 3 by 2, which is refused again and brings the box
    // count to 2.
    selectIndex(*dialog->preselectionCombo, "Reference");
    dialog->accept();
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(task.select_pairs, 2);
    EXPECT_TRUE(dialog->isVisible());

    selectIndex(*dialog->preselectionCombo, "Generic");
    // The text is not a whole number, so it reads as 0 and not as 4. Generic pairs need no
    // coordinates, so this third accept closes the dialog and the box count stays at 2.
    dialog->tiepointLimitEdit->setText("4k");
    dialog->accept();
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(task.select_pairs, 1);
    EXPECT_EQ(task.tiepoint_limit, 0);
    EXPECT_EQ(task.downscale, 8);
}

TEST_P(MatchingDialogsTest, MasksAndCoordinatesAllowTheMaskConstraintAndReferencePairs) {
    MatchingDialogs f;
    maskCamera(*f.chunk, 3);
    // The location is on camera 2 and not on the first, so a search that stopped at camera 0 would
    // miss it.
    f.chunk->cameraAt(2)->reference.locationSet = true;
    TaskMatchPhotos task;
    task.filter_mask = true;
    task.select_pairs = 2;
    auto dialog = f.make(GetParam(), true, true);
    dialog->task = &task;
    dialog->show();
    EXPECT_TRUE(dialog->filterMaskCheck->isEnabled());
    EXPECT_TRUE(dialog->filterMaskCheck->isChecked());
    // The downscale was not set above, so "High" comes from the task's default; choosing "Low"
    // below writes 4.
    EXPECT_EQ(dialog->accuracyCombo->currentText(), "High");
    selectIndex(*dialog->accuracyCombo, "Low");
    ScriptedDialogs boxes;
    dialog->accept();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(task.downscale, 4);
    EXPECT_EQ(task.select_pairs, 2);
    EXPECT_TRUE(task.filter_mask);
}

INSTANTIATE_TEST_SUITE_P(AlignPhotosAndBuildPoints, MatchingDialogsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AlignPhotos" : "BuildPoints"; });

TEST(AlignPhotosDialog, FoldingAGroupChangesTheHeightAndKeepsTheWidth) {
    shell_test::application();
    MatchingDialogs f;
    TaskMatchPhotos task;
    AlignPhotosDialog dialog;
    dialog.chunk = f.chunk.get();
    dialog.task = &task;
    dialog.show();
    // Lets pending layout work finish, so that the size taken next is a settled baseline.
    QApplication::processEvents();
    const QSize collapsed = dialog.size();
    EXPECT_EQ(collapsed.width(), 352);
    dialog.advancedGroup->setChecked(true);
    EXPECT_EQ(dialog.width(), 352);
    EXPECT_GT(dialog.height(), collapsed.height());
    // The baseline has the general group open and the advanced one folded. With both folded the
    // dialog must therefore be lower than at the start, not merely back at that height.
    dialog.generalGroup->setChecked(false);
    dialog.advancedGroup->setChecked(false);
    EXPECT_EQ(dialog.width(), 352);
    EXPECT_LT(dialog.height(), collapsed.height());
}

// The seam: the command's values in, the user's choice back; the facts of Build Points come
// from its command.
TEST(AlignPhotosDialog, TheSeamHandsTheEditedValuesBack) {
    shell_test::application();
    MatchingDialogs f;
    // The seam is handed the workspace and no chunk, so the masked chunk has to be the active one.
    f.workspace->setActiveChunk(f.chunk);
    maskCamera(*f.chunk, 0);
    for (const char* name : {"AlignPhotosDialog", "BuildPointsDialog"}) {
        SCOPED_TRACE(name);
        // masks_present informs Build Points, the mask set on the chunk above informs Align
        // Photos; with both in place filter_mask can stay true in either round.
        QVariantMap values{{"downscale", 2},
                           {"keypoint_limit", 40000},
                           {"tiepoint_limit", 1000},
                           {"select_pairs", 0},
                           {"filter_mask", true},
                           {"masks_present", true},
                           {"references_present", false}};
        // Set up before exec, which does not return until the dialog is closed. The cast is
        // unchecked and relies on both names opening a MatchingParametersDialog.
        const ParameterDialogsAccepted user([](QDialog& dialog) {
            auto& matching = static_cast<MatchingParametersDialog&>(dialog);
            selectIndex(*matching.accuracyCombo, "Low");
            matching.keypointLimitEdit->setText("5000");
        });
        ASSERT_TRUE(named_dialogs::exec(name, values, {nullptr, f.workspace}));
        EXPECT_EQ(values.value("downscale").toInt(), 4);
        EXPECT_EQ(values.value("keypoint_limit").toInt(), 5000);
        // The tie point limit and the mask constraint were not edited and must come back as they
        // went in.
        EXPECT_EQ(values.value("tiepoint_limit").toInt(), 1000);
        EXPECT_TRUE(values.value("filter_mask").toBool());
    }
}

}  // namespace align_photos_dialog_test
