#include "commands/command_load_project.h"

#include <QSettings>

#include "commands/failure_report.h"
#include "commands/ui_services.h"
#include "document/photos/file_utils.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"

CommandLoadProject::CommandLoadProject(const std::string& path) {
    task_.path = path;
}

bool CommandLoadProject::runDocumentWithProgress(const std::shared_ptr<Workspace>& workspace) {
    UiServices& ui = services();
    if (!workspace)
        return false;
    // What the reader prints on the way holds the reason of a refusal.
    const OutputTap tap;
    if (fileExtensionLower(task_.path) != ".lkx") {
        if (AbstractCommand::runDocumentWithProgress(workspace))
            return true;
        failure_report::show(services(), "Can't open file", task_.path, tap);
        return false;
    }
    workspace->clear();
    workspace->setPath(utf8::fullPath(task_.path));
    workspace->setLoaded(false);
    workspace->setModified(false);
    // The server may still be working on the project's files: they are read once it is done.
    if (!ui.settings().value("main/network_host", QString()).toString().isEmpty() &&
        !ui.followNetworkBatch(workspace)) {
        workspace->clear();
        return false;
    }
    if (workspace->load())
        return true;
    // The emptied document belongs to no project: a later save must not overwrite this one.
    workspace->clear();
    failure_report::show(services(), "Can't open file", task_.path, tap);
    return false;
}
