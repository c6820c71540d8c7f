// The open document: its chunks in display order, the active chunk, project metadata and path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "document/records/sigslot.h"
#include "foundation/threads.h"

class CameraGroup;
class Chunk;
class MetaData;
class ProgressCallback;

// Made only through create(); owns its chunks, which refer back to it weakly. One class lock of
// all workspaces guards the chunk list and map, the next chunk key, the path and the metadata
// pointer, each access on its own: it is never held while a chunk loads, a signal is emitted or
// a chunk's operation runs. The active chunk key and the flags are read by other threads
// (processing tasks, the network node), so they are atomic.
//
// Chunks that are not loaded are loaded (Chunk::load) when handed out by the loading accessors;
// the "Ref" and "WithoutLoading" forms never load.
class Workspace : public std::enable_shared_from_this<Workspace> {
public:
    // Masks of modified: each emission passes exactly one.
    enum ModifiedFlags { ChunksChanged = 1, ActiveChunkChanged = 2 };

    // Emitted unless signals are blocked, on the changing thread with no lock held.
    static sigslot::signal<Workspace*, int> modified;

    // No chunks, next key 0, no active chunk, empty path, a new empty MetaData; loaded and
    // modified.
    static std::shared_ptr<Workspace> create();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    static Mutex& mutex();

    // ---- Queries ----
    std::size_t chunkCount() const;
    // Index of the chunk with the key; chunkCount() when none.
    std::size_t findChunk(int32_t key) const;
    // Not loaded; empty past the end.
    std::shared_ptr<Chunk> chunk(std::size_t index) const;
    std::shared_ptr<Chunk> chunkByKey(int32_t key) const;
    // The chunk of the active key, else the first chunk; empty without chunks.
    std::shared_ptr<Chunk> activeChunkRef() const;
    std::shared_ptr<Chunk> activeChunk() const;
    std::vector<std::shared_ptr<Chunk>> chunkRefs() const;
    std::vector<std::shared_ptr<Chunk>> chunks() const;
    // Ascending key order; keys without a chunk are skipped.
    std::vector<std::shared_ptr<Chunk>> chunksByKeys(const std::set<int32_t>& keys) const;
    std::set<int32_t> chunkKeys() const;
    std::set<int32_t> selectedChunkKeys() const;
    std::set<int32_t> enabledChunkKeys() const;
    std::set<int32_t> fullyReferencedChunkKeys() const;
    std::size_t selectedChunkCount() const;
    std::size_t selectedCameraCount() const;
    std::size_t selectedMarkerCount() const;

    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);
    std::string path() const;
    void setPath(const std::string& path);

    int32_t nextChunkKey() const;
    // Set by the project loaders from the stored document; a negative key or the largest int
    // is ignored.
    void setNextChunkKey(int32_t key);
    // The stored active key, -1 for none (it may name no chunk).
    int32_t activeChunkKey() const { return activeChunkKey_.load(); }
    void setActiveChunkKey(int32_t key) { activeChunkKey_.store(key); }
    // The key of chunk (-1 for null) becomes the active key; a new key emits ActiveChunkChanged.
    // The modified flag is not touched.
    void setActiveChunk(const std::shared_ptr<Chunk>& chunk);

    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }
    // Sets the blocked flag and returns its previous value; missed signals are not replayed.
    bool blockSignals(bool block) { return signalsBlocked_.exchange(block); }
    bool signalsBlocked() const { return signalsBlocked_.load(); }
    void emitModified(int mask);

    // ---- Chunk list ----
    // Every change of the list marks the workspace modified and emits ChunksChanged; keys are
    // never reused within a workspace.
    //
    // Keys run from 0 to the largest int less one: the largest int is never a key, since the
    // next key after it would not fit.
    //
    // A new chunk under the next key with one frame, labelled "Chunk <n + 1>", n the largest
    // number after the "Chunk " labels of the workspace (read as atoi reads it). Empty when no
    // key is left.
    std::shared_ptr<Chunk> createChunk();
    // A new, empty chunk under the caller's key (for the project loaders); no frame, no label.
    // Empty, changing nothing, when the key is in use, negative or the largest int.
    std::shared_ptr<Chunk> addChunkWithKey(int32_t key);
    // Attach a free-standing chunk (key -1, no workspace) under the next key / the caller's key,
    // then load the active chunk; false, changing nothing, for any other chunk, a key in use, or
    // a key that is negative or the largest int. A chunk copied or removed from another document
    // brings that document's view of the files it names (Chunk::snapshotSource, shareSnapshot).
    bool addChunk(const std::shared_ptr<Chunk>& chunk);
    bool insertChunk(int32_t key, const std::shared_ptr<Chunk>& chunk);
    // Adds a copy labelled "Copy of <label>" with all frames, makes it active and returns its
    // index. An index past the end changes nothing and returns chunkCount().
    std::size_t duplicateChunk(std::size_t index);
    // Removed chunks are detached. The active key stays unless no chunk remains (then -1, with
    // ActiveChunkChanged before ChunksChanged).
    void removeChunks(const std::set<int32_t>& keys);
    void removeChunk(int32_t key) { removeChunks({key}); }
    // Moves every chunk of other here under new keys, with this workspace's signals blocked;
    // ChunksChanged once at the end unless they were blocked before. False for null.
    bool append(const std::shared_ptr<Workspace>& other);
    // A new workspace with copies of the chunks of the keys under their keys, the next key and a
    // clone of the metadata; no path, no active chunk.
    std::shared_ptr<Workspace> copy(const std::set<int32_t>& keys) const;
    std::shared_ptr<Workspace> copy() const { return copy(chunkKeys()); }

    // ---- Operations over all chunks (each loaded) ----
    void removeSelectedCameras();
    void removeSelectedMarkers();
    void removeSelectedScalebars();
    // Returns the number of chunks.
    std::size_t resetSelectedCameraTransforms();
    // Nothing at all when no camera is selected.
    void setSelectedCamerasEnabled(bool enabled);
    void setChunksEnabled(const std::set<int32_t>& keys, bool enabled);
    // Chunk::resetTransform on the selected chunks; returns their number.
    std::size_t resetChunkTransforms();
    // Moves the selected cameras and camera groups of every chunk into target (into group);
    // within target only the group changes. Returns the number of chunks.
    std::size_t moveCameras(const std::shared_ptr<Chunk>& target, const std::shared_ptr<CameraGroup>& group);

    // ---- Document ----
    // Opens a ".lkx" project (extension compared in lower case): clear, set the path, mark not
    // loaded and not modified, load. Any other extension is a project archive, which the store
    // reads whole before it replaces the contents: a failed archive load leaves the workspace and
    // its path as they were. Prints "opened project in <s> sec" or "can't open project: <path>".
    // After an unpacked open, and a successful archive open, the path is the absolute form of path.
    bool open(const std::string& path);
    // The document store's load (true at once when loaded).
    bool load();
    // The document store's save.
    bool save(ProgressCallback* progress);
    // Empty path, no chunks (not detached), metadata emptied in place; loaded, not modified.
    // Emits ChunksChanged. Keys stay.
    void clear();
    // Drops the chunks and empties the metadata; not loaded, not modified; path and keys stay.
    // Prints "warning: unloading modified document" first when modified. True.
    bool unload();

    // Lets go of the lock of the project file the document held, however it was dropped.
    ~Workspace();

protected:
    Workspace();

private:
    // The store's loadDocument with the path set for its duration; the path goes back on failure.
    bool openArchive(const std::string& path);
    // Appends under the lock; the key is in neither container.
    void insertLocked(int32_t key, const std::shared_ptr<Chunk>& chunk);
    bool attach(int32_t key, const std::shared_ptr<Chunk>& chunk, bool nextKey);
    void chunkListChanged();
    std::string nextChunkLabel() const;

    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::map<int32_t, std::shared_ptr<Chunk>> chunksByKey_;
    int32_t nextChunkKey_ = 0;
    std::atomic<int32_t> activeChunkKey_{-1};
    std::shared_ptr<MetaData> meta_;
    std::string path_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> signalsBlocked_{false};
};
