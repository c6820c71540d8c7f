// The store through which the document loads and saves its workspace, chunks and frames (the
// project layer's readers and writers of unpacked projects and archives), and the registered one.
#pragma once

#include <memory>

class Chunk;
class Frame;
class ProgressCallback;
class Workspace;

// The project layer, above the document, implements the store and registers it at start-up;
// tests register fakes. The document asks it to load only objects whose loaded flag is clear.
// Loaders read under the pool mutex of the object's address, test the loaded flag again after
// locking, and end by setting loaded and clearing modified; savers write only modified objects,
// report a modified object that is not loaded as a failure, and clear modified after writing.
class DocumentStore {
public:
    virtual ~DocumentStore();

    virtual bool loadDocument(const std::shared_ptr<Workspace>& workspace) = 0;
    virtual bool saveDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback* progress) = 0;
    virtual bool loadChunk(const std::shared_ptr<Chunk>& chunk) = 0;
    virtual bool saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback* progress) = 0;
    virtual bool loadFrame(const std::shared_ptr<Frame>& frame) = 0;
    virtual bool saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) = 0;
};

// The registered store (may be null); replacing it returns the previous one. Without a store,
// loading an unloaded object fails and saving succeeds only for objects that are not modified.
std::shared_ptr<DocumentStore> documentStore();
std::shared_ptr<DocumentStore> setDocumentStore(std::shared_ptr<DocumentStore> store);
