/*
 * Grows one 64-byte-aligned block on demand and counts the bytes of every buffer in a single
 * atomic tally, raised on growth and lowered on destruction.
 */
#include "numerics/kernels/scratch_buffer.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::size_t>& heldBytes() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}

}  // namespace

std::size_t scratchBytesHeld() {
    return heldBytes().load(std::memory_order_relaxed);
}

ScratchBuffer::~ScratchBuffer() {
    std::free(data_);
    heldBytes().fetch_sub(size_, std::memory_order_relaxed);
}

void* ScratchBuffer::get(std::size_t bytes) {
    if (bytes <= size_ && data_)
        return data_;
    // Round up so that slowly growing requests do not reallocate every time.
    const std::size_t rounded = bytes + bytes / 8 + 64;
    // The sum can wrap at most once, so a wrapped result is always below bytes.
    if (rounded < bytes)
        return nullptr;
    void* fresh = nullptr;
    if (posix_memalign(&fresh, 64, rounded) != 0)
        return nullptr;
    // Released only once the new block exists; old contents are not carried over.
    std::free(data_);
    heldBytes().fetch_add(rounded - size_, std::memory_order_relaxed);
    data_ = fresh;
    size_ = rounded;
    return data_;
}
