#include "foundation/startup/test_paths.h"

#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <system_error>

namespace lumak_test {

const char* programPath(const char* relative) {
    namespace fs = std::filesystem;
    static std::mutex mutex;
    // A list: its texts never move, so the pointers handed out stay valid.
    static std::list<std::string> resolved;
    const fs::path given(relative);
    std::string path = given.string();
    if (given.is_relative()) {
        std::error_code error;
        const fs::path program = fs::read_symlink("/proc/self/exe", error);
        if (!error)
            path = (program.parent_path() / given).lexically_normal().string();
    }
    // A trailing separator from a folder "." or "dir/" would double the one callers add.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& known : resolved)
        if (known == path)
            return known.c_str();
    resolved.push_back(path);
    return resolved.back().c_str();
}

}  // namespace lumak_test
