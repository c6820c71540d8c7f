#include "foundation/staged_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string systemReason(int error) {
    return std::strerror(error);
}

// Moves each entry of from over its namesake in to; a folder that exists on both sides is merged.
// skip (a name in from) is left for the caller to move last.
bool moveEntries(const fs::path& from, const fs::path& to, const std::string& skip, std::string& failed,
                 int& error) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != skip)
            entries.push_back(it->path());
    if (ec) {
        failed = from.string();
        error = ec.value();
        return false;
    }
    for (const fs::path& entry : entries) {
        const fs::path destination = to / entry.filename();
        if (fs::is_directory(fs::symlink_status(entry, ec)) &&
            fs::is_directory(fs::symlink_status(destination, ec))) {
            if (!moveEntries(entry, destination, std::string(), failed, error))
                return false;
            continue;
        }
        if (std::rename(entry.c_str(), destination.c_str()) != 0) {
            failed = destination.string();
            error = errno;
            return false;
        }
    }
    return true;
}

// Whether every entry of from can go over its namesake in to as moveEntries moves it: a file not
// over a folder, a folder not over a file. Checked before anything moves, so that an output one
// of whose files cannot be placed replaces none of the earlier ones.
bool entriesFit(const fs::path& from, const fs::path& to, std::string& failed, int& error) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path destination = to / it->path().filename();
        const fs::file_status there = fs::symlink_status(destination, ec);
        if (!fs::exists(there))
            continue;
        const bool folder = fs::is_directory(fs::symlink_status(it->path(), ec));
        if (folder && fs::is_directory(there)) {
            if (!entriesFit(it->path(), destination, failed, error))
                return false;
        } else if (folder || fs::is_directory(there)) {
            failed = destination.string();
            error = folder ? ENOTDIR : EISDIR;
            return false;
        }
    }
    if (ec) {
        failed = from.string();
        error = ec.value();
        return false;
    }
    return true;
}

}  // namespace

StagedOutput::StagedOutput(const std::string& target) : target_(target) {
    if (target.empty() || target.back() == '/') {
        error_ =
            target.empty() ? "no output path" : "can't create file: " + target + ": " + systemReason(EISDIR);
        return;
    }
    const std::size_t slash = target.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // A long name is cut so that the staging folder's own name stays within the name limit.
    std::string pattern =
        (folder_.empty() ? std::string(".") : folder_) + "/." + name.substr(0, 100) + ".XXXXXX";
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error_ = "can't create file: " + target + ": " + systemReason(EISDIR);
        return;
    }
    if (std::string refused = unreplaceableTarget(target); !refused.empty()) {
        error_ = std::move(refused);
        return;
    }
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        error_ = "can't create file: " + target + ": " + systemReason(errno);
        return;
    }
    staging_ = buffer.data();
    path_ = staging_ + "/" + name;
    // The errno a writer's failure leaves is then its own (writeFailure).
    errno = 0;
}

StagedOutput::~StagedOutput() {
    if (staging_.empty())
        return;
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

bool StagedOutput::started() const {
    std::error_code ec;
    return !staging_.empty() && !fs::is_empty(staging_, ec) && !ec;
}

std::string StagedOutput::writeFailure(int error) const {
    const std::string line = "can't write file: " + target_;
    struct rlimit limit {};
    const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    const auto tooLarge = [&] {
        return line + ": " + systemReason(EFBIG) +
               (limited
                    ? " (this process may write files of up to " + std::to_string(limit.rlim_cur) + " bytes)"
                    : std::string());
    };
    // The errno of the failed write comes first: the state of the file system may only look like
    // a cause (a nearly full disk under a write that failed for an input/output error).
    switch (error) {
        case ENAMETOOLONG:
        case ENOSPC:
        case EDQUOT:
        case EIO:
        case EROFS:
            return line + ": " + systemReason(error);
        case EFBIG:
            return tooLarge();
        default:
            break;
    }
    // No errno of meaning: what the file system shows.
    const std::string folder = folder_.empty() ? std::string(".") : folder_;
    const std::size_t slash = target_.rfind('/');
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && name.size() > static_cast<std::size_t>(nameMax))
        return line + ": " + systemReason(ENAMETOOLONG);
    bool reached = false;
    if (limited && !staging_.empty()) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(staging_, ec), end; !ec && !reached && it != end;
             it.increment(ec)) {
            const uintmax_t size = it->is_regular_file(ec) ? it->file_size(ec) : 0;
            reached = !ec && size >= limit.rlim_cur;
        }
    }
    if (reached)
        return tooLarge();
    struct statvfs space {};
    const std::string where = staging_.empty() ? folder : staging_;
    if (::statvfs(where.c_str(), &space) == 0 &&
        static_cast<uintmax_t>(space.f_bavail) * space.f_frsize < (uintmax_t(1) << 20))
        return line + ": " + systemReason(ENOSPC);
    return line;
}

bool StagedOutput::commit() {
    if (staging_.empty())
        return false;
    const std::size_t slash = path_.rfind('/');
    const std::string name = path_.substr(slash + 1);
    const fs::path to = folder_.empty() ? fs::path(".") : fs::path(folder_);
    std::string failed;
    int error = 0;
    bool moved = entriesFit(staging_, to, failed, error) && moveEntries(staging_, to, name, failed, error);
    // The writer may have written companions only; the main file goes last.
    if (moved && ::access(path_.c_str(), F_OK) == 0 && std::rename(path_.c_str(), target_.c_str()) != 0) {
        failed = target_;
        error = errno;
        moved = false;
    }
    if (!moved)
        error_ = "can't create file: " + failed + ": " + systemReason(error);
    std::error_code ec;
    fs::remove_all(staging_, ec);
    staging_.clear();
    return moved;
}

bool StagedOutput::refuse() const {
    std::cout << error_ << std::endl;
    return false;
}

std::string unreplaceableTarget(const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return "can't create file: " + target + ": not a regular file";
    return std::string();
}

std::string unreadableInput(const std::string& path) {
    if (path.empty())
        return "no input path";
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return "can't open file: " + path + ": " + systemReason(errno);
    struct stat info {};
    const bool statted = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (statted && S_ISDIR(info.st_mode))
        return "can't open file: " + path + ": " + systemReason(EISDIR);
    // The readers' streams open regular files only.
    if (statted && !S_ISREG(info.st_mode))
        return "can't open file: " + path + ": not a regular file";
    return std::string();
}
