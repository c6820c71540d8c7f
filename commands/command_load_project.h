// The load project command: a project file read into the given (as a rule new, empty) document.
// An archive is read by its task under the progress runner; an unpacked project (".lkx", any
// case) is opened on the calling thread, after following the server's batch of the project when
// a network server is set, since its chunks and frames load on demand.
#pragma once

#include <memory>
#include <string>

#include "commands/command.h"
#include "tasks/task_project.h"

class CommandLoadProject : public AbstractCommand {
public:
    explicit CommandLoadProject(const std::string& path = std::string());

    AbstractTask* task() override { return &task_; }
    // Loading replaces the document the server would work on: always local.
    bool useNetwork(const std::shared_ptr<Workspace>&) override { return false; }

    // A file that cannot be read as a project shows "Can't open file"; a user who disconnects
    // while the server's batch is followed gets an emptied document and no message.
    bool runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) override;

    TaskLoadProject task_;
};
