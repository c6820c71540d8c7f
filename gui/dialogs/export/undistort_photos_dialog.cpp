/*
 * Asks which photos to undistort, with which corrections and under what file names, and carries
 * the answers between a value map and the caller. The exec function at the end loads the map into
 * a local task and hands the dialog a pointer to it; showEvent then fills the widgets from the
 * task and the dialog's fields, and accept writes them back. The fields therefore have to be set
 * before the dialog is shown. Cancelling leaves the task as it was, since nothing is written to it
 * before accept.
 */
#include "gui/dialogs/export/undistort_photos_dialog.h"

#include <QCheckBox>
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

// Serves both as translation context and as the dialog's object name, so changing it affects the
// lookup of the texts as well as any search by name.
constexpr char kUndistortContext[] = "UndistortPhotosDialog";

QString undistortText(const char* source) {
    return QCoreApplication::translate(kUndistortContext, source);
}

QCheckBox* undistortCheck(const char* name, const char* source, QWidget* parent) {
    auto* check = new QCheckBox(undistortText(source), parent);
    check->setObjectName(QString::fromLatin1(name));
    return check;
}

}  // namespace

// Only builds and connects the widgets; their values come later, in showEvent, once the caller has
// set the fields.
UndistortPhotosDialog::UndistortPhotosDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kUndistortContext));
    setWindowTitle(undistortText("Undistort Photos"));
    auto* parameters = new QGroupBox(undistortText("Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    checkDistortions = undistortCheck("checkDistortions", "Correct distortions", parameters);
    checkFixPrincipalPoint = undistortCheck("checkFixPrincipalPoint", "Center principal point", parameters);
    checkSquarePixels = undistortCheck("checkSquarePixels", "Square pixels", parameters);
    editTemplate = new QLineEdit(parameters);
    editTemplate->setObjectName(QStringLiteral("editTemplate"));
    auto* label = new QLabel(undistortText("File names:"), parameters);
    label->setObjectName(QStringLiteral("label_2"));
    auto* grid = new QGridLayout(parameters);
    grid->addWidget(checkDistortions, 0, 0, 1, 3);
    grid->addWidget(checkFixPrincipalPoint, 1, 0, 1, 3);
    grid->addWidget(checkSquarePixels, 2, 0, 1, 3);
    grid->addWidget(label, 3, 0);
    grid->addWidget(editTemplate, 3, 1, 1, 2);

    auto* scope = new QGroupBox(this);
    applyButtons = std::make_unique<camera_scope_dialogs::MaskScopeButtons>(kUndistortContext, scope);
    scope->setObjectName(QStringLiteral("groupBox_3"));
    groupFrames = new FrameScopeGroup(kUndistortContext, "gridLayout", this);

    camera_scope_dialogs::layOutScopeColumn(this, parameters, scope, groupFrames);
    // Both radio buttons decide what else can be edited, so either one changing runs
    // updateControls.
    connect(applyButtons->current, &QRadioButton::toggled, this, &UndistortPhotosDialog::updateControls);
    connect(groupFrames->customRange, &QRadioButton::toggled, this, &UndistortPhotosDialog::updateControls);
    resize(352, 361);
}

UndistortPhotosDialog::~UndistortPhotosDialog() = default;

// Spontaneous events come from the window system, for instance when a minimised window is
// restored. Filling the widgets again then would throw away what the user has entered, so only a
// show from the program does it.
void UndistortPhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    applyButtons->reset(hasCurrentPhoto, hasSelection);
    // The distortion is always removed: the box only says so.
    checkDistortions->setChecked(true);
    checkDistortions->setEnabled(false);
    // Without a task the two boxes keep their state, and accept likewise writes nothing back.
    if (task) {
        checkFixPrincipalPoint->setChecked(task->fix_principal_point);
        checkSquarePixels->setChecked(task->fix_pixel_aspect);
    }
    editTemplate->setText(QString::fromStdString(fileTemplate));
    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    // Called explicitly, because toggled isn't emitted when the reset leaves a button as it was.
    updateControls();
}

// The file name template is open for editing only when the scope goes beyond the current photo.
void UndistortPhotosDialog::updateControls() {
    editTemplate->setEnabled(!applyButtons->current->isChecked());
    groupFrames->updateControls();
}

void UndistortPhotosDialog::accept() {
    applyTo = applyButtons->checkedScope();
    if (task) {
        task->fix_principal_point = checkFixPrincipalPoint->isChecked();
        task->fix_pixel_aspect = checkSquarePixels->isChecked();
    }
    fileTemplate = editTemplate->text().toStdString();
    // Cleared first, so that frames from an earlier accept don't remain when there is no chunk.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    // Comes last, since it ends the modal loop and the caller may read the fields from then on.
    QDialog::accept();
}

namespace undistort_photos_dialog {

// The task lives on this stack frame and the dialog only points to it, which holds because the
// modal call returns before the task goes away. A key missing from values falls back to the task's
// own default.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    TaskUndistortPhotos task;
    task.fix_principal_point =
        values.value(QStringLiteral("fix_principal_point"), task.fix_principal_point).toBool();
    task.fix_pixel_aspect = values.value(QStringLiteral("fix_pixel_aspect"), task.fix_pixel_aspect).toBool();
    return camera_scope_dialogs::execMaskScopeDialog<UndistortPhotosDialog>(
        parent, workspace, values,
        [&task, &values](UndistortPhotosDialog& dialog) {
            // The first callback prepares the dialog; the second puts the results back under the
            // keys they were read from, so a later call with the same map starts from them.
            dialog.task = &task;
            dialog.fileTemplate = values.value(QStringLiteral("template"), QString::fromStdString(task.path))
                                      .toString()
                                      .toStdString();
        },
        [&task, &values](UndistortPhotosDialog& dialog) {
            values.insert(QStringLiteral("fix_principal_point"), task.fix_principal_point);
            values.insert(QStringLiteral("fix_pixel_aspect"), task.fix_pixel_aspect);
            values.insert(QStringLiteral("template"), QString::fromStdString(dialog.fileTemplate));
        });
}

}  // namespace undistort_photos_dialog
