#include "document/document_store.h"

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

std::shared_ptr<DocumentStore> documentStore() {
    std::lock_guard<std::mutex> lock(storeMutex());
    return registeredStore();
}

std::shared_ptr<DocumentStore> setDocumentStore(std::shared_ptr<DocumentStore> store) {
    std::lock_guard<std::mutex> lock(storeMutex());
    std::swap(registeredStore(), store);
    return store;
}
