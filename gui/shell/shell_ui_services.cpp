#include "gui/shell/shell_ui_services.h"

#include <stdexcept>
#include <string>

#include <QDialog>

#include "commands/batch_list.h"
#include "commands/command.h"
#include "commands/headless_ui_services.h"
#include "document/workspace.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"
#include "tasks/task_project.h"

WidgetDialogRunner::~WidgetDialogRunner() = default;

bool answerWidgetDialog(HeadlessUiServices& headless, QDialog& dialog,
                        const std::function<void(QDialog&)>& edit) {
    headless.dialogsShown.push_back(dialog.objectName());
    if (edit)
        edit(dialog);
    bool accept = true;
    if (!headless.dialogAnswers.empty()) {
        accept = headless.dialogAnswers.front();
        headless.dialogAnswers.pop_front();
    }
    if (accept)
        dialog.accept();
    else
        dialog.reject();
    return dialog.result() == QDialog::Accepted;
}

bool execWidgetDialog(UiServices& services, QDialog& dialog) {
    if (auto* runner = dynamic_cast<WidgetDialogRunner*>(&services))
        return runner->execWidgetDialog(dialog);
    if (auto* headless = dynamic_cast<HeadlessUiServices*>(&services))
        return answerWidgetDialog(*headless, dialog);
    return dialog.exec() == QDialog::Accepted;
}

bool ShellUiServices::execWidgetDialog(QDialog& dialog) {
    if (!dialog.parentWidget())
        dialog.setParent(dialogParent(), dialog.windowFlags());
    return dialog.exec() == QDialog::Accepted;
}

void ShellUiServices::showWarning(const QString& text) {
    ::showWarning(dialogParent(), text);
}

void ShellUiServices::showInformation(const QString& text) {
    ::showInformation(dialogParent(), text);
}

void ShellUiServices::showWarningDetails(const QString& text, const QString& details) {
    ::showWarningDetails(dialogParent(), text, details);
}

bool ShellUiServices::askQuestion(const QString& text) {
    return ::askQuestion(dialogParent(), text) == QMessageBox::Yes;
}

QString ShellUiServices::chooseOpenFile(const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) {
    return ::chooseOpenFile(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QStringList ShellUiServices::chooseOpenFiles(const QString& caption, const QString& folderKey,
                                             const QString& filter, QString* selectedFilter) {
    return ::chooseOpenFiles(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QString ShellUiServices::chooseSaveFile(const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) {
    return ::chooseSaveFile(dialogParent(), caption, folderKey, filter, selectedFilter);
}

QString ShellUiServices::chooseSaveFileUnasked(const QString& caption, const QString& folderKey,
                                               const QString& filter, QString* selectedFilter) {
    return ::chooseSaveFile(dialogParent(), caption, folderKey, filter, selectedFilter, {},
                            dialog_paths::SaveNaming::ExtensionWhenBare, false);
}

QString ShellUiServices::chooseDirectory(const QString& caption, const QString& folderKey) {
    return ::chooseDirectory(dialogParent(), caption, folderKey);
}

bool ShellUiServices::runWithProgress(const std::function<bool(ProgressCallback*)>& work) {
    return ::runWithProgress(dialogParent(), work);
}

bool ShellUiServices::runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) {
    // Saving between the steps needs a project path. A batch that went on past a failed save would
    // leave the user a project without the steps they asked to keep: the failure ends the batch.
    const auto saveStep = [&](ProgressCallback* progress) {
        if (!list.saveProject || !workspace || workspace->path().empty())
            return;
        TaskSaveProject save;
        const std::string path = workspace->path();
        save.path = path;
        save.compression = list.compression;
        progress->subrange(0, 100);
        const bool saved = save.applyToDocument(workspace, progress);
        if (!saved)
            throw std::runtime_error("project not saved: " + path);
    };
    return runWithProgress([&](ProgressCallback* progress) {
        for (const BatchJob& job : list.jobs) {
            if (!job.command)
                continue;
            if (job.command->scope() == DocumentScope) {
                saveStep(progress);
                progress->subrange(0, 100);
                job.command->processDocument(workspace, progress);
            } else if (job.command->scope() == ChunkScope) {
                for (const std::shared_ptr<Chunk>& chunk : batchTargetChunks(job, workspace)) {
                    saveStep(progress);
                    progress->subrange(0, 100);
                    job.command->processChunk(chunk, progress);
                }
            }
        }
        saveStep(progress);
        return true;
    });
}

bool ShellUiServices::runNetworkProcessing(const std::shared_ptr<Workspace>& workspace,
                                           const std::vector<BatchTaskSpec>& records) {
    return progress_workers::runNetworkProcessing(dialogParent(), settings(), workspace, &records) ==
           progress_workers::NetworkOutcome::Completed;
}

bool ShellUiServices::followNetworkBatch(const std::shared_ptr<Workspace>& workspace) {
    return progress_workers::runNetworkProcessing(dialogParent(), settings(), workspace, nullptr) !=
           progress_workers::NetworkOutcome::Disconnected;
}
