/*
 * Runs the file choosers on one path: the remembered folder becomes a request, ask() gives it to
 * the test hook or the platform's dialog, and a non-empty answer updates the folder memory. Saving
 * adds a step, in which dialog_paths::chooseSavePath works with two callbacks, one that shows the
 * dialog and one that asks about replacing. The gated and appending choosers build on the save
 * chooser with its question turned off, then apply their own refusals and questions to the path it
 * returns. The state kept between calls is in QSettings.
 */
#include "gui/shell/file_dialogs.h"

#include "foundation/written_names.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "commands/write_gate.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/message_boxes.h"

namespace file_dialogs {

// The key "photos" is stored as "folders/photos" and the empty key as "folders/default", so an
// empty key and the literal key "default" share one entry.
QString settingsKey(const QString& key) {
    return QStringLiteral("folders/") + (key.isEmpty() ? QStringLiteral("default") : key);
}

// The dialog's answer, from the test hook when one is installed. The platform's dialog opens at
// platformLocation, the request's location moved to a folder that exists.
QStringList ask(FileDialogRequest request, QString* selectedFilter, const QString& platformLocation) {
    // The hook is answered before platformLocation is applied, so it sees the remembered folder
    // even when that folder does not exist.
    if (DialogTestHook* hook = dialogTestHook()) {
        // The filter is copied in and back out around the hook, which gives callers the same
        // in-and-out pointer behaviour as the platform's dialog. With a null pointer the hook's
        // choice of filter is dropped.
        if (selectedFilter)
            request.selectedFilter = *selectedFilter;
        const QStringList chosen = hook->answerFileDialog(request);
        if (selectedFilter)
            *selectedFilter = request.selectedFilter;
        return chosen;
    }
    request.location = platformLocation;
    switch (request.kind) {
        case FileDialogRequest::Directory: {
            const QString folder = QFileDialog::getExistingDirectory(request.parent, request.caption,
                                                                     request.location, request.options);
            // A cancel comes back as an empty string. It is turned into an empty list, because a
            // list holding one empty string would not count as empty.
            return folder.isEmpty() ? QStringList() : QStringList{folder};
        }
        case FileDialogRequest::OpenFile: {
            const QString file =
                QFileDialog::getOpenFileName(request.parent, request.caption, request.location,
                                             request.filter, selectedFilter, request.options);
            return file.isEmpty() ? QStringList() : QStringList{file};
        }
        case FileDialogRequest::OpenFiles:
            return QFileDialog::getOpenFileNames(request.parent, request.caption, request.location,
                                                 request.filter, selectedFilter, request.options);
        case FileDialogRequest::SaveFile: {
            const QString file =
                QFileDialog::getSaveFileName(request.parent, request.caption, request.location,
                                             request.filter, selectedFilter, request.options);
            return file.isEmpty() ? QStringList() : QStringList{file};
        }
    }
    // Each kind returns inside the switch, so this is reached only by a value outside the enum and
    // reads as a cancel.
    return {};
}

FileDialogRequest request(FileDialogRequest::Kind kind, QWidget* parent, const QString& caption,
                          const QString& location, const QString& filter, QFileDialog::Options options) {
    FileDialogRequest made;
    made.kind = kind;
    made.parent = parent;
    made.caption = caption;
    made.location = location;
    made.filter = filter;
    made.options = options;
    return made;
}

}  // namespace file_dialogs

QString lastFolder(const QString& key) {
    const QVariant stored = QSettings().value(file_dialogs::settingsKey(key));
    // An invalid value means nothing is stored under the key, which is the case on first use.
    if (stored.isValid())
        return stored.toString();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void setLastFolder(const QString& key, const QString& folder) {
    // Keeps an empty result from wiping the folder remembered so far.
    if (folder.isEmpty())
        return;
    QSettings().setValue(file_dialogs::settingsKey(key), folder);
}

QString chooseDirectory(QWidget* parent, const QString& caption, const QString& folderKey,
                        QFileDialog::Options options) {
    // The remembered folder goes in twice: as it is for the request a hook sees, and through
    // startLocation for the platform's dialog. The null pointer is there because a folder dialog
    // has no filter to report.
    const QStringList chosen =
        file_dialogs::ask(file_dialogs::request(FileDialogRequest::Directory, parent, caption,
                                                lastFolder(folderKey), QString(), options),
                          nullptr, dialog_paths::startLocation(lastFolder(folderKey)));
    // The second test covers a hook that answers with a list whose first entry is an empty string.
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return QString();
    setLastFolder(folderKey, chosen.front());
    return chosen.front();
}

QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& folderKey,
                       const QString& filter, QString* selectedFilter, QFileDialog::Options options) {
    const QStringList chosen =
        file_dialogs::ask(file_dialogs::request(FileDialogRequest::OpenFile, parent, caption,
                                                lastFolder(folderKey), filter, options),
                          selectedFilter, dialog_paths::startLocation(lastFolder(folderKey)));
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return QString();
    // Only the folder is remembered: choosing "/data/set1/img.jpg" stores "/data/set1".
    setLastFolder(folderKey, QFileInfo(chosen.front()).absolutePath());
    return chosen.front();
}

QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                            const QString& filter, QString* selectedFilter, QFileDialog::Options options) {
    const QStringList chosen =
        file_dialogs::ask(file_dialogs::request(FileDialogRequest::OpenFiles, parent, caption,
                                                lastFolder(folderKey), filter, options),
                          selectedFilter, dialog_paths::startLocation(lastFolder(folderKey)));
    if (chosen.isEmpty() || chosen.front().isEmpty())
        return chosen;
    // The first entry alone decides the folder, even when the files come from several.
    setLastFolder(folderKey, QFileInfo(chosen.front()).absolutePath());
    return chosen;
}

QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& keyAndName,
                       const QString& filter, QString* selectedFilter, QFileDialog::Options options,
                       dialog_paths::SaveNaming naming, bool askReplace) {
    // Skipping empty parts means a leading slash does not leave the key empty: "/scan.lkz" gives
    // the key "scan.lkz" and no name. For "" and "//" there are no parts, value(0) is an empty
    // string, and the key falls back to "default".
    const QStringList parts = keyAndName.split('/', Qt::SkipEmptyParts);
    const QString key = parts.value(0);
    const QString name = parts.value(1);
    // Read once, before any dialog, so each call of choose starts from the same folder.
    const QString folder = lastFolder(key);
    // The filter in use comes back even when the caller does not ask for it.
    QString selected = selectedFilter ? *selectedFilter : QString();
    // Shows the dialog once and returns the path with the filter in use. It captures by reference,
    // so selected carries the filter of one showing into the next and out to the caller. The hook
    // sees folder and name joined, such as "/data/projects/scan.lkz", while the platform's dialog
    // gets startLocation's result.
    const auto choose = [&] {
        QString location = folder;
        if (!name.isEmpty())
            location += QLatin1Char('/') + name;
        // The replacement is asked about below, under the name the extension rule gives.
        const QStringList chosen =
            file_dialogs::ask(file_dialogs::request(FileDialogRequest::SaveFile, parent, caption, location,
                                                    filter, options | QFileDialog::DontConfirmOverwrite),
                              &selected, dialog_paths::startLocation(folder, name));
        // value(0) gives an empty path after a cancel, where front() would be undefined on the
        // empty list.
        return dialog_paths::SaveAnswer{chosen.value(0), selected};
    };
    // Without askReplace this agrees at once and shows no box, which leaves the question to the
    // caller.
    const auto confirmReplace = [&](const QString& path) {
        return !askReplace ||
               askQuestion(parent, dialog_paths::replaceQuestion(path), QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) == QMessageBox::Yes;
    };
    // A name typed bare gets the extension of the filter in use, or the file would not show in
    // the dialogs that list that kind by its extension.
    const QString path = dialog_paths::chooseSavePath(choose, filter, naming, confirmReplace);
    // Written back before the path is tested, so the caller gets the last filter after a cancel as
    // well.
    if (selectedFilter)
        *selectedFilter = selected;
    if (path.isEmpty())
        return QString();
    // Taken from the final path, after the naming rule and the replace question, so a declined
    // replacement leaves the memory alone.
    setLastFolder(key, QFileInfo(path).absolutePath());
    return path;
}

bool approveWrite(QWidget* parent, const WriteSet& files, const std::shared_ptr<Workspace>& openProject) {
    // The gate gets its two ways of talking to the user as callbacks, one that only tells and one
    // that returns the answer. Closing the question without choosing Yes counts as No.
    return write_gate::approve(
        files, openProject.get(), [parent](const QString& text) { showWarning(parent, text); },
        [parent](const QString& text) {
            return askQuestion(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes;
        });
}

QString chooseGatedSaveFile(QWidget* parent, const std::shared_ptr<Workspace>& openProject,
                            const QString& caption, const QString& keyAndName, const QString& filter,
                            QString* selectedFilter) {
    // The false turns off the chooser's own replace question, so the user is not asked twice about
    // one file. The folder is already remembered when this returns, so it stays remembered even if
    // the gate then says no.
    const QString path = chooseSaveFile(parent, caption, keyAndName, filter, selectedFilter, {},
                                        dialog_paths::SaveNaming::ExtensionWhenBare, false);
    if (path.isEmpty())
        return QString();
    WriteSet files;
    files.add(path.toStdString());
    return approveWrite(parent, files, openProject) ? path : QString();
}

// The order matters: the log's own file is let through before the gate can refuse it, and the
// check for linked files runs only when the gate has no objection, so its refusal is the one shown
// if both would apply.
QString appendRefusal(const QString& path, const Workspace* openProject) {
    // The log's own file takes more of the log; held against every other writer.
    if (written_names::isLogFile(path.toStdString()))
        return QString();
    WriteSet files;
    files.add(path.toStdString());
    const QString refused = write_gate::refusal(files, openProject);
    return refused.isEmpty() ? dialog_paths::linkedAppendRefusal(path) : refused;
}

QString chooseAppendedFile(QWidget* parent, const std::shared_ptr<Workspace>& openProject,
                           const QString& caption, const QString& keyAndName, const QString& filter) {
    const QString path = chooseSaveFile(parent, caption, keyAndName, filter, nullptr, {},
                                        dialog_paths::SaveNaming::ExtensionWhenBare, false);
    if (path.isEmpty())
        return QString();
    // Refusals come before the question, so the user is never asked to confirm an append that
    // would then be turned down.
    const QString refused = appendRefusal(path, openProject.get());
    if (!refused.isEmpty()) {
        showWarning(parent, refused);
        return QString();
    }
    // A file that does not exist yet has no content to add to, so it needs no question.
    if (!QFileInfo::exists(path))
        return path;
    return askQuestion(parent, dialog_paths::appendQuestion(path), QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No) == QMessageBox::Yes
               ? path
               : QString();
}
