// The viewer's playlist: the list of sites, the current one, the datasets opened from files, the
// playlist file, and the Qt signals through which every change reaches the windows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "foundation/file_stamp.h"
#include "viewer/datasets/dataset.h"
#include "viewer/scene/site.h"

namespace viewer {

// The datasets a playlist may list, far beyond a presentation's tens: past it a playlist is
// refused before any file is opened.
constexpr size_t kMaxPlaylistDatasets = 10000;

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
    // path; null for another extension or a file that does not open, with the reason in words
    // when reason is given.
    std::shared_ptr<Dataset> createDataset(const std::string& path, std::string* reason = nullptr) const;
    // Opens each path and adds the datasets that opened to site, or to a new site titled after the
    // first dataset's file name when site is null; then workspaceModified(1) and the site made
    // current. False, emitting nothing, when none opened. Each path that did not open adds the
    // line "<path>: <reason>" to refusals when given.
    bool addDatasets(const std::vector<std::string>& paths, std::shared_ptr<Site> site,
                     std::vector<std::string>* refusals = nullptr);
    // Over the sites in order, each site's datasets in order, comparing stored paths exactly.
    std::shared_ptr<Dataset> findDataset(const std::string& path) const;

    // Writes the list as a ".3dv" playlist beside path under a temporary name and renames it over
    // path, so a failed write leaves the old file; emits workspaceSaved on success. On failure the
    // reason, when asked for, is "<path>: <the system's reason>" ("Permission denied", ...). A
    // save over the playlist this scene last read or wrote is refused when the file changed since
    // (another window saved it): "<path>: it was saved by someone else since this window read it".
    bool savePlaylist(const std::string& path, std::string* reason = nullptr);
    // Reads a playlist; when at least one site could be built the list is replaced and
    // workspaceLoaded emitted. On false nothing changes and nothing is emitted. Each site's matrix
    // is recomputed from its first dataset, as when the site was built, so that the saved views
    // and tracks land on the data again.
    //
    // A file listed many times is opened once (once per visibility) and its dataset shared by the
    // entries; an entry repeating a dataset its site shows already is dropped. A playlist listing
    // more than kMaxPlaylistDatasets datasets, or whose datasets all fail to open, is refused.
    // Each dataset that did not open, once per file, and the reason of a refused playlist add the
    // line "<file>: <reason>" to refusals when given (and are printed on standard output).
    bool loadPlaylist(const std::string& path, std::vector<std::string>* refusals = nullptr);

    // For the other parts of the program, which announce through the scene.
    void notifySiteModified(Site* site, int flags) { Q_EMIT siteModified(site, flags); }
    void notifyWorkspaceModified(int flags) { Q_EMIT workspaceModified(flags); }
    void notifyDatasetModified(Dataset* dataset, int flags) { Q_EMIT datasetModified(dataset, flags); }

Q_SIGNALS:
    void datasetModified(Dataset* dataset, int flags);
    void siteModified(viewer::Site* site, int flags);
    void workspaceLoaded();
    void workspaceSaved();
    void workspaceModified(int flags);

private:
    void fileDatasets();
    bool readPlaylist(const std::string& path, std::vector<std::string>& refusals);

    std::vector<std::shared_ptr<Site>> sites_;
    std::weak_ptr<Site> current_;
    // What this scene filed in the registry, to take out what left the list.
    std::vector<std::weak_ptr<Dataset>> filed_;
    // The playlist last read or written (full path) and its stamp then.
    std::string seenPath_;
    FileStamp seenStamp_;
};

}  // namespace viewer
