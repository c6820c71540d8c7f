#include "numerics/kernels/scratch_buffer.h"

#include <cstdlib>

ScratchBuffer::~ScratchBuffer() {
    std::free(data_);
}

void* ScratchBuffer::get(std::size_t bytes) {
    if (bytes <= size_ && data_)
        return data_;
    // Round up so that slowly growing requests do not reallocate every time.
    const std::size_t rounded = bytes + bytes / 8 + 64;
    if (rounded < bytes)
        return nullptr;
    void* fresh = nullptr;
    if (posix_memalign(&fresh, 64, rounded) != 0)
        return nullptr;
    std::free(data_);
    data_ = fresh;
    size_ = rounded;
    return data_;
}
