/*
 * Holds the two process-wide mesh locks, each created on first use, and hands a buffer's memory
 * back to the system page by page while the allocation itself stays valid.
 */
#include "processing/poisson/cored_mesh_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace poisson6 {

std::mutex& meshVertexLock() {
    static std::mutex lock;
    return lock;
}

std::mutex& meshPolygonLock() {
    static std::mutex lock;
    return lock;
}

void releasePagesInPieces(void* data, std::size_t bytes, std::size_t pieceBytes,
                          const std::function<void()>& between) {
    const auto pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Whole pages inside the buffer only: the allocator's own words around it stay untouched.
    const std::uintptr_t first = (begin + pageBytes - 1) / pageBytes * pageBytes;
    // With 4096-byte pages, begin 5000 and 10000 bytes, only 8192 to 12288 is released; a buffer
    // holding no whole page skips the loop.
    const std::uintptr_t last = (begin + bytes) / pageBytes * pageBytes;
    // At least one page, otherwise a small pieceBytes would round to zero and the loop would never
    // advance.
    const std::uintptr_t piece = std::max<std::uintptr_t>(pageBytes, pieceBytes / pageBytes * pageBytes);
    for (std::uintptr_t from = first; from < last; from += piece) {
        if (between && from > first) {
            between();
        }
        ::madvise(reinterpret_cast<void*>(from), std::min<std::uintptr_t>(piece, last - from), MADV_DONTNEED);
    }
}

}  // namespace poisson6
