// Output files written under a hidden staging folder beside their target and moved into place only
// when the whole output is complete, so that a failed, cancelled or cut-short export (a full disk,
// a file-size limit) leaves no partial file and every earlier file as it was.
#pragma once

#include <string>

class StagedOutput {
public:
    // Makes the staging folder in the folder of target (an empty folder part: the working
    // folder). This is also the check that the folder exists and can be written, root included:
    // on failure ok() is false and error() is "can't create file: <target>: <the system's
    // reason>". An empty target fails with "no output path".
    explicit StagedOutput(const std::string& target);
    // Removes the staging folder with what it holds, unless committed.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    bool ok() const { return !staging_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& target() const { return target_; }
    // Where a writer writes instead of target: the same file name inside the staging folder, so
    // that files a writer puts beside it (texture pages, material files, tiles, world files) carry
    // the names they will have and are moved with it.
    const std::string& path() const { return path_; }

    // Whether anything was written into the staging folder yet: a failure after that is one of
    // writing (a full disk, a size limit), before it one of the work.
    bool started() const;

    // The refusal of a write that failed once the output was staged: "can't write file: <target>",
    // followed by the cause. `error` (the errno the failed write left) names it first when it is
    // one of a write's: ": File name too long", ": File too large (this process may write files of
    // up to N bytes)", ": No space left on device" (or the quota's text), an input/output error or
    // a read-only file system. Other errno values are not taken, since a writer's library may leave
    // one of no meaning for the write; then the cause is what the file system shows: a name longer
    // than the folder's file system takes, a staged file that reached the size limit, or less than
    // 1 MiB left where the files are staged.
    std::string writeFailure(int error = 0) const;

    // Moves everything in the staging folder over its namesake in the target's folder, the file
    // at path() last (a model file never names a companion that was not moved before it). False,
    // with error() saying which file could not be moved; one that cannot take its place (a file
    // over a folder, a folder over a file) is found before any moves, and then nothing is
    // replaced; what was moved before a later failure stays.
    bool commit();
    // Prints error() as one line on standard output and returns false: the tasks' refusal.
    bool refuse() const;

private:
    std::string target_;
    std::string folder_;   // the target's folder, "" for the working folder
    std::string staging_;  // empty unless made and not yet committed or removed
    std::string path_;
    std::string error_;
};

// "can't create file: <target>: not a regular file" when a device or a pipe (or a link to one)
// stands under the name: a file moved over it would replace the node rather than write to it.
// Empty otherwise. Checked before any temporary file is made, so the reason is always this one.
std::string unreplaceableTarget(const std::string& target);

// "can't open file: <path>: <the system's reason>" when path cannot be opened for reading or is a
// folder, "can't open file: <path>: not a regular file" for a FIFO or device, else empty. An empty
// path gives "no input path". Never blocks.
std::string unreadableInput(const std::string& path);
