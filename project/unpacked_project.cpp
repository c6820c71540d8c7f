#include "project/unpacked_project.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "foundation/file_stamp.h"
#include "foundation/progress.h"
#include "foundation/project_lock.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"
#include "project/seen_files.h"
#include "project/unpacked_cameras.h"
#include "project/unpacked_chunk_settings.h"
#include "project/unpacked_elements.h"
#include "project/unpacked_frame_file.h"
#include "project/unpacked_markers.h"
#include "project/unpacked_sensors.h"
#include "project/xml_declarations.h"

namespace {

const char* const kDocumentVersion = "1.1.0";

// Why the file at path is not the one this document opened: a folder took its place, or (the only
// other way it changes) another save replaced it.
std::string changedSinceOpen(const std::string& path) {
    return isFolderAt(path) ? "it is a folder now, not the file this document opened"
                            : "it was saved by someone else since this document opened the project";
}

// The same, for a file this document read or wrote: "<path> was saved by someone else since …".
std::string changedSinceRead(const std::string& path) {
    return isFolderAt(path) ? path + ": it is a folder now, not the file this document read"
                            : path + " was saved by someone else since this document read it";
}

// "chunk<key>/chunk.xml" and "frame<key>/frame.xml": the key as an unsigned decimal.
std::string standardChunkPath(int32_t key) {
    return "chunk" + std::to_string(static_cast<uint32_t>(key)) + "/chunk.xml";
}

std::string standardFramePath(int32_t key) {
    return "frame" + std::to_string(static_cast<uint32_t>(key)) + "/frame.xml";
}

// A stored path made absolute against the folder of the file that stores it, and cleaned.
std::string resolveStoredPath(const std::string& stored, const std::string& baseFile) {
    return utf8::fullPath(utf8::absolutePath(stored, baseFile, 0));
}

// The stored path when it resolves inside the project folder, else the standard place.
std::string resolveInsideProject(const std::string& stored, const std::string& baseFile,
                                 const std::string& projectFolder, const std::string& standard) {
    const std::string resolved = resolveStoredPath(stored, baseFile);
    if (!stored.empty() && !resolveInsideFolder(resolved, projectFolder).empty())
        return resolved;
    return resolveStoredPath(standard, baseFile);
}

std::string projectFolderOf(const Workspace& workspace) {
    return fileDirectory(utf8::fullPath(workspace.path()));
}

// The commit lock of the workspace's project for a save of one of its chunks or frames (taken
// again, at no cost, inside the document's save); none outside a workspace.
std::unique_ptr<ProjectCommitLock> commitLockOf(const std::shared_ptr<Workspace>& workspace) {
    if (workspace && !workspace->path().empty())
        return std::make_unique<ProjectCommitLock>(workspace->path());
    return nullptr;
}

bool refuseSave(const Workspace& workspace, const std::string& why) {
    std::cout << "can't save project: " << workspace.path() << ": " << why << std::endl;
    return false;
}

// The journals of saves of the workspace's files; none for objects outside a workspace.
std::string journalBaseOf(const std::shared_ptr<Workspace>& workspace) {
    return workspace ? FileTransaction::journalBaseOf(workspace->path()) : std::string();
}

// A file's stamp taken before it is read, recorded once the read succeeded. Taken after the read,
// a save that replaced the file in between would be recorded as the file read, and an open that
// read one save's chunk file beside the next save's frame file would pass for whole.
class StampBeforeRead {
public:
    explicit StampBeforeRead(const std::string& path) : path_(path), stamped_(fileStampOf(path, stamp_)) {}
    void record(const std::shared_ptr<Workspace>& workspace) const {
        if (stamped_)
            SeenFiles::instance().set(workspace, path_, stamp_);
        else
            SeenFiles::instance().drop(workspace, path_);
    }

private:
    std::string path_;
    FileStamp stamp_;
    bool stamped_;
};

// The document file's folder; for a chunk outside a workspace the folder above its own.
std::string projectFolderOf(const Chunk& chunk) {
    if (const std::shared_ptr<Workspace> workspace = chunk.workspace())
        return projectFolderOf(*workspace);
    return fileDirectory(fileDirectory(utf8::fullPath(chunk.path())));
}

// The root of the XML file at path when it is a regular file of at most maxBytes of text named
// rootName; null otherwise.
XMLDocument::NodePtr readBoundedXml(const std::string& path, const char* rootName, uint64_t maxBytes) {
    // A pipe or device would block the reader or feed it without end.
    if (!utf8::isRegularFile(path))
        return nullptr;
    utf8::ifstream stream(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream)
        return nullptr;
    XMLDocument document;
    const uint64_t maxTree = maxBytes > UINT64_MAX / 4 ? UINT64_MAX : 4 * maxBytes;
    if (document.parseStreamWithin(stream, maxBytes, maxTree) != XMLDocument::ParseResult::Parsed ||
        !document.root || document.root->name != rootName)
        return nullptr;
    return document.root;
}

bool writeXmlText(const std::string& path, const std::string& text) {
    return writeFileReplacing(path, [&text](std::ostream& out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(out);
    });
}

// Whether the file at path holds exactly text.
bool fileHolds(const std::string& path, const std::string& text) {
    const int savedErrno = errno;  // a file not there is no failed write
    std::string bytes;
    const bool same = readFileBytes(path, bytes) && bytes == text;
    errno = savedErrno;
    return same;
}

// The parsed file when it could be read whole, is not empty, is well-formed, its root has the
// expected name and it holds what the declaration allows; otherwise, after a line saying why, a
// document without root.
XMLDocument readXmlFile(const std::string& path, const char* rootName, const XmlDeclaration& declaration,
                        XmlDeclaration::LeftOut* leftOut = nullptr) {
    XMLDocument document;
    std::string text;
    XMLDocument::ParseResult parsed = XMLDocument::ParseResult::Parsed;
    std::string fault =
        !readFileBytes(path, text) ? unreadFileReason(path)
        : !document.parse(text, &parsed) || !document.root
            ? (parsed == XMLDocument::ParseResult::Malformed ? "the file is not XML"
                                                             : "the file " + XMLDocument::describe(parsed))
        : document.root->name != rootName ? "the file holds another element"
                                          : std::string();
    // Checked whole before any of it is read, so that no reader skips, pads or cuts what it holds.
    if (fault.empty())
        if (const std::string undeclared =
                declaration.check(*document.root, XmlDeclaration::Values::LeftToReader, leftOut);
            !undeclared.empty())
            fault = "the file is damaged: " + undeclared;
    if (!fault.empty()) {
        std::cout << "can't read " << path << ": " << fault << std::endl;
        noteFileRefusal("can't read " + path + ": " + fault);
        document.root.reset();
    }
    return document;
}

// Prints why the file of the project is refused, in the form readXmlFile uses; false.
bool refuseFile(const std::string& path, const std::string& why) {
    std::cout << "can't read " << path << ": " << why << std::endl;
    noteFileRefusal("can't read " + path + ": " + why);
    return false;
}

// The file at path as the system knows it (device and inode, links followed), to tell two paths
// of one file apart from two files: a linked folder, a linked file or a hard link. False when
// nothing is there.
bool fileIdentityOf(const std::string& path, std::pair<uint64_t, uint64_t>& identity) {
    struct stat status {};
    const int savedErrno = errno;
    const bool there = ::stat(path.c_str(), &status) == 0;
    errno = savedErrno;
    if (there)
        identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return there;
}

// Tells, entry by entry, the first two entries that reach one file: by the cleaned path, then by
// the identity of a file that is there.
class OneFileCheck {
public:
    // The key of an earlier entry that reaches path's file (its path in earlierPath); empty when
    // none, and path is then kept for the later entries.
    std::string earlierOf(const std::string& key, const std::string& path, std::string& earlierPath) {
        if (const auto named = paths_.find(path); named != paths_.end()) {
            earlierPath = path;
            return named->second;
        }
        paths_.emplace(path, key);
        std::pair<uint64_t, uint64_t> identity;
        if (!fileIdentityOf(path, identity))
            return std::string();
        const auto [held, added] = files_.emplace(identity, std::make_pair(key, path));
        if (added)
            return std::string();
        earlierPath = held->second.second;
        return held->second.first;
    }

private:
    std::map<std::string, std::string> paths_;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<std::string, std::string>> files_;
};

// Frames listed in "frames", resolved against the chunk's path and kept inside projectFolder.
// False with why, when given, for two frames of one file.
bool readFrames(const XMLDocument::Node& framesElement, Chunk& chunk, const std::string& projectFolder,
                std::string* why = nullptr) {
    const int32_t nextId = XMLDocument::parseInt(framesElement.attribute("next_id", "-1"));
    if (nextId < 0)
        return false;
    const std::string chunkPath = chunk.path();
    // The writer gives each frame a file of its own: two frames of one file is a frame element
    // doubled, one frame's file read for both, and a save of one would write over the other.
    OneFileCheck files;
    for (const XMLDocument::NodePtr& child : framesElement.children) {
        if (child->name != "frame")
            continue;
        const int32_t key = XMLDocument::parseInt(child->attribute("id", "-1"));
        if (key < 0)
            return false;
        const std::string path = resolveInsideProject(XMLDocument::copyString(child->attribute("path", "")),
                                                      chunkPath, projectFolder, standardFramePath(key));
        std::string earlierPath;
        if (const std::string earlier = files.earlierOf(std::to_string(key), path, earlierPath);
            !earlier.empty()) {
            if (why)
                *why = "frames " + earlier + " and " + std::to_string(key) + " name one frame file, " +
                       earlierPath;
            return false;
        }
        const std::shared_ptr<Frame> frame = chunk.addFrameWithKey(key);
        if (!frame)
            return false;
        frame->setPath(path);
        frame->setLoaded(false);
        frame->setModified(false, 0);
    }
    chunk.setNextFrameKey(std::max(static_cast<uint32_t>(nextId), chunk.nextFrameKey()));
    return true;
}

// Applies the root's attributes and dispatches its children into chunk; false at the first
// reader that fails.
// why, when given, takes the reason of a reader that gives one.
bool readChunkElement(const XMLDocument::Node& root, Chunk& chunk, const std::string& projectFolder,
                      std::string* why = nullptr) {
    if (root.hasAttribute("label"))
        chunk.setLabel(XMLDocument::copyString(root.attribute("label", "")));
    if (root.hasAttribute("enabled"))
        chunk.setEnabled(XMLDocument::parseBool(root.attribute("enabled", "")));
    for (const XMLDocument::NodePtr& child : root.children) {
        const std::string& name = child->name;
        if (name == "sensors") {
            if (!loadSensorsElement(*child, chunk))
                return false;
        } else if (name == "cameras") {
            if (!loadCamerasXml(*child, chunk))
                return false;
        } else if (name == "markers") {
            if (!loadMarkersXml(*child, chunk))
                return false;
        } else if (name == "scalebars") {
            if (!loadScalebarsXml(*child, chunk))
                return false;
        } else if (name == "frames") {
            if (!readFrames(*child, chunk, projectFolder, why))
                return false;
        } else if (name == "transform") {
            ChunkTransform transform;
            if (loadChunkTransformXml(*child, transform))
                chunk.setTransform(transform);
        } else if (name == "reference") {
            loadChunkReferenceXml(*child, chunk);
        } else if (name == "settings") {
            loadChunkSettingsXml(*child, chunk);
        } else if (name == "region") {
            Region region{};
            if (!loadRegionXml(*child, region))
                return false;
            chunk.setRegion(region);
        } else if (name == "meta") {
            if (!loadMetaXml(*child, *chunk.meta()))
                return false;
        }
    }
    // A chunk fully placed in space needs a system to place it in.
    if (chunk.hasFullReference() && !chunk.crs().isValid())
        chunk.setCrs(CoordinateSystem::fromEpsg(0));
    return true;
}

void copyKeyCounters(const Chunk& from, Chunk& to) {
    to.nextSensorKey = from.nextSensorKey;
    to.nextCameraGroupKey = from.nextCameraGroupKey;
    to.nextCameraKey = from.nextCameraKey;
    to.nextMarkerKey = from.nextMarkerKey;
    to.nextScalebarKey = from.nextScalebarKey;
    to.setNextFrameKey(from.nextFrameKey());
}

void copyMetaInto(const MetaData& from, MetaData& to) {
    to.clear();
    for (uint64_t i = 0; i < from.size(); ++i) {
        const std::pair<std::string, std::string> item = from.itemAt(i);
        to.setValue(item.first, item.second);
    }
}

// A free-standing chunk holding what chunk holds now, into which its file is read.
std::shared_ptr<Chunk> freshCopyOf(const Chunk& chunk) {
    const std::shared_ptr<Chunk> fresh = Chunk::create();
    fresh->blockSignals(true);
    fresh->setPath(chunk.path());
    fresh->setLabel(chunk.label());
    fresh->setEnabled(chunk.isEnabled());
    fresh->frameBase()->copyFrom(*chunk.frameBase());
    copyKeyCounters(chunk, *fresh);
    fresh->setMeta(chunk.meta() ? chunk.meta()->clone() : std::make_shared<MetaData>());
    return fresh;
}

// Takes over a complete read: chunk-wide records and values, counters, metadata and the listed
// frames, which stay unloaded for their own lazy reads.
void takeOver(const Chunk& fresh, Chunk& chunk) {
    chunk.clear();
    chunk.setLabel(fresh.label());
    chunk.setEnabled(fresh.isEnabled());
    chunk.frameBase()->copyFrom(*fresh.frameBase());
    // In label order, as an archive opens, so that both forms of a project show one order; sorted
    // before the frames are added, which take that order and are not read for it.
    chunk.sortCamerasByLabel();
    chunk.sortMarkersByLabel();
    chunk.sortScalebarsByLabel();
    copyKeyCounters(fresh, chunk);
    if (!chunk.meta())
        chunk.setMeta(std::make_shared<MetaData>());
    copyMetaInto(*fresh.meta(), *chunk.meta());
    for (const std::shared_ptr<Frame>& read : fresh.framesWithoutLoading()) {
        const std::shared_ptr<Frame> frame = chunk.addFrameWithKey(read->key());
        if (!frame)
            continue;
        frame->setPath(read->path());
        frame->setLoaded(false);
        frame->setModified(false, 0);
    }
    chunk.setNextFrameKey(fresh.nextFrameKey());
}

// A document or chunk file of another project is read for its folders up to this size; one
// beyond it is no file this program wrote for a project a save could meet beside its own.
constexpr uint64_t kListedFolderFileBytes = uint64_t(64) << 20;

// The folder of a chunk file an unpacked document file lists, as loading finds it.
std::vector<std::string> listedChunkPaths(const std::string& documentPath) {
    std::vector<std::string> paths;
    const XMLDocument::NodePtr document = readBoundedXml(documentPath, "document", kListedFolderFileBytes);
    const XMLDocument::NodePtr chunks = document ? document->child("chunks") : nullptr;
    if (!chunks)
        return paths;
    const std::string folder = fileDirectory(utf8::fullPath(documentPath));
    for (const XMLDocument::NodePtr& child : chunks->children)
        if (child->name == "chunk") {
            const int32_t key = XMLDocument::parseInt(child->attribute("id", "-1"));
            paths.push_back(resolveInsideProject(XMLDocument::copyString(child->attribute("path", "")),
                                                 documentPath, folder, standardChunkPath(key)));
        }
    return paths;
}

// ---- What this process last saw of each project file ----

// Records the stamps of every file the outermost transaction staged, once it has put them in
// place. A commit that fails half way and leaves its journal leaves the rest of its renames to
// the next open or save: the stamp is then the staged file's, which its rename keeps.
void noteStagedFiles(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return;
    for (const auto& [temporary, target] : FileTransaction::stagedFiles()) {
        const std::string path = target;
        FileTransaction::whenCommitted([workspace, path] { SeenFiles::instance().note(workspace, path); });
        FileStamp staged;
        if (fileStampOf(temporary, staged))
            FileTransaction::whenKept(
                [workspace, path, staged] { SeenFiles::instance().set(workspace, path, staged); });
    }
}

// Whether the file is there but no longer the one the document saw (another save replaced it).
bool changedOnDisk(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    FileStamp seen;
    FileStamp now;
    const int savedErrno = errno;
    const bool changed = workspace && SeenFiles::instance().find(workspace, path, seen) &&
                         fileStampOf(path, now) && now != seen;
    errno = savedErrno;
    return changed;
}

// Why a file the document has not read into memory can't serve the save: it was seen and is gone,
// or another save replaced it. Empty when it serves, or was never seen (missing at open).
std::string unreadMemberFault(const std::shared_ptr<Workspace>& workspace, const std::string& path) {
    FileStamp seen;
    if (!SeenFiles::instance().find(workspace, path, seen))
        return std::string();
    const int savedErrno = errno;
    FileStamp now;
    const bool there = fileStampOf(path, now);
    errno = savedErrno;
    if (!there)
        return path + " is gone and this document does not hold what it held";
    if (now != seen)
        return changedSinceRead(path);
    return std::string();
}

// Checks the project files the save keeps or reads before it writes anything: the file of a
// chunk or frame not read into memory, and each data file of a read frame. A data file the
// document holds that is gone is marked to be written again (with markGone); one it does not hold
// must be as the document saw it. The first fault, empty when none.
std::string memberFault(const std::shared_ptr<Workspace>& workspace, bool markGone = true) {
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunkRefs()) {
        if (!chunk->isLoaded()) {
            if (std::string fault = unreadMemberFault(workspace, chunk->path()); !fault.empty())
                return fault;
            continue;
        }
        for (const std::shared_ptr<Frame>& frame : chunk->framesWithoutLoading()) {
            if (!frame->isLoaded()) {
                if (std::string fault = unreadMemberFault(workspace, frame->path()); !fault.empty())
                    return fault;
                continue;
            }
            for (const FrameDataFile& file : frameDataFiles(*frame)) {
                if (!file.loaded) {
                    if (std::string fault = unreadMemberFault(workspace, file.path); !fault.empty())
                        return fault;
                } else if (FileStamp now; markGone && !fileStampOf(file.path, now)) {
                    file.markModified();
                }
            }
        }
    }
    return std::string();
}

// Records the data files a frame just read names, as the snapshot its later reads and saves are
// checked against; files already recorded keep their stamps.
void noteFrameFiles(const std::shared_ptr<Workspace>& workspace, const Frame& frame) {
    FileStamp seen;
    for (const FrameDataFile& file : frameDataFiles(frame))
        if (!SeenFiles::instance().find(workspace, file.path, seen))
            SeenFiles::instance().note(workspace, file.path);
}

// The chunk and frame folders that the unpacked document file lists, as loading finds them;
// false when it is no document file that can be read.
bool listedFolders(const std::string& documentPath, const std::string& projectFolder,
                   std::vector<std::string>& held) {
    const XMLDocument::NodePtr document = readBoundedXml(documentPath, "document", kListedFolderFileBytes);
    if (!document || !document->child("chunks"))
        return false;
    for (const std::string& chunkPath : listedChunkPaths(documentPath)) {
        held.push_back(fileDirectory(chunkPath));
        if (const XMLDocument::NodePtr chunk = readBoundedXml(chunkPath, "chunk", kListedFolderFileBytes))
            if (const XMLDocument::NodePtr frames = chunk->child("frames"))
                for (const XMLDocument::NodePtr& frame : frames->children)
                    if (frame->name == "frame") {
                        const int32_t key = XMLDocument::parseInt(frame->attribute("id", "-1"));
                        held.push_back(fileDirectory(
                            resolveInsideProject(XMLDocument::copyString(frame->attribute("path", "")),
                                                 chunkPath, projectFolder, standardFramePath(key))));
                    }
    }
    return true;
}

// Why the save would write into folders of another unpacked project in the workspace's folder:
// "folder <chunk folder> holds the chunks of <name>" when another document file there lists a
// chunk or frame folder inside a chunk folder of the save, whoever listed it first (a copied
// document file lists the same folders as its original); "folder <chunk folder> may hold the
// chunks of <name>, which can't be read" when a document file there cannot be read and the
// folder exists without being listed by the workspace's own file. Empty when there is none.
std::string takenFolderFault(const Workspace& workspace) {
    if (workspace.path().empty())
        return std::string();
    const std::string documentPath = utf8::fullPath(workspace.path());
    const std::string projectFolder = fileDirectory(documentPath);
    std::set<std::string> own;
    for (const std::string& chunkPath : listedChunkPaths(documentPath))
        own.insert(fileDirectory(chunkPath));
    std::vector<std::string> claimed;
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunkRefs())
        claimed.push_back(fileDirectory(resolveStoredPath(standardChunkPath(chunk->key()), documentPath)));
    if (claimed.empty())
        return std::string();
    // The scan is no write: what it meets must not be taken for the reason of a failed one.
    const int savedErrno = errno;
    std::error_code error;
    std::vector<std::string> others;
    for (std::filesystem::directory_iterator entry(projectFolder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string path = projectFolder + "/" + entry->path().filename().string();
        std::error_code same;
        if (fileExtensionLower(path) == ".lkx" && utf8::isRegularFile(path) &&
            !std::filesystem::equivalent(path, documentPath, same))
            others.push_back(path);
    }
    std::sort(others.begin(), others.end());  // the same project named on every run
    std::string fault;
    for (const std::string& other : others) {
        std::vector<std::string> held;
        if (!listedFolders(other, projectFolder, held)) {
            for (const std::string& folder : claimed) {
                std::error_code missing;
                if (!own.count(folder) && std::filesystem::exists(folder, missing)) {
                    fault = "folder " + folder + " may hold the chunks of " + fileName(other) +
                            ", which can't be read";
                    break;
                }
            }
        }
        for (const std::string& folder : claimed)
            for (const std::string& theirs : held)
                if (fault.empty() && folderWithin(theirs, folder))
                    fault = "folder " + folder + " holds the chunks of " + fileName(other);
        if (!fault.empty())
            break;
    }
    errno = savedErrno;
    return fault;
}

// What saves killed before their journal was written left is of no use to anyone: nothing names
// it. Removed, with a line naming how many and of which project. Run under the commit lock.
void reportAbandoned(const Workspace& workspace) {
    if (const std::size_t removed = FileTransaction::removeAbandoned(
            FileTransaction::journalBaseOf(workspace.path()), projectFolderOf(workspace)))
        std::cout << "removed " << removed << " files left by an interrupted save of " << workspace.path()
                  << std::endl;
}

}  // namespace

std::string unpackedProjectFolder(const Chunk& chunk) {
    return projectFolderOf(chunk);
}

std::string wholeSaveFault(const std::shared_ptr<Workspace>& workspace) {
    if (std::string fault = memberFault(workspace, false); !fault.empty())
        return fault;
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunkRefs()) {
        if (!chunk->isLoaded())
            continue;
        for (const std::shared_ptr<Frame>& frame : chunk->framesWithoutLoading()) {
            if (!frame->isLoaded())
                continue;
            if (frame->isUnreadable(Frame::DenseCloudChanged))
                return frame->peekDenseCloud()->path() +
                       " can't be read: the dense cloud can't be saved into another project";
            if (frame->isUnreadable(Frame::ModelChanged))
                return frame->peekModel()->path() +
                       " can't be read: the model can't be saved into another project";
            if (const std::string refusal = frame->pointCloudRefusal(); !refusal.empty())
                return refusal + ": the tie points can't be saved into another project";
        }
    }
    return std::string();
}

// ---- Document level ----

bool saveDocumentXml(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) {
    if (!workspace->isLoaded())
        return !workspace->isModified();
    const std::string documentPath = workspace->path();
    const std::string projectFolder = projectFolderOf(*workspace);
    const auto refuse = [&documentPath](const std::string& why) {
        std::cout << "can't save project: " << documentPath << ": " << why << std::endl;
        return false;
    };
    // Held from the checks against other saves to the last rename: a save of another document
    // or process committed in between would be mixed with this one's files, or lost.
    const ProjectCommitLock commit(documentPath);
    if (!commit.held())
        return refuse(commit.refusal());
    // A save killed during its renames is completed first: its journal, replayed at a later open,
    // would otherwise put its older files over this save's.
    if (!FileTransaction::recover(FileTransaction::journalBaseOf(documentPath), projectFolder))
        return refuse("can't finish the interrupted save of " + documentPath);
    reportAbandoned(*workspace);
    // Two documents in one folder would share "chunk<key>": each save would overwrite the other's
    // chunks, and the other would open with them. Refused before anything moves or is written.
    if (const std::string fault = takenFolderFault(*workspace); !fault.empty())
        return refuse(fault);
    // Files saved by another document or program since this one read them: writing the modified
    // files beside them would leave a project of two saves.
    if (const std::string changed = SeenFiles::instance().changedFile(workspace, projectFolder);
        !changed.empty())
        return refuse(changedSinceRead(changed));
    // Files the save leaves as they are, or reads to move them, must still be what this document
    // saw: a save writes only what changed, so a member gone or replaced since would leave a
    // project that no longer opens, or one of two saves.
    if (const std::string fault = memberFault(workspace); !fault.empty())
        return refuse(fault);
    FileTransaction transaction(FileTransaction::journalBaseOf(documentPath));
    bool ok = true;
    // Written also when not marked modified (the active chunk, a file gone): the file must show
    // what the document holds.
    const XMLDocument document = XMLDocument::create("document");
    saveDocumentContentXml(*document.root, workspace);
    const std::string text = document.toString();
    if (workspace->isModified() || !fileHolds(documentPath, text)) {
        ok = writeXmlText(documentPath, text);
        if (ok)
            FileTransaction::whenCommitted([workspace] { workspace->setModified(false); });
    }
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace->chunkRefs();
    const double n = static_cast<double>(chunks.size());
    for (std::size_t i = 0; ok && i < chunks.size(); ++i) {
        ProgressCallbackAdaptor share(progress, 100.0 * i / n, 100.0 * (i + 1) / n, false);
        ok = chunks[i]->save(&share);
    }
    // A writer that could not do its part without failing (a data file that could not be read to
    // be moved) has noted why.
    ok = ok && transaction.fault().empty();
    if (ok)
        noteStagedFiles(workspace);
    // A lock file removed by hand meanwhile let another save take a lock of its own.
    if (std::string why; ok && transaction.isOutermost() && !commit.intact(&why)) {
        refuse(why);
        return false;
    }
    if (ok && transaction.commit())
        return true;
    if (!transaction.isOutermost())
        return false;
    // The file that failed and the system's reason; the document file itself is named once.
    std::string why = transaction.fault();
    if (why.rfind(documentPath + ": ", 0) == 0)
        why.erase(0, documentPath.size() + 2);
    const int error = errno;
    refuse(why.empty() ? std::string("a file of the project can't be written") : why);
    errno = error;
    return false;
}

bool saveDocumentContentXml(XMLDocument::Node& root, const std::shared_ptr<Workspace>& workspace) {
    root.setAttribute("version", kDocumentVersion);
    const XMLDocument::NodePtr chunksElement = root.appendChild("chunks");
    chunksElement->setAttribute("next_id", XMLDocument::formatInt(workspace->nextChunkKey()));
    if (workspace->activeChunkKey() != -1)
        chunksElement->setAttribute("active_id", XMLDocument::formatInt(workspace->activeChunkKey()));
    const std::string documentPath = workspace->path();
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunkRefs()) {
        const std::string relative = standardChunkPath(chunk->key());
        const XMLDocument::NodePtr element = chunksElement->appendChild("chunk");
        element->setAttribute("id", XMLDocument::formatInt(chunk->key()));
        element->setAttribute("path", relative);
        const std::string resolved = resolveStoredPath(relative, documentPath);
        if (chunk->path() != resolved) {
            // Moving: read it from its old place first, so the new file holds it all.
            chunk->load();
            chunk->setPath(resolved);
            chunk->setModified(true);
        }
    }
    if (const std::shared_ptr<MetaData> meta = workspace->meta())
        saveMetaXml(root, *meta);
    return true;
}

bool loadDocumentXml(const std::shared_ptr<Workspace>& workspace) {
    if (workspace->isLoaded())
        return true;
    MutexLock lock(mutexPool().mutexFor(workspace.get()));
    if (workspace->isLoaded())
        return true;
    // No save commits while the open completes or clears what killed saves left. While a save
    // runs its journal and files are its own: they are left to the next open, and the read is
    // checked as one save's (unpackedReadChange).
    const ProjectCommitLock commit(workspace->path(), std::chrono::milliseconds(0));
    // A save that died while it replaced its files is finished first: the project opens as that
    // save left it, never as a mix of old and new files.
    if (commit.held() && !FileTransaction::recover(FileTransaction::journalBaseOf(workspace->path()),
                                                   projectFolderOf(*workspace))) {
        std::cout << "can't finish the interrupted save of " << workspace->path() << std::endl;
        return false;
    }
    if (commit.held())
        reportAbandoned(*workspace);
    // What an earlier open of this document saw is no longer its own.
    SeenFiles::instance().forget(*workspace);
    const StampBeforeRead documentStamp(workspace->path());
    const XMLDocument document = readXmlFile(workspace->path(), "document", unpackedDocumentDeclaration());
    if (!document.root)
        return false;
    documentStamp.record(workspace);
    const bool blocked = workspace->blockSignals(true);
    if (!workspace->meta())
        workspace->setMeta(std::make_shared<MetaData>());
    XMLDocument::ValueCheck values;
    for (const XMLDocument::NodePtr& child : document.root->children) {
        if (child->name == "chunks") {
            if (!loadChunksXml(*child, workspace)) {
                workspace->blockSignals(blocked);
                return false;
            }
        } else if (child->name == "meta") {
            loadMetaXml(*child, *workspace->meta());
        }
    }
    if (values.failed()) {
        workspace->blockSignals(blocked);
        return refuseFile(workspace->path(), "the file is damaged: " + values.fault());
    }
    // The chunk files as the document found them, for their later reads and the saves.
    for (const std::shared_ptr<Chunk>& chunk : workspace->chunkRefs())
        SeenFiles::instance().note(workspace, chunk->path());
    workspace->setLoaded(true);
    workspace->setModified(false);
    workspace->blockSignals(blocked);
    return true;
}

// Why the chunk list cannot be read as it stands; empty when every entry has a key and a file of
// its own. Key -1 marks a chunk outside any workspace, the largest int leaves no key after it, and
// a key listed twice would keep one of the two chunks: skipping any of them would lose a chunk,
// and a save would then write the project without it. The writer gives each chunk a file of its
// own: two entries of one file are an entry doubled, one chunk opened as two.
std::string chunkListFault(const XMLDocument::Node& chunksElement, const Workspace& workspace) {
    std::set<int32_t> keys = workspace.chunkKeys();
    OneFileCheck files;
    const std::string documentPath = workspace.path();
    const std::string projectFolder = projectFolderOf(workspace);
    for (const XMLDocument::NodePtr& child : chunksElement.children) {
        if (child->name != "chunk")
            continue;
        if (!child->hasAttribute("id"))
            return "a chunk has no id";
        const std::string id = child->attribute("id", "");
        const int32_t key = XMLDocument::parseInt(id);
        if (key < 0 || key == std::numeric_limits<int32_t>::max())
            return "chunk id " + id + " is out of range";
        if (!keys.insert(key).second)
            return "chunk id " + id + " appears twice";
        const std::string file = resolveInsideProject(XMLDocument::copyString(child->attribute("path", "")),
                                                      documentPath, projectFolder, standardChunkPath(key));
        std::string earlierPath;
        if (const std::string earlier = files.earlierOf(id, file, earlierPath); !earlier.empty())
            return "chunks " + earlier + " and " + id + " name one chunk file, " + earlierPath;
    }
    return std::string();
}

bool loadChunksXml(const XMLDocument::Node& chunksElement, const std::shared_ptr<Workspace>& workspace) {
    const std::string fault = chunkListFault(chunksElement, *workspace);
    if (!fault.empty()) {
        std::cout << "can't open project: " << workspace->path() << ": " << fault << std::endl;
        return false;
    }
    const std::string documentPath = workspace->path();
    const std::string projectFolder = projectFolderOf(*workspace);
    for (const XMLDocument::NodePtr& child : chunksElement.children) {
        if (child->name != "chunk")
            continue;
        const int32_t key = XMLDocument::parseInt(child->attribute("id", "-1"));
        const std::string path = resolveInsideProject(XMLDocument::copyString(child->attribute("path", "")),
                                                      documentPath, projectFolder, standardChunkPath(key));
        const std::shared_ptr<Chunk> chunk = workspace->addChunkWithKey(key);
        if (!chunk)
            return false;
        chunk->setPath(path);
        chunk->setLoaded(false);
        chunk->setModified(false);
    }
    // A stored counter at or below a key in use would hand that key out again.
    if (chunksElement.hasAttribute("next_id"))
        workspace->setNextChunkKey(std::max(XMLDocument::parseInt(chunksElement.attribute("next_id", "-1")),
                                            workspace->nextChunkKey()));
    if (chunksElement.hasAttribute("active_id"))
        workspace->setActiveChunkKey(XMLDocument::parseInt(chunksElement.attribute("active_id", "-1")));
    return true;
}

// ---- Chunk level ----

bool saveChunkXml(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    if (!chunk->isLoaded())
        return !chunk->isModified();
    const std::unique_ptr<ProjectCommitLock> commit = commitLockOf(chunk->workspace());
    if (commit && !commit->held())
        return refuseSave(*chunk->workspace(), commit->refusal());
    FileTransaction transaction(journalBaseOf(chunk->workspace()));
    // A loaded chunk is written when its file no longer holds it, also when a change did not
    // mark it modified: the file must show what the chunk holds.
    const XMLDocument document = XMLDocument::create("chunk");
    saveChunkContentXml(*document.root, chunk);
    const std::string text = document.toString();
    const std::string path = chunk->path();
    if (chunk->isModified() || !fileHolds(path, text)) {
        FileTransaction::makeFolder(fileDirectory(path));
        if (!writeXmlText(path, text))
            return false;
        FileTransaction::whenCommitted([chunk] { chunk->setModified(false); });
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesWithoutLoading();
    const double m = static_cast<double>(frames.size());
    for (std::size_t j = 0; j < frames.size(); ++j) {
        ProgressCallbackAdaptor share(progress, 100.0 * j / m, 100.0 * (j + 1) / m, false);
        if (!frames[j]->save(&share))
            return false;
    }
    if (transaction.isOutermost())
        noteStagedFiles(chunk->workspace());
    return transaction.commit();
}

bool saveChunkContentXml(XMLDocument::Node& root, const std::shared_ptr<Chunk>& chunk) {
    root.setAttribute("label", XMLDocument::formatString(chunk->label()));
    root.setAttribute("enabled", XMLDocument::formatBool(chunk->isEnabled()));
    saveSensorsElement(root, *chunk);
    saveCamerasXml(root, *chunk);
    saveMarkersXml(root, *chunk);
    saveScalebarsXml(root, *chunk);
    saveFramesXml(root, chunk);
    const std::shared_ptr<FrameBase> frameBase = chunk->frameBase();
    const ChunkTransform& transform = frameBase->transform();
    if (transform.rotationSet || transform.translationSet || transform.scaleSet)
        saveChunkTransformXml(root, transform);
    saveChunkReferenceXml(root, *chunk);
    if (!frameBase->region().isNull())
        saveRegionXml(root, frameBase->region());
    saveChunkSettingsXml(root, *chunk);
    if (const std::shared_ptr<MetaData> meta = chunk->meta())
        saveMetaXml(root, *meta);
    return true;
}

bool loadChunkXml(const std::shared_ptr<Chunk>& chunk) {
    if (chunk->isLoaded())
        return true;
    MutexLock lock(mutexPool().mutexFor(chunk.get()));
    if (chunk->isLoaded())
        return true;
    const std::string path = chunk->path();
    std::cout << "loading chunk: " << path << std::endl;
    const std::shared_ptr<Workspace> owner = chunk->workspace();
    // Read late, it must still be the file the project was opened with.
    if (changedOnDisk(owner, path))
        return refuseFile(path, changedSinceOpen(path));
    // A file that could not be read gave the document nothing: a retry reads what is there then.
    const auto failed = [&owner, &path] {
        if (owner)
            SeenFiles::instance().drop(owner, path);
        return false;
    };
    XmlDeclaration::LeftOut undeclared;
    const StampBeforeRead chunkStamp(path);
    const XMLDocument document = readXmlFile(path, "chunk", unpackedChunkDeclaration(), &undeclared);
    if (!document.root)
        return failed();
    const XmlDeclaration::LeftOutScope leftOut(undeclared);
    const std::shared_ptr<Chunk> fresh = freshCopyOf(*chunk);
    {
        XMLDocument::ValueCheck values;
        std::string why;
        if (!readChunkElement(*document.root, *fresh, projectFolderOf(*chunk), &why))
            return refuseFile(path, why.empty() ? "it does not describe a chunk" : why) || failed();
        if (values.failed())
            return refuseFile(path, "the file is damaged: " + values.fault()) || failed();
    }
    if (owner) {
        chunkStamp.record(owner);
        FileStamp seen;
        for (const std::shared_ptr<Frame>& frame : fresh->framesWithoutLoading())
            if (!SeenFiles::instance().find(owner, frame->path(), seen))
                SeenFiles::instance().note(owner, frame->path());
    }
    const bool blocked = chunk->blockSignals(true);
    takeOver(*fresh, *chunk);
    chunk->setLoaded(true);
    chunk->setModified(false);
    chunk->blockSignals(blocked);
    return true;
}

bool saveFramesXml(XMLDocument::Node& chunkElement, const std::shared_ptr<Chunk>& chunk) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesWithoutLoading();
    if (frames.empty())
        return true;
    const XMLDocument::NodePtr framesElement = chunkElement.appendChild("frames");
    framesElement->setAttribute("next_id",
                                XMLDocument::formatInt(static_cast<int32_t>(chunk->nextFrameKey())));
    const std::string chunkPath = chunk->path();
    for (const std::shared_ptr<Frame>& frame : frames) {
        const std::string relative = standardFramePath(frame->key());
        const XMLDocument::NodePtr element = framesElement->appendChild("frame");
        element->setAttribute("id", XMLDocument::formatInt(frame->key()));
        element->setAttribute("path", relative);
        const std::string resolved = resolveStoredPath(relative, chunkPath);
        if (frame->path() != resolved) {
            frame->load();
            frame->setPath(resolved);
            frame->setModified(true, 0);
        }
    }
    return true;
}

bool loadFramesXml(const XMLDocument::Node& framesElement, const std::shared_ptr<Chunk>& chunk) {
    return readFrames(framesElement, *chunk, projectFolderOf(*chunk));
}

// ---- Frame level ----

bool saveFrameXml(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame->isLoaded())
        return !frame->isModified();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    const std::unique_ptr<ProjectCommitLock> commit = commitLockOf(workspace);
    if (commit && !commit->held())
        return refuseSave(*workspace, commit->refusal());
    // A refused page written would be taken as the texture, or found damaged, at the next open.
    if (const std::shared_ptr<MeshModel> model = frame->peekModel()) {
        if (std::string fault = model->refusedPageFault(); !fault.empty()) {
            fault.insert(fault.find(" is refused: "),
                         " of the model of chunk '" + (chunk ? chunk->label() : std::string()) + "'");
            if (workspace)
                return refuseSave(*workspace, fault);
            std::cout << "can't save frame: " << frame->path() << ": " << fault << std::endl;
            return false;
        }
    }
    FileTransaction transaction(journalBaseOf(workspace));
    // A data object made in memory gets its file name from the frame file's writer.
    if (frameHasUnnamedData(*frame))
        frame->setModified(true, 0);
    // As the chunk file: written whenever it no longer holds the frame.
    const XMLDocument document = XMLDocument::create("frame");
    saveFrameContentXml(*document.root, frame);
    const std::string text = document.toString();
    const std::string path = frame->path();
    if (frame->isModified() || !fileHolds(path, text)) {
        FileTransaction::makeFolder(fileDirectory(path));
        if (!writeXmlText(path, text))
            return false;
        FileTransaction::whenCommitted([frame] { frame->setModified(false, 0); });
    }
    // The frame file is staged: an abort heard from here on leaves the project as it was.
    ProgressCallbackAdaptor files(progress, 10, 100, false);
    files.progress(0);
    if (!saveFrameDataFiles(frame, &files))
        return false;
    if (transaction.isOutermost())
        noteStagedFiles(workspace);
    return transaction.commit();
}

bool loadFrameXml(const std::shared_ptr<Frame>& frame) {
    if (frame->isLoaded())
        return true;
    MutexLock lock(mutexPool().mutexFor(frame.get()));
    if (frame->isLoaded())
        return true;
    const std::shared_ptr<Chunk> owner = frame->chunk();
    const std::shared_ptr<Workspace> workspace = owner ? owner->workspace() : nullptr;
    if (changedOnDisk(workspace, frame->path()))
        return refuseFile(frame->path(), changedSinceOpen(frame->path()));
    const auto failed = [&workspace, &frame] {
        if (workspace)
            SeenFiles::instance().drop(workspace, frame->path());
        return false;
    };
    const StampBeforeRead frameStamp(frame->path());
    const XMLDocument document = readXmlFile(frame->path(), "frame", unpackedFrameDeclaration());
    if (!document.root)
        return failed();
    const bool blocked = frame->blockSignals(true);
    XMLDocument::ValueCheck values;
    if (!loadFrameContentXml(*document.root, frame)) {
        frame->blockSignals(blocked);
        return refuseFile(frame->path(), "it does not describe a frame") || failed();
    }
    if (values.failed()) {
        frame->blockSignals(blocked);
        return refuseFile(frame->path(), "the file is damaged: " + values.fault()) || failed();
    }
    frame->setLoaded(true);
    frame->setModified(false, 0);
    frame->blockSignals(blocked);
    if (workspace) {
        frameStamp.record(workspace);
        noteFrameFiles(workspace, *frame);
    }
    return true;
}

// ---- Registration ----

bool UnpackedProjectStore::loadDocument(const std::shared_ptr<Workspace>& workspace) {
    return loadDocumentXml(workspace);
}

bool UnpackedProjectStore::saveDocument(const std::shared_ptr<Workspace>& workspace,
                                        ProgressCallback* progress) {
    return saveDocumentXml(workspace, progress);
}

bool UnpackedProjectStore::loadChunk(const std::shared_ptr<Chunk>& chunk) {
    return loadChunkXml(chunk);
}

bool UnpackedProjectStore::saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return saveChunkXml(chunk, progress);
}

bool UnpackedProjectStore::loadFrame(const std::shared_ptr<Frame>& frame) {
    return loadFrameXml(frame);
}

bool UnpackedProjectStore::saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    return saveFrameXml(frame, progress);
}

std::string unpackedReadChange(const std::shared_ptr<Workspace>& workspace, bool* underWay) {
    const std::string documentPath = workspace->path();
    const std::vector<std::string> journals =
        FileTransaction::journalsOf(FileTransaction::journalBaseOf(documentPath));
    if (underWay)
        *underWay = !journals.empty();
    if (!journals.empty())
        return journals.front();
    if (SeenFiles::instance().changedSince(workspace, documentPath))
        return documentPath;
    // A save of an edit within one chunk replaces that chunk's files alone: the document file
    // would not tell it ran between the reads of two of them.
    return SeenFiles::instance().changedFile(workspace, projectFolderOf(*workspace));
}

bool unpackedReadIsWhole(const std::shared_ptr<Workspace>& workspace) {
    return unpackedReadChange(workspace).empty();
}

std::string UnpackedProjectStore::lateReadFault(const std::shared_ptr<Frame>& frame,
                                                const std::string& path) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    // A free-standing copy reads as the document it was copied from saw the files.
    return chunk && changedOnDisk(chunk->snapshotSource(), path) ? changedSinceOpen(path) : std::string();
}

void UnpackedProjectStore::forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr)
        SeenFiles::instance().drop(workspace, path);
}

void UnpackedProjectStore::shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target) {
    SeenFiles::instance().share(source, target);
}

namespace {

// The root of the chunk file of key chunkKey that the document file lists, read as
// countUnpackedChunkCameras says; null when it cannot be had.
XMLDocument::NodePtr readBoundedChunkXml(const std::string& documentPath, int32_t chunkKey,
                                         uint64_t maxBytes) {
    const XMLDocument::NodePtr document = readBoundedXml(documentPath, "document", maxBytes);
    const XMLDocument::NodePtr chunks = document ? document->child("chunks") : nullptr;
    if (!chunks)
        return nullptr;
    std::string chunkPath;
    for (const XMLDocument::NodePtr& child : chunks->children)
        if (child->name == "chunk" && XMLDocument::parseInt(child->attribute("id", "-1")) == chunkKey) {
            const std::string folder = fileDirectory(utf8::fullPath(documentPath));
            chunkPath = resolveInsideProject(XMLDocument::copyString(child->attribute("path", "")),
                                             documentPath, folder, standardChunkPath(chunkKey));
            break;
        }
    if (chunkKey < 0 || chunkPath.empty())
        return nullptr;
    return readBoundedXml(chunkPath, "chunk", maxBytes);
}

}  // namespace

bool countUnpackedChunkCameras(const std::string& documentPath, int32_t chunkKey, uint64_t maxBytes,
                               uint64_t& cameras) {
    const XMLDocument::NodePtr chunk = readBoundedChunkXml(documentPath, chunkKey, maxBytes);
    if (!chunk)
        return false;
    uint64_t count = 0;
    if (const XMLDocument::NodePtr list = chunk->child("cameras"))
        for (const XMLDocument::NodePtr& child : list->children) {
            if (child->name == "camera")
                ++count;
            else if (child->name == "group")
                for (const XMLDocument::NodePtr& member : child->children)
                    count += member->name == "camera";
        }
    cameras = count;
    return true;
}

bool readUnpackedChunkPlacement(const std::string& documentPath, int32_t chunkKey, uint64_t maxBytes,
                                Chunk& chunk) {
    const XMLDocument::NodePtr root = readBoundedChunkXml(documentPath, chunkKey, maxBytes);
    if (!root)
        return false;
    for (const XMLDocument::NodePtr& child : root->children) {
        if (child->name == "transform") {
            ChunkTransform transform;
            if (loadChunkTransformXml(*child, transform))
                chunk.setTransform(transform);
        } else if (child->name == "reference") {
            loadChunkReferenceXml(*child, chunk);
        } else if (child->name == "region") {
            Region region{};
            if (!loadRegionXml(*child, region))
                return false;
            chunk.setRegion(region);
        }
    }
    if (chunk.hasFullReference() && !chunk.crs().isValid())
        chunk.setCrs(CoordinateSystem::fromEpsg(0));
    return true;
}

std::shared_ptr<DocumentStore> registerUnpackedProjectStore() {
    return setDocumentStore(std::make_shared<UnpackedProjectStore>());
}
