/*
 * Edits one batch job: the command it runs, the chunks it applies to and the command's settings.
 * Showing the dialog loads the job into the combos and the two trees. Choosing another type
 * creates a new command in pending_ and refills the settings tree from it, while the job keeps its
 * own command until accept hands the new one over together with the target and the chunk keys. The
 * settings rows and parameters_ are rebuilt together, because a row finds its parameter by index.
 * job and workspace have to be set before the dialog is shown.
 */
#include "gui/dialogs/batch/batch_job_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_list.h"
#include "commands/batch_parameter.h"
#include "commands/command.h"
#include "commands/command_types.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_parameter_editors.h"
#include "gui/dialogs/merge_chunks_dialog.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_merge_chunks.h"

// Set while onItemChanged copies a check mark to the other selected rows, since each setCheckState
// there emits itemChanged again. It is static and so shared by every instance.
bool BatchJobDialog::guard_ = false;

BatchJobDialog::BatchJobDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint) {
    setObjectName("BatchJobDialog");
    setWindowTitle(tr("Batch Job"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* label = new QLabel(tr("Job type:"), this);
    label->setObjectName("label");
    comboType_ = new QComboBox(this);
    comboType_->setObjectName("comboType");
    auto* label2 = new QLabel(tr("Apply to:"), this);
    label2->setObjectName("label_2");
    comboTarget_ = new QComboBox(this);
    comboTarget_->setObjectName("comboTarget");
    grid->addWidget(label, 0, 0);
    grid->addWidget(comboType_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(comboTarget_, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    treeChunks_ = new QTreeWidget(this);
    treeChunks_->setObjectName("treeChunks");
    treeChunks_->setHeaderHidden(true);
    treeChunks_->setRootIsDecorated(false);
    treeChunks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeChunks_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeChunks_);
    auto* label3 = new QLabel(tr("Settings:"), this);
    label3->setObjectName("label_3");
    layout->addWidget(label3);
    treeSettings_ = new QTreeWidget(this);
    treeSettings_->setObjectName("treeSettings");
    treeSettings_->setRootIsDecorated(true);
    treeSettings_->setHeaderLabels({tr("Property"), tr("Value")});
    // The delegate is given a lookup and not the parameters themselves, because parameters_ is
    // refilled whenever the type changes.
    treeSettings_->setItemDelegate(
        new BatchProcessDelegate([this](const QModelIndex& index) { return parameterOf(index); }, this));
    layout->addWidget(treeSettings_, 1);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);

    // Both combos are filled before the connects below: the first item added becomes current and
    // emits a change, which would otherwise run the slots in the middle of construction.
    for (const CommandType type : batchCommandTypes())
        addJobType(static_cast<int>(type));
    // The item data holds the BatchJob value that target() and showEvent work with, so the order
    // of the items carries no meaning.
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "All Chunks"),
                          int(BatchJob::AllChunks));
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "Unprocessed Chunks"),
                          int(BatchJob::UnprocessedChunks));
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "Selection"),
                          int(BatchJob::Selection));

    actionCheck_ = new QAction(tr("Check"), this);
    actionCheck_->setStatusTip(tr("Check selected entries"));
    actionUncheck_ = new QAction(tr("Uncheck"), this);
    actionUncheck_->setStatusTip(tr("Uncheck selected entries"));
    connect(actionCheck_, &QAction::triggered, this, &BatchJobDialog::onContextCheck);
    connect(actionUncheck_, &QAction::triggered, this, &BatchJobDialog::onContextUncheck);
    connect(comboType_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &BatchJobDialog::updatePropertyList);
    connect(comboTarget_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &BatchJobDialog::updateControls);
    connect(treeChunks_, &QTreeWidget::itemChanged, this, &BatchJobDialog::onItemChanged);
    connect(treeChunks_, &QTreeWidget::customContextMenuRequested, this,
            &BatchJobDialog::onTreeChunksContextMenu);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &BatchJobDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &BatchJobDialog::reject);
    resize(460, 520);
}

BatchJobDialog::~BatchJobDialog() = default;

void BatchJobDialog::addJobType(int type) {
    comboType_->addItem(commandDisplayName(type), type);
}

int BatchJobDialog::target() const {
    return comboTarget_->currentData().toInt();
}

// A new command not yet handed to the job goes before the job's own. The result is null when there
// is neither.
AbstractCommand* BatchJobDialog::shownCommand() const {
    if (pending_)
        return pending_.get();
    return job ? job->command.get() : nullptr;
}

// Only the value column leads to a parameter. Heading rows carry no index and give null, as does
// an index outside parameters_.
BatchParameter* BatchJobDialog::parameterOf(const QModelIndex& index) const {
    if (!index.isValid() || index.column() != 1)
        return nullptr;
    const QVariant stored = index.data(Qt::UserRole);
    if (!stored.isValid())
        return nullptr;
    const int at = stored.toInt();
    return at >= 0 && at < parameters_.size() ? parameters_[at] : nullptr;
}

void BatchJobDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!job)
        return;
    // The combos' signals refill the lists once below, not per change.
    {
        const QSignalBlocker typeBlock(comboType_);
        const QSignalBlocker targetBlock(comboTarget_);
        if (job->command) {
            const int found = comboType_->findData(static_cast<int>(job->command->type()));
            if (found >= 0)
                comboType_->setCurrentIndex(found);
        }
        comboTarget_->setCurrentIndex(comboTarget_->findData(job->target));
    }
    // Emptied first, so that a second show does not double the rows.
    treeChunks_->clear();
    if (workspace) {
        // Setting flags and check marks emits itemChanged, which is meant for the user's changes
        // only.
        const QSignalBlocker block(treeChunks_);
        for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
            const std::shared_ptr<Chunk> chunk = workspace->chunk(i);
            if (!chunk)
                continue;
            auto* item = new QTreeWidgetItem(treeChunks_);
            // Takes the chunk's position in the workspace, not the row: with a null chunk at
            // position 1, the chunk at position 2 is in row 1.
            item->setText(0, merge_chunks_dialog::rowText(*workspace, i));
            item->setIcon(0, QIcon(chunk->isEnabled() ? ":/images/icon16_chunk_enabled.png"
                                                      : ":/images/icon16_chunk_disabled.png"));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, job->chunks.count(chunk->key()) ? Qt::Checked : Qt::Unchecked);
            // The key is what job->chunks holds and what accept collects again, so it does not
            // matter that rows and positions can differ.
            item->setData(0, Qt::UserRole, chunk->key());
        }
    }
    // Called by hand because the blocked combos announced nothing. updateControls has to follow
    // the filling of the chunk tree, as it overrides the check marks for the two targets that are
    // not a selection.
    updatePropertyList();
    updateControls();
}

void BatchJobDialog::updatePropertyList() {
    treeSettings_->clear();
    // Emptied together with the tree, whose rows hold indices into this list, and before the
    // pending command its pointers may come from is dropped or replaced below.
    parameters_.clear();
    if (!job)
        return;
    const int type = comboType_->currentData().toInt();
    // Returning to the job's own type drops the new command and shows the job's again. For a job
    // of type A, choosing B and then C discards B's command with its edits; choosing A afterwards
    // brings back the command the job had all along.
    if (job->command && static_cast<int>(job->command->type()) == type) {
        pending_.reset();
    } else if (!pending_ || static_cast<int>(pending_->type()) != type) {
        // The job's own command stays until OK.
        pending_ = createCommand(type);
        // The dialog's own services go first, otherwise those of the job's command are taken over.
        // Either way they are set before the new command is asked for its parameters.
        if (pending_ && services)
            pending_->setServices(*services);
        else if (pending_ && job->command && job->command->hasServices())
            pending_->setServices(job->command->services());
    }
    AbstractCommand* command = shownCommand();
    if (!command)
        return;
    for (BatchParameter* parameter : command->batchParameters())
        addParameterItem(nullptr, parameter);
    // Expanded before the column is sized, so that the nested rows count towards its width.
    treeSettings_->expandAll();
    treeSettings_->resizeColumnToContents(0);
}

// Adds a row for the parameter and then its children below it, depth first. A parameter without a
// valid value becomes a plain heading, with no index and no editing.
void BatchJobDialog::addParameterItem(QTreeWidgetItem* parent, BatchParameter* parameter) {
    if (!parameter)
        return;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(treeSettings_);
    item->setText(0, parameter->displayText);
    if (parameter->currentValue.isValid()) {
        item->setText(1, parameter->valueText());
        // Qt keeps flags per row and not per column, so the name cell gets this one too;
        // parameterOf answers null for that column.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // The size before the append is the index the parameter is about to get. A heading with
        // two values below it gives them 0 and 1 and takes no number itself.
        item->setData(1, Qt::UserRole, int(parameters_.size()));
        parameters_ << parameter;
    }
    for (BatchParameter* child : parameter->children)
        addParameterItem(item, child);
}

// For "All Chunks" every row is checked, for "Unprocessed Chunks" none, and the tree is disabled.
// "Selection" leaves the marks as they stand, so coming from "All Chunks" the user starts with
// everything checked.
void BatchJobDialog::updateControls() {
    const int chosen = target();
    if (chosen == BatchJob::AllChunks || chosen == BatchJob::UnprocessedChunks) {
        const QSignalBlocker block(treeChunks_);
        for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i)
            treeChunks_->topLevelItem(i)->setCheckState(
                0, chosen == BatchJob::AllChunks ? Qt::Checked : Qt::Unchecked);
    }
    treeChunks_->setEnabled(chosen == BatchJob::Selection);
}

// Spreads a changed check mark over the selection: with rows 1, 2 and 3 selected, checking row 2
// checks 1 and 3 as well. A change on a row outside the selection stays with that row.
void BatchJobDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (guard_ || column != 0 || !item || !item->isSelected())
        return;
    guard_ = true;
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems())
        selected->setCheckState(0, item->checkState(0));
    guard_ = false;
}

void BatchJobDialog::onTreeChunksContextMenu(const QPoint& pos) {
    if (target() != BatchJob::Selection || treeChunks_->selectedItems().isEmpty())
        return;
    QMenu menu(this);
    // The actions belong to the dialog, so they outlive this menu on the stack.
    menu.addAction(actionCheck_);
    menu.addAction(actionUncheck_);
    // A scroll area reports the position in the coordinates of its viewport, so the viewport has
    // to map it.
    menu.exec(treeChunks_->viewport()->mapToGlobal(pos));
}

void BatchJobDialog::onContextCheck() {
    setCheckOfSelected(true);
}

void BatchJobDialog::onContextUncheck() {
    setCheckOfSelected(false);
}

void BatchJobDialog::setCheckOfSelected(bool checked) {
    if (target() != BatchJob::Selection)
        return;
    // The first row that really changes already carries the state to the others through
    // onItemChanged. The loop is still needed, since a row that has the state already emits
    // nothing.
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems())
        selected->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

// Writes the dialog back in a fixed order: the open editor, target and chunks, the new command,
// then its parameters.
void BatchJobDialog::accept() {
    if (!job) {
        QDialog::accept();
        return;
    }
    // Moving off an open editor commits its value to its parameter first.
    const QModelIndex current = treeSettings_->currentIndex();
    if (current.isValid() && current.column() == 1)
        treeSettings_->setCurrentIndex(current.siblingAtColumn(0));
    job->target = target();
    // Stays empty for the other two targets, whatever the check marks show.
    job->chunks.clear();
    if (job->target == BatchJob::Selection)
        for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = treeChunks_->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked)
                job->chunks.insert(item->data(0, Qt::UserRole).toInt());
        }
    // Only ownership moves, not the command object, so the pointers in parameters_ remain good.
    // When the type was not changed pending_ is empty and the job keeps its command.
    if (pending_)
        job->command = std::move(pending_);
    AbstractCommand* command = job->command.get();
    if (command) {
        // These document tasks work on exactly the chunks chosen, every chunk for an empty set.
        if (auto* align = dynamic_cast<TaskAlignChunks*>(command->task()))
            align->chunks = job->chunks;
        else if (auto* merge = dynamic_cast<TaskMergeChunks*>(command->task()))
            merge->chunks = job->chunks;
        // Comes after the handover, so that it acts on the command the job keeps, and after the
        // editor was closed, so that the last value typed is included.
        command->applyBatchParameters();
    }
    QDialog::accept();
}
