#include "foundation/written_names.h"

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
    if (!fs::is_symlink(fs::symlink_status(normal, error)))
        return name;
    return formatted(translated(translate, "%1 (a link to %2)"), {name, resolvedPath(path).string()});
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

HeldName heldNameAmong(const std::vector<std::string>& names, const void* self) {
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
        if (isLogFile(name)) {
            found.log = true;
            return found;
        }
        // The document's own file: a save to it, by Save or by Save As under its name, is the
        // document's own save, whose check refuses it when another holder saved first.
        if (self && holdsProjectFile(self, normalPath(name).string()))
            continue;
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
