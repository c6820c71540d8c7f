#include "document/images/file_transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "document/images/image_files.h"
#include "document/photos/file_utils.h"
#include "foundation/utf8.h"

namespace {

// Version 1 lists (temporary, target) pairs by full path; version 2 lists (temporary, target,
// kept old file) triples relative to the journal's folder.
const char kJournalHeader[] = "lumakorde save journal 1\n";
const char kJournalHeader2[] = "lumakorde save journal 2\n";
// Journals are small: two paths per file of one save.
const size_t kMaxJournalSize = size_t(64) << 20;

thread_local FileTransaction* tOutermost = nullptr;
// Set while a simulated crash unwinds: nothing may be cleaned up on the way out.
thread_local bool tCrashed = false;

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}

FileTransaction::FaultHook& faultHook() {
    static FileTransaction::FaultHook hook;
    return hook;
}

// Journal names end in as many letters as createTemporaryBeside appends.
const size_t kJournalLetters = 10;

bool isLettersAndDigits(const std::string& text) {
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return !text.empty();
}

// The temporary names createTemporaryBeside gives: the target, ".tmp" and letters or digits.
bool isTemporaryOf(const std::string& temporary, const std::string& target) {
    const std::string prefix = target + ".tmp";
    return temporary.size() > prefix.size() && temporary.compare(0, prefix.size(), prefix) == 0 &&
           isLettersAndDigits(temporary.substr(prefix.size()));
}

// Renames a staged file over its target; a temporary file already gone was renamed by another
// process completing the same journal.
bool replace(const std::string& temporary, const std::string& target) {
    return std::rename(temporary.c_str(), target.c_str()) == 0 || errno == ENOENT;
}

void syncFolders(const std::vector<std::pair<std::string, std::string>>& files) {
    std::set<std::string> folders;
    for (const auto& file : files)
        folders.insert(fileDirectory(file.second));
    for (const std::string& folder : folders)
        utf8::syncFolder(folder);
}

// One file of a journal: the staged temporary file, its target and the old file kept beside it
// (empty when the target was new).
struct JournalEntry {
    std::string temporary;
    std::string target;
    std::string kept;
};

// The entries of a journal's text, relative names taken against base; false when it is not a
// journal.
bool parseJournal(const std::string& text, const std::string& base, std::vector<JournalEntry>& entries) {
    const bool triples = text.compare(0, sizeof kJournalHeader2 - 1, kJournalHeader2) == 0;
    if (!triples && text.compare(0, sizeof kJournalHeader - 1, kJournalHeader) != 0)
        return false;
    std::vector<std::string> fields;
    size_t at = sizeof kJournalHeader - 1;
    while (at < text.size()) {
        const size_t end = text.find('\0', at);
        if (end == std::string::npos)
            return false;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    const size_t width = triples ? 3 : 2;
    if (fields.size() % width != 0)
        return false;
    const auto resolve = [&base, triples](const std::string& name) {
        return !triples || name.empty() || name[0] == '/' ? name : base + "/" + name;
    };
    for (size_t i = 0; i < fields.size(); i += width)
        entries.push_back(
            {resolve(fields[i]), resolve(fields[i + 1]), triples ? resolve(fields[i + 2]) : ""});
    return true;
}

// A name as a journal in folder stores it: relative when it lies below the folder.
std::string journalName(const std::string& path, const std::string& folder) {
    if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/')
        return path.substr(folder.size() + 1);
    return path;
}

bool recoverJournal(const std::string& journalPath, const std::string& folder);

// "<path>: <the system's reason for error>"; a failure without one says the file can't be written.
std::string faultOf(const std::string& path, int error) {
    return path + ": " +
           (error != 0 ? std::string(std::strerror(error)) : std::string("it can't be written"));
}

// The folder of the journals under a base, where a transaction's files belong.
std::string journalFolderOf(const std::string& journalBase) {
    const std::string parent = std::filesystem::path(journalBase).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

}  // namespace

FileTransaction::FileTransaction(std::string journalBase) {
    if (tOutermost)
        return;
    outermost_ = true;
    journalBase_ = std::move(journalBase);
    tOutermost = this;
    if (!journalBase_.empty())
        claimOwner();
}

FileTransaction::~FileTransaction() {
    if (!outermost_)
        return;
    tOutermost = nullptr;
    if (tCrashed) {
        tCrashed = false;
        releaseOwner(true);
        return;
    }
    if (!committed_ && !journalWritten_) {
        for (const auto& file : staged_)
            utf8::remove(file.first);
        removeKeptOldFiles();
        removeMadeFolders();
    }
    // A journal left by a failed commit names its files itself; recover needs no owner.
    releaseOwner(false);
}

void FileTransaction::claimOwner() {
    // A cleaner that took the lock in the instant between the file's creation and ours has
    // removed it as abandoned: a file no longer linked is given up for a new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name;
        const int fd = utf8::createTemporaryBeside(journalBase_ + ".owner", name);
        if (fd < 0)
            return;
        struct stat status;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
            ownerFd_ = fd;
            ownerPath_ = name;
            tag_ = name.substr(name.size() - kJournalLetters);
            return;
        }
        ::close(fd);
    }
}

void FileTransaction::releaseOwner(bool keepFile) {
    if (ownerFd_ < 0)
        return;
    if (!keepFile)
        utf8::remove(ownerPath_);
    // Closing drops the lock.
    ::close(ownerFd_);
    ownerFd_ = -1;
}

std::string FileTransaction::temporaryTag() {
    return tOutermost ? tOutermost->tag_ : std::string();
}

namespace {

// Whether a file name is some name, ".tmp", the tag and ten letters or digits.
bool carriesTag(const std::string& name, const std::string& tag) {
    const std::string marker = ".tmp" + tag;
    const size_t tail = marker.size() + kJournalLetters;
    return name.size() > tail && name.compare(name.size() - tail, marker.size(), marker) == 0 &&
           isLettersAndDigits(name.substr(name.size() - kJournalLetters));
}

// Removes the regular files below folder that carry the tag; the count removed.
size_t removeTagged(const std::string& folder, const std::string& tag) {
    namespace fs = std::filesystem;
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(fs::u8path(folder), fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && !it->is_symlink(error) &&
            carriesTag(it->path().filename().u8string(), tag))
            found.push_back(it->path());
    }
    size_t removed = 0;
    for (const fs::path& file : found)
        removed += utf8::remove(file.u8string());
    return removed;
}

}  // namespace

size_t FileTransaction::removeAbandoned(const std::string& journalBase, const std::string& folder) {
    const std::string directory = fileDirectory(journalBase);
    const std::string prefix = fileName(journalBase) + ".owner.tmp";
    std::vector<std::string> owners;
    if (DIR* const listing = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + kJournalLetters &&
                name.compare(0, prefix.size(), prefix) == 0 && isLettersAndDigits(name.substr(prefix.size())))
                owners.push_back((directory.empty() ? name : directory + "/" + name));
        }
        ::closedir(listing);
    }
    size_t removed = 0;
    for (const std::string& owner : owners) {
        // Open for writing: where the system builds these locks from byte-range locks (network
        // file systems) an exclusive one needs it.
        const int fd = ::open(owner.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status;
        // Locked: its save still runs (or is stopped) and needs every file it made. Unlinked:
        // another cleaner has just taken it.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_nlink > 0) {
            removed += removeTagged(folder, owner.substr(owner.size() - kJournalLetters));
            removed += utf8::remove(owner);
        }
        ::close(fd);
    }
    return removed;
}

bool FileTransaction::isOpen() {
    return tOutermost != nullptr;
}

void FileTransaction::stage(const std::string& temporary, const std::string& target) {
    if (tOutermost)
        tOutermost->staged_.emplace_back(temporary, target);
}

void FileTransaction::whenCommitted(std::function<void()> action) {
    if (tOutermost)
        tOutermost->actions_.push_back(std::move(action));
    else
        action();
}

void FileTransaction::whenKept(std::function<void()> action) {
    if (tOutermost)
        tOutermost->keptActions_.push_back(std::move(action));
}

std::vector<std::pair<std::string, std::string>> FileTransaction::stagedFiles() {
    return tOutermost ? tOutermost->staged_ : std::vector<std::pair<std::string, std::string>>();
}

bool FileTransaction::makeFolder(const std::string& path) {
    if (!utf8::mkdir(path))
        return false;
    if (tOutermost)
        tOutermost->madeFolders_.push_back(path);
    return true;
}

std::string FileTransaction::stagedTemporaryOf(const std::string& target) {
    if (tOutermost)
        for (auto file = tOutermost->staged_.rbegin(); file != tOutermost->staged_.rend(); ++file)
            if (file->second == target)
                return file->first;
    return std::string();
}

void FileTransaction::noteFault(const std::string& why) {
    if (tOutermost && tOutermost->fault_.empty())
        tOutermost->fault_ = why;
}

std::string FileTransaction::confinementFault(const std::string& target) {
    if (!tOutermost || tOutermost->journalBase_.empty())
        return std::string();
    // The scan is no write: errno must still name the last write's failure.
    const int savedErrno = errno;
    const std::string folder = journalFolderOf(tOutermost->journalBase_);
    const bool inside = !resolveInsideFolder(target, folder).empty();
    errno = savedErrno;
    return inside ? std::string() : target + " lies outside the project folder " + folder;
}

std::string FileTransaction::journalBaseOf(const std::string& documentPath) {
    return documentPath + ".journal";
}

std::vector<std::string> FileTransaction::journalsOf(const std::string& journalBase) {
    std::vector<std::string> journals;
    const std::string folder = fileDirectory(journalBase);
    const std::string prefix = fileName(journalBase) + ".";
    DIR* const directory = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!directory)
        return journals;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + kJournalLetters && name.compare(0, prefix.size(), prefix) == 0 &&
            isLettersAndDigits(name.substr(prefix.size())))
            journals.push_back(journalBase + name.substr(prefix.size() - 1));
    }
    ::closedir(directory);
    std::sort(journals.begin(), journals.end());
    return journals;
}

bool FileTransaction::writeJournal() {
    std::string text = kJournalHeader2;
    const std::string folder = utf8::fullPath(journalFolderOf(journalBase_));
    for (size_t i = 0; i < staged_.size(); ++i) {
        text.append(journalName(staged_[i].first, folder)).push_back('\0');
        text.append(journalName(staged_[i].second, folder)).push_back('\0');
        text.append(journalName(kept_[i], folder)).push_back('\0');
    }
    // Written whole under a name no journal has, then renamed to a journal name of its own: once
    // it is in place the save is decided.
    std::string temporary;
    const int fd = utf8::createTemporaryBeside(journalBase_ + ".partial", temporary, tag_);
    if (fd < 0)
        return false;
    journalPath_ = journalBase_ + "." + temporary.substr(temporary.size() - kJournalLetters);
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), journalPath_.c_str()) == 0;
    if (!ok) {
        utf8::remove(temporary);
        return false;
    }
    journalWritten_ = true;
    utf8::syncFolder(fileDirectory(journalPath_));
    return checkFault(Step::Journal, journalPath_) == Fault::None;
}

bool FileTransaction::commit() {
    if (!outermost_ || committed_)
        return true;
    if (!staged_.empty()) {
        // A file gone before the journal would count as renamed below, and its content be lost
        // without a word: on a share whose locks other machines do not see, another node may
        // have taken this save for a dead one. The save fails instead.
        for (const auto& file : staged_) {
            if (::access(file.first.c_str(), F_OK) != 0) {
                std::cout << "save failed: the temporary file " << file.first << " is gone" << std::endl;
                noteFault(file.first + ": the temporary file is gone");
                return false;
            }
        }
        // A folder in a file's place refuses the rename: found before the journal, it fails the
        // save with every target as it was, instead of leaving a journal no open can complete.
        for (const auto& file : staged_) {
            struct stat status;
            if (::lstat(file.second.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                noteFault(file.second + ": a folder stands in the file's place");
                errno = EISDIR;
                return false;
            }
        }
        if (!keepOldFiles())
            return false;
        if (!journalBase_.empty() && !writeJournal()) {
            const int error = errno;
            noteFault(faultOf(journalPath_.empty() ? journalBase_ : journalPath_, error));
            dropJournal();
            errno = error;
            return false;
        }
        std::size_t replaced = 0;
        for (auto file = staged_.rbegin(); file != staged_.rend(); ++file) {
            const bool renamed = replace(file->first, file->second);
            replaced += renamed;
            if (!renamed || checkFault(Step::Replaced, file->second) != Fault::None) {
                const int error = errno;
                noteFault(faultOf(file->second, error));
                // The save failed: the project goes back to the last good save, and only when
                // that cannot be done does the journal complete this one at the next open.
                if (rollBack(replaced)) {
                    syncFolders(staged_);
                    dropJournal();
                } else if (journalWritten_) {
                    runKeptActions();
                }
                errno = error;
                return false;
            }
        }
        syncFolders(staged_);
        removeKeptOldFiles();
        if (journalWritten_) {
            utf8::remove(journalPath_);
            utf8::syncFolder(fileDirectory(journalPath_));
        }
    }
    committed_ = true;
    // Actions may save again (a flag cleared emits signals): they run outside this transaction.
    tOutermost = nullptr;
    std::vector<std::function<void()>> actions;
    actions.swap(actions_);
    for (const auto& action : actions)
        action();
    tOutermost = this;
    return true;
}

bool FileTransaction::keepOldFiles() {
    kept_.assign(staged_.size(), std::string());
    existed_.assign(staged_.size(), false);
    for (size_t i = 0; i < staged_.size(); ++i) {
        const std::string& target = staged_[i].second;
        struct stat status;
        if (::lstat(target.c_str(), &status) != 0)
            continue;  // a new file: a rollback removes it
        // A unique name carrying this save's tag, then the old file linked under it.
        std::string name;
        const int fd = utf8::createTemporaryBeside(target, name, tag_);
        const bool made = fd >= 0;
        if (made)
            ::close(fd);
        const bool linked = made && utf8::remove(name) && ::link(target.c_str(), name.c_str()) == 0;
        existed_[i] = true;
        // A file system without hard links keeps the old way: a failed rename leaves the journal
        // to complete the save.
        if (!linked && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK)) {
            utf8::remove(name);
            continue;
        }
        if (!linked) {
            const int error = errno;
            noteFault(faultOf(target, error));
            removeKeptOldFiles();
            errno = error;
            return false;
        }
        kept_[i] = name;
    }
    return true;
}

bool FileTransaction::rollBack(std::size_t replaced) {
    bool ok = true;
    // The renames ran from the last staged file; the first `replaced` of them are undone.
    for (size_t done = 0; done < replaced; ++done) {
        const size_t i = staged_.size() - 1 - done;
        const std::string& target = staged_[i].second;
        if (!kept_[i].empty()) {
            if (std::rename(kept_[i].c_str(), target.c_str()) == 0)
                kept_[i].clear();
            else
                ok = false;
        } else if (existed_[i] || !utf8::remove(target)) {
            ok = false;
        }
    }
    return ok;
}

void FileTransaction::removeKeptOldFiles() {
    for (std::string& name : kept_)
        if (!name.empty()) {
            utf8::remove(name);
            name.clear();
        }
}

void FileTransaction::removeMadeFolders() {
    // The deepest first: a folder made inside another made one goes before it.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder)
        ::rmdir(folder->c_str());
    madeFolders_.clear();
}

void FileTransaction::runKeptActions() {
    std::vector<std::function<void()>> actions;
    actions.swap(keptActions_);
    tOutermost = nullptr;
    for (const auto& action : actions)
        action();
    tOutermost = this;
}

void FileTransaction::dropJournal() {
    if (!journalWritten_)
        return;
    utf8::remove(journalPath_);
    utf8::syncFolder(fileDirectory(journalPath_));
    journalWritten_ = false;  // the staged files go with the transaction
}

bool FileTransaction::recover(const std::string& journalBase, const std::string& folder) {
    for (const std::string& journal : journalsOf(journalBase)) {
        if (!recoverJournal(journal, folder))
            return false;
    }
    return true;
}

namespace {

bool recoverJournal(const std::string& journalPath, const std::string& folder) {
    // Another process completing the same journal may have removed it since it was listed.
    struct stat status;
    if (::stat(journalPath.c_str(), &status) != 0)
        return errno == ENOENT;
    std::string text;
    if (!S_ISREG(status.st_mode) || uint64_t(status.st_size) > kMaxJournalSize ||
        (!readFileBytes(journalPath, text) && ::access(journalPath.c_str(), F_OK) == 0))
        return false;
    if (text.empty())
        return true;
    std::vector<JournalEntry> entries;
    if (!parseJournal(text, utf8::fullPath(fileDirectory(journalPath)), entries))
        return false;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const JournalEntry& file : entries) {
        if (!isTemporaryOf(file.temporary, file.target) ||
            (!file.kept.empty() && !isTemporaryOf(file.kept, file.target)) ||
            resolveInsideFolder(file.target, folder).empty())
            return false;
        pairs.emplace_back(file.temporary, file.target);
    }
    // The same order as the commit; files already renamed are gone from their temporary names.
    for (auto file = pairs.rbegin(); file != pairs.rend(); ++file) {
        if (!replace(file->first, file->second))
            return false;
    }
    syncFolders(pairs);
    for (const JournalEntry& file : entries)
        if (!file.kept.empty())
            utf8::remove(file.kept);
    // Another process completing the same journal may have removed it first.
    if (!utf8::remove(journalPath) && errno != ENOENT)
        return false;
    utf8::syncFolder(fileDirectory(journalPath));
    return true;
}

}  // namespace

void FileTransaction::setFaultHookForTests(FaultHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    faultHook() = std::move(hook);
}

FileTransaction::Fault FileTransaction::checkFault(Step step, const std::string& target) {
    FaultHook hook;
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hook = faultHook();
    }
    const Fault fault = hook ? hook(step, target) : Fault::None;
    if (fault == Fault::Fail)
        errno = ENOSPC;
    if (fault == Fault::Crash) {
        tCrashed = tOutermost != nullptr;
        throw SimulatedCrash();
    }
    return fault;
}
