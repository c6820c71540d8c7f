// The open datasets by id (their full path), for the ".lod" loader on the pager's threads while
// the user interface adds and removes sites on its own thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Dataset;

// Holds weak pointers only: a dataset ends with its last owner, and a lookup that finds it keeps
// it alive until the caller lets go. Every operation may be called from any thread.
class DatasetRegistry {
public:
    static DatasetRegistry& instance();

    // Files the dataset under its path; a dataset registered twice is filed once.
    void add(const std::shared_ptr<Dataset>& dataset);
    // Forgets the dataset; loads already running keep it until they finish.
    void remove(const Dataset* dataset);
    // Forgets them all in one pass over the registry (a playlist replaced by another).
    void remove(const std::vector<const Dataset*>& datasets);
    // The first live dataset filed under the id, in the order they were added; null when none.
    std::shared_ptr<Dataset> find(const std::string& id);
    // The ids of the live datasets, each once, in id order.
    std::vector<std::string> ids();

private:
    std::mutex mutex_;
    std::multimap<std::string, std::weak_ptr<Dataset>> datasets_;
};
