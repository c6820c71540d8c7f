#pragma once

#include <cstddef>

// Working memory a kernel keeps from call to call. Declared thread_local inside
// a kernel, it gives every thread (OpenMP workers included) its own buffer
// that grows to the largest request and keeps its pages, so repeated calls on
// large images neither allocate nor fault in fresh pages. The memory is freed
// when the thread ends.
class ScratchBuffer {
public:
    ScratchBuffer() = default;
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    ~ScratchBuffer();

    // At least bytes bytes, 64-byte aligned, contents unspecified (what an
    // earlier call left). Null when the memory cannot be had; the buffer then
    // keeps what it held. Invalidates what an earlier call returned.
    void* get(std::size_t bytes);

    template <typename T>
    T* get(std::size_t count) {
        return count > static_cast<std::size_t>(-1) / sizeof(T) ? nullptr
                                                                : static_cast<T*>(get(count * sizeof(T)));
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Bytes all scratch buffers of the process hold now, every thread's together:
// memory kept between calls that a caller (or a benchmark) may want to see
// beside its own. The pages of a buffer are resident once a kernel has used
// them, so this is the scratch part of the resident size.
std::size_t scratchBytesHeld();
