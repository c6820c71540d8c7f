// Input stream that decompresses the first bzip2 stream found in another stream buffer.
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <streambuf>
#include <utility>

using Bz2AllocFunc = void* (*)(void*, int, int);
using Bz2FreeFunc = void (*)(void*, void*);

// Refill-only stream buffer with a put-back area; no positioning. Bytes after the end of the
// first bzip2 stream are ignored.
class bz2inbuf : public std::streambuf {
public:
    // Throws std::range_error for bad parameters (checked in this order: verbosity above 4, buffer
    // size 0, input size 0, put-back size not below the buffer size) and std::runtime_error or
    // std::bad_alloc when the decompressor cannot be set up.
    bz2inbuf(std::streambuf* source, int verbosity, int small, Bz2AllocFunc alloc, Bz2FreeFunc release,
             void* opaque, size_t bufferSize, size_t inputSize, size_t putbackSize);
    ~bz2inbuf() override;

    bz2inbuf(const bz2inbuf&) = delete;
    bz2inbuf& operator=(const bz2inbuf&) = delete;

protected:
    int_type underflow() override;

private:
    std::streambuf* source_;
    size_t bufferSize_;
    size_t inputSize_;
    size_t putbackSize_;
    std::unique_ptr<char[]> output_;
    std::unique_ptr<char[]> input_;
    char* inNext_ = nullptr;
    char* inEnd_ = nullptr;
    bz_stream bz_;
};

namespace detail {
struct Bz2BufHolder {
    bz2inbuf buf;
    template <class... A>
    explicit Bz2BufHolder(A&&... a) : buf(std::forward<A>(a)...) {}
};
}  // namespace detail

class bz2istream : private detail::Bz2BufHolder, public std::istream {
public:
    // The image loaders use the defaults: verbosity 0, normal memory, library allocation,
    // buffer 1024, input 1024, put-back 64.
    explicit bz2istream(std::streambuf* source, int verbosity = 0, int small = 0,
                        Bz2AllocFunc alloc = nullptr, Bz2FreeFunc release = nullptr, void* opaque = nullptr,
                        size_t bufferSize = 1024, size_t inputSize = 1024, size_t putbackSize = 64)
        : Bz2BufHolder(source, verbosity, small, alloc, release, opaque, bufferSize, inputSize, putbackSize),
          std::istream(&buf) {}
};
