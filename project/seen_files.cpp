/*
 * Remembers, per open document, the stamp of each project file that document recorded, and
 * compares those stamps with the disk when asked. Each write of a stamp goes through record, the
 * one place that creates entries, while find, share and the two change checks read them. Entries
 * are keyed by the document's address, which can be reused once a document dies, so each also
 * holds a weak_ptr and counts only while that yields the same document. mutex_ guards the map but
 * is not held while files are examined.
 */
#include "project/seen_files.h"

#include <cerrno>
#include <iterator>

#include "document/photos/file_utils.h"
#include "document/workspace.h"

SeenFiles& SeenFiles::instance() {
    static SeenFiles seen;
    return seen;
}

void SeenFiles::forget(const Workspace& workspace) {
    std::lock_guard<std::mutex> lock(mutex_);
    documents_.erase(&workspace);
}

void SeenFiles::note(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    FileStamp stamp;
    const int savedErrno = errno;
    const bool found = fileStampOf(path, stamp);
    errno = savedErrno;
    record(workspace, path, found ? &stamp : nullptr);
}

void SeenFiles::set(const std::shared_ptr<Workspace>& workspace, const std::string& path,
                    const FileStamp& stamp) {
    record(workspace, path, &stamp);
}

void SeenFiles::drop(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    record(workspace, path, nullptr);
}

void SeenFiles::share(const Workspace& source, const std::shared_ptr<Workspace>& target) {
    if (!target || target.get() == &source)
        return;
    // Copied so that the lock is released before find and set run: both take the same
    // non-recursive mutex and would deadlock inside it.
    std::map<std::string, FileStamp> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = documents_.find(&source);
        if (it == documents_.end() || it->second.owner.lock().get() != &source)
            return;
        files = it->second.files;
    }
    FileStamp held;
    for (const auto& [path, stamp] : files)
        if (!find(target, path, held))
            set(target, path, stamp);
}

bool SeenFiles::find(const std::shared_ptr<Workspace>& workspace, const std::string& path, FileStamp& stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = documents_.find(workspace.get());
    if (it == documents_.end() || it->second.owner.lock() != workspace)
        return false;
    const auto file = it->second.files.find(path);
    if (file == it->second.files.end())
        return false;
    stamp = file->second;
    return true;
}

std::string SeenFiles::changedFile(const std::shared_ptr<Workspace>& workspace, const std::string& folder) {
    std::map<std::string, FileStamp> files;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = documents_.find(workspace.get());
        if (it == documents_.end() || it->second.owner.lock() != workspace)
            return std::string();
        files = it->second.files;
    }
    const int savedErrno = errno;
    std::string changed;
    for (const auto& [path, stamp] : files) {
        FileStamp now;
        // A file that is gone yields no stamp and is passed over here, whereas changedSince counts
        // it as changed. The map is ordered by path, so the lowest changed path is returned.
        if (folderWithin(fileDirectory(path), folder) && fileStampOf(path, now) && now != stamp) {
            changed = path;
            break;
        }
    }
    errno = savedErrno;
    return changed;
}

bool SeenFiles::changedSince(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    FileStamp seen;
    if (!find(workspace, path, seen))
        return false;
    const int savedErrno = errno;
    FileStamp now;
    const bool same = fileStampOf(path, now) && now == seen;
    errno = savedErrno;
    return !same;
}

void SeenFiles::record(const std::shared_ptr<Workspace>& workspace, const std::string& path,
                       const FileStamp* stamp) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entries of dead documents are swept at each record, so the map does not keep growing as
    // documents come and go.
    for (auto it = documents_.begin(); it != documents_.end();)
        it = it->second.owner.expired() ? documents_.erase(it) : std::next(it);
    Seen& seen = documents_[workspace.get()];
    // An entry just created by the lookup has an empty owner, fails this comparison and receives
    // its owner here.
    if (seen.owner.lock() != workspace)
        seen = Seen{workspace, {}};
    if (stamp)
        seen.files[path] = *stamp;
    else
        seen.files.erase(path);
}

// A bare prefix is not enough: with outer "/a", folder "/a/b" passes because folder[2] is '/', but
// "/ab" fails because it is 'b'.
bool folderWithin(const std::string& folder, const std::string& outer) {
    return folder == outer || (folder.size() > outer.size() && folder.compare(0, outer.size(), outer) == 0 &&
                               (outer.back() == '/' || folder[outer.size()] == '/'));
}
