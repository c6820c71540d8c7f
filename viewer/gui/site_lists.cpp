/*
 * Shows the scene's playlist of sites and the current site's datasets in two list widgets, and
 * lets drag and drop rearrange them. Rows and drag payloads carry numeric ids instead of pointers;
 * two process-wide tables turn an id back into an object, or into null once it has died. User
 * actions go to the Scene or its objects, and the Scene's signals then make both lists rebuild
 * themselves from scratch. A refreshing_ flag in each list keeps such a rebuild from being taken
 * for user input.
 */
#include "viewer/gui/site_lists.h"

#include <algorithm>
#include <map>

#include <QDataStream>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QPixmap>

#include "viewer/datasets/dataset.h"
#include "viewer/scene/scene.h"

namespace viewer {
namespace {

// Ids of live objects, by address while the object lives: an address reused by a new object gets
// a new id, since the old object's weak reference has expired or points elsewhere.
template <class T>
class IdTable {
public:
    // Returns the object's existing id, or issues the next one when the address is new or its weak
    // reference no longer leads to this same object.
    quint64 idOf(const std::shared_ptr<T>& object) {
        Entry& entry = byAddress_[object.get()];
        if (entry.id == 0 || entry.object.lock() != object) {
            entry = {++next_, object};
            // The limit grows with the survivors of the last prune, so the full sweep runs rarely:
            // first at 65 entries, and after a prune that keeps 40, at 145. The entry being
            // returned survives the sweep because the caller holds its object, and std::map keeps
            // references valid when other elements are erased.
            if (byAddress_.size() > 2 * live_ + 64)
                prune();
        }
        return entry.id;
    }
    // The object of an id when it still lives; null otherwise.
    std::shared_ptr<T> find(quint64 id) const {
        // The map is keyed by address, so looking up an id is a linear scan. Id 0 never matches,
        // because issued ids start at 1.
        for (const auto& [address, entry] : byAddress_)
            if (entry.id == id)
                return entry.object.lock();
        return nullptr;
    }

private:
    struct Entry {
        // 0 marks an entry that operator[] has just created and that has no id yet.
        quint64 id = 0;
        std::weak_ptr<T> object;
    };
    void prune() {
        for (auto it = byAddress_.begin(); it != byAddress_.end();)
            it = it->second.object.expired() ? byAddress_.erase(it) : std::next(it);
        live_ = byAddress_.size();
    }
    // Addresses serve only as keys and are not dereferenced; the object is reached through the
    // entry's weak reference.
    std::map<const T*, Entry> byAddress_;
    // Number of entries left by the last prune, not a running count of live objects.
    size_t live_ = 0;
    quint64 next_ = 0;
};

// One table serves every list in the process, so an id handed out by one widget can be resolved by
// another. Sites and datasets are numbered separately and may share a number; the payload's MIME
// type tells which table applies.
IdTable<Site>& siteIds() {
    static IdTable<Site> table;
    return table;
}

IdTable<Dataset>& datasetIds() {
    static IdTable<Dataset> table;
    return table;
}

// Reads 64-bit ids until the data ends. A trailing fragment shorter than 8 bytes sets the stream's
// status and is dropped, so 20 bytes give two ids.
std::vector<quint64> readIds(const QByteArray& bytes) {
    std::vector<quint64> ids;
    QDataStream in(bytes);
    while (!in.atEnd()) {
        quint64 id = 0;
        in >> id;
        if (in.status() != QDataStream::Ok)
            break;
        ids.push_back(id);
    }
    return ids;
}

// Writes the items' ids under the first of the given types only, so the order in mimeTypes()
// decides what a drag is announced as. A null result makes Qt start no drag; otherwise the caller
// owns the returned object.
QMimeData* encode(const QList<QListWidgetItem*>& items, const QStringList& types) {
    if (items.isEmpty() || types.isEmpty())
        return nullptr;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const QListWidgetItem* item : items) {
        bool ok = false;
        const quint64 id = item->data(Qt::UserRole).toULongLong(&ok);
        // An item without a readable id still takes its place as 0, which no table resolves, so
        // the receiving list refuses the whole drop instead of silently moving fewer items.
        out << (ok ? id : quint64(0));
    }
    auto* data = new QMimeData;
    data->setData(types.front(), bytes);
    return data;
}

// The payload's sites that are in the playlist, in payload order; false when any is not.
bool liveSites(const Scene& scene, const QByteArray& bytes, std::vector<std::shared_ptr<Site>>& sites) {
    for (quint64 id : readIds(bytes)) {
        const std::shared_ptr<Site> site = siteIds().find(id);
        // indexOfSite answers with the number of sites when the site is absent. A site can still
        // be alive here, held by someone else, after it has left the playlist. On false the output
        // may be partly filled, and callers discard it.
        if (!site || scene.indexOfSite(site.get()) == scene.sites().size())
            return false;
        sites.push_back(site);
    }
    return true;
}

// Compares addresses only, across the datasets of every site and not just the current one.
bool inPlaylist(const Scene& scene, const Dataset* dataset) {
    for (const auto& site : scene.sites())
        for (const auto& d : site->datasets())
            if (d.get() == dataset)
                return true;
    return false;
}

bool liveDatasets(const Scene& scene, const QByteArray& bytes,
                  std::vector<std::shared_ptr<Dataset>>& datasets) {
    for (quint64 id : readIds(bytes)) {
        const std::shared_ptr<Dataset> dataset = datasetIds().find(id);
        if (!dataset || !inPlaylist(scene, dataset.get()))
            return false;
        datasets.push_back(dataset);
    }
    return true;
}

// The entries before index not dropped, the dropped ones, then the rest not dropped.
template <class T>
std::vector<std::shared_ptr<T>> reorder(const std::vector<std::shared_ptr<T>>& all, int index, int count,
                                        const std::vector<std::shared_ptr<T>>& dropped) {
    // index counts rows as shown before the move, with the dropped entries still in place. With A
    // B C D, dropping A at index 3 gives B C, then A, then D. Skipping the dropped entries in both
    // loops keeps them from appearing twice.
    auto isDropped = [&dropped](const std::shared_ptr<T>& x) {
        return std::find(dropped.begin(), dropped.end(), x) != dropped.end();
    };
    std::vector<std::shared_ptr<T>> order;
    // Entries at or beyond count are not copied, so count has to cover the whole sequence. The
    // clamp turns a negative index into 0 and a too large one into an append.
    const int n = std::min<int>(count, int(all.size()));
    index = std::clamp(index, 0, n);
    for (int i = 0; i < index; ++i)
        if (!isDropped(all[size_t(i)]))
            order.push_back(all[size_t(i)]);
    order.insert(order.end(), dropped.begin(), dropped.end());
    for (int i = index; i < n; ++i)
        if (!isDropped(all[size_t(i)]))
            order.push_back(all[size_t(i)]);
    return order;
}

// Falls back to the placeholder when there is no thumbnail or it does not have four channels,
// since the copy loop steps four bytes per pixel.
QIcon thumbnailIcon(const Site& site, const QPixmap& placeholder) {
    const std::unique_ptr<image<unsigned char>> thumbnail = site.thumbnail();
    if (!thumbnail || thumbnail->channels != 4)
        return QIcon(placeholder);
    QImage picture(int(thumbnail->width), int(thumbnail->height), QImage::Format_ARGB32);
    for (uint64_t y = 0; y < thumbnail->height; ++y) {
        const unsigned char* in = thumbnail->row(y);
        uchar* out = picture.scanLine(int(y));
        for (uint64_t x = 0; x < thumbnail->width; ++x, in += 4, out += 4) {
            // Format_ARGB32 is a 32-bit value, stored on little-endian machines as blue, green,
            // red, alpha, so the first and third channels trade places: 10, 20, 30, 255 becomes
            // 30, 20, 10, 255.
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(picture), QIcon::Normal, QIcon::Off);
    return icon;
}

// The row a drop at the event's position lands on (onTo) or before: past the last item below it.
int dropRow(const QListWidget* list, const QDropEvent* event, bool onTo) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = list->indexAt(at);
    // No item under the pointer: -1 makes the drop onto an item fail later, because item(-1) is
    // null, while a drop between items appends.
    if (!index.isValid())
        return onTo ? -1 : list->count();
    if (onTo)
        return index.row();
    const QRect rect = list->visualRect(index);
    // Items side by side are split at their horizontal centre, stacked ones at their vertical
    // centre. In a stacked list, the lower half of row 1 gives 2 and its upper half gives 1.
    const bool after = list->flow() == QListView::LeftToRight && list->viewMode() == QListView::IconMode
                           ? at.x() > rect.center().x()
                           : at.y() > rect.center().y();
    return index.row() + (after ? 1 : 0);
}

// Our own drop: Qt's would move rows of its own before the rebuild. Copy, so the source removes
// nothing; the Scene's signals rebuild both lists.
template <class List>
void dropOwn(List* list, QDropEvent* event, bool onTo) {
    if (!isOwnListDrag(event, list)) {
        event->ignore();
        return;
    }
    // The row means the target item when onTo is set and an insertion position otherwise;
    // dropMimeData has to read it the same way for each payload type.
    if (list->dropMimeData(dropRow(list, event, onTo), event->mimeData(), Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace

quint64 listId(const std::shared_ptr<Site>& site) {
    return siteIds().idOf(site);
}

quint64 listId(const std::shared_ptr<Dataset>& dataset) {
    return datasetIds().idOf(dataset);
}

bool isOwnListDrag(const QDropEvent* event, const QWidget* target) {
    // The source is null when the drag comes from another application, and the cast then yields
    // null too. Ids mean something only within this process, so such drags are refused.
    const QObject* source = event->source();
    const auto* list = qobject_cast<const QListWidget*>(source);
    if (!list || (!qobject_cast<const ListSites*>(list) && !qobject_cast<const ListDatasets*>(list)))
        return false;
    return list->window() == target->window();
}

ListSites::ListSites(Scene& scene, QWidget* parent) : QListWidget(parent), scene_(scene) {
    setItemDelegate(new ListSitesDelegate(this));
    connect(this, &QListWidget::currentItemChanged, this, &ListSites::onCurrentItemChanged);
    connect(&scene_, &Scene::siteModified, this, &ListSites::onSiteModified);
    connect(&scene_, &Scene::datasetModified, this, &ListSites::onDatasetModified);
    connect(&scene_, &Scene::workspaceLoaded, this, &ListSites::onWorkspaceLoaded);
    connect(&scene_, &Scene::workspaceModified, this, &ListSites::onWorkspaceModified);
}

void ListSites::refresh() {
    // setCurrentItem below emits currentItemChanged; without the flag, the rebuild would write its
    // own selection back to the scene.
    refreshing_ = true;
    clear();
    QPixmap placeholder(192, 108);
    placeholder.fill(QColor(255, 255, 255, 0));
    const std::shared_ptr<Site> current = scene_.currentSite();
    QListWidgetItem* currentItem = nullptr;
    for (const auto& site : scene_.sites()) {
        auto* item =
            new QListWidgetItem(thumbnailIcon(*site, placeholder), QString::fromStdString(site->title()));
        // The id stays the same across rebuilds, so a payload made before a refresh still resolves
        // although its items have been deleted.
        item->setData(Qt::UserRole, listId(site));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                       Qt::ItemIsEnabled);
        addItem(item);
        if (site == current)
            currentItem = item;
    }
    setCurrentItem(currentItem);
    refreshing_ = false;
}

void ListSites::onSiteModified(Site*, int) {
    refresh();
}

void ListSites::onDatasetModified(Dataset*, int) {
    refresh();
}

void ListSites::onWorkspaceLoaded() {
    refresh();
}

void ListSites::onWorkspaceModified(int) {
    refresh();
}

void ListSites::onCurrentItemChanged(QListWidgetItem* current, QListWidgetItem*) {
    if (refreshing_ || !current)
        return;
    // The row may outlive its site or the site's place in the playlist, so both are checked before
    // the scene is changed.
    const std::shared_ptr<Site> site = siteIds().find(current->data(Qt::UserRole).toULongLong());
    if (site && scene_.indexOfSite(site.get()) < scene_.sites().size())
        scene_.setCurrentSite(site);
}

void ListSites::initViewItemOption(QStyleOptionViewItem* option) const {
    QListWidget::initViewItemOption(option);
    option->decorationPosition = QStyleOptionViewItem::Top;
    option->displayAlignment = Qt::AlignHCenter;
    option->decorationAlignment = Qt::AlignHCenter;
}

// The site type comes first because encode() uses it for drags out of this list; the dataset type
// is listed so that Qt accepts dataset drags coming in.
QStringList ListSites::mimeTypes() const {
    return {kSiteListMime, kDatasetListMime};
}

QMimeData* ListSites::mimeData(const QList<QListWidgetItem*>& items) const {
    return encode(items, mimeTypes());
}

void ListSites::dragEnterEvent(QDragEnterEvent* event) {
    if (!isOwnListDrag(event, this)) {
        event->ignore();
        return;
    }
    // Datasets land on a site, sites between sites.
    const bool datasets = event->mimeData()->hasFormat(kDatasetListMime);
    // The base view derives its drop positions from these flags, so they are set before it sees
    // the event. They are set anew on each entry, as refresh() makes every item a drop target
    // again.
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        it->setFlags(datasets ? it->flags() | Qt::ItemIsDropEnabled : it->flags() & ~Qt::ItemIsDropEnabled);
    }
    QListWidget::dragEnterEvent(event);
}

void ListSites::dragMoveEvent(QDragMoveEvent* event) {
    if (!isOwnListDrag(event, this)) {
        event->ignore();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void ListSites::dropEvent(QDropEvent* event) {
    dropOwn(this, event, event->mimeData()->hasFormat(kDatasetListMime));
}

// For datasets, index is the row of the site that receives them; for sites, it is the row to
// insert before. Everything is checked before the first change, so a refused drop leaves the scene
// untouched.
bool ListSites::dropMimeData(int index, const QMimeData* data, Qt::DropAction) {
    if (!data)
        return false;
    if (data->hasFormat(kDatasetListMime)) {
        QListWidgetItem* target = item(index);
        if (!target)
            return false;
        const std::shared_ptr<Site> site = siteIds().find(target->data(Qt::UserRole).toULongLong());
        std::vector<std::shared_ptr<Dataset>> dropped;
        if (!site || scene_.indexOfSite(site.get()) == scene_.sites().size() ||
            !liveDatasets(scene_, data->data(kDatasetListMime), dropped))
            return false;
        // The signals rebuild the lists: work on copies of the playlist's sequences.
        const std::vector<std::shared_ptr<Site>> sites = scene_.sites();
        // Removing the datasets from every site first makes this a move, not a second membership.
        // The shared pointers in dropped keep them alive while no site holds them.
        for (const auto& s : sites)
            for (const auto& dataset : dropped)
                s->removeDataset(dataset.get());
        for (const auto& dataset : dropped)
            site->addDataset(dataset);
        return true;
    }
    if (data->hasFormat(kSiteListMime)) {
        std::vector<std::shared_ptr<Site>> dropped;
        if (!liveSites(scene_, data->data(kSiteListMime), dropped))
            return false;
        // reorder() returns a new sequence, and count() is read before the scene changes, while it
        // still matches the rows the index refers to.
        scene_.setSites(reorder(scene_.sites(), index, count(), dropped));
        scene_.notifyWorkspaceModified(1);
        return true;
    }
    return false;
}

ListDatasets::ListDatasets(Scene& scene, QWidget* parent)
    : QListWidget(parent),
      scene_(scene),
      modelIcon_(":/images/icon16_model.png"),
      pointCloudIcon_(":/images/icon16_point_cloud.png") {
    connect(this, &QListWidget::itemChanged, this, &ListDatasets::onItemChanged);
    connect(&scene_, &Scene::siteModified, this, &ListDatasets::onSiteModified);
    connect(&scene_, &Scene::datasetModified, this, &ListDatasets::onDatasetModified);
    connect(&scene_, &Scene::workspaceLoaded, this, &ListDatasets::onWorkspaceLoaded);
    connect(&scene_, &Scene::workspaceModified, this, &ListDatasets::onWorkspaceModified);
}

void ListDatasets::refresh() {
    // Keeps item changes made during the rebuild from reaching setVisible through onItemChanged.
    // With no current site the list simply stays empty.
    refreshing_ = true;
    clear();
    if (const std::shared_ptr<Site> site = scene_.currentSite())
        for (const auto& dataset : site->datasets()) {
            auto* item = new QListWidgetItem(QString::fromStdString(dataset->label()));
            if (dataset->kind() == 0)
                item->setIcon(modelIcon_);
            else if (dataset->kind() == 1)
                item->setIcon(pointCloudIcon_);
            item->setData(Qt::UserRole, listId(dataset));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(dataset->isVisible() ? Qt::Checked : Qt::Unchecked);
            addItem(item);
        }
    refreshing_ = false;
}

void ListDatasets::onSiteModified(Site*, int) {
    refresh();
}

void ListDatasets::onDatasetModified(Dataset*, int) {
    refresh();
}

void ListDatasets::onWorkspaceLoaded() {
    refresh();
}

void ListDatasets::onWorkspaceModified(int) {
    refresh();
}

void ListDatasets::onItemChanged(QListWidgetItem* item) {
    if (refreshing_ || !item)
        return;
    // itemChanged fires for any change to an item, not only its check box, so the visibility is
    // written again from the current check state each time.
    const std::shared_ptr<Dataset> dataset = datasetIds().find(item->data(Qt::UserRole).toULongLong());
    // The check state is read before setVisible runs and the item is not touched afterwards, since
    // a datasetModified signal would rebuild the list and delete it.
    if (dataset && inPlaylist(scene_, dataset.get()))
        dataset->setVisible(item->checkState() == Qt::Checked);
}

// Leaving out the site type makes the base view turn down site drags over this list.
QStringList ListDatasets::mimeTypes() const {
    return {kDatasetListMime};
}

QMimeData* ListDatasets::mimeData(const QList<QListWidgetItem*>& items) const {
    return encode(items, mimeTypes());
}

void ListDatasets::dragEnterEvent(QDragEnterEvent* event) {
    if (!isOwnListDrag(event, this)) {
        event->ignore();
        return;
    }
    QListWidget::dragEnterEvent(event);
}

void ListDatasets::dragMoveEvent(QDragMoveEvent* event) {
    if (!isOwnListDrag(event, this)) {
        event->ignore();
        return;
    }
    QListWidget::dragMoveEvent(event);
}

// Datasets land only between rows here, never on one another.
void ListDatasets::dropEvent(QDropEvent* event) {
    dropOwn(this, event, false);
}

// index is the row to insert before: with three datasets, dropping the first at index 2 places it
// second.
bool ListDatasets::dropMimeData(int index, const QMimeData* data, Qt::DropAction) {
    if (!data || !data->hasFormat(kDatasetListMime))
        return false;
    const std::shared_ptr<Site> site = scene_.currentSite();
    if (!site)
        return false;
    std::vector<std::shared_ptr<Dataset>> dropped;
    if (!liveDatasets(scene_, data->data(kDatasetListMime), dropped))
        return false;
    // Only the current site's own datasets are reordered here.
    for (const auto& dataset : dropped)
        if (std::find(site->datasets().begin(), site->datasets().end(), dataset) == site->datasets().end())
            return false;
    site->setDatasets(reorder(site->datasets(), index, count(), dropped));
    scene_.notifySiteModified(site.get(), 1);
    return true;
}

}  // namespace viewer
