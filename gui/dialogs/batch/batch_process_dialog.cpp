/*
 * Shows a list of batch jobs as a table and edits that list directly, through a raw pointer the
 * caller sets before showing the dialog. updateJobList() is the one path from list to table: it
 * writes each job's index into its row, and the slots read those indexes back to find the jobs to
 * change. A change to the jobs therefore has to be followed by a rebuild, or the rows would point
 * at the wrong jobs. The rebuild drops the selection, so adding, editing and moving select their
 * rows again afterwards.
 */
#include "gui/dialogs/batch/batch_process_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "commands/command_batch_process.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/batch/batch_job_dialog.h"
#include "gui/dialogs/named_dialogs.h"

// Builds the widgets and connections only; batch is still null here, so the rows and the check box
// state wait for showEvent().
BatchProcessDialog::BatchProcessDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint) {
    setObjectName("BatchProcessDialog");
    setWindowTitle(tr("Batch Process"));
    auto* layout = new QVBoxLayout(this);
    auto* tableRow = new QHBoxLayout;
    treeJobs_ = new QTreeWidget(this);
    treeJobs_->setObjectName("treeJobs");
    treeJobs_->setRootIsDecorated(false);
    treeJobs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeJobs_->setHeaderLabels({tr("Order"), tr("Job Type"), tr("Applies To")});
    tableRow->addWidget(treeJobs_);
    auto* moveColumn = new QVBoxLayout;
    buttonMoveUp_ = new QToolButton(this);
    buttonMoveUp_->setObjectName("buttonMoveUp");
    buttonMoveUp_->setIcon(QIcon(":/images/icon16_arrow_up.png"));
    buttonMoveDown_ = new QToolButton(this);
    buttonMoveDown_->setObjectName("buttonMoveDown");
    buttonMoveDown_->setIcon(QIcon(":/images/icon16_arrow_down.png"));
    moveColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    moveColumn->addWidget(buttonMoveUp_);
    moveColumn->addWidget(buttonMoveDown_);
    moveColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    tableRow->addLayout(moveColumn);
    layout->addLayout(tableRow);
    auto* buttonRow = new QHBoxLayout;
    buttonAdd_ = new QPushButton(tr("Add..."), this);
    buttonAdd_->setObjectName("buttonAdd");
    buttonEdit_ = new QPushButton(tr("Edit..."), this);
    buttonEdit_->setObjectName("buttonEdit");
    buttonRemove_ = new QPushButton(tr("Remove"), this);
    buttonRemove_->setObjectName("buttonRemove");
    buttonRow->addWidget(buttonAdd_);
    buttonRow->addWidget(buttonEdit_);
    buttonRow->addWidget(buttonRemove_);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(buttonRow);
    checkSaveProject_ = new QCheckBox(tr("Save project after each step"), this);
    checkSaveProject_->setObjectName("checkSaveProject");
    layout->addWidget(checkSaveProject_);
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);

    connect(buttonAdd_, &QPushButton::clicked, this, &BatchProcessDialog::onAddJob);
    connect(buttonEdit_, &QPushButton::clicked, this, &BatchProcessDialog::onEditJob);
    connect(buttonRemove_, &QPushButton::clicked, this, &BatchProcessDialog::onRemoveJob);
    connect(buttonMoveUp_, &QToolButton::clicked, this, &BatchProcessDialog::onMoveUp);
    connect(buttonMoveDown_, &QToolButton::clicked, this, &BatchProcessDialog::onMoveDown);
    connect(treeJobs_, &QTreeWidget::itemActivated, this, &BatchProcessDialog::onItemActivated);
    connect(treeJobs_, &QTreeWidget::itemSelectionChanged, this, &BatchProcessDialog::updateControls);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &BatchProcessDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &BatchProcessDialog::reject);
    resize(520, 360);
}

// Runs after the caller has set batch, and again at a later show, so a reused dialog starts from
// the list's current flag and jobs instead of an abandoned check box state.
void BatchProcessDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (batch)
        checkSaveProject_->setChecked(batch->saveProject);
    updateJobList();
}

void BatchProcessDialog::accept() {
    if (batch)
        batch->saveProject = checkSaveProject_->isChecked();
    QDialog::accept();
}

void BatchProcessDialog::updateJobList() {
    treeJobs_->clear();
    if (!batch)
        return;
    for (std::size_t i = 0; i < batch->jobs.size(); ++i) {
        const BatchJob& job = batch->jobs[i];
        auto* item = new QTreeWidgetItem(treeJobs_);
        item->setText(0, QString::number(i + 1));
        item->setText(1, job.command ? job.command->name() : QString());
        if (job.target == BatchJob::AllChunks) {
            item->setText(2, tr("All Chunks"));
        } else if (job.target == BatchJob::UnprocessedChunks) {
            item->setText(2, tr("Unprocessed Chunks"));
        } else if (workspace) {
            // The labels come from the chunks the workspace returns for the keys; a job whose keys
            // match none shows an empty cell, as it does without a workspace.
            QStringList labels;
            for (const std::shared_ptr<Chunk>& chunk : workspace->chunksByKeys(job.chunks))
                labels << QString::fromStdString(chunk->label());
            item->setText(2, labels.join(QStringLiteral(", ")));
        }
        // The zero-based index travels with the row while column 0 shows it plus one: the third
        // job is displayed as 3 and stores 2.
        item->setData(0, Qt::UserRole, int(i));
    }
    treeJobs_->resizeColumnToContents(0);
    updateControls();
}

void BatchProcessDialog::updateControls() {
    const int selected = treeJobs_->selectedItems().size();
    buttonEdit_->setEnabled(selected == 1);
    buttonRemove_->setEnabled(selected >= 1);
}

// The view does not promise the selected items in row order. moveJobs() relies on the sorting: it
// takes the front as the lowest index and the back as the highest.
std::vector<int> BatchProcessDialog::selectedJobs() const {
    std::vector<int> indexes;
    for (QTreeWidgetItem* item : treeJobs_->selectedItems())
        indexes.push_back(item->data(0, Qt::UserRole).toInt());
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void BatchProcessDialog::onAddJob() {
    if (!batch)
        return;
    // The job editor fills this local job, which joins the list only after OK, so cancelling
    // leaves the list as it was.
    BatchJob job;
    BatchJobDialog dialog(this);
    dialog.setWindowTitle(tr("Add Job"));
    dialog.job = &job;
    dialog.workspace = workspace;
    dialog.services = services;
    if (dialog.exec() != QDialog::Accepted)
        return;
    batch->jobs.push_back(job);
    updateJobList();
    treeJobs_->setCurrentItem(treeJobs_->topLevelItem(treeJobs_->topLevelItemCount() - 1));
}

void BatchProcessDialog::editJob(QTreeWidgetItem* item) {
    if (!item || !batch)
        return;
    const int index = item->data(0, Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(batch->jobs.size()))
        return;
    BatchJobDialog dialog(this);
    dialog.setWindowTitle(tr("Edit Job"));
    // The editor gets a pointer into the vector, not a copy. Nothing may add, remove or reorder
    // jobs while it is open, or the pointer would dangle or name another job.
    dialog.job = &batch->jobs[static_cast<std::size_t>(index)];
    dialog.workspace = workspace;
    dialog.services = services;
    if (dialog.exec() != QDialog::Accepted)
        return;
    updateJobList();
    // The rebuild deleted the row that was passed in, so the row is looked up again by index.
    treeJobs_->setCurrentItem(treeJobs_->topLevelItem(index));
}

void BatchProcessDialog::onItemActivated(QTreeWidgetItem* item, int) {
    editJob(item);
}

void BatchProcessDialog::onEditJob() {
    const QList<QTreeWidgetItem*> selected = treeJobs_->selectedItems();
    if (selected.size() == 1)
        editJob(selected.front());
}

void BatchProcessDialog::onRemoveJob() {
    if (!batch)
        return;
    std::vector<int> indexes = selectedJobs();
    // Erasing from the back keeps the indexes still to erase valid.
    std::sort(indexes.rbegin(), indexes.rend());
    // With 1 and 4 selected of six jobs, 4 goes first and 1 still means the second job.
    for (const int index : indexes)
        if (index >= 0 && index < static_cast<int>(batch->jobs.size()))
            batch->jobs.erase(batch->jobs.begin() + index);
    updateJobList();
}

// step has to be -1 or +1, since the loops swap a job with its direct neighbour while the bounds
// check and the reselection use step itself.
void BatchProcessDialog::moveJobs(int step) {
    if (!batch)
        return;
    const std::vector<int> indexes = selectedJobs();
    const int count = static_cast<int>(batch->jobs.size());
    // Checking the two outermost rows covers the whole selection: with rows 0 and 2 selected,
    // moving up stops here and row 2 stays too.
    if (indexes.empty() || indexes.front() + step < 0 || indexes.back() + step >= count)
        return;
    // The job nearest the target end goes first. Moving B and C up in A B C D gives B A C D, then
    // B C A D; the other order would end in C A B D and split them.
    if (step < 0)
        for (const int index : indexes)
            std::swap(batch->jobs[index], batch->jobs[index - 1]);
    else
        for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
            std::swap(batch->jobs[*it], batch->jobs[*it + 1]);
    updateJobList();
    for (const int index : indexes)
        if (QTreeWidgetItem* item = treeJobs_->topLevelItem(index + step))
            item->setSelected(true);
}

void BatchProcessDialog::onMoveUp() {
    moveJobs(-1);
}

void BatchProcessDialog::onMoveDown() {
    moveJobs(+1);
}

namespace batch_process_dialog {

bool exec(QVariantMap& values, const DialogContext& context) {
    std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    if (!list)
        return false;
    // A missing key leaves the list's own flag in place. The incoming value is stored before the
    // dialog opens, because showEvent() reads the flag from the list.
    list->saveProject = values.value(QStringLiteral("save_project"), list->saveProject).toBool();
    BatchProcessDialog dialog(context.parent);
    dialog.batch = list.get();
    dialog.workspace = context.workspace;
    dialog.services = context.services;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values[QStringLiteral("save_project")] = list->saveProject;
    return true;
}

}  // namespace batch_process_dialog
