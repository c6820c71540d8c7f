// The file dialogs of the whole user interface, each opening in the folder last used for its
// purpose (a folder key such as "project", "photos", "export", "import", "python") and
// remembering the folder of the user's choice under "folders/<key>" of the program's settings
// store (a QSettings made without arguments); an empty key stands for "default". The filter,
// the selected filter (in: preselected, out: the one chosen; may be null) and the options go to
// the platform's dialog unchanged; the platform's dialog opens at the nearest existing folder of
// its location (dialog_paths::startLocation), so a missing folder is never offered as a file
// name. GUI thread only. A cancelled dialog gives an empty result and stores nothing.
#pragma once

#include <memory>

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include "gui/shell/dialog_paths.h"

class QWidget;
class Workspace;
struct WriteSet;

// The folder stored for the key, or the user's documents folder when none is.
QString lastFolder(const QString& key);
// Stores the folder for the key; an empty folder stores nothing.
void setLastFolder(const QString& key, const QString& folder);

// An existing folder; stores the folder itself.
QString chooseDirectory(QWidget* parent, const QString& caption, const QString& folderKey,
                        QFileDialog::Options options = QFileDialog::ShowDirsOnly);
// One file to open; stores the absolute path of its folder.
QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& folderKey,
                       const QString& filter = QString(), QString* selectedFilter = nullptr,
                       QFileDialog::Options options = {});
// Files to open; stores the folder of the first one.
QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                            const QString& filter = QString(), QString* selectedFilter = nullptr,
                            QFileDialog::Options options = {});
// One file to save. keyAndName is the folder key and a default file name joined by "/", empty
// parts dropped: "project/scan.lkz" opens at the project folder with "scan.lkz" filled in,
// "export" at the export folder without a name; parts past the second are ignored. A name chosen
// without an extension gets the one of the filter in use; with KindExtension, so does a name whose
// extension is none of the filters' (dialog_paths::savedPath). When a file of the name so made
// exists, a question naming it asks whether to replace it (the platform dialog's own question,
// about the name typed, is off); No gives the empty result. Stores the absolute path of the chosen
// file's folder under the key. Without askReplace no question is asked: the caller asks about
// the files it will write once it knows them.
QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& keyAndName,
                       const QString& filter = QString(), QString* selectedFilter = nullptr,
                       QFileDialog::Options options = {},
                       dialog_paths::SaveNaming naming = dialog_paths::SaveNaming::ExtensionWhenBare,
                       bool askReplace = true);

// The write gate (write_gate::approve) through the windows' boxes over parent: false after the
// refusal of a set that holds the open project's own files, true when none of the set exists,
// otherwise the answer to one question, No by default.
bool approveWrite(QWidget* parent, const WriteSet& files, const std::shared_ptr<Workspace>& openProject);
// chooseSaveFile for a writer of the one file chosen: the chooser asks nothing itself, and the file
// (with the chosen type's extension for a bare name) passes the write gate; empty when it does not.
QString chooseGatedSaveFile(QWidget* parent, const std::shared_ptr<Workspace>& openProject,
                            const QString& caption, const QString& keyAndName,
                            const QString& filter = QString(), QString* selectedFilter = nullptr);
// The refusal of appending lines to path, shared by every writer that appends (the log choosers,
// the log file of the preferences): the open project's own files and photos and a file held
// elsewhere (write_gate::refusal), then a file of several names (dialog_paths::linkedAppendRefusal).
// Empty when lines may be appended.
QString appendRefusal(const QString& path, const Workspace* openProject);
// The chooser of a file the program appends to (a log): a bare name takes the chosen type's
// extension, the open project's own files and photos are refused by name (write_gate::refusal),
// and an existing file is asked about once (dialog_paths::appendQuestion), No by default; empty
// when refused, declined or cancelled.
QString chooseAppendedFile(QWidget* parent, const std::shared_ptr<Workspace>& openProject,
                           const QString& caption, const QString& keyAndName, const QString& filter);
