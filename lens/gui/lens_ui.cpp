/*
 * Puts the lens program's questions and file choices to the user through one replaceable LensUi.
 * The free functions add the title, translate the text and look up the remembered folder, then
 * call lensUi(), which gives the object set by setLensUi or else the widget version that opens
 * real dialogs. Two things are shared between calls: the pointer to the object in use and the
 * folders kept in QSettings. Saving takes the longest path, where chooseSaveFileName hands
 * dialog_paths::chooseSavePath three callbacks that choose, refuse and confirm, and stores the
 * folder only once a path comes back.
 */
#include "lens/gui/lens_ui.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include "foundation/output_tap.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/plain_message_box.h"
#include "lens/gui/dialogs/export_calib_dialog.h"
#include "lens/lens_document.h"

namespace lens {

namespace {

// Holds no data, so the single static instance below can exist before the application does; Qt is
// touched only when a method runs.
class WidgetLensUi : public LensUi {
public:
    QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override {
        return execPlainMessageBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        return execPlainMessageBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
    }
    QMessageBox::StandardButton ask(QMessageBox& box) override {
        box.exec();
        // The result of exec() is not used, since a caller that ends the box with done() picks
        // that number itself. The clicked button tells the cases apart: it is null when no button
        // ended the box.
        return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
    }
    void information(QWidget* parent, const QString& title, const QString& text) override {
        execPlainMessageBox(QMessageBox::Information, parent, title, text);
    }
    // The platform's dialogs open in a folder that exists: a missing one would be offered as the
    // file's name.
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, dialog_paths::startLocation(folder), filter);
    }
    QString openFileNameFiltered(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter, QString* selectedFilter) override {
        return QFileDialog::getOpenFileName(parent, caption, dialog_paths::startLocation(folder), filter,
                                            selectedFilter);
    }
    QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, caption, dialog_paths::startLocation(folder), filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        // The null pointer means the chosen filter is not reported. As the dialog is told not to
        // confirm overwriting, the replace question is left to the caller on this way too.
        return saveFileNameFiltered(parent, caption, folder, filter, nullptr);
    }
    // folder is an existing folder, followed by the name to offer when there is one (see
    // chooseSaveFileName).
    QString saveFileNameFiltered(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter, QString* selectedFilter) override {
        // chooseSaveFileName asks about a replacement under the name it will write.
        return QFileDialog::getSaveFileName(parent, caption, folder, filter, selectedFilter,
                                            QFileDialog::DontConfirmOverwrite);
    }
    bool focalLength(QWidget* parent, double preset, double& value) override {
        ExportCalibDialog dialog(parent);
        // The preset passes through float, so only about seven significant digits reach the
        // dialog. On cancel `value` keeps what the caller had in it.
        dialog.focalLength = float(preset);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        value = dialog.focalLength;
        return true;
    }
};

WidgetLensUi widgets;
// Not owned; null stands for the widgets above.
LensUi* current = nullptr;

// An empty kind and a kind named "default" share one entry.
QString settingsKey(const QString& kind) {
    return QStringLiteral("folders/") + (kind.isEmpty() ? QStringLiteral("default") : kind);
}

// Passed to the boxes as it is, while their texts go through translation.
const QString kTitle = QStringLiteral("Velmoro Lens");

}  // namespace

// Looked up anew for each question, so a change by setLensUi takes effect at the next call, but a
// reference kept from before still names the old object.
LensUi& lensUi() {
    return current ? *current : widgets;
}

// The caller keeps ownership and must set null, or another object, before destroying this one.
void setLensUi(LensUi* ui) {
    current = ui;
}

// The stored folder is returned without a check that it still exists; the widget choosers and
// chooseSaveFileName pass it through dialog_paths::startLocation for that. QSettings() finds its
// store by the application's organization and name, so these must be set first.
QString lastFolder(const QString& kind) {
    const QString stored = QSettings().value(settingsKey(kind)).toString();
    return stored.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : stored;
}

void setLastFolder(const QString& kind, const QString& folder) {
    if (!folder.isEmpty())
        QSettings().setValue(settingsKey(kind), folder);
}

// `text` is the lookup key as well as the fallback: it has to be the untranslated source text, and
// one with values already filled in finds no entry and appears unchanged.
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return lensUi().warning(parent, kTitle,
                            QCoreApplication::translate("MainWindow", text.toUtf8().constData()), buttons,
                            defaultButton);
}

void showRefusal(QWidget* parent, const QString& text, const std::vector<std::string>& reasons) {
    // Only the fixed sentence is translated; the reasons are appended afterwards, as they would
    // spoil the lookup.
    QString full = QCoreApplication::translate("MainWindow", text.toUtf8().constData());
    for (std::size_t i = 0; i < reasons.size() && i < kMostReasons; ++i)
        full += QLatin1Char('\n') + QString::fromStdString(reasons[i]);
    // Twelve reasons show ten and "(2 more in the Output pane)"; exactly ten show no such line.
    if (reasons.size() > kMostReasons)
        full += QStringLiteral("\n(%1 more in the Output pane)").arg(reasons.size() - kMostReasons);
    lensUi().warning(parent, kTitle, full, QMessageBox::Ok, QMessageBox::NoButton);
}

// Blank lines are dropped here so that they do not use up the places showRefusal has for reasons.
// A line of spaces counts as non-empty and stays.
std::vector<std::string> printedLines(const OutputTap& tap) {
    std::vector<std::string> lines;
    for (const std::string& line : tap.lines())
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

void showInformation(QWidget* parent, const QString& text) {
    lensUi().information(parent, kTitle,
                         QCoreApplication::translate("MainWindow", text.toUtf8().constData()));
}

// The box is only read and never opened, so an implementation that scripts question() answers
// these boxes too. Callers must use the returned button, as the box's clickedButton() is not set
// by this.
QMessageBox::StandardButton LensUi::ask(QMessageBox& box) {
    QPushButton* preselected = box.defaultButton();
    return question(box.parentWidget(), box.windowTitle(), box.text(), box.standardButtons(),
                    preselected ? box.standardButton(preselected) : QMessageBox::NoButton);
}

QMessageBox& titledQuestion(QMessageBox& box, const QString& text) {
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(kTitle);
    box.setText(QCoreApplication::translate("MainWindow", text.toUtf8().constData()));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Must follow setStandardButtons: QMessageBox takes a default only from buttons it already
    // has.
    box.setDefaultButton(QMessageBox::No);
    return box;
}

QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return lensUi().question(parent, kTitle,
                             QCoreApplication::translate("MainWindow", text.toUtf8().constData()), buttons,
                             defaultButton);
}

QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& kind, const QString& filter) {
    const QString path = lensUi().openFileName(parent, caption, lastFolder(kind), filter);
    // A cancelled choice leaves the remembered folder alone.
    if (!path.isEmpty())
        setLastFolder(kind, QFileInfo(path).absolutePath());
    return path;
}

QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& kind,
                            const QString& filter) {
    const QStringList paths = lensUi().openFileNames(parent, caption, lastFolder(kind), filter);
    // The first path stands for the whole selection.
    if (!paths.isEmpty())
        setLastFolder(kind, QFileInfo(paths.front()).absolutePath());
    return paths;
}

QStringList photoFiles(const LensDocument& document) {
    QStringList files;
    // The conditional makes a temporary copy of the list that lives as long as the loop, so a null
    // group counts as one without photos.
    for (const LensGroupPtr& group : document.groups)
        for (const LensPhotoPtr& photo : group ? group->photos : std::vector<LensPhotoPtr>())
            if (photo && !photo->path.empty())
                files << QString::fromUtf8(photo->path.c_str());
    return files;
}

QString chooseSaveFileName(QWidget* parent, const QString& caption, const QString& kind,
                           const QString& filter, const QString& name, const KeptFiles& kept) {
    // Declared outside choose, so that a further call opens with the filter picked the time
    // before.
    QString selected;
    const auto choose = [&] {
        // A folder that exists, so that the platform's dialog offers no folder as the name.
        const QString start = dialog_paths::startLocation(lastFolder(kind), name);
        const QString chosen = lensUi().saveFileNameFiltered(parent, caption, start, filter, &selected);
        return dialog_paths::SaveAnswer{chosen, selected};
    };
    // Refused whether or not a file of the name exists: the open project's file and photos, a
    // file another window or program holds open or one in a held project's folders, and a name
    // with no room to be written (dialog_paths::writeRefusal, as the write gate refuses them).
    const auto refused = [&](const QString& path) {
        // These texts belong to the WriteGate context, unlike the MainWindow texts elsewhere here.
        // The %1 is filled in after translation, which keeps the key constant.
        const auto tr = [](const char* text) { return QCoreApplication::translate("WriteGate", text); };
        QString refusal;
        // The project is compared first, so its wording wins if the file is also listed as a
        // photo. An empty project path skips the comparison.
        if (!kept.project.isEmpty() && !dialog_paths::fileAmong(path, {kept.project}).isEmpty())
            refusal = tr("%1 is a file of the open project and cannot be replaced. Choose another name.");
        else if (!dialog_paths::fileAmong(path, kept.photos).isEmpty())
            refusal = tr("%1 is a photo of the open project and cannot be replaced. Choose another name.");
        // writeRefusal is asked only when the file is not among the kept ones, and its text is
        // shown as it comes. kept.self lets the open document's own hold pass.
        if (!refusal.isEmpty())
            refusal = refusal.arg(dialog_paths::shownName(path));
        else
            refusal = dialog_paths::writeRefusal(path, kept.self);
        if (refusal.isEmpty())
            return false;
        // Goes to the seam directly because showWarning would look the finished text up again. The
        // user has seen the reason by the time true is returned.
        lensUi().warning(parent, kTitle, refusal, QMessageBox::Ok, QMessageBox::NoButton);
        return true;
    };
    // Any answer but Yes, including a closed box, counts as no.
    const auto confirmReplace = [&](const QString& path) {
        return lensUi().question(parent, kTitle, dialog_paths::replaceQuestion(path),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // A name of another kind gets the filter's extension, so that a project or calibration never
    // replaces a photo, and Open's filter lists it.
    const QString path = dialog_paths::chooseSavePath(choose, filter, dialog_paths::SaveNaming::KindExtension,
                                                      confirmReplace, refused);
    // Reached with a path only after the refusals and the replace question, so a rejected choice
    // does not move the remembered folder.
    if (!path.isEmpty())
        setLastFolder(kind, QFileInfo(path).absolutePath());
    return path;
}

}  // namespace lens
