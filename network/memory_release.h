// Giving memory freed in large amounts back to the system.
#pragma once

#include <cstddef>

namespace network {

// Notes that about freedBytes were freed in large blocks (the queue of a peer that read
// nothing, forgotten batches), and hands the allocator's free memory back to the system once
// 16 MiB have been freed since it last did: the allocator would otherwise keep it for the
// process. The call walks the allocator's arenas, hence the threshold. Does nothing where the
// allocator has no such call.
void releaseFreedMemory(std::size_t freedBytes);

// Makes the allocator hand blocks of 256 KiB and more straight back to the system when freed,
// and trim its heaps past 1 MiB free, for the whole process, once. Left to itself it raises both
// thresholds after the first large block (to 32 and 64 MiB), after which the queues of peers
// that read nothing stay in its heaps, up to 64 MiB per thread arena, when freed. The servers
// call it as they start.
void keepLargeBlocksApart();

}  // namespace network
