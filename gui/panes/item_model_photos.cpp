/*
 * Presents the cameras of the active chunk's active frame as a flat table that can be filtered and
 * sorted. cameraKeys_ holds the keys in document order, rows_ the positions in it that are shown,
 * in display order, and rowOfKey_ leads back from key to row; the three have to change together.
 * Cell values are not stored: data() looks the camera up in frame_ each time. Scene signals don't
 * touch the rows but set a flag and start one zero timer, after which onUpdateUI rebuilds or
 * refreshes. Filters and sort() act at once.
 */
#include "gui/panes/item_model_photos.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <utility>

#include "commands/add_photos.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/workspace.h"
#include "gui/panes/photos_sort_key.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace photos_model_cells {

// Indexed by column, so the order has to match the column numbers tested in displayValue and
// metadataCell. The macro only marks the texts for extraction; headerData translates them when
// asked.
const char* const kHeaders[ItemModelPhotos::kColumnCount] = {
    QT_TRANSLATE_NOOP("PhotosPane", "Label"),        QT_TRANSLATE_NOOP("PhotosPane", "Size"),
    QT_TRANSLATE_NOOP("PhotosPane", "Aligned"),      QT_TRANSLATE_NOOP("PhotosPane", "Quality"),
    QT_TRANSLATE_NOOP("PhotosPane", "Date & time"),  QT_TRANSLATE_NOOP("PhotosPane", "Make"),
    QT_TRANSLATE_NOOP("PhotosPane", "Model"),        QT_TRANSLATE_NOOP("PhotosPane", "Focal length"),
    QT_TRANSLATE_NOOP("PhotosPane", "F-stop"),       QT_TRANSLATE_NOOP("PhotosPane", "ISO"),
    QT_TRANSLATE_NOOP("PhotosPane", "Shutter"),      QT_TRANSLATE_NOOP("PhotosPane", "35mm focal"),
    QT_TRANSLATE_NOOP("PhotosPane", "Sensor X res"), QT_TRANSLATE_NOOP("PhotosPane", "Sensor Y res"),
};

// "%1" of a single-precision number, widened as QString::arg writes it (six significant digits).
QString number(float value) {
    return QStringLiteral("%1").arg(static_cast<double>(value));
}

// Maps each byte to one character, so no byte sequence in the metadata can be invalid, as it could
// be when decoded as UTF-8.
QString latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A time above 0.6 s as it is, shorter ones as a fraction; nothing for a time that is not
// positive, which has no fraction.
QVariant shutter(float t) {
    // For example 2 gives "2" and 0.004 gives "1/250". The float nearest to 0.6 lies slightly
    // above the double 0.6, so such a time is written "0.6". NaN fails both comparisons and leaves
    // the cell empty.
    if (static_cast<double>(t) > 0.6)
        return number(t);
    if (t > 0.0f)
        return QStringLiteral("1/") + number(1.0f / t);
    return QVariant();
}

// Pixels per millimetre for the units inch (2) and centimetre (3), the value as stored otherwise.
QVariant sensorResolution(const MetaData& meta, const char* key) {
    const float x = parseFloat(meta.value(key, ""));
    if (x == 0.0f)
        return QVariant();
    const int unit = parseInt(meta.value("Exif/FocalPlaneResolutionUnit", "0"));
    // 0.03937008 is 1 / 25.4, so 5080 pixels per inch become 200 per millimetre; 2000 per
    // centimetre become 200 as well.
    const float scale = unit == 2 ? 0.03937008f : unit == 3 ? 0.1f : 1.0f;
    return number(x * scale);
}

// The column numbers are the positions in kHeaders. Testing for the key first keeps a missing
// entry, which leaves the cell empty, apart from one whose value is zero. The three text columns
// for date, make and model give an empty string instead.
QVariant metadataCell(const MetaData& meta, int column) {
    const auto has = [&meta](const char* key) { return meta.contains(key); };
    switch (column) {
        case 3:
            // Handed out as a double rather than formatted text, unlike the other numeric columns.
            return has("Image/Quality")
                       ? QVariant(static_cast<double>(parseFloat(meta.value("Image/Quality", ""))))
                       : QVariant();
        case 4:
            // Falls back to the general date entry when there is no original one.
            return latin1(has("Exif/DateTimeOriginal") ? meta.value("Exif/DateTimeOriginal", "")
                                                       : meta.value("Exif/DateTime", ""));
        case 5:
            return latin1(meta.value("Exif/Make", ""));
        case 6:
            return latin1(meta.value("Exif/Model", ""));
        case 7:
            return has("Exif/FocalLength") ? QVariant(number(parseFloat(meta.value("Exif/FocalLength", ""))))
                                           : QVariant();
        case 8:
            return has("Exif/FNumber")
                       ? QVariant(QStringLiteral("F/") + number(parseFloat(meta.value("Exif/FNumber", ""))))
                       : QVariant();
        case 9:
            return has("Exif/ISOSpeedRatings")
                       ? QVariant(QString::number(parseInt(meta.value("Exif/ISOSpeedRatings", ""))))
                       : QVariant();
        case 10:
            return has("Exif/ExposureTime") ? shutter(parseFloat(meta.value("Exif/ExposureTime", "")))
                                            : QVariant();
        case 11:
            return has("Exif/FocalLengthIn35mmFilm")
                       ? QVariant(number(parseFloat(meta.value("Exif/FocalLengthIn35mmFilm", ""))))
                       : QVariant();
        case 12:
            return sensorResolution(meta, "Exif/FocalPlaneXResolution");
        case 13:
            return sensorResolution(meta, "Exif/FocalPlaneYResolution");
        default:
            return QVariant();
    }
}

// Loads the icons at each call, so a cell can be painted without anyone having prepared the store.
QIcon storeIcon(const char* name) {
    Actions& actions = Actions::instance();
    actions.loadIcons();
    return actions.icon(QString::fromLatin1(name));
}

// Compares ownership instead of locked pointers. A listed frame that has since been destroyed
// still differs from null and from any new frame, while lock() would turn it into null and make
// "frame gone" look like "no frame before". Two empty pointers count as the same.
bool sameObject(const std::weak_ptr<Frame>& listed, const std::shared_ptr<Frame>& frame) {
    return !listed.owner_before(frame) && !frame.owner_before(listed);
}

}  // namespace photos_model_cells

using namespace photos_model_cells;

// A null scene is allowed: no signals are connected then and dropped files are not added. The
// lambda reads scene_ when it is called, not here.
ItemModelPhotos::ItemModelPhotos(Scene* scene, QObject* parent, bool startThumbnailLoader)
    : QAbstractItemModel(parent),
      scene_(scene),
      thumbnails_(scene, startThumbnailLoader),
      addFiles_([this](std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& files) {
          return scene_ && UIAddPhotos::addFiles(scene_->services(), chunk, files);
      }) {
    connect(&thumbnails_, &ThumbnailCache::thumbnailLoaded, this, &ItemModelPhotos::onThumbnailLoaded);
    if (scene) {
        connect(scene, &Scene::cameraEnabled, this, &ItemModelPhotos::onCameraEnabled);
        connect(scene, &Scene::cameraModified, this, &ItemModelPhotos::onCameraModified);
        connect(scene, &Scene::chunkModified, this, &ItemModelPhotos::onChunkModified);
        connect(scene, &Scene::frameModified, this, &ItemModelPhotos::onFrameModified);
        connect(scene, &Scene::workspaceLoaded, this, &ItemModelPhotos::onWorkspaceLoaded);
        connect(scene, &Scene::workspaceModified, this, &ItemModelPhotos::onWorkspaceModified);
    }
}

ItemModelPhotos::~ItemModelPhotos() = default;

// ---- Qt model interface ----

QModelIndex ItemModelPhotos::index(int row, int column, const QModelIndex& parent) const {
    // The table is flat, so a valid parent has no children; rowCount answers 0 for it to match.
    if (parent.isValid())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ItemModelPhotos::parent(const QModelIndex&) const {
    return QModelIndex();
}

int ItemModelPhotos::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemModelPhotos::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

QVariant ItemModelPhotos::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    // Rows hold keys, not cameras, so the camera is looked up afresh and may be missing even
    // though its row still exists.
    const std::int32_t key = cameraKeyAt(index.row());
    const std::shared_ptr<Frame> frame = frame_.lock();
    const std::shared_ptr<Camera> camera = frame ? frame->camera(key) : nullptr;
    if (!camera) {
        // Gone between a document change and the next reset.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QString();
        if (role == Qt::DecorationRole && index.column() == 0)
            return QIcon();
        if (role == PhotoStateRole)
            return 0;
        return QVariant();
    }
    switch (role) {
        case Qt::DisplayRole:
            // Passing false leaves the Aligned cell without text; the tick from the decoration
            // role stands for it.
            return cellValue(key, index.column(), role, false);
        case Qt::EditRole:
            return index.column() == 0 ? QVariant(QString::fromStdString(camera->label())) : QVariant();
        case Qt::DecorationRole:
            if (index.column() == 0) {
                if (!showThumbnails_)
                    return storeIcon(camera->base()->enabled() ? "photo_enabled.png" : "photo_disabled.png");
                // Pictures are kept per camera and frame, so the key of the camera's own frame is
                // needed for the lookup.
                const std::shared_ptr<Frame> owner = camera->frame();
                if (!owner)
                    return QIcon();
                // The mask picture is the masked thumbnail.
                const QPixmap picture = showMasks_ ? thumbnails_.mask(key, owner->key())
                                                   : thumbnails_.thumbnail(key, owner->key());
                // The placeholder stays until thumbnailLoaded arrives, when onThumbnailLoaded
                // makes the views ask for this cell again.
                if (picture.isNull())
                    return storeIcon("empty.png");
                return QIcon(picture);
            }
            if (index.column() == 2 && camera->base()->aligned())
                return storeIcon("tick.png");
            return QVariant();
        case CameraKeyRole:
            return static_cast<unsigned int>(key);
        case PhotoStateRole:
            return photoState(key);
        default:
            return QVariant();
    }
}

bool ItemModelPhotos::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid())
        return false;
    if (role != Qt::EditRole)
        return true;
    // The column is not looked at here: an edit in any column would rename the camera. It is
    // flags() that limits editing to the label column.
    const std::shared_ptr<Frame> frame = frame_.lock();
    if (frame && index.row() < rowCount()) {
        // The rename comes back as a camera change, which re-sorts.
        if (const std::shared_ptr<Camera> camera = frame->camera(cameraKeyAt(index.row())))
            camera->base()->setLabel(value.toString().toStdString());
    }
    return true;
}

QVariant ItemModelPhotos::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        if (section < 0 || section >= kColumnCount)
            return QVariant();
        return QCoreApplication::translate("PhotosPane", kHeaders[section]);
    }
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignLeft);
    return QVariant();
}

Qt::ItemFlags ItemModelPhotos::flags(const QModelIndex& index) const {
    // Dropping is enabled for the invalid index as well, so files can be dropped on the empty area
    // of a view or on an empty list.
    Qt::ItemFlags f = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid() && index.column() == 0 && index.row() < rowCount())
        f |= Qt::ItemIsEditable;
    return f;
}

QStringList ItemModelPhotos::mimeTypes() const {
    // This is the type behind QMimeData::hasUrls, which dropMimeData tests; the base class uses
    // the list to decide whether a drag is acceptable.
    return {QStringLiteral("text/uri-list")};
}

bool ItemModelPhotos::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) {
    // Refuses data without URLs. The drop position is ignored, since the place of a new row
    // follows from the document order and the sorting.
    if (!data || !data->hasUrls())
        return false;
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls())
        paths.push_back(url.toLocalFile().toStdString());
    // A local copy, because addFiles_ takes the chunk by non-const reference. It is null when no
    // frame is listed.
    std::shared_ptr<Chunk> target = chunk();
    // The added cameras come back as a chunk change, which resets the rows.
    addFiles_(target, paths);
    return true;
}

Qt::DropActions ItemModelPhotos::supportedDropActions() const {
    return QAbstractItemModel::supportedDropActions();
}

// Column and order are remembered, and later rebuilds and refreshes apply them again. A column
// outside the table, such as -1, switches sorting off: the rows stay as they are until the next
// fillRows puts them back in document order.
void ItemModelPhotos::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    sortRows();
}

// ---- Access for the pane and the selection model ----

std::int32_t ItemModelPhotos::cameraKeyAt(int row) const {
    if (row < 0 || row >= rowCount())
        return -1;
    // Goes through two tables. With cameraKeys_ {10, 11, 12} and rows_ {2, 0}, row 0 is camera 12,
    // row 1 is camera 10 and camera 11 is filtered out.
    return cameraKeys_[static_cast<std::size_t>(rows_[static_cast<std::size_t>(row)])];
}

std::shared_ptr<Frame> ItemModelPhotos::frame() const {
    return frame_.lock();
}

std::shared_ptr<Chunk> ItemModelPhotos::chunk() const {
    // Taken from the listed frame, not from the scene, so it matches the rows on show even while a
    // switch to another chunk waits for its deferred reset.
    const std::shared_ptr<Frame> f = frame_.lock();
    return f ? f->chunk() : nullptr;
}

void ItemModelPhotos::setShowMasks(bool on) {
    if (on == showMasks_)
        return;
    showMasks_ = on;
    // Masks change the picture alone, so the announced range is column 0.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

bool ItemModelPhotos::acceptsCamera(std::int32_t key) const {
    // The flag is separate from the set because an active filter with no keys hides every camera,
    // whereas no filter shows them all.
    return !cameraFilterOn_ || cameraFilter_.count(key) != 0;
}

void ItemModelPhotos::setCameraFilter(const std::set<std::int32_t>& keys) {
    // Setting the same filter again must not reset the model, as a reset costs the views their
    // selection.
    if (cameraFilterOn_ && cameraFilter_ == keys)
        return;
    cameraFilter_ = keys;
    cameraFilterOn_ = true;
    rebuildRows();
}

// Hides no rows. It limits the markers that photoState counts and switches on the grouping in
// sortedOrder.
void ItemModelPhotos::setMarkerFilter(const std::set<std::int32_t>& keys) {
    if (markerFilterOn_ && markerFilter_ == keys)
        return;
    markerFilter_ = keys;
    markerFilterOn_ = true;
    // The considered markers decide the state bits and so the sort groups.
    rebuildRows();
}

void ItemModelPhotos::resetCameraFilter() {
    cameraFilter_.clear();
    cameraFilterOn_ = false;
    rebuildRows();
}

void ItemModelPhotos::resetMarkerFilter() {
    markerFilter_.clear();
    markerFilterOn_ = false;
    rebuildRows();
}

// ---- Cells and state ----

QVariant ItemModelPhotos::cellValue(std::int32_t cameraKey, int column, int role, bool forSorting) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    const std::shared_ptr<Frame> frame = frame_.lock();
    if (!frame)
        return QVariant();
    return displayValue(*frame, cameraKey, column, forSorting);
}

QVariant ItemModelPhotos::displayValue(const Frame& frame, std::int32_t cameraKey, int column,
                                       bool forSorting) const {
    const std::shared_ptr<Camera> camera = frame.camera(cameraKey);
    if (!camera)
        return QString();
    if (column == 0)
        return QString::fromStdString(camera->label());
    const std::shared_ptr<Photo> photo = camera->photo();
    const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
    // From here on a camera without metadata has blank text in every column, including size and
    // alignment, which come from the camera itself.
    if (!meta)
        return QString();
    if (column == 1)
        return QStringLiteral("%1x%2").arg(camera->base()->width()).arg(camera->base()->height());
    // The sort needs a value to compare, while the display shows an icon and wants no text.
    if (column == 2)
        return forSorting ? QVariant(camera->base()->aligned()) : QVariant();
    return metadataCell(*meta, column);
}

// Combines the disabled and depth map bits with the marker bits. One marker adds at most one bit,
// but several markers can set different ones, so a camera may carry pinned, placed and inactive
// together.
int ItemModelPhotos::photoState(std::int32_t cameraKey) const {
    const std::shared_ptr<Frame> frame = frame_.lock();
    const std::shared_ptr<Camera> camera = frame ? frame->camera(cameraKey) : nullptr;
    if (!camera)
        return 0;
    const CameraBase& base = *camera->base();
    int state = 0;
    if (!base.enabled())
        state |= StateDisabled;
    if (const std::shared_ptr<DepthMaps> maps = frame->depthMaps(); maps && maps->contains(camera))
        state |= StateDepthMap;
    for (const std::shared_ptr<Marker>& marker : frame->markers()) {
        // An active filter without keys leaves no marker to consider, so no marker bit is set.
        if (markerFilterOn_ && markerFilter_.count(marker->key()) == 0)
            continue;
        // A placed marker is settled here, for unaligned cameras too; the visibility tests below
        // are for markers that have no projection in this photo.
        if (marker->hasProjection(*camera)) {
            state |= marker->projection(*camera).pinned ? StateMarkerPinned : StateMarker;
            continue;
        }
        // Whether a point is visible depends on the camera's transform, which an unaligned camera
        // lacks.
        if (!base.aligned())
            continue;
        if (marker->isLocatable()) {
            const vector4d p = marker->estimatedPosition();
            vector3d point(p[0], p[1], p[2]);
            // The position is homogeneous: (2, 4, 6, 2) means the point (1, 2, 3). With a last
            // component of zero there is nothing to divide by, and the first three are used as
            // they are.
            if (p[3] != 0)
                point = vector3d(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
            if (base.isPointVisible(point))
                state |= StateMarkerInactive;
        } else if (marker->hasSingleViewpoint()) {
            // Such a marker has a direction but no position, so it can be shown in other photos
            // taken from the same place. The aligned cameras it is placed on are found first.
            std::set<std::int32_t> keys;
            const std::set<std::int32_t> aligned = frame->alignedCameraKeys();
            const std::set<std::int32_t> projected = marker->cameraKeys();
            // Both inputs have to be sorted, which std::set guarantees. Aligned {1, 2, 4} and
            // placed {2, 3} leave {2}.
            std::set_intersection(aligned.begin(), aligned.end(), projected.begin(), projected.end(),
                                  std::inserter(keys, keys.end()));
            const std::vector<std::shared_ptr<Camera>> viewers = frame->camerasByKeys(keys);
            // A camera without a group never qualifies; otherwise its group is compared with that
            // of the first viewer.
            const std::shared_ptr<CameraGroup> group = camera->group();
            // A single viewpoint is shared only inside one camera group (a station).
            if (!viewers.empty() && group && viewers.front()->group() == group &&
                base.isHomogeneousPointVisible(marker->estimatedPosition()))
                state |= StateMarkerInactive;
        }
    }
    return state;
}

// ---- Deferred updates ----

void ItemModelPhotos::requestReset() {
    // Flags stay set until onUpdateUI runs, so requests of both kinds can pile up and be met by
    // one update.
    resetNeeded_ = true;
    requestUpdate();
}

void ItemModelPhotos::requestRefresh() {
    refreshNeeded_ = true;
    requestUpdate();
}

void ItemModelPhotos::requestUpdate() {
    // One timer serves a whole burst: ten camera signals in a row lead to a single update once
    // control is back in the event loop.
    if (updatePending_)
        return;
    updatePending_ = true;
    // With this object as context the call is dropped if the model is destroyed first.
    QTimer::singleShot(0, this, &ItemModelPhotos::onUpdateUI);
}

void ItemModelPhotos::onUpdateUI() {
    // The reset goes first and ends in a refresh of its own, so a refresh requested along with it
    // is done as well and its flag is cleared.
    if (resetNeeded_) {
        reset();
        resetNeeded_ = false;
        refreshNeeded_ = false;
    }
    if (refreshNeeded_) {
        refresh();
        refreshNeeded_ = false;
    }
    updatePending_ = false;
}

void ItemModelPhotos::onWorkspaceLoaded(Workspace*) {
    requestReset();
}

void ItemModelPhotos::onWorkspaceModified(Workspace*, int flags) {
    if (flags & 3)
        requestReset();
}

void ItemModelPhotos::onCameraEnabled(CameraBase*) {
    // Enabling a camera leaves the list of keys as it is, so sorting again and repainting is
    // enough.
    requestRefresh();
}

void ItemModelPhotos::onCameraModified(CameraBase*, int flags) {
    // A label or transform can change sort values, the tick and the marker state, but not which
    // cameras exist.
    if (flags & (CameraBase::LabelChanged | CameraBase::TransformChanged))
        requestRefresh();
}

void ItemModelPhotos::onChunkModified(Chunk*, int flags) {
    // A reset is cheaper than it sounds: rebuild() leaves the model alone when the frame and its
    // camera keys turn out the same.
    if (flags & (Chunk::CamerasChanged | Chunk::MarkersChanged | Chunk::ActiveFrameChanged |
                 Chunk::MasterChannelChanged))
        requestReset();
}

void ItemModelPhotos::onFrameModified(Frame*, int flags) {
    // New depth maps affect a state bit and not the list, hence the lighter refresh, which is
    // skipped when a reset is requested anyway.
    if (flags & (Frame::PointCloudChanged | Frame::ModelChanged))
        requestReset();
    else if (flags & Frame::DepthMapsChanged)
        requestRefresh();
}

void ItemModelPhotos::onThumbnailLoaded(std::int32_t cameraKey, std::int32_t) {
    // A camera hidden by the filter has no row, and its picture is ignored. The frame key isn't
    // needed, as the signal merely makes views ask again and data() picks the picture of the
    // listed frame.
    const auto it = rowOfKey_.find(cameraKey);
    if (it == rowOfKey_.end())
        return;
    const QModelIndex cell = index(it->second, 0);
    Q_EMIT dataChanged(cell, cell);
}

// The refresh is needed even after a rebuild, which returns early when the keys are unchanged
// although labels, states or sort values may differ.
void ItemModelPhotos::reset() {
    rebuild(scene_ ? scene_->activeChunk() : nullptr);
    refresh();
}

void ItemModelPhotos::rebuild(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    // Without a chunk or frame the count is 0, and the rebuild below empties the table.
    const std::size_t n = frame ? frame->cameraCount() : 0;
    const bool sameFrame = sameObject(frame_, frame);
    if (sameFrame && cameraKeys_.size() == n) {
        bool unchanged = true;
        for (std::size_t i = 0; i < n && unchanged; ++i) {
            const std::shared_ptr<Camera> camera = frame->cameraAt(i);
            // Keys are compared position by position, so the same cameras in another order count
            // as a change.
            unchanged = camera && camera->key() == cameraKeys_[i];
        }
        if (unchanged)
            return;
    }
    // Views must never see the rows replaced behind their backs: a changed list is a reset.
    beginResetModel();
    // Set before fillRows, because sorting reads the cell values and marker states through frame_.
    frame_ = frame;
    cameraKeys_.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (const std::shared_ptr<Camera> camera = frame->cameraAt(i))
            cameraKeys_.push_back(camera->key());
    fillRows();
    endResetModel();
}

void ItemModelPhotos::refresh() {
    sortRows();
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
}

// Used when a filter changes: cameraKeys_ stays and only the rows drawn from it are made again.
// The number of rows may change, which is why this is a reset and not a layout change.
void ItemModelPhotos::rebuildRows() {
    beginResetModel();
    fillRows();
    endResetModel();
}

// Replaces the rows without moving persistent indexes, so it has to run between beginResetModel
// and endResetModel.
void ItemModelPhotos::fillRows() {
    rows_.clear();
    for (std::size_t i = 0; i < cameraKeys_.size(); ++i)
        if (acceptsCamera(cameraKeys_[i]))
            rows_.push_back(static_cast<int>(i));
    // The order refers to places in the rows just collected, so they are copied into a second
    // vector instead of being overwritten in place. An empty order means no sorting, and the rows
    // stay in document order.
    const std::vector<int> order = sortedOrder();
    if (!order.empty()) {
        std::vector<int> sorted;
        sorted.reserve(order.size());
        for (int old : order)
            sorted.push_back(rows_[static_cast<std::size_t>(old)]);
        rows_ = std::move(sorted);
    }
    refillRowOfKey();
}

// Has to follow each change of rows_; otherwise onThumbnailLoaded would repaint another camera's
// cell.
void ItemModelPhotos::refillRowOfKey() {
    rowOfKey_.clear();
    for (std::size_t r = 0; r < rows_.size(); ++r)
        rowOfKey_[cameraKeys_[static_cast<std::size_t>(rows_[r])]] = static_cast<int>(r);
}

// Returns for each new place the current row that belongs there, and leaves the rows untouched.
// The result is empty when sorting is off or there are no rows.
std::vector<int> ItemModelPhotos::sortedOrder() const {
    if (sortColumn_ < 0 || sortColumn_ >= kColumnCount || rows_.empty())
        return {};
    const std::shared_ptr<Frame> frame = frame_.lock();
    // Keys are computed once per row before sorting. Comparisons are far more numerous than rows,
    // and each key may need a metadata lookup and a pass over all markers.
    std::vector<SortKey> keys;
    keys.reserve(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const std::int32_t key = cameraKeys_[static_cast<std::size_t>(rows_[r])];
        int group = 0;
        if (markerFilterOn_) {
            const int state = photoState(key);
            // Cameras the considered markers are placed on get group 0, those where one is merely
            // visible group 1 and the rest group 2. A camera with both kinds falls into group 0.
            group = (state & (StateMarker | StateMarkerPinned)) ? 0 : (state & StateMarkerInactive) ? 1 : 2;
        }
        const QVariant value = frame ? displayValue(*frame, key, sortColumn_, true) : QVariant();
        keys.emplace_back(value, group);
    }
    std::vector<int> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Descending has a comparer of its own. Negating the ascending one would call equal keys
    // smaller in both directions, which std::sort does not allow.
    if (sortOrder_ == Qt::AscendingOrder)
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return SortKeyLess()(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
        });
    else
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            return SortKeyGreater()(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
        });
    return order;
}

void ItemModelPhotos::sortRows() {
    if (sortColumn_ < 0 || sortColumn_ >= kColumnCount)
        return;
    // Views save their positions as persistent indexes on this signal, so it has to come before
    // the index list is read and the rows move.
    Q_EMIT layoutAboutToBeChanged();
    const std::vector<int> order = sortedOrder();
    if (!order.empty()) {
        const int n = static_cast<int>(order.size());
        // The inverse of order. With order {2, 0, 1}, old row 2 moves to row 0, row 0 to row 1 and
        // row 1 to row 2, so newRow is {1, 2, 0}.
        std::vector<int> newRow(order.size());
        for (int pos = 0; pos < n; ++pos)
            newRow[static_cast<std::size_t>(order[static_cast<std::size_t>(pos)])] = pos;
        QModelIndexList from, to;
        for (const QModelIndex& old : persistentIndexList()) {
            // Indexes that stay in their row need no entry, and a row beyond the list has no new
            // place to look up.
            if (old.row() < n && newRow[static_cast<std::size_t>(old.row())] != old.row()) {
                from << old;
                to << index(newRow[static_cast<std::size_t>(old.row())], old.column());
            }
        }
        // Moves the persistent indexes along with their cameras, so selection and current item
        // survive a sort, which they would not in a reset.
        changePersistentIndexList(from, to);
        // Built apart because each entry is read from the old rows: {0, 2, 5} with order {2, 0, 1}
        // becomes {5, 0, 2}.
        std::vector<int> sorted;
        sorted.reserve(order.size());
        for (int old : order)
            sorted.push_back(rows_[static_cast<std::size_t>(old)]);
        rows_ = std::move(sorted);
        refillRowOfKey();
    }
    // Sent for an empty order too, so that each layoutAboutToBeChanged has its counterpart.
    Q_EMIT layoutChanged();
}
