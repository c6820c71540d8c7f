#include "commands/command_save_project.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/export_command.h"
#include "commands/ui_services.h"
#include "document/workspace.h"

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
    task_.path = export_command::withExtension(path_.currentValue.toString().toStdString(), ".lkz");
    pathFromBatch_ = true;
}

WriteSet CommandSaveProject::filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace) {
    WriteSet set;
    if (!pathFromBatch_ || task_.path.empty())
        return set;
    set.add(task_.path);
    // Saved in place, the project replaces only itself.
    if (workspace && !write_gate::projectFileAmong(set, workspace.get()).empty())
        return {};
    return set;
}
