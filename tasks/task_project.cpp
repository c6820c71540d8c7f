#include "tasks/task_project.h"

#include <chrono>
#include <iostream>

#include "document/photos/file_utils.h"
#include "document/workspace.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_project.h"

bool TaskSaveProject::applyToDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    if (!workspace)
        return false;
    // Without a path the task would write to the working folder; refused before anything changes.
    if (path.empty()) {
        std::cout << "no project path" << std::endl;
        return false;
    }
    projectAbsolutePaths = absolute_paths;
    if (progress)
        progress->status("Saving project...");
    path = utf8::fullPath(path);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (fileExtensionLower(path) != ".lkx") {
        ProjectArchiveWriter writer;
        writer.setVersion(version);
        writer.setAbsolutePaths(absolute_paths);
        writer.setCompression(compression);
        ok = writer.save(workspace, path, progress);
        if (ok)
            workspace->setPath(path);
    } else {
        bool ready = true;
        if (workspace->path() != path) {
            // Everything must be in memory before the document is written under the new path.
            ready = workspace->load();
            if (ready) {
                workspace->setPath(path);
                workspace->setModified(true);
            }
        }
        ok = ready && saveDocumentXml(workspace, progress);
    }
    // The timing line reads as success, so a failed save says so instead.
    if (ok)
        std::cout << "saved project in " << secondsSince(start) << " sec" << std::endl;
    else
        std::cout << "can't save project" << std::endl;
    return ok;
}

bool TaskLoadProject::applyToDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    if (!workspace)
        return false;
    const std::string extension = fileExtensionLower(path);
    if (progress)
        progress->status("Loading project...");
    const auto start = std::chrono::steady_clock::now();
    const std::string full = utf8::fullPath(path);
    bool ok = false;
    if (extension != ".lkx") {
        ProjectArchiveReader reader(workspace);
        ok = reader.load(path, progress);
    } else {
        workspace->clear();
        workspace->setPath(full);
        workspace->setLoaded(false);
        ok = workspace->load();
    }
    if (ok) {
        std::cout << "loaded project in " << secondsSince(start) << " sec" << std::endl;
        workspace->setPath(full);
    } else {
        std::cout << "can't load project" << std::endl;
        // The emptied workspace belongs to neither project.
        if (extension == ".lkx")
            workspace->setPath("");
    }
    return ok;
}
