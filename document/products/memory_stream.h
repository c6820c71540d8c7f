// An input/output stream over a growable in-memory buffer with 64-bit sizes and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <streambuf>
#include <string>

// The buffer behind memorystream. It behaves like a string stream buffer, except that:
//   - the end of the data is a high-water mark: the size of the initial data, raised to the write
//     position whenever a seek or a read needs the end, so seeking the write position back and
//     writing less leaves the later bytes in the data;
//   - growth adds half the capacity, at least 32 bytes (capacities 32, 64, 96, 144, 216, ...);
//   - telling the position of a stream that has no area yet gives 0 instead of failing.
// Sizes and positions are 64-bit, so a stream may hold more than 2^31 bytes.
class memory_buffer : public std::streambuf {
public:
    // The state follows the open mode: write-only without `in`, read-only without `out`, append
    // with `app`, at end with `ate`. The buffer starts empty, without a block.
    explicit memory_buffer(std::ios_base::openmode mode);
    ~memory_buffer() override;
    memory_buffer(const memory_buffer&) = delete;
    memory_buffer& operator=(const memory_buffer&) = delete;

    // The data: block[0, end of data) for a buffer that writes, the whole block for a read-only
    // one; empty when nothing was ever written or set. Copies.
    std::string str() const;
    // Replaces the data by a copy of `data`; reading starts at 0, writing at 0 (at the end in
    // at-end mode). Empty data leaves the buffer empty.
    void str(const std::string& data);

    uint64_t capacity() const { return capacity_; }

protected:
    int_type overflow(int_type c) override;
    int_type underflow() override;
    int_type pbackfail(int_type c) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    enum State { Owned = 1, ReadOnly = 2, WriteOnly = 4, Append = 8, AtEnd = 16 };

    bool hasGetArea() const { return eback() != nullptr; }
    bool hasPutArea() const { return pptr() != nullptr; }
    uint64_t readPosition() const;
    uint64_t writePosition() const;
    uint64_t endOfData() const;
    void setReadPosition(uint64_t position);
    void setWritePosition(uint64_t position);
    // The new position or -1; moves nothing on failure. allowNoArea keeps seekoff's rule that an
    // offset of 0 succeeds without an area.
    pos_type seekTo(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which,
                    bool allowNoArea);
    bool grow();

    char* block_ = nullptr;
    uint64_t capacity_ = 0;
    uint64_t highWater_ = 0;
    int32_t state_ = 0;
};

// The stream over one memory_buffer it owns.
class memorystream : public std::iostream {
public:
    explicit memorystream(std::ios_base::openmode mode = std::ios_base::in | std::ios_base::out);
    memorystream(const memorystream&) = delete;
    memorystream& operator=(const memorystream&) = delete;

    std::string str() const { return buffer_.str(); }
    void str(const std::string& data) { buffer_.str(data); }
    memory_buffer* rdbuf() { return &buffer_; }

private:
    memory_buffer buffer_;
};

// A read-only stream buffer over a block the caller keeps alive and unchanged: reading runs from
// the block's first byte to its last and then gives end-of-file. It owns nothing; seeking is the
// base's (it fails), so a reader over it must read strictly in order.
class membuf : public std::streambuf {
public:
    membuf(const char* data, std::size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
    ~membuf() override = default;
};
