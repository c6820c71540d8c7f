// A chunk that real-photo tests share within one ctest run, kept as a project archive.
//
// Under ctest the real-photo tests get the folder of a cache in the build tree in
// LUMAK_REAL_PHOTO_CHAIN_CACHE (emptied by a fixture before the first of them and after the last,
// so no run reuses a chunk of older code). A chunk is saved there once it is first built, and
// every later request of it gets a copy loaded from the archive. Without the variable (a test
// program run by hand) each request builds its own chunk in memory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "document/chunk.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"

namespace real_photo_chain {

// The cache folder of this run; empty when nothing is cached.
inline std::string cacheFolder() {
    const char* folder = std::getenv("LUMAK_REAL_PHOTO_CHAIN_CACHE");
    return folder ? folder : "";
}

// The cache's build lock, held while a chunk the cache lacks is built: a test that wants a chunk
// another test is building waits for its archive instead of building it a second time, so tests
// may run side by side. Re-entrant within the process, since a chunk's build may ask the cache for
// the chunk it starts from. Without the lock (no such file can be made) each builds its own.
class CacheBuildLock {
public:
    explicit CacheBuildLock(const std::string& folder) {
        if (depth()++ > 0)
            return;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        fd_ = ::open((std::filesystem::path(folder) / "build.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                     0644);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CacheBuildLock() {
        if (--depth() == 0 && fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    CacheBuildLock(const CacheBuildLock&) = delete;
    CacheBuildLock& operator=(const CacheBuildLock&) = delete;

private:
    static int& depth() {
        static int held = 0;
        return held;
    }
    int fd_ = -1;
};

// The only chunk of the archive, detached from the workspace it was read into, as a new chain
// chunk built in memory is.
inline void loadChunk(const std::filesystem::path& path, std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    testing::internal::CaptureStdout();
    const bool loaded = reader.load(path.string(), nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << path << ": " << reader.error() << "\n" << log;
    ASSERT_EQ(workspace->chunkCount(), 1u) << path;
    chunk = workspace->chunk(0);
    workspace->removeChunk(chunk->key());
}

// Writes the chunk as the archive. The writer replaces the path only once the archive is
// complete, so a test running beside this one reads either no archive or a whole one.
inline void saveChunk(const std::shared_ptr<Chunk>& chunk, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ProjectArchiveWriter writer;
    // The photos stay where they are, wherever the build folder is.
    writer.setAbsolutePaths(true);
    // Written once and read a few times within the run: speed over size.
    writer.setCompression(1);
    const bool saved = writer.save(workspace, path.string(), nullptr);
    std::string failures;
    for (const std::string& line : writer.failures())
        failures += line + "\n";
    ASSERT_TRUE(saved) << path << "\n" << failures;
    workspace->removeChunk(chunk->key());
}

// The chunk that build(chunk) makes in memory, shared by the tests of a run through the cache as
// the archive "<name>.lkz": built and saved when the cache does not hold it, then loaded from it,
// so that every test gets the same chunk whichever runs first. Without a cache, build's own chunk.
// Call under ASSERT_NO_FATAL_FAILURE.
template <class Build>
void cachedChunk(const std::string& name, Build build, std::shared_ptr<Chunk>& chunk) {
    const std::string folder = cacheFolder();
    if (folder.empty()) {
        ASSERT_NO_FATAL_FAILURE(build(chunk));
        return;
    }
    const std::filesystem::path path = std::filesystem::path(folder) / (name + ".lkz");
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        const CacheBuildLock lock(folder);
        if (!std::filesystem::is_regular_file(path, error)) {
            ASSERT_NO_FATAL_FAILURE(build(chunk));
            ASSERT_TRUE(chunk) << name;
            ASSERT_NO_FATAL_FAILURE(saveChunk(chunk, path));
        }
    }
    ASSERT_NO_FATAL_FAILURE(loadChunk(path, chunk));
}

}  // namespace real_photo_chain
