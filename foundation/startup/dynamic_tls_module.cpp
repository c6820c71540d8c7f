// A loaded module with a thread-local block of its own: the loader allocates that block on the heap
// on the first access from each thread. A pointer held only there must stay reachable for the
// leak checker.
#include <cstdlib>

namespace {
struct Block {
    void* held;
    char bytes[32];
};
thread_local Block block;
}  // namespace

extern "C" void* touchThreadLocalBlock() {
    if (!block.held)
        block.held = std::malloc(1000);
    return &block;
}
