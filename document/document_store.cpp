/*
 * Keeps the process-wide registered store and runs the late reads of frame products through it.
 * The free functions fetch the store under a mutex and forward to its methods, whose defaults do
 * nothing and so allow every read. readLate asks the store before a read and hands the same check
 * on for use after it. A failure is then spread to the watches of the calling thread, while
 * UnsaidReads only silences the printing. Watches and silent scopes are kept per thread, so
 * neither affects reads on another thread.
 */
#include "document/document_store.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <utility>

#include "document/photos/photo_load_watch.h"

namespace {

// Built on first call, so the registry can be used even while other static objects are still being
// set up.
std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DocumentStore>& registeredStore() {
    static std::shared_ptr<DocumentStore> store;
    return store;
}

// Head of a linked stack of this thread's watches, chained through outer_.
thread_local LateReadWatch* innermostWatch = nullptr;
thread_local int unsaidReadScopes = 0;

}  // namespace

UnsaidReads::UnsaidReads() {
    ++unsaidReadScopes;
}

UnsaidReads::~UnsaidReads() {
    --unsaidReadScopes;
}

bool UnsaidReads::active() {
    return unsaidReadScopes > 0;
}

LateReadWatch::LateReadWatch() : outer_(innermostWatch) {
    innermostWatch = this;
}

LateReadWatch::~LateReadWatch() {
    // Puts back the watch found at construction, so watches must end in the reverse order of their
    // start.
    innermostWatch = outer_;
}

void LateReadWatch::note(const std::string& path, const std::string& line) {
    // Each watch checks for duplicates by itself: a path the outer watch already holds keeps its
    // first line there, yet is still added to an inner watch started later.
    for (LateReadWatch* watch = innermostWatch; watch; watch = watch->outer_)
        if (std::find(watch->paths_.begin(), watch->paths_.end(), path) == watch->paths_.end()) {
            watch->paths_.push_back(path);
            watch->failures_.push_back(line);
        }
}

void LateReadWatch::amend(const std::string& line) {
    for (LateReadWatch* watch = innermostWatch; watch; watch = watch->outer_)
        for (size_t i = 0; i < watch->paths_.size(); ++i)
            if (!watch->paths_[i].empty() && line.find(watch->paths_[i]) != std::string::npos)
                watch->failures_[i] = line;
}

bool LateReadWatch::active() {
    return innermostWatch != nullptr;
}

DocumentStore::~DocumentStore() = default;

std::string DocumentStore::lateReadFault(const std::shared_ptr<Frame>&, const std::string&) {
    return std::string();
}

std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) {
    // Without a frame the store is not even fetched, and the empty answer means the read may go
    // on.
    const std::shared_ptr<DocumentStore> store = frame ? documentStore() : nullptr;
    return store ? store->lateReadFault(frame, path) : std::string();
}

void DocumentStore::forgetFailedRead(const std::shared_ptr<Frame>&, const std::string&) {}

void forgetFailedRead(const std::shared_ptr<Frame>& frame, const std::string& path) {
    if (const std::shared_ptr<DocumentStore> store = frame ? documentStore() : nullptr)
        store->forgetFailedRead(frame, path);
}

void DocumentStore::shareSnapshot(const Workspace&, const std::shared_ptr<Workspace>&) {}

void shareSnapshot(const Workspace& source, const std::shared_ptr<Workspace>& target) {
    if (const std::shared_ptr<DocumentStore> store = target ? documentStore() : nullptr)
        store->shareSnapshot(source, target);
}

bool mayReadLate(const std::shared_ptr<Frame>& frame, const std::string& path, const char* what,
                 std::string* refusal) {
    const std::string why = lateReadFault(frame, path);
    if (why.empty())
        return true;
    const std::string line = std::string("can't load ") + what + ": " + path + ": " + why;
    if (!UnsaidReads::active())
        std::cout << line << std::endl;
    if (refusal)
        *refusal = line;
    return false;
}

bool readLate(const std::shared_ptr<Frame>& frame, const std::string& path, const char* what,
              const std::function<bool(const LateReadCheck& whole)>& read, std::string* refusal) {
    if (!LateReadWatch::active()) {
        const LateReadCheck whole = [&] { return mayReadLate(frame, path, what, refusal); };
        // With no watch, refusal goes straight to the check, which may run twice: here, and again
        // inside read.
        return whole() && read(whole);
    }
    // The line a failed read noted for its file is the one the watches get; the thread's own
    // noted refusal is left as it would be without them.
    std::string refused;
    const LateReadCheck whole = [&] { return mayReadLate(frame, path, what, &refused); };
    // Set aside so that what is taken after the read was noted by this read and not by an earlier
    // one.
    const std::string earlier = takeFileRefusal();
    const bool ok = whole() && read(whole);
    const std::string noted = takeFileRefusal();
    noteFileRefusal(earlier.empty() ? noted : earlier);
    // The caller's string is touched only when the store refused; other failures leave it as it
    // was.
    if (refusal && !refused.empty())
        *refusal = refused;
    // The store's refusal comes first, then the line the read noted, then a general one: "mesh"
    // and "m.ply" give "can't load mesh: m.ply: the file cannot be read".
    if (!ok)
        LateReadWatch::note(path, !refused.empty() ? refused
                                  : !noted.empty() ? noted
                                                   : std::string("can't load ") + what + ": " + path +
                                                         ": the file cannot be read");
    return ok;
}

std::shared_ptr<DocumentStore> documentStore() {
    std::lock_guard<std::mutex> lock(storeMutex());
    return registeredStore();
}

std::shared_ptr<DocumentStore> setDocumentStore(std::shared_ptr<DocumentStore> store) {
    std::lock_guard<std::mutex> lock(storeMutex());
    std::swap(registeredStore(), store);
    // The swap left the previous store in the parameter, so the registry never destroys it under
    // the lock.
    return store;
}
