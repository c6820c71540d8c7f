// The save project command: the open document written as a project archive or, for a path
// ending in ".lkx" (any case), as an unpacked project; always local, never a network record.
#pragma once

#include <memory>
#include <string>

#include "commands/batch_parameter.h"
#include "commands/command.h"
#include "tasks/task_project.h"

class CommandSaveProject : public AbstractCommand {
public:
    // The archive version is the writer's: "0.8.5", "0.9.0", "0.9.1", "1.0.0", or "1.1.0" for any
    // other text.
    explicit CommandSaveProject(const std::string& path = std::string(),
                                const std::string& version = std::string());

    AbstractTask* task() override { return &task_; }
    // Saving writes the files the server reads: always local.
    bool useNetwork(const std::shared_ptr<Workspace>&) override { return false; }

    // Compression level and absolute paths from the settings the preferences write; no dialog.
    bool configureDocument(const std::shared_ptr<Workspace>& workspace) override;
    // A failed save shows "Can't save file".
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;
    // The one "Path" parameter, refreshed from the task.
    QList<BatchParameter*> batchParameters() override;
    void applyBatchParameters() override;
    // A batch job's path other than the project's own: the window's Save As asks in its own file
    // dialog, and saving a project in place replaces nothing it did not hold.
    WriteSet filesToWriteInDocument(const std::shared_ptr<Workspace>& workspace) override;

    TaskSaveProject task_;

private:
    BatchParameter path_;
    bool pathFromBatch_ = false;
};
