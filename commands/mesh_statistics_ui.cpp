#include "commands/mesh_statistics_ui.h"

#include <algorithm>
#include <iostream>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"

namespace mesh_statistics_ui {

QString text(const char* source) {
    return QCoreApplication::translate("MeshStatisticsDialog", source);
}

std::shared_ptr<MeshModel> activeMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

}  // namespace mesh_statistics_ui

bool UIMeshStatistics::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return mesh_statistics_ui::activeMesh(chunk) != nullptr;
}

bool UIMeshStatistics::showStatistics(const std::shared_ptr<Chunk>& chunk) {
    UIMeshStatistics statistics;
    statistics.setMesh(mesh_statistics_ui::activeMesh(chunk).get());
    return uiServices().runGuarded([&statistics] { return statistics.run(); });
}

bool UIMeshStatistics::run() {
    if (!isValid())
        return false;
    UiServices& ui = uiServices();
    if (!ui.runWithProgress(
            [this](ProgressCallback* progress) { return CmdMeshStatistics::run(progress); })) {
        ui.showWarning(ui_services::errorsText("Can't accumulate mesh statistics"));
        return false;
    }
    MeshStatisticsDialog dialog(*this, nullptr);
    ui.execWidgetDialog(dialog);
    return true;
}

MeshStatisticsDialog::MeshStatisticsDialog(CmdMeshStatistics& statistics, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), statistics_(statistics) {
    using mesh_statistics_ui::text;
    setObjectName("MeshStatisticsDialog");
    tree_ = new QTreeWidget(this);
    tree_->setHeaderLabels({text("Property"), text("Value")});
    tree_->setRootIsDecorated(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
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
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, label);
    item->setText(1, QString::number(value));
}

void MeshStatisticsDialog::updateStatistics() {
    using mesh_statistics_ui::text;
    const CmdMeshStatistics& s = statistics_;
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
    tree_->resizeColumnToContents(0);
    // Tall enough for every row (and the spacing the style adds): the twelve counts are read
    // together, not scrolled through.
    tree_->setMinimumHeight(tree_->header()->sizeHint().height() + 2 * tree_->frameWidth() +
                            tree_->sizeHintForRow(0) * (tree_->topLevelItemCount() + 1));
    const std::vector<uint8_t>& mask = s.flags();
    fixButton_->setEnabled(std::any_of(mask.begin(), mask.end(), [](uint8_t b) { return b != 0; }));
}

void MeshStatisticsDialog::onFixTopology() {
    const std::vector<uint8_t>& mask = statistics_.flags();
    const auto marked =
        static_cast<uint64_t>(std::count_if(mask.begin(), mask.end(), [](uint8_t b) { return b != 0; }));
    MeshModel* model = statistics_.mesh();
    if (model && marked > 0 && mask.size() == model->mesh().faces.size()) {
        auto command = std::make_shared<MeshModelCmd>(model);
        command->removeFaces(mask, false);
        model->execute(command);
        std::cout << "total " << marked << " faces removed" << std::endl;
    }
    // A cancel or failure of the recount stays in this slot: shown, and the dialog keeps what the
    // record holds.
    UiServices& ui = uiServices();
    ui.runGuarded([&] {
        return ui.runWithProgress([this](ProgressCallback* progress) { return statistics_.run(progress); });
    });
    updateStatistics();
}
