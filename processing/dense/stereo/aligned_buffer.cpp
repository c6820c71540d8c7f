#include "processing/dense/stereo/aligned_buffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

// Cost volumes are walked along paths that step a whole image row at a time; huge pages keep
// those steps from missing the translation buffer at every pixel.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

namespace stereo_detail {

void* allocateAligned(std::size_t bytes) {
    void* p = nullptr;
    const bool huge = bytes >= kHugePage;
    if (bytes == static_cast<std::size_t>(-1) ||
        posix_memalign(&p, huge ? kHugePage : 64, bytes == 0 ? 64 : bytes) != 0)
        throw std::bad_alloc();
    if (huge)
        madvise(p, bytes, MADV_HUGEPAGE);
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
