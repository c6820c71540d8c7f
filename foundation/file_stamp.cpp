#include "foundation/file_stamp.h"

#include <sys/stat.h>

bool fileStampOf(const std::string& path, FileStamp& stamp) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return false;
    stamp.device = uint64_t(status.st_dev);
    stamp.inode = uint64_t(status.st_ino);
    stamp.size = int64_t(status.st_size);
    stamp.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}
