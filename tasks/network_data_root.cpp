/*
 * Keeps one process-wide root folder behind a mutex and converts job paths to and from a form
 * relative to it. Decoding makes a path absolute, tests it first by its text and then with links
 * resolved, and hands it out only when both tests pass. Refusals and notes wait in per-thread
 * strings, so they must be taken on the thread that ran the task.
 */
#include "tasks/network_data_root.h"

#include <filesystem>
#include <iostream>
#include <mutex>

#include "foundation/utf8.h"

namespace {

std::mutex& rootMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reference may be used only while rootMutex() is held; networkDataRoot() copies the text
// before its lock is released.
std::string& rootText() {
    static std::string root;
    return root;
}

std::filesystem::path lexicalFull(const std::string& path) {
    return std::filesystem::path(utf8::fullPath(path)).lexically_normal();
}

}  // namespace

std::string networkDataRoot() {
    std::lock_guard<std::mutex> lock(rootMutex());
    return rootText();
}

void setNetworkDataRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(rootMutex());
    rootText() = root;
}

namespace network_paths {

bool isInsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty())
        return false;
    const std::filesystem::path p = lexicalFull(path);
    std::filesystem::path f = lexicalFull(folder);
    // "/data/" and "/data" name the same folder; a trailing separator leaves an empty last part.
    if (!f.has_filename() && f.has_parent_path() && f != f.root_path())
        f = f.parent_path();
    // Comparing whole components rather than characters keeps "/data2/b.xml" out of "/data": the
    // parts "data2" and "data" differ, although one text begins with the other.
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty())
            continue;
        if (pi == p.end() || *pi != *fi)
            return false;
    }
    return true;
}

bool resolvesInsideFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty())
        return false;
    std::error_code error;
    // Resolves the part that exists and appends the rest, so an output file not yet written can be
    // tested too. A path that cannot be resolved counts as outside.
    const std::filesystem::path p = std::filesystem::weakly_canonical(lexicalFull(path), error);
    if (error)
        return false;
    const std::filesystem::path f = std::filesystem::weakly_canonical(lexicalFull(folder), error);
    if (error)
        return false;
    // Both sides are resolved by now, so a root that is itself reached through a link still
    // matches the paths below it.
    return isInsideFolder(p.string(), f.string());
}

bool findLinkLeavingRoot(const std::string& folder, const std::string& root, std::string& linkPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::recursive_directory_iterator it(fs::u8path(folder), fs::directory_options::skip_permission_denied,
                                        error);
    if (error)
        return false;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            return false;
        // Links are not followed by the walk; each is judged by where it leads.
        if (it->is_symlink(error) && !resolvesInsideFolder(it->path().u8string(), root)) {
            linkPath = it->path().u8string();
            return true;
        }
    }
    return false;
}

std::string encodeJobPath(const std::string& path) {
    const std::string root = networkDataRoot();
    if (path.empty() || root.empty())
        return path;
    return utf8::relativePath(path, root, 1);
}

namespace {

std::string& lastRefusal() {
    thread_local std::string line;
    return line;
}

bool refuse(const std::string& text) {
    lastRefusal() = "path outside the network data root: " + text;
    std::cout << lastRefusal() << std::endl;
    return false;
}

}  // namespace

std::string& sameOnEveryNodeLine() {
    thread_local std::string line;
    return line;
}

void noteSameOnEveryNode(const std::string& line) {
    sameOnEveryNodeLine() = line;
}

std::string takeSameOnEveryNode() {
    std::string line;
    // Swapping with an empty local reads and clears the note in one step, so a later job on this
    // thread cannot pick it up again.
    line.swap(sameOnEveryNodeLine());
    return line;
}

std::string takePathRefusal() {
    std::string line;
    line.swap(lastRefusal());
    return line;
}

bool decodeJobPath(const std::string& stored, std::string& path) {
    if (stored.empty()) {
        path.clear();
        return true;
    }
    const std::string root = networkDataRoot();
    const std::string resolved = utf8::absolutePath(stored, root, 1);
    // With root "/net/root", "../etc/passwd" becomes "/net/etc/passwd" and fails the lexical test,
    // which needs no file-system access; the second test catches links. The caller's path is still
    // untouched when refused.
    if (!root.empty() && (!isInsideFolder(resolved, root) || !resolvesInsideFolder(resolved, root)))
        return refuse(stored);
    path = resolved;
    return true;
}

bool confineJobPath(const std::string& given, std::string& path) {
    const std::string root = networkDataRoot();
    if (root.empty()) {
        path = given;
        return true;
    }
    return decodeJobPath(given, path);
}

}  // namespace network_paths
