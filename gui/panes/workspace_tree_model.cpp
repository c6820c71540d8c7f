/*
 * Presents the workspace document to Qt views as a tree of items and keeps that tree in step with
 * the document. refresh() walks down from the workspace through chunks and folders to cameras,
 * markers and scale bars; at each level it matches the existing rows with the objects now wanted,
 * lets reconcileRows() remove and insert rows, and then refills them. Items hold weak pointers, so
 * data(), setData() and the drop code lock them first and cope with objects that are gone. Labels
 * are stored at refresh time, while icons, edit texts and the selection come from the live
 * objects. An index carries a raw pointer to its item and is good only until that row is removed.
 */
#include "gui/panes/workspace_tree_model.h"

#include <unordered_map>
#include <utility>

#include <QCoreApplication>
#include <QMimeData>
#include <QUrl>

#include "commands/add_photos.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace workspace_tree_model {

// The format in which Qt's own mimeData() packs dragged items. dropMimeData() looks for it to tell
// a drag of tree items from a drop of files.
const char kItemListFormat[] = "application/x-qabstractitemmodeldatalist";

// Item texts translate in the pane's context; n picks the plural form of "%n" texts.
QString paneText(const char* text, int n = -1) {
    // With the default n of -1 Qt does no plural handling, which is right for texts without "%n".
    return QCoreApplication::translate("WorkspacePane", text, nullptr, n);
}

QString utf8(const std::string& text) {
    // The length is passed along, so the text is not cut at a null character inside it.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int count(std::size_t n) {
    // The plural form of a translated text takes an int, while the document counts in std::size_t.
    return static_cast<int>(n);
}

// Sets what every fill sets: the kind, the label, no reference and not active.
void fill(WorkspaceItem& item, std::int32_t kind, QString label) {
    item.kind = kind;
    item.label = std::move(label);
    // Rows are reused between refreshes, so the old references are dropped first. The caller then
    // sets the one that suits the kind, and an item so holds at most one of them.
    item.cameraGroup.reset();
    item.camera.reset();
    item.marker.reset();
    item.scalebar.reset();
    item.chunk.reset();
    item.active = false;
}

// A chunk with 4 cameras, 2 markers, 2 frames and a full transform reads "A (4 cameras, 2 markers,
// 2 frames) [R]" with the untranslated texts.
QString chunkLabel(const Chunk& chunk) {
    QString label =
        utf8(chunk.label()) + QStringLiteral(" (") + paneText("%n cameras", count(chunk.cameraCount()));
    // Markers are mentioned only when there are some, whereas the camera count is shown even when
    // it is 0.
    if (const std::size_t markers = chunk.markerCount())
        label += QStringLiteral(", ") + paneText("%n markers", count(markers));
    // A single frame is the normal case and goes unmentioned. Any other number is shown, and that
    // includes 0.
    if (const std::size_t frames = chunk.frameCount(); frames != 1)
        label += QStringLiteral(", ") + paneText("%n frames", count(frames));
    label += QStringLiteral(")");
    if (const std::shared_ptr<FrameBase> base = chunk.frameBase()) {
        const ChunkTransform& transform = base->transform();
        // Without a scale there is no mark at all. With one, "[R]" needs translation and rotation
        // as well; if either is missing the mark is "[S]".
        if (transform.scaleSet)
            label += transform.translationSet && transform.rotationSet ? QStringLiteral(" [R]")
                                                                       : QStringLiteral(" [S]");
    }
    return label;
}

QString cameraLabel(const CameraBase& camera) {
    QString label = utf8(camera.label());
    const std::shared_ptr<Sensor> sensor = camera.sensor();
    // "NC" appears when there is no sensor, or when the sensor has neither a calibration set by
    // the user nor a physical one.
    if (!sensor || (!sensor->userCalibrationSet && !sensor->hasPhysicalCalibration()))
        label += QStringLiteral(", NC");
    // A camera needs both an alignment and a sensor to go without "NA". One that has neither, like
    // c2, reads "c2, NC, NA".
    if (!camera.aligned() || !camera.hasSensor())
        label += QStringLiteral(", NA");
    return label;
}

QString depthQuality(int downscale) {
    // Only these five factors have a name. Anything else gives an empty text, which the caller
    // takes as a sign to leave the quality out.
    switch (downscale) {
        case 1:
            return paneText("Ultra high quality");
        case 2:
            return paneText("High quality");
        case 4:
            return paneText("Medium quality");
        case 8:
            return paneText("Low quality");
        case 16:
            return paneText("Lowest quality");
        default:
            return {};
    }
}

QString depthMapsLabel(const DepthMaps& maps) {
    QString label = paneText("Depth Maps") + QStringLiteral(" (") + QString::number(maps.cameraKeys().size());
    // Depth maps without metadata get 0, which has no quality name, so the label shows only the
    // number of cameras, as in "Depth Maps (12)".
    const int downscale = maps.meta() ? parseInt(maps.meta()->value("depth/depth_downscale", "")) : 0;
    const QString quality = depthQuality(downscale);
    if (!quality.isEmpty())
        label += QStringLiteral(", ") + quality;
    return label + QStringLiteral(")");
}

// Only the choice of the plural form uses the reduced count; the number shown is the full 64-bit
// one, put in by arg(). For 1234567 points the form is chosen for 567, and the last digits are
// what plural rules look at for large numbers.
QString denseCloudLabel(std::uint64_t points) {
    // The plural form comes from the count modulo 1000: the translation's count is 32-bit.
    const QString text =
        paneText("%L1 points", static_cast<int>(points % 1000)).arg(points, 0, 10, QLatin1Char(' '));
    return paneText("Dense Cloud") + QStringLiteral(" (") + text + QStringLiteral(")");
}

// The key of an item's live object of that kind, or -1 (gone, or another kind).
template <class Object>
std::int64_t liveKey(const std::weak_ptr<Object>& ref) {
    // Locking keeps the object alive while its key is read. The result is wider than the
    // document's keys, and -1 is free to mean "none" because rowsByKey() accepts only keys from 0
    // up.
    const std::shared_ptr<Object> object = ref.lock();
    return object ? object->key() : -1;
}

// Rows of the existing children by the key of their live object, for items of one kind; the last
// of several counts.
template <class Object>
std::unordered_map<std::int64_t, int> rowsByKey(const WorkspaceItem& parent, std::int32_t kind,
                                                std::weak_ptr<Object> WorkspaceItem::*ref) {
    // "ref" names the member of the item to look at, which lets one function serve groups,
    // cameras, markers and scale bars.
    std::unordered_map<std::int64_t, int> rows;
    for (int r = 0; r < parent.childCount(); ++r) {
        const WorkspaceItem& child = *parent.children[static_cast<std::size_t>(r)];
        if (child.kind != kind)
            continue;
        const std::int64_t key = liveKey(child.*ref);
        // A row whose object is gone is not entered. Nothing can then match it, and
        // reconcileRows() removes it.
        if (key >= 0)
            rows[key] = r;
    }
    return rows;
}

int lookup(const std::unordered_map<std::int64_t, int>& rows, std::int64_t key) {
    const auto it = rows.find(key);
    // -1 is the value that reconcileRows() reads as "no row yet, insert one".
    return it == rows.end() ? -1 : it->second;
}

bool objectSelected(const WorkspaceItem& item) {
    // Reads the selection kept in the document, not that of a view. Folders, products and the
    // workspace row have no such flag and count as not selected, and so does an item whose object
    // is gone.
    switch (item.kind) {
        case ItemChunk: {
            const auto chunk = item.chunk.lock();
            return chunk && chunk->isSelected();
        }
        case ItemCameraGroup: {
            const auto group = item.cameraGroup.lock();
            return group && group->selected();
        }
        case ItemCamera: {
            const auto camera = item.camera.lock();
            return camera && camera->selected();
        }
        case ItemMarker: {
            const auto marker = item.marker.lock();
            return marker && marker->selected();
        }
        case ItemScalebar: {
            const auto scalebar = item.scalebar.lock();
            return scalebar && scalebar->selected();
        }
        default:
            return false;
    }
}

}  // namespace workspace_tree_model

using namespace workspace_tree_model;

WorkspaceItem* WorkspaceItem::child(int row) const {
    // Rows out of range give null, which index() turns into an invalid index.
    if (row < 0 || row >= childCount())
        return nullptr;
    return children[static_cast<std::size_t>(row)].get();
}

int WorkspaceItem::childCount() const {
    return static_cast<int>(children.size());
}

// Searches the siblings, so the cost grows with their number. An item without a parent is row 0,
// which is right for the workspace row and lets indexOfItem() work for it.
int WorkspaceItem::row() const {
    if (!parent)
        return 0;
    const auto& siblings = parent->children;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return static_cast<int>(i);
    return 0;
}

bool WorkspaceItem::insertChildren(int row, int count) {
    // A row equal to the child count is allowed and appends.
    if (row < 0 || row > childCount())
        return false;
    std::vector<std::unique_ptr<WorkspaceItem>> fresh;
    fresh.reserve(static_cast<std::size_t>(std::max(count, 0)));
    // The new items know their parent but are otherwise blank; they have no meaning until a
    // refresh fills them.
    for (int i = 0; i < count; ++i)
        fresh.push_back(std::make_unique<WorkspaceItem>(this));
    children.insert(children.begin() + row, std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
    return true;
}

bool WorkspaceItem::removeChildren(int row, int count) {
    // There is no range check here: the caller must have made sure that the rows exist, as
    // ItemModelWorkspace::removeRows() does. Erasing an item also destroys everything below it.
    children.erase(children.begin() + row, children.begin() + row + count);
    return true;
}

// Both drop actions start with a working default and can be replaced through setDropHandlers().
ItemModelWorkspace::ItemModelWorkspace(Scene& scene, QObject* parent)
    : QAbstractItemModel(parent),
      scene_(scene),
      addPhotoFiles_([this](std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files) {
          // The services are asked for when files are dropped, not when the model is built, so
          // services set on the scene later are the ones used.
          return UIAddPhotos::addFiles(scene_.services(), chunk, files);
      }),
      moveCameras_([](Workspace& workspace, const std::shared_ptr<Chunk>& chunk,
                      const std::shared_ptr<CameraGroup>& group) { workspace.moveCameras(chunk, group); }) {
    Actions& actions = Actions::instance();
    // The icons are loaded before the first icon() call below asks for one.
    actions.loadIcons();
    iconWorkspace_ = actions.icon(QStringLiteral("workspace.png"));
    iconChunkEnabled_ = actions.icon(QStringLiteral("chunk_enabled.png"));
    iconChunkDisabled_ = actions.icon(QStringLiteral("chunk_disabled.png"));
    iconPhotoEnabled_ = actions.icon(QStringLiteral("photo_enabled.png"));
    iconPhotoDisabled_ = actions.icon(QStringLiteral("photo_disabled.png"));
    // The two-state icons of the store show their open image in the on state (expanded).
    iconStation_ = actions.icon(QStringLiteral("station_closed.png"));
    iconStationDisabled_ = actions.icon(QStringLiteral("station_closed_disabled.png"));
    iconDepthMaps_ = actions.icon(QStringLiteral("depth_map.png"));
    iconMesh_ = actions.icon(QStringLiteral("mesh.png"));
    iconMarker_ = actions.icon(QStringLiteral("marker.png"));
    iconScalebar_ = actions.icon(QStringLiteral("scalebar.png"));
    iconFolder_ = actions.icon(QStringLiteral("folder_close.png"));
    iconFolderDisabled_ = actions.icon(QStringLiteral("folder_closed_disabled.png"));
    iconPoints_ = actions.icon(QStringLiteral("points.png"));
    iconDensePoints_ = actions.icon(QStringLiteral("dense_points.png"));
    // Only the active chunk is shown with this font; see the font role in data().
    boldFont_.setWeight(QFont::Bold);
}

ItemModelWorkspace::~ItemModelWorkspace() = default;

// Replaces both handlers together. Both must be callable, since dropMimeData() calls them without
// testing them first.
void ItemModelWorkspace::setDropHandlers(AddPhotoFiles addPhotoFiles, MoveCameras moveCameras) {
    addPhotoFiles_ = std::move(addPhotoFiles);
    moveCameras_ = std::move(moveCameras);
}

QModelIndex ItemModelWorkspace::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex() checks against rowCount() and columnCount(), so from here on the column is 0 and
    // the row exists.
    if (!hasIndex(row, column, parent))
        return {};
    // The level above the workspace row has exactly one child, the workspace itself.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, topItem_) : QModelIndex();
    WorkspaceItem* child = itemOf(parent)->child(row);
    // The item's address travels in the index as its internal pointer, and itemOf() gets it back
    // from there.
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex ItemModelWorkspace::parent(const QModelIndex& child) const {
    const WorkspaceItem* item = itemOf(child);
    // The workspace row is the top of what a view sees, so its parent is the invalid index.
    if (!item || item == topItem_ || !item->parent)
        return {};
    return indexOfItem(item->parent);
}

QModelIndex ItemModelWorkspace::indexOfItem(WorkspaceItem* item) const {
    // For the top item row() gives 0, so this builds the same index as index() does for the
    // workspace row.
    return createIndex(item->row(), 0, item);
}

int ItemModelWorkspace::rowCount(const QModelIndex& parent) const {
    // Qt's convention for tree models: only cells of the first column have children.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid())
        return 1;
    return itemOf(parent)->childCount();
}

int ItemModelWorkspace::columnCount(const QModelIndex&) const {
    return 1;
}

WorkspaceItem* ItemModelWorkspace::itemOf(const QModelIndex& index) {
    // The pointer is taken back without a check of its type, so the index must come from this
    // model, and its row must still exist.
    return index.isValid() ? static_cast<WorkspaceItem*>(index.internalPointer()) : nullptr;
}

std::shared_ptr<Chunk> ItemModelWorkspace::chunkOf(const WorkspaceItem* item) {
    // Starts with the item itself and goes up. The result is null when there is no chunk above it,
    // and also when that chunk no longer exists.
    for (; item; item = item->parent)
        if (item->kind == ItemChunk)
            return item->chunk.lock();
    return nullptr;
}

// Works from the child rows of the last refresh rather than from the group's own list, but asks
// the live cameras whether they are enabled.
QIcon ItemModelWorkspace::groupIcon(const WorkspaceItem* item) const {
    const auto group = item->cameraGroup.lock();
    const bool station = group && group->type() == CameraGroup::Station;
    // An empty group counts as enabled. Otherwise one enabled camera is enough, and the disabled
    // icon means that none of them is.
    bool anyEnabled = item->children.empty();
    for (const auto& child : item->children) {
        const auto camera = child->camera.lock();
        if (camera && camera->enabled()) {
            anyEnabled = true;
            break;
        }
    }
    if (station)
        return anyEnabled ? iconStation_ : iconStationDisabled_;
    return anyEnabled ? iconFolder_ : iconFolderDisabled_;
}

QVariant ItemModelWorkspace::data(const QModelIndex& index, int role) const {
    const WorkspaceItem* item = itemOf(index);
    if (!item)
        return {};
    switch (role) {
        case Qt::DisplayRole:
            // The text built by the last refresh, with its counts and marks.
            return item->label;
        case Qt::EditRole:
            // Editing starts from the bare name of the live object: a chunk shown as "A (4
            // cameras, 2 markers)" opens the editor with "A", so the counts do not end up in the
            // name.
            switch (item->kind) {
                case ItemChunk:
                    if (const auto chunk = item->chunk.lock())
                        return utf8(chunk->label());
                    break;
                case ItemCameraGroup:
                    if (const auto group = item->cameraGroup.lock())
                        return utf8(group->label());
                    break;
                case ItemCamera:
                    if (const auto camera = item->camera.lock())
                        return utf8(camera->label());
                    break;
                case ItemMarker:
                    if (const auto marker = item->marker.lock())
                        return utf8(marker->label());
                    break;
                case ItemScalebar:
                    if (const auto scalebar = item->scalebar.lock())
                        return utf8(scalebar->label());
                    break;
                default:
                    break;
            }
            // Reached for kinds without a name of their own and for objects that are gone.
            return QString();
        case Qt::FontRole:
            // The flag is set by refreshChunks(), so a change of the active chunk shows after the
            // next refresh.
            return item->kind == ItemChunk && item->active ? boldFont_ : normalFont_;
        case Qt::DecorationRole:
            switch (item->kind) {
                case ItemWorkspace:
                    return iconWorkspace_;
                case ItemChunk:
                    // The enabled state is read from the live object, so it can be newer than the
                    // label beside it. If the object is gone, no icon is given.
                    if (const auto chunk = item->chunk.lock())
                        return chunk->isEnabled() ? iconChunkEnabled_ : iconChunkDisabled_;
                    return {};
                case ItemCameraGroup:
                    return groupIcon(item);
                case ItemCamera:
                    if (const auto camera = item->camera.lock())
                        return camera->enabled() ? iconPhotoEnabled_ : iconPhotoDisabled_;
                    return {};
                case ItemModel:
                    return iconMesh_;
                case ItemMarker:
                    return iconMarker_;
                case ItemScalebar:
                    return iconScalebar_;
                case ItemCameras:
                case ItemMarkers:
                case ItemScalebars:
                    return iconFolder_;
                case ItemTiePoints:
                    return iconPoints_;
                case ItemDepthMaps:
                    return iconDepthMaps_;
                case ItemDenseCloud:
                    return iconDensePoints_;
                default:
                    return {};
            }
        default:
            return {};
    }
}

bool ItemModelWorkspace::setData(const QModelIndex& index, const QVariant& value, int role) {
    const WorkspaceItem* item = itemOf(index);
    if (!item)
        return false;
    // Other roles are accepted without any effect.
    if (role != Qt::EditRole)
        return true;
    // The document keeps its texts as UTF-8, the counterpart of utf8() above.
    const std::string label = value.toString().toUtf8().toStdString();
    // Only the document is changed here. The stored label of the row stays as it was until
    // refresh() builds it again from the new name.
    switch (item->kind) {
        case ItemChunk:
            if (const auto chunk = item->chunk.lock())
                chunk->setLabel(label);
            break;
        case ItemCameraGroup:
            if (const auto group = item->cameraGroup.lock())
                group->setLabel(label);
            break;
        case ItemCamera:
            if (const auto camera = item->camera.lock())
                camera->setLabel(label);
            break;
        case ItemMarker:
            if (const auto marker = item->marker.lock())
                marker->setLabel(label);
            break;
        case ItemScalebar:
            if (const auto scalebar = item->scalebar.lock())
                scalebar->setLabel(label);
            break;
        default:
            break;
    }
    return true;
}

QStringList ItemModelWorkspace::mimeTypes() const {
    // The first entry is for items dragged within the tree, the second for files dropped from
    // outside.
    return {QString::fromLatin1(kItemListFormat), QStringLiteral("text/uri-list")};
}

QMimeData* ItemModelWorkspace::mimeData(const QModelIndexList& indexes) const {
    return QAbstractItemModel::mimeData(indexes);
}

// The row and the column of the drop are ignored: a drop between two rows counts as a drop on
// their parent.
bool ItemModelWorkspace::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex& parent) {
    const WorkspaceItem* item = itemOf(parent);
    // The cameras and markers folders stand for their chunk, which is their parent row.
    if (item && (item->kind == ItemCameras || item->kind == ItemMarkers))
        item = item->parent;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<CameraGroup> group;
    // Picks the target. Empty space has no item and uses -1, which falls to the default and leaves
    // both pointers null, as does the workspace row.
    switch (item ? item->kind : -1) {
        case ItemChunk:
            chunk = item->chunk.lock();
            break;
        case ItemCameraGroup:
            // For a group only the group is set; its chunk is asked for when cameras are moved
            // into it.
            group = item->cameraGroup.lock();
            break;
        case ItemCamera:
            // A drop on a camera means the chunk of that camera, even when the camera is in a
            // group, so the moved cameras end up in no group.
            if (const auto camera = item->camera.lock())
                chunk = camera->chunk();
            break;
        case ItemMarker:
            if (const auto marker = item->marker.lock())
                chunk = marker->chunk();
            break;
        case ItemScalebar:
            if (const auto scalebar = item->scalebar.lock())
                chunk = scalebar->chunk();
            break;
        case ItemTiePoints:
        case ItemDepthMaps:
        case ItemDenseCloud:
        case ItemModel:
            // The items of products hold no reference of their own, so the chunk is found by going
            // up the tree.
            chunk = chunkOf(item);
            break;
        default:
            break;
    }
    if (!data)
        return false;
    // Files are tested for first, so data that carries both formats is handled as files.
    if (data->hasUrls()) {
        std::vector<std::string> files;
        for (const QUrl& url : data->urls())
            files.push_back(url.toLocalFile().toUtf8().toStdString());
        // The handler takes the chunk by reference and may get a null one, for example when files
        // are dropped on empty space.
        addPhotoFiles_(chunk, files);
        return true;
    }
    // The packed item list is not read, only its presence counts. The handler is told the target
    // but not which cameras to move.
    if (data->hasFormat(QString::fromLatin1(kItemListFormat))) {
        const std::shared_ptr<Workspace> workspace = scene_.workspace();
        // A group takes precedence and brings its own chunk along. The plain chunk target passes a
        // null group.
        if (workspace && group)
            moveCameras_(*workspace, group->chunk(), group);
        else if (workspace && chunk)
            moveCameras_(*workspace, chunk, nullptr);
        return true;
    }
    return false;
}

bool ItemModelWorkspace::insertRows(int row, int count, const QModelIndex& parent) {
    WorkspaceItem* item = itemOf(parent);
    // The range is tested before anything is announced, because beginInsertRows() must be followed
    // by exactly the change it describes.
    if (!item || count < 1 || row < 0 || row > item->childCount())
        return false;
    // Qt wants the last row inclusive: two rows inserted at 3 are announced as 3 to 4.
    beginInsertRows(parent, row, row + count - 1);
    const bool inserted = item->insertChildren(row, count);
    endInsertRows();
    return inserted;
}

bool ItemModelWorkspace::removeRows(int row, int count, const QModelIndex& parent) {
    WorkspaceItem* item = itemOf(parent);
    // This check is what WorkspaceItem::removeChildren() relies on. A count below 1 is refused,
    // since it would announce an empty range.
    if (!item || count < 1 || row < 0 || row + count > item->childCount())
        return false;
    // Views learn of the removal before the items are destroyed, so they can still use indexes
    // that point to them.
    beginRemoveRows(parent, row, row + count - 1);
    const bool removed = item->removeChildren(row, count);
    endRemoveRows();
    return removed;
}

Qt::ItemFlags ItemModelWorkspace::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    const WorkspaceItem* item = itemOf(index);
    // The empty space has no item but must still accept drops, for instance of files.
    if (!item)
        return result | Qt::ItemIsDropEnabled;
    result |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    switch (item->kind) {
        // The same five kinds whose names setData() can change.
        case ItemChunk:
        case ItemCameraGroup:
        case ItemCamera:
        case ItemMarker:
        case ItemScalebar:
            result |= Qt::ItemIsEditable;
            break;
        default:
            break;
    }
    return result;
}

// "matches" has one entry for each wanted child: the row that shows it now, or -1. Afterwards the
// item has exactly that many children. For rows A, B, C and wanted A, C, D the matches are 0, 2,
// -1: row 1 is removed and a new row goes in at 2. Kept rows are not moved when the order changes;
// they stay in place and the caller rewrites them.
void ItemModelWorkspace::reconcileRows(WorkspaceItem* item, const QModelIndex& index,
                                       std::vector<int> matches) {
    const int existing = item->childCount();
    // One flag per existing row, set when a wanted child claims it. Unclaimed rows are removed
    // below.
    std::vector<char> kept(static_cast<std::size_t>(existing), 0);
    for (int& match : matches) {
        // An existing row shows one new child at most, so that the counts add up.
        if (match < 0 || match >= existing || kept[static_cast<std::size_t>(match)])
            match = -1;
        else
            kept[static_cast<std::size_t>(match)] = 1;
    }
    // The loop counts in the old row numbers, so rows already removed have to be subtracted. With
    // five rows of which 1 and 4 are kept, row 0 goes first; the run 2 to 3 is then removed at 2 -
    // 1 = 1.
    int removed = 0;
    for (int r = 0; r < existing;) {
        if (kept[static_cast<std::size_t>(r)]) {
            ++r;
            continue;
        }
        const int first = r;
        // Neighbouring rows are removed as one run, which gives the views one notification instead
        // of one per row.
        while (r < existing && !kept[static_cast<std::size_t>(r)])
            ++r;
        removeRows(first - removed, r - first, index);
        removed += r - first;
    }
    const int wanted = static_cast<int>(matches.size());
    // Goes from front to back, so the places before p are already filled, and p is both the
    // position in the wanted list and the real row to insert at.
    for (int p = 0; p < wanted;) {
        if (matches[static_cast<std::size_t>(p)] >= 0) {
            ++p;
            continue;
        }
        const int first = p;
        while (p < wanted && matches[static_cast<std::size_t>(p)] < 0)
            ++p;
        insertRows(first, p - first, index);
    }
}

// Brings the whole tree up to date. Rows whose objects are still there are kept, so views do not
// lose what they know about them, as they would with a model reset.
void ItemModelWorkspace::refresh() {
    const std::shared_ptr<Workspace> workspace = scene_.workspace();
    QString label = paneText("Workspace");
    // The counts are added only for a loaded workspace; until then the row just says "Workspace".
    if (workspace && workspace->isLoaded()) {
        std::size_t cameras = 0;
        const std::vector<std::shared_ptr<Chunk>> chunks = workspace->chunks();
        for (const auto& chunk : chunks)
            cameras += chunk->cameraCount();
        label += QStringLiteral(" (") + paneText("%n chunks", count(workspace->chunkCount())) +
                 QStringLiteral(", ") + paneText("%n cameras", count(cameras)) + QStringLiteral(")");
    }
    top_.kind = ItemWorkspace;
    top_.label = label;
    if (workspace)
        refreshChunks(topItem_, *workspace);
    // fill() changes texts without telling anyone, and the row functions report only rows that
    // come and go. This one signal covers the changed texts and names no particular row.
    Q_EMIT dataChanged(QModelIndex(), QModelIndex());
}

void ItemModelWorkspace::refreshChunks(WorkspaceItem* top, const Workspace& workspace) {
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace.chunks();
    // Chunks are matched by address, not by key. Only chunks that can still be locked are entered,
    // so an address here belongs to a living object.
    std::unordered_map<const Chunk*, int> rows;
    for (int r = 0; r < top->childCount(); ++r) {
        const WorkspaceItem& child = *top->children[static_cast<std::size_t>(r)];
        if (child.kind != ItemChunk)
            continue;
        if (const auto chunk = child.chunk.lock())
            rows[chunk.get()] = r;
    }
    std::vector<int> matches;
    matches.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        const auto it = rows.find(chunk.get());
        matches.push_back(it == rows.end() ? -1 : it->second);
    }
    // From here on row i of the workspace stands for chunk i, which the loop below relies on.
    reconcileRows(top, indexOfItem(top), std::move(matches));
    const std::shared_ptr<Chunk> active = workspace.activeChunk();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        WorkspaceItem& item = *top->children[i];
        fill(item, ItemChunk, chunkLabel(*chunks[i]));
        item.chunk = chunks[i];
        // With no active chunk, none of the rows is marked.
        item.active = chunks[i] == active;
        // Comes after fill() and the chunk reference, and builds everything below this chunk.
        refreshChunk(&item, chunks[i]);
    }
}

void ItemModelWorkspace::refreshChunk(WorkspaceItem* item, const std::shared_ptr<Chunk>& chunk) {
    // The folders, then the products of the first frame, each under its condition.
    std::vector<std::pair<std::int32_t, QString>> wanted;
    // Groups alone are enough for the folder to appear, since an empty group would otherwise have
    // no place in the tree. The label then counts 0 cameras.
    if (const std::size_t cameras = chunk->cameraCount(); cameras != 0 || chunk->cameraGroupCount() != 0)
        wanted.emplace_back(ItemCameras, paneText("Cameras") + QStringLiteral(" (") +
                                             QString::number(cameras) + QStringLiteral(", ") +
                                             paneText("%n aligned", count(chunk->alignedCameraCount())) +
                                             QStringLiteral(")"));
    if (const std::size_t markers = chunk->markerCount())
        wanted.emplace_back(ItemMarkers, paneText("Markers") + QStringLiteral(" (") +
                                             QString::number(markers) + QStringLiteral(")"));
    if (const std::size_t scalebars = chunk->scalebarCount())
        wanted.emplace_back(ItemScalebars, paneText("Scale Bars") + QStringLiteral(" (") +
                                               QString::number(scalebars) + QStringLiteral(")"));
    // The product rows describe the first frame only; further frames show up just as a number in
    // the chunk's label.
    if (chunk->frameCount() != 0) {
        if (const std::shared_ptr<Frame> frame = chunk->frameAt(0)) {
            if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
                wanted.emplace_back(ItemTiePoints,
                                    paneText("Tie Points") + QStringLiteral(" (") +
                                        paneText("%Ln points", static_cast<int>(cloud->validPointCount())) +
                                        QStringLiteral(")"));
            if (const std::shared_ptr<DepthMaps> maps = frame->depthMaps())
                wanted.emplace_back(ItemDepthMaps, depthMapsLabel(*maps));
            if (const std::shared_ptr<DenseCloud> dense = frame->denseCloud())
                wanted.emplace_back(ItemDenseCloud, denseCloudLabel(dense->pointCount()));
            if (const std::shared_ptr<MeshModel> model = frame->model())
                wanted.emplace_back(ItemModel, paneText("3D Model") + QStringLiteral(" (") +
                                                   paneText("%Ln faces", count(model->shownFaceCount())) +
                                                   QStringLiteral(")"));
        }
    }
    // A chunk has at most one row of each kind, so the kind itself serves as the key. Rows with a
    // negative kind are passed over.
    std::unordered_map<std::int64_t, int> rows;
    for (int r = 0; r < item->childCount(); ++r)
        if (const std::int32_t kind = item->children[static_cast<std::size_t>(r)]->kind; kind >= 0)
            rows[kind] = r;
    // If a model is added to a chunk showing cameras and markers, the matches are 0, 1, -1 and one
    // row is inserted at 2. The folders keep their rows and so their children.
    std::vector<int> matches;
    for (const auto& entry : wanted)
        matches.push_back(lookup(rows, entry.first));
    reconcileRows(item, indexOfItem(item), std::move(matches));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        WorkspaceItem* child = item->children[i].get();
        // The kind has to be set before the branches below, which use it to decide how the
        // children are filled.
        fill(*child, wanted[i].first, wanted[i].second);
        if (child->kind == ItemCameras)
            refreshCameras(child, chunk);
        else if (child->kind == ItemMarkers)
            refreshMarkers(child, chunk);
        else if (child->kind == ItemScalebars)
            refreshScalebars(child, chunk);
        else if (child->childCount() != 0)
            removeRows(0, child->childCount(), indexOfItem(child));
    }
}

// Groups come first, then the cameras without a group. With the fixture of the tree tests that
// gives G, c0 and c1, with c2 and c3 below G.
void ItemModelWorkspace::refreshCameras(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk) {
    const std::vector<std::shared_ptr<CameraGroup>> groups = chunk->cameraGroups();
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->cameras();
    // Each group of the chunk gets an entry, even an empty one. A camera whose group is not among
    // them finds no entry and is shown directly under the folder.
    std::unordered_map<const CameraGroup*, std::vector<std::shared_ptr<CameraBase>>> members;
    for (const auto& group : groups)
        members[group.get()];
    std::vector<std::shared_ptr<CameraBase>> loose;
    for (const auto& camera : cameras) {
        const std::shared_ptr<CameraGroup> group = camera->group();
        // end() stands for both cases, no group and an unknown group, so one test below sorts out
        // the loose cameras.
        const auto it = group ? members.find(group.get()) : members.end();
        if (it == members.end())
            loose.push_back(camera);
        else
            it->second.push_back(camera);
    }
    // Keys are looked up separately by kind, so a group and a camera with the same key cannot be
    // mixed up.
    const auto groupRows = rowsByKey(*folder, ItemCameraGroup, &WorkspaceItem::cameraGroup);
    const auto cameraRows = rowsByKey(*folder, ItemCamera, &WorkspaceItem::camera);
    std::vector<int> matches;
    matches.reserve(groups.size() + loose.size());
    // The matches must be listed in the order in which the rows are filled below: groups first,
    // then loose cameras.
    for (const auto& group : groups)
        matches.push_back(lookup(groupRows, group->key()));
    for (const auto& camera : loose)
        matches.push_back(lookup(cameraRows, camera->key()));
    reconcileRows(folder, indexOfItem(folder), std::move(matches));
    // Runs on through both loops, so the first loose camera takes the row after the last group.
    std::size_t row = 0;
    for (const auto& group : groups) {
        WorkspaceItem& item = *folder->children[row++];
        fill(item, ItemCameraGroup, utf8(group->label()));
        item.cameraGroup = group;
        // The group's members were collected above in the order of the chunk's cameras, and the
        // rows below it follow that order.
        refreshGroup(&item, members[group.get()]);
    }
    for (const auto& camera : loose) {
        WorkspaceItem& item = *folder->children[row++];
        fill(item, ItemCamera, cameraLabel(*camera));
        item.camera = camera;
        // A camera row has no children; any left on a reused row are taken out.
        if (item.childCount() != 0)
            removeRows(0, item.childCount(), indexOfItem(&item));
    }
}

void ItemModelWorkspace::refreshGroup(WorkspaceItem* item,
                                      const std::vector<std::shared_ptr<CameraBase>>& cameras) {
    // Only the rows already under this group are searched. A camera that comes in from the folder
    // or from another group gets a new row here, and its old one goes when that place is
    // refreshed.
    const auto rows = rowsByKey(*item, ItemCamera, &WorkspaceItem::camera);
    std::vector<int> matches;
    matches.reserve(cameras.size());
    for (const auto& camera : cameras)
        matches.push_back(lookup(rows, camera->key()));
    // Makes the number of rows equal to the number of cameras, which lets the loop use the same i
    // for both.
    reconcileRows(item, indexOfItem(item), std::move(matches));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        WorkspaceItem& child = *item->children[i];
        fill(child, ItemCamera, cameraLabel(*cameras[i]));
        child.camera = cameras[i];
    }
}

void ItemModelWorkspace::refreshMarkers(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk) {
    const std::vector<std::shared_ptr<MarkerBase>> markers = chunk->markers();
    // Matching by key rather than by name keeps the row of a marker that has been renamed.
    const auto rows = rowsByKey(*folder, ItemMarker, &WorkspaceItem::marker);
    std::vector<int> matches;
    for (const auto& marker : markers)
        matches.push_back(lookup(rows, marker->key()));
    // Has to come before the loop: only now is there a row for every marker.
    reconcileRows(folder, indexOfItem(folder), std::move(matches));
    for (std::size_t i = 0; i < markers.size(); ++i) {
        WorkspaceItem& item = *folder->children[i];
        fill(item, ItemMarker, utf8(markers[i]->label()));
        item.marker = markers[i];
    }
}

void ItemModelWorkspace::refreshScalebars(WorkspaceItem* folder, const std::shared_ptr<Chunk>& chunk) {
    const std::vector<std::shared_ptr<ScalebarBase>> scalebars = chunk->scalebars();
    // Works as for the markers: a bar that is gone loses its row, and the others keep theirs.
    const auto rows = rowsByKey(*folder, ItemScalebar, &WorkspaceItem::scalebar);
    std::vector<int> matches;
    for (const auto& scalebar : scalebars)
        matches.push_back(lookup(rows, scalebar->key()));
    reconcileRows(folder, indexOfItem(folder), std::move(matches));
    for (std::size_t i = 0; i < scalebars.size(); ++i) {
        WorkspaceItem& item = *folder->children[i];
        fill(item, ItemScalebar, utf8(scalebars[i]->label()));
        item.scalebar = scalebars[i];
    }
}

// Translates the selection flags of the document into ranges that a view can take over. It changes
// neither the document nor the tree.
QItemSelection ItemModelWorkspace::documentSelection() const {
    QItemSelection selection;
    selectChildren(topItem_, selection);
    return selection;
}

void ItemModelWorkspace::selectChildren(const WorkspaceItem* item, QItemSelection& selection) const {
    const int n = item->childCount();
    // Collects runs of neighbouring selected rows. If children 1, 2 and 4 are selected, the result
    // is one range from 1 to 2 and another from 4 to 4.
    for (int r = 0; r < n;) {
        if (!objectSelected(*item->children[static_cast<std::size_t>(r)])) {
            ++r;
            continue;
        }
        const int first = r;
        while (r < n && objectSelected(*item->children[static_cast<std::size_t>(r)]))
            ++r;
        // A range has to lie under one parent, which holds here because a run never leaves the
        // children of this item.
        selection.append(QItemSelectionRange(
            createIndex(first, 0, item->children[static_cast<std::size_t>(first)].get()),
            createIndex(r - 1, 0, item->children[static_cast<std::size_t>(r - 1)].get())));
    }
    // Goes below unselected rows as well. That is needed because folders are never selected
    // themselves, while the cameras or markers inside them may be.
    for (const auto& child : item->children)
        if (!child->children.empty())
            selectChildren(child.get(), selection);
}
