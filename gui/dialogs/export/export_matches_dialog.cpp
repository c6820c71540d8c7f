/*
 * Edits the options of a matches export: what to write, the precision, and two extra files offered
 * for format 0 (BINGO) alone. The namespace's exec loads a local task from the value map,
 * showEvent copies it to the widgets, accept copies it back, and exec updates the map after OK.
 * Format and path only travel inward: the format decides the title and whether the BINGO group
 * shows, and the path is the base for making browsed files relative.
 */
#include "gui/dialogs/export/export_matches_dialog.h"

#include <filesystem>
#include <system_error>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/file_dialogs.h"

namespace {

constexpr char kExportMatchesContext[] = "ExportMatchesDialog";

QString exportMatchesText(const char* source) {
    return QCoreApplication::translate(kExportMatchesContext, source);
}

template <class Widget>
Widget* matchesNamed(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The object name is a fixed identifier and stays as given, while the source text goes through
// translation.
QCheckBox* matchesCheck(const char* name, const char* source, QWidget* parent) {
    return matchesNamed(new QCheckBox(exportMatchesText(source), parent), name);
}

QToolButton* matchesBrowseButton(const char* name, QWidget* parent) {
    auto* button = matchesNamed(new QToolButton(parent), name);
    button->setText(QStringLiteral("..."));
    button->setIcon(QIcon(QStringLiteral(":/images/icon16_open.png")));
    return button;
}

// The format's name after the title, by format code.
const char* matchesFormatName(int format) {
    switch (format) {
        case 0:
            return "BINGO";
        case 1:
            return "ORIMA";
        case 2:
            return "PATB";
        default:
            // A null result tells showEvent to leave the title without a suffix.
            return nullptr;
    }
}

}  // namespace

ExportMatchesDialog::ExportMatchesDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kExportMatchesContext));
    setWindowTitle(exportMatchesText("Export Matches"));
    groupGeneral = matchesNamed(new QGroupBox(exportMatchesText("Export Parameters"), this), "groupGeneral");
    checkExportPoints = matchesCheck("checkExportPoints", "Tie points", groupGeneral);
    checkExportMarkers = matchesCheck("checkExportMarkers", "Control points", groupGeneral);
    checkUseLabels = matchesCheck("checkUseLabels", "Use item labels", groupGeneral);
    editPrecision = matchesNamed(new QLineEdit(groupGeneral), "editPrecision");
    auto* general = new QGridLayout(groupGeneral);
    general->addWidget(checkExportPoints, 0, 0);
    general->addWidget(checkExportMarkers, 0, 1);
    general->addWidget(checkUseLabels, 1, 0);
    auto* precision = new QHBoxLayout;
    precision->addWidget(new QLabel(exportMatchesText("Precision:"), groupGeneral));
    precision->addWidget(editPrecision);
    precision->addStretch(1);
    // Spans both columns of the check boxes above; the stretch inside keeps the label and its edit
    // together at the left.
    general->addLayout(precision, 2, 0, 1, 2);

    groupBingo = matchesNamed(new QGroupBox(exportMatchesText("BINGO Parameters"), this), "groupBingo");
    checkExportCameras = matchesCheck("checkExportCameras", "Camera data:", groupBingo);
    checkExportGps = matchesCheck("checkExportGps", "GPS/IMU data:", groupBingo);
    editPathCameras = matchesNamed(new QLineEdit(groupBingo), "editPathCameras");
    editPathGps = matchesNamed(new QLineEdit(groupBingo), "editPathGps");
    buttonBrowseCameras = matchesBrowseButton("buttonBrowseCameras", groupBingo);
    buttonBrowseGps = matchesBrowseButton("buttonBrowseGps", groupBingo);
    auto* bingo = new QGridLayout(groupBingo);
    bingo->addWidget(checkExportCameras, 0, 0);
    bingo->addWidget(editPathCameras, 0, 1);
    bingo->addWidget(buttonBrowseCameras, 0, 2);
    bingo->addWidget(checkExportGps, 1, 0);
    bingo->addWidget(editPathGps, 1, 1);
    bingo->addWidget(buttonBrowseGps, 1, 2);

    auto* buttons = matchesNamed(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this),
                                 "buttonBox");
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportMatchesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupGeneral);
    layout->addWidget(groupBingo);
    // Takes up spare height, so the buttons stay at the bottom when the BINGO group is hidden or
    // the dialog is enlarged.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);

    // The two rows are independent of each other, but one slot refreshes both, so it can be
    // connected to either check box.
    connect(checkExportCameras, &QCheckBox::toggled, this, &ExportMatchesDialog::updateControls);
    connect(checkExportGps, &QCheckBox::toggled, this, &ExportMatchesDialog::updateControls);
    connect(buttonBrowseCameras, &QToolButton::clicked, this,
            [this] { browseInto(editPathCameras, QStringLiteral("BINGO Camera File (*.dat)")); });
    connect(buttonBrowseGps, &QToolButton::clicked, this,
            [this] { browseInto(editPathGps, QStringLiteral("BINGO GPS/IMU File (*.dat)")); });
    resize(400, 243);
}

ExportMatchesDialog::~ExportMatchesDialog() = default;

void ExportMatchesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a task there is nothing to load, so the widgets stay as constructed.
    if (event->spontaneous() || !task)
        return;
    // Format 1, for example, gives "Export Matches - ORIMA".
    if (const char* name = matchesFormatName(task->format))
        setWindowTitle(windowTitle() + QStringLiteral(" - ") + QString::fromLatin1(name));
    editPrecision->setText(QString::number(task->precision));
    checkExportPoints->setChecked(task->export_points);
    checkExportMarkers->setChecked(task->export_markers);
    checkUseLabels->setChecked(task->use_labels);
    checkExportCameras->setChecked(task->bingo_export_geoin);
    checkExportGps->setChecked(task->bingo_export_gps);
    editPathCameras->setText(QString::fromStdString(task->bingo_path_geoin));
    editPathGps->setText(QString::fromStdString(task->bingo_path_gps));
    // Hidden before the resize so that the group takes no room for other formats. Its widgets are
    // still filled above and read by accept, so for format 2 the BINGO settings pass through and
    // come back as they were.
    groupBingo->setVisible(task->format == 0);
    resizeToContents();
    // Setting a check box to the state it already has emits no toggled signal, so the edits and
    // buttons are brought in line here.
    updateControls();
}

void ExportMatchesDialog::updateControls() {
    editPathCameras->setEnabled(checkExportCameras->isChecked());
    buttonBrowseCameras->setEnabled(checkExportCameras->isChecked());
    editPathGps->setEnabled(checkExportGps->isChecked());
    buttonBrowseGps->setEnabled(checkExportGps->isChecked());
}

void ExportMatchesDialog::resizeToContents() {
    processing_dialogs::resizeToContents(this);
}

// Asks for a file and stores it relative to the folder of the main export file when that is
// possible. A cancelled chooser leaves the edit as it was.
void ExportMatchesDialog::browseInto(QLineEdit* edit, const QString& filter) {
    // The export asks about all of its files at once, when it runs.
    const QString path = chooseSaveFile(this, QString(), QStringLiteral("export"), filter, nullptr, {},
                                        dialog_paths::SaveNaming::ExtensionWhenBare, false);
    if (path.isEmpty())
        return;
    // Without a task the base is empty, and relativeToFileFolder then returns the full path.
    const QString base = task ? QString::fromStdString(task->path) : QString();
    edit->setText(export_matches_dialog::relativeToFileFolder(path, base));
}

void ExportMatchesDialog::accept() {
    // Format and path are not written, as no widget edits them.
    if (task) {
        task->precision = processing_dialogs::readInt(editPrecision->text());
        task->export_points = checkExportPoints->isChecked();
        task->export_markers = checkExportMarkers->isChecked();
        task->use_labels = checkUseLabels->isChecked();
        task->bingo_export_geoin = checkExportCameras->isChecked();
        task->bingo_export_gps = checkExportGps->isChecked();
        // Both paths are stored whether or not their box is checked, so a file name survives while
        // its output is switched off.
        task->bingo_path_geoin = editPathCameras->text().toStdString();
        task->bingo_path_gps = editPathGps->text().toStdString();
    }
    QDialog::accept();
}

namespace export_matches_dialog {

// Expresses chosen relative to the folder that holds base and falls back to chosen itself when
// that cannot be done. With base "/data/out/m.dat" and no symbolic links, "/data/out/geo/cam.dat"
// becomes "geo/cam.dat" and "/data/cam.dat" becomes "../cam.dat".
QString relativeToFileFolder(const QString& chosen, const QString& base) {
    namespace fs = std::filesystem;
    // A bare file name such as "m.dat" has no parent path, so there is no folder to be relative
    // to.
    const fs::path folder = fs::path(base.toStdString()).parent_path();
    if (folder.empty())
        return chosen;
    // With an error_code, fs::relative reports file system errors through it instead of throwing.
    std::error_code error;
    const fs::path relative = fs::relative(fs::path(chosen.toStdString()), folder, error);
    // The result is empty when no relative path exists, for instance between two Windows drives.
    if (error || relative.empty())
        return chosen;
    // The generic form uses forward slashes on every platform.
    return QString::fromStdString(relative.generic_string());
}

bool exec(QWidget* parent, QVariantMap& values) {
    // One list serves both the reading and the writing, so a key added here is taken in and handed
    // back alike. The precision is handled apart, with its own conversion.
    const std::vector<const char*> edited = {"export_points",      "export_markers",   "use_labels",
                                             "bingo_export_geoin", "bingo_path_geoin", "bingo_export_gps",
                                             "bingo_path_gps"};
    TaskExportMatches task;
    // These two are read but left out of the list above, since the dialog uses them without
    // changing them.
    applyDialogValues(task, values, {"format", "path"});
    applyDialogValues(task, values, edited);
    // The command may hand the precision over as text.
    task.precision = values.value(QStringLiteral("precision"), task.precision).toInt();
    // Declared after the task, so the dialog is destroyed first and its borrowed pointer stays
    // valid throughout.
    ExportMatchesDialog dialog(parent);
    dialog.task = &task;
    // Returning here, before the inserts, keeps the caller's map unchanged on a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Inserting a map replaces the keys it carries and keeps the others, so format and path stay
    // as the caller passed them.
    values.insert(dialogValues(task, edited));
    // Goes back as a number even if it came in as text: "3" returns as 3 when the user leaves it
    // alone.
    values.insert(QStringLiteral("precision"), task.precision);
    return true;
}

}  // namespace export_matches_dialog
