// Lock files beside open project files, so that a program opening a project that another live
// process (or another document of this one) holds open can say so. Nothing is refused by them:
// the saves' own checks refuse a stale save.
//
// Each process keeps one file per project it holds, ".<name>.<host>.<pid>.lock" beside the
// project file, holding the process id, its start time, the host, the program and the project's
// full path, and keeps an advisory lock (flock) on it while it holds the project. A lock file so
// locked is live, whatever path it was reached through (a bind mount, a link, a moved folder): the
// system knows it by its file, not its name. One that is not locked (a program that locks none, a
// file system without locks) is judged by what it says: one whose process is gone from this host,
// or whose path is not the project's (a folder copied with its lock), is stale: it is removed, and
// counts for nothing. A child made by fork() never removes a lock its parent made. Each process
// also names its locks in folders of the user's own ("lumakorde-holds" in $XDG_RUNTIME_DIR,
// "lumakorde/holds-<host>" in the user's cache folder; each used only when the user owns it and no
// one else may use it), so that a hard link of a held project in any folder is found held; where
// neither can be used the error stream says so once. The names of dead processes are removed there
// whenever the list is read or a project is held.
//
// Apart from those, every save of a project holds its commit lock (ProjectCommitLock) from its
// check against other saves to its last rename, so that two saves never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ProjectHolder {
    std::string program;
    long pid = 0;
    std::string host;
    bool thisProcess = false;  // another document of this program
    std::string path;          // the project file held (full), under the holder's name of it
};

// Takes the lock of the project file at path for owner, dropping the lock owner held of another
// path, and returns the live holders found besides owner. A lock that can't be written (a folder
// that can't change) is not taken, and the holders are still told. alive, when given, lets the
// lock go once it expires (a document dropped without a release).
std::vector<ProjectHolder> holdProjectFile(const void* owner, const std::string& path,
                                           const std::weak_ptr<const void>& alive = {});
// Drops what owner holds; the file goes with its last holder in this process. Nothing before a
// lock was ever taken, or once the process is exiting.
void releaseProjectFile(const void* owner);
// Whether owner holds a lock of path (full or as given).
bool holdsProjectFile(const void* owner, const std::string& path);
// The live holders of the project file at path: other processes first, then this process's own
// owners of it (thisProcess) other than except (null: every owner); nothing is taken. A writer asks
// before it replaces a file that someone holds open. Stale locks found on the way are removed as
// holdProjectFile removes them. Empty when nobody holds it.
std::vector<ProjectHolder> projectFileHolders(const std::string& path, const void* except = nullptr);
// The files in folder that a live holder besides except holds open, as full paths (symbolic links
// resolved), found with one listing of the folder: a writer of many files asks once per folder.
std::vector<std::string> heldFilesIn(const std::string& folder, const void* except = nullptr);
// A text that changes whenever what is held may have changed beyond the folders of the held files
// themselves: a project held or let go in this process, an entry made or removed in the list of
// held projects. With the times of the folders a check lists (where other processes' locks lie),
// it tells that a check made earlier still holds, without listing anything.
std::string holdsStamp();

// "p.lkz is open in another window (lumak, process 1234 on host). Saving here may be refused if
// the other saves first." for the first holder, or "… is open in another document of this
// program. …" for one of this process; empty without holders.
std::string openElsewhereNotice(const std::string& path, const std::vector<ProjectHolder>& holders);

// Whether a file name is that of a project lock file (not a member of any project).
bool isProjectLockName(const std::string& fileName);

// The commit lock of one project file: an advisory lock (flock) on ".<name>.lock" in the folder
// that holds the file (a link to the file is followed first), so every path that reaches the same
// folder (a bind mount, a link, a folder moved meanwhile) meets the same lock, and another host
// meets it too where its file system passes locks on. Taken by every save of the project from its
// check against other saves to its last rename; re-entrant on one thread, and threads of this
// process wait for each other as other processes do. The lock file names its holder while held
// and is removed at release, so a killed holder leaves only a file no one locks, which the next
// taker reuses and removes. A file system that takes no locks gives the lock within this process
// only. A child made by fork() neither keeps nor removes its parent's lock. The lock file is made
// writable by all, and another user's is locked through a descriptor open for reading; a lock
// file that can't be opened (a folder or a link in its place), a link that loops or leads to no
// folder, refuse the save naming the file and the reason.
class ProjectCommitLock {
public:
    // Waits up to wait (commitLockWait() by default) for the lock of the project file at path.
    explicit ProjectCommitLock(const std::string& path);
    ProjectCommitLock(const std::string& path, std::chrono::milliseconds wait);
    ~ProjectCommitLock();
    ProjectCommitLock(const ProjectCommitLock&) = delete;
    ProjectCommitLock& operator=(const ProjectCommitLock&) = delete;

    bool held() const { return held_; }
    // Why the lock was not had: "<name> is being saved by <program> (process <pid> on <host>)",
    // naming the holder as its lock file says; empty when held.
    const std::string& refusal() const { return refusal_; }
    // Whether the lock was refused because another save held it (not for a fault of its file).
    bool busy() const { return busy_; }
    // Whether the lock file still is the one locked: one removed or replaced by hand meanwhile lets
    // another save take a lock of its own. Checked just before the last rename; why says what
    // happened when not.
    bool intact(std::string* why = nullptr) const;

private:
    void acquire(const std::string& path, std::chrono::milliseconds wait);
    std::string key_;
    bool held_ = false;
    bool busy_ = false;
    std::string refusal_;
};

// How long a save waits for another save's commit lock before it is refused (30 s unless set).
std::chrono::milliseconds commitLockWait();
void setCommitLockWait(std::chrono::milliseconds wait);

// The commit lock file of the project file at path, as ProjectCommitLock finds it.
std::string commitLockFileOf(const std::string& path);
// Whether the project file at path is being saved now, by this process or another; who holds it
// goes to holder ("<program> (process <pid> on <host>)") when given.
bool projectCommitHeld(const std::string& path, std::string* holder = nullptr);
