/*
 * Files weak pointers in a multimap by path, so several datasets can share an id and a lookup
 * walks the range of equal keys. Ended datasets are not announced here: add and remove erase
 * expired entries they pass, while find and ids just step over them.
 */
#include "viewer/datasets/dataset_registry.h"

#include <unordered_set>

#include "viewer/datasets/dataset.h"

DatasetRegistry& DatasetRegistry::instance() {
    static DatasetRegistry registry;
    return registry;
}

void DatasetRegistry::add(const std::shared_ptr<Dataset>& dataset) {
    if (!dataset)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto range = datasets_.equal_range(dataset->path());
    for (auto it = range.first; it != range.second;) {
        const std::shared_ptr<Dataset> held = it->second.lock();
        // Already filed, so nothing is added.
        if (held == dataset)
            return;
        it = held ? std::next(it) : datasets_.erase(it);
    }
    // An equal key goes in behind the existing ones, which is what lets find return the earliest
    // added first.
    datasets_.emplace(dataset->path(), dataset);
}

void DatasetRegistry::remove(const Dataset* dataset) {
    // Takes no lock here: the overload locks the mutex, which is not recursive.
    remove(std::vector<const Dataset*>{dataset});
}

void DatasetRegistry::remove(const std::vector<const Dataset*>& datasets) {
    const std::unordered_set<const Dataset*> leaving(datasets.begin(), datasets.end());
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = datasets_.begin(); it != datasets_.end();) {
        // An expired entry goes too: its dataset has ended.
        const std::shared_ptr<Dataset> held = it->second.lock();
        it = !held || leaving.count(held.get()) ? datasets_.erase(it) : std::next(it);
    }
}

std::shared_ptr<Dataset> DatasetRegistry::find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto range = datasets_.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) {
        if (std::shared_ptr<Dataset> held = it->second.lock())
            return held;
    }
    return nullptr;
}

std::vector<std::string> DatasetRegistry::ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    // Equal ids are neighbours in the map, so comparing with the last one written is enough to
    // drop repeats.
    for (const auto& [id, dataset] : datasets_)
        if (!dataset.expired() && (result.empty() || result.back() != id))
            result.push_back(id);
    return result;
}
