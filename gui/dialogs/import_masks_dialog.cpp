/*
 * Shows a form for importing masks and carries the choices between a values map, a task and the
 * widgets. The exec function at the end builds the task and lends it to the dialog, showing the
 * dialog loads the widgets from it, and accepting writes them back along with the scope and
 * frames. In between, widget signals keep the enabled states and the two tolerance controls in
 * step. The task and chunk pointers may be null, and the parts that depend on them are then
 * skipped.
 */
#include "gui/dialogs/import_masks_dialog.h"

#include <algorithm>

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSlider>

#include "document/chunk.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

using namespace processing_dialogs;

namespace {

constexpr char kImportMasksContext[] = "ImportMasksDialog";

// These numbers are the combo's item values and also what the task and the "method" entry hold, so
// renumbering them changes the meaning of values passed in.
enum Method { FromAlpha = 0, FromFile = 1, FromBackground = 2, FromModel = 3 };

QString importMasksText(const char* source) {
    return QCoreApplication::translate(kImportMasksContext, source);
}

QLabel* importMasksLabel(const char* name, const char* source, QWidget* parent) {
    auto* widget = new QLabel(importMasksText(source), parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

ImportMasksDialog::ImportMasksDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      comboSource(new QComboBox(this)),
      editTemplate(new QLineEdit(this)),
      sliderTolerance(new QSlider(Qt::Horizontal, this)),
      editTolerance(new QLineEdit(this)) {
    setObjectName(QString::fromLatin1(kImportMasksContext));
    setWindowTitle(importMasksText("Import Masks"));
    comboSource->setObjectName(QStringLiteral("comboSource"));
    editTemplate->setObjectName(QStringLiteral("editTemplate"));
    sliderTolerance->setObjectName(QStringLiteral("sliderTolerance"));
    editTolerance->setObjectName(QStringLiteral("editTolerance"));
    sliderTolerance->setRange(0, 255);
    editTolerance->setFixedWidth(40);
    addItems(comboSource, kImportMasksContext,
             {{"From Alpha", FromAlpha},
              {"From File", FromFile},
              {"From Background", FromBackground},
              {"From Model", FromModel}});

    auto* parameters = new QGroupBox(importMasksText("Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(parameters);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    grid->addWidget(importMasksLabel("label_3", "Method:", parameters), 0, 0);
    grid->addWidget(comboSource, 0, 1, 1, 2);
    grid->addWidget(importMasksLabel("label_2", "Mask file names:", parameters), 1, 0);
    grid->addWidget(editTemplate, 1, 1, 1, 2);
    grid->addWidget(importMasksLabel("label_4", "Tolerance:", parameters), 2, 0);
    grid->addWidget(sliderTolerance, 2, 1);
    grid->addWidget(editTolerance, 2, 2);

    auto* scope = new QGroupBox(this);
    applyButtons = std::make_unique<camera_scope_dialogs::MaskScopeButtons>(kImportMasksContext, scope);
    groupFrames = new FrameScopeGroup(kImportMasksContext, "gridLayout", this);

    camera_scope_dialogs::layOutScopeColumn(this, parameters, scope, groupFrames);

    // textEdited fires for typing but not for setText, so updateToleranceText can write the field
    // without being answered by updateTolerancePosition.
    connect(editTolerance, &QLineEdit::textEdited, this, &ImportMasksDialog::updateTolerancePosition);
    connect(sliderTolerance, &QSlider::valueChanged, this, &ImportMasksDialog::updateToleranceText);
    // Connected after the combo is filled and the scope buttons exist. Adding the first item
    // changes the index, and updateControls would then dereference a null applyButtons.
    connect(comboSource, &QComboBox::currentIndexChanged, this, &ImportMasksDialog::updateControls);
    connect(applyButtons->current, &QRadioButton::toggled, this, &ImportMasksDialog::updateControls);
    connect(groupFrames->customRange, &QRadioButton::toggled, this, &ImportMasksDialog::updateControls);
    resize(352, 344);
}

// Defined here because the header only forward-declares MaskScopeButtons, and the unique_ptr needs
// the full type to delete it.
ImportMasksDialog::~ImportMasksDialog() = default;

void ImportMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window system sends spontaneous show events, for example on restoring a minimized
    // window. Reloading then would discard what the user has entered.
    if (event->spontaneous())
        return;
    applyButtons->reset(hasCurrentPhoto, hasSelection);
    editTemplate->setText(QString::fromStdString(fileTemplate));
    if (task) {
        const QSignalBlocker quiet(sliderTolerance);
        selectValue(comboSource, task->method);
        sliderTolerance->setValue(task->tolerance);
        // Read back from the slider, which limits itself to its range: a task tolerance of 300
        // shows as 255. The blocked signal would otherwise have set this text.
        editTolerance->setText(QString::number(sliderTolerance->value()));
    }
    if (chunk)
        groupFrames->reset(*chunk);
    resizeToContents(this);
    // Called outright because widgets set to the value they already have emit no signal.
    updateControls();
}

void ImportMasksDialog::updateControls() {
    const int method = currentValue(comboSource, FromAlpha);
    const bool fromFiles = method == FromFile || method == FromBackground;
    // With FromFile and the current photo checked the template is off. With FromBackground and
    // another scope, both the template and the tolerance are on.
    editTemplate->setEnabled(fromFiles && !applyButtons->current->isChecked());
    sliderTolerance->setEnabled(method == FromBackground);
    editTolerance->setEnabled(method == FromBackground);
    groupFrames->updateControls();
}

void ImportMasksDialog::updateToleranceText() {
    editTolerance->setText(QString::number(sliderTolerance->value()));
}

void ImportMasksDialog::updateTolerancePosition() {
    const int value = std::clamp(readInt(editTolerance->text()), 0, 255);
    // Without the blocker, typing 300 would move the slider to 255 and updateToleranceText would
    // replace the text under the cursor.
    const QSignalBlocker quiet(sliderTolerance);
    sliderTolerance->setValue(value);
}

void ImportMasksDialog::accept() {
    applyTo = applyButtons->checkedScope();
    fileTemplate = editTemplate->text().toStdString();
    if (task) {
        task->method = currentValue(comboSource, task->method);
        task->tolerance = sliderTolerance->value();
    }
    // Cleared first, so that accepting without a chunk leaves no frames from an earlier run.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace import_masks_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // Keys absent from the map fall back to the task's own defaults. Both lambdas hold the task by
    // reference, so it has to outlive the dialog.
    TaskImportMasks task;
    task.method = values.value(QStringLiteral("method"), task.method).toInt();
    task.tolerance = values.value(QStringLiteral("tolerance"), task.tolerance).toInt();
    return camera_scope_dialogs::execMaskScopeDialog<ImportMasksDialog>(
        parent, workspace, values,
        [&task, &values](ImportMasksDialog& dialog) {
            // Needed before the dialog is shown, because showEvent copies the task and the
            // template into the widgets.
            dialog.task = &task;
            dialog.fileTemplate =
                values.value(QStringLiteral("template"), QStringLiteral("{filename}_mask.png"))
                    .toString()
                    .toStdString();
        },
        [&task, &values](ImportMasksDialog& dialog) {
            values.insert(QStringLiteral("method"), task.method);
            values.insert(QStringLiteral("tolerance"), task.tolerance);
            values.insert(QStringLiteral("template"), QString::fromStdString(dialog.fileTemplate));
        });
}

}  // namespace import_masks_dialog
