/*
 * Holds one root string behind a mutex and converts task paths against it: encoding makes a path
 * relative, decoding joins and normalises it, then tests it as text against the root.
 */
#include "exports/task_paths.h"

#include <mutex>

#include "foundation/utf8.h"

namespace task_paths {

namespace {

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& rootText() {
    static std::string root;
    return root;
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

}  // namespace

std::string networkDataRoot() {
    // The returned copy is made before the lock is released, so callers work on one root even if
    // another thread sets a new one.
    std::lock_guard<std::mutex> lock(rootMutex());
    return rootText();
}

void setNetworkDataRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex());
    rootText() = root;
}

std::string encodePath(const std::string& path) {
    const std::string root = networkDataRoot();
    if (root.empty() || path.empty())
        return path;
    return utf8::relativePath(path, root, 1);
}

bool decodePath(const std::string& text, std::string& resolved) {
    resolved.clear();
    const std::string root = networkDataRoot();
    if (root.empty() || text.empty()) {
        resolved = text;
        return true;
    }
    // absolutePath passes an absolute text through as it stands: normalise both sides so that
    // "/root/../etc" and "sub/../../x" are seen for what they name.
    const std::string base = withoutTrailingSlashes(utf8::fullPath(root));
    const std::string full = utf8::fullPath(utf8::absolutePath(text, root, 1));
    // The closing slash makes whole folder names match: root "/data" gives "/data/", which
    // "/data2/x" fails. Root "/" already ends in one.
    const std::string prefix = base == "/" ? base : base + "/";
    // The root folder itself is refused too.
    if (full.compare(0, prefix.size(), prefix) != 0 || full.size() == prefix.size())
        return false;
    resolved = full;
    return true;
}

}  // namespace task_paths
