#include "project/archive_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <random>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/depth_maps.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "foundation/file_stamp.h"
#include "foundation/progress.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "project/savable_values.h"
#include "project/seen_files.h"
#include "project/unpacked_project.h"
#include "project/zip_writer.h"

namespace {

// Depth-map keys that versions 0.9.0 and 0.9.1 keep in the chunk's metadata.
const char* const kChunkDepthKeys[] = {"depth/depth_downscale", "depth/depth_filter_mode"};

}  // namespace

bool ProjectArchiveWriter::setVersion(const std::string& version) {
    if (!isKnownProjectVersion(version))
        return false;
    version_ = version;
    return true;
}

std::string ProjectArchiveWriter::buildDocument(const Workspace& workspace, const std::string& path) {
    members_.clear();
    failures_.clear();
    XMLDocument doc = XMLDocument::create("document");
    doc.root->setAttribute("version", version_);
    writeChunks(*doc.root, workspace, path);
    return doc.toString();
}

void ProjectArchiveWriter::writeChunks(XMLDocument::Node& root, const Workspace& workspace,
                                       const std::string& path) {
    XMLDocument::Node* parent = &root;
    const int32_t activeKey = workspace.activeChunkKey();
    if (isCurrentVersion()) {
        const XMLDocument::NodePtr chunks = root.appendChild("chunks");
        chunks->setAttribute("next_id", XMLDocument::formatInt(workspace.nextChunkKey()));
        if (activeKey != -1)
            chunks->setAttribute("active_id", XMLDocument::formatInt(activeKey));
        parent = chunks.get();
    }
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunks())
        writeChunk(*parent, chunk, chunk->key() == activeKey, path);
    if (const std::shared_ptr<MetaData> meta = workspace.meta())
        writeMeta(root, *meta);
}

void ProjectArchiveWriter::writeChunk(XMLDocument::Node& parent, const std::shared_ptr<Chunk>& chunk,
                                      bool active, const std::string& archivePath) {
    const XMLDocument::NodePtr element = parent.appendChild("chunk");
    const bool oldest = isVersion("0.8.5");
    const auto flag = [oldest](bool value) {
        return oldest ? std::string(value ? "yes" : "no") : XMLDocument::formatBool(value);
    };
    if (isCurrentVersion())
        element->setAttribute("id", XMLDocument::formatInt(chunk->key()));
    element->setAttribute("label", chunk->label());
    if (!isCurrentVersion())
        element->setAttribute("active", flag(active));
    element->setAttribute("enabled", flag(chunk->isEnabled()));

    buildIdTables(*chunk);
    // Versions before "0.9.1" keep calibrations in the photo and camera elements.
    if (!oldest && !isVersion("0.9.0"))
        writeSensors(*element, *chunk);
    // The oldest version keeps its cameras in the photo set. A camera's per-frame items that cannot
    // be written leave the element short; save() then fails on the failures the members recorded.
    if (oldest)
        writePhotoSet(*element, *chunk, archivePath);
    if (!oldest && !writeCameras(*element, *chunk, archivePath))
        failures_.push_back("can't write the cameras of chunk " + chunk->label());
    if (isVersion("0.9.0") || isVersion("0.9.1")) {
        if (const XMLDocument::NodePtr cameras = element->child("cameras"))
            writeCameraDepthMaps(*cameras, *chunk);
    }
    writeMarkers(*element, *chunk);
    writeScalebars(*element, *chunk);
    if (isCurrentVersion()) {
        writeFrames(*element, *chunk, archivePath);
        if (const XMLDocument::NodePtr frames = element->child("frames"))
            writeFramesProducts(*frames, *chunk);
    } else {
        writeChunkProducts(*element, *chunk);
        writeGroundControl(*element, *chunk);
    }
    writeChunkReference(*element, *chunk);
    const Region& region = chunk->frameBase()->region();
    if (!region.isNull())
        writeRegion(*element, region);
    writeChunkSettings(*element, *chunk);
    writeChunkMeta(*element, *chunk);
}

void ProjectArchiveWriter::writeChunkReference(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const ChunkTransform transform = chunk.frameBase()->transform();
    const CoordinateSystem crs = chunk.crs();
    const bool anySet = transform.rotationSet || transform.translationSet || transform.scaleSet;
    const bool georeferenced = crs.isValid() && !crs.isLocal();
    if (isCurrentVersion()) {
        if (anySet)
            writeChunkTransform(chunkElement, transform);
        if (georeferenced)
            chunkElement.appendChild("reference", crs.toWkt());
        return;
    }
    if (anySet)
        writeMatrixTransform(chunkElement, transform.matrix(), std::string());
    if (!(transform.rotationSet && transform.translationSet && transform.scaleSet) || !georeferenced)
        return;
    if (isVersion("0.8.5"))
        writeCrs(*chunkElement.appendChild("reference"), crs);
    else
        chunkElement.appendChild("reference", crs.toWkt());
}

void ProjectArchiveWriter::writeChunkMeta(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const std::shared_ptr<MetaData> meta = chunk.meta();
    if (!meta)
        return;
    if (!isVersion("0.9.0") && !isVersion("0.9.1")) {
        writeMeta(chunkElement, *meta);
        return;
    }
    // These versions keep depth maps inside the cameras, so their settings travel with the chunk;
    // a later frame's value replaces an earlier one.
    const std::shared_ptr<MetaData> copy = meta->clone();
    for (const std::shared_ptr<Frame>& frame : chunk.frames()) {
        const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps();
        if (!depthMaps || !depthMaps->meta())
            continue;
        for (const char* key : kChunkDepthKeys) {
            if (depthMaps->meta()->contains(key))
                copy->setValue(key, depthMaps->meta()->value(key, std::string()));
        }
    }
    writeMeta(chunkElement, *copy);
}

namespace {

constexpr const char* kGenerationPrefix = "lumakorde save ";

// The comment of the archive at path (the end record's), empty when there is none to be read.
std::string archiveCommentOf(const std::string& path) {
    const int savedErrno = errno;
    std::string comment;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 22) {
        const std::size_t tail = static_cast<std::size_t>(std::min<off_t>(info.st_size, 22 + 0xFFFF));
        std::string bytes(tail, '\0');
        if (::pread(fd, &bytes[0], tail, info.st_size - static_cast<off_t>(tail)) ==
            static_cast<ssize_t>(tail))
            for (std::size_t at = tail - 22 + 1; at-- > 0;)
                if (bytes.compare(at, 4, "PK\x05\x06", 4) == 0) {
                    const std::size_t length = static_cast<unsigned char>(bytes[at + 20]) |
                                               (std::size_t(static_cast<unsigned char>(bytes[at + 21])) << 8);
                    if (at + 22 + length == tail)
                        comment = bytes.substr(at + 22, length);
                    break;
                }
    }
    if (fd >= 0)
        ::close(fd);
    errno = savedErrno;
    return comment;
}

// The generation the archive at path was saved as; 0 for none (a new file, another writer's).
uint64_t archiveGenerationOf(const std::string& path) {
    const std::string comment = archiveCommentOf(path);
    if (comment.rfind(kGenerationPrefix, 0) != 0)
        return 0;
    return std::strtoull(comment.c_str() + std::strlen(kGenerationPrefix), nullptr, 10);
}

// "lumakorde save <generation>": the same document saved as the same generation is the same bytes.
std::string generationComment(uint64_t generation) {
    return kGenerationPrefix + std::to_string(generation);
}

// A save's temporary file is hidden and named as no one else names files: "." + base + ".save"
// and eight letters or digits (as long as ".tmp" and ten, so any name that can be saved fits).
constexpr const char* kTemporaryMark = ".save";
constexpr std::size_t kTemporaryLetters = 8;

bool lettersOrDigits(const std::string& text, std::size_t from) {
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool isTemporaryNameOf(const std::string& name, const std::string& base) {
    const std::string prefix = "." + base + kTemporaryMark;
    return name.size() == prefix.size() + kTemporaryLetters && name.compare(0, prefix.size(), prefix) == 0 &&
           lettersOrDigits(name, prefix.size());
}

// The names earlier versions gave: base, ".tmp" and ten letters or digits. Users name files so
// too, so such a file is taken only where its bytes show an unfinished save of ours.
bool isEarlierTemporaryNameOf(const std::string& name, const std::string& base) {
    const std::string prefix = base + ".tmp";
    return name.size() == prefix.size() + 10 && name.compare(0, prefix.size(), prefix) == 0 &&
           lettersOrDigits(name, prefix.size());
}

// Whether the open file is an archive a save of ours began and never finished: its first member
// the document's, and no end record (every finished archive, a copy of a project too, has one).
bool unfinishedSaveOfOurs(int fd, off_t size) {
    constexpr std::size_t kHeader = 30;
    const std::string first = "doc.xml";
    std::string head(kHeader + first.size(), '\0');
    if (::pread(fd, &head[0], head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        head.compare(0, 4, "PK\x03\x04", 4) != 0 ||
        static_cast<std::size_t>(static_cast<unsigned char>(head[26]) |
                                 (static_cast<unsigned char>(head[27]) << 8)) != first.size() ||
        head.compare(kHeader, first.size(), first) != 0)
        return false;
    const std::size_t tail = static_cast<std::size_t>(std::min<off_t>(size, 22 + 0xFFFF));
    std::string bytes(tail, '\0');
    if (::pread(fd, &bytes[0], tail, size - static_cast<off_t>(tail)) != static_cast<ssize_t>(tail))
        return false;
    return bytes.find(std::string("PK\x05\x06", 4)) == std::string::npos;
}

// A new temporary file beside target (created exclusively, never through a link), with target's
// mode and, where permitted, its group: the rename must not open a private project to others, nor
// take it from its group. -1 when none can be made.
int createArchiveTemporary(const std::string& target, std::string& temporary) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    temporary.clear();
    const std::string folder = fileDirectory(target);
    const std::string stem =
        (folder.empty() ? std::string(".") : folder) + "/." + fileName(target) + kTemporaryMark;
    std::random_device device;
    std::mt19937_64 random((uint64_t(device()) << 32) ^ device() ^ uint64_t(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = stem;
        for (std::size_t k = 0; k < kTemporaryLetters; ++k)
            name += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return -1;
        struct stat earlier {};
        if (::stat(target.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
            // The group first: a change of group may clear the set-group bit the mode then sets.
            (void)::fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
            (void)::fchmod(fd, earlier.st_mode & 07777);
        }
        temporary = name;
        return fd;
    }
    return -1;
}

}  // namespace

std::string archiveSaveTarget(const std::string& path) {
    std::string target = utf8::fullPath(path);
    for (int level = 0; level < 16; ++level) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        char text[4096];
        const ssize_t size = ::readlink(target.c_str(), text, sizeof text - 1);
        if (size <= 0)
            break;
        const std::string link(text, static_cast<std::size_t>(size));
        target = utf8::fullPath(link[0] == '/' ? link : fileDirectory(target) + "/" + link);
    }
    return target;
}

std::vector<std::string> removeAbandonedArchiveFiles(const std::string& path) {
    std::vector<std::string> removed;
    const std::string target = archiveSaveTarget(path);
    const std::string folder = fileDirectory(target);
    const std::string base = fileName(target);
    const int savedErrno = errno;
    std::vector<std::string> candidates;
    if (DIR* const listing = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (isTemporaryNameOf(entry->d_name, base) || isEarlierTemporaryNameOf(entry->d_name, base))
                candidates.push_back(entry->d_name);
        ::closedir(listing);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& name : candidates) {
        const std::string file = folder + "/" + name;
        const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        char head[4] = {};
        // A save still writing holds its file locked. Only what a save of ours makes is taken:
        // under our name an archive's start, or nothing yet; under an earlier version's name
        // (which a user may give a file too) only an archive of ours begun and never finished.
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &info) == 0 &&
                          S_ISREG(info.st_mode) && info.st_nlink == 1;
        const bool ours = free && (isTemporaryNameOf(name, base)
                                       ? info.st_size == 0 || (::pread(fd, head, 4, 0) == 4 &&
                                                               std::memcmp(head, "PK\x03\x04", 4) == 0)
                                       : unfinishedSaveOfOurs(fd, info.st_size));
        if (ours && ::unlink(file.c_str()) == 0) {
            removed.push_back(file);
            std::cout << "removed " << file << ", left by an interrupted save of " << path << std::endl;
        }
        ::close(fd);
    }
    errno = savedErrno;
    return removed;
}

bool ProjectArchiveWriter::save(const std::shared_ptr<Workspace>& workspace, const std::string& path,
                                ProgressCallback* progress) {
    failures_.clear();
    refusal_.clear();
    if (!workspace) {
        failures_.push_back("no workspace");
        return false;
    }
    const std::string full = utf8::fullPath(path);
    // A link named as the project is saved through to its file, which stays a link's target.
    const std::string target = archiveSaveTarget(full);
    // Held from the check against other saves to the rename: a save committed in between would
    // be replaced by this one without a word.
    const ProjectCommitLock commit(full);
    if (!commit.held()) {
        refusal_ = path + ": " + commit.refusal();
        failures_.push_back(refusal_);
        return false;
    }
    removeAbandonedArchiveFiles(target);
    // The archive is written whole, yet over a save made by someone else since this document
    // read or wrote the file it would drop that save without a word.
    FileStamp seen;
    FileStamp now;
    if (SeenFiles::instance().find(workspace, full, seen) && fileStampOf(full, now) && now != seen) {
        refusal_ = isFolderAt(full) ? path + ": it is a folder now, not the file this document read"
                                    : path + " was saved by someone else since this document read it";
        failures_.push_back(refusal_);
        return false;
    }
    // A refused page written would be taken as the texture, or found damaged, at the next open.
    if (const std::string fault = refusedPageValue(*workspace); !fault.empty()) {
        refusal_ = path + ": " + fault;
        failures_.push_back(refusal_);
        return false;
    }
    // What the document did not read into memory is read now, and must be what it met.
    if (const std::string fault = wholeSaveFault(workspace); !fault.empty()) {
        refusal_ = path + ": " + fault;
        failures_.push_back(refusal_);
        return false;
    }
    // A product read from its file as it is written must read: the archive would hold the project
    // without it, and the save would be taken for a whole one.
    const LateReadWatch lateReads;
    const auto refusedRead = [&] {
        if (lateReads.failures().empty())
            return false;
        refusal_ = path + ": " + lateReads.failures().front();
        failures_.push_back(refusal_);
        return true;
    };
    const std::string docText = buildDocument(*workspace, path);
    failures_.insert(failures_.end(), members_.failures().begin(), members_.failures().end());
    // The read's own line names the file and the reason: the refusal, before the items' failures.
    if (refusedRead() || !failures_.empty())
        return false;
    // A fresh file of its own beside the target: a fixed name would be shared by two saves of one
    // project and would follow a symbolic link planted under it. Locked while it is written, so a
    // cleaner of another process leaves it.
    std::string temporary;
    const int fd = createArchiveTemporary(target, temporary);
    if (fd < 0) {
        failures_.push_back("can't create a file beside " + path);
        return false;
    }
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    bool ok = false;
    try {
        ZipWriter zip;
        ok = zip.open(fd);
        zip.setComment(generationComment(archiveGenerationOf(target) + 1));
        ok = ok && writeArchive(zip, docText, temporary, progress) && !refusedRead();
        // The last report comes before the rename: a cancel heard there leaves the old file, and
        // none after it can undo the save.
        if (ok && progress)
            progress->progress(100.0);
    } catch (...) {
        utf8::remove(temporary);
        throw;
    }
    // A lock file removed by hand meanwhile let another save take a lock of its own.
    if (std::string why; ok && !commit.intact(&why)) {
        refusal_ = path + ": " + why;
        failures_.push_back(refusal_);
        ok = false;
    }
    // The stamp of the file written, taken before it replaces the project: one taken after the
    // rename would be of whatever file a save that ran beside this one (its lock file removed by
    // hand) put there meanwhile, which this document would then take for its own.
    FileStamp written;
    const bool stamped = ok && fileStampOf(temporary, written);
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failures_.push_back("can't replace " + path);
        ok = false;
    }
    if (!ok) {
        utf8::remove(temporary);
        return false;
    }
    utf8::syncFolder(fileDirectory(target));
    // The file is this document's now, whatever another document of the same path saw.
    SeenFiles::instance().forget(*workspace);
    if (stamped)
        SeenFiles::instance().set(workspace, full, written);
    else
        SeenFiles::instance().note(workspace, full);
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
        chunk->setPath(std::string());
        for (const std::shared_ptr<Frame>& frame : chunk->frames())
            frame->setPath(std::string());
    }
    return true;
}

bool ProjectArchiveWriter::writeArchive(const std::string& docText, const std::string& path,
                                        ProgressCallback* progress) {
    ZipWriter zip;
    if (!zip.open(path)) {
        failures_.push_back("can't create " + path);
        return false;
    }
    return writeArchive(zip, docText, path, progress);
}

bool ProjectArchiveWriter::writeArchive(ZipWriter& zip, const std::string& docText, const std::string& path,
                                        ProgressCallback* progress) {
    zip.setLevel(compression_);
    const uint64_t total = docText.size() + members_.estimatedSize();
    bool ok = zip.beginEntry("doc.xml", true) && zip.writeString(docText);
    if (ok && progress)
        progress->progress(100.0 * double(docText.size()) / double(total));
    ok = ok && members_.writeAll(zip, docText.size(), total, progress);
    ok = zip.close() && ok;
    if (!ok)
        failures_.push_back("can't write " + path);
    return ok;
}
