/*
 * Edits which of three images a depth export writes, the file-name template of each, and the
 * cameras and frames covered. The namespace's exec fills a local task from the value map and gives
 * a shared helper two callbacks: one lends that task to the dialog, the other copies it back to
 * the map. In between, showEvent loads the widgets from the task and accept stores them into it,
 * so the dialog class itself works without the map.
 */
#include "gui/dialogs/export/export_depth_dialog.h"

#include <tuple>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QToolButton>

#include "document/chunk.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/file_dialogs.h"

namespace {

constexpr char kExportDepthContext[] = "ExportDepthDialog";

QString exportDepthText(const char* source) {
    return QCoreApplication::translate(kExportDepthContext, source);
}

// Returns the widget with its concrete type, so a new expression can be named and assigned to a
// typed member in one step.
template <class Widget>
Widget* depthNamed(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QToolButton* depthBrowseButton(const char* name, QWidget* parent) {
    auto* button = depthNamed(new QToolButton(parent), name);
    button->setText(QStringLiteral("..."));
    button->setIcon(QIcon(QStringLiteral(":/images/icon16_folder.png")));
    return button;
}

}  // namespace

ExportDepthDialog::ExportDepthDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kExportDepthContext));
    setWindowTitle(exportDepthText("Export Depth"));
    auto* parameters = new QGroupBox(exportDepthText("Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    checkExportDiffuse =
        depthNamed(new QCheckBox(exportDepthText("Diffuse map"), parameters), "checkExportDiffuse");
    checkExportDepth =
        depthNamed(new QCheckBox(exportDepthText("Depth map"), parameters), "checkExportDepth");
    checkExportNormals =
        depthNamed(new QCheckBox(exportDepthText("Normal map"), parameters), "checkExportNormals");
    editPathDiffuse = depthNamed(new QLineEdit(parameters), "editPathDiffuse");
    editPathDepth = depthNamed(new QLineEdit(parameters), "editPathDepth");
    editPathNormals = depthNamed(new QLineEdit(parameters), "editPathNormals");
    buttonBrowseDiffuse = depthBrowseButton("buttonBrowseDiffuse", parameters);
    buttonBrowseDepth = depthBrowseButton("buttonBrowseDepth", parameters);
    buttonBrowseNormals = depthBrowseButton("buttonBrowseNormals", parameters);
    auto* grid = new QGridLayout(parameters);
    // Each row ties a check box to the edit and button it governs. The row number advances in the
    // last addWidget of a pass, so the diffuse widgets share grid row 0, depth row 1 and normals
    // row 2.
    const struct {
        QCheckBox* check;
        QLineEdit* edit;
        QToolButton* browse;
    } rows[] = {{checkExportDiffuse, editPathDiffuse, buttonBrowseDiffuse},
                {checkExportDepth, editPathDepth, buttonBrowseDepth},
                {checkExportNormals, editPathNormals, buttonBrowseNormals}};
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(r.check, row, 0);
        grid->addWidget(r.edit, row, 1);
        grid->addWidget(r.browse, row++, 2);
        // The slot uses groupFrames, which is created further down; a check box toggled between
        // here and there would run it too early.
        connect(r.check, &QCheckBox::toggled, this, &ExportDepthDialog::updateControls);
        // The handler runs long after this loop, when the local table is gone, so it captures a
        // copy of the edit pointer and not the loop reference.
        QLineEdit* edit = r.edit;
        connect(r.browse, &QToolButton::clicked, this, [this, edit] { browseInto(edit); });
    }

    auto* scope = new QGroupBox(this);
    applyButtons = std::make_unique<camera_scope_dialogs::MaskScopeButtons>(kExportDepthContext, scope);
    groupFrames = new FrameScopeGroup(kExportDepthContext, "gridLayout", this);

    camera_scope_dialogs::layOutScopeColumn(this, parameters, scope, groupFrames);
    connect(applyButtons->current, &QRadioButton::toggled, this, &ExportDepthDialog::updateControls);
    connect(groupFrames->customRange, &QRadioButton::toggled, this, &ExportDepthDialog::updateControls);
    resize(352, 350);
}

// Defined here because destroying the unique_ptr needs the complete MaskScopeButtons type, which
// the header only declares.
ExportDepthDialog::~ExportDepthDialog() = default;

void ExportDepthDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without this check, restoring a minimised window would overwrite templates typed since the
    // dialog opened.
    if (event->spontaneous())
        return;
    applyButtons->reset(hasCurrentPhoto, hasSelection);
    // Without a task the check boxes and edits stay as constructed, and accept skips them in the
    // same way.
    if (task) {
        checkExportDiffuse->setChecked(task->export_diffuse);
        checkExportDepth->setChecked(task->export_depth);
        checkExportNormals->setChecked(task->export_normals);
        editPathDiffuse->setText(QString::fromStdString(task->path_diffuse));
        editPathDepth->setText(QString::fromStdString(task->path_depth));
        editPathNormals->setText(QString::fromStdString(task->path_normals));
    }
    if (chunk)
        groupFrames->reset(*chunk);
    // Runs after the texts and frame controls are filled, so the size is worked out from the final
    // contents.
    processing_dialogs::resizeToContents(this);
    // The explicit call is needed because toggled fires only on a change: if export_normals is
    // false, the fresh check box is already unchecked, no signal comes, and its edit would stay
    // enabled.
    updateControls();
}

void ExportDepthDialog::updateControls() {
    // The three tuples have one common type, which lets the braced list be iterated directly. They
    // hold copies of the pointers, so the calls act on the real widgets.
    for (const auto& [check, edit, browse] :
         {std::tuple{checkExportDiffuse, editPathDiffuse, buttonBrowseDiffuse},
          std::tuple{checkExportDepth, editPathDepth, buttonBrowseDepth},
          std::tuple{checkExportNormals, editPathNormals, buttonBrowseNormals}}) {
        edit->setEnabled(check->isChecked());
        browse->setEnabled(check->isChecked());
    }
    groupFrames->updateControls();
}

// Puts the chosen path into the edit unchanged, unlike the matches dialog, which first makes it
// relative to the export file's folder.
void ExportDepthDialog::browseInto(QLineEdit* edit) {
    // The export asks about all of its files at once, when it runs.
    const QString path = chooseSaveFile(
        this, QString(), QString(), QStringLiteral("PNG Images (*.png);;JPEG Images (*.jpg);;All Files (*)"),
        nullptr, {}, dialog_paths::SaveNaming::ExtensionWhenBare, false);
    if (!path.isEmpty())
        edit->setText(path);
}

void ExportDepthDialog::accept() {
    if (task) {
        task->export_diffuse = checkExportDiffuse->isChecked();
        task->export_depth = checkExportDepth->isChecked();
        task->export_normals = checkExportNormals->isChecked();
        task->path_diffuse = editPathDiffuse->text().toStdString();
        task->path_depth = editPathDepth->text().toStdString();
        task->path_normals = editPathNormals->text().toStdString();
    }
    applyTo = applyButtons->checkedScope();
    // Cleared first so that without a chunk the result is an empty set and not the frames of an
    // earlier accept.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace export_depth_dialog {

// The task lives on this stack frame and is only lent to the dialog, so it has to outlast the
// helper call that runs it.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    TaskExportDepth task;
    // The field's present value serves as the default, so a key absent from the map keeps what the
    // task was constructed with.
    const auto flag = [&values](const char* key, bool& field) {
        field = values.value(QLatin1String(key), field).toBool();
    };
    // Works like flag, with the UTF-8 std::string converted to QString for the lookup and back
    // again afterwards.
    const auto text = [&values](const char* key, std::string& field) {
        field = values.value(QLatin1String(key), QString::fromStdString(field)).toString().toStdString();
    };
    flag("export_diffuse", task.export_diffuse);
    flag("export_depth", task.export_depth);
    flag("export_normals", task.export_normals);
    text("path_diffuse", task.path_diffuse);
    text("path_depth", task.path_depth);
    text("path_normals", task.path_normals);
    // Both callbacks capture locals by reference, so they must run before this call returns. The
    // first has to come before the dialog is shown, since showEvent reads the task pointer.
    return camera_scope_dialogs::execMaskScopeDialog<ExportDepthDialog>(
        parent, workspace, values, [&task](ExportDepthDialog& dialog) { dialog.task = &task; },
        [&task, &values](ExportDepthDialog&) {
            // By now accept has stored the widgets in the task, so the values are taken from there
            // and not from the dialog. Templates of unchecked images are written too.
            values.insert(QStringLiteral("export_diffuse"), task.export_diffuse);
            values.insert(QStringLiteral("export_depth"), task.export_depth);
            values.insert(QStringLiteral("export_normals"), task.export_normals);
            values.insert(QStringLiteral("path_diffuse"), QString::fromStdString(task.path_diffuse));
            values.insert(QStringLiteral("path_depth"), QString::fromStdString(task.path_depth));
            values.insert(QStringLiteral("path_normals"), QString::fromStdString(task.path_normals));
        });
}

}  // namespace export_depth_dialog
