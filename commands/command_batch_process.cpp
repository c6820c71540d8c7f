#include "commands/command_batch_process.h"

#include <QCoreApplication>
#include <QSettings>
#include <QVariantMap>

#include "commands/processing_settings.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/workspace.h"

namespace batch_process {

// Lives for the program run; touched only from the main thread while no batch runs.
std::shared_ptr<BatchList>& programListSlot() {
    static std::shared_ptr<BatchList> list;
    return list;
}

}  // namespace batch_process

CommandBatchProcess::CommandBatchProcess() {
    std::shared_ptr<BatchList>& slot = batch_process::programListSlot();
    if (!slot)
        slot = std::make_shared<BatchList>();
    list = slot;
}

std::shared_ptr<BatchList> CommandBatchProcess::programList() {
    return batch_process::programListSlot();
}

bool CommandBatchProcess::configureDocument(const std::shared_ptr<Workspace>&) {
    if (std::shared_ptr<BatchList> shared = programList())
        list = shared;
    UiServices& ui = services();
    QSettings& settings = ui.settings();
    list->saveProject = processing_settings::readInt(settings, "main/batch_save_project", 1) != 0;
    list->compression = processing_settings::readInt(settings, "main/lkz_compression", 6);
    // The dialog edits the jobs in place; the values carry only its save check box.
    QVariantMap values{{"save_project", list->saveProject}};
    if (!ui.execDialog("BatchProcessDialog", values))
        return false;
    list->saveProject = values.value("save_project", list->saveProject).toBool();
    // The jobs run with the services of the command that runs them.
    for (BatchJob& job : list->jobs)
        if (job.command) {
            job.command->setServices(ui);
            job.command->loadSettings(settings);
        }
    settings.setValue("main/batch_save_project", list->saveProject);
    batch_process::programListSlot() = list;
    if (!list->jobs.empty())
        return true;
    ui.showWarning(QCoreApplication::translate("BatchProcessDialog", "No jobs created"));
    return false;
}

WriteSet CommandBatchProcess::filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace) {
    WriteSet set;
    for (const BatchJob& job : list->jobs) {
        if (!job.command)
            continue;
        // One job's outputs over all its chunks must differ; a later job may replace an earlier's.
        WriteSet own;
        if (job.command->scope() == DocumentScope)
            own = job.command->filesToWriteInDocument(workspace);
        else if (job.command->scope() == ChunkScope)
            for (const std::shared_ptr<Chunk>& chunk : batchTargetChunks(job, workspace))
                own.merge(job.command->filesToWrite(chunk));
        set.mergeLater(own);
    }
    return set;
}

bool CommandBatchProcess::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    UiServices& ui = services();
    if (list->saveProject && workspace && workspace->path().empty() && !ui.saveProjectAs(workspace))
        return false;
    return ui.runBatchProcessing(workspace, *list);
}

bool CommandBatchProcess::createDocumentJobs(std::vector<BatchTaskSpec>& records,
                                             const std::shared_ptr<Workspace>& workspace) {
    return createBatchRecords(*list, records, workspace);
}

void pruneBatchJobChunks(UiServices& ui) {
    const std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    if (!list)
        return;
    // Without an open document there is nothing to check the keys against.
    const std::shared_ptr<Workspace> workspace = ui.workspace();
    if (!workspace)
        return;
    for (BatchJob& job : list->jobs) {
        std::set<std::int32_t> kept;
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunksByKeys(job.chunks))
            kept.insert(chunk->key());
        job.chunks = std::move(kept);
    }
}
