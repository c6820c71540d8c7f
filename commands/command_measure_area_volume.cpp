// The measure area and volume command and its dialog.
#include <iostream>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "commands/command_kinds.h"
#include "commands/mesh_metrics_dialog.h"
#include "commands/ui_services.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"

namespace measure_area_volume {

std::shared_ptr<MeshModel> measurableMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk || !chunk->frameBase()->transform().scaleSet)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

}  // namespace measure_area_volume

bool CommandMeasureAreaVolume::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return measure_area_volume::measurableMesh(chunk) != nullptr;
}

bool CommandMeasureAreaVolume::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<MeshModel> model = measure_area_volume::measurableMesh(chunk);
    if (!model)
        return false;
    CmdMeshMetrics metrics;
    metrics.setMesh(model.get());
    UiServices& ui = uiServices();
    if (!ui.runWithProgress([&metrics](ProgressCallback* progress) { return metrics.run(progress); })) {
        ui.showWarning(ui_services::errorsText("Can't perform measurement"));
        return false;
    }
    std::cout << "Area: " << metrics.area << std::endl;
    std::cout << "Volume: " << metrics.volume << std::endl;
    MeshMetricsDialog dialog(metrics, nullptr);
    ui.execWidgetDialog(dialog);
    return true;
}

MeshMetricsDialog::MeshMetricsDialog(const CmdMeshMetrics& metrics, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("MeshMetricsDialog", source);
    };
    setObjectName("MeshMetricsDialog");
    areaEdit_ = new QLineEdit(this);
    volumeEdit_ = new QLineEdit(this);
    areaEdit_->setReadOnly(true);
    volumeEdit_->setReadOnly(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setCenterButtons(true);
    auto* layout = new QFormLayout(this);
    layout->addRow(text("Area, m^2:"), areaEdit_);
    layout->addRow(text("Volume, m^3:"), volumeEdit_);
    layout->addRow(buttons);
    setWindowTitle(text("Measure Area and Volume"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    areaEdit_->setText(QString::number(metrics.area, 'g', 6));
    volumeEdit_->setText(QString::number(metrics.volume, 'g', 6));
}
