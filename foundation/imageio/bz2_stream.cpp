/*
 * Feeds compressed bytes from a source stream buffer through libbz2 and serves the result through
 * a standard get area. The constructor checks the sizes, allocates both buffers and starts the
 * decompressor; underflow() then refills the area on demand, fetching new input once the last
 * chunk is used up. Unread input survives between refills through inNext_ and inEnd_.
 */
#include "foundation/imageio/bz2_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

bz2inbuf::bz2inbuf(std::streambuf* source, int verbosity, int small, Bz2AllocFunc alloc, Bz2FreeFunc release,
                   void* opaque, size_t bufferSize, size_t inputSize, size_t putbackSize)
    : source_(source), bufferSize_(bufferSize), inputSize_(inputSize), putbackSize_(putbackSize) {
    if (verbosity > 4) {
        throw std::range_error("Verbosity level out of range.");
    }
    if (bufferSize == 0) {
        throw std::range_error("Stream buffer size must be positive.");
    }
    if (inputSize == 0) {
        throw std::range_error("Input buffer size must be positive.");
    }
    // At least one byte must remain after the put-back reserve, or a refill would have no room for
    // output.
    if (putbackSize >= bufferSize) {
        throw std::range_error("The maximum size of the putback area must be less than the stream size.");
    }
    output_.reset(new char[bufferSize]);
    input_.reset(new char[inputSize]);
    inNext_ = inEnd_ = input_.get();
    char* start = output_.get() + putbackSize;
    // The empty get area sends the first read to underflow().
    setg(start, start, start);

    std::memset(&bz_, 0, sizeof(bz_));
    bz_.bzalloc = alloc;
    bz_.bzfree = release;
    bz_.opaque = opaque;
    const int rc = BZ2_bzDecompressInit(&bz_, verbosity, small);
    if (rc == BZ_CONFIG_ERROR) {
        throw std::runtime_error("libbz2 was not compiled correctly.");
    }
    if (rc == BZ_MEM_ERROR) {
        throw std::bad_alloc();
    }
    // A negative verbosity, or a small other than 0 and 1, ends up here.
    if (rc != BZ_OK) {
        throw std::runtime_error("Unknow error creating bz2 decompressor stream buffer.");
    }
}

bz2inbuf::~bz2inbuf() {
    BZ2_bzDecompressEnd(&bz_);
}

bz2inbuf::int_type bz2inbuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    char* data = output_.get() + putbackSize_;
    // Keep the last bytes read so that up to putbackSize_ of them can still be put back.
    size_t keep = static_cast<size_t>(gptr() - eback());
    if (keep > putbackSize_) {
        keep = putbackSize_;
    }
    // Source and target overlap when the last refill was shorter than the bytes kept, hence
    // memmove.
    if (keep > 0) {
        std::memmove(data - keep, gptr() - keep, keep);
    }

    size_t produced = 0;
    for (;;) {
        if (inNext_ == inEnd_) {
            const std::streamsize got =
                source_ ? source_->sgetn(input_.get(),
                                         static_cast<std::streamsize>(std::min<size_t>(inputSize_, INT_MAX)))
                        : 0;
            if (got <= 0) {
                return traits_type::eof();
            }
            inNext_ = input_.get();
            inEnd_ = inNext_ + got;
        }
        const size_t room = std::min<size_t>(bufferSize_ - putbackSize_, UINT_MAX);
        bz_.next_in = inNext_;
        bz_.avail_in = static_cast<unsigned int>(std::min<size_t>(inEnd_ - inNext_, UINT_MAX));
        bz_.next_out = data;
        bz_.avail_out = static_cast<unsigned int>(room);
        const int rc = BZ2_bzDecompress(&bz_);
        produced = room - bz_.avail_out;
        // libbz2 also returns an error when called again after the end of the stream, which is how
        // trailing bytes are kept from the reader.
        if (rc != BZ_OK && rc != BZ_STREAM_END) {
            return traits_type::eof();
        }
        if (rc == BZ_STREAM_END && produced == 0) {
            return traits_type::eof();
        }
        inNext_ = bz_.next_in;
        // A call may use up input without giving output, so the loop goes on until there is a byte
        // to return.
        if (produced > 0) {
            break;
        }
    }
    setg(data - keep, data, data + produced);
    return traits_type::to_int_type(*data);
}
