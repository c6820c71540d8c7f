/*
 * Counts freed bytes for the whole process under a mutex, trimming glibc's heap at 16 MiB, and
 * sets its thresholds once; elsewhere both functions do nothing.
 */
#include "network/memory_release.h"

#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace network {

void releaseFreedMemory(std::size_t freedBytes) {
#ifdef __GLIBC__
    constexpr std::size_t kThreshold = std::size_t(16) << 20;
    static std::mutex mutex;
    static std::size_t freed = 0;
    std::lock_guard<std::mutex> guard(mutex);
    freed += freedBytes;
    if (freed < kThreshold)
        return;
    // The excess is dropped: 15 MiB and then 10 MiB trim once and restart from 0.
    freed = 0;
    ::malloc_trim(0);
#else
    (void)freedBytes;
#endif
}

void keepLargeBlocksApart() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
        ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
    });
#endif
}

}  // namespace network
