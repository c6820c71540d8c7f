// Lock files beside open project files, so that a program opening a project that another live
// process (or another document of this one) holds open can say so. Nothing is refused by them:
// the saves' own checks refuse a stale save.
//
// Each process keeps one file per project it holds, ".<name>.<host>.<pid>.lock" beside the
// project file, holding the process id, its start time, the host, the program and the project's
// full path. A lock whose process is gone from this host, or whose path is not the project's (a
// folder copied or moved with its lock), is stale: it is removed, and counts for nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ProjectHolder {
    std::string program;
    long pid = 0;
    std::string host;
    bool thisProcess = false;  // another document of this program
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

// The live holders of the file at path besides except (null: every holder), other processes'
// and this one's other documents, found without taking a lock: a writer asks before it replaces
// a file that someone holds open. Stale locks found on the way are removed as holdProjectFile
// removes them.
std::vector<ProjectHolder> projectFileHolders(const std::string& path, const void* except = nullptr);
// The files in folder that a live holder besides except holds open, as full paths (symbolic links
// resolved), found with one listing of the folder: a writer of many files asks once per folder.
std::vector<std::string> heldFilesIn(const std::string& folder, const void* except = nullptr);

// "p.lkz is open in another window (lumak, process 1234 on host). Saving here may be refused if
// the other saves first." for the first holder, or "… is open in another document of this
// program. …" for one of this process; empty without holders.
std::string openElsewhereNotice(const std::string& path, const std::vector<ProjectHolder>& holders);

// Whether a file name is that of a project lock file (not a member of any project).
bool isProjectLockName(const std::string& fileName);
