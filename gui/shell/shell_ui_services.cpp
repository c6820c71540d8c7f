#include "gui/shell/shell_ui_services.h"

#include "commands/batch_list.h"
#include "commands/command.h"
#include "document/workspace.h"
#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/progress_workers.h"
#include "tasks/task_project.h"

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

QString ShellUiServices::chooseDirectory(const QString& caption, const QString& folderKey) {
    return ::chooseDirectory(dialogParent(), caption, folderKey);
}

bool ShellUiServices::runWithProgress(const std::function<bool(ProgressCallback*)>& work) {
    return ::runWithProgress(dialogParent(), work);
}

bool ShellUiServices::runBatchProcessing(const std::shared_ptr<Workspace>& workspace, const BatchList& list) {
    // Saving between the steps needs a project path; a failed save does not stop the batch.
    const auto saveStep = [&](ProgressCallback* progress) {
        if (!list.saveProject || !workspace || workspace->path().empty())
            return;
        TaskSaveProject save;
        save.path = workspace->path();
        save.compression = list.compression;
        progress->subrange(0, 100);
        save.applyToDocument(workspace, progress);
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
    return progress_workers::runNetworkProcessing(dialogParent(), settings(), workspace, &records);
}

bool ShellUiServices::followNetworkBatch(const std::shared_ptr<Workspace>& workspace) {
    return progress_workers::runNetworkProcessing(dialogParent(), settings(), workspace, nullptr);
}
