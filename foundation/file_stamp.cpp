/*
 * Builds a stamp from one stat of the path and, for a regular file whose change time has no
 * nanosecond part, adds a hash of bytes read through a separate open. A failed read does not fail
 * the stamp; it shows only as digest 1. The hashing puts errno back as it was.
 */
#include "foundation/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

constexpr int64_t kWholeBytes = int64_t(1) << 20;
constexpr int64_t kEndBytes = int64_t(64) << 10;

// FNV-1a over the bytes read from fd at offset; false when they can't all be read.
bool digestRange(int fd, int64_t offset, int64_t count, uint64_t& hash, std::vector<char>& buffer) {
    while (count > 0) {
        const ssize_t read = ::pread(
            fd, buffer.data(), static_cast<size_t>(std::min<int64_t>(count, int64_t(buffer.size()))), offset);
        // Zero means the file ended before count bytes, as when it shrank after the stat, and
        // counts as a failure too.
        if (read <= 0)
            return false;
        for (ssize_t i = 0; i < read; ++i) {
            hash ^= static_cast<unsigned char>(buffer[static_cast<size_t>(i)]);
            hash *= 1099511628211ull;
        }
        offset += read;
        count -= read;
    }
    return true;
}

// The digest of the file's bytes; 1 when they can't be read, which matches no later read that
// can, and 0 is never given.
uint64_t digestOf(const std::string& path, int64_t size) {
    const int savedErrno = errno;
    uint64_t hash = 14695981039346656037ull;
    // Without O_NONBLOCK, opening a FIFO put at the path since the stat would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool ok = fd >= 0;
    if (ok) {
        std::vector<char> buffer(64 << 10);
        // Above 1 MiB the two 64 KiB ranges can't overlap, and a change between them leaves the
        // digest as it was.
        if (size <= kWholeBytes)
            ok = digestRange(fd, 0, size, hash, buffer);
        else
            ok = digestRange(fd, 0, kEndBytes, hash, buffer) &&
                 digestRange(fd, size - kEndBytes, kEndBytes, hash, buffer);
        ::close(fd);
    }
    errno = savedErrno;
    // 0 stands for no digest taken, so a hash that comes to 0 is given as 2.
    return !ok ? 1 : hash == 0 ? 2 : hash;
}

}  // namespace

const char* const kFolderInPlaceOfFile = "it is a folder, not a file";

bool isFolderAt(const std::string& path) {
    const int savedErrno = errno;
    struct stat status {};
    const bool folder = ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    errno = savedErrno;
    return folder;
}

bool fileStampOf(const std::string& path, FileStamp& stamp) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return false;
    stamp.device = uint64_t(status.st_dev);
    stamp.inode = uint64_t(status.st_ino);
    stamp.size = int64_t(status.st_size);
    stamp.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.digest = S_ISREG(status.st_mode) && status.st_mtim.tv_nsec == 0 ? digestOf(path, stamp.size) : 0;
    return true;
}
