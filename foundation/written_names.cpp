#include "foundation/written_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace written_names {

namespace {

// A path made absolute and normal, so that two spellings of one name compare equal.
fs::path normalPath(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    return (error ? fs::path(path) : absolute).lexically_normal();
}

// The path with the links of its folders and of itself resolved as far as it exists. A link at
// the end whose target does not exist yet is followed too (a few levels, a relative target read
// from the link's folder): a write through it creates that target.
fs::path resolvedPath(const std::string& path) {
    fs::path current = normalPath(path);
    for (int level = 0; level < 8; ++level) {
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(current, error);
        if (error)
            return current;
        if (!fs::is_symlink(fs::symlink_status(resolved, error)))
            return resolved;
        const fs::path target = fs::read_symlink(resolved, error);
        if (error)
            return resolved;
        current = (target.is_absolute() ? target : resolved.parent_path() / target).lexically_normal();
    }
    return current;
}

// An unpacked project's data folder beside its document file: "chunk" and digits.
bool isChunkFolder(const std::string& name) {
    return name.size() > 5 && name.compare(0, 5, "chunk") == 0 &&
           std::all_of(name.begin() + 5, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool hasExtension(const fs::path& path, const char* extension) {
    std::string own = path.extension().string();
    std::transform(own.begin(), own.end(), own.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return own == extension;
}

// The format with %1... replaced by the arguments in one pass, so that an argument holding "%2"
// stays as it is.
std::string formatted(const std::string& format, std::initializer_list<std::string> arguments) {
    const std::vector<std::string> values(arguments);
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] >= '1' &&
            std::size_t(format[i + 1] - '1') < values.size()) {
            text += values[std::size_t(format[i + 1] - '1')];
            ++i;
        } else {
            text += format[i];
        }
    }
    return text;
}

std::string translated(const Translate& translate, const char* format) {
    return translate ? translate(format) : std::string(format);
}

}  // namespace

std::string fileNameOf(const std::string& path) {
    fs::path normal = normalPath(path);
    if (!normal.has_filename() && normal.has_parent_path())
        normal = normal.parent_path();
    return normal.filename().string();
}

std::string shownName(const std::string& path, const Translate& translate) {
    const std::string name = fileNameOf(path);
    std::error_code error;
    const fs::path normal = normalPath(path);
    if (fs::is_symlink(fs::symlink_status(normal, error)))
        return formatted(translated(translate, "%1 (a link to %2)"), {name, resolvedPath(path).string()});
    // The first linked folder on the way: the file refused lies where that link leads.
    fs::path folder;
    for (const fs::path& part : normal.parent_path()) {
        folder /= part;
        if (folder == folder.root_path())
            continue;
        const fs::file_status status = fs::symlink_status(folder, error);
        if (error || !fs::exists(status))
            break;
        if (fs::is_symlink(status))
            return formatted(translated(translate, "%1 in %2 (a link to %3)"),
                             {normal.lexically_relative(folder).string(), folder.filename().string(),
                              resolvedPath(folder.string()).string()});
    }
    return name;
}

namespace {

std::mutex logMutex;
std::string logFile;

}  // namespace

void setLogFile(const std::string& path) {
    const std::lock_guard<std::mutex> lock(logMutex);
    logFile = path.empty() ? std::string() : normalPath(path).string();
}

bool isLogFile(const std::string& path) {
    std::string log;
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        log = logFile;
    }
    if (log.empty() || path.empty())
        return false;
    if (normalPath(path) == fs::path(log) || resolvedPath(path) == resolvedPath(log))
        return true;
    struct stat one {};
    struct stat other {};
    return ::stat(path.c_str(), &one) == 0 && ::stat(log.c_str(), &other) == 0 &&
           one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

namespace {

// heldNameAmong, where the log file counts as held only when logHeld.
HeldName heldAmong(const std::vector<std::string>& names, const void* self, bool logHeld) {
    // The held files of each folder, found with one listing: a raster's thousand tiles in the
    // project's folder cost one, not one per tile.
    std::map<fs::path, std::set<fs::path>> heldByFolder;
    const auto heldIn = [&heldByFolder, self](const fs::path& folder) -> const std::set<fs::path>& {
        const auto known = heldByFolder.find(folder);
        if (known != heldByFolder.end())
            return known->second;
        std::set<fs::path>& held = heldByFolder[folder];
        for (const std::string& file : heldFilesIn(folder.string(), self))
            held.insert(fs::path(file));
        return held;
    };
    const auto heldAt = [&](const fs::path& file, HeldName& found) {
        std::error_code error;
        const fs::path full = fs::weakly_canonical(file, error);
        const std::set<fs::path>& held = heldIn((error ? file : full).parent_path());
        // A hard link of a held file is that file under another name: the lock module compares
        // such a file with the held ones by device and inode.
        struct stat status {};
        if (!held.count(error ? file : full) &&
            (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink < 2))
            return false;
        const std::vector<ProjectHolder> holders = projectFileHolders(file.string(), self);
        if (holders.empty())
            return false;
        found.holder = holders.front();
        return true;
    };
    for (const std::string& name : names) {
        HeldName found;
        found.name = name;
        // The document's own file: a save to it, by Save or by Save As under its name, is the
        // document's own save, whose check refuses it when another holder saved first. So too where
        // the log was set to it: the log stops before its next line, since the document holds it.
        if (self && holdsProjectFile(self, normalPath(name).string()))
            continue;
        if (logHeld && isLogFile(name)) {
            found.log = true;
            return found;
        }
        if (heldAt(normalPath(name), found))
            return found;
        // In an unpacked project's chunk folder, reached by its name or through a link: the
        // project documents beside that folder.
        for (fs::path folder = resolvedPath(name).parent_path(); folder.has_relative_path();
             folder = folder.parent_path()) {
            if (!isChunkFolder(folder.filename().string()))
                continue;
            for (const fs::path& held : heldIn(folder.parent_path()))
                if (hasExtension(held, ".lkx") && heldAt(held, found)) {
                    found.project = held.string();
                    return found;
                }
        }
    }
    return HeldName();
}

}  // namespace

HeldName heldNameAmong(const std::vector<std::string>& names, const void* self) {
    return heldAmong(names, self, true);
}

std::string projectFileKind(const std::string& path) {
    if (isProjectLockName(fileNameOf(path)) || isProjectLockName(resolvedPath(path).filename().string()))
        return "a project's lock file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::string();
    struct stat status {};
    std::string head(512, '\0');
    const ssize_t got =
        ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? ::pread(fd, &head[0], head.size(), 0) : -1;
    ::close(fd);
    if (got <= 0)
        return std::string();
    head.resize(std::size_t(got));
    // An archive of ours: a zip whose first member is the document.
    const std::string member = "doc.xml";
    if (head.size() >= 30 + member.size() && head.compare(0, 4, "PK\x03\x04", 4) == 0 &&
        (static_cast<unsigned char>(head[26]) | (static_cast<unsigned char>(head[27]) << 8)) ==
            int(member.size()) &&
        head.compare(30, member.size(), member) == 0)
        return "a project archive";
    // An XML document: its root element past a byte order mark, the declaration, comments and
    // blanks.
    std::size_t at = head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const auto blanks = [&] {
        while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at])))
            ++at;
    };
    for (;;) {
        blanks();
        if (head.compare(at, 2, "<?") == 0 || head.compare(at, 4, "<!--") == 0) {
            const bool comment = head[at + 1] == '!';
            const std::size_t end = head.find(comment ? "-->" : "?>", at + 2);
            if (end == std::string::npos)
                return std::string();
            at = end + (comment ? 3 : 2);
            continue;
        }
        break;
    }
    if (at >= head.size() || head[at] != '<')
        return std::string();
    std::size_t end = ++at;
    while (end < head.size() && (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '_'))
        ++end;
    if (end >= head.size() ||
        !(std::isspace(static_cast<unsigned char>(head[end])) || head[end] == '>' || head[end] == '/'))
        return std::string();
    const std::string root = head.substr(at, end - at);
    if (root == "document")
        return "a project document";
    if (root == "chunk")
        return "a chunk document";
    if (root == "frame")
        return "a frame document";
    return std::string();
}

namespace {

// What a check of the log against the held files depends on, read without listing a folder: the
// log's identity and links, the times of the folders the check lists for other processes' locks
// (the log's own, the project folders above its chunk folders) and holdsStamp. The log's appends
// change none of them.
std::string logCheckKey(const std::string& log) {
    const auto stamp = [](const fs::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::string(" -");
        return " " + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
               std::to_string(info.st_nlink) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_nsec);
    };
    const fs::path normal = normalPath(log);
    struct stat info {};
    std::string key = normal.string() + "\n";
    if (::stat(normal.c_str(), &info) == 0)
        key += std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
               std::to_string(info.st_nlink);
    std::error_code error;
    const fs::path full = fs::weakly_canonical(normal, error);
    key += stamp((error ? normal : full).parent_path());
    for (fs::path folder = resolvedPath(log).parent_path(); folder.has_relative_path();
         folder = folder.parent_path())
        if (isChunkFolder(folder.filename().string()))
            key += stamp(folder.parent_path());
    return key + "\n" + holdsStamp();
}

}  // namespace

std::string logStopNotice(const std::string& log, const Translate& translate) {
    if (log.empty())
        return std::string();
    // A log is checked at each flush of the console: a check that found it free is not made again
    // (listing the folders of the log and of its projects) until something it depends on changed.
    static std::mutex freeMutex;
    static std::string freeKey;
    const std::string key = logCheckKey(log);
    bool knownFree = false;
    {
        const std::lock_guard<std::mutex> lock(freeMutex);
        knownFree = key == freeKey;
    }
    const HeldName held = knownFree ? HeldName() : heldAmong({log}, nullptr, false);
    {
        const std::lock_guard<std::mutex> lock(freeMutex);
        freeKey = held.name.empty() ? key : std::string();
    }
    if (held.name.empty()) {
        // A project's own file that no one holds (a project closed, or saved at the log's name by
        // another program, a chunk's document reached by a hard link): each line would corrupt it.
        const std::string kind = projectFileKind(log);
        if (kind.empty())
            return std::string();
        return formatted(translated(translate,
                                    "The log file %1 is %2, which each line would corrupt: the log is not "
                                    "appended to it. Choose another log file in Preferences."),
                         {normalPath(log).string(), translated(translate, kind.c_str())});
    }
    std::string project = held.project.empty() ? held.holder.path : held.project;
    if (project.empty())
        project = resolvedPath(log).string();
    const std::string shownLog = normalPath(log).string();
    if (held.holder.thisProcess)
        return formatted(translated(translate,
                                    "The log file %1 is a file of the project %2, which is open in this "
                                    "program: the log is no longer appended to it, so that the project "
                                    "stays whole."),
                         {shownLog, project});
    return formatted(
        translated(translate,
                   "The log file %1 is a file of the project %2, which is open in another "
                   "window (%3, process %4 on %5): the log is no longer appended to it, so "
                   "that the project stays whole."),
        {shownLog, project, held.holder.program, std::to_string(held.holder.pid), held.holder.host});
}

std::string heldRefusal(const HeldName& held, const Translate& translate) {
    const std::string name = shownName(held.name, translate);
    if (held.log)
        return formatted(translated(translate,
                                    "%1 is the log file this program appends its output to, and "
                                    "cannot be written. Choose another name."),
                         {name});
    const std::string pid = std::to_string(held.holder.pid);
    if (!held.project.empty()) {
        const std::string project = fileNameOf(held.project);
        if (held.holder.thisProcess)
            return formatted(translated(translate,
                                        "%1 lies in the folder of %2, which is open in another document "
                                        "of this program, and cannot be written. Choose another name."),
                             {name, project});
        return formatted(translated(translate,
                                    "%1 lies in the folder of %2, which is open in another window (%3, "
                                    "process %4 on %5), and cannot be written. Choose another name."),
                         {name, project, held.holder.program, pid, held.holder.host});
    }
    if (held.holder.thisProcess)
        return formatted(translated(translate,
                                    "%1 is open in another document of this program and cannot be "
                                    "replaced. Choose another name."),
                         {name});
    return formatted(translated(translate,
                                "%1 is open in another window (%2, process %3 on %4) and cannot be "
                                "replaced. Choose another name."),
                     {name, held.holder.program, pid, held.holder.host});
}

LongName tooLongNameAmong(const std::vector<std::string>& names) {
    for (const std::string& file : names) {
        const fs::path path = normalPath(file);
        const std::string name = path.filename().string();
        // The limit of the nearest folder that exists: the file's own may be made by the write.
        fs::path folder = path.parent_path();
        std::error_code error;
        while (!folder.empty() && folder != folder.root_path() && !fs::is_directory(folder, error))
            folder = folder.parent_path();
        const long nameMax = ::pathconf(folder.empty() ? "/" : folder.c_str(), _PC_NAME_MAX);
        const std::size_t most = nameMax > 0 ? std::size_t(nameMax) : std::size_t(NAME_MAX);
        if (name.size() + kLongerWhileWritten > most)
            return {file, name.size(), most - kLongerWhileWritten};
        // The staging folder beside the target: "/.", the name's first 100 bytes, ".XXXXXX".
        const std::size_t staging = 9 + std::min<std::size_t>(name.size(), 100);
        const std::size_t full = path.string().size();
        if (full + staging + kLongerWhileWritten >= std::size_t(PATH_MAX))
            return {file, full, std::size_t(PATH_MAX) - 1 - staging - kLongerWhileWritten};
    }
    return LongName();
}

std::string tooLongRefusal(const LongName& tooLong, const Translate& translate) {
    const bool ofName = normalPath(tooLong.name).filename().string().size() == tooLong.length;
    const char* format =
        ofName
            ? "%1 can't be written: %2. The name is %3 bytes long; at most %4 can be written here, since a "
              "file is written under a longer name first. Choose a shorter name."
            : "%1 can't be written: %2. Its path is %3 bytes long; at most %4 can be written, since a file "
              "is "
              "written under a longer name first. Choose a shorter name or folder.";
    return formatted(translated(translate, format),
                     {fileNameOf(tooLong.name), std::strerror(ENAMETOOLONG), std::to_string(tooLong.length),
                      std::to_string(tooLong.longest)});
}

std::string lockNameAmong(const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (isProjectLockName(fileNameOf(name)) || isProjectLockName(resolvedPath(name).filename().string()))
            return name;
    return std::string();
}

std::string lockNameRefusal(const std::string& name, const Translate& translate) {
    return formatted(translated(translate,
                                "%1 is a project's lock file, which tells other windows the project is "
                                "open, and cannot be written. Choose another name."),
                     {shownName(name, translate)});
}

std::string refusalOf(const std::string& path, const void* self, const Translate& translate) {
    if (const std::string lock = lockNameAmong({path}); !lock.empty())
        return lockNameRefusal(lock, translate);
    if (const HeldName held = heldNameAmong({path}, self); !held.name.empty())
        return heldRefusal(held, translate);
    if (const LongName tooLong = tooLongNameAmong({path}); !tooLong.name.empty())
        return tooLongRefusal(tooLong, translate);
    return std::string();
}

}  // namespace written_names
