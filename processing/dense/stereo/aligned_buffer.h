// Working arrays of the stereo components: aligned for the vector variants and kept from call to
// call, so that runs over tiles of one size allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stereo_detail {
// Allocates bytes (at least 1) on a 64-byte boundary; throws std::bad_alloc when it cannot.
void* allocateAligned(std::size_t bytes);
void freeAligned(void* p);
}  // namespace stereo_detail

// The number of allocations every AlignedBuffer of the process has made so far. Tests read it
// before and after a run to see that buffers are reused.
std::uint64_t alignedBufferAllocations();

// An array of count elements on a 64-byte boundary (so also 16-byte aligned, as the SSE variants
// need). Contents are unspecified after a resize.
template <typename T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t count) { resize(count); }
    ~AlignedBuffer() { stereo_detail::freeAligned(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Keeps the memory when count equals the present size; otherwise frees it and allocates
    // count elements. On failure throws std::bad_alloc and leaves the buffer empty, so that the
    // next resize allocates again.
    void resize(std::size_t count) {
        if (count == count_ && data_)
            return;
        clear();
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            stereo_detail::allocateAligned(static_cast<std::size_t>(-1));  // throws
        data_ = static_cast<T*>(stereo_detail::allocateAligned(count * sizeof(T)));
        count_ = count;
    }
    void clear() {
        stereo_detail::freeAligned(data_);
        data_ = nullptr;
        count_ = 0;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};
