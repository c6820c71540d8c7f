#include "gui/dialogs/align_chunks_dialog.h"

#include <set>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/message_boxes.h"
#include "tasks/task_align_chunks.h"

using namespace processing_dialogs;

namespace {

constexpr char kChunksContext[] = "AlignChunksDialog";

QString chunksText(const char* source, int count = -1) {
    return QCoreApplication::translate(kChunksContext, source, nullptr, count);
}

// Set while a check state spreads over the selection, so that the changes it makes do not
// spread again; one flag for every dialog, as they all live on the GUI thread.
bool chunkChecksSpreading = false;

int itemKey(const QTreeWidgetItem* item) {
    return item->data(0, Qt::UserRole).toInt();
}

bool anyMaskInWorkspace(const Workspace& workspace) {
    bool found = false;
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunks())
        if (chunk)
            for (const std::shared_ptr<Frame>& frame : chunk->frames())
                if (frame)
                    for (const std::shared_ptr<Camera>& camera : frame->cameras())
                        if (camera && camera->mask())
                            found = true;
    return found;
}

}  // namespace

namespace align_chunks_dialog {

QString itemText(const Chunk& chunk) {
    QString text = QString::fromStdString(chunk.label()) + QStringLiteral(" (") +
                   chunksText("%n cameras", int(chunk.cameraCount()));
    if (chunk.markerCount() > 0)
        text += QStringLiteral(", ") + chunksText("%n markers", int(chunk.markerCount()));
    if (chunk.frameCount() != 1)
        text += QStringLiteral(", ") + chunksText("%n frames", int(chunk.frameCount()));
    text += QStringLiteral(")");
    const ChunkTransform& transform = chunk.frameBase()->transform();
    if (transform.scaleSet)
        text += transform.rotationSet && transform.translationSet ? QStringLiteral(" [R]")
                                                                  : QStringLiteral(" [S]");
    return text;
}

}  // namespace align_chunks_dialog

AlignChunksDialog::AlignChunksDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      chunkTree(new QTreeWidget(this)),
      methodCombo(new QComboBox(this)),
      fixScaleCheck(new QCheckBox(chunksText("Fix scale"), this)),
      accuracyCombo(new QComboBox(this)),
      pointLimitEdit(new QLineEdit(this)),
      preselectCheck(new QCheckBox(chunksText("Preselect image pairs"), this)),
      filterMaskCheck(new QCheckBox(chunksText("Constrain features by mask"), this)) {
    setObjectName(QString::fromLatin1(kChunksContext));
    setWindowTitle(chunksText("Align Chunks"));
    chunkTree->setColumnCount(1);
    chunkTree->setHeaderHidden(true);
    chunkTree->setRootIsDecorated(false);
    chunkTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    chunkTree->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* general = new QGroupBox(chunksText("General"), this);
    QGridLayout* generalGrid = twoColumnGrid(general);
    generalGrid->addWidget(new QLabel(chunksText("Method:"), general), 0, 0);
    generalGrid->addWidget(methodCombo, 0, 1);
    generalGrid->addWidget(fixScaleCheck, 1, 0, 1, 2);
    auto* matching = new QGroupBox(chunksText("Image Matching"), this);
    QGridLayout* matchingGrid = twoColumnGrid(matching);
    matchingGrid->addWidget(new QLabel(chunksText("Accuracy:"), matching), 0, 0);
    matchingGrid->addWidget(accuracyCombo, 0, 1);
    matchingGrid->addWidget(new QLabel(chunksText("Point limit:"), matching), 1, 0);
    matchingGrid->addWidget(pointLimitEdit, 1, 1);
    matchingGrid->addWidget(preselectCheck, 2, 0, 1, 2);
    matchingGrid->addWidget(filterMaskCheck, 3, 0, 1, 2);
    addItems(methodCombo, kChunksContext, {{"Point based", 0}, {"Marker based", 1}, {"Camera based", 2}});
    addItems(accuracyCombo, kChunksContext, {{"High", 1}, {"Medium", 2}, {"Low", 4}});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &AlignChunksDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chunkTree);
    layout->addWidget(general);
    layout->addWidget(matching);
    layout->addWidget(buttons);

    connect(methodCombo, &QComboBox::currentIndexChanged, this, &AlignChunksDialog::updateControls);
    connect(chunkTree, &QTreeWidget::itemDoubleClicked, this, &AlignChunksDialog::onItemDoubleClicked);
    connect(chunkTree, &QTreeWidget::itemChanged, this, &AlignChunksDialog::onItemChanged);
    connect(chunkTree, &QWidget::customContextMenuRequested, this, &AlignChunksDialog::onCustomContextMenu);
    resize(419, 422);
}

AlignChunksDialog::~AlignChunksDialog() = default;

bool AlignChunksDialog::isChunkSuitable(const Chunk* chunk, int method) {
    if (!chunk || chunk->alignedCameraCount() < 2)
        return false;
    if (method == TaskAlignChunks::MarkerBased)
        return chunk->markerCount() >= 3;
    if (method == TaskAlignChunks::CameraBased)
        return chunk->cameraCount() >= 3;
    return true;
}

void AlignChunksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task || !workspace)
        return;
    {
        const QSignalBlocker quiet(methodCombo);
        selectValue(methodCombo, task->align_method);
    }
    selectValue(accuracyCombo, task->match_downscale);
    pointLimitEdit->setText(QString::number(task->match_point_limit));
    fixScaleCheck->setChecked(!task->fit_scale);
    filterMaskCheck->setChecked(task->match_filter_mask);
    preselectCheck->setChecked(task->match_select_pairs);
    {
        const QSignalBlocker quiet(chunkTree);
        chunkTree->clear();
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
            if (!chunk)
                continue;
            auto* item = new QTreeWidgetItem(chunkTree, {align_chunks_dialog::itemText(*chunk)});
            item->setData(0, Qt::UserRole, chunk->key());
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, chunk->isEnabled() ? Qt::Checked : Qt::Unchecked);
            item->setIcon(0,
                          QIcon(chunk->isEnabled() ? QStringLiteral(":/images/icon16_chunk_enabled.png")
                                                   : QStringLiteral(":/images/icon16_chunk_disabled.png")));
        }
    }
    masksAvailable_ = anyMaskInWorkspace(*workspace);
    updateControls();
}

void AlignChunksDialog::chooseReferenceChunk(int method) {
    if (isChunkSuitable(workspace->chunkByKey(task->reference).get(), method))
        return;
    if (const std::shared_ptr<Chunk> active = workspace->activeChunk();
        isChunkSuitable(active.get(), method)) {
        task->reference = active->key();
        return;
    }
    task->reference = -1;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
        if (isChunkSuitable(chunk.get(), method)) {
            task->reference = chunk->key();
            return;
        }
}

void AlignChunksDialog::updateChunkItems(int method) {
    const QSignalBlocker quiet(chunkTree);
    for (int i = 0; i < chunkTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = chunkTree->topLevelItem(i);
        const int key = itemKey(item);
        const bool suitable = isChunkSuitable(workspace->chunkByKey(key).get(), method);
        QFont font = item->font(0);
        if (suitable && key == task->reference) {
            item->setCheckState(0, Qt::Checked);
            font.setWeight(QFont::Bold);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        } else if (suitable) {
            font.setWeight(QFont::Normal);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        } else {
            item->setCheckState(0, Qt::Unchecked);
            font.setWeight(QFont::Normal);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        }
        item->setFont(0, font);
    }
}

void AlignChunksDialog::updateControls() {
    if (!task || !workspace)
        return;
    const int method = currentValue(methodCombo, 0);
    chooseReferenceChunk(method);
    updateChunkItems(method);
    const bool pointBased = method == TaskAlignChunks::PointBased;
    accuracyCombo->setEnabled(pointBased);
    pointLimitEdit->setEnabled(pointBased);
    preselectCheck->setEnabled(pointBased);
    fixScaleCheck->setEnabled(!pointBased);
    filterMaskCheck->setEnabled(pointBased && masksAvailable_);
    if (pointBased) {
        fixScaleCheck->setChecked(false);
        if (!masksAvailable_)
            filterMaskCheck->setChecked(false);
    }
}

void AlignChunksDialog::onItemDoubleClicked(QTreeWidgetItem* item, int) {
    if (!item || !(item->flags() & Qt::ItemIsEnabled) || !task)
        return;
    task->reference = itemKey(item);
    updateChunkItems(currentValue(methodCombo, 0));
}

void AlignChunksDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (chunkChecksSpreading || column != 0 || !item || !item->isSelected())
        return;
    chunkChecksSpreading = true;
    const Qt::CheckState state = item->checkState(0);
    // The reference keeps its check mark: it is aligned to in any case.
    for (QTreeWidgetItem* selected : chunkTree->selectedItems())
        if (!task || itemKey(selected) != task->reference || state == Qt::Checked)
            selected->setCheckState(0, state);
    chunkChecksSpreading = false;
}

void AlignChunksDialog::onCustomContextMenu(const QPoint& position) {
    if (chunkTree->selectedItems().isEmpty())
        return;
    QMenu menu(this);
    QAction* check = menu.addAction(chunksText("Check"));
    check->setStatusTip(chunksText("Check selected entries"));
    QAction* uncheck = menu.addAction(chunksText("Uncheck"));
    uncheck->setStatusTip(chunksText("Uncheck selected entries"));
    connect(check, &QAction::triggered, this, &AlignChunksDialog::onContextCheck);
    connect(uncheck, &QAction::triggered, this, &AlignChunksDialog::onContextUncheck);
    menu.exec(chunkTree->viewport()->mapToGlobal(position));
}

void AlignChunksDialog::onContextCheck() {
    for (QTreeWidgetItem* selected : chunkTree->selectedItems())
        selected->setCheckState(0, Qt::Checked);
}

void AlignChunksDialog::onContextUncheck() {
    for (QTreeWidgetItem* selected : chunkTree->selectedItems())
        if (!task || itemKey(selected) != task->reference)
            selected->setCheckState(0, Qt::Unchecked);
}

void AlignChunksDialog::accept() {
    if (!task) {
        QDialog::reject();
        return;
    }
    std::set<std::int32_t> keys;
    for (int i = 0; i < chunkTree->topLevelItemCount(); ++i)
        if (chunkTree->topLevelItem(i)->checkState(0) == Qt::Checked)
            keys.insert(itemKey(chunkTree->topLevelItem(i)));
    if (keys.size() < 2) {
        ::showWarning(this, chunksText("Please select at least 2 chunks for alignment"));
        return;
    }
    task->chunks = keys;
    task->align_method = currentValue(methodCombo, 0);
    // An accuracy the combo box does not offer stays: 0 would be no matching scale at all.
    task->match_downscale = currentValue(accuracyCombo, task->match_downscale);
    task->match_point_limit = readInt(pointLimitEdit->text());
    task->match_filter_mask = filterMaskCheck->isChecked();
    task->fit_scale = !fixScaleCheck->isChecked();
    task->match_select_pairs = preselectCheck->isChecked();
    QDialog::accept();
}

namespace align_chunks_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> edited{
        "align_method", "match_downscale", "match_point_limit", "match_filter_mask", "match_select_pairs",
        "fit_scale",    "chunks"};
    if (!workspace)
        return false;
    TaskAlignChunks task;
    applyDialogValues(task, values, edited);
    task.reference = values.value(QStringLiteral("reference"), -1).toInt();
    AlignChunksDialog dialog(parent);
    dialog.workspace = workspace.get();
    dialog.task = &task;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    values.insert(QStringLiteral("reference"), task.reference);
    if (!accepted)
        return false;
    values.insert(dialogValues(task, edited));
    return true;
}

}  // namespace align_chunks_dialog
