// The store through which the document loads and saves its workspace, chunks and frames (the
// project layer's readers and writers of unpacked projects and archives), and the registered one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Asked by a product of the frame before it reads its data file after the open: why the file
    // must not be taken in (another save replaced it since the document opened it); empty when
    // it may be read.
    virtual std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path);
    // Told when such a read failed on the file itself (it did not read, or is no file of its
    // kind): the document took nothing of it, so its later reads and the saves are not held to
    // the file as the document first met it.
    virtual void forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path);
    // Told when target takes copies of source's chunks, or the chunks themselves: the files they
    // name that target has not read yet are to be checked, by its late reads and saves, against
    // what source saw of them.
    virtual void shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target);
};

// The registered store's shareSnapshot; nothing without a store.
void shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target);

// The registered store's lateReadFault; empty without a store or a frame.
std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path);
// The registered store's forgetFailedRead; nothing without a store or a frame.
void forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path);
// Whether a product of the frame may read its file now; when not, prints "can't load <what>:
// <path>: <why>" (but under UnsaidReads) and keeps that line in refusal when given.
bool mayReadLate(const std::shared_ptr<Frame>& frame, const std::string& path, const char* what,
                 std::string* refusal = nullptr);

// Asked by a late read after it read the file and before it takes in what it read.
using LateReadCheck = std::function<bool()>;
// Every product's read of its file after the open: mayReadLate before the read and again, through
// the check read is given, after it, so that a file another save replaced while it was read is
// refused as one replaced before. read reads the file, asks the check before it marks the product
// loaded, and on a refusal leaves the product unread (and the line it printed in refusal).
bool readLate(const std::shared_ptr<Frame>& frame, const std::string& path, const char* what,
              const std::function<bool(const LateReadCheck& whole)>& read, std::string* refusal = nullptr);

// While one lives on this thread, a product's read of its file that fails (mayReadLate, a texture
// page's load) keeps its line for the caller (refusal, noteFileRefusal, the watches) without
// printing it: the caller names the file and the reason in a line of its own, so that one fault
// is said once. Scopes nest.
class UnsaidReads {
public:
    UnsaidReads();
    ~UnsaidReads();
    UnsaidReads(const UnsaidReads&) = delete;
    UnsaidReads& operator=(const UnsaidReads&) = delete;
    // Whether one lives on this thread.
    static bool active();
};

// Notes, on its thread while it lives, every late read (readLate) that failed, as the line that
// names its file and reason: a save that writes what it reads must not end without what did not
// read. Watches nest; each notes the failures from its start.
class LateReadWatch {
public:
    LateReadWatch();
    ~LateReadWatch();
    LateReadWatch(const LateReadWatch&) = delete;
    LateReadWatch& operator=(const LateReadWatch&) = delete;

    // "can't load <what>: <path>: <why>" (or the product's own line), first failure first.
    const std::vector<std::string>& failures() const { return failures_; }
    // Notes the line of the failed read of path for every watch of this thread.
    static void note(const std::string& path, const std::string& line);
    // A product's own line for a file it failed to read (noteFileRefusal), told after the read:
    // it takes the place of the line noted for that file.
    static void amend(const std::string& line);
    // Whether a watch lives on this thread.
    static bool active();

private:
    LateReadWatch* outer_;
    std::vector<std::string> paths_;  // the file of each failure
    std::vector<std::string> failures_;
};

// The registered store (may be null); replacing it returns the previous one. Without a store,
// loading an unloaded object fails and saving succeeds only for objects that are not modified.
std::shared_ptr<DocumentStore> documentStore();
std::shared_ptr<DocumentStore> setDocumentStore(std::shared_ptr<DocumentStore> store);
