// The playlist pane: the site list above the current site's datasets, the playlist file commands
// on a small toolbar, and the context menus that add, remove and edit sites and add, remove and
// convert datasets. Every change goes through the Scene, whose signals rebuild the lists.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDockWidget>

class Dataset;
class QAction;
class QMenu;
class QSplitter;
class QToolBar;

namespace viewer {

class Actions;
class ListDatasets;
class ListSites;
class Scene;
class Site;
class ViewerUi;

class WorkspacePane : public QDockWidget {
    Q_OBJECT

public:
    // actions may be null: the toolbar then stays empty.
    WorkspacePane(ViewerUi& ui, Scene& scene, Actions* actions, QWidget* parent = nullptr,
                  Qt::WindowFlags flags = {});

    // What Update Default View asks of the 3D view: a thumbnail and default view of the site it
    // shows, taken at its next frame.
    void setThumbnailRequest(std::function<void()> request) { thumbnailRequest_ = std::move(request); }
    // The playlist open in the window, which Convert refuses as its output by that name.
    std::function<QString()> openPlaylist;

    ListSites* siteList() const { return sites_; }
    ListDatasets* datasetList() const { return datasets_; }
    QToolBar* toolBar() const { return toolBar_; }

    // The menus the lists' context requests run, for the item at pos (viewport coordinates) or
    // empty space; the caller owns the menu.
    std::unique_ptr<QMenu> siteMenu(const QPoint& pos);
    std::unique_ptr<QMenu> datasetMenu(const QPoint& pos);

    void retranslateUi();

    QAction *actionSiteAdd, *actionSiteRemove, *actionSiteThumbnail, *actionSiteProperties, *actionDatasetAdd,
        *actionDatasetRemove, *actionDatasetConvert;

public Q_SLOTS:
    void onContextMenuSites(const QPoint& pos);
    void onContextMenuDatasets(const QPoint& pos);
    void onContextSiteAdd();
    void onContextSiteRemove();
    void onContextSiteCreateThumbnail();
    void onContextSiteProperties();
    void onContextDatasetAdd();
    void onContextDatasetRemove();
    void onContextDatasetConvert();

protected:
    void changeEvent(QEvent* event) override;

private:
    std::vector<std::shared_ptr<Dataset>> selectedDatasets() const;

    ViewerUi& ui_;
    Scene& scene_;
    ListSites* sites_;
    ListDatasets* datasets_;
    QSplitter* splitter_;
    QToolBar* toolBar_;
    // Set each time a menu opens; read by the actions that menu runs.
    std::shared_ptr<Site> contextSite_;
    std::shared_ptr<Dataset> contextDataset_;
    std::function<void()> thumbnailRequest_;
};

}  // namespace viewer
