// A chunk of the document: its chunk-wide part and its state flags.
#pragma once

#include <atomic>
#include <memory>

class FrameBase;

// Held by shared pointer; owns its FrameBase, which reaches the chunk back through a weak
// reference. The loaded and modified flags are read and written by several threads (the
// project code, processing workers marking the chunk modified), so they are atomic.
class Chunk : public std::enable_shared_from_this<Chunk> {
public:
    // A new free-standing chunk with a new, empty FrameBase.
    static std::shared_ptr<Chunk> create();

    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    // Never null.
    std::shared_ptr<FrameBase> frameBase() const { return frameBase_; }

    // The frames and chunk-wide items are in memory. True for a chunk made in memory.
    bool isLoaded() const { return loaded_.load(std::memory_order_acquire); }
    void setLoaded(bool loaded) { loaded_.store(loaded, std::memory_order_release); }
    // The chunk's own description has to be written again. True for a chunk made in memory;
    // set by the edits of chunk-wide records, cleared by the project reader and writer.
    bool isModified() const { return modified_.load(std::memory_order_acquire); }
    void setModified(bool modified) { modified_.store(modified, std::memory_order_release); }

protected:
    Chunk() = default;

private:
    std::shared_ptr<FrameBase> frameBase_;
    std::atomic<bool> loaded_{true};
    std::atomic<bool> modified_{true};
};
