#include "processing/dense/stereo/aligned_buffer.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{0};
}

namespace stereo_detail {

void* allocateAligned(std::size_t bytes) {
    void* p = nullptr;
    if (bytes == static_cast<std::size_t>(-1) || posix_memalign(&p, 64, bytes == 0 ? 64 : bytes) != 0)
        throw std::bad_alloc();
    allocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void freeAligned(void* p) {
    std::free(p);
}

}  // namespace stereo_detail

std::uint64_t alignedBufferAllocations() {
    return allocations.load(std::memory_order_relaxed);
}
