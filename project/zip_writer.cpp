/*
 * Turns ordinary stream output into the data of zip entries. Bytes gather in the buffer's put area
 * and move to the archive when it fills, on a flush, before the next entry and at close. The
 * writer owns the file stream and the archive, while the buffer only borrows a pointer to the
 * archive, set by start and removed by close. Failures collect in the stream's state bits, which
 * stay set until the next start clears them.
 */
#include "project/zip_writer.h"

#include <algorithm>
#include <cstring>

#include "project/zip_archive.h"
#include "project/zip_stream.h"

namespace {

constexpr int kMethodStored = 0;
constexpr int kMethodDeflate = 8;

}  // namespace

// ---------------------------------------------------------- ZipWriter_buffer

ZipWriter_buffer::ZipWriter_buffer() {
    setp(buffer_, buffer_ + kDataSize);
}

bool ZipWriter_buffer::flushPending() {
    const uint64_t count = uint64_t(pptr() - pbase());
    // Resetting first means bytes the archive refuses are dropped, not retried. The data itself
    // stays in place for the call below.
    setp(buffer_, buffer_ + kDataSize);
    if (count == 0)
        return true;
    return archive_ && archive_->writeData(buffer_, count) == count;
}

ZipWriter_buffer::int_type ZipWriter_buffer::overflow(int_type c) {
    // After a successful flush the put area is empty, so the one character always fits.
    if (!flushPending())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

// Large blocks go straight to the archive instead of through the put area.
std::streamsize ZipWriter_buffer::xsputn(const char* bytes, std::streamsize count) {
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), bytes, size_t(count));
        pbump(int(count));
        return count;
    }
    // Pending bytes must reach the archive first, or the large block would overtake them. A short
    // count makes ostream::write set badbit.
    if (!flushPending() || !archive_)
        return 0;
    return std::streamsize(archive_->writeData(bytes, uint64_t(count)));
}

int ZipWriter_buffer::sync() {
    return flushPending() ? 0 : -1;
}

// ----------------------------------------------------------------- ZipWriter

ZipWriter::ZipWriter() : std::ostream(nullptr) {
    // The base is built before buffer_, so it starts with no buffer and badbit set. Attaching one
    // here also clears that state.
    rdbuf(&buffer_);
}

ZipWriter::~ZipWriter() {
    close();
}

bool ZipWriter::open(const std::string& path) {
    auto stream = std::make_unique<ZipStreamWin32>();
    const bool opened = stream->open(path.c_str(), 1);
    return start(std::move(stream), opened);
}

bool ZipWriter::open(int fd) {
    auto stream = std::make_unique<ZipStreamWin32>();
    const bool opened = stream->adopt(fd);
    return start(std::move(stream), opened);
}

bool ZipWriter::start(std::unique_ptr<ZipStreamWin32> stream, bool opened) {
    close();
    clear();
    auto archive = std::make_unique<ZipArchive>();
    // The archive is opened on the raw pointer, which stays valid when ownership moves to stream_
    // below.
    if (!opened || !archive->openForWrite(stream.get())) {
        setstate(std::ios::badbit);
        return false;
    }
    stream_ = std::move(stream);
    archive_ = std::move(archive);
    buffer_.setArchive(archive_.get());
    return true;
}

bool ZipWriter::beginEntry(const std::string& name, bool compress) {
    if (!archive_ || !good()) {
        setstate(std::ios::badbit);
        return false;
    }
    // Whatever is pending belongs to the previous entry, so it has to leave before the archive
    // starts a new one.
    if (!buffer_.flushPending())
        setstate(std::ios::badbit);
    const bool deflate = compress && level_ != 0;
    if (!good() ||
        !archive_->beginEntry(name.c_str(), deflate ? kMethodDeflate : kMethodStored, deflate ? level_ : 0)) {
        setstate(std::ios::badbit);
        return false;
    }
    entryOpen_ = true;
    return true;
}

bool ZipWriter::writeString(const std::string& bytes) {
    if (!entryOpen_)
        setstate(std::ios::badbit);
    if (!good())
        return false;
    write(bytes.data(), std::streamsize(bytes.size()));
    return good();
}

void ZipWriter::setComment(const std::string& comment) {
    if (archive_)
        archive_->setComment(comment);
}

bool ZipWriter::close() {
    if (!archive_)
        return false;
    bool ok = good() && buffer_.flushPending();
    // The calls stand to the left of && so that finish and sync still run after an earlier
    // failure.
    ok = archive_->finish() && ok;
    ok = stream_->sync() && ok;
    stream_->close();
    // Teardown goes from user to used: the buffer lets go of the archive, then the archive goes
    // before the stream it was opened on.
    buffer_.setArchive(nullptr);
    archive_.reset();
    stream_.reset();
    entryOpen_ = false;
    if (!ok)
        setstate(std::ios::badbit);
    return ok;
}
