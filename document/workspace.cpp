/*
 * Implements the open document: a list of chunks kept both in display order and by key, with its
 * metadata, path and state flags. List changes update both containers under one lock shared by all
 * workspaces, then release it before marking the document modified and emitting the signal.
 * Accessors copy shared pointers out under that lock and load chunks afterwards, so slow work does
 * not block other threads. Opening, loading and saving go through the document store, which finds
 * the project by the path set on the workspace beforehand.
 */
#include "document/workspace.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <limits>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/number_format.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"

namespace {

// Workspace's constructor is protected, so std::make_shared cannot call it; this derived type has
// a public implicit constructor that can.
struct MakeSharedWorkspace : Workspace {};

// Keys run from 0; the largest int is refused, since the next key after it would overflow.
bool isUsableChunkKey(int32_t key) {
    return key >= 0 && key < std::numeric_limits<int32_t>::max();
}

// The extension of the file name (from its last '.'), in lower case; empty without one.
std::string lowerExtension(const std::string& path) {
    // The folder part is cut off first, so a dot in a folder name does not count: "a.b/c" has no
    // extension, while "x/Plan.LKX" gives ".lkx".
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Loads the chunk on first use and hands it back whatever load returns; null passes through. Call
// it without the class lock, since loading can take long.
std::shared_ptr<Chunk> loaded(std::shared_ptr<Chunk> chunk) {
    if (chunk && !chunk->isLoaded())
        chunk->load();
    return chunk;
}

}  // namespace

sigslot::signal<Workspace*, int> Workspace::modified;

Workspace::Workspace() : meta_(std::make_shared<MetaData>()) {}

Workspace::~Workspace() {
    // The raw pointer identifies the holder of the lock, because shared_from_this is no longer
    // usable once destruction has begun.
    releaseProjectFile(this);
}

std::shared_ptr<Workspace> Workspace::create() {
    return std::make_shared<MakeSharedWorkspace>();
}

Mutex& Workspace::mutex() {
    // A function-local static is built on first use and thread-safely, so the lock is ready even
    // for workspaces made during static initialisation.
    static Mutex lock;
    return lock;
}

// ---- Queries ----

std::size_t Workspace::chunkCount() const {
    MutexLock lock(mutex());
    return chunks_.size();
}

std::size_t Workspace::findChunk(int32_t key) const {
    MutexLock lock(mutex());
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        if (chunks_[i]->key() == key)
            return i;
    }
    return chunks_.size();
}

std::shared_ptr<Chunk> Workspace::chunk(std::size_t index) const {
    MutexLock lock(mutex());
    return index < chunks_.size() ? chunks_[index] : nullptr;
}

std::shared_ptr<Chunk> Workspace::chunkByKey(int32_t key) const {
    std::shared_ptr<Chunk> chunk;
    {
        // The inner scope ends the lock before loaded() runs below.
        MutexLock lock(mutex());
        const auto it = chunksByKey_.find(key);
        if (it != chunksByKey_.end())
            chunk = it->second;
    }
    return loaded(chunk);
}

std::shared_ptr<Chunk> Workspace::activeChunkRef() const {
    MutexLock lock(mutex());
    // The active key may be -1 or name a removed chunk; neither is in the map, so the first chunk
    // takes its place.
    const auto it = chunksByKey_.find(activeChunkKey());
    if (it != chunksByKey_.end())
        return it->second;
    return chunks_.empty() ? nullptr : chunks_.front();
}

std::shared_ptr<Chunk> Workspace::activeChunk() const {
    return loaded(activeChunkRef());
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunkRefs() const {
    MutexLock lock(mutex());
    return chunks_;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunks() const {
    // Works on a copy of the list, so chunks may be added or removed by other threads during the
    // loading without disturbing the loop.
    std::vector<std::shared_ptr<Chunk>> result = chunkRefs();
    for (const auto& chunk : result)
        loaded(chunk);
    return result;
}

std::vector<std::shared_ptr<Chunk>> Workspace::chunksByKeys(const std::set<int32_t>& keys) const {
    std::vector<std::shared_ptr<Chunk>> result;
    {
        MutexLock lock(mutex());
        // The set iterates in ascending order, which gives the result its key order whatever the
        // display order is.
        for (const int32_t key : keys) {
            const auto it = chunksByKey_.find(key);
            if (it != chunksByKey_.end())
                result.push_back(it->second);
        }
    }
    for (const auto& chunk : result)
        loaded(chunk);
    return result;
}

std::set<int32_t> Workspace::chunkKeys() const {
    std::set<int32_t> keys;
    MutexLock lock(mutex());
    for (const auto& entry : chunksByKey_)
        keys.insert(entry.first);
    return keys;
}

std::set<int32_t> Workspace::selectedChunkKeys() const {
    // Reads the flag from the references as they are, so asking for the selected keys loads
    // nothing.
    std::set<int32_t> keys;
    for (const auto& chunk : chunkRefs()) {
        if (chunk->isSelected())
            keys.insert(chunk->key());
    }
    return keys;
}

std::set<int32_t> Workspace::enabledChunkKeys() const {
    std::set<int32_t> keys;
    for (const auto& chunk : chunkRefs()) {
        if (chunk->isEnabled())
            keys.insert(chunk->key());
    }
    return keys;
}

std::set<int32_t> Workspace::fullyReferencedChunkKeys() const {
    std::set<int32_t> keys;
    for (const auto& chunk : chunkRefs()) {
        if (chunk->hasFullReference())
            keys.insert(chunk->key());
    }
    return keys;
}

std::size_t Workspace::selectedChunkCount() const {
    // chunks() loads each chunk, so this count costs far more on a freshly opened project than
    // selectedChunkKeys().
    const auto list = chunks();
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const auto& c) { return c->isSelected(); }));
}

std::size_t Workspace::selectedCameraCount() const {
    std::size_t count = 0;
    for (const auto& chunk : chunks())
        count += chunk->selectedCameraCount();
    return count;
}

std::size_t Workspace::selectedMarkerCount() const {
    std::size_t count = 0;
    for (const auto& chunk : chunks())
        count += chunk->selectedMarkerCount();
    return count;
}

std::shared_ptr<MetaData> Workspace::meta() const {
    MutexLock lock(mutex());
    return meta_;
}

void Workspace::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLock lock(mutex());
    meta_ = meta;
}

std::string Workspace::path() const {
    MutexLock lock(mutex());
    return path_;
}

namespace {

// An unpacked project's document named through symbolic links: the file they lead to, whose folder
// holds its chunk folders (the folder beside a link may hold another project's). Its lock, reads
// and saves then all meet that file. Other names are kept as given.
std::string unpackedDocumentTarget(const std::string& path) {
    // The error_code overloads keep file system failures from throwing. A path that does not exist
    // is no symbolic link, so a new project's name is returned as given.
    std::error_code error;
    if (lowerExtension(path) != ".lkx" ||
        !std::filesystem::is_symlink(std::filesystem::symlink_status(std::filesystem::u8path(path), error)))
        return path;
    // Made absolute before following links, so that parent_path() below names a real folder even
    // for a bare file name.
    std::string target = std::filesystem::absolute(std::filesystem::u8path(path), error).u8string();
    // The bound ends the walk when links lead round in a circle.
    for (int level = 0; level < 16; ++level) {
        const std::filesystem::path at = std::filesystem::u8path(target);
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error)))
            break;
        const std::filesystem::path link = std::filesystem::read_symlink(at, error);
        if (error)
            break;
        // A relative target is taken from the link's real folder, as the kernel does: joined by
        // text, a ".." after a linked folder would leave from the wrong place.
        std::filesystem::path folder = std::filesystem::canonical(at.parent_path(), error);
        if (error)
            folder = at.parent_path();
        target = (link.is_absolute() ? link : folder / link).u8string();
    }
    // weakly_canonical accepts a last part that does not exist yet, so a link to a project still
    // to be saved resolves as well. It also removes any ".." left by the joins above.
    const std::filesystem::path real =
        std::filesystem::weakly_canonical(std::filesystem::u8path(target), error);
    return error ? utf8::fullPath(target) : real.u8string();
}

}  // namespace

void Workspace::setPath(const std::string& path) {
    // Resolved before taking the lock, since the file system can be slow and the lock is shared by
    // all workspaces.
    const std::string target = unpackedDocumentTarget(path);
    MutexLock lock(mutex());
    path_ = target;
}

int32_t Workspace::nextChunkKey() const {
    MutexLock lock(mutex());
    return nextChunkKey_;
}

void Workspace::setNextChunkKey(int32_t key) {
    if (!isUsableChunkKey(key))
        return;
    MutexLock lock(mutex());
    nextChunkKey_ = key;
}

void Workspace::setActiveChunk(const std::shared_ptr<Chunk>& chunk) {
    const int32_t key = chunk ? chunk->key() : -1;
    // exchange stores the key and returns the old one in a single step, so of two threads setting
    // the same new key just one emits the signal.
    if (activeChunkKey_.exchange(key) != key)
        emitModified(ActiveChunkChanged);
}

void Workspace::emitModified(int mask) {
    if (!signalsBlocked())
        modified(this, mask);
}

// ---- Chunk list ----

void Workspace::insertLocked(int32_t key, const std::shared_ptr<Chunk>& chunk) {
    // The list gives the display order and the map the lookup by key; both must change under the
    // same lock or lookups would disagree.
    chunks_.push_back(chunk);
    chunksByKey_[key] = chunk;
}

void Workspace::chunkListChanged() {
    // The flag is set first, so listeners already see the document as modified. Call without the
    // lock, because listeners may query the workspace.
    setModified(true);
    emitModified(ChunksChanged);
}

std::string Workspace::nextChunkLabel() const {
    int32_t largest = 0;
    for (const auto& chunk : chunks()) {
        const std::string label = chunk->label();
        // Labels must begin with the prefix: "Chunk 3" and "Chunk 7 old" count as 3 and 7 and give
        // "Chunk 8", while "My Chunk 9" is ignored. Without numbered labels the result is "Chunk
        // 1".
        if (label.compare(0, 6, "Chunk ") == 0)
            largest = std::max(largest, parseCInt(label.c_str() + 6));
    }
    return "Chunk " + intToString(largest + 1);
}

std::shared_ptr<Chunk> Workspace::createChunk() {
    std::shared_ptr<Chunk> chunk;
    {
        MutexLock lock(mutex());
        if (!isUsableChunkKey(nextChunkKey_))
            return nullptr;
        // The check above keeps the increment from overflowing: the last key handed out is the
        // largest int less one, after which the counter holds the largest int and further calls
        // return null.
        const int32_t key = nextChunkKey_++;
        chunk = Chunk::createForWorkspace(shared_from_this(), key);
        insertLocked(key, chunk);
    }
    // Listeners run here before the frame and the label below are set, so they must not count on
    // either.
    chunkListChanged();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    chunk->setLabel(nextChunkLabel());
    return chunk;
}

std::shared_ptr<Chunk> Workspace::addChunkWithKey(int32_t key) {
    std::shared_ptr<Chunk> chunk;
    {
        MutexLock lock(mutex());
        // A key already present would leave the map holding only one of the two chunks.
        if (!isUsableChunkKey(key) || chunksByKey_.count(key))
            return nullptr;
        chunk = Chunk::createForWorkspace(shared_from_this(), key);
        insertLocked(key, chunk);
        // The counter only moves up: with next key 3, adding key 7 makes it 8, while adding key 1
        // leaves it at 3.
        nextChunkKey_ = std::max(nextChunkKey_, key + 1);
    }
    chunkListChanged();
    return chunk;
}

// Shared path of addChunk and insertChunk; with nextKey set, the key argument is ignored and taken
// from the counter. Checks come before the first change, so a refusal leaves the workspace and the
// chunk as they were.
bool Workspace::attach(int32_t key, const std::shared_ptr<Chunk>& chunk, bool nextKey) {
    if (!chunk || chunk->workspace() || chunk->key() != -1)
        return false;
    // A chunk copied or moved from another document may name files of that one's project that
    // this document has not met: every way in passes here to take that document's view of them.
    const std::shared_ptr<Workspace> source = chunk->snapshotSource();
    {
        // The key is chosen, checked and used under one lock, so two threads cannot attach chunks
        // under the same key.
        MutexLock lock(mutex());
        if (nextKey)
            key = nextChunkKey_;
        if (!isUsableChunkKey(key) || (!nextKey && chunksByKey_.count(key)))
            return false;
        if (nextKey)
            ++nextChunkKey_;
        else
            nextChunkKey_ = std::max(nextChunkKey_, key + 1);
        // The chunk gets its key before it enters the list, because findChunk and removeChunks
        // compare the chunk's own key rather than the map's.
        chunk->setWorkspace(shared_from_this(), key);
        insertLocked(key, chunk);
    }
    // Done after the lock is released but ahead of the signal and the load below, which may
    // already need the files the chunk names.
    if (source && source.get() != this)
        shareSnapshot(*source, shared_from_this());
    chunkListChanged();
    // Called for its side effect of loading the active chunk; the result is not needed.
    activeChunk();
    return true;
}

bool Workspace::addChunk(const std::shared_ptr<Chunk>& chunk) {
    return attach(0, chunk, true);
}

bool Workspace::insertChunk(int32_t key, const std::shared_ptr<Chunk>& chunk) {
    return attach(key, chunk, false);
}

std::size_t Workspace::duplicateChunk(std::size_t index) {
    const std::shared_ptr<Chunk> source = chunk(index);
    if (!source)
        return chunkCount();
    const std::shared_ptr<Chunk> copy = source->copy();
    copy->setLabel("Copy of " + copy->label());
    addChunk(copy);
    setActiveChunk(copy);
    // New chunks go to the end of the list: with three chunks before, the copy has index 3. The
    // index holds as long as no other thread changes the list.
    return chunkCount() - 1;
}

void Workspace::removeChunks(const std::set<int32_t>& keys) {
    // Keeps the removed chunks alive beyond the locked part, so that detaching them, and
    // destroying those without other owners, happens with the lock released.
    std::vector<std::shared_ptr<Chunk>> removed;
    {
        MutexLock lock(mutex());
        for (const int32_t key : keys) {
            const auto it = chunksByKey_.find(key);
            if (it == chunksByKey_.end())
                continue;
            removed.push_back(it->second);
            chunksByKey_.erase(it);
        }
        // Matches by each chunk's own key, so it has to run before the chunks are detached.
        chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(),
                                     [&](const auto& c) { return keys.count(c->key()) != 0; }),
                      chunks_.end());
    }
    for (const auto& chunk : removed)
        chunk->detach();
    // activeChunk() falls back to the first chunk, and loads it, so it is null just when the list
    // is empty. Only then is the active key dropped, and the signal is sent only if there was one.
    if (!activeChunk() && activeChunkKey_.exchange(-1) != -1)
        emitModified(ActiveChunkChanged);
    // Runs even if none of the keys matched, so such a call still marks the document modified.
    chunkListChanged();
}

bool Workspace::append(const std::shared_ptr<Workspace>& other) {
    if (!other)
        return false;
    const bool wasBlocked = blockSignals(true);
    // Loaded while they still belong to other, before removal cuts that tie. The vector also keeps
    // them alive between the two documents.
    const std::vector<std::shared_ptr<Chunk>> moved = other->chunks();
    // Removal detaches the chunks, and attach accepts only chunks without a workspace. Signals of
    // other are not blocked, so its listeners hear of the removal.
    other->removeChunks(other->chunkKeys());
    // Keys come from this workspace's counter: with next key 5, two moved chunks become 5 and 6
    // whatever they were before.
    for (const auto& chunk : moved)
        addChunk(chunk);
    if (!activeChunkRef())
        activeChunkKey_.store(-1);
    // Puts back the earlier state instead of simply unblocking, so a caller that had blocked
    // signals around this call stays in control.
    blockSignals(wasBlocked);
    if (!wasBlocked)
        emitModified(ChunksChanged);
    return true;
}

std::shared_ptr<Workspace> Workspace::copy(const std::set<int32_t>& keys) const {
    std::shared_ptr<Workspace> result = create();
    // Copied before the chunks go in, so keys of chunks left out or deleted earlier are not given
    // out again: chunks 0 and 4 with next key 9 give a copy that continues at 9.
    result->setNextChunkKey(nextChunkKey());
    // When the source has no metadata, the copy keeps the empty one made by create().
    if (const std::shared_ptr<MetaData> own = meta())
        result->setMeta(own->clone());
    for (const auto& chunk : chunksByKeys(keys))
        result->insertChunk(chunk->key(), chunk->copy());
    return result;
}

// ---- Operations over all chunks ----

void Workspace::removeSelectedCameras() {
    for (const auto& chunk : chunks())
        chunk->removeSelectedCameras();
}

void Workspace::removeSelectedMarkers() {
    for (const auto& chunk : chunks())
        chunk->removeSelectedMarkers();
}

void Workspace::removeSelectedScalebars() {
    for (const auto& chunk : chunks())
        chunk->removeSelectedScalebars();
}

std::size_t Workspace::resetSelectedCameraTransforms() {
    const auto list = chunks();
    for (const auto& chunk : list) {
        if (chunk->selectedCameraCount() != 0)
            chunk->resetSelectedCameras();
    }
    return list.size();
}

void Workspace::setSelectedCamerasEnabled(bool enabled) {
    if (selectedCameraCount() == 0)
        return;
    for (const auto& chunk : chunks())
        chunk->enableSelectedCameras(enabled);
}

void Workspace::setChunksEnabled(const std::set<int32_t>& keys, bool enabled) {
    for (const auto& chunk : chunks()) {
        if (keys.count(chunk->key()))
            chunk->setEnabled(enabled);
    }
}

std::size_t Workspace::resetChunkTransforms() {
    // The selected keys are read without loading, then just those chunks are loaded.
    const auto list = chunksByKeys(selectedChunkKeys());
    for (const auto& chunk : list)
        chunk->resetTransform();
    return list.size();
}

std::size_t Workspace::moveCameras(const std::shared_ptr<Chunk>& target,
                                   const std::shared_ptr<CameraGroup>& group) {
    const auto list = chunks();
    for (const auto& chunk : list) {
        // Both key sets are taken before anything moves, as removing groups below may alter the
        // chunk's contents.
        const std::set<int32_t> cameraKeys = chunk->selectedCameraKeys();
        const std::set<int32_t> groupKeys = chunk->selectedCameraGroupKeys();
        if (cameraKeys.empty() && groupKeys.empty())
            continue;
        if (chunk == target) {
            // Copying and removing within one chunk would replace the cameras by new ones;
            // changing the group is enough. Selected groups of the target stay as they are.
            for (const auto& camera : chunk->camerasByKeys(cameraKeys))
                camera->setGroup(group);
            continue;
        }
        // Each copy precedes the removal of its originals, which would otherwise leave nothing to
        // copy.
        chunk->copyCameraGroupsTo(groupKeys, target);
        chunk->removeCameraGroups(groupKeys);
        chunk->copyCamerasTo(cameraKeys, target, group);
        chunk->removeCameras(cameraKeys);
    }
    return list.size();
}

// ---- Document ----

bool Workspace::open(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (lowerExtension(path) == ".lkx") {
        // The order matters: clear() empties the path and marks the workspace loaded, so the path
        // and the flag must be set after it. With the flag still true, load() would return at once
        // without reading.
        clear();
        setPath(path);
        setLoaded(false);
        setModified(false);
        ok = load();
    } else if (!openArchive(path)) {
        std::cout << "can't open project: " << path << std::endl;
        // Returns early so that the path restored by openArchive is not overwritten by the setPath
        // at the end.
        return false;
    } else {
        ok = true;
    }
    if (ok) {
        std::cout << "opened project in " << secondsSince(start) << " sec" << std::endl;
    } else {
        std::cout << "can't open project: " << path << std::endl;
    }
    // Also reached when an unpacked project failed to load, which leaves the workspace empty of
    // its former contents but with the new path.
    setPath(utf8::fullPath(path));
    return ok;
}

bool Workspace::openArchive(const std::string& path) {
    const std::shared_ptr<DocumentStore> store = documentStore();
    if (!store)
        return false;
    const std::string previous = this->path();
    // loadDocument is given no path of its own, only the workspace, so the path has to be in place
    // before the call.
    setPath(path);
    if (store->loadDocument(shared_from_this()))
        return true;
    setPath(previous);
    return false;
}

bool Workspace::load() {
    if (isLoaded())
        return true;
    const std::shared_ptr<DocumentStore> store = documentStore();
    return store && store->loadDocument(shared_from_this());
}

bool Workspace::save(ProgressCallback* progress) {
    const std::shared_ptr<DocumentStore> store = documentStore();
    // Without a store nothing can be written, so this succeeds only if there are no changes to
    // lose.
    return store ? store->saveDocument(shared_from_this(), progress) : !isModified();
}

void Workspace::clear() {
    {
        MutexLock lock(mutex());
        path_.clear();
        chunks_.clear();
        chunksByKey_.clear();
        // setMeta may have stored null. The object is emptied in place, so holders of the pointer
        // see the cleared metadata too.
        if (meta_)
            meta_->clear();
    }
    setLoaded(true);
    setModified(false);
    emitModified(ChunksChanged);
}

bool Workspace::unload() {
    if (isModified())
        std::cout << "warning: unloading modified document" << std::endl;
    {
        MutexLock lock(mutex());
        chunks_.clear();
        chunksByKey_.clear();
        if (meta_)
            meta_->clear();
    }
    // With the path kept and the flag off, a later load() reads the project again. Unlike clear(),
    // no signal is emitted here.
    setLoaded(false);
    setModified(false);
    return true;
}
