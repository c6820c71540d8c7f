// The viewer's playlist: the list of sites, the current one, the datasets opened from files, the
// playlist file, and the Qt signals through which every change reaches the windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "viewer/datasets/dataset.h"
#include "viewer/scene/site.h"

namespace viewer {

// Lives on the GUI thread. The datasets of its sites are filed in the dataset registry for the
// pager's ".lod" loader while they are in the list, and taken out when they leave it.
//
// Change codes: workspaceModified 1 the site list changed, 2 another site became current;
// siteModified 1 datasets, 2 texts, 4 thumbnail; datasetModified(nullptr, 0) visibility in bulk.
class Scene : public QObject {
    Q_OBJECT
public:
    Scene();
    ~Scene() override;

    const std::vector<std::shared_ptr<Site>>& sites() const { return sites_; }
    // Replaces the whole list; the caller emits what fits (workspaceLoaded or workspaceModified).
    void setSites(const std::vector<std::shared_ptr<Site>>& sites);

    // The current site while it is in the list, else the first site, else null.
    std::shared_ptr<Site> currentSite() const;
    // Emits workspaceModified(2) when the site differs from currentSite(); any site may be passed.
    void setCurrentSite(const std::shared_ptr<Site>& site);
    // Along the list, wrapping at both ends; nothing on an empty list.
    void nextSite();
    void previousSite();
    // The first position of the site, or the number of sites.
    size_t indexOfSite(const Site* site) const;

    // Appends an empty site; makes it current when the current reference is empty or expired,
    // then emits workspaceModified(1).
    std::shared_ptr<Site> addSite();
    void removeSite(const Site* site);
    // Empties the list and emits workspaceLoaded.
    void unloadAll();

    // A dataset by the extension of the file name (".tls", ".zip", ".oc3", any case) opened from
    // path; null for another extension or a file that does not open.
    std::shared_ptr<Dataset> createDataset(const std::string& path) const;
    // Opens each path and adds the datasets that opened to site, or to a new site titled after the
    // first dataset's file name when site is null; then workspaceModified(1) and the site made
    // current. False, emitting nothing, when none opened.
    bool addDatasets(const std::vector<std::string>& paths, std::shared_ptr<Site> site);
    // Over the sites in order, each site's datasets in order, comparing stored paths exactly.
    std::shared_ptr<Dataset> findDataset(const std::string& path) const;

    // Writes the list as a ".3dv" playlist beside path under a temporary name and renames it over
    // path, so a failed write leaves the old file; emits workspaceSaved on success.
    bool savePlaylist(const std::string& path);
    // Reads a playlist; when at least one site could be built the list is replaced and
    // workspaceLoaded emitted. On false nothing changes and nothing is emitted. Each site's matrix
    // is recomputed from its first dataset, as when the site was built, so that the saved views
    // and tracks land on the data again.
    bool loadPlaylist(const std::string& path);

    // For the other parts of the program, which announce through the scene.
    void notifySiteModified(Site* site, int flags) { Q_EMIT siteModified(site, flags); }
    void notifyDatasetModified(Dataset* dataset, int flags) { Q_EMIT datasetModified(dataset, flags); }

Q_SIGNALS:
    void datasetModified(Dataset* dataset, int flags);
    void siteModified(viewer::Site* site, int flags);
    void workspaceLoaded();
    void workspaceSaved();
    void workspaceModified(int flags);

private:
    void fileDatasets();

    std::vector<std::shared_ptr<Site>> sites_;
    std::weak_ptr<Site> current_;
    // What this scene filed in the registry, to take out what left the list.
    std::vector<std::weak_ptr<Dataset>> filed_;
};

}  // namespace viewer
