#include "document/document_store.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace {

std::mutex& storeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<DocumentStore>& registeredStore() {
    static std::shared_ptr<DocumentStore> store;
    return store;
}

}  // namespace

DocumentStore::~DocumentStore() = default;

std::string DocumentStore::lateReadFault(const std::shared_ptr<Frame>&, const std::string&) {
    return std::string();
}

std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) {
    const std::shared_ptr<DocumentStore> store = frame ? documentStore() : nullptr;
    return store ? store->lateReadFault(frame, path) : std::string();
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
    std::cout << line << std::endl;
    if (refusal)
        *refusal = line;
    return false;
}

bool readLate(const std::shared_ptr<Frame>& frame, const std::string& path, const char* what,
              const std::function<bool(const LateReadCheck& whole)>& read, std::string* refusal) {
    const LateReadCheck whole = [&] { return mayReadLate(frame, path, what, refusal); };
    return whole() && read(whole);
}

std::shared_ptr<DocumentStore> documentStore() {
    std::lock_guard<std::mutex> lock(storeMutex());
    return registeredStore();
}

std::shared_ptr<DocumentStore> setDocumentStore(std::shared_ptr<DocumentStore> store) {
    std::lock_guard<std::mutex> lock(storeMutex());
    std::swap(registeredStore(), store);
    return store;
}
