/*
 * Drives the merge dialog over small workspaces built in memory, both by filling it directly
 * through setChunks and setValues and by lending it a workspace and a task. Clicks are replaced by
 * calls to accept and by setting check states on the tree, which run the same handlers. Warning
 * boxes are captured by a ScriptedDialogs object, which has to exist before the accept that is
 * expected to warn.
 */
#include "gui/dialogs/merge_chunks_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_merge_chunks.h"

namespace merge_chunks_dialog_test {

// Builds a chunk whose row text is known in advance from the counts passed in.
std::shared_ptr<Chunk> addChunk(Workspace& workspace, const char* label, int cameras, int markers,
                                int frames) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    chunk->setLabel(label);
    for (int i = 0; i < cameras; ++i)
        chunk->addCamera();
    for (int i = 0; i < markers; ++i)
        chunk->addMarker();
    // Counting starts from the frames the new chunk already has, so the argument is the total and
    // not the number added.
    for (int i = chunk->frameCount(); i < frames; ++i)
        chunk->addFrame();
    return chunk;
}

// A full transform gives the [R] suffix and makes an enabled chunk checked by default; otherwise
// only the scale is set, which gives [S] and no default check.
void setTransform(Chunk& chunk, bool full) {
    ChunkTransform t;
    t.scaleSet = true;
    t.translationSet = t.rotationSet = full;
    chunk.setTransform(t);
}

// Covers the row texts and the direct way of filling the dialog, where the result is read from
// values() as there is no task.
TEST(MergeChunksDialog, RowsNameCountsAndReferenceAndOkNeedsTwoChunks) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> plain = addChunk(*workspace, "Plain", 12, 0, 1);
    const std::shared_ptr<Chunk> full = addChunk(*workspace, "Full", 12, 3, 5);
    const std::shared_ptr<Chunk> scaled = addChunk(*workspace, "Scaled", 1, 1, 1);
    setTransform(*full, true);
    setTransform(*scaled, false);
    EXPECT_EQ(merge_chunks_dialog::rowText(*workspace, 0), "Plain (12 cameras)");
    EXPECT_EQ(merge_chunks_dialog::rowText(*workspace, 1), "Full (12 cameras, 3 markers, 5 frames) [R]");
    // The number is put into the source text and the wording does not change, hence "1 cameras".
    EXPECT_EQ(merge_chunks_dialog::rowText(*workspace, 2), "Scaled (1 cameras, 1 markers) [S]");

    MergeChunksDialog dialog;
    // Neither document nor task is set, so showing the dialog below does not replace these rows
    // and options.
    dialog.setChunks(*workspace, {full->key()});
    dialog.setValues({{"merge_dense_clouds", true}, {"merge_models", false}, {"merge_markers", true}});
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.chunkTree()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.checkedKeys(), (std::set<std::int32_t>{full->key()}));
    EXPECT_TRUE(dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/merge_chunks_dialog.png"));

    // One chunk: warned, still open.
    ScriptedDialogs boxes;
    dialog.accept();
    // An ASSERT, because the next lines index the first box and must not run on an empty list.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Please select at least 2 chunks for merging");
    EXPECT_EQ(boxes.boxes[0].title, "Velmoro Lumakorde");
    EXPECT_TRUE(dialog.isVisible());

    // A local chunk checked by the user joins: two are enough.
    dialog.chunkTree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    dialog.accept();
    // Still the one box from the first attempt: the second accept gave no warning.
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QVariantMap values = dialog.values();
    // The list ascends by key, and the comparison depends on that order: plain comes before full
    // although full was checked first.
    EXPECT_EQ(values.value("chunks"), QVariant(QVariantList{plain->key(), full->key()}));
    EXPECT_EQ(values.value("merge_dense_clouds"), QVariant(true));
    EXPECT_EQ(values.value("merge_models"), QVariant(false));
    EXPECT_EQ(values.value("merge_markers"), QVariant(true));
}

// Toggles one row while rows 0 to 2 are selected, and compares the rows that end up checked.
TEST(MergeChunksDialog, ACheckOnASelectedRowGoesToEverySelectedRowOnly) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    for (const char* label : {"A", "B", "C", "D"})
        addChunk(*workspace, label, 1, 0, 1);
    // Both members are row numbers, not chunk keys.
    const struct {
        int toggled;
        std::set<std::int32_t> checked;
    } cases[] = {
        {0, {0, 1, 2}},  // selected: the three selected rows follow
        {3, {3}},        // not selected: only itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toggled);
        // A new dialog for each case, so that checks and selection do not carry over.
        MergeChunksDialog dialog;
        dialog.setChunks(*workspace, {});
        QTreeWidget* tree = dialog.chunkTree();
        for (int i = 0; i < 3; ++i)
            tree->topLevelItem(i)->setSelected(true);
        // This emits itemChanged just as a click on the box would. For row 0 the handler copies
        // the state to rows 1 and 2; for row 3 it returns at once because that row is not
        // selected.
        tree->topLevelItem(c.toggled)->setCheckState(0, Qt::Checked);
        std::set<std::int32_t> rows;
        // Keys are turned back into positions in the workspace, which match the row numbers
        // because every chunk here has a row.
        for (const std::int32_t key : dialog.checkedKeys())
            rows.insert(static_cast<std::int32_t>(workspace->findChunk(key)));
        EXPECT_EQ(rows, c.checked);
    }
}

// Covers the path through showEvent and accept with a lent task, including what a refused OK
// leaves behind.
TEST(MergeChunksDialog, ANewMergeChecksTheEnabledReferencedChunksAndOkFillsTheTask) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> north = addChunk(*workspace, "North", 2, 0, 1);
    const std::shared_ptr<Chunk> local = addChunk(*workspace, "Local", 2, 0, 1);
    const std::shared_ptr<Chunk> south = addChunk(*workspace, "South", 2, 0, 1);
    const std::shared_ptr<Chunk> off = addChunk(*workspace, "Off", 2, 0, 1);
    const std::shared_ptr<Chunk> scaled = addChunk(*workspace, "Scaled", 2, 0, 1);
    for (const std::shared_ptr<Chunk>& chunk : {north, south, off})
        setTransform(*chunk, true);
    setTransform(*scaled, false);
    off->setEnabled(false);
    // With nothing chosen, Local drops out for having no transform, Off for being disabled and
    // Scaled for having a scale alone. With Local chosen, the task's choice stands and no defaults
    // are added.
    const struct {
        std::set<std::int32_t> chosen;
        std::set<std::int32_t> checked;
    } cases[] = {
        {{}, {north->key(), south->key()}},
        {{local->key()}, {local->key()}},
    };
    for (const auto& c : cases) {
        TaskMergeChunks task;
        task.chunks = c.chosen;
        // These two are the opposite of the fallbacks in setValues, so the checks below show that
        // the boxes were filled from the task.
        task.merge_dense_clouds = false;
        task.merge_markers = true;
        MergeChunksDialog dialog;
        dialog.document = workspace.get();
        dialog.task = &task;
        // The show event is delivered within this call, so the form can be read without processing
        // events first.
        dialog.show();
        EXPECT_EQ(dialog.checkedKeys(), c.checked);
        EXPECT_FALSE(dialog.denseCloudsBox()->isChecked());
        EXPECT_FALSE(dialog.modelsBox()->isChecked());
        EXPECT_TRUE(dialog.markersBox()->isChecked());
    }

    // One checked row: warned, the task as it was; two: written with the options.
    TaskMergeChunks task;
    task.chunks = {local->key()};
    MergeChunksDialog dialog;
    dialog.document = workspace.get();
    dialog.task = &task;
    dialog.show();
    ScriptedDialogs boxes;
    dialog.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Please select at least 2 chunks for merging");
    EXPECT_EQ(task.chunks, (std::set<std::int32_t>{local->key()}));
    EXPECT_TRUE(task.merge_dense_clouds);
    // Row 4 is Scaled, the fifth chunk added: a chunk left out of the default choice can still be
    // checked by hand.
    dialog.chunkTree()->topLevelItem(4)->setCheckState(0, Qt::Checked);
    dialog.modelsBox()->setChecked(true);
    dialog.denseCloudsBox()->setChecked(false);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Local was checked from the task and Scaled by hand, and OK wrote both.
    EXPECT_EQ(task.chunks, (std::set<std::int32_t>{local->key(), scaled->key()}));
    EXPECT_FALSE(task.merge_dense_clouds);
    EXPECT_TRUE(task.merge_models);
    EXPECT_FALSE(task.merge_markers);
}

}  // namespace merge_chunks_dialog_test
