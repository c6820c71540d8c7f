/*
 * Lets the user choose which chunks to merge and which options go with them, then hands the choice
 * back to the caller. The free function exec turns the caller's map into a task on its own stack
 * and lends it, with the workspace, to the dialog. Showing the dialog fills the rows and boxes
 * from the task, OK writes them back, and exec rebuilds the map from the result. Rows are tied to
 * chunks by the chunk key stored on each row, not by row number. A file-wide flag stops a check
 * state that is being copied across the selection from setting off further copies.
 */
#include "gui/dialogs/merge_chunks_dialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QMenu>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "gui/shell/message_boxes.h"
#include "tasks/task_merge_chunks.h"

namespace merge_chunks_dialog {

namespace {

// With the default count of -1 the text is only looked up; a count of zero or more also replaces
// %n with the number.
QString text(const char* source, int count = -1) {
    return QCoreApplication::translate("MergeChunksDialog", source, nullptr, count);
}

// The set iterates in ascending order, so the list is sorted by key whatever the order of the
// rows.
QVariantList keyList(const std::set<std::int32_t>& keys) {
    QVariantList list;
    for (const std::int32_t key : keys)
        list << key;
    return list;
}

// A missing or non-list value converts to an empty list and so to an empty set, which showEvent
// takes to mean that nothing has been chosen yet. Duplicate keys collapse into one.
std::set<std::int32_t> keySet(const QVariant& value) {
    std::set<std::int32_t> keys;
    for (const QVariant& key : value.toList())
        keys.insert(key.toInt());
    return keys;
}

// Set while a check state spreads over the selection, so that the changes it makes do not spread
// again; one flag for every dialog, as they all live on the GUI thread.
bool checksSpreading = false;

}  // namespace

// An index without a chunk gives an empty string. The label and camera count are shown for every
// chunk, while the other parts depend on the counts and on the transform.
QString rowText(const Workspace& workspace, std::size_t index) {
    const std::shared_ptr<Chunk> chunk = workspace.chunk(index);
    if (!chunk)
        return QString();
    QString row = QString::fromStdString(chunk->label()) + QStringLiteral(" (") +
                  text("%n cameras", int(chunk->cameraCount()));
    if (chunk->markerCount() > 0)
        row += QStringLiteral(", ") + text("%n markers", int(chunk->markerCount()));
    // One frame is the ordinary case and goes unmentioned; a count of 0 is shown as well as one of
    // 2 or more.
    if (chunk->frameCount() != 1)
        row += QStringLiteral(", ") + text("%n frames", int(chunk->frameCount()));
    row += QStringLiteral(")");
    const ChunkTransform& transform = chunk->frameBase()->transform();
    // Without a scale there is no suffix, even if translation and rotation are set. Scale with
    // both of them gives [R]; scale with one or neither gives [S].
    if (transform.scaleSet)
        row += transform.translationSet && transform.rotationSet ? QStringLiteral(" [R]")
                                                                 : QStringLiteral(" [S]");
    return row;
}

// A null workspace or a cancelled dialog returns false and leaves the caller's values as they
// were.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    if (!workspace)
        return false;
    // Declared before the dialog so that it is destroyed after it; the dialog holds a bare pointer
    // to it.
    TaskMergeChunks task;
    task.chunks = keySet(values.value(QStringLiteral("chunks")));
    // The task's own initial value is the fallback for a missing entry, so the defaults are kept
    // in the task type and not repeated here.
    task.merge_dense_clouds =
        values.value(QStringLiteral("merge_dense_clouds"), task.merge_dense_clouds).toBool();
    task.merge_models = values.value(QStringLiteral("merge_models"), task.merge_models).toBool();
    task.merge_markers = values.value(QStringLiteral("merge_markers"), task.merge_markers).toBool();
    MergeChunksDialog dialog(parent);
    dialog.document = workspace.get();
    dialog.task = &task;
    // The form is filled by showEvent during this call, so both pointers have to be set by now.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The map is replaced as a whole: entries under other names do not survive an accepted dialog.
    values = {{QStringLiteral("chunks"), keyList(task.chunks)},
              {QStringLiteral("merge_dense_clouds"), task.merge_dense_clouds},
              {QStringLiteral("merge_models"), task.merge_models},
              {QStringLiteral("merge_markers"), task.merge_markers}};
    return true;
}

}  // namespace merge_chunks_dialog

MergeChunksDialog::MergeChunksDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      tree_(new QTreeWidget(this)),
      denseClouds_(new QCheckBox(merge_chunks_dialog::text("Merge dense clouds"), this)),
      models_(new QCheckBox(merge_chunks_dialog::text("Merge models"), this)),
      markers_(new QCheckBox(merge_chunks_dialog::text("Merge markers"), this)) {
    setObjectName(QStringLiteral("MergeChunksDialog"));
    setWindowTitle(merge_chunks_dialog::text("Merge Chunks"));
    tree_->setObjectName(QStringLiteral("treeChunks"));
    denseClouds_->setObjectName(QStringLiteral("checkMergeDenseClouds"));
    models_->setObjectName(QStringLiteral("checkMergeModels"));
    markers_->setObjectName(QStringLiteral("checkMergeMarkers"));
    tree_->setColumnCount(1);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    // Several rows can be selected at once, which onItemChanged and the context menu rely on.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without this policy the tree does not emit customContextMenuRequested, and
    // onCustomContextMenu would not run.
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    // OK passes through the override and its check of the number of chunks, while Cancel goes
    // straight to the base class and leaves the task alone.
    connect(buttons, &QDialogButtonBox::accepted, this, &MergeChunksDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::itemChanged, this, &MergeChunksDialog::onItemChanged);
    connect(tree_, &QWidget::customContextMenuRequested, this, &MergeChunksDialog::onCustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addWidget(tree_);
    layout->addWidget(denseClouds_);
    layout->addWidget(models_);
    layout->addWidget(markers_);
    layout->addWidget(buttons);
    resize(419, 269);
}

// Among enabled chunks these are the ones whose row ends in [R]; an [S] chunk starts unchecked.
bool MergeChunksDialog::isCheckedByDefault(const Chunk& chunk) {
    const ChunkTransform& transform = chunk.frameBase()->transform();
    return chunk.isEnabled() && transform.translationSet && transform.rotationSet && transform.scaleSet;
}

void MergeChunksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimised window is
    // restored; refilling then would throw away the user's checks. Without both pointers the form
    // keeps what setChunks and setValues gave it.
    if (event->spontaneous() || !document || !task)
        return;
    setValues({{QStringLiteral("merge_dense_clouds"), task->merge_dense_clouds},
               {QStringLiteral("merge_models"), task->merge_models},
               {QStringLiteral("merge_markers"), task->merge_markers}});
    // A copy, so that the default choice added below reaches the task only through OK.
    std::set<std::int32_t> checked = task->chunks;
    if (checked.empty())
        for (const std::shared_ptr<Chunk>& chunk : document->chunks())
            if (chunk && isCheckedByDefault(*chunk))
                checked.insert(chunk->key());
    setChunks(*document, checked);
}

void MergeChunksDialog::setChunks(const Workspace& workspace, const std::set<std::int32_t>& checked) {
    // The rows are already in the tree while their icon, key and check state are set, and each
    // such change would emit itemChanged. Blocking the signals keeps onItemChanged out until the
    // list is complete.
    const QSignalBlocker quiet(tree_);
    tree_->clear();
    // Null chunks get no row, so a row number can be lower than the chunk's index; rowText needs
    // the index.
    for (std::size_t i = 0; i < workspace.chunkCount(); ++i) {
        const std::shared_ptr<Chunk> chunk = workspace.chunk(i);
        if (!chunk)
            continue;
        auto* item = new QTreeWidgetItem(tree_, {merge_chunks_dialog::rowText(workspace, i)});
        item->setIcon(0, QIcon(chunk->isEnabled() ? QStringLiteral(":/images/icon16_chunk_enabled.png")
                                                  : QStringLiteral(":/images/icon16_chunk_disabled.png")));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // checkedKeys reads the key back from this role.
        item->setData(0, Qt::UserRole, chunk->key());
        // Setting a state, even Unchecked, is what makes the box appear. Keys in checked that
        // match no chunk have no effect.
        item->setCheckState(0, checked.count(chunk->key()) ? Qt::Checked : Qt::Unchecked);
    }
}

// An entry missing from the map resets its box to the fallback given here instead of leaving it as
// it is. The "chunks" entry is not read; rows come through setChunks.
void MergeChunksDialog::setValues(const QVariantMap& values) {
    denseClouds_->setChecked(values.value(QStringLiteral("merge_dense_clouds"), true).toBool());
    models_->setChecked(values.value(QStringLiteral("merge_models"), false).toBool());
    markers_->setChecked(values.value(QStringLiteral("merge_markers"), false).toBool());
}

QVariantMap MergeChunksDialog::values() const {
    return {{QStringLiteral("chunks"), merge_chunks_dialog::keyList(checkedKeys())},
            {QStringLiteral("merge_dense_clouds"), denseClouds_->isChecked()},
            {QStringLiteral("merge_models"), models_->isChecked()},
            {QStringLiteral("merge_markers"), markers_->isChecked()}};
}

// The tree itself holds the choice, so the result reflects the boxes at the moment of the call.
std::set<std::int32_t> MergeChunksDialog::checkedKeys() const {
    std::set<std::int32_t> keys;
    for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            keys.insert(item->data(0, Qt::UserRole).toInt());
    }
    return keys;
}

// The task is filled before QDialog::accept ends the modal loop, so exec finds the choice in place
// when it resumes. The task is optional: without one the caller reads values() instead.
void MergeChunksDialog::accept() {
    const std::set<std::int32_t> keys = checkedKeys();
    if (keys.size() >= 2) {
        if (task) {
            task->chunks = keys;
            task->merge_dense_clouds = denseClouds_->isChecked();
            task->merge_models = models_->isChecked();
            task->merge_markers = markers_->isChecked();
        }
        QDialog::accept();
        return;
    }
    ::showWarning(this, merge_chunks_dialog::text("Please select at least 2 chunks for merging"));
}

// Setting a state emits itemChanged at once, before setCheckState returns, so the flag makes those
// nested calls leave early. With rows 0, 1 and 2 selected and row 0 checked, the loop checks 1 and
// 2 and their own signals stop at the guard. The signal does not tell what changed, so another
// change to column 0 of a selected row would spread its check state too.
void MergeChunksDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    using merge_chunks_dialog::checksSpreading;
    if (checksSpreading || column != 0 || !item || !item->isSelected())
        return;
    checksSpreading = true;
    const Qt::CheckState state = item->checkState(0);
    for (QTreeWidgetItem* selected : tree_->selectedItems())
        selected->setCheckState(0, state);
    checksSpreading = false;
}

void MergeChunksDialog::onCustomContextMenu(const QPoint& pos) {
    if (tree_->selectedItems().isEmpty())
        return;
    // The menu can live on the stack because exec blocks until it closes, and the chosen action's
    // slot runs before that.
    QMenu menu(this);
    QAction* check = menu.addAction(merge_chunks_dialog::text("Check"));
    check->setStatusTip(merge_chunks_dialog::text("Check selected entries"));
    QAction* uncheck = menu.addAction(merge_chunks_dialog::text("Uncheck"));
    uncheck->setStatusTip(merge_chunks_dialog::text("Uncheck selected entries"));
    connect(check, &QAction::triggered, this, &MergeChunksDialog::onContextCheck);
    connect(uncheck, &QAction::triggered, this, &MergeChunksDialog::onContextUncheck);
    // The position arrives in viewport coordinates, so it is mapped from the viewport and not from
    // the tree.
    menu.exec(tree_->viewport()->mapToGlobal(pos));
}

void MergeChunksDialog::onContextCheck() {
    checkSelected(true);
}

void MergeChunksDialog::onContextUncheck() {
    checkSelected(false);
}

// The flag is raised here too; otherwise the first row changed would already spread its state
// through onItemChanged, and the loop would repeat the work.
void MergeChunksDialog::checkSelected(bool checked) {
    using merge_chunks_dialog::checksSpreading;
    checksSpreading = true;
    for (QTreeWidgetItem* selected : tree_->selectedItems())
        selected->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    checksSpreading = false;
}
