// What each open document last saw of the project files it read or wrote, so that a save or a
// late read notices a file another document or program saved since: writing beside it, or
// reading it into this document, would give a project of two saves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/file_stamp.h"

class Workspace;

class SeenFiles {
public:
    static SeenFiles& instance();

    // Drops what the document saw: a new open starts from nothing.
    void forget(const Workspace& workspace);
    // Records the file as it is now; a file that is not there is dropped. errno is kept.
    void note(const std::shared_ptr<Workspace>& workspace, const std::string& path);
    void set(const std::shared_ptr<Workspace>& workspace, const std::string& path, const FileStamp& stamp);
    // Drops the file's stamp: a file the document could not read gave it nothing to keep.
    void drop(const std::shared_ptr<Workspace>& workspace, const std::string& path);
    // Gives target the stamps source recorded for files target has none of.
    void share(const Workspace& source, const std::shared_ptr<Workspace>& target);
    // The stamp recorded for the file; false when there is none.
    bool find(const std::shared_ptr<Workspace>& workspace, const std::string& path, FileStamp& stamp);
    // The first recorded file whose folder lies inside folder (full paths, '/' separators) and
    // that is there but no longer as the document saw it; empty when none. errno is kept.
    std::string changedFile(const std::shared_ptr<Workspace>& workspace, const std::string& folder);
    // Whether the recorded file is now another one or gone; false when none was recorded.
    bool changedSince(const std::shared_ptr<Workspace>& workspace, const std::string& path);

private:
    void record(const std::shared_ptr<Workspace>& workspace, const std::string& path, const FileStamp* stamp);
    struct Seen {
        std::weak_ptr<Workspace> owner;
        std::map<std::string, FileStamp> files;
    };
    std::mutex mutex_;
    std::map<const Workspace*, Seen> documents_;
};

// True when folder is inside, or is, the folder outer (both full paths with '/' separators).
bool folderWithin(const std::string& folder, const std::string& outer);
