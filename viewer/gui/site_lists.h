// The playlist pane's two lists: the sites with their thumbnails, and the datasets of the current
// site with a visibility check box each. Both rebuild from the Scene on each of its signals, and
// reorder or move sites and datasets by drag and drop.
//
// Drops carry ids that mean something only to this process's lists, never addresses: a drop is
// taken only from a list of the same window, and each id is looked up among the live objects of
// the Scene, so a stale or foreign payload changes nothing.
#pragma once

#include <memory>
#include <vector>

#include <QIcon>
#include <QListWidget>
#include <QStyledItemDelegate>

class Dataset;

namespace viewer {

class Scene;
class Site;

// The drag payload's types.
constexpr const char* kSiteListMime = "application/x-siteptrlist";
constexpr const char* kDatasetListMime = "application/x-datasetptrlist";

// The id a list item stores for an object: the same for the object's life, never reused.
quint64 listId(const std::shared_ptr<Site>& site);
quint64 listId(const std::shared_ptr<Dataset>& dataset);

class ListSitesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
};

class ListSites : public QListWidget {
    Q_OBJECT
public:
    explicit ListSites(Scene& scene, QWidget* parent = nullptr);

    // Rebuilds the items from the playlist and re-selects the current site.
    void refresh();

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    // Datasets dropped on the site at row index move there; sites dropped before row index are
    // reordered. False, changing nothing, for any other payload or an id not in the Scene.
    bool dropMimeData(int index, const QMimeData* data, Qt::DropAction action) override;

public Q_SLOTS:
    void onSiteModified(viewer::Site* site, int flags);
    void onDatasetModified(Dataset* dataset, int flags);
    void onWorkspaceLoaded();
    void onWorkspaceModified(int flags);
    void onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);

protected:
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Scene& scene_;
    bool refreshing_ = false;
};

class ListDatasets : public QListWidget {
    Q_OBJECT
public:
    explicit ListDatasets(Scene& scene, QWidget* parent = nullptr);

    // Rebuilds the items from the current site's datasets; empty without a current site.
    void refresh();
    QSize sizeHint() const override { return QSize(200, 100); }

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    // The dropped datasets of the current site go before row index, the others keep their order.
    bool dropMimeData(int index, const QMimeData* data, Qt::DropAction action) override;

public Q_SLOTS:
    void onSiteModified(viewer::Site* site, int flags);
    void onDatasetModified(Dataset* dataset, int flags);
    void onWorkspaceLoaded();
    void onWorkspaceModified(int flags);
    void onItemChanged(QListWidgetItem* item);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Scene& scene_;
    bool refreshing_ = false;
    QIcon modelIcon_;
    QIcon pointCloudIcon_;
};

// True when a drag comes from a site or dataset list of the target's own window.
bool isOwnListDrag(const QDropEvent* event, const QWidget* target);

}  // namespace viewer
