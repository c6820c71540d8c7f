#include "commands/command_load_project.h"

#include <QSettings>
#include <QStringList>

#include "commands/failure_report.h"
#include "commands/ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"

namespace {

// A project that opened without a product a damaged member held says so: the first such line
// after the path, every line of them in the details.
void showLeftOutProducts(UiServices& ui, const std::string& path, const OutputTap& tap) {
    QStringList lines;
    for (const std::string& line : tap.lines())
        if (line.rfind("can't load ", 0) == 0)
            lines << QString::fromStdString(line);
    if (lines.isEmpty())
        return;
    ui.showWarningDetails(
        QString::fromStdString(failure_report::firstLine(path, lines.front().toStdString())),
        lines.join(QLatin1Char('\n')));
}

}  // namespace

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
        if (AbstractCommand::runDocumentWithProgress(workspace)) {
            showLeftOutProducts(ui, task_.path, tap);
            return true;
        }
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
    // A damaged chunk or frame file is refused now, with the box that names it.
    if (workspace->load() && TaskLoadProject::readsWhole(*workspace))
        return true;
    // The emptied document belongs to no project: a later save must not overwrite this one.
    workspace->clear();
    failure_report::show(services(), "Can't open file", task_.path, tap);
    return false;
}
