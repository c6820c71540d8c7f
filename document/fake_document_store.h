// A document store for tests: records what it was asked and loads by setting the flags as the
// project readers do, creating the chunks a document lists.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/workspace.h"

// Each call is logged as the method name, a space and the object's path or key, such as "loadChunk
// 3", before succeed is tested, so failed calls are logged too. Flags are set directly, without
// the pool locking of real loaders.
class FakeDocumentStore : public DocumentStore {
public:
    bool loadDocument(const std::shared_ptr<Workspace>& workspace) override {
        calls.push_back("loadDocument " + workspace->path());
        if (!succeed)
            return false;
        // Keeps the workspace quiet while chunks are added; the former state is put back below, so
        // a block set by the caller survives.
        const bool blocked = workspace->blockSignals(true);
        for (const int32_t key : documentChunkKeys) {
            const auto chunk = workspace->addChunkWithKey(key);
            // Left unloaded, so the chunk's content still has to be asked for through loadChunk.
            chunk->setLoaded(false);
            chunk->setModified(false);
        }
        workspace->blockSignals(blocked);
        workspace->setLoaded(true);
        // Cleared after the chunks are added, so adding them cannot leave the document marked as
        // modified.
        workspace->setModified(false);
        return true;
    }
    bool saveDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback*) override {
        calls.push_back("saveDocument " + workspace->path());
        // The modified flag stays as it was, even on success; a test that needs it cleared must do
        // so itself.
        return succeed;
    }
    bool loadChunk(const std::shared_ptr<Chunk>& chunk) override {
        calls.push_back("loadChunk " + std::to_string(chunk->key()));
        if (!succeed)
            return false;
        chunk->setLoaded(true);
        chunk->setModified(false);
        return true;
    }
    bool saveChunk(const std::shared_ptr<Chunk>& chunk, ProgressCallback*) override {
        calls.push_back("saveChunk " + std::to_string(chunk->key()));
        return succeed;
    }
    bool loadFrame(const std::shared_ptr<Frame>& frame) override {
        calls.push_back("loadFrame " + std::to_string(frame->key()));
        if (!succeed)
            return false;
        frame->setLoaded(true);
        frame->setModified(false, 0);
        return true;
    }
    bool saveFrame(const std::shared_ptr<Frame>& frame, ProgressCallback*) override {
        calls.push_back("saveFrame " + std::to_string(frame->key()));
        return succeed;
    }

    // Result of every later call; set it to false to play a failing store.
    bool succeed = true;
    // Keys of the chunks that loadDocument creates, in this order.
    std::vector<int32_t> documentChunkKeys;
    std::vector<std::string> calls;
};

// Registers a fake store for a scope and puts the previous one back.
class ScopedFakeStore {
public:
    ScopedFakeStore() : previous_(setDocumentStore(store)) {}
    ~ScopedFakeStore() { setDocumentStore(previous_); }
    ScopedFakeStore(const ScopedFakeStore&) = delete;
    ScopedFakeStore& operator=(const ScopedFakeStore&) = delete;

    // Must stay declared before previous_: members are initialised in order of declaration, and
    // the constructor registers this store while it initialises previous_.
    const std::shared_ptr<FakeDocumentStore> store = std::make_shared<FakeDocumentStore>();

private:
    std::shared_ptr<DocumentStore> previous_;
};
