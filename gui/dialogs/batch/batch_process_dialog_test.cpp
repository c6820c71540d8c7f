/*
 * Drives the batch job list dialog with real command objects and checks the rows it shows, the job
 * order it leaves in the list and the buttons it enables. A fixture holds a list and a shown
 * dialog bound to it; its helpers select rows and read back types, cell texts and selected rows.
 * The move and remove tests use that fixture, while the others set up their own list or open the
 * dialog by its registered name.
 */
#include "gui/dialogs/batch/batch_process_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "commands/batch_list.h"
#include "commands/command_batch_process.h"
#include "commands/command_types.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_dialogs_test_util.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/shell_test_application.h"

namespace batch_process_dialog_test {

// The order matters: the tests name jobs by their position in it, and a JobList may ask for six at
// most.
const CommandType kTypes[] = {CommandType::AlignPhotos,     CommandType::OptimizeCameras,
                              CommandType::BuildDenseCloud, CommandType::BuildModel,
                              CommandType::BuildTexture,    CommandType::DecimateModel};

struct JobList : shell_test::WithApplication {
    explicit JobList(int count) {
        for (int i = 0; i < count; ++i)
            list.jobs.push_back({createCommand(kTypes[i]), BatchJob::AllChunks, {}});
        // batch is set before show(), because the table is filled in the show event.
        dialog.batch = &list;
        dialog.show();
        QApplication::processEvents();
    }
    std::vector<CommandType> types() const {
        std::vector<CommandType> found;
        for (const BatchJob& job : list.jobs)
            found.push_back(job.command->type());
        return found;
    }
    std::vector<QString> column(int c) {
        std::vector<QString> texts;
        for (int i = 0; i < dialog.jobTree()->topLevelItemCount(); ++i)
            texts.push_back(dialog.jobTree()->topLevelItem(i)->text(c));
        return texts;
    }
    // Selecting through the items fires the tree's selection signal, so Edit and Remove follow as
    // they do for a user's click.
    void select(std::initializer_list<int> rows) {
        dialog.jobTree()->clearSelection();
        for (const int row : rows)
            dialog.jobTree()->topLevelItem(row)->setSelected(true);
    }
    std::vector<int> selectedRows() {
        std::vector<int> rows;
        for (int i = 0; i < dialog.jobTree()->topLevelItemCount(); ++i)
            if (dialog.jobTree()->topLevelItem(i)->isSelected())
                rows.push_back(i);
        return rows;
    }

    // Declared before dialog, so it is destroyed after it and the raw pointer in the dialog stays
    // valid.
    BatchList list;
    BatchProcessDialog dialog;
};

TEST(BatchProcessDialog, MovesSelectedJobsAsABlockAndNeverPastAnEnd) {
    using T = CommandType;
    JobList jobs(4);
    EXPECT_EQ(jobs.column(0), (std::vector<QString>{"1", "2", "3", "4"}));
    EXPECT_EQ(jobs.column(1)[2], "Build Dense Cloud");
    EXPECT_EQ(jobs.column(2)[0], "All Chunks");
    const std::vector<T> start = jobs.types();

    struct Case {
        std::initializer_list<int> rows;
        int step;
        std::vector<T> types;
        std::vector<int> selected;
    };
    // The cases form a chain: each begins with the order the previous one expects. The fourth
    // leaves Optimize, Align, Model, Dense, and moving rows 0 and 2 down from there restores the
    // start order.
    const Case cases[] = {
        // A block touching an end does not move, even where other selected jobs could.
        {{0, 2}, -1, start, {0, 2}},
        {{1, 3}, +1, start, {1, 3}},
        {{}, +1, start, {}},
        // Scattered rows move one place each; the jobs between keep their order.
        {{1, 3}, -1, {T::OptimizeCameras, T::AlignPhotos, T::BuildModel, T::BuildDenseCloud}, {0, 2}},
        {{0, 2}, +1, start, {1, 3}},
        {{0, 1}, +1, {T::BuildDenseCloud, T::AlignPhotos, T::OptimizeCameras, T::BuildModel}, {1, 2}},
    };
    for (const Case& c : cases) {
        jobs.select(c.rows);
        jobs.dialog.moveJobs(c.step);
        EXPECT_EQ(jobs.types(), c.types);
        if (c.rows.size() > 0 && c.types != start) {
            EXPECT_EQ(jobs.selectedRows(), c.selected);
        }
        // Rebuilding the list from the expected order keeps one failed case from spoiling the
        // next; the table has to follow because its rows carry list indexes.
        jobs.list.jobs.clear();
        for (const T type : c.types)
            jobs.list.jobs.push_back({createCommand(type), BatchJob::AllChunks, {}});
        jobs.dialog.updateJobList();
    }
}

TEST(BatchProcessDialog, RemovingJobsTwoAndFiveOfSixRenumbers) {
    JobList jobs(6);
    // Rows count from zero, so these are the second and fifth job, Optimize and Texture. Two
    // selected rows allow removal but not editing.
    jobs.select({1, 4});
    EXPECT_FALSE(jobs.dialog.editButton()->isEnabled());
    EXPECT_TRUE(jobs.dialog.removeButton()->isEnabled());
    jobs.dialog.removeButton()->click();
    EXPECT_EQ(jobs.types(), (std::vector<CommandType>{CommandType::AlignPhotos, CommandType::BuildDenseCloud,
                                                      CommandType::BuildModel, CommandType::DecimateModel}));
    EXPECT_EQ(jobs.column(0), (std::vector<QString>{"1", "2", "3", "4"}));
    EXPECT_EQ(jobs.column(1)[3], "Decimate Mesh");
    EXPECT_FALSE(jobs.dialog.removeButton()->isEnabled());
    jobs.select({2});
    EXPECT_TRUE(jobs.dialog.editButton()->isEnabled());
}

TEST(BatchProcessDialog, SelectionJobsNameTheirChunksAndOkStoresTheSaveFlag) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> a = workspace->createChunk();
    a->setLabel("North");
    const std::shared_ptr<Chunk> b = workspace->createChunk();
    b->setLabel("South");
    BatchList list;
    // The first job's keys are given as South, North, yet its cell is expected to read North,
    // South: the order comes from the workspace, not from the job.
    list.jobs = {{createCommand(CommandType::AlignPhotos), BatchJob::Selection, {b->key(), a->key()}},
                 {createCommand(CommandType::BuildModel), BatchJob::Selection, {999}},
                 {createCommand(CommandType::BuildTexture), BatchJob::UnprocessedChunks, {}}};
    list.saveProject = true;
    BatchProcessDialog dialog;
    dialog.batch = &list;
    dialog.workspace = workspace;
    dialog.show();
    QApplication::processEvents();
    EXPECT_TRUE(dialog.saveProjectBox()->isChecked());
    EXPECT_EQ(dialog.jobTree()->topLevelItem(0)->text(2), "North, South");
    // The chunks of that job are gone.
    EXPECT_EQ(dialog.jobTree()->topLevelItem(1)->text(2), "");
    EXPECT_EQ(dialog.jobTree()->topLevelItem(2)->text(2), "Unprocessed Chunks");
    EXPECT_TRUE(batch_dialogs_test::screenshot(dialog, "batch_process_dialog"));
    dialog.saveProjectBox()->setChecked(false);
    // Cancelling must leave the stored flag alone, though the box was already unchecked.
    dialog.reject();
    EXPECT_TRUE(list.saveProject);
    // Showing again reloads the box from the list, so it is checked once more and has to be
    // cleared before accepting.
    dialog.show();
    dialog.saveProjectBox()->setChecked(false);
    dialog.accept();
    EXPECT_FALSE(list.saveProject);
}

TEST(BatchProcessDialog, IsTheNamedDialogOfTheProgramList) {
    shell_test::application();
    ASSERT_TRUE(named_dialogs::hasDialog("BatchProcessDialog"));
    CommandBatchProcess command;
    command.list->jobs.clear();
    QVariantMap values{{"save_project", true}};
    // The modal call below blocks in its own event loop, so the timer is queued first; it fires
    // once that loop runs and closes the dialog from inside.
    QTimer::singleShot(0, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<BatchProcessDialog*>(top)) {
                EXPECT_TRUE(shown->saveProjectBox()->isChecked());
                shown->saveProjectBox()->setChecked(false);
                shown->accept();
            }
    });
    EXPECT_TRUE(named_dialogs::exec("BatchProcessDialog", values, {}));
    EXPECT_EQ(values.value("save_project"), QVariant(false));
}

}  // namespace batch_process_dialog_test
