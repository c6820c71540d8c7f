// The window's project handling: new, open, append, save (as), save the selected chunks, the
// recent list, the title, the question before the document is dropped, and enabling, disabling
// and removing the selected items. Loading and writing are the project commands' work.
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>

#include "commands/command_load_project.h"
#include "commands/command_save_project.h"
#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/scene.h"
#include "gui/window/main_window.h"

namespace main_window_project {

const char kOpenFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Lumakorde Project Files (*.lkz *.lkx)");
const char kArchiveFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Lumakorde Project Files (*.lkz)");
const char kUnpackedFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Lumakorde Unpacked Project (*.lkx)");

// The older archive versions a save can write, in the dialog's order.
const struct {
    const char* filter;
    const char* version;
} kOlderVersions[] = {{QT_TRANSLATE_NOOP("MainWindow", "Lumakorde 1.0.0 Project (*.lkz)"), "1.0.0"},
                      {QT_TRANSLATE_NOOP("MainWindow", "Lumakorde 0.9.1 Project (*.lkz)"), "0.9.1"},
                      {QT_TRANSLATE_NOOP("MainWindow", "Lumakorde 0.9.0 Project (*.lkz)"), "0.9.0"},
                      {QT_TRANSLATE_NOOP("MainWindow", "Lumakorde 0.8.5 Project (*.lkz)"), "0.8.5"}};

QString tr(const char* text) {
    return QCoreApplication::translate("MainWindow", text);
}

QString confirmation(const char* text, int n) {
    return QCoreApplication::translate("Confirmations", text, nullptr, n);
}

// The proposed save name: the path's last component with its extension turned into ".lkz", so an
// unpacked project is offered the archive form; a name without "." stays whole.
QString defaultSaveName(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.left(dot) + QStringLiteral(".lkz");
    return name;
}

// The path with the chosen filter's extension when its name has no project extension: a name typed
// bare would otherwise be saved without one, and File > Open, which lists project files by their
// extension, would not show it.
QString withProjectExtension(const QString& path, bool unpackedFilter) {
    if (path.endsWith(QStringLiteral(".lkz"), Qt::CaseInsensitive) ||
        path.endsWith(QStringLiteral(".lkx"), Qt::CaseInsensitive))
        return path;
    return path + (unpackedFilter ? QStringLiteral(".lkx") : QStringLiteral(".lkz"));
}

// The list with the path once, at the front, at most the menu's length.
QStringList withRecentFile(QStringList files, const QString& path) {
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > Actions::kRecentFileCount)
        files.removeLast();
    return files;
}

// A new empty workspace loaded from the path; null when the command failed (it said why).
std::shared_ptr<Workspace> loadProject(UiServices& ui, const QString& path) {
    std::shared_ptr<Workspace> loaded = Workspace::create();
    // Held from before it is read, so that a log set to its file stops before the lines of the
    // open land in it; the window tells of other holders once it has it.
    holdProjectFile(loaded.get(), path.toStdString(), loaded);
    CommandLoadProject command(path.toStdString());
    command.setServices(ui);
    if (!command.execDocument(loaded)) {
        releaseProjectFile(loaded.get());
        return nullptr;
    }
    return loaded;
}

}  // namespace main_window_project

void removeSelectedChunks(Workspace& workspace) {
    workspace.removeChunks(workspace.selectedChunkKeys());
}

void setSelectedChunksEnabled(Workspace& workspace, bool enabled) {
    workspace.setChunksEnabled(workspace.selectedChunkKeys(), enabled);
}

void MainWindow::connectProjectActions() {
    Actions& actions = Actions::instance();
    connect(actions.actFileNew, &QAction::triggered, this, &MainWindow::onFileNew);
    connect(actions.actFileOpen, &QAction::triggered, this, &MainWindow::onFileOpen);
    connect(actions.actFileAppend, &QAction::triggered, this, &MainWindow::onFileAppend);
    connect(actions.actFileSave, &QAction::triggered, this, &MainWindow::onFileSave);
    connect(actions.actFileSaveAs, &QAction::triggered, this, &MainWindow::onFileSaveAs);
    connect(actions.actFileSaveSelection, &QAction::triggered, this, &MainWindow::onFileSaveSelection);
    for (QAction* recent : actions.recentFileActions)
        if (recent)
            connect(recent, &QAction::triggered, this, &MainWindow::onOpenRecentFile);
    connect(actions.actItemsEnable, &QAction::triggered, this, &MainWindow::onItemsEnable);
    connect(actions.actItemsDisable, &QAction::triggered, this, &MainWindow::onItemsDisable);
    connect(actions.actItemsRemove, &QAction::triggered, this, &MainWindow::onItemsRemove);
    actions.updateRecentFileActions(settings_.value(QStringLiteral("recentFileList")).toStringList());
}

bool MainWindow::maybeSave() {
    if (!modified_)
        return true;
    const QMessageBox::StandardButton answer = ::showWarning(
        this, main_window_project::tr("The document has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save)
        return onFileSave();
    return answer != QMessageBox::Cancel;
}

namespace {

// The save target through the write gate before any other question: a project another window
// holds, and a name inside the open project's folders, are refused by name. The whole project
// under its own name is saved in place after the question the choosers ask of an existing file;
// a part of it (the chosen chunks) is refused there, since the window would show chunks the file
// no longer holds.
bool passesWriteGate(QWidget* parent, const std::shared_ptr<Workspace>& workspace, const QString& target,
                     bool wholeProject) {
    const std::string own = workspace ? workspace->path() : std::string();
    if (wholeProject && !own.empty() &&
        !dialog_paths::fileAmong(target, {QString::fromStdString(own)}).isEmpty())
        return !QFileInfo::exists(target) ||
               ::askQuestion(parent, dialog_paths::replaceQuestion(target),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    WriteSet files;
    files.add(target.toStdString());
    return approveWrite(parent, files, workspace);
}

// Takes the lock of the workspace's project file, and says once when another window or program
// holds it open too; nothing is refused, since a save over the other's is refused by its checks.
void tellOtherHolders(UiServices& ui, const std::shared_ptr<Workspace>& workspace) {
    const std::string path = workspace->path();
    const std::string notice = openElsewhereNotice(path, holdProjectFile(workspace.get(), path, workspace));
    if (!notice.empty())
        ui.showInformation(QString::fromStdString(notice));
}

}  // namespace

void MainWindow::newProject() {
    releaseProjectFile(scene_.workspace().get());
    scene_.setWorkspace(Workspace::create());
}

void MainWindow::onFileNew() {
    if (maybeSave())
        newProject();
}

void MainWindow::onFileOpen() {
    if (!maybeSave())
        return;
    const QString path =
        ::chooseOpenFile(this, main_window_project::tr("Open File"), QStringLiteral("project"),
                         main_window_project::tr(main_window_project::kOpenFilter));
    if (!path.isEmpty())
        openProject(path);
}

bool MainWindow::openProject(const QString& path) {
    // The old document goes before the new one is read.
    releaseProjectFile(scene_.workspace().get());
    scene_.setWorkspace(Workspace::create());
    const std::shared_ptr<Workspace> loaded = main_window_project::loadProject(services(), path);
    if (!loaded)
        return false;
    scene_.setWorkspace(loaded);
    tellOtherHolders(services(), loaded);
    return true;
}

void MainWindow::onOpenRecentFile() {
    auto* action = qobject_cast<QAction*>(sender());
    if (action && maybeSave())
        openProject(action->data().toString());
}

void MainWindow::onFileAppend() {
    const QString path =
        ::chooseOpenFile(this, main_window_project::tr("Open File"), QStringLiteral("project"),
                         main_window_project::tr(main_window_project::kArchiveFilter));
    if (path.isEmpty())
        return;
    const std::shared_ptr<Workspace> loaded = main_window_project::loadProject(services(), path);
    const std::shared_ptr<Workspace> open = scene_.workspace();
    if (loaded && open)
        open->append(loaded);
}

void MainWindow::followProjectPath() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const std::string path = workspace ? workspace->path() : std::string();
    if (QDir::toNativeSeparators(QString::fromStdString(path)) == currentFile_)
        return;
    setCurrentFile(QString::fromStdString(path));
    setWindowModified(modified_);
    if (!path.empty() && !holdsProjectFile(workspace.get(), path))
        tellOtherHolders(services(), workspace);
}

bool MainWindow::onFileSave() {
    followProjectPath();
    if (currentFile_.isEmpty())
        return onFileSaveAs();
    return saveProject(this, scene_.workspace(), currentFile_, QString());
}

bool MainWindow::onFileSaveAs() {
    QString path;
    QString version;
    if (!chooseSaveTarget(this, path, version))
        return false;
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!saveProject(this, workspace, path, version))
        return false;
    setCurrentFile(path);
    if (workspace && !holdsProjectFile(workspace.get(), workspace->path()))
        tellOtherHolders(services(), workspace);
    return true;
}

bool MainWindow::chooseSaveTarget(QWidget* parent, QString& path, QString& version, bool wholeProject) {
    using namespace main_window_project;
    QStringList filters{tr(kArchiveFilter)};
    for (const auto& older : kOlderVersions)
        filters << tr(older.filter);
    filters << tr(kUnpackedFilter);
    QString selected = tr(kArchiveFilter);

    QString keyAndName = QStringLiteral("project");
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    const QString current = workspace ? QString::fromStdString(workspace->path()) : QString();
    if (!current.isEmpty())
        keyAndName += QLatin1Char('/') + defaultSaveName(current);

    const QString chosen =
        ::chooseSaveFile(parent, tr("Save File"), keyAndName, filters.join(QStringLiteral(";;")), &selected,
                         {}, dialog_paths::SaveNaming::KindExtension, false);
    if (chosen.isEmpty())
        return false;
    // The format follows the name's extension: the store writes an unpacked project for ".lkx".
    const QString target = withProjectExtension(chosen, selected == tr(kUnpackedFilter));
    if (!passesWriteGate(parent, workspace, target, wholeProject))
        return false;
    if (target.endsWith(QStringLiteral(".lkx"), Qt::CaseInsensitive)) {
        if (::askQuestion(parent, tr("Unpacked project format may be incompatible with future Lumakorde "
                                     "versions. Please make sure to resave project after processing in LKZ "
                                     "format for archiving purposes. Continue?")) != QMessageBox::Yes)
            return false;
    } else if (selected != tr(kArchiveFilter) && selected != tr(kUnpackedFilter)) {
        if (::askQuestion(parent, tr("You are going to save project in compatibility mode. Some data may be "
                                     "lost. Continue?")) != QMessageBox::Yes)
            return false;
        for (const auto& older : kOlderVersions)
            if (selected == tr(older.filter))
                version = QString::fromLatin1(older.version);
    }
    path = target;
    return true;
}

bool MainWindow::saveProject(QWidget*, const std::shared_ptr<Workspace>& workspace, const QString& path,
                             const QString& version) {
    if (!workspace)
        return false;
    CommandSaveProject command(path.toStdString(), version.toStdString());
    command.setServices(services());
    if (!command.execDocument(workspace))
        return false;
    // The changes the save itself made (paths, cleared flags) are delivered first, so that the
    // announcement of the saved workspace is the last word on its modified flag.
    if (workspace == scene_.workspace()) {
        scene_.onMessageReady();
        scene_.setWorkspace(workspace);
    }
    return true;
}

void MainWindow::onFileSaveSelection() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace || workspace->selectedChunkCount() == 0)
        return;
    QString path;
    QString version;
    if (!chooseSaveTarget(this, path, version, false))
        return;
    const std::shared_ptr<Workspace> part = workspace->copy(workspace->selectedChunkKeys());
    if (part && part->chunkCount() > 0)
        saveProject(this, part, path, version);
}

void MainWindow::onWorkspaceLoaded(Workspace* workspace) {
    if (!workspace)
        return;
    requestUpdate();
    setCurrentFile(QString::fromStdString(workspace->path()));
    if (modified_) {
        modified_ = false;
        requestUpdate();
    }
}

void MainWindow::onWorkspaceSaved(Workspace* workspace) {
    if (!workspace)
        return;
    setCurrentFile(QString::fromStdString(workspace->path()));
    if (modified_) {
        modified_ = false;
        requestUpdate();
    }
}

void MainWindow::setCurrentFile(const QString& path) {
    // Native separators: a path is shown and kept as the platform writes it, and stays openable.
    currentFile_ = QDir::toNativeSeparators(path);
    setWindowModified(false);
    if (!currentFile_.isEmpty()) {
        const QStringList files = main_window_project::withRecentFile(
            settings_.value(QStringLiteral("recentFileList")).toStringList(), currentFile_);
        settings_.setValue(QStringLiteral("recentFileList"), files);
        Actions::instance().updateRecentFileActions(files);
    }
    updateWindowTitle();
}

void MainWindow::updateWindowTitle() {
    QString name = QStringLiteral("Untitled");
    if (!currentFile_.isEmpty())
        name = currentFile_.mid(currentFile_.lastIndexOf(QDir::separator()) + 1);
    setWindowTitle(name + QStringLiteral("[*] \u2014 Velmoro Lumakorde"));
}

void MainWindow::onItemsEnable() {
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace()) {
        workspace->setSelectedCamerasEnabled(true);
        setSelectedChunksEnabled(*workspace, true);
    }
}

void MainWindow::onItemsDisable() {
    if (const std::shared_ptr<Workspace> workspace = scene_.workspace()) {
        workspace->setSelectedCamerasEnabled(false);
        setSelectedChunksEnabled(*workspace, false);
    }
}

void MainWindow::onItemsRemove() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    if (!workspace)
        return;
    // Cameras and markers inside a selected chunk go with the chunk and are not counted.
    std::size_t chunks = 0, cameras = 0, markers = 0;
    for (const auto& chunk : workspace->chunks()) {
        if (chunk->isSelected()) {
            ++chunks;
            continue;
        }
        cameras += chunk->selectedCameraCount();
        markers += chunk->selectedMarkerCount();
    }
    using main_window_project::confirmation;
    QString question;
    if (chunks > 0)
        question = confirmation("Remove %n chunks?", static_cast<int>(chunks));
    else if (cameras > 0)
        question = confirmation("Remove %n cameras?", static_cast<int>(cameras));
    else if (markers > 0)
        question = confirmation("Remove %n markers?", static_cast<int>(markers));
    else
        return;
    if (::askQuestion(this, question) != QMessageBox::Yes)
        return;
    if (chunks > 0)
        removeSelectedChunks(*workspace);
    else if (cameras > 0)
        workspace->removeSelectedCameras();
    else
        workspace->removeSelectedMarkers();
}
