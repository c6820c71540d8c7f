// Loads a module with a thread-local block and has the loader allocate that block at 16 bytes
// past a page boundary, where the sanitizer's __tls_get_addr tracking takes the 16 bytes before it
// for an old glibc's block header and hands the leak check a range of garbage to scan: the exit
// check then crashed in its scan, after every test had passed. make test turns that tracking off
// (intercept_tls_get_addr=0); the block stays reachable from the thread's own TLS. It holds the
// only pointer to an allocation, so a check that missed the block would report a leak.
// Exit codes: 0 when the exit check ran, 2 when the module could not be loaded, 3 when the block
// was not placed where the fault shows (the check would prove nothing).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s module.so\n", argv[0]);
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto touch = reinterpret_cast<void* (*)()>(dlsym(module, "touchThreadLocalBlock"));
    if (!touch) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    // The loader's allocation has the size of the module's block: allocations of that size come
    // from one run of equal chunks in rising order, so the next one lands after the last taken.
    constexpr std::size_t blockSize = 40;
    constexpr std::uintptr_t chunkStep = 64;
    std::vector<void*> taken;
    taken.reserve(1 << 16);
    for (std::size_t i = 0; i < taken.capacity(); ++i) {
        void* chunk = std::malloc(blockSize);
        taken.push_back(chunk);
        if ((reinterpret_cast<std::uintptr_t>(chunk) + chunkStep) % 4096 == 16)
            break;
    }
    const auto blockAddress = reinterpret_cast<std::uintptr_t>(touch());
    for (void* chunk : taken)
        std::free(chunk);
    if (blockAddress % 4096 != 16) {
        std::fprintf(stderr, "the block landed at %#zx, not 16 bytes past a page\n",
                     static_cast<std::size_t>(blockAddress));
        return 3;
    }
    std::printf("block at %#zx\n", static_cast<std::size_t>(blockAddress));
    return 0;
}
