#include "gui/dialogs/align_chunks_dialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "document/records/chunk_transform.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_align_chunks.h"

namespace align_chunks_dialog_test {

using namespace processing_dialogs_test;
using Keys = std::set<std::int32_t>;

// A: 12 cameras (all aligned), one frame, no markers; B: 20 cameras, 4 markers, 3 frames and a
// full transform; C: 5 cameras, 2 aligned, 1 marker; D: 4 cameras, 1 aligned.
struct Fixture {
    // The application before the dialog member.
    QApplication& app = shell_test::application();
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> a = addChunk(*workspace, "A", 12, 1, 12);
    std::shared_ptr<Chunk> b = addChunk(*workspace, "B", 20, 3, 20);
    std::shared_ptr<Chunk> c = addChunk(*workspace, "C", 5, 1, 2);
    std::shared_ptr<Chunk> d = addChunk(*workspace, "D", 4, 1, 1);
    TaskAlignChunks task;
    AlignChunksDialog dialog;

    Fixture() {
        for (int i = 0; i < 4; ++i)
            b->addMarker();
        c->addMarker();
        ChunkTransform transform;
        transform.scaleSet = transform.rotationSet = transform.translationSet = true;
        b->setTransform(transform);
        workspace->setActiveChunk(c);
        dialog.workspace = workspace.get();
        dialog.task = &task;
    }

    QTreeWidgetItem* item(int row) { return dialog.chunkTree->topLevelItem(row); }
    Keys checked() {
        Keys keys;
        for (int i = 0; i < dialog.chunkTree->topLevelItemCount(); ++i)
            if (item(i)->checkState(0) == Qt::Checked)
                keys.insert(item(i)->data(0, Qt::UserRole).toInt());
        return keys;
    }
};

TEST(AlignChunksDialog, ItemsReferenceAndTheMarkerMethod) {
    Fixture f;
    f.task.match_downscale = 8;  // no item: kept
    f.task.fit_scale = false;
    f.dialog.show();
    ASSERT_EQ(f.dialog.chunkTree->topLevelItemCount(), 4);
    EXPECT_EQ(f.item(0)->text(0), "A (12 cameras)");
    EXPECT_EQ(f.item(1)->text(0), "B (20 cameras, 4 markers, 3 frames) [R]");
    EXPECT_EQ(f.item(2)->text(0), "C (5 cameras, 1 markers)");
    EXPECT_EQ(f.dialog.accuracyCombo->currentIndex(), -1);
    // Point based: the active chunk C is the reference, D (one aligned camera) is out.
    EXPECT_EQ(f.task.reference, f.c->key());
    EXPECT_TRUE(f.item(2)->font(0).bold());
    EXPECT_FALSE(f.item(2)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(f.item(3)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(f.checked(), (Keys{f.a->key(), f.b->key(), f.c->key()}));
    EXPECT_FALSE(f.dialog.fixScaleCheck->isEnabled());
    EXPECT_FALSE(f.dialog.fixScaleCheck->isChecked());
    EXPECT_FALSE(f.dialog.filterMaskCheck->isEnabled()) << "no masks";
    expectScreenshot(f.dialog, "align_chunks_dialog.png");

    // Marker based: only B has 3 markers and becomes the reference; the others are out.
    selectIndex(*f.dialog.methodCombo, "Marker based");
    EXPECT_EQ(f.task.reference, f.b->key());
    EXPECT_EQ(f.checked(), (Keys{f.b->key()}));
    for (int row : {0, 2, 3})
        EXPECT_FALSE(f.item(row)->flags() & Qt::ItemIsEnabled) << row;
    EXPECT_TRUE(f.dialog.fixScaleCheck->isEnabled());
    EXPECT_FALSE(f.dialog.accuracyCombo->isEnabled());
    ScriptedDialogs boxes;
    f.dialog.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Please select at least 2 chunks for alignment");
    EXPECT_TRUE(f.dialog.isVisible());
    EXPECT_TRUE(f.task.chunks.empty()) << "nothing written";

    // Back to point based: enabled again, still unchecked; the reference stays B.
    selectIndex(*f.dialog.methodCombo, "Point based");
    EXPECT_TRUE(f.item(0)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(f.checked(), (Keys{f.b->key()}));
    EXPECT_EQ(f.task.reference, f.b->key());
    f.item(0)->setCheckState(0, Qt::Checked);
    f.dialog.pointLimitEdit->setText("");
    f.dialog.accept();
    EXPECT_EQ(f.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(f.task.chunks, (Keys{f.a->key(), f.b->key()}));
    EXPECT_EQ(f.task.align_method, 0);
    EXPECT_TRUE(f.task.fit_scale) << "point based never fixes the scale";
    EXPECT_EQ(f.task.match_downscale, 8);
    EXPECT_EQ(f.task.match_point_limit, 0);
}

TEST(AlignChunksDialog, DoubleClicksSelectionChecksAndTheFixedReference) {
    Fixture f;
    f.task.reference = f.a->key();
    f.dialog.show();
    EXPECT_EQ(f.task.reference, f.a->key()) << "a suitable reference stays";
    f.dialog.onItemDoubleClicked(f.item(3), 0);
    EXPECT_EQ(f.task.reference, f.a->key()) << "a disabled chunk cannot become the reference";
    f.dialog.onItemDoubleClicked(f.item(1), 0);
    EXPECT_EQ(f.task.reference, f.b->key());
    EXPECT_TRUE(f.item(1)->font(0).bold());
    EXPECT_FALSE(f.item(0)->font(0).bold());
    EXPECT_TRUE(f.item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(f.item(0)->checkState(0), Qt::Checked) << "the former reference keeps its mark";

    // Unchecking one of a selection unchecks the others, not the reference.
    for (int row : {0, 1, 2})
        f.item(row)->setSelected(true);
    f.item(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(f.checked(), (Keys{f.b->key()}));
    f.dialog.onContextCheck();
    EXPECT_EQ(f.checked(), (Keys{f.a->key(), f.b->key(), f.c->key()}));
    f.dialog.onContextUncheck();
    EXPECT_EQ(f.checked(), (Keys{f.b->key()}));
}

TEST(AlignChunksDialog, TheSeamCarriesChunksMethodAndReference) {
    Fixture f;
    QVariantMap values{{"align_method", 0},          {"match_downscale", 2},
                       {"match_point_limit", 40000}, {"match_filter_mask", false},
                       {"match_select_pairs", true}, {"fit_scale", true},
                       {"chunks", QVariantList()},   {"reference", -1}};
    const ParameterDialogsAccepted user([](QDialog& shown) {
        auto& dialog = static_cast<AlignChunksDialog&>(shown);
        selectIndex(*dialog.methodCombo, "Camera based");
        dialog.fixScaleCheck->setChecked(true);
    });
    ASSERT_TRUE(named_dialogs::exec("AlignChunksDialog", values, {nullptr, f.workspace}));
    EXPECT_EQ(values.value("align_method").toInt(), 2);
    EXPECT_FALSE(values.value("fit_scale").toBool());
    EXPECT_TRUE(values.value("match_select_pairs").toBool());
    EXPECT_EQ(values.value("reference").toInt(), f.c->key());
    EXPECT_EQ(values.value("chunks"), QVariant(QVariantList{f.a->key(), f.b->key(), f.c->key()}));
}

}  // namespace align_chunks_dialog_test
