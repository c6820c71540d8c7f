#include "commands/command_save_project.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include "commands/export_command.h"
#include "commands/ui_services.h"
#include "document/workspace.h"
#include "foundation/utf8.h"

CommandSaveProject::CommandSaveProject(const std::string& path, const std::string& version) {
    task_.path = path;
    task_.version = version;
}

bool CommandSaveProject::configureDocument(const std::shared_ptr<Workspace>&) {
    QSettings& settings = services().settings();
    task_.compression = settings.value("main/project_compression", task_.compression).toInt();
    task_.absolute_paths = settings.value("main/project_absolute_paths", task_.absolute_paths).toBool();
    return true;
}

bool CommandSaveProject::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    return export_command::runDocument(services(), type(), [this, &workspace] {
        return AbstractCommand::runDocumentWithProgress(workspace);
    });
}

QList<BatchParameter*> CommandSaveProject::batchParameters() {
    path_.setText(QCoreApplication::translate("BatchJobDialog", "Path"));
    path_.setSaveFilePath(QString(),
                          QCoreApplication::translate("MainWindow", "Lumakorde Project Files (*.lkz)"));
    path_.setValue(QString::fromStdString(task_.path));
    return {&path_};
}

void CommandSaveProject::applyBatchParameters() {
    // A name of another kind (a photo's "IMG_1027.JPG") gets the project's extension, as Save As
    // gives it, so that a project never takes the name of another kind of file.
    const QString typed =
        QString::fromStdString(utf8::cleanedFileName(path_.currentValue.toString().toStdString()));
    const QString suffix = QFileInfo(typed).suffix().toLower();
    task_.path =
        (typed.isEmpty() || suffix == "lkz" || suffix == "lkx" ? typed : typed + ".lkz").toStdString();
    pathFromBatch_ = true;
}

WriteSet CommandSaveProject::filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace) {
    WriteSet set;
    if (!pathFromBatch_ || task_.path.empty())
        return set;
    // Saved in place, under the project's own name, the project replaces only itself. Another
    // name of its file (a hard link, a link) is not its name: the save would move the project there.
    if (workspace && !workspace->path().empty() &&
        utf8::fullPath(task_.path) == utf8::fullPath(workspace->path()))
        return set;
    set.add(task_.path);
    return set;
}
