/*
 * Lists the counts of a mesh statistics record in a two-column table and lets the user start the
 * record's topology fix. The record is held by reference and shared with the caller, so a fix made
 * here changes the caller's record too. The constructor and the fix both end in the same refill,
 * which rebuilds the rows and then decides whether the fix button is usable.
 */
#include "gui/dialogs/mesh_statistics_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/mesh_statistics_ui.h"

namespace mesh_statistics_dialog {

QString text(const char* source) {
    return QCoreApplication::translate("MeshStatisticsDialog", source);
}

}  // namespace mesh_statistics_dialog

MeshStatisticsDialog::MeshStatisticsDialog(UIMeshStatistics& statistics, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), statistics_(statistics) {
    using mesh_statistics_dialog::text;
    setObjectName("MeshStatisticsDialog");
    tree_ = new QTreeWidget(this);
    tree_->setHeaderLabels({text("Property"), text("Value")});
    tree_->setRootIsDecorated(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role adds the button without tying it to accept or reject, so a click leaves the
    // dialog open to show the new counts.
    fixButton_ = buttons->addButton(text("Fix Topology"), QDialogButtonBox::ActionRole);
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    layout->addWidget(buttons);
    setWindowTitle(text("Mesh Statistics"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(fixButton_, &QPushButton::clicked, this, [this] { onFixTopology(); });
    updateStatistics();
}

void MeshStatisticsDialog::addRow(const QString& label, uint64_t value) {
    // Creating the item with the tree as parent appends it and hands over its ownership, so the
    // order of the calls is the order of the rows.
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, label);
    item->setText(1, QString::number(value));
}

void MeshStatisticsDialog::updateStatistics() {
    using mesh_statistics_dialog::text;
    const CmdMeshStatistics& s = statistics_;
    // Deletes the old items first; otherwise a refill would add twelve more rows below them.
    tree_->clear();
    addRow(text("Total faces"), s.totalFaces);
    addRow(text("Total vertices"), s.totalVertices);
    addRow(text("Out of range indices"), s.outOfRangeIndices);
    addRow(text("Free vertices"), s.freeVertices);
    addRow(text("Similar vertices"), s.similarVertices);
    addRow(text("Duplicate faces"), s.duplicateFaces);
    addRow(text("Zero faces"), s.zeroFaces);
    addRow(text("Degenerated faces"), s.degeneratedFaces);
    addRow(text("Open edges"), s.openEdges);
    addRow(text("Multiple edges"), s.multipleEdges);
    addRow(text("Flipped normals"), s.flippedNormals);
    addRow(text("Connected components"), s.connectedComponents);
    // The rows must be in by now, since the column width and the row height below are measured
    // from them. Twelve rows reserve the height of thirteen.
    tree_->resizeColumnToContents(0);
    // Tall enough for every row (and the spacing the style adds): the twelve counts are read
    // together, not scrolled through.
    tree_->setMinimumHeight(tree_->header()->sizeHint().height() + 2 * tree_->frameWidth() +
                            tree_->sizeHintForRow(0) * (tree_->topLevelItemCount() + 1));
    // Asked again on each refill, so the button goes grey once a fix leaves no marked face.
    fixButton_->setEnabled(statistics_.hasMarkedFaces());
}

void MeshStatisticsDialog::onFixTopology() {
    statistics_.fixTopology();
    updateStatistics();
}
