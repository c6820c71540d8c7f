#include "gui/dialogs/select_masked_points_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "tasks/task_select_masked_points.h"

namespace {

QString maskedText(const char* source) {
    return QCoreApplication::translate("SelectMaskedPointsDialog", source);
}

}  // namespace

SelectMaskedPointsDialog::SelectMaskedPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      softnessSlider(new QSlider(Qt::Horizontal, this)),
      softnessEdit(new QLineEdit(this)),
      cameraTree(new QTreeWidget(this)),
      enabledIcon_(QStringLiteral(":/images/icon16_photo_enabled.png")),
      disabledIcon_(QStringLiteral(":/images/icon16_photo_disabled.png")) {
    setObjectName(QStringLiteral("SelectMaskedPointsDialog"));
    setWindowTitle(maskedText("Select Masked Points"));
    auto* parameters = new QGroupBox(maskedText("Parameters"), this);
    auto* row = new QHBoxLayout(parameters);
    row->addWidget(new QLabel(maskedText("Edge softness:"), parameters));
    row->addWidget(softnessSlider, 5);
    row->addWidget(softnessEdit, 1);
    softnessSlider->setRange(0, 10);
    auto* cameras = new QGroupBox(maskedText("Cameras"), this);
    auto* cameraLayout = new QVBoxLayout(cameras);
    cameraTree->setColumnCount(1);
    cameraTree->header()->setVisible(false);
    cameraLayout->addWidget(cameraTree);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SelectMaskedPointsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(parameters);
    layout->addWidget(cameras);
    layout->addWidget(buttons);
    connect(softnessSlider, &QSlider::valueChanged, this, [this] { updateControls(); });
    resize(352, 400);
}

void SelectMaskedPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous() || !task)
        return;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (task->cameras.empty() && chunk)
        task->cameras = chunk->cameraKeys();
    if (frame) {
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera || !camera->photo())
                continue;
            const bool usable = camera->mask() && camera->base() && camera->base()->aligned();
            auto* item = new QTreeWidgetItem(cameraTree, {QString::fromStdString(camera->label())});
            item->setData(0, Qt::UserRole, camera->key());
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            const bool enabled = camera->base() && camera->base()->enabled();
            item->setIcon(0, enabled ? enabledIcon_ : disabledIcon_);
            item->setDisabled(!usable);
            item->setCheckState(0,
                                usable && task->cameras.count(camera->key()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    softnessSlider->setValue(int(task->softness));
    updateControls();
}

void SelectMaskedPointsDialog::updateControls() {
    softnessEdit->setText(QString::number(softnessSlider->value()));
}

void SelectMaskedPointsDialog::accept() {
    if (task) {
        task->softness = float(softnessSlider->value());
        task->cameras.clear();
        for (int i = 0; i < cameraTree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = cameraTree->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked)
                task->cameras.insert(item->data(0, Qt::UserRole).toInt());
        }
    }
    QDialog::accept();
}

namespace select_masked_points_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> edited{"softness", "cameras"};
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    TaskSelectMaskedPoints task;
    applyDialogValues(task, values, edited);
    SelectMaskedPointsDialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(dialogValues(task, edited));
    return true;
}

}  // namespace select_masked_points_dialog
