// The load and save project tasks: the whole workspace read from or written to a project file,
// an unpacked project (".lkx", any case) or a project archive (every other extension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tasks/task.h"

// Document level, type 32, name "SaveProject". No named parameters: a task made by name has an
// empty path. Its record (encodeParams) carries the path, under the network data root as a job's
// paths travel, and the version: a node's job saves a copy of the batch's project there, which
// the batch's later jobs and the program that sent it do not take for the project.
class TaskSaveProject : public AbstractTask {
public:
    std::string path;              // replaced by its full path when applied
    std::string version;           // archive format version; empty or unknown keeps "1.1.0"
    std::int32_t compression = 6;  // archive compression level
    bool absolute_paths = false;   // photo paths stored absolute

    int type() const override { return 32; }
    std::string name() const override { return "SaveProject"; }
    int level() const override { return DocumentLevel; }
    bool isApplicableToDocument(const std::shared_ptr<Workspace>&) const override { return true; }

    // Without a path, false with "no project path" and nothing changed. Otherwise sets the
    // process-wide absolute-paths option, then writes the archive or the unpacked project and
    // prints "saved project in <s> sec". A folder that cannot take the file (missing, not a folder,
    // no permission, read-only) is refused before anything is loaded or written with "can't save
    // project: <path>: <the system's reason>"; a write that fails on the way (a full disk, a size
    // limit) prints the same line with its reason (an unpacked project's line names the file that
    // failed, or why the store refused the save: saveDocumentXml), any other failure "can't save
    // project"; the earlier file stays as it was. A successful archive
    // save moves the workspace path to the file. Before an unpacked project moves to a new path
    // the document is loaded from its old place; when that fails nothing is written, the path
    // stays and the result is false, so the old project is never half copied.
    bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;

    // "path" (network_paths::encodeJobPath) and "version", each when not empty. A path the
    // decoding refuses (outside the network data root) leaves the path empty: the run then fails
    // with "no project path" and the refusal (network_paths::takePathRefusal) says why.
    void encodeParams(TaskParams& params) const override;
    void decodeParams(const TaskParams& params) override;

    // The line that said why the last applyToDocument failed ("no project path", "can't save
    // project: <path>: <reason>"); empty after one that succeeded.
    const std::string& failure() const { return failure_; }

private:
    std::string failure_;
};

// Document level, type 26, name "LoadProject". No named parameters.
class TaskLoadProject : public AbstractTask {
public:
    std::string path;

    int type() const override { return 26; }
    std::string name() const override { return "LoadProject"; }
    int level() const override { return DocumentLevel; }
    bool isApplicableToDocument(const std::shared_ptr<Workspace>&) const override { return true; }

    // Paths of missing photos named after the count line; the rest are counted.
    static constexpr std::size_t kMissingPhotosNamed = 5;

    // Reads the project (an unpacked one with every chunk and frame file, so that a damaged one
    // refuses it as the archive's damaged members do); prints "loaded project in <s> sec" or
    // "can't load project". On success
    // the workspace path becomes the full path of the file, and photos whose files are missing
    // are reported (reportMissingPhotos). A failed archive load leaves the workspace and its
    // path as they were; a failed unpacked load has emptied the workspace and leaves it without a
    // path. Either way a later save cannot overwrite a project with a document that is not its own.
    bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;

    // Of the photos of the loaded frames (an unpacked project's frames not yet read are left out;
    // photos held in memory need no file), those whose file is not there: nothing when none is
    // missing, else "Warning: <n> of <total> photos of the project are missing", then the first
    // kMissingPhotosNamed paths one per line ("  <path>") and "  and <rest> more" for the others.
    static void reportMissingPhotos(const Workspace& workspace);
    // An unpacked project's files are read as they are first used; at the open every chunk and
    // frame file is read once, so that a damaged one is refused then, as in an archive, instead of
    // opening a project whose damaged parts are empty and would be saved so. False at the first
    // file that does not read, which has printed its refusal. A report follows each file, where
    // an abort is heard.
    static bool readsWhole(const Workspace& workspace, ProgressCallback* progress = nullptr);
    // For tests: called in each read of an unpacked project (its try, from 0) once the document
    // file is read, before the chunk and frame files are, to change files as another
    // process's save would.
    static inline std::function<void(int attempt)> readHook;
};
