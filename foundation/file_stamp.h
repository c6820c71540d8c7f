// A file's identity and last change as the system reports them, to tell whether a file is still
// the one a program read or wrote: a file replaced through a renamed temporary file has another
// inode, and one written in place another size or change time.
#pragma once

#include <cstdint>
#include <string>

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // nanoseconds since the epoch
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file at path (links followed); false, with errno as the system left it, when
// it cannot be had.
bool fileStampOf(const std::string& path, FileStamp& stamp);
