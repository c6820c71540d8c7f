#include "project/archive_store.h"

#include <cctype>
#include <iostream>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_values.h"
#include "project/archive_writer.h"

bool isUnpackedProjectPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".lkx";
}

ProjectArchiveStore::ProjectArchiveStore(std::shared_ptr<DocumentStore> unpacked)
    : unpacked_(std::move(unpacked)), version_(kCurrentProjectVersion) {}

void ProjectArchiveStore::setVersion(const std::string& version) {
    if (isKnownProjectVersion(version))
        version_ = version;
}

bool ProjectArchiveStore::loadDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!workspace)
        return false;
    const std::string path = workspace->path();
    if (isUnpackedProjectPath(path))
        return unpacked_ && unpacked_->loadDocument(workspace);
    ProjectArchiveReader reader(workspace);
    return reader.load(path, nullptr);
}

bool ProjectArchiveStore::saveDocument(const std::shared_ptr<Workspace>& workspace,
                                       ProgressCallback* progress) {
    if (!workspace)
        return false;
    const std::string path = workspace->path();
    if (isUnpackedProjectPath(path))
        return unpacked_ && unpacked_->saveDocument(workspace, progress);
    ProjectArchiveWriter writer;
    writer.setVersion(version_);
    writer.setCompression(compression_);
    writer.setAbsolutePaths(absolutePaths_);
    if (!writer.save(workspace, path, progress)) {
        if (!writer.refusal().empty())
            std::cout << "can't save project: " << writer.refusal() << std::endl;
        return false;
    }
    workspace->setModified(false);
    return true;
}

bool ProjectArchiveStore::loadChunk(const std::shared_ptr<Chunk>& chunk) {
    return unpacked_ && unpacked_->loadChunk(chunk);
}

bool ProjectArchiveStore::saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) {
    return unpacked_ && unpacked_->saveChunk(chunk, progress);
}

bool ProjectArchiveStore::loadFrame(const std::shared_ptr<Frame>& frame) {
    return unpacked_ && unpacked_->loadFrame(frame);
}

bool ProjectArchiveStore::saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    return unpacked_ && unpacked_->saveFrame(frame, progress);
}

std::string ProjectArchiveStore::lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) {
    return unpacked_ ? unpacked_->lateReadFault(frame, path) : std::string();
}

void ProjectArchiveStore::forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path) {
    if (unpacked_)
        unpacked_->forgetFailedRead(frame, path);
}

void ProjectArchiveStore::shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target) {
    if (unpacked_)
        unpacked_->shareSnapshot(source, target);
}

std::shared_ptr<ProjectArchiveStore> registerProjectArchiveStore() {
    auto store = std::make_shared<ProjectArchiveStore>(documentStore());
    setDocumentStore(store);
    return store;
}
