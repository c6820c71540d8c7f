/*
 * Edits how camera masks are exported: the file type, the file-name template, and the cameras and
 * frames covered. The file type travels through a borrowed task, while the template travels
 * through the dialog's own string. The namespace's exec sets both from the value map before the
 * dialog is shown, accept updates both, and a second callback writes them back to the map.
 */
#include "gui/dialogs/export/export_masks_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>

#include "document/chunk.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

namespace {

constexpr char kExportMasksContext[] = "ExportMasksDialog";

QString exportMasksText(const char* source) {
    return QCoreApplication::translate(kExportMasksContext, source);
}

}  // namespace

ExportMasksDialog::ExportMasksDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      comboType(new QComboBox(this)),
      editTemplate(new QLineEdit(this)) {
    setObjectName(QString::fromLatin1(kExportMasksContext));
    setWindowTitle(exportMasksText("Export Masks"));
    comboType->setObjectName(QStringLiteral("comboType"));
    editTemplate->setObjectName(QStringLiteral("editTemplate"));
    // The numbers are the codes kept in the task's file_type; showEvent and accept exchange these
    // codes, not the texts, with the combo.
    processing_dialogs::addItems(comboType, kExportMasksContext,
                                 {{"Single channel mask image", 0}, {"Image with alpha channel", 1}});

    auto* parameters = new QGroupBox(exportMasksText("Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(parameters);
    grid->addWidget(new QLabel(exportMasksText("File type:"), parameters), 0, 0);
    grid->addWidget(comboType, 0, 1);
    grid->addWidget(new QLabel(exportMasksText("Mask file names:"), parameters), 1, 0);
    grid->addWidget(editTemplate, 1, 1);

    auto* scope = new QGroupBox(this);
    applyButtons = std::make_unique<camera_scope_dialogs::MaskScopeButtons>(kExportMasksContext, scope);
    groupFrames = new FrameScopeGroup(kExportMasksContext, "gridLayout", this);

    camera_scope_dialogs::layOutScopeColumn(this, parameters, scope, groupFrames);
    // The signal fires when the button is checked and again when it is unchecked, so this one
    // connection also covers a switch to another scope.
    connect(applyButtons->current, &QRadioButton::toggled, this, &ExportMasksDialog::updateControls);
    connect(groupFrames->customRange, &QRadioButton::toggled, this, &ExportMasksDialog::updateControls);
    resize(352, 318);
}

ExportMasksDialog::~ExportMasksDialog() = default;

void ExportMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    applyButtons->reset(hasCurrentPhoto, hasSelection);
    // Set outside the task check because the template belongs to the dialog and is shown even
    // without a task.
    editTemplate->setText(QString::fromStdString(fileTemplate));
    if (task)
        processing_dialogs::selectValue(comboType, task->file_type);
    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    // Needed even if the reset changed no button, since toggled would then not have fired and the
    // template edit could be in the wrong state.
    updateControls();
}

void ExportMasksDialog::updateControls() {
    // Disabling keeps the text, so it is there again when the user goes back to another scope.
    editTemplate->setEnabled(!applyButtons->current->isChecked());
    groupFrames->updateControls();
}

void ExportMasksDialog::accept() {
    applyTo = applyButtons->checkedScope();
    fileTemplate = editTemplate->text().toStdString();
    if (task)
        task->file_type = processing_dialogs::currentValue(comboType, task->file_type);
    // Emptied first, since without a chunk nothing else would remove the frames of an earlier
    // accept.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace export_masks_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    TaskExportMasks task;
    // The type may arrive as a number or as numeric text, so "1" reads as 1; a missing key keeps
    // the task's own default.
    task.file_type = values.value(QStringLiteral("file_type"), task.file_type).toInt();
    return camera_scope_dialogs::execMaskScopeDialog<ExportMasksDialog>(
        parent, workspace, values,
        [&task, &values](ExportMasksDialog& dialog) {
            dialog.task = &task;
            // The task's path is just the default here: it is used if the map has no template.
            dialog.fileTemplate = values.value(QStringLiteral("template"), QString::fromStdString(task.path))
                                      .toString()
                                      .toStdString();
        },
        [&task, &values](ExportMasksDialog& dialog) {
            values.insert(QStringLiteral("file_type"), task.file_type);
            // Taken from the dialog because accept stores the edited template there and leaves
            // task.path alone.
            values.insert(QStringLiteral("template"), QString::fromStdString(dialog.fileTemplate));
        });
}

}  // namespace export_masks_dialog
