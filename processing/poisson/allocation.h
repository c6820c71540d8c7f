#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace poisson6 {

// Out of memory in the Poisson solver: a std::bad_alloc whose text is the one the solver reports,
// so callers that catch std::bad_alloc keep working and the user sees "bad allocation".
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Releases a block that came from malloc.
struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

// A malloc'd array of trivially copyable records, freed with its owner.
template <class T>
using MallocArray = std::unique_ptr<T[], FreeDeleter>;

// The byte size of n records of T; BadAllocation when it does not fit in size_t.
template <class T>
std::size_t checkedByteSize(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        throw BadAllocation();
    }
    return n * sizeof(T);
}

// n uninitialised records from malloc (null for n = 0). Throws BadAllocation when the byte size
// overflows or the heap is exhausted.
template <class T>
T* mallocElements(std::size_t n) {
    const std::size_t bytes = checkedByteSize<T>(n);
    if (bytes == 0) {
        return nullptr;
    }
    void* block = std::malloc(bytes);
    if (block == nullptr) {
        throw BadAllocation();
    }
    return static_cast<T*>(block);
}

// n zero-filled records from calloc (null for n = 0); failures as mallocElements.
template <class T>
T* callocElements(std::size_t n) {
    checkedByteSize<T>(n);
    if (n == 0) {
        return nullptr;
    }
    void* block = std::calloc(n, sizeof(T));
    if (block == nullptr) {
        throw BadAllocation();
    }
    return static_cast<T*>(block);
}

// Resizes a malloc'd block to n records, keeping the first ones; n = 0 frees it and gives null.
// On failure throws BadAllocation and leaves the old block untouched (still owned by the caller).
template <class T>
T* reallocElements(T* block, std::size_t n) {
    const std::size_t bytes = checkedByteSize<T>(n);
    if (bytes == 0) {
        std::free(block);
        return nullptr;
    }
    void* resized = std::realloc(block, bytes);
    if (resized == nullptr) {
        throw BadAllocation();
    }
    return static_cast<T*>(resized);
}

// new[] of n value-initialised objects; a size that overflows or an exhausted heap throws
// BadAllocation rather than the library's own bad_alloc types.
template <class T>
std::unique_ptr<T[]> newArray(std::size_t n) {
    checkedByteSize<T>(n);
    try {
        return std::unique_ptr<T[]>(new T[n]());
    } catch (const std::bad_alloc&) {
        throw BadAllocation();
    }
}

}  // namespace poisson6
