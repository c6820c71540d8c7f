/*
 * Tests the batch job dialog as a whole and its cell delegate on its own. The dialog tests hand a
 * BatchJob to the dialog, show it, drive its combos and trees in code, then call accept() or
 * reject() and check what the job holds; RebuildingCommand lets them count parameter fetches and
 * see what was applied. The delegate tests need no dialog: Cells holds a small tree whose value
 * cells carry indexes into a parameter list, and the tests open an editor on a cell, commit it
 * with setModelData and compare the stored value and the cell text.
 */
#include "gui/dialogs/batch/batch_job_dialog.h"

#include <gtest/gtest.h>

#include <deque>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include "commands/batch_list.h"
#include "commands/batch_parameter.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_dialogs_test_util.h"
#include "gui/dialogs/batch/batch_parameter_editors.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_align_chunks.h"

namespace batch_job_dialog_test {

// A Build Mesh command whose records are made anew on every call, as the commands' are: a cell
// that kept a record's address would point at a freed one after a second call.
class RebuildingCommand : public AbstractCommand {
public:
    CommandType type() const override { return CommandType::BuildModel; }
    // Clearing destroys the records handed out before, so a caller may use the pointers just until
    // the next call. An edit that was not applied is lost as well, since the new record starts
    // from applied.
    QList<BatchParameter*> batchParameters() override {
        ++calls;
        records.clear();
        records.emplace_back("General");
        records.emplace_back("Face count", QVariant(applied));
        // A deque keeps its elements in place when more are added at the end, so the addresses of
        // records 0 and 1 hold until the next clear(). A vector could move them while growing.
        records[0].children << &records[1];
        return {&records[0]};
    }
    // Reads the record made by the latest batchParameters() call. at() throws when there has been
    // none, so parameters have to be fetched before they are applied.
    void applyBatchParameters() override { applied = records.at(1).currentValue.toInt(); }
    std::deque<BatchParameter> records;
    int applied = 1000;
    int calls = 0;
};

std::shared_ptr<Workspace> threeChunks() {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    for (const char* label : {"Chunk 1", "Chunk 2", "Chunk 3"})
        workspace->createChunk()->setLabel(label);
    return workspace;
}

std::vector<Qt::CheckState> checks(QTreeWidget* tree) {
    std::vector<Qt::CheckState> states;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        states.push_back(tree->topLevelItem(i)->checkState(0));
    return states;
}

// Edits the value cell of the row through the tree's delegate, as the user would.
void editCell(QTreeWidget* tree, QTreeWidgetItem* row, const QString& text) {
    const QModelIndex index = tree->model()->index(tree->indexOfTopLevelItem(row), 1, {});
    ASSERT_TRUE(index.isValid());
    tree->setCurrentIndex(index);
    tree->edit(index);
    auto* edit = qobject_cast<QLineEdit*>(tree->indexWidget(index));
    if (!edit)
        edit = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText(text);
}

TEST(BatchJobDialog, ANewJobOpensAsAlignPhotosOnAllChunks) {
    shell_test::application();
    BatchJob job;
    BatchJobDialog dialog;
    // The job and workspace go in before show(), since the checks after it read combos and a chunk
    // list already filled from them.
    dialog.job = &job;
    dialog.workspace = threeChunks();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.typeCombo()->currentText(), "Align Photos");
    EXPECT_EQ(dialog.typeCombo()->count(), 21);
    EXPECT_EQ(dialog.targetCombo()->currentText(), "All Chunks");
    ASSERT_EQ(dialog.chunkTree()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.chunkTree()->topLevelItem(0)->text(0), "Chunk 1 (0 cameras)");
    EXPECT_EQ(checks(dialog.chunkTree()), std::vector<Qt::CheckState>(3, Qt::Checked));
    EXPECT_FALSE(dialog.chunkTree()->isEnabled());
    EXPECT_GT(dialog.settingsTree()->topLevelItemCount(), 0);
    EXPECT_TRUE(batch_dialogs_test::screenshot(dialog, "batch_job_dialog"));

    // Unprocessed unticks every chunk; Selection keeps those states and enables the list.
    dialog.targetCombo()->setCurrentIndex(dialog.targetCombo()->findData(int(BatchJob::UnprocessedChunks)));
    EXPECT_EQ(checks(dialog.chunkTree()), std::vector<Qt::CheckState>(3, Qt::Unchecked));
    dialog.targetCombo()->setCurrentIndex(dialog.targetCombo()->findData(int(BatchJob::Selection)));
    EXPECT_TRUE(dialog.chunkTree()->isEnabled());
    // Ticking one of several selected chunks ticks them all.
    dialog.chunkTree()->topLevelItem(0)->setSelected(true);
    dialog.chunkTree()->topLevelItem(2)->setSelected(true);
    // One row is ticked here. Rows 0 and 2 are selected, so the dialog carries the tick over to
    // row 0, while row 1 is not selected and stays unticked. The selection has to come before the
    // tick.
    dialog.chunkTree()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(checks(dialog.chunkTree()),
              (std::vector<Qt::CheckState>{Qt::Checked, Qt::Unchecked, Qt::Checked}));
    dialog.accept();
    ASSERT_TRUE(job.command);
    EXPECT_EQ(job.command->type(), CommandType::AlignPhotos);
    EXPECT_EQ(job.target, BatchJob::Selection);
    const std::shared_ptr<Workspace> workspace = dialog.workspace;
    // The job stores chunk keys, not row numbers, so ticked rows 0 and 2 come back as the keys of
    // those chunks.
    EXPECT_EQ(job.chunks, (std::set<std::int32_t>{workspace->chunk(0)->key(), workspace->chunk(2)->key()}));
}

TEST(BatchJobDialog, AnotherTypeReplacesTheCommandOnOkOnly) {
    shell_test::application();
    auto own = std::make_shared<RebuildingCommand>();
    // 42 differs from the default 1000, so settings that were reset on Cancel would show in the
    // check below.
    own->applied = 42;
    BatchJob job{own, BatchJob::AllChunks, {}};
    {
        BatchJobDialog dialog;
        dialog.job = &job;
        dialog.show();
        EXPECT_EQ(dialog.typeCombo()->currentText(), "Build Mesh");
        dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(int(CommandType::BuildTexture)));
        EXPECT_EQ(dialog.shownCommand()->type(), CommandType::BuildTexture);
        dialog.reject();
    }
    // Cancelled: the job keeps its command and the settings it had.
    EXPECT_EQ(job.command, own);
    EXPECT_EQ(own->applied, 42);

    BatchJobDialog dialog;
    dialog.job = &job;
    dialog.show();
    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(int(CommandType::BuildTexture)));
    // Back to the job's own type: its own command again, not a fresh one.
    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(int(CommandType::BuildModel)));
    // Compares addresses, because a type check would also pass for a fresh Build Mesh command that
    // lacks the job's settings.
    EXPECT_EQ(dialog.shownCommand(), own.get());
    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(int(CommandType::DecimateModel)));
    dialog.accept();
    ASSERT_TRUE(job.command);
    EXPECT_EQ(job.command->type(), CommandType::DecimateModel);
}

TEST(BatchJobDialog, EditedValuesReachTheCommandThroughTheRecordsShown) {
    shell_test::application();
    auto command = std::make_shared<RebuildingCommand>();
    BatchJob job{command, BatchJob::AllChunks, {}};
    BatchJobDialog dialog;
    dialog.job = &job;
    dialog.show();
    QApplication::processEvents();
    QTreeWidget* tree = dialog.settingsTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* heading = tree->topLevelItem(0);
    QTreeWidgetItem* faces = heading->child(0);
    EXPECT_EQ(faces->text(0), "Face count");
    EXPECT_EQ(faces->text(1), "1000");
    // Headings and the "Property" column stand for no parameter.
    EXPECT_EQ(dialog.parameterOf(tree->model()->index(0, 1, {})), nullptr);
    const QModelIndex value = tree->model()->index(0, 1, tree->model()->index(0, 0, {}));
    EXPECT_EQ(dialog.parameterOf(value.siblingAtColumn(0)), nullptr);
    ASSERT_NE(dialog.parameterOf(value), nullptr);
    EXPECT_EQ(dialog.parameterOf(value)->displayText, "Face count");

    // An editor left open when OK is pressed keeps its value.
    tree->setCurrentIndex(value);
    tree->edit(value);
    QApplication::processEvents();
    // Editors are children of the viewport, so the open one is found there. It is a line edit
    // although the parameter is an int, because the default editor is picked by the cell's data,
    // which is text.
    auto* edit = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("250");
    // The editor is still open, so accept() has to make it commit its text before the parameters
    // are applied; otherwise applied would stay at 1000.
    dialog.accept();
    EXPECT_EQ(command->applied, 250);
    // A second fetch before applying would rebuild the record from applied, giving 1000 instead of
    // 250, and would free the records the dialog's list points to.
    EXPECT_EQ(command->calls, 1);
}

TEST(BatchJobDialog, AlignChunksTakesTheChunksChosen) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = threeChunks();
    // Declared before settings, so it is destroyed after it: the folder still exists when
    // QSettings writes its pending changes on destruction.
    QTemporaryDir folder;
    QSettings settings(folder.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices services(settings);
    services.setWorkspace(workspace);
    // Made for a job of another type, with the services that list the open chunks among the
    // reference chunk's choices.
    BatchJob job{createCommand(CommandType::AlignPhotos), BatchJob::Selection, {workspace->chunk(1)->key()}};
    BatchJobDialog dialog;
    dialog.job = &job;
    dialog.workspace = workspace;
    dialog.services = &services;
    dialog.show();
    dialog.typeCombo()->setCurrentIndex(dialog.typeCombo()->findData(int(CommandType::AlignChunks)));
    EXPECT_EQ(dialog.typeCombo()->currentText(), "Align Chunks");
    // The type change must leave the ticks alone: Chunk 2 was ticked from the key in the job and
    // is still the one ticked afterwards.
    EXPECT_EQ(checks(dialog.chunkTree()),
              (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
    dialog.chunkTree()->topLevelItem(2)->setCheckState(0, Qt::Checked);
    dialog.accept();
    auto* task = dynamic_cast<TaskAlignChunks*>(job.command->task());
    ASSERT_NE(task, nullptr);
    // Checked on the task and not on job.chunks, to prove that accept() passes the keys on to the
    // command: Chunk 2 from the job and Chunk 3 ticked here.
    EXPECT_EQ(task->chunks, (std::set<std::int32_t>{workspace->chunk(1)->key(), workspace->chunk(2)->key()}));
}

// ---- The delegate and its editors, over parameters of every kind.

struct Cells : shell_test::WithApplication {
    // The application base is constructed ahead of the members, as a widget such as tree may not
    // be made without a QApplication. setItemDelegate() takes no ownership, so the delegate can be
    // a plain member.
    Cells() {
        tree.setColumnCount(2);
        tree.setItemDelegate(&delegate);
    }
    // The size before push_back is the index the parameter is about to get, 0 for the first, and
    // the cell keeps that index. Just a pointer is stored, so the parameter must live as long as
    // its cell is used. The index returned is that of the new row's value cell.
    QModelIndex add(BatchParameter& parameter) {
        auto* item = new QTreeWidgetItem(&tree);
        item->setText(0, parameter.displayText);
        item->setText(1, parameter.valueText());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setData(1, Qt::UserRole, int(parameters.size()));
        parameters.push_back(&parameter);
        return tree.model()->index(tree.topLevelItemCount() - 1, 1, {});
    }
    // Creates and then loads an editor in the order a view does, but the view does not know of it.
    // It will neither commit nor close the editor, so a test calls setModelData itself and deletes
    // the editor when done.
    QWidget* editor(const QModelIndex& index) {
        QWidget* made = delegate.createEditor(tree.viewport(), QStyleOptionViewItem(), index);
        if (made)
            delegate.setEditorData(made, index);
        return made;
    }
    QString text(const QModelIndex& index) { return index.data().toString(); }

    std::vector<BatchParameter*> parameters;
    QTreeWidget tree;
    // A cell in another column, or one without the UserRole index, gives null, which tells the
    // delegate that there is nothing to edit. The list is read at lookup time, so parameters added
    // later are found too.
    BatchProcessDelegate delegate{[this](const QModelIndex& index) -> BatchParameter* {
        const QVariant at = index.data(Qt::UserRole);
        return index.column() == 1 && at.isValid() ? parameters.at(at.toUInt()) : nullptr;
    }};
};

TEST(BatchProcessDelegate, TypedValuesKeepTheirKindThroughTheDefaultEditor) {
    Cells cells;
    BatchParameter count("Count", QVariant(5));
    BatchParameter ratio("Ratio", QVariant(0.5f));
    BatchParameter tolerance("Tolerance", QVariant(0.25));
    BatchParameter label("Label", QVariant(QString("a")));
    BatchParameter names("Names", QVariant(QStringList{"x", "y"}));
    struct Case {
        BatchParameter* parameter;
        const char* typed;
        QVariant stored;
        const char* shown;
    };
    // Typed texts go through the branch for the parameter's type. For Tolerance, 1e-4 is stored as
    // the double 0.0001 and the cell then shows 1e-04, the parameter's own form of it. Names has a
    // type without a branch, so z is dropped and the cell is rewritten with valueText(), here
    // empty.
    const Case cases[] = {
        {&count, "42", QVariant(42), "42"},
        {&ratio, "0.125", QVariant(0.125f), "0.125"},
        {&tolerance, "1e-4", QVariant(0.0001), "1e-04"},
        {&label, "b", QVariant(QString("b")), "b"},
        // A text list is no class list: the default editor, and the list stays as it was.
        {&names, "z", QVariant(QStringList{"x", "y"}), ""},
    };
    for (const Case& c : cases) {
        const QModelIndex index = cells.add(*c.parameter);
        QWidget* editor = cells.editor(index);
        auto* edit = qobject_cast<QLineEdit*>(editor);
        ASSERT_NE(edit, nullptr) << c.typed;
        edit->setText(c.typed);
        cells.delegate.setModelData(editor, cells.tree.model(), index);
        // The type is compared apart from the value because QVariant can call an int and a double
        // with the same number equal, which would hide a parameter that had changed its kind.
        EXPECT_EQ(c.parameter->currentValue.metaType(), c.stored.metaType()) << c.typed;
        EXPECT_EQ(c.parameter->currentValue, c.stored) << c.typed;
        EXPECT_EQ(cells.text(index), c.shown) << c.typed;
        delete editor;
    }
    EXPECT_EQ(
        cells.delegate.sizeHint(QStyleOptionViewItem(), cells.tree.model()->index(0, 1, {})),
        cells.delegate.QItemDelegate::sizeHint(QStyleOptionViewItem(), cells.tree.model()->index(0, 1, {})) +
            QSize(3, 4));
}

TEST(BatchProcessDelegate, CombosForBooleansAndChoices) {
    Cells cells;
    BatchParameter flag("Flag", QVariant(true));
    // 7 is neither 1 nor 4, so findData returns -1 and the editor falls back to entry 0, High. The
    // parameter itself stays at 7 until setModelData runs.
    BatchParameter quality("Quality", QVariant(7));
    quality.addChoice("High", 1);
    quality.addChoice("Low", 4);
    const QModelIndex flagCell = cells.add(flag);
    const QModelIndex qualityCell = cells.add(quality);
    EXPECT_EQ(cells.text(flagCell), "Yes");

    auto* yesNo = qobject_cast<QComboBox*>(cells.editor(flagCell));
    ASSERT_NE(yesNo, nullptr);
    EXPECT_EQ(yesNo->count(), 2);
    EXPECT_EQ(yesNo->currentText(), "Yes");
    // Entry 1 is No and carries the bool false as its data. That data is what gets stored, so the
    // parameter stays a bool instead of becoming a text or an index.
    yesNo->setCurrentIndex(1);
    cells.delegate.setModelData(yesNo, cells.tree.model(), flagCell);
    EXPECT_EQ(flag.currentValue, QVariant(false));
    EXPECT_EQ(cells.text(flagCell), "No");

    // A value no choice has opens at the first choice.
    auto* choices = qobject_cast<QComboBox*>(cells.editor(qualityCell));
    ASSERT_NE(choices, nullptr);
    EXPECT_EQ(choices->currentText(), "High");
    choices->setCurrentIndex(1);
    cells.delegate.setModelData(choices, cells.tree.model(), qualityCell);
    EXPECT_EQ(quality.currentValue, QVariant(4));
    EXPECT_EQ(cells.text(qualityCell), "Low");
    delete yesNo;
    delete choices;
}

TEST(BatchProcessDelegate, PointClassesComeBackSortedAndEmptyShowsAll) {
    Cells cells;
    BatchParameter classes("Classes", QVariant(QVariantList{6, 2}));
    const QModelIndex cell = cells.add(classes);
    EXPECT_EQ(cells.text(cell), "Ground, Building");
    auto* selector = qobject_cast<BatchProcessPointClassesSelector*>(cells.editor(cell));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->lineEdit()->text(), "Ground, Building");
    // Nothing was changed in the editor, yet the value turns from 6, 2 into 2, 6, because the
    // codes pass through a std::set on the way.
    cells.delegate.setModelData(selector, cells.tree.model(), cell);
    EXPECT_EQ(classes.currentValue, QVariant(QVariantList{2, 6}));
    selector->setClasses({});
    EXPECT_EQ(selector->lineEdit()->text(), "All");
    cells.delegate.setModelData(selector, cells.tree.model(), cell);
    EXPECT_EQ(classes.currentValue, QVariant(QVariantList{}));
    EXPECT_EQ(cells.text(cell), "All");
    delete selector;
}

TEST(BatchProcessDelegate, CoordinateSystemsTravelAsTheirOwnVariant) {
    Cells cells;
    EXPECT_EQ(coordinateSystemFromVariant(QVariant(5)), CoordinateSystem());
    EXPECT_EQ(coordinateSystemFromVariant(QVariant()), CoordinateSystem());
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    // Without this guard the comparisons below could pass on two default systems.
    ASSERT_NE(wgs84, CoordinateSystem());
    EXPECT_EQ(coordinateSystemFromVariant(coordinateSystemToVariant(wgs84)), wgs84);
    EXPECT_EQ(QString(coordinateSystemToVariant(wgs84).typeName()), "CoordinateSystem");

    BatchParameter system("Coordinate system", coordinateSystemToVariant(wgs84));
    const QModelIndex cell = cells.add(system);
    auto* selector = qobject_cast<BatchProcessCoordinateSystemSelector*>(cells.editor(cell));
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->coordinateSystem(), wgs84);
    EXPECT_TRUE(selector->currentText().startsWith(QString::fromStdString(wgs84.name())))
        << selector->currentText().toStdString();
    cells.delegate.setModelData(selector, cells.tree.model(), cell);
    EXPECT_EQ(coordinateSystemFromVariant(system.currentValue), wgs84);
    EXPECT_EQ(cells.text(cell), QString::fromStdString(wgs84.name()));
    delete selector;
}

TEST(BatchProcessDelegate, PathEditorKeepsThePathWhenTheDialogIsCancelled) {
    Cells cells;
    BatchParameter path("Path", QVariant(QString("/data/old.tif")));
    path.setSaveFilePath("Export Orthophoto", "TIFF (*.tif)");
    BatchParameter heading("General");
    const QModelIndex cell = cells.add(path);
    const QModelIndex headingCell = cells.add(heading);
    auto* editor = qobject_cast<BatchProcessPathEditor*>(cells.editor(cell));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->mode, 1);
    EXPECT_EQ(editor->text(), "/data/old.tif");
    ScriptedDialogs dialogs;
    QToolButton* button = editor->findChild<QToolButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->width(), 20);
    // No answer is queued yet, so the scripted dialog returns an empty path, as a cancelled one
    // does. The request is recorded all the same, which lets its kind, caption and filter be
    // checked.
    button->click();
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.fileRequests[0].kind, FileDialogRequest::SaveFile);
    EXPECT_EQ(dialogs.fileRequests[0].caption, "Export Orthophoto");
    EXPECT_EQ(dialogs.fileRequests[0].filter, "TIFF (*.tif)");
    EXPECT_EQ(editor->text(), "/data/old.tif");
    dialogs.fileAnswers.push_back({"/data/new.tif"});
    button->click();
    EXPECT_EQ(editor->text(), "/data/new.tif");
    // Until this commit the new path lives in the editor's line edit alone and the parameter still
    // holds /data/old.tif.
    cells.delegate.setModelData(editor, cells.tree.model(), cell);
    EXPECT_EQ(path.currentValue, QVariant(QString("/data/new.tif")));
    delete editor;
    // A heading and the "Property" column open no editor.
    EXPECT_EQ(cells.editor(cell.siblingAtColumn(0)), nullptr);
    EXPECT_EQ(cells.delegate.createEditor(cells.tree.viewport(), QStyleOptionViewItem(),
                                          headingCell.siblingAtColumn(0)),
              nullptr);
}

}  // namespace batch_job_dialog_test
