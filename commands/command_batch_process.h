// The batch process command: the program's one job list edited in its dialog and run in one go,
// locally under the batch runner or as the records of every job on the processing server.
#pragma once

#include <memory>

#include "commands/batch_list.h"
#include "commands/command.h"

class CommandBatchProcess : public AbstractCommand {
public:
    // Shares the program-wide list, made empty by the first command.
    CommandBatchProcess();

    static bool isApplicable() { return true; }
    // The program-wide list; empty before the first command.
    static std::shared_ptr<BatchList> programList();

    // Jobs edited in the "BatchProcessDialog" (kept even when it is cancelled); the save flag
    // from "main/batch_save_project" (default on); every job's settings loaded on acceptance.
    // "No jobs created" for an empty list.
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // The files of every job on its target chunks, asked about once before the first job runs
    // or the records are sent.
    WriteSet filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace) override;
    // Save As first when saving between steps is asked of a project without a path.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // The records of every job, in list order.
    bool createDocumentJobs(std::vector<BatchTaskSpec>& records,
                            const std::shared_ptr<Workspace>& workspace) override;
    // The network path needs no task of its own.
    bool useNetwork(const std::shared_ptr<Workspace>& workspace) override {
        return networkApplies(workspace);
    }

    std::shared_ptr<BatchList> list;
};

// Drops from every job of the program-wide list the keys of chunks the open workspace no longer
// holds (the workspace of the services given); the main window calls it on workspace changes
// whose flags have bit 1.
void pruneBatchJobChunks(UiServices& ui);
