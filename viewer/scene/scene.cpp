#include "viewer/scene/scene.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/utf8.h"
#include "viewer/datasets/dataset.h"
#include "viewer/datasets/dataset_oc3.h"
#include "viewer/datasets/dataset_registry.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/dataset_zip.h"

namespace viewer {
namespace {

// The file name after the last separator (backslashes count), without folders.
std::string fileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lowerExtension(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return ext;
}

}  // namespace

Scene::Scene() {
    // A site's datasets change through the site, which announces it here.
    connect(this, &Scene::siteModified, this, [this](Site*, int flags) {
        if (flags & 1)
            fileDatasets();
    });
}

Scene::~Scene() {
    sites_.clear();
    fileDatasets();
}

void Scene::fileDatasets() {
    // Sets, not lists: a playlist of thousands of datasets is filed in linear time.
    std::unordered_set<const Dataset*> listed;
    std::vector<std::weak_ptr<Dataset>> kept;
    for (const auto& site : sites_) {
        for (const auto& dataset : site->datasets()) {
            if (!listed.insert(dataset.get()).second)
                continue;
            DatasetRegistry::instance().add(dataset);
            kept.push_back(dataset);
        }
    }
    std::vector<std::shared_ptr<Dataset>> leaving;
    for (const auto& weak : filed_) {
        std::shared_ptr<Dataset> dataset = weak.lock();
        if (dataset && !listed.count(dataset.get()))
            leaving.push_back(std::move(dataset));
    }
    std::vector<const Dataset*> gone;
    for (const auto& dataset : leaving)
        gone.push_back(dataset.get());
    if (!gone.empty())
        DatasetRegistry::instance().remove(gone);
    filed_.swap(kept);
}

void Scene::setSites(const std::vector<std::shared_ptr<Site>>& sites) {
    sites_ = sites;
    for (const auto& site : sites_)
        site->setScene(this);
    fileDatasets();
}

std::shared_ptr<Site> Scene::currentSite() const {
    const std::shared_ptr<Site> current = current_.lock();
    if (current)
        for (const auto& site : sites_)
            if (site == current)
                return site;
    return sites_.empty() ? nullptr : sites_.front();
}

void Scene::setCurrentSite(const std::shared_ptr<Site>& site) {
    // Stored even when it is already the fallback first site: otherwise the reference stays empty
    // and the next site added takes its place.
    const bool changed = site != currentSite();
    current_ = site;
    if (changed)
        Q_EMIT workspaceModified(2);
}

size_t Scene::indexOfSite(const Site* site) const {
    for (size_t i = 0; i < sites_.size(); ++i)
        if (sites_[i].get() == site)
            return i;
    return sites_.size();
}

void Scene::nextSite() {
    if (sites_.empty())
        return;
    size_t i = indexOfSite(currentSite().get()) + 1;
    if (i >= sites_.size())
        i = 0;
    setCurrentSite(sites_[i]);
}

void Scene::previousSite() {
    if (sites_.empty())
        return;
    const size_t n = sites_.size();
    const size_t i = indexOfSite(currentSite().get());
    size_t previous = i == 0 ? n - 1 : i - 1;
    if (previous >= n)
        previous = 0;
    setCurrentSite(sites_[previous]);
}

std::shared_ptr<Site> Scene::addSite() {
    auto site = std::make_shared<Site>(this);
    sites_.push_back(site);
    if (current_.expired())
        setCurrentSite(site);
    Q_EMIT workspaceModified(1);
    return site;
}

void Scene::removeSite(const Site* site) {
    const size_t i = indexOfSite(site);
    if (i == sites_.size())
        return;
    sites_.erase(sites_.begin() + std::ptrdiff_t(i));
    fileDatasets();
    Q_EMIT workspaceModified(1);
}

void Scene::unloadAll() {
    sites_.clear();
    fileDatasets();
    Q_EMIT workspaceLoaded();
}

std::shared_ptr<Dataset> Scene::createDataset(const std::string& path, std::string* reason) const {
    const std::string ext = lowerExtension(path);
    std::shared_ptr<Dataset> dataset;
    if (ext == ".zip")
        dataset = std::make_shared<DatasetZIP>();
    else if (ext == ".oc3")
        dataset = std::make_shared<DatasetOC3>();
    else if (ext == ".tls")
        dataset = std::make_shared<DatasetTLS>();
    if (!dataset) {
        if (reason)
            *reason = "not a dataset file (.tls, .zip or .oc3)";
        return nullptr;
    }
    if (!dataset->load(path)) {
        if (reason)
            *reason = dataset->error();
        return nullptr;
    }
    return dataset;
}

bool Scene::addDatasets(const std::vector<std::string>& paths, std::shared_ptr<Site> site,
                        std::vector<std::string>* refusals) {
    std::vector<std::shared_ptr<Dataset>> created;
    for (const std::string& path : paths) {
        std::string reason;
        if (auto dataset = createDataset(path, &reason))
            created.push_back(dataset);
        else if (refusals)
            refusals->push_back(path + ": " + reason);
    }
    if (created.empty())
        return false;
    if (!site) {
        site = addSite();
        const std::string name = fileName(created.front()->path());
        site->setTitle(name.substr(0, name.rfind('.')));
    }
    for (const auto& dataset : created)
        site->addDataset(dataset);
    Q_EMIT workspaceModified(1);
    setCurrentSite(site);
    return true;
}

std::shared_ptr<Dataset> Scene::findDataset(const std::string& path) const {
    for (const auto& site : sites_)
        if (auto dataset = site->findDataset(path))
            return dataset;
    return nullptr;
}

}  // namespace viewer
