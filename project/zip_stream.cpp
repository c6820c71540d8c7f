/*
 * Carries a zip archive's reads, writes and seeks to a C FILE, a standard stream or a POSIX
 * descriptor, reporting failure through return values. The FILE and descriptor forms own what they
 * open: they close it before opening another and on destruction. The standard stream form borrows
 * its stream and works on that stream's own position and state bits. Origins are checked before
 * they are turned into each library's own constants.
 */
#include "project/zip_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

ZipStream::~ZipStream() = default;

namespace {

// Has to come before any use of an origin as an index into a whence table or as an argument to
// seekDir.
bool validOrigin(int origin) {
    return origin >= 0 && origin <= 2;
}

// Any value but 0 and 1 gives the end, so callers rule out bad origins first.
std::ios_base::seekdir seekDir(int origin) {
    return origin == 0 ? std::ios_base::beg : origin == 1 ? std::ios_base::cur : std::ios_base::end;
}

}  // namespace

// ---------------------------------------------------------------- ZipStreamC

ZipStreamC::~ZipStreamC() {
    close();
}

bool ZipStreamC::open(const char* path, int accessMode) {
    // The old file is let go before the arguments are checked, so a failed open leaves the stream
    // without a file.
    close();
    static const char* const modes[] = {"rb", "wb", "ab"};
    if (!path || accessMode < 0 || accessMode > 2)
        return false;
    file_ = std::fopen(path, modes[accessMode]);
    return file_ != nullptr;
}

void ZipStreamC::close() {
    if (file_)
        std::fclose(file_);
    // Clearing the pointer lets close run again, as it does when the destructor follows an
    // explicit close.
    file_ = nullptr;
}

uint64_t ZipStreamC::read(void* buffer, uint64_t count) {
    // An item size of 1 makes fread's result a count of bytes, short at the end of the file or on
    // an error.
    return file_ ? std::fread(buffer, 1, count, file_) : 0;
}

uint64_t ZipStreamC::write(const void* bytes, uint64_t count) {
    return file_ ? std::fwrite(bytes, 1, count, file_) : 0;
}

int64_t ZipStreamC::tell() {
    return file_ ? ftello(file_) : -1;
}

bool ZipStreamC::seek(int64_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (!file_ || !validOrigin(origin))
        return false;
    return fseeko(file_, offset, whence[origin]) == 0;
}

// -------------------------------------------------------------- ZipStreamCpp

uint64_t ZipStreamCpp::read(void* buffer, uint64_t count) {
    // A larger count would turn negative in the cast to the signed streamsize.
    if (!in_ || count > uint64_t(std::numeric_limits<std::streamsize>::max()))
        return 0;
    in_->read(static_cast<char*>(buffer), std::streamsize(count));
    // When 10 bytes are asked for and 4 are left, the 4 are consumed but 0 is reported. Failbit
    // then stays set, and later reads give 0 until the stream is cleared.
    return (in_->rdstate() & (std::ios_base::failbit | std::ios_base::badbit)) ? 0 : count;
}

uint64_t ZipStreamCpp::write(const void* bytes, uint64_t count) {
    if (!out_ || count > uint64_t(std::numeric_limits<std::streamsize>::max()))
        return 0;
    out_->write(static_cast<const char*>(bytes), std::streamsize(count));
    return out_->good() ? count : 0;
}

int64_t ZipStreamCpp::tell() {
    if (in_)
        return int64_t(in_->tellg());
    if (out_)
        return int64_t(out_->tellp());
    return -1;
}

bool ZipStreamCpp::seek(int64_t offset, int origin) {
    if (!validOrigin(origin))
        return false;
    if (in_) {
        in_->seekg(offset, seekDir(origin));
        if (in_->good())
            return true;
    }
    if (out_) {
        out_->seekp(offset, seekDir(origin));
        if (out_->good())
            return true;
    }
    return false;
}

// ------------------------------------------------------------ ZipStreamWin32

ZipStreamWin32::~ZipStreamWin32() {
    close();
}

bool ZipStreamWin32::open(const char* path, int accessMode) {
    close();
    // Mode 2 has no O_CREAT, so a missing file fails to open instead of being made.
    static const int flags[] = {O_RDONLY, O_RDWR | O_CREAT | O_TRUNC, O_RDWR};
    if (!path || accessMode < 0 || accessMode > 2)
        return false;
    // Opened without waiting, so that a FIFO in place of the file cannot block; only a regular
    // file is kept, and then it is read and written blocking as usual.
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from passing to programs this process starts.
        fd = ::open(path, flags[accessMode] | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat status;
    const int mode = ::fcntl(fd, F_GETFL);
    // The check is made on the open descriptor, not the path, so it holds for the very file that
    // was opened. Only O_NONBLOCK is removed; the other flags stay as read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || mode < 0 ||
        ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // Set only after every check has passed; until then the descriptor is closed here by hand on
    // failure.
    fd_ = fd;
    return true;
}

// Takes the descriptor as it is, without the regular-file check or flag changes of open. It must
// not be the one already held, since that is closed first.
bool ZipStreamWin32::adopt(int fd) {
    close();
    fd_ = fd;
    return fd_ >= 0;
}

void ZipStreamWin32::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool ZipStreamWin32::sync() {
    if (fd_ < 0)
        return false;
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

// The kernel may move fewer bytes than asked (signals, large requests), so
// both directions loop until the count is met, the file ends or an error.
uint64_t ZipStreamWin32::read(void* buffer, uint64_t count) {
    if (fd_ < 0)
        return 0;
    uint64_t done = 0;
    while (done < count) {
        // At most 1 GiB is asked for at a time, so 2.5 GiB takes at least three calls.
        const size_t chunk = size_t(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file and a negative result an error. Both end the loop, and
        // the caller sees only a count lower than it asked for.
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    return done;
}

uint64_t ZipStreamWin32::write(const void* bytes, uint64_t count) {
    if (fd_ < 0)
        return 0;
    uint64_t done = 0;
    while (done < count) {
        const size_t chunk = size_t(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::write(fd_, static_cast<const char*>(bytes) + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // As in read, bytes already moved are still counted, so a failed write shows as a short
        // count.
        if (n <= 0)
            break;
        done += uint64_t(n);
    }
    return done;
}

int64_t ZipStreamWin32::tell() {
    if (fd_ < 0)
        return -1;
    // Moving by 0 from the current position changes nothing and returns where it is.
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos < 0 ? -1 : int64_t(pos);
}

bool ZipStreamWin32::seek(int64_t offset, int origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (fd_ < 0 || !validOrigin(origin))
        return false;
    // lseek returns the new position, so any result from 0 up is success, including one past the
    // end of the file.
    return ::lseek(fd_, off_t(offset), whence[origin]) >= 0;
}

// ----------------------------------------------------------------- factories

std::unique_ptr<ZipStream> newZipStreamWin32(const char* path, int accessMode) {
    auto stream = std::make_unique<ZipStreamWin32>();
    if (!stream->open(path, accessMode))
        return nullptr;
    return stream;
}

std::unique_ptr<ZipStream> newZipStreamC(const char* path, int accessMode) {
    auto stream = std::make_unique<ZipStreamC>();
    if (!stream->open(path, accessMode))
        return nullptr;
    return stream;
}

// Nothing is opened here, so a null pointer still yields a stream object, one that answers as a
// stream without its file.
std::unique_ptr<ZipStream> newZipStreamCpp(std::istream* in) {
    return std::make_unique<ZipStreamCpp>(in);
}

std::unique_ptr<ZipStream> newZipStreamCpp(std::ostream* out) {
    return std::make_unique<ZipStreamCpp>(out);
}
