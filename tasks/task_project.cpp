#include "tasks/task_project.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/elapsed.h"
#include "foundation/file_stamp.h"
#include "foundation/progress.h"
#include "foundation/project_lock.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/savable_values.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_project.h"
#include "tasks/network_data_root.h"

namespace {

const int kUnpackedReadAttempts = 5;
// NAME_MAX less what the temporary file beside an archive adds to its name (".tmp" and ten
// letters), and what an unpacked save's files beside its document file add (the journal's
// temporary file: ".journal.partial.tmp", the save's ten-letter tag and ten letters).
constexpr std::size_t kLongestArchiveName = NAME_MAX - 14;
constexpr std::size_t kLongestUnpackedName = NAME_MAX - 40;

// The system's text for the errors a write meets (a full disk, a size limit, a folder that turned
// read-only or lost its permission); empty for any other, which says nothing about the write.
std::string writeFailure(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EROFS:
        case EACCES:
        case EPERM:
        case EIO:
            return std::strerror(error);
        default:
            return std::string();
    }
}

}  // namespace

void TaskSaveProject::encodeParams(TaskParams& params) const {
    if (!path.empty())
        params["path"] = TypedValue::fromString(network_paths::encodeJobPath(path));
    if (!version.empty())
        params["version"] = TypedValue::fromString(version);
}

void TaskSaveProject::decodeParams(const TaskParams& params) {
    path.clear();
    const auto given = params.find("path");
    if (given != params.end() && !network_paths::decodeJobPath(given->second.toString(), path))
        path.clear();
    const auto named = params.find("version");
    if (named != params.end())
        version = named->second.toString();
}

namespace {

// Why the folder of path cannot take a new file under that name, or empty. The probe is a file
// without a name where the file system has them, which goes with the process: a named probe left
// by a kill would stay beside the project, where no open of it takes it away.
std::string folderRefusal(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    struct stat info {};
    if (path.back() == '/' || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
        return kFolderInPlaceOfFile;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return std::string();
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return std::strerror(errno);
    const StagedOutput probe(path);
    if (probe.ok())
        return std::string();
    const std::string reason = probe.error();
    const std::size_t at = reason.find(path + ": ");
    return at == std::string::npos ? reason : reason.substr(at + path.size() + 2);
}

}  // namespace

bool TaskSaveProject::applyToDocument(const std::shared_ptr<Workspace>& workspace,
                                      ProgressCallback* progress) {
    failure_.clear();
    if (!workspace)
        return false;
    const auto fail = [this](const std::string& line) {
        std::cout << line << std::endl;
        failure_ = line;
        return false;
    };
    // Without a path the task would write to the working folder; refused before anything changes.
    if (path.empty())
        return fail("no project path");
    projectAbsolutePaths = absolute_paths;
    if (progress)
        progress->status("Saving project...");
    path = utf8::fullPath(path);
    // A folder that cannot take the file is named with the system's reason before anything is
    // loaded or written.
    if (const std::string reason = folderRefusal(path); !reason.empty())
        return fail("can't save project: " + path + ": " + reason);
    // The file is written beside itself under a longer name first: a name with no room for that
    // fails at the write, so it is refused here with the reason.
    const std::size_t longest =
        fileExtensionLower(path) == ".lkx" ? kLongestUnpackedName : kLongestArchiveName;
    if (const std::size_t length = fileName(path).size(); length > longest)
        return fail("can't save project: " + path + ": the file name is " + std::to_string(length) +
                    " bytes long, at most " + std::to_string(longest) + " can be saved");
    // A value the readers refuse would make a project that no longer opens: refused before the
    // earlier file is touched.
    if (const std::string reason = unsavableValue(*workspace); !reason.empty())
        return fail("can't save " + path + ": " + reason);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    bool written = true;  // false when the document could not be loaded to be written elsewhere
    bool named = false;   // the unpacked store has printed the file that failed and why
    errno = 0;
    if (fileExtensionLower(path) != ".lkx") {
        ProjectArchiveWriter writer;
        writer.setVersion(version);
        writer.setAbsolutePaths(absolute_paths);
        writer.setCompression(compression);
        ok = writer.save(workspace, path, progress);
        if (ok)
            workspace->setPath(path);
        if (!writer.refusal().empty())
            return fail("can't save project: " + writer.refusal());
    } else {
        bool ready = true;
        const std::string earlierPath = workspace->path();
        const bool earlierModified = workspace->isModified();
        if (earlierPath != path) {
            // Everything must be in memory before the document is written under the new path.
            ready = workspace->load();
            if (ready) {
                workspace->setPath(path);
                workspace->setModified(true);
            }
        }
        written = ready;
        // A failed or aborted save under a new path must not leave the workspace naming a file
        // that does not hold it: a later save would take that path for the project's own.
        const auto restorePath = [&] {
            if (ready && earlierPath != path) {
                workspace->setPath(earlierPath);
                workspace->setModified(earlierModified);
            }
        };
        try {
            // The save reports between its files; an abort heard there commits nothing.
            ok = ready && saveDocumentXml(workspace, progress);
        } catch (...) {
            restorePath();
            throw;
        }
        named = ready && !ok;
        if (!ok)
            restorePath();
    }
    const int error = errno;
    // The timing line reads as success, so a failed save says so instead, with the reason the
    // system gave for the write that failed; the unpacked store's own line names its file.
    if (ok)
        std::cout << "saved project in " << secondsSince(start) << " sec" << std::endl;
    else if (named)
        failure_ = "can't save project: " + path;  // the store's own line said which file and why
    else if (const std::string reason = writeFailure(error); written && !reason.empty())
        fail("can't save project: " + path + ": " + reason);
    else
        fail("can't save project");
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

bool TaskLoadProject::readsWhole(const Workspace& workspace, ProgressCallback* progress) {
    // Without the loading accessors, which would print a refusal a second time.
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace.chunkRefs();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ProgressCallbackAdaptor share(progress, 100.0 * double(i) / double(chunks.size()),
                                      100.0 * double(i + 1) / double(chunks.size()), false);
        if (!chunks[i]->load())
            return false;
        share.progress(0);
        const std::vector<std::shared_ptr<Frame>> frames = chunks[i]->framesWithoutLoading();
        for (std::size_t j = 0; j < frames.size(); ++j) {
            if (!frames[j]->load())
                return false;
            share.progress(100.0 * double(j + 1) / double(frames.size()));
        }
    }
    return true;
}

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
        // Read again while another process's save ran meanwhile: the files read may belong to
        // two saves, and a file refused then may be one a save was replacing. A read that no try
        // shows whole is refused, naming the file that kept changing.
        std::string changing;
        bool documentRead = false, underWay = false;
        // Where no save runs, none commits while the files are read, so they are one save's; a
        // save under way is not waited for at first (most reads beside it come out whole), and
        // the checks below tell whether the read is whole.
        std::optional<ProjectCommitLock> commit(std::in_place, full, std::chrono::milliseconds(0));
        const auto read = [&](int attempt) {
            workspace->clear();
            workspace->setPath(full);
            workspace->setLoaded(false);
            documentRead = workspace->load();
            if (documentRead && readHook)
                readHook(attempt);
            if (progress && documentRead)
                progress->progress(0);
            ok = documentRead && TaskLoadProject::readsWhole(*workspace, progress);
            changing = unpackedReadChange(workspace, &underWay);
        };
        // An abort heard between the files leaves the workspace empty, as a refused open does.
        const auto readOrEmpty = [&](int attempt) {
            try {
                read(attempt);
            } catch (...) {
                workspace->clear();
                workspace->setPath("");
                throw;
            }
        };
        for (int attempt = 0; attempt < kUnpackedReadAttempts; ++attempt) {
            readOrEmpty(attempt);
            // A document file refused beside a journal is the open's own refusal (an interrupted
            // save it cannot finish), which reading again would only repeat.
            if (changing.empty() || (!documentRead && underWay))
                break;
        }
        // Saves kept changing the files while they were read: the save under way is waited for,
        // as a save waits for another, and the files are read once more while none can commit.
        // One held past the wait refuses the open naming its holder.
        if (!changing.empty() && (documentRead || !underWay) && !commit->held()) {
            commit.reset();
            commit.emplace(full);
            if (commit->busy()) {
                std::cout << "can't load project: " << full << ": " << commit->refusal() << std::endl;
                changing.clear();
                ok = false;
            } else if (commit->held()) {
                readOrEmpty(kUnpackedReadAttempts);
            }
        }
        if (!changing.empty() && (documentRead || !underWay)) {
            std::cout << "can't load project: " << changing
                      << ": another save kept changing it while the project was read" << std::endl;
            ok = false;
        }
        // A project opened without its damaged chunk or frame would be saved without it.
        if (!ok)
            workspace->clear();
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
