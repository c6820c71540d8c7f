#include "foundation/project_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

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
                holders.push_back({program_, static_cast<long>(::getpid()), host_, true});
        const std::string own = lockFileOf(full);
        scanOthers(full, own, holders);
        const std::weak_ptr<const void> none;
        owners_[owner] = {full, alive, alive.owner_before(none) || none.owner_before(alive)};
        project.owners[owner] = true;
        if (project.file.empty() && (project.fd = writeOwn(own, full)) >= 0)
            project.file = own;
        return holders;
    }

    void release(const void* owner) {
        std::lock_guard<std::mutex> lock(mutex_);
        dropLocked(owner);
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
        if (const auto project = projects_.find(full); project != projects_.end())
            for (const auto& other : project->second.owners)
                if (other.first != except)
                    found.push_back({program_, static_cast<long>(::getpid()), host_, true});
        scanOthers(full, lockFileOf(full), found);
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
                (record.pid == static_cast<long>(::getpid()) && record.host == host_) ||
                std::filesystem::path(record.path).parent_path() != std::filesystem::path(full) ||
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
                    found.push_back({program_, static_cast<long>(::getpid()), host_, true});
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
            found.push_back({record.program, record.pid, record.host, false});
        }
        errno = savedErrno;
    }

    struct Project {
        std::map<const void*, bool> owners;
        std::string file;  // this process's lock file; empty when none could be written
        int fd = -1;       // the file kept open, so that it is found where a move of its folder took it
    };
    struct Owner {
        std::string path;
        std::weak_ptr<const void> alive;
        bool watched = false;  // alive was given
    };

    std::string lockFileOf(const std::string& full) const {
        const std::filesystem::path project(full);
        return (project.parent_path() / ("." + project.filename().string() + "." + nameSafe(host_) + "." +
                                         std::to_string(::getpid()) + ".lock"))
            .string();
    }

    // The live holders of other processes; stale locks found on the way are removed.
    void scanOthers(const std::string& full, const std::string& own, std::vector<ProjectHolder>& holders) {
        const std::filesystem::path project(full);
        const std::string prefix = "." + project.filename().string() + ".";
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
            // A lock carried along by a copy or a move names its project's old place.
            const bool elsewhere = record.path != full;
            if (elsewhere || goneFromThisHost(record, host_)) {
                if (elsewhere || record.host == host_)
                    ::unlink(file.c_str());
                continue;
            }
            holders.push_back({record.program, record.pid, record.host, false});
        }
        errno = savedErrno;
    }

    // The open lock file written, or -1 when none could be.
    int writeOwn(const std::string& file, const std::string& full) const {
        const int savedErrno = errno;
        ::unlink(file.c_str());  // one of this pid's, left by a copy or an earlier process
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::string text = "lumakorde project lock 1\npid " + std::to_string(::getpid()) +
                                     "\nstart " + startTimeOf(static_cast<long>(::getpid())) + "\nhost " +
                                     host_ + "\nprogram " + program_ + "\npath " + full + "\n";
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
        if (project.fd < 0) {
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
