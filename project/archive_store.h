// The document store that opens and saves project archives (".lkz").
#pragma once

#include <memory>
#include <string>

#include "document/document_store.h"

// Paths whose extension, compared without regard to case, is ".lkx" belong to the unpacked
// project and go to the store given at construction (refused without one); every other path is
// an archive. An archive is read and written whole, so its chunks and frames are always loaded:
// their own loads and saves also go to the unpacked store, and fail without one.
class ProjectArchiveStore : public DocumentStore {
public:
    explicit ProjectArchiveStore(std::shared_ptr<DocumentStore> unpacked = nullptr);

    // Writer settings of later saves: a version that is not one of the five is ignored.
    void setVersion(const std::string& version);
    void setCompression(int level) { compression_ = level; }
    void setAbsolutePaths(bool absolute) { absolutePaths_ = absolute; }

    // Reads the archive at the workspace's path; the workspace changes only when it succeeds.
    bool loadDocument(const std::shared_ptr<Workspace>& workspace) override;
    // Writes the archive at the workspace's path and clears the modified flag on success.
    bool saveDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) override;
    bool loadChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) override;
    bool loadFrame(const std::shared_ptr<Frame>& frame) override;
    bool saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;
    // The unpacked store's answer: archives are read whole.
    std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) override;
    void forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path) override;
    void shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target) override;

private:
    std::shared_ptr<DocumentStore> unpacked_;
    std::string version_;
    int compression_ = 6;
    bool absolutePaths_ = false;
};

// True for a path the unpacked project handles (extension ".lkx" in any letter case).
bool isUnpackedProjectPath(const std::string& path);

// Registers a ProjectArchiveStore in front of the store registered so far (the unpacked project's)
// and returns it.
std::shared_ptr<ProjectArchiveStore> registerProjectArchiveStore();
