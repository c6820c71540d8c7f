/*
 * Decides whether an export may write the names it is about to write, and words the reason when it
 * may not. The main check goes from the names themselves to the project's files and photos and
 * then to what already lies on disk, and returns the first reason found, with an empty text
 * meaning that the export may go on. Files whose replacement was agreed to are held in a list
 * shared by the whole process, guarded by one mutex, which has to be set before the check asks it.
 * Paths are compared in normal form or by file identity, since one file can have several
 * spellings.
 */
#include "exports/export_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/written_names.h"
#include "tasks/network_data_root.h"

namespace export_names {

namespace {

std::string fileNamePart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Changes ASCII letters only, so the bytes of UTF-8 names pass through untouched and the result
// does not depend on the locale.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The usual second spellings of an extension.
bool sameExtension(const std::string& given, const std::string& wanted) {
    if (given == wanted)
        return true;
    // Both spellings are compared as they stand, so the callers must bring them to lower case
    // first.
    const auto either = [&](const char* a, const char* b) {
        return (given == a && wanted == b) || (given == b && wanted == a);
    };
    return either(".tif", ".tiff") || either(".jpg", ".jpeg");
}

// The extensions .txt and .xyz give ".txt or .xyz".
std::string joined(const std::vector<std::string>& extensions) {
    std::string text;
    for (std::size_t i = 0; i < extensions.size(); ++i)
        text += (i == 0 ? "" : " or ") + extensions[i];
    return text;
}

namespace fs = std::filesystem;

// A path made absolute and normal, so that two spellings of one name compare equal.
fs::path normalPath(const std::string& path) {
    // With /work as the current folder, "out/./a.obj" becomes /work/out/a.obj. The file need not
    // exist, and if no absolute path can be made the given one is normalised instead of throwing.
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    return (error ? fs::path(path) : absolute).lexically_normal();
}

// The path with the links of its folders and of itself resolved as far as it exists: the file a
// link or a linked folder leads to is the one compared with the project's.
fs::path resolvedPath(const std::string& path) {
    std::error_code error;
    const fs::path normal = normalPath(path);
    // The part of the path that exists is resolved and the rest appended, so a file not yet
    // written still gets the links of its folder followed.
    const fs::path resolved = fs::weakly_canonical(normal, error);
    return error ? normal : resolved;
}

// Equal paths match even when nothing exists there yet. Otherwise both must exist before their
// identity is asked, which also finds hard links.
bool sameFile(const fs::path& a, const fs::path& b) {
    if (a == b)
        return true;
    std::error_code error;
    return fs::exists(a, error) && fs::exists(b, error) && fs::equivalent(a, b, error);
}

// Accepts "chunk" followed by digits to the end: chunk12 is one, while chunk and chunk1a are not.
bool isChunkFolder(const std::string& name) {
    if (name.size() <= 5 || name.compare(0, 5, "chunk") != 0)
        return false;
    for (std::size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// Replaces the first %1 only and does not scan the result again, so a file name that itself
// contains %1 comes out unchanged.
std::string formatted(const std::string& format, const std::string& file) {
    const std::size_t at = format.find("%1");
    return at == std::string::npos ? format : format.substr(0, at) + file + format.substr(at + 2);
}

// A file a write would replace: a regular file or a link.
bool existsAsFile(const std::string& path) {
    std::error_code error;
    // The link itself is looked at, not its target, so a link that leads nowhere still counts as a
    // file. A folder does not, and neither does a path whose status can't be read.
    const fs::file_status status = fs::symlink_status(fs::path(path), error);
    return !error && (fs::is_regular_file(status) || fs::is_symlink(status));
}

// Guards both lists below. Like them it is a static inside a function, so it is built at first use
// whatever the order of static initialisation.
std::mutex& allowedMutex() {
    static std::mutex mutex;
    return mutex;
}

// The agreed files as normal paths, the form in which they are looked up.
std::set<fs::path>& allowed() {
    static std::set<fs::path> files;
    return files;
}

// The same files in the caller's own spelling and order, to be handed back unchanged.
std::vector<std::string>& allowedAsGiven() {
    static std::vector<std::string> files;
    return files;
}

// Takes the mutex itself, so it must not be called by code that already holds it: the mutex is not
// recursive.
bool replacingAllowed(const std::string& file) {
    const std::lock_guard<std::mutex> lock(allowedMutex());
    return allowed().count(normalPath(file)) != 0;
}

// Whether side, beside path, has a file name of agreed.
bool agreedBeside(const std::string& side, const std::string& path, const std::vector<std::string>& agreed) {
    // The folders are compared as normal paths, but the entries of agreed are bare file names; one
    // with a folder in it would match nothing.
    const fs::path file = normalPath(side);
    return file.parent_path() == normalPath(path).parent_path() &&
           std::find(agreed.begin(), agreed.end(), file.filename().string()) != agreed.end();
}

}  // namespace

// Replaces the former list instead of adding to it, so an empty list withdraws all permissions.
// Both forms change under one lock and stay in step.
void allowReplacing(const std::vector<std::string>& files) {
    const std::lock_guard<std::mutex> lock(allowedMutex());
    allowed().clear();
    for (const std::string& file : files)
        allowed().insert(normalPath(file));
    allowedAsGiven() = files;
}

// The copy is made while the lock is held, so a change from another thread can't reach the
// returned list.
std::vector<std::string> replacingAllowed() {
    const std::lock_guard<std::mutex> lock(allowedMutex());
    return allowedAsGiven();
}

// The sentence is translated with %1 still in it and the name is put in afterwards, so a
// translation must keep the mark. Without a translator the English text is used.
std::string unaskedRefusal(const std::string& file, const written_names::Translate& translate) {
    const char* const format =
        "%1 already exists and the export would replace it beside the file named. Move it away or choose "
        "another name.";
    return formatted(translate ? translate(format) : format, written_names::shownName(file, translate));
}

// Lists the existing files in the folder of path whose names are the base, an optional level, a
// block number pair as names.blocks asks, and one of the extensions. With base "ortho", required
// blocks and .tif, ortho-0-1.tif is found while ortho.tif and ortho-0-1_old.tif are not. The path
// itself is left out, and a folder that can't be read gives an empty list.
std::vector<std::string> blockFilesBeside(const std::string& path, const BlockNames& names) {
    // Digits from at, at least one; at moves past them.
    const auto digits = [](const std::string& name, std::size_t& at) {
        const std::size_t start = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9')
            ++at;
        return at > start;
    };
    const auto matches = [&](const std::string& name) {
        if (name.compare(0, names.base.size(), names.base) != 0)
            return false;
        std::size_t at = names.base.size();
        // The base has matched, so at is no larger than the name's length and compare can't throw.
        // A "-L" without digits leaves at where it was, and the name then fails at the block or
        // extension test.
        if (names.levels && name.compare(at, 2, "-L") == 0) {
            std::size_t after = at + 2;
            if (digits(name, after))
                at = after;
        }
        if (names.blocks != BlockNames::None) {
            // The pair is read on a copy of the position, which is taken over only when both
            // numbers are there. For "-3-12.tif" it ends at the dot; for "-3.tif" at stays before
            // the first hyphen. The length tests must come before each indexing.
            std::size_t after = at;
            const bool block = after < name.size() && name[after] == '-' && digits(name, ++after) &&
                               after < name.size() && name[after] == '-' && digits(name, ++after);
            if (block)
                at = after;
            else if (names.blocks == BlockNames::Required)
                return false;
        }
        const std::string rest = name.substr(at);
        return std::find(names.extensions.begin(), names.extensions.end(), rest) != names.extensions.end();
    };
    std::vector<std::string> found;
    const fs::path named(path);
    // A bare file name has no parent path, so the current folder is searched; the names found are
    // then returned bare as well, in the form the caller used.
    const fs::path folder = named.parent_path().empty() ? fs::path(".") : named.parent_path();
    const fs::path self = normalPath(path);
    std::error_code error;
    // The error code overloads end the loop where the plain ones would throw, for instance when
    // the folder does not exist.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string file = named.parent_path().empty() ? name : (named.parent_path() / name).string();
        if (matches(name) && normalPath(file) != self && existsAsFile(file))
            found.push_back(file);
    }
    // Folders are listed in no set order; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// Without a chunk the result is empty; a chunk outside a workspace yields its own photos and no
// project path.
ProjectFiles projectFilesOf(const Chunk* chunk) {
    ProjectFiles files;
    if (!chunk)
        return files;
    const std::shared_ptr<Workspace> workspace = chunk->workspace();
    std::vector<std::shared_ptr<Chunk>> chunks;
    if (workspace) {
        files.project = workspace->path();
        chunks = workspace->chunks();
    }
    // A photo used by several frames or chunks is listed once, at its first appearance.
    std::set<std::string> seen;
    const auto addPhotos = [&](const Chunk& owner) {
        for (const std::shared_ptr<Frame>& frame : owner.frames())
            for (const std::shared_ptr<Camera>& camera :
                 frame ? frame->cameras() : std::vector<std::shared_ptr<Camera>>())
                if (const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr)
                    if (!photo->path().empty() && seen.insert(photo->path()).second)
                        files.photos.push_back(photo->path());
    };
    addPhotos(*chunk);
    // The other chunks' photos as far as they are read; a chunk not yet read is not read for them.
    for (const std::shared_ptr<Chunk>& other : chunks)
        if (other && other.get() != chunk && other->isLoaded())
            addPhotos(*other);
    return files;
}

// Returns the first offending name in the caller's spelling, so it can go straight into the
// message. A project without a path has no files to protect, and the result is empty.
std::string projectFileAmong(const std::vector<std::string>& names, const std::string& project) {
    if (project.empty())
        return std::string();
    const fs::path document = resolvedPath(project);
    const bool unpacked = extensionOf(project) == ".lkx";
    for (const std::string& name : names) {
        const fs::path path = resolvedPath(name);
        if (sameFile(path, document))
            return name;
        if (!unpacked)
            continue;
        // The unpacked project's chunk folders beside its document file hold its data.
        const fs::path relative = path.lexically_relative(document.parent_path());
        // With the document /p/a.lkx, the name /p/chunk3/x.bin has the relative path chunk3/x.bin
        // and is refused. /p/chunk3 alone has one part and passes this test, as does a path
        // starting with "..", which lies outside the project's folder.
        if (!relative.empty() && *relative.begin() != ".." &&
            std::distance(relative.begin(), relative.end()) > 1 && isChunkFolder(relative.begin()->string()))
            return name;
    }
    return std::string();
}

std::vector<std::string> photosAmong(const std::vector<std::string>& names,
                                     const std::vector<std::string>& photos) {
    std::vector<std::string> found;
    if (names.empty() || photos.empty())
        return found;
    // By name and by file identity (a link or another spelling of a photo), one look-up each.
    std::set<fs::path> photoNames;
    // The device and inode numbers together identify a file on this machine, whatever name or link
    // leads to it.
    std::set<std::pair<dev_t, ino_t>> photoFiles;
    for (const std::string& photo : photos)
        if (photoNames.insert(normalPath(photo)).second) {
            // stat follows links, so the photo's target is recorded. A photo that is missing from
            // the disk is still protected by its name.
            struct stat status {};
            if (::stat(photo.c_str(), &status) == 0)
                photoFiles.insert({status.st_dev, status.st_ino});
        }
    // A name that does not exist yet has no identity to compare, so its normal path alone decides.
    for (const std::string& name : names) {
        struct stat status {};
        if (photoNames.count(normalPath(name)) ||
            (::stat(name.c_str(), &status) == 0 && photoFiles.count({status.st_dev, status.st_ino})))
            found.push_back(name);
    }
    return found;
}

std::string projectRefusal(const std::string& file, const written_names::Translate& translate) {
    const char* const format =
        "%1 is a file of the open project and cannot be replaced. Choose another name.";
    return formatted(translate ? translate(format) : format, written_names::shownName(file, translate));
}

std::string photoRefusal(const std::string& file, const written_names::Translate& translate) {
    const char* const format =
        "%1 is a photo of the open project and cannot be replaced. Choose another name.";
    return formatted(translate ? translate(format) : format, written_names::shownName(file, translate));
}

bool isExtension(const std::string& given, const std::string& wanted) {
    return sameExtension(lower(given), lower(wanted));
}

// Works on the file name alone, so a dot in a folder's name does not count. "a.tar.GZ" gives
// ".gz", while ".hidden" gives an empty text because its only dot comes first.
std::string extensionOf(const std::string& path) {
    const std::string name = fileNamePart(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    return lower(name.substr(dot));
}

// Model formats count from 1, hence the index format - 1; formats 8 and 13 share .dxf. The upper
// bound must grow together with the table, or the index would run past its end.
std::vector<std::string> modelExtensions(int format) {
    static const char* const kExtensions[] = {".obj", ".3ds", ".wrl", ".ply", ".dae", ".u3d", ".pdf",
                                              ".dxf", ".fbx", ".kmz", ".ctm", ".stl", ".dxf", ".tls"};
    if (format < 1 || format > 14)
        return {};
    return {kExtensions[format - 1]};
}

// An unknown format gives an empty list, with which refusal() skips its extension test.
std::vector<std::string> pointExtensions(int format) {
    switch (format) {
        case 1:
            return {".obj"};
        case 2:
            return {".ply"};
        case 3:
            return {".oct"};
        // XYZ text goes under either of its usual names.
        case 4:
            return {".txt", ".xyz"};
        case 5:
            return {".las"};
        case 6:
            return {".pts"};
        case 7:
            return {".u3d"};
        case 8:
            return {".pdf"};
        case 9:
            return {".e57"};
        case 10:
            return {".oc3"};
        case 11:
            return {".zip"};
        default:
            return {};
    }
}

// Camera formats count from 0, unlike the model and point formats, so the number is the index
// itself. Formats 3 and 4 share .txt.
std::vector<std::string> cameraExtensions(int format) {
    static const char* const kExtensions[] = {".xml", ".chan", ".out", ".txt", ".txt",
                                              ".ptb", ".dat",  ".orn", ".prj"};
    if (format < 0 || format > 8)
        return {};
    return {kExtensions[format]};
}

// The first two lists hold the accepted extensions and the files written beside path. Files in
// unasked may be replaced only with consent, given through allowReplacing or by a bare name in
// agreed. The order of the tests decides which reason is reported when several apply.
std::string refusal(const Chunk* chunk, const std::string& path, const std::vector<std::string>& extensions,
                    const std::vector<std::string>& sides, const std::vector<std::string>& unasked,
                    const std::vector<std::string>& agreed) {
    const std::string extension = extensionOf(path);
    // A name without an extension passes. The path's extension is already in lower case, so the
    // wanted ones must be too.
    if (!extension.empty() && !extensions.empty()) {
        bool named = false;
        for (const std::string& wanted : extensions)
            named = named || sameExtension(extension, wanted);
        if (!named)
            return "can't export " + path +
                   ": the name's extension is not the export format's; give the name the extension " +
                   joined(extensions);
    }
    std::set<std::string> seen;
    // These two tests compare the names letter by letter, before any look at the disk.
    for (const std::string& side : sides) {
        if (side == path)
            return "can't export " + path + ": the file " + side +
                   " the format writes beside it is the file itself; choose another name";
        if (!seen.insert(side).second)
            return "can't export " + path + ": the format would write " + side + " twice";
    }
    // One look at the folders for all the names, as the write gate takes them.
    std::vector<std::string> names = {path};
    // Path, sides and unasked files are put together without repeating an unasked file that is
    // already there, so the checks below cover them all.
    names.insert(names.end(), sides.begin(), sides.end());
    for (const std::string& side : unasked)
        if (std::find(names.begin(), names.end(), side) == names.end())
            names.push_back(side);
    // The project's own files and photos: a node, a batch and a script have no one to ask, and
    // a task writing there would replace what the project is made of.
    const ProjectFiles own = projectFilesOf(chunk);
    if (const std::string file = projectFileAmong(names, own.project); !file.empty())
        return projectRefusal(file);
    if (const std::vector<std::string> photos = photosAmong(names, own.photos); !photos.empty())
        return photoRefusal(photos.front());
    if (const std::string lock = written_names::lockNameAmong(names); !lock.empty())
        return written_names::lockNameRefusal(lock);
    if (const written_names::HeldName held = written_names::heldNameAmong(names, nullptr); !held.name.empty())
        return written_names::heldRefusal(held);
    if (const written_names::LongName tooLong = written_names::tooLongNameAmong(names); !tooLong.name.empty())
        return written_names::tooLongRefusal(tooLong);
    // The cheap comparison with path comes first, then the look at the disk; a file that does not
    // exist yet needs no consent.
    for (const std::string& side : unasked)
        if (side != path && existsAsFile(side) && !replacingAllowed(side) &&
            !agreedBeside(side, path, agreed)) {
            // The files there and the record decide it, not the machine: no node would write it.
            const std::string refused = unaskedRefusal(side);
            network_paths::noteSameOnEveryNode(refused);
            return refused;
        }
    return std::string();
}

std::string unknownFormat(const std::string& kind, int format, const std::string& path) {
    return "Unsupported " + kind + " format: " + std::to_string(format) + ": " + path;
}

}  // namespace export_names
