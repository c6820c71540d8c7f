#include "foundation/project_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

constexpr std::size_t kLockBytes = 4096;
// Whether the registry was made, and whether it is gone (at exit): a document dropped before it
// was made holds nothing, and one dropped after it is gone has nothing left to let go.
std::atomic<bool> registryMade{false};
std::atomic<bool> registryGone{false};  // far more than a lock holds: a longer file is none of ours

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

// The host as it may stand in a file name.
std::string nameSafe(const std::string& text) {
    std::string safe;
    for (char c : text)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return safe;
}

// ".<name>." that begins the holders' lock files of the project file name. A name too long to
// take the host, the pid and ".lock" after it within a file name's 255 bytes is cut (at a
// character's start) and followed by a digest of it whole, so that it still gets a lock file.
std::string holderLockPrefix(const std::string& name) {
    constexpr std::size_t kRoom = 255 - 64 - 20 - 7;  // a host, a pid, and the dots and ".lock"
    if (name.size() + 2 <= kRoom)
        return "." + name + ".";
    uint64_t digest = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : name)
        digest = (digest ^ c) * 1099511628211ull;
    std::size_t cut = 100;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return "." + name.substr(0, cut) + "~" + hex + ".";
}

// Field 22 of /proc/<pid>/stat, the process's start in clock ticks since boot: a pid used again
// by a later process has another. Empty when it can't be read.
std::string startTimeOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::string();
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i)
        if (i == 22)
            return field;
    return std::string();
}

std::string programName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? std::string("program") : name;
}

std::string fullPathOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path full =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? std::filesystem::absolute(path).lexically_normal().string() : full.string();
}

struct LockRecord {
    long pid = 0;
    std::string start;
    std::string host;
    std::string program;
    std::string path;
};

// The lock at file, read without following a link and within its bound; false for anything else.
bool readLock(const std::string& file, LockRecord& record) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::size_t>(info.st_size) <= kLockBytes) {
        text.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t read = ::read(fd, &text[0], text.size());
        text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    }
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "lumakorde project lock 1")
        return false;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        const std::string value = line.substr(space + 1);
        if (key == "pid")
            record.pid = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "start")
            record.start = value;
        else if (key == "host")
            record.host = value;
        else if (key == "program")
            record.program = value;
        else if (key == "path")
            record.path = value;
    }
    // The program and host are shown in messages: only their printable characters count.
    for (std::string* shown : {&record.program, &record.host})
        shown->erase(std::remove_if(shown->begin(), shown->end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
                     shown->end());
    return record.pid > 0 && !record.host.empty() && !record.path.empty();
}

// A process of this host that is gone, or whose pid another process has since.
bool goneFromThisHost(const LockRecord& record, const std::string& host) {
    if (record.host != host)
        return false;
    if (::kill(static_cast<pid_t>(record.pid), 0) != 0 && errno == ESRCH)
        return true;
    const std::string start = startTimeOf(record.pid);
    return !record.start.empty() && !start.empty() && start != record.start;
}

// What the advisory lock on a file says of its holder: one holds it, none does, or the file
// system keeps no locks (or the file can't be opened) and the file must be judged by its text.
enum class LockState { Held, Free, Unknown };

LockState lockStateOf(const std::string& file) {
    const int savedErrno = errno;
    LockState state = LockState::Unknown;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            state = LockState::Free;
        else if (errno == EWOULDBLOCK)
            state = LockState::Held;
        ::close(fd);
    }
    errno = savedErrno;
    return state;
}

// Why the folder at path may not hold the list of a user's held projects: it must be a folder of
// the user's (not a link) that no one else may use, in a folder no one else may change, or another
// user could plant or remove entries. Empty when it may.
std::string unfitIndexFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return "a link stands in its place";
    if (!S_ISDIR(info.st_mode))
        return "not a folder";
    if (info.st_uid != ::getuid())
        return "owned by another user (" + std::to_string(static_cast<unsigned long>(info.st_uid)) + ")";
    if ((info.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("open to other users (mode ") + mode + ")";
    }
    struct stat parent {};
    const std::string above = std::filesystem::path(path).parent_path().string();
    if (::stat(above.c_str(), &parent) != 0 || (parent.st_uid != ::getuid() && parent.st_uid != 0) ||
        (parent.st_mode & 0022) != 0)
        return "its folder " + above + " may be changed by other users";
    // Every folder further up, where its links lead: one that another user may change, or that
    // others may write without the sticky bit, lets them move the folders below aside and put
    // their own in their place.
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(above, error);
    if (error)
        return "its folder " + above + ": " + error.message();
    for (std::filesystem::path folder = real.parent_path();; folder = folder.parent_path()) {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0 || (status.st_uid != ::getuid() && status.st_uid != 0) ||
            ((status.st_mode & 0022) != 0 && (status.st_mode & S_ISVTX) == 0))
            return "the folder " + folder.string() + " above it may be changed by other users";
        if (folder == folder.root_path() || !folder.has_relative_path())
            break;
    }
    return std::string();
}

// The folder at path made (0700) when missing, its own folder too with makeParent; empty when it
// is fit to hold the list, else why not.
std::string madeIndexFolder(const std::string& path, bool makeParent) {
    if (makeParent) {
        const std::string above = std::filesystem::path(path).parent_path().string();
        if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST)
            return above + ": " + std::strerror(errno);
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::strerror(errno);
    return unfitIndexFolder(path);
}

// Says once for each distinct cause, on the error stream (the console and its log), that the
// hard-link check across folders is off.
void warnNoIndexFolder(const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!told.insert(why).second)
            return;
    }
    std::cerr << "Warning: projects held open in other folders are not checked for hard links of them, "
                 "since no folder can hold the list of held projects ("
              << why << ")." << std::endl;
}

// The folders where each process of this user names, by a link to its lock file, every project it
// holds: a hard link of a held project in another folder than the project's is found through them,
// since nothing beside the link tells of the lock. They are "lumakorde-holds" in the user's runtime
// folder ($XDG_RUNTIME_DIR) and "lumakorde/holds-<host>" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache), neither of which depends on the temporary folder a program was
// started with; every process names its projects in each that is fit (unfitIndexFolder) and reads
// them all, so that two programs meet in either whatever their environments. None fit: empty, and
// the user is told once.
std::vector<std::string> holdsIndexFolders(const std::string& host) {
    const int savedErrno = errno;
    std::vector<std::string> folders;
    std::string why;
    const auto consider = [&](const std::string& path, bool makeParent) {
        const std::string unfit = madeIndexFolder(path, makeParent);
        if (unfit.empty())
            folders.push_back(path);
        else
            why += (why.empty() ? "" : "; ") + path + ": " + unfit;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        consider(std::string(runtime) + "/lumakorde-holds", false);
    else
        why = "XDG_RUNTIME_DIR is not set";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string cacheFolder = cache && cache[0] == '/' ? std::string(cache)
                                    : home && home[0] == '/' ? std::string(home) + "/.cache"
                                                             : std::string();
    if (!cacheFolder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(cacheFolder, ignored);
        consider(cacheFolder + "/lumakorde/holds-" + nameSafe(host), true);
    } else {
        why += (why.empty() ? "" : "; ") + std::string("neither XDG_CACHE_HOME nor HOME is set");
    }
    errno = savedErrno;
    if (folders.empty())
        warnNoIndexFolder(why);
    return folders;
}

class Registry {
public:
    Registry() { registryMade.store(true); }
    ~Registry() {
        // A normal exit lets go of every lock; a crash leaves them to be found stale.
        registryGone.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : projects_)
            removeOwn(entry.second);
    }

    std::vector<ProjectHolder> hold(const void* owner, const std::string& path,
                                    const std::weak_ptr<const void>& alive) {
        const std::string full = fullPathOf(path);
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        if (const auto held = owners_.find(owner); held != owners_.end() && held->second.path != full)
            dropLocked(owner);
        std::vector<ProjectHolder> holders;
        Project& project = projects_[full];
        for (const auto& other : project.owners)
            if (other.first != owner)
                holders.push_back({program_, static_cast<long>(::getpid()), host_, true, full});
        const std::string own = lockFileOf(full);
        scanOthers(full, own, holders);
        const std::weak_ptr<const void> none;
        ++changes_;
        owners_[owner] = {full, alive, alive.owner_before(none) || none.owner_before(alive)};
        project.owners[owner] = true;
        if (project.file.empty() && (project.fd = writeOwn(own, full)) >= 0) {
            project.file = own;
            project.writer = static_cast<long>(::getpid());
            project.index = writeIndex(own);
        }
        return holders;
    }

    void release(const void* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        dropLocked(owner);
    }

    std::string stamp() {
        std::string text;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            prune();
            text = std::to_string(changes_);
        }
        for (const std::string& index : holdsIndexFolders(host_)) {
            struct stat info {};
            if (::stat(index.c_str(), &info) == 0)
                text += " " + std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec) + "/" + std::to_string(info.st_ino);
        }
        return text;
    }

    bool holds(const void* owner, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto held = owners_.find(owner);
        return held != owners_.end() && held->second.path == fullPathOf(path);
    }

    std::vector<ProjectHolder> holders(const std::string& path, const void* except) {
        const std::string full = fullPathOf(path);
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        std::vector<ProjectHolder> found;
        const auto project = projects_.find(full);
        const std::string own = project != projects_.end() ? project->second.file : std::string();
        scanOthers(full, own, found);
        if (project != projects_.end())
            for (const auto& other : project->second.owners)
                if (other.first != except)
                    found.push_back({program_, static_cast<long>(::getpid()), host_, true, full});
        if (found.empty())
            linkedHolders(full, except, found);
        return found;
    }

    std::vector<std::string> heldIn(const std::string& folder, const void* except) {
        const std::string full = fullPathOf(folder);
        std::lock_guard<std::mutex> lock(mutex_);
        prune();
        std::vector<std::string> held;
        for (const auto& [path, project] : projects_)
            if (std::filesystem::path(path).parent_path() == std::filesystem::path(full))
                for (const auto& other : project.owners)
                    if (other.first != except) {
                        held.push_back(path);
                        break;
                    }
        const int savedErrno = errno;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(full, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            LockRecord record;
            if (!isProjectLockName(name) || !readLock(entry->path().string(), record) ||
                (record.pid == static_cast<long>(::getpid()) && record.host == host_))
                continue;
            // Locked: held, whatever path its holder reached this folder through.
            if (lockStateOf(entry->path().string()) == LockState::Held) {
                held.push_back(
                    (std::filesystem::path(full) / std::filesystem::path(record.path).filename()).string());
                continue;
            }
            if (std::filesystem::path(record.path).parent_path() != std::filesystem::path(full) ||
                goneFromThisHost(record, host_))
                continue;
            held.push_back(record.path);
        }
        errno = savedErrno;
        return held;
    }

private:
    // The holders of another name of the file at full (a hard link): this process's projects
    // anywhere, and the live locks of other processes in full's folder, compared by device and
    // inode. A file of one name has none.
    void linkedHolders(const std::string& full, const void* except, std::vector<ProjectHolder>& found) {
        struct stat target {};
        if (::stat(full.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || target.st_nlink < 2)
            return;
        const auto same = [&target](const std::string& path) {
            struct stat other {};
            return ::stat(path.c_str(), &other) == 0 && other.st_dev == target.st_dev &&
                   other.st_ino == target.st_ino;
        };
        for (const auto& [path, project] : projects_)
            for (const auto& other : project.owners)
                if (other.first != except && path != full && same(path)) {
                    found.push_back({program_, static_cast<long>(::getpid()), host_, true, path});
                    break;
                }
        const int savedErrno = errno;
        const std::filesystem::path folder = std::filesystem::path(full).parent_path();
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            LockRecord record;
            if (!isProjectLockName(entry->path().filename().string()) ||
                !readLock(entry->path().string(), record) ||
                (record.pid == static_cast<long>(::getpid()) && record.host == host_) ||
                std::filesystem::path(record.path).parent_path() != folder || record.path == full ||
                goneFromThisHost(record, host_) || !same(record.path))
                continue;
            found.push_back({record.program, record.pid, record.host, false, record.path});
        }
        // The projects other processes hold in other folders, as their entries in the index name
        // them (one lock may be named in several of its folders).
        std::set<std::string> seen;
        for (const std::string& index : holdsIndexFolders(host_))
            for (std::filesystem::directory_iterator entry(index, error), end; !error && entry != end;
                 entry.increment(error)) {
                std::filesystem::path lock;
                LockRecord record;
                if (!liveEntry(entry->path(), lock, record) || !seen.insert(lock.string()).second ||
                    (record.pid == static_cast<long>(::getpid()) && record.host == host_) ||
                    std::filesystem::path(record.path).parent_path() == folder)
                    continue;
                // The project the lock names, found beside the lock (where its folder now is).
                const std::string project =
                    (lock.parent_path() / std::filesystem::path(record.path).filename()).string();
                if (project != full && same(project))
                    found.push_back({record.program, record.pid, record.host, false, project});
            }
        errno = savedErrno;
    }

    // Reads the entry of an index into the lock it names and what that lock says: false for one
    // that is not an entry, and for one whose lock file is gone or whose holder has died (a lock
    // no one holds, of a process gone from this host or of another host's), which is removed, so
    // that a killed process's entries go at the next read or hold rather than stay.
    bool liveEntry(const std::filesystem::path& entry, std::filesystem::path& lock,
                   LockRecord& record) const {
        std::error_code unread;
        lock = std::filesystem::read_symlink(entry, unread);
        if (unread)
            return false;
        if (!isProjectLockName(lock.filename().string()) || !readLock(lock.string(), record)) {
            if (!std::filesystem::exists(lock, unread) && !unread)
                ::unlink(entry.c_str());
            return false;
        }
        if (record.pid == static_cast<long>(::getpid()) && record.host == host_)
            return true;
        if (lockStateOf(lock.string()) != LockState::Held &&
            (record.host != host_ || goneFromThisHost(record, host_))) {
            ::unlink(entry.c_str());
            return false;
        }
        return true;
    }

    // The entries of the index that name the lock file own, one in each folder of the index that
    // is fit; the entries of dead processes found there are removed first.
    std::vector<std::string> writeIndex(const std::string& own) {
        std::vector<std::string> made;
        const int savedErrno = errno;
        const std::string name =
            nameSafe(host_) + "." + std::to_string(::getpid()) + "." + std::to_string(++indexed_);
        for (const std::string& index : holdsIndexFolders(host_)) {
            std::error_code error;
            for (std::filesystem::directory_iterator entry(index, error), end; !error && entry != end;
                 entry.increment(error)) {
                std::filesystem::path lock;
                LockRecord record;
                (void)liveEntry(entry->path(), lock, record);
            }
            const std::string entry = index + "/" + name;
            ::unlink(entry.c_str());  // one of this pid's, left by an earlier process
            if (::symlink(own.c_str(), entry.c_str()) == 0)
                made.push_back(entry);
        }
        errno = savedErrno;
        return made;
    }

    struct Project {
        std::map<const void*, bool> owners;
        std::string file;  // this process's lock file; empty when none could be written
        int fd = -1;       // the file kept open, so that it is found where a move of its folder took it
        long writer = 0;   // the process that wrote it
        std::vector<std::string> index;  // its entries in the holds index
    };
    struct Owner {
        std::string path;
        std::weak_ptr<const void> alive;
        bool watched = false;  // alive was given
    };

    std::string lockFileOf(const std::string& full) const {
        const std::filesystem::path project(full);
        return (project.parent_path() / (holderLockPrefix(project.filename().string()) + nameSafe(host_) +
                                         "." + std::to_string(::getpid()) + ".lock"))
            .string();
    }

    // The live holders of other processes; stale locks found on the way are removed.
    void scanOthers(const std::string& full, const std::string& own, std::vector<ProjectHolder>& holders) {
        const std::filesystem::path project(full);
        const std::string prefix = holderLockPrefix(project.filename().string());
        const int savedErrno = errno;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(project.parent_path(), error), end;
             !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const std::string file = entry->path().string();
            if (name.size() <= prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0 ||
                !isProjectLockName(name) || file == own)
                continue;
            LockRecord record;
            if (!readLock(file, record))
                continue;
            // Locked: its process holds the project, through whatever path it reached it.
            const LockState state = lockStateOf(file);
            if (state == LockState::Held) {
                holders.push_back({record.program, record.pid, record.host, false, full});
                continue;
            }
            // A lock carried along by a copy or a move names its project's old place.
            const bool elsewhere = record.path != full;
            if (elsewhere || goneFromThisHost(record, host_)) {
                if (elsewhere || record.host == host_)
                    ::unlink(file.c_str());
                continue;
            }
            holders.push_back({record.program, record.pid, record.host, false, full});
        }
        errno = savedErrno;
    }

    // The open lock file written, or -1 when none could be.
    int writeOwn(const std::string& file, const std::string& full) const {
        const int savedErrno = errno;
        ::unlink(file.c_str());  // one of this pid's, left by a copy or an earlier process
        // Opened for writing: where locks are byte-range locks underneath (network file systems)
        // an exclusive one needs it. Locked before it says anything, so that no scan takes it,
        // written and not yet locked, for the stale file of a process that forgot it.
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            const long pid = static_cast<long>(::getpid());
            const std::string text = "lumakorde project lock 1\npid " + std::to_string(pid) + "\nstart " +
                                     startTimeOf(pid) + "\nhost " + host_ + "\nprogram " + program_ +
                                     "\npath " + full + "\n";
            if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                ::close(fd);
                ::unlink(file.c_str());
                fd = -1;
            }
        }
        errno = savedErrno;
        return fd;
    }

    // Removes this process's lock file of project: where it now lies, when its folder was moved
    // while the project was open (a lock left there would stay until the next open there), else at
    // its first place. A file of that name that is not the one written (the lock another open
    // wrote in its place) is left alone.
    static void removeOwn(Project& project) {
        if (project.file.empty())
            return;
        const int savedErrno = errno;
        // A child made by fork() shares the parent's locks: the file is the parent's to remove.
        if (static_cast<long>(::getpid()) == project.writer)
            for (const std::string& entry : project.index)
                ::unlink(entry.c_str());
        project.index.clear();
        if (static_cast<long>(::getpid()) != project.writer) {
            if (project.fd >= 0)
                ::close(project.fd);
            project.fd = -1;
        } else if (project.fd < 0) {
            ::unlink(project.file.c_str());
        } else {
            struct stat held {};
            if (::fstat(project.fd, &held) == 0 && held.st_nlink > 0) {
                char now[4096];
                const std::string link = "/proc/self/fd/" + std::to_string(project.fd);
                const ssize_t size = ::readlink(link.c_str(), now, sizeof now - 1);
                const std::string moved =
                    size > 0 ? std::string(now, static_cast<std::size_t>(size)) : std::string();
                for (const std::string& place : {moved, project.file}) {
                    struct stat there {};
                    if (!place.empty() && ::lstat(place.c_str(), &there) == 0 &&
                        there.st_dev == held.st_dev && there.st_ino == held.st_ino) {
                        ::unlink(place.c_str());
                        break;
                    }
                }
            }
            ::close(project.fd);
            project.fd = -1;
        }
        project.file.clear();
        errno = savedErrno;
    }

    void dropLocked(const void* owner) {
        const auto held = owners_.find(owner);
        if (held == owners_.end())
            return;
        ++changes_;
        const auto project = projects_.find(held->second.path);
        owners_.erase(held);
        if (project == projects_.end())
            return;
        project->second.owners.erase(owner);
        if (project->second.owners.empty()) {
            removeOwn(project->second);
            projects_.erase(project);
        }
    }

    // Owners dropped without a release.
    void prune() {
        std::vector<const void*> expired;
        for (const auto& owner : owners_)
            if (owner.second.watched && owner.second.alive.expired())
                expired.push_back(owner.first);
        for (const void* owner : expired)
            dropLocked(owner);
    }

    std::mutex mutex_;
    std::map<std::string, Project> projects_;
    std::map<const void*, Owner> owners_;
    const std::string host_ = hostName();
    const std::string program_ = programName();
    unsigned long indexed_ = 0;  // the entries of the index made, for their names
    unsigned long long changes_ = 0;  // the holds and releases of this process, for holdsStamp
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::vector<ProjectHolder> holdProjectFile(const void* owner, const std::string& path,
                                           const std::weak_ptr<const void>& alive) {
    if (!owner || path.empty())
        return {};
    return registry().hold(owner, path, alive);
}

void releaseProjectFile(const void* owner) {
    if (registryMade.load() && !registryGone.load())
        registry().release(owner);
}

bool holdsProjectFile(const void* owner, const std::string& path) {
    return registry().holds(owner, path);
}

std::vector<ProjectHolder> projectFileHolders(const std::string& path, const void* except) {
    if (path.empty())
        return {};
    return registry().holders(path, except);
}

std::vector<std::string> heldFilesIn(const std::string& folder, const void* except) {
    if (folder.empty())
        return {};
    return registry().heldIn(folder, except);
}

std::string holdsStamp() {
    return registry().stamp();
}

std::string openElsewhereNotice(const std::string& path, const std::vector<ProjectHolder>& holders) {
    if (holders.empty())
        return std::string();
    const std::string name = std::filesystem::path(path).filename().string();
    const ProjectHolder& first = holders.front();
    const std::string where = first.thisProcess ? "another document of this program"
                                                : "another window (" + first.program + ", process " +
                                                      std::to_string(first.pid) + " on " + first.host + ")";
    return name + " is open in " + where + ". Saving here may be refused if the other saves first.";
}

bool isProjectLockName(const std::string& fileName) {
    return fileName.size() > 6 && fileName[0] == '.' &&
           fileName.compare(fileName.size() - 5, 5, ".lock") == 0;
}

// ---- Commit locks ----

namespace {

std::atomic<long long> commitWaitMs{30000};

struct CommitIdentity {
    std::string key;       // the folder's device and inode, and the file's name in it
    std::string lockFile;  // ".<name>.lock" in that folder
    std::string name;
};

// The file a link at the end of path leads to (a few levels), so that the lock is the target's
// wherever the link lies; looped is set when links still lead on after them (a loop).
std::string linkTargetOf(const std::string& path, bool& looped) {
    std::string target = path;
    looped = false;
    for (int level = 0; level <= 40; ++level) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return target;
        char text[PATH_MAX];
        const ssize_t size = ::readlink(target.c_str(), text, sizeof text - 1);
        if (size <= 0)
            return target;
        const std::string link(text, static_cast<std::size_t>(size));
        target = link[0] == '/' ? link : (std::filesystem::path(target).parent_path() / link).string();
    }
    looped = true;
    return target;
}

// The lock's identity, or false with failure saying why none can be had (a link loop, a folder
// that can't be reached, as a link that leads nowhere names one); the caller names the path.
bool commitIdentityOf(const std::string& path, CommitIdentity& identity, std::string* failure = nullptr) {
    bool looped = false;
    const std::filesystem::path target(linkTargetOf(path, looped));
    if (looped) {
        if (failure)
            *failure = std::strerror(ELOOP);
        return false;
    }
    std::string folder = target.parent_path().string();
    if (folder.empty())
        folder = ".";
    identity.name = target.filename().string();
    struct stat info {};
    if (identity.name.empty())
        return false;
    const int found = ::stat(folder.c_str(), &info);
    if (found != 0 || !S_ISDIR(info.st_mode)) {
        const int error = found != 0 ? errno : ENOTDIR;
        // A plain path's missing folder fails the save by itself, naming it; one a link leads to
        // is named here, as the save would name only the link.
        if (failure && target.string() != path)
            *failure =
                "it leads to " + target.string() + ", whose folder " + folder + ": " + std::strerror(error);
        return false;
    }
    identity.key = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                   std::to_string(static_cast<unsigned long long>(info.st_ino)) + "/" + identity.name;
    identity.lockFile = folder + "/." + identity.name + ".lock";
    return true;
}

// "lumak (process 1234 on host)" from a commit lock file's text; empty when it names no one.
std::string commitHolderOf(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != "lumakorde commit lock 1")
        return std::string();
    std::string pid, host, program;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string key = line.substr(0, space);
        if (key == "pid")
            pid = line.substr(space + 1);
        else if (key == "host")
            host = line.substr(space + 1);
        else if (key == "program")
            program = line.substr(space + 1);
    }
    if (pid.empty() || host.empty())
        return std::string();
    return (program.empty() ? std::string("a program") : program) + " (process " + pid + " on " + host + ")";
}

std::string readSmallFile(int fd) {
    std::string text(kLockBytes, '\0');
    const ssize_t size = ::pread(fd, &text[0], text.size(), 0);
    text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return text;
}

constexpr int kNoLock = -1;   // a read-only file system, where no save writes either
constexpr int kRefused = -2;  // another process held it past the wait
constexpr int kFailed = -3;   // the lock file can't be opened: failure says why

// The lock file, opened (made when missing) for locking; kFailed with failure set when it can't
// be, kNoLock on a read-only file system.
int openCommitLockFile(const std::string& lockFile, std::string& failure) {
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        if (fd >= 0) {
            // Every user who may save the project locks the same file: the umask would shut the
            // others out of it.
            (void)::fchmod(fd, 0666);
            return fd;
        }
        if (errno == EEXIST) {
            fd = ::open(lockFile.c_str(), O_RDWR | flags);
            // Another user's file, or one on a file system that can't change: a lock is taken
            // on a descriptor open for reading as well.
            if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
                fd = ::open(lockFile.c_str(), O_RDONLY | flags);
            if (fd < 0 && errno == ENOENT)
                continue;  // its holder removed it meanwhile
        }
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
                return fd;
            ::close(fd);
            failure = "can't take the commit lock " + lockFile + ": " +
                      (S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file");
            return kFailed;
        }
        if (errno == EROFS)
            return kNoLock;
        failure = "can't take the commit lock " + lockFile + ": " +
                  (errno == ELOOP ? std::string("it is a symbolic link") : std::string(std::strerror(errno)));
        return kFailed;
    }
    failure = "can't take the commit lock " + lockFile + ": it keeps being removed";
    return kFailed;
}

// The descriptor of the locked lock file; kRefused with holder set when another process held it
// until deadline, kFailed with failure set when the lock file can't be had.
int lockAcrossProcesses(const std::string& lockFile, std::chrono::steady_clock::time_point deadline,
                        std::string& holder, std::string& failure) {
    for (;;) {
        const int fd = openCommitLockFile(lockFile, failure);
        if (fd < 0)
            return fd;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat held {
            }, there{};
            // Its last holder removes the file before it lets go: a lock on a file no longer
            // there is no lock on the project.
            if (::fstat(fd, &held) == 0 && ::lstat(lockFile.c_str(), &there) == 0 &&
                held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
                const long pid = static_cast<long>(::getpid());
                const std::string text = "lumakorde commit lock 1\npid " + std::to_string(pid) + "\nhost " +
                                         hostName() + "\nprogram " + programName() + "\n";
                // Not written on a file open only for reading (another user's): the holder then
                // goes unnamed.
                if (::ftruncate(fd, 0) == 0)
                    (void)::pwrite(fd, text.data(), text.size(), 0);
                return fd;
            }
            ::close(fd);
            continue;
        }
        if (errno != EWOULDBLOCK) {
            // The file system takes no locks: within this process only.
            ::close(fd);
            return kNoLock;
        }
        holder = commitHolderOf(readSmallFile(fd));
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return kRefused;
        // Short: a holder saving in a loop lets go for only as long as its edits take.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

struct HeldCommit {
    std::thread::id thread;
    long pid = 0;
    int depth = 0;
    int fd = -1;
    std::string lockFile;
};

struct CommitTable {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, HeldCommit> held;
};

CommitTable& commitTable() {
    static CommitTable* table = new CommitTable;  // never destroyed: saves may run at exit
    return *table;
}

}  // namespace

std::chrono::milliseconds commitLockWait() {
    return std::chrono::milliseconds(commitWaitMs.load());
}

void setCommitLockWait(std::chrono::milliseconds wait) {
    commitWaitMs.store(std::max<long long>(0, wait.count()));
}

std::string commitLockFileOf(const std::string& path) {
    CommitIdentity identity;
    return commitIdentityOf(path, identity) ? identity.lockFile : std::string();
}

ProjectCommitLock::ProjectCommitLock(const std::string& path) {
    acquire(path, commitLockWait());
}

ProjectCommitLock::ProjectCommitLock(const std::string& path, std::chrono::milliseconds wait) {
    acquire(path, wait);
}

void ProjectCommitLock::acquire(const std::string& path, std::chrono::milliseconds wait) {
    const int savedErrno = errno;
    CommitIdentity identity;
    std::string failure;
    if (!commitIdentityOf(path, identity, &failure)) {
        // A link that loops or leads to no folder: no save can write there, and a save that
        // went ahead would replace the link, or fail without a reason.
        if (failure.empty())
            held_ = true;
        refusal_ = failure;
        errno = savedErrno;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const long pid = static_cast<long>(::getpid());
    CommitTable& table = commitTable();
    std::unique_lock<std::mutex> lock(table.mutex);
    for (;;) {
        const auto it = table.held.find(identity.key);
        if (it == table.held.end())
            break;
        if (it->second.pid != pid) {
            // Inherited through fork() from a thread that is not in this process.
            if (it->second.fd >= 0)
                ::close(it->second.fd);
            table.held.erase(it);
            break;
        }
        if (it->second.thread == std::this_thread::get_id()) {
            ++it->second.depth;
            key_ = identity.key;
            held_ = true;
            errno = savedErrno;
            return;
        }
        if (table.freed.wait_until(lock, deadline) == std::cv_status::timeout &&
            table.held.count(identity.key)) {
            refusal_ = identity.name + " is being saved by another document of this program";
            busy_ = true;
            errno = savedErrno;
            return;
        }
    }
    table.held[identity.key] = {std::this_thread::get_id(), pid, 1, -1, identity.lockFile};
    lock.unlock();
    std::string holder;
    const int fd = lockAcrossProcesses(identity.lockFile, deadline, holder, failure);
    lock.lock();
    if (fd == kRefused || fd == kFailed) {
        table.held.erase(identity.key);
        table.freed.notify_all();
        if (fd == kRefused) {
            refusal_ = identity.name + " is being saved by " + (holder.empty() ? "another program" : holder);
            busy_ = true;
        } else {
            refusal_ = failure;
        }
        errno = savedErrno;
        return;
    }
    table.held[identity.key].fd = fd;
    key_ = identity.key;
    held_ = true;
    errno = savedErrno;
}

ProjectCommitLock::~ProjectCommitLock() {
    if (key_.empty())
        return;
    const int savedErrno = errno;
    CommitTable& table = commitTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.held.find(key_);
    if (it == table.held.end() || --it->second.depth > 0)
        return;
    if (it->second.fd >= 0) {
        // Removed while still locked, so that no one takes a lock on a file that is going.
        struct stat held {
        }, there{};
        if (it->second.pid == static_cast<long>(::getpid()) && ::fstat(it->second.fd, &held) == 0 &&
            ::lstat(it->second.lockFile.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
            held.st_ino == there.st_ino)
            ::unlink(it->second.lockFile.c_str());
        ::close(it->second.fd);
    }
    table.held.erase(it);
    table.freed.notify_all();
    errno = savedErrno;
}

bool ProjectCommitLock::intact(std::string* why) const {
    if (!held_ || key_.empty())
        return held_;
    const int savedErrno = errno;
    CommitTable& table = commitTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto it = table.held.find(key_);
    bool ok = it != table.held.end();
    if (ok && it->second.fd >= 0) {
        struct stat held {
        }, there{};
        ok = ::fstat(it->second.fd, &held) == 0 && ::lstat(it->second.lockFile.c_str(), &there) == 0 &&
             held.st_dev == there.st_dev && held.st_ino == there.st_ino;
        if (!ok && why)
            *why = "its commit lock " + it->second.lockFile +
                   " was removed or replaced during the save: another save may have run beside it";
    }
    errno = savedErrno;
    return ok;
}

bool projectCommitHeld(const std::string& path, std::string* holder) {
    CommitIdentity identity;
    if (!commitIdentityOf(path, identity))
        return false;
    {
        CommitTable& table = commitTable();
        std::lock_guard<std::mutex> lock(table.mutex);
        const auto it = table.held.find(identity.key);
        if (it != table.held.end() && it->second.pid == static_cast<long>(::getpid())) {
            if (holder)
                *holder = "this program";
            return true;
        }
    }
    const int savedErrno = errno;
    bool held = false;
    const int fd = ::open(identity.lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (held && holder)
            *holder = commitHolderOf(readSmallFile(fd));
        ::close(fd);
    }
    errno = savedErrno;
    return held;
}
