/*
 * Puts up the viewer's message boxes and file dialogs and remembers the folder used last for each
 * purpose. Each file chooser reads its start folder from the settings store and writes it back
 * only after a choice. Saving runs in two layers: chooseSaveFile supplies the questions and
 * refusals as callbacks, and askSaveFile shows the dialog alone. The extension rule and the order
 * of the checks lie in dialog_paths::chooseSavePath.
 */
#include "viewer/gui/viewer_ui.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "gui/shell/dialog_paths.h"
#include "gui/shell/plain_message_box.h"
#include "gui/shell/progress_workers.h"
#include "viewer/gui/message_boxes.h"

namespace viewer {

QMessageBox::StandardButton WidgetViewerUi::messageBox(Box kind, QWidget* parent, const QString& title,
                                                       const QString& text,
                                                       QMessageBox::StandardButtons buttons,
                                                       QMessageBox::StandardButton defaultButton) {
    switch (kind) {
        case Box::Information:
            return execPlainMessageBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
        case Box::Warning:
            return execPlainMessageBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
        case Box::Question:
            break;
    }
    // Question leaves the switch to end here, so a value is returned on every path through the
    // function.
    return execPlainMessageBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

QStringList WidgetViewerUi::chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                            const QString& filter, QString* selectedFilter) {
    const std::unique_ptr<QSettings> store = settings();
    const QString key = "folders/" + folderKey;
    // A remembered folder that is gone would be offered as a file name: the nearest one that exists.
    const QStringList files = QFileDialog::getOpenFileNames(
        parent, caption, dialog_paths::startLocation(store->value(key).toString()), filter, selectedFilter);
    // Cancelling leaves the remembered folder as it was. One dialog returns files of one folder,
    // so the first stands for all: "/data/a/x.tls" stores "/data/a".
    if (!files.isEmpty())
        store->setValue(key, QFileInfo(files.front()).absolutePath());
    return files;
}

QString ViewerUi::chooseSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                                 const QString& filter, QString* selectedFilter, const QString& defaultName,
                                 dialog_paths::SaveNaming naming, bool askReplace, const void* holder) {
    // The filter in use comes back even when the caller does not ask for it.
    QString selected = selectedFilter ? *selectedFilter : QString();
    // The filter is captured by reference, so each call opens on the filter the previous one left
    // in use.
    const auto choose = [&] {
        const QString file = askSaveFile(parent, caption, folderKey, filter, &selected, defaultName);
        return dialog_paths::SaveAnswer{file, selected};
    };
    // Without askReplace this agrees at once and shows no box. Otherwise only an explicit Yes
    // agrees, and No is the default button.
    const auto confirmReplace = [&](const QString& path) {
        return !askReplace ||
               messageBox(Box::Question, parent, viewerBoxTitle(), dialog_paths::replaceQuestion(path),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // A name typed bare ("tour") gets the filter's extension, or Open would not list it; the file
    // of that name is the one asked about.
    const auto refused = [&](const QString& path) {
        // An empty refusal means the path may be written. Without askReplace writeRefusal is not
        // consulted, so nothing is refused here.
        const QString refusal = askReplace ? dialog_paths::writeRefusal(path, holder) : QString();
        if (!refusal.isEmpty())
            messageBox(Box::Warning, parent, viewerBoxTitle(), refusal, QMessageBox::Ok,
                       QMessageBox::NoButton);
        return !refusal.isEmpty();
    };
    const QString file = dialog_paths::chooseSavePath(choose, filter, naming, confirmReplace, refused);
    if (selectedFilter)
        *selectedFilter = selected;
    return file;
}

QString WidgetViewerUi::askSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                                    const QString& filter, QString* selectedFilter,
                                    const QString& defaultName) {
    const std::unique_ptr<QSettings> store = settings();
    const QString key = "folders/" + folderKey;
    const QString start = dialog_paths::startLocation(store->value(key).toString(), defaultName);
    // chooseSaveFile asks about a replacement under the name it will write.
    const QString file = QFileDialog::getSaveFileName(parent, caption, start, filter, selectedFilter,
                                                      QFileDialog::DontConfirmOverwrite);
    // The folder is stored as soon as a name comes back, so it stays remembered even if
    // chooseSaveFile then refuses the name or the user declines to replace the file.
    if (!file.isEmpty())
        store->setValue(key, QFileInfo(file).absolutePath());
    return file;
}

int WidgetViewerUi::runDialog(QDialog& dialog) {
    return dialog.exec();
}

bool WidgetViewerUi::runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) {
    // The leading :: is needed: without it the call would find this method and recurse without
    // end.
    return ::runWithProgress(parent, work);
}

std::unique_ptr<QSettings> WidgetViewerUi::settings() {
    // Each call makes a new object that the caller owns. QSettings objects of the same names share
    // their values within the process, so a folder stored through one is read through the next.
    return std::make_unique<QSettings>("Velmoro", "3D Viewer");
}

}  // namespace viewer
