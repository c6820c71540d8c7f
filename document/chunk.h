// A chunk of the document: its chunk-wide part, its frames, its state flags and change signals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/keyed_list.h"
#include "document/sigslot.h"
#include "foundation/threads.h"

class CoordinateSystem;
class Frame;
class FrameBase;
struct ChunkTransform;

// Held by shared pointer; owns its FrameBase, which reaches the chunk back through a weak
// reference, and its frames. The loaded and modified flags are read and written by several
// threads (the project code, processing workers marking the chunk modified), so they are atomic.
// One class lock of all chunks guards the frame lists, each access on its own; it is released
// before a frame or the FrameBase is called and before any signal is emitted.
class Chunk : public std::enable_shared_from_this<Chunk> {
public:
    // Flags of modified.
    enum ModifiedFlags {
        ActiveFrameChanged = 64,
        FramesChanged = 256,
        TransformChanged = 1024,  // the chunk transform or the coordinate system
    };

    static sigslot::signal<Chunk*, int> modified;

    // A new free-standing chunk with a new, empty FrameBase and no frames.
    static std::shared_ptr<Chunk> create();

    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    static Mutex& classMutex();

    // Never null.
    std::shared_ptr<FrameBase> frameBase() const { return frameBase_; }

    // The frames and chunk-wide items are in memory. True for a chunk made in memory.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // The chunk's own description has to be written again. True for a chunk made in memory;
    // set by the edits of chunk-wide records, cleared by the project reader and writer.
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }

    // ---- Frames ----
    // addFrame takes the next frame key. addFrameWithKey raises the next key above the given
    // one, appends a frame holding a per-frame object for every chunk-wide camera, marker and
    // scale bar (a scale bar only when both ends of one kind are set) and emits FramesChanged.
    // A key in use gives an empty pointer and changes nothing else.
    std::shared_ptr<Frame> addFrame();
    std::shared_ptr<Frame> addFrameWithKey(int32_t key);
    std::size_t frameCount() const;
    // Empty past the end.
    std::shared_ptr<Frame> frameAt(std::size_t index) const;
    std::vector<std::shared_ptr<Frame>> frames() const;
    // The frame at the active index; empty when the index is past the end.
    std::shared_ptr<Frame> frame() const;
    std::size_t activeFrame() const { return activeFrame_.load(std::memory_order_acquire); }
    // Any index is accepted; a new one emits ActiveFrameChanged.
    void setActiveFrame(std::size_t index);
    uint32_t nextFrameKey() const { return nextFrameKey_; }

    // ---- Coordinate system and transform ----
    // Copy of the FrameBase's system.
    CoordinateSystem crs() const;
    // Store in the FrameBase, mark the chunk modified and emit TransformChanged, also for an
    // unchanged value. The modified flag is set even while signals are blocked.
    void setCrs(const CoordinateSystem& crs);
    void setTransform(const ChunkTransform& transform);
    // Translation, rotation and scale of the chunk transform are all set.
    bool hasFullReference() const;

    // ---- Signals ----
    // Sets the blocked flag and returns its previous value; missed signals are not replayed.
    bool blockSignals(bool block) { return signalsBlocked_.exchange(block); }
    bool signalsBlocked() const { return signalsBlocked_.load(); }
    // Emits modified(this, flags) unless blocked.
    void emitModified(int flags);

protected:
    Chunk() = default;

private:
    std::shared_ptr<FrameBase> frameBase_;
    KeyedList<Frame> frames_;
    uint32_t nextFrameKey_ = 0;
    std::atomic<std::size_t> activeFrame_{0};
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
    std::atomic<bool> signalsBlocked_{false};
};
