/*
 * Implements a stream buffer whose get and put areas both point into one heap block. Writes fill
 * the put area until it is full, then overflow calls grow; reads stop at the end of the get area
 * until underflow extends it over bytes written since. highWater_ may lag behind the write
 * position until a seek or an underflow raises it, which is why endOfData takes the larger of the
 * two. memorystream owns one such buffer and gives it to its iostream base.
 */
#include "document/products/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

// A mode with neither in nor out sets both ReadOnly and WriteOnly; str(data) then leaves the
// buffer empty.
memory_buffer::memory_buffer(std::ios_base::openmode mode) {
    if (!(mode & std::ios_base::in))
        state_ |= WriteOnly;
    if (!(mode & std::ios_base::out))
        state_ |= ReadOnly;
    if (mode & std::ios_base::app)
        state_ |= Append;
    if (mode & std::ios_base::ate)
        state_ |= AtEnd;
}

memory_buffer::~memory_buffer() {
    if (state_ & Owned)
        delete[] block_;
}

uint64_t memory_buffer::readPosition() const {
    return hasGetArea() ? static_cast<uint64_t>(gptr() - block_) : 0;
}

uint64_t memory_buffer::writePosition() const {
    return hasPutArea() ? static_cast<uint64_t>(pptr() - block_) : 0;
}

uint64_t memory_buffer::endOfData() const {
    return std::max(highWater_, writePosition());
}

// The get area always ends at the last recorded end of data; underflow extends it.
void memory_buffer::setReadPosition(uint64_t position) {
    const uint64_t end = std::max(highWater_, position);
    setg(block_, block_ + position, block_ + end);
}

// The put area always spans the whole block, so the base class writes until the block is full.
// Positions go through pointers, never through the 32-bit pbump.
void memory_buffer::setWritePosition(uint64_t position) {
    setp(block_ + position, block_ + capacity_);
}

// Capacity goes 0, 32, 64, 96, 144: the step is max(32, capacity / 2), so 96 grows by 48. Near the
// 64-bit limit the step is halved until the sum fits, and growth fails once it reaches 0.
bool memory_buffer::grow() {
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    uint64_t increment = std::max<uint64_t>(32, capacity_ / 2);
    while (increment != 0 && capacity_ > largest - increment)
        increment /= 2;
    if (increment == 0)
        return false;
    const uint64_t size = capacity_ + increment;
    char* block = new char[size];
    const bool first = block_ == nullptr;
    const bool hadGetArea = hasGetArea();
    // Both offsets must be taken before block_ changes, because they are measured from block_ to
    // pointers into the old block.
    const uint64_t read = readPosition();
    const uint64_t write = writePosition();
    if (!first)
        std::memcpy(block, block_, capacity_);
    if (state_ & Owned)
        delete[] block_;
    block_ = block;
    capacity_ = size;
    state_ |= Owned;
    // The first block gets an empty but non-null get area, so that underflow later sees an area it
    // can extend.
    if (first) {
        highWater_ = 0;
        setWritePosition(0);
        if (!(state_ & WriteOnly))
            setg(block_, block_, block_);
        return true;
    }
    setWritePosition(write);
    if (hadGetArea)
        setReadPosition(read);
    return true;
}

memory_buffer::int_type memory_buffer::overflow(int_type c) {
    if ((state_ & Append) && hasPutArea() && writePosition() < highWater_)
        setWritePosition(highWater_);
    // An eof argument carries no byte to store; it reports success without growing the block.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (hasPutArea() && pptr() < block_ + capacity_) {
        *pptr() = traits_type::to_char_type(c);
        // This also moves the start of the put area, which loses nothing since positions are
        // measured from block_.
        setWritePosition(writePosition() + 1);
        return c;
    }
    if (state_ & ReadOnly)
        return traits_type::eof();
    if (!grow())
        return traits_type::eof();
    *pptr() = traits_type::to_char_type(c);
    setWritePosition(writePosition() + 1);
    return c;
}

memory_buffer::int_type memory_buffer::underflow() {
    if (!hasGetArea())
        return traits_type::eof();
    const uint64_t read = readPosition();
    // Without a put area the write position counts as 0, so a read-only buffer ends at the size of
    // its data.
    const uint64_t end = endOfData();
    if (read >= end)
        return traits_type::eof();
    highWater_ = end;
    // The area still begins at block_, so bytes already read can be put back. After "xyz" is
    // written to a new stream, an area of 0 bytes becomes one of 3 with the read position still at
    // 0.
    setg(block_, block_ + read, block_ + end);
    return traits_type::to_int_type(*gptr());
}

memory_buffer::int_type memory_buffer::pbackfail(int_type c) {
    if (!hasGetArea() || gptr() == block_)
        return traits_type::eof();
    const bool isEof = traits_type::eq_int_type(c, traits_type::eof());
    // A different byte would overwrite the data, which a read-only buffer refuses; eof asks only
    // to step back.
    if (!isEof && !traits_type::eq_int_type(c, traits_type::to_int_type(gptr()[-1])) && (state_ & ReadOnly))
        return traits_type::eof();
    setg(eback(), gptr() - 1, egptr());
    if (isEof)
        return traits_type::not_eof(c);
    *gptr() = traits_type::to_char_type(c);
    return c;
}

memory_buffer::pos_type memory_buffer::seekTo(off_type offset, std::ios_base::seekdir way,
                                              std::ios_base::openmode which, bool allowNoArea) {
    const pos_type failed = pos_type(off_type(-1));
    // The end must be recorded before the write pointer moves back. With 10 bytes written, a seek
    // to 4 and 2 more bytes, the write position is 6 but the data still ends at 10.
    if (hasPutArea() && writePosition() > highWater_)
        highWater_ = writePosition();
    const bool in = (which & std::ios_base::in) && hasGetArea();
    const bool out = (which & std::ios_base::out) && hasPutArea();
    if (!in && !out) {
        // This lets tellp on a new stream give 0, as it asks for offset 0 from the current
        // position; seekpos passes false and fails instead.
        if (allowNoArea && offset == 0)
            return pos_type(off_type(0));
        return failed;
    }
    int64_t base = 0;
    if (way == std::ios_base::end) {
        base = static_cast<int64_t>(highWater_);
    } else if (way == std::ios_base::cur) {
        // The current position is ambiguous when both areas are asked for.
        if (in && (which & std::ios_base::out))
            return failed;
        base = static_cast<int64_t>(in ? readPosition() : writePosition());
    } else if (way != std::ios_base::beg) {
        return failed;
    }
    const int64_t target = base + static_cast<int64_t>(offset);
    // The end itself is a valid target: with 10 bytes, 10 succeeds and 11 fails. Both checks come
    // before any pointer moves.
    if (target < 0 || static_cast<uint64_t>(target) > highWater_)
        return failed;
    if (in) {
        setReadPosition(static_cast<uint64_t>(target));
        if (out)
            setWritePosition(static_cast<uint64_t>(target));
    } else {
        setWritePosition(static_cast<uint64_t>(target));
    }
    return pos_type(off_type(target));
}

memory_buffer::pos_type memory_buffer::seekoff(off_type offset, std::ios_base::seekdir way,
                                               std::ios_base::openmode which) {
    return seekTo(offset, way, which, true);
}

memory_buffer::pos_type memory_buffer::seekpos(pos_type position, std::ios_base::openmode which) {
    // -1 is what a failed tell returns, so it is refused before being taken for an offset.
    if (off_type(position) == off_type(-1))
        return pos_type(off_type(-1));
    return seekTo(off_type(position), std::ios_base::beg, which, false);
}

std::string memory_buffer::str() const {
    if (!(state_ & ReadOnly) && hasPutArea())
        return std::string(block_, static_cast<size_t>(endOfData()));
    // The whole block is the data here, since str(data) allocates exactly its size and a read-only
    // buffer does not grow.
    if (!(state_ & WriteOnly) && hasGetArea())
        return std::string(block_, static_cast<size_t>(capacity_));
    return std::string();
}

void memory_buffer::str(const std::string& data) {
    if (state_ & Owned)
        delete[] block_;
    // All pointers and sizes are reset before the early return, so empty data leaves no pointer to
    // the freed block.
    block_ = nullptr;
    capacity_ = 0;
    highWater_ = 0;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    state_ &= ~Owned;
    if (data.empty() || ((state_ & ReadOnly) && (state_ & WriteOnly)))
        return;
    block_ = new char[data.size()];
    std::memcpy(block_, data.data(), data.size());
    // There is no spare room, so writing past the end grows at once: 3 bytes become a capacity of
    // 35.
    capacity_ = highWater_ = data.size();
    state_ |= Owned;
    if (!(state_ & WriteOnly))
        setg(block_, block_, block_ + capacity_);
    if (!(state_ & ReadOnly))
        setWritePosition((state_ & AtEnd) ? capacity_ : 0);
}

// buffer_ is a member and is built after the iostream base, so the base starts with no buffer and
// receives it in the body. That call also clears the bad state a null buffer sets.
memorystream::memorystream(std::ios_base::openmode mode) : std::iostream(nullptr), buffer_(mode) {
    std::iostream::rdbuf(&buffer_);
}
