// A file's identity and last change as the system reports them, to tell whether a file is still
// the one a program read or wrote: a file replaced through a renamed temporary file has another
// inode, and one written in place another size or change time. Where the file system keeps times
// in whole seconds (ext2 with small inodes, FAT, exFAT, some network mounts), a file replaced in
// the same second by one of the same size under an inode used again would look the same, so
// there the stamp also holds a digest of the file's bytes: all of them up to 1 MiB, else the first
// and the last 64 KiB (the end of an archive holds the checksums of all its members).
#pragma once

#include <cstdint>
#include <string>

struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // nanoseconds since the epoch
    uint64_t digest = 0;     // of the bytes, where the change time is a whole second; else 0
    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs && digest == other.digest;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// What a reader says of a file whose path names a folder: no reason of a file's (it can't be read,
// it was saved again) fits it.
extern const char* const kFolderInPlaceOfFile;  // "it is a folder, not a file"
// Whether a folder stands at path (links followed); errno is kept.
bool isFolderAt(const std::string& path);

// The stamp of the file at path (links followed); false, with errno as the system left it, when
// it cannot be had. The digest is taken of a regular file whose change time is a whole second.
bool fileStampOf(const std::string& path, FileStamp& stamp);
