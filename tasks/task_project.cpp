#include "tasks/task_project.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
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

namespace {

// The photos of the loaded frames whose files are not there (a photo held in memory needs none),
// in chunk, frame and camera order; total counts the photos looked at.
std::vector<std::string> missingPhotos(const Workspace& workspace, std::size_t& total) {
    std::vector<std::string> missing;
    total = 0;
    for (const auto& chunk : workspace.chunkRefs()) {
        if (!chunk || !chunk->isLoaded())
            continue;
        for (const auto& frame : chunk->framesWithoutLoading()) {
            if (!frame || !frame->isLoaded())
                continue;
            for (const auto& camera : frame->cameras()) {
                const auto photo = camera ? camera->photo() : nullptr;
                if (!photo || !photo->data().empty())
                    continue;
                ++total;
                struct stat facts;
                const std::string path = photo->path();
                if (path.empty() || ::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
                    missing.push_back(path);
            }
        }
    }
    return missing;
}

}  // namespace

void TaskLoadProject::reportMissingPhotos(const Workspace& workspace) {
    std::size_t total = 0;
    const std::vector<std::string> missing = missingPhotos(workspace, total);
    if (missing.empty())
        return;
    std::cout << "Warning: " << missing.size() << " of " << total << " photos of the project are missing"
              << std::endl;
    const std::size_t named = std::min(missing.size(), kMissingPhotosNamed);
    for (std::size_t i = 0; i < named; ++i)
        std::cout << "  " << missing[i] << std::endl;
    if (missing.size() > named)
        std::cout << "  and " << missing.size() - named << " more" << std::endl;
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
        reportMissingPhotos(*workspace);
    } else {
        std::cout << "can't load project" << std::endl;
        // The emptied workspace belongs to neither project.
        if (extension == ".lkx")
            workspace->setPath("");
    }
    return ok;
}
