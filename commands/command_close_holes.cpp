// The close holes command and its dialog.
#include <algorithm>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QVBoxLayout>

#include "commands/close_holes_dialog.h"
#include "commands/command_kinds.h"
#include "commands/ui_services.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_model_cmd.h"
#include "processing/mesh/fix_mesh.h"

namespace close_holes_command {

constexpr const char* kLevelKey = "main/close_holes_level";

std::shared_ptr<MeshModel> activeMesh(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = chunk->frame();
    return frame ? frame->model() : nullptr;
}

// A member of a tool run on the progress worker, bound to the tool.
bool runMemberWithProgress(CmdFixMesh& tool, bool (CmdFixMesh::*member)(ProgressCallback*)) {
    return uiServices().runWithProgress([&](ProgressCallback* progress) { return (tool.*member)(progress); });
}

bool runMemberWithProgress(CmdCloseHoles& tool, bool (CmdCloseHoles::*member)(ProgressCallback*)) {
    return uiServices().runWithProgress([&](ProgressCallback* progress) { return (tool.*member)(progress); });
}

}  // namespace close_holes_command

bool CommandCloseHoles::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return close_holes_command::activeMesh(chunk) != nullptr;
}

bool CommandCloseHoles::runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) {
    using close_holes_command::runMemberWithProgress;
    const std::shared_ptr<MeshModel> model = close_holes_command::activeMesh(chunk);
    if (!model)
        return false;
    UiServices& ui = uiServices();
    CmdFixMesh fix;
    fix.setMesh(model.get());
    if (!runMemberWithProgress(fix, &CmdFixMesh::run)) {
        ui.showWarning(ui_services::errorsText("Can't fix mesh"));
        return false;
    }
    fix.removeSelectedFaces();
    CmdCloseHoles holes;
    holes.setMesh(model.get());
    if (!runMemberWithProgress(holes, &CmdCloseHoles::run)) {
        ui.showWarning(ui_services::errorsText("Can't close holes"));
        return false;
    }
    ui.openMesh(model);
    CloseHolesDialog dialog(holes, nullptr);
    return ui.execWidgetDialog(dialog);
}

CloseHolesDialog::CloseHolesDialog(CmdCloseHoles& holes, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), holes_(holes) {
    const auto text = [](const char* source) {
        return QCoreApplication::translate("CloseHolesDialog", source);
    };
    setObjectName("CloseHolesDialog");
    setWindowTitle(text("Close Holes"));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 100);
    slider_->setMinimumWidth(200);
    valueLabel_ = new QLabel(this);
    valueLabel_->setMinimumWidth(valueLabel_->fontMetrics().horizontalAdvance("100 %"));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(text("Level:"), this));
    row->addWidget(slider_, 1);
    row->addWidget(valueLabel_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const int level = uiServices().settings().value(close_holes_command::kLevelKey, 30).toInt();
    slider_->setValue(std::clamp(level, 0, 100));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { preview(value); });
    preview(slider_->value());
}

CloseHolesDialog::~CloseHolesDialog() {
    // Closed without accept or reject (the dialog destroyed while open): the model as it was.
    revertPreview();
}

std::vector<MeshFace> CloseHolesDialog::facesAtLevel(int level) const {
    std::size_t largest = 0;
    for (const std::vector<HoleTriangle>& hole : holes_.holes())
        largest = std::max(largest, hole.size());
    std::vector<MeshFace> faces;
    if (largest == 0 || level <= 0)
        return faces;
    for (const std::vector<HoleTriangle>& hole : holes_.holes()) {
        // Integer form of hole.size() <= level % of largest.
        if (hole.empty() || hole.size() * 100 > largest * static_cast<std::size_t>(level))
            continue;
        for (const HoleTriangle& t : hole) {
            MeshFace face;
            std::copy(t.begin(), t.end(), face.vertices);
            faces.push_back(face);
        }
    }
    return faces;
}

void CloseHolesDialog::revertPreview() {
    if (!preview_)
        return;
    MeshModel* model = holes_.mesh();
    preview_->undo();
    preview_.reset();
    if (model)
        model->emitModified(MeshModel::GeometryChanged);
}

void CloseHolesDialog::preview(int level) {
    valueLabel_->setText(QString("%1 %").arg(level));
    revertPreview();
    MeshModel* model = holes_.mesh();
    const std::vector<MeshFace> faces = facesAtLevel(level);
    if (!model || faces.empty())
        return;
    auto command = std::make_shared<MeshModelCmd>(model);
    command->addFaces(faces);
    if (!command->redo())
        return;
    preview_ = command;
    model->emitModified(MeshModel::GeometryChanged);
}

void CloseHolesDialog::accept() {
    revertPreview();
    const int level = slider_->value();
    if (MeshModel* model = holes_.mesh()) {
        const std::vector<MeshFace> faces = facesAtLevel(level);
        if (!faces.empty())
            model->addFaces(faces);
    }
    uiServices().settings().setValue(close_holes_command::kLevelKey, level);
    QDialog::accept();
}

void CloseHolesDialog::reject() {
    revertPreview();
    QDialog::reject();
}
