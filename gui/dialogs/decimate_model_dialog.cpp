#include "gui/dialogs/decimate_model_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/message_boxes.h"
#include "tasks/task_decimate_model.h"

namespace {

// Below this many faces a decimated model keeps little of its shape: the user is asked first.
constexpr qlonglong kFewFaces = 1000;

QString decimateText(const char* source) {
    return QCoreApplication::translate("DecimateModelDialog", source);
}

}  // namespace

DecimateModelDialog::DecimateModelDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      sourceEdit(new QLineEdit(this)),
      targetEdit(new QLineEdit(this)),
      framesGroup(new FramesGroup("DecimateModelDialog", this)) {
    setObjectName(QStringLiteral("DecimateModelDialog"));
    setWindowTitle(decimateText("Decimate Mesh"));
    auto* group = new QGroupBox(decimateText("Parameters"), this);
    QGridLayout* grid = processing_dialogs::twoColumnGrid(group);
    grid->addWidget(new QLabel(decimateText("Source face count:"), group), 0, 0);
    grid->addWidget(sourceEdit, 0, 1);
    grid->addWidget(new QLabel(decimateText("Target face count:"), group), 1, 0);
    grid->addWidget(targetEdit, 1, 1);
    sourceEdit->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &DecimateModelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(framesGroup);
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    connect(framesGroup->customRange, &QRadioButton::toggled, this,
            [this] { framesGroup->updateControls(); });
    resize(352, 200);
}

void DecimateModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    std::size_t faces = 0;
    if (chunk)
        if (const std::shared_ptr<Frame> frame = chunk->frame())
            if (const std::shared_ptr<MeshModel> model = frame->model())
                faces = model->mesh().faces.size();
    sourceEdit->setText(QString::number(qulonglong(faces)));
    // A target that is not below the mesh's own count would decimate nothing: half the mesh is
    // proposed instead (a remembered smaller target stays).
    if (task)
        targetEdit->setText(
            QString::number(qlonglong(faces > 0 && task->target_face_count >= std::int64_t(faces)
                                          ? std::int64_t((faces + 1) / 2)
                                          : std::int64_t(task->target_face_count))));
    if (chunk)
        framesGroup->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    framesGroup->updateControls();
}

void DecimateModelDialog::accept() {
    bool number = false;
    const qlonglong target = targetEdit->text().trimmed().toLongLong(&number);
    // Text that is no number would read as 0 and decimate the mesh to nothing.
    if (!number) {
        ::showWarning(this, decimateText("Target face count must be a whole number"));
        return;
    }
    // No face left is no model; the decimated mesh replaces the model, so Undo cannot bring it back.
    if (target < 1) {
        ::showWarning(this, decimateText("Target face count must be at least 1"));
        return;
    }
    const qlonglong source = sourceEdit->text().toLongLong();
    // A target the model does not exceed decimates nothing; said here rather than passed off as
    // done. With several frames another frame's model may have more faces.
    if (source > 0 && target > source && (!chunk || chunk->frameCount() <= 1)) {
        ::showWarning(this, decimateText("The model has %1 faces, fewer than the target of %2: decimating "
                                         "leaves it as it is")
                                .arg(source)
                                .arg(target));
        return;
    }
    if (target < kFewFaces && target < source &&
        ::askQuestion(this,
                      decimateText("Decimating %1 faces to %2 leaves little of the model, and it can't be "
                                   "undone. Continue?")
                          .arg(source)
                          .arg(target),
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (task)
        task->target_face_count = target;
    frames = chunk ? framesGroup->selection(*chunk) : std::set<std::uint64_t>{};
    QDialog::accept();
}

namespace decimate_model_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> edited{"target_face_count"};
    return processing_dialogs::execFramesTaskDialog<TaskDecimateModel, DecimateModelDialog>(parent, workspace,
                                                                                            values, edited);
}

}  // namespace decimate_model_dialog
