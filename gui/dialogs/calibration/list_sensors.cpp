/*
 * Keeps a vector of group records beside the list items, so cameras can be regrouped before
 * anything is written back. loadSensors copies sensors into records and hangs cameras on them;
 * removeEmptyRecords and resetItems then build the display. An item stores the raw address of its
 * record, which recordOf and positionOf turn back into a record, so updateItems has to follow a
 * change of the records. Drops, merges and splits move cameras between records, refresh the items
 * and emit currentItemChanged. applySensors compares records with sensors and writes them if they
 * differ.
 */
#include "gui/dialogs/calibration/list_sensors.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDataStream>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "gui/shell/message_boxes.h"

// Resources of a static library are registered by hand, outside any namespace.
void initCalibrationImages() {
    Q_INIT_RESOURCE(calibration_images);
}

namespace {

// The format Qt's item models give dragged rows: per cell a row, a column and a map of roles,
// which dropMimeData reads back.
const char kCameraTableMime[] = "application/x-qabstractitemmodeldatalist";

// Walks the group's cameras in order and returns the first value that differs from none. The same
// none also stands for failure: an expired chunk, no frame, or no camera with a photo.
template <typename Value, typename Pick>
Value firstFromGroupPhotos(const ListSensors::Record& record, Value none, Pick pick) {
    const std::shared_ptr<Chunk> chunk = record.chunk.lock();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    if (!frame)
        return none;
    for (const std::shared_ptr<CameraBase>& base : record.cameras) {
        // The record holds chunk-level cameras; the photo belongs to the frame's own camera, found
        // by the same key. A camera without one there is passed over.
        const std::shared_ptr<Camera> camera = frame->camera(base->key());
        const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
        if (!photo)
            continue;
        const Value value = pick(*photo);
        if (value != none)
            return value;
    }
    return none;
}

}  // namespace

double ListSensors::Record::exifFocalLength() const {
    return firstFromGroupPhotos(*this, 0.0, [](const Photo& photo) { return photo.focalLength(); });
}

std::pair<double, double> ListSensors::Record::exifPixelSize() const {
    // Both parts must be zero for a photo to be skipped: (0.004, 0) still counts as found and is
    // returned.
    return firstFromGroupPhotos(*this, std::pair<double, double>(0.0, 0.0),
                                [](const Photo& photo) { return photo.pixelSize(); });
}

ListSensors::ListSensors(QWidget* parent) : QListWidget(parent) {
    // The icon files must be registered before the QIcon paths below are used, or the paths lead
    // to nothing.
    initCalibrationImages();
    iconAuto_ = QIcon(QStringLiteral(":/images/icon16_sensor_frame_auto.png"));
    iconCustom_ = QIcon(QStringLiteral(":/images/icon16_sensor_frame_custom.png"));
    iconMissing_ = QIcon(QStringLiteral(":/images/icon16_sensor_frame_missing.png"));
    iconSpherical_ = QIcon(QStringLiteral(":/images/icon16_sensor_spherical.png"));
    setObjectName(QStringLiteral("listSensors"));
    // The actions are children of the list and live as long as it does; contextMenuEvent lends
    // them to a short-lived menu.
    actionRename_ = new QAction(QCoreApplication::translate("CalibrationDialog", "Rename Group"), this);
    actionMerge_ = new QAction(QCoreApplication::translate("CalibrationDialog", "Merge Groups"), this);
    actionSplit_ = new QAction(QCoreApplication::translate("CalibrationDialog", "Split Groups"), this);
    connect(actionRename_, &QAction::triggered, this, &ListSensors::onContextGroupRename);
    connect(actionMerge_, &QAction::triggered, this, &ListSensors::onContextGroupMerge);
    connect(actionSplit_, &QAction::triggered, this, &ListSensors::onContextGroupSplit);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDropIndicatorShown(true);
    // The list takes drops but starts no drags. Overwrite mode makes a drop land on an entry, the
    // target group, instead of between two entries.
    setDragDropMode(QAbstractItemView::DropOnly);
    setDragDropOverwriteMode(true);
    setStyleSheet(QStringLiteral("QListWidget::item { padding: 7px }"));
}

ListSensors::~ListSensors() = default;

QSize ListSensors::sizeHint() const {
    return QSize(150, 150);
}

// Fills the records but leaves the items alone, so resetItems or updateItems has to follow.
// Sensors without cameras get a record too, until removeEmptyRecords. With no chunk the list of
// records ends up empty.
void ListSensors::loadSensors() {
    records_.clear();
    const std::shared_ptr<Chunk> chunk = chunk_.lock();
    if (!chunk)
        return;
    // Finds the record of a camera's sensor by key in the second loop, without searching the
    // records for each camera.
    std::map<int32_t, RecordPtr> byKey;
    for (std::size_t i = 0; i < chunk->sensorCount(); ++i) {
        const std::shared_ptr<Sensor> sensor = chunk->sensorAt(i);
        if (!sensor)
            continue;
        auto record = std::make_shared<Record>();
        record->width = uint64_t(sensor->width);
        record->height = uint64_t(sensor->height);
        record->label = sensor->label();
        record->type = sensor->type();
        record->userCalibration = sensor->userCalibration;
        record->hasUserCalibration = sensor->userCalibrationSet;
        record->calibration = sensor->adjustedCalibration;
        record->hasCalibration = sensor->calibrationSet;
        record->fixed = sensor->fixed;
        record->focalLength = sensor->focalLength;
        record->pixelWidth = sensor->pixelWidth;
        record->pixelHeight = sensor->pixelHeight;
        record->key = sensor->key();
        record->chunk = chunk;
        records_.push_back(record);
        byKey[sensor->key()] = record;
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        if (!sensor)
            continue;
        const auto found = byKey.find(sensor->key());
        if (found != byKey.end())
            found->second->cameras.push_back(camera);
    }
}

void ListSensors::removeEmptyRecords() {
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [](const RecordPtr& record) { return record->cameras.empty(); }),
                   records_.end());
}

// Rebuilds the items from nothing, unlike updateItems, so the former current item and scroll
// position are lost; the first group becomes current.
void ListSensors::resetItems() {
    clear();
    updateItems();
    if (count() > 0)
        setCurrentRow(0);
}

// Turns the address stored by updateItems back into a pointer. It doesn't own the record, and
// nothing here checks that the record still exists; positionOf does that by comparing addresses.
ListSensors::Record* ListSensors::recordOf(const QListWidgetItem* item) const {
    if (!item)
        return nullptr;
    return reinterpret_cast<Record*>(quintptr(item->data(Qt::UserRole).toULongLong()));
}

// Compares addresses without reading through the pointer, so the record of an item may already
// have left the list. That case, like null, gives -1.
int ListSensors::positionOf(const Record* record) const {
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].get() == record)
            return int(i);
    return -1;
}

// The order of the tests decides. A user calibration of the group's own type wins over focal
// length and pixel size; one of another type doesn't count. A Frame group with a Fisheye user
// calibration and focal length 0 therefore gets MissingIcon.
ListSensors::IconKind ListSensors::iconKindOf(const Record& record) {
    if (record.type == Calibration::Spherical)
        return SphericalIcon;
    if (record.type != Calibration::Frame && record.type != Calibration::Fisheye)
        return NoIcon;
    if (record.hasUserCalibration && record.userCalibration.type == record.type)
        return CustomIcon;
    if (record.focalLength != 0 && record.pixelWidth != 0 && record.pixelHeight != 0)
        return AutoIcon;
    return MissingIcon;
}

ListSensors::IconKind ListSensors::itemIconKind(int row) const {
    const Record* record = recordOf(item(row));
    return record ? iconKindOf(*record) : NoIcon;
}

void ListSensors::updateItems() {
    if (records_.empty()) {
        clear();
        return;
    }
    // Removing and selecting items changes the selection. While signals are blocked,
    // selectionChanged returns before it touches the selected flags, which are needed below to
    // restore the selection.
    const bool blocked = blockSignals(true);
    // Keep the longest run of items whose records stay in rising order; the rest are remade.
    const int n = count();
    // Per row: the index of its record (-1 if gone), the length of the longest rising chain ending
    // there, and the row before it in that chain.
    std::vector<int> position(std::size_t(n), -1), length(std::size_t(n), 0), previous(std::size_t(n), -1);
    for (int k = 0; k < n; ++k)
        position[std::size_t(k)] = positionOf(recordOf(item(k)));
    // With positions 0, 2, 1, 3 the lengths become 1, 2, 2, 3. Row 3 links back to row 1 and that
    // to row 0, so row 2 is the one remade. On a tie the earlier chain stays.
    int best = -1;
    for (int k = 0; k < n; ++k) {
        if (position[std::size_t(k)] < 0)
            continue;
        int chainLength = 1;
        for (int l = 0; l < k; ++l)
            if (position[std::size_t(l)] >= 0 && position[std::size_t(l)] < position[std::size_t(k)] &&
                length[std::size_t(l)] + 1 > chainLength) {
                chainLength = length[std::size_t(l)] + 1;
                previous[std::size_t(k)] = l;
            }
        length[std::size_t(k)] = chainLength;
        if (best < 0 || chainLength > length[std::size_t(best)])
            best = k;
    }
    std::vector<bool> keep(std::size_t(n), false);
    // Follows the links back from the end of the best chain. With no items, or none whose record
    // is left, best is -1 and the loop doesn't run.
    for (int k = best; k >= 0; k = previous[std::size_t(k)])
        keep[std::size_t(k)] = true;
    // Going from the last row up keeps the lower row numbers valid. takeItem hands the item to the
    // caller, which must delete it.
    for (int k = n - 1; k >= 0; --k)
        if (!keep[std::size_t(k)])
            delete takeItem(k);
    for (std::size_t r = 0; r < records_.size(); ++r) {
        const Record& record = *records_[r];
        QListWidgetItem* entry = item(int(r));
        // The kept items stand in record order, so row r holds either its own record's item or
        // that of a later record. Inserting pushes the later one down, to be met at its own row.
        // At the end there is one item per record.
        if (!entry || recordOf(entry) != &record) {
            entry = new QListWidgetItem;
            insertItem(int(r), entry);
        }
        entry->setData(Qt::UserRole, QVariant::fromValue(qulonglong(quintptr(&record))));
        entry->setText(QString::fromStdString(record.label) + QLatin1Char('\n') +
                       QString::number(record.cameras.size()) + QStringLiteral(" images") +
                       QStringLiteral(", ") + QString::number(record.width) + QLatin1Char('x') +
                       QString::number(record.height) + QStringLiteral(" pix"));
        // List items refuse drops unless this flag is set, and the drop target is the item itself.
        entry->setFlags(entry->flags() | Qt::ItemIsDropEnabled);
        // A remade item starts unselected; the flag in the record carries the selection over to
        // it.
        entry->setSelected(record.selected);
        switch (iconKindOf(record)) {
            case SphericalIcon:
                entry->setIcon(iconSpherical_);
                break;
            case CustomIcon:
                entry->setIcon(iconCustom_);
                break;
            case AutoIcon:
                entry->setIcon(iconAuto_);
                break;
            case MissingIcon:
                entry->setIcon(iconMissing_);
                break;
            case NoIcon:
                entry->setIcon(QIcon());
                break;
        }
    }
    blockSignals(blocked);
}

// Null when there is no current item or its record is no longer in the list. The result shares
// ownership, so it outlives a later removal from the list.
ListSensors::RecordPtr ListSensors::currentRecord() const {
    const Record* record = recordOf(currentItem());
    const int at = positionOf(record);
    return at < 0 ? nullptr : records_[std::size_t(at)];
}

// Follows the order of selectedItems, which needn't be the order of rows. Merging uses the first
// entry as its target.
std::vector<ListSensors::RecordPtr> ListSensors::selectedRecords() const {
    std::vector<RecordPtr> result;
    for (QListWidgetItem* entry : selectedItems()) {
        const int at = positionOf(recordOf(entry));
        if (at >= 0)
            result.push_back(records_[std::size_t(at)]);
    }
    return result;
}

// The key stays -1, so applySensors makes a new sensor for the copy. The new item is shown at
// once, with 0 images, until the caller adds cameras and calls updateItems.
ListSensors::RecordPtr ListSensors::addRecord(const RecordPtr& source) {
    if (!source)
        return nullptr;
    auto record = std::make_shared<Record>();
    record->width = source->width;
    record->height = source->height;
    record->label = source->label;
    record->type = source->type;
    record->focalLength = source->focalLength;
    record->pixelWidth = source->pixelWidth;
    record->pixelHeight = source->pixelHeight;
    record->userCalibration = source->userCalibration;
    record->calibration = source->calibration;
    record->hasUserCalibration = source->hasUserCalibration;
    record->hasCalibration = source->hasCalibration;
    record->fixed = source->fixed;
    record->chunk = source->chunk;
    records_.push_back(record);
    updateItems();
    return record;
}

void ListSensors::moveCameras(const std::set<int32_t>& keys, const RecordPtr& target) {
    if (!target)
        return;
    // Cameras are collected before they are added, so the target may be one of the groups they
    // come from: moving A within A, B, C gives B, C, A. They arrive in record order, not in key
    // order, and one found twice is added once.
    std::vector<std::shared_ptr<CameraBase>> taken;
    for (const RecordPtr& record : records_) {
        auto& cameras = record->cameras;
        for (auto it = cameras.begin(); it != cameras.end();) {
            if (keys.count((*it)->key())) {
                if (std::find(taken.begin(), taken.end(), *it) == taken.end())
                    taken.push_back(*it);
                it = cameras.erase(it);
            } else {
                ++it;
            }
        }
    }
    target->cameras.insert(target->cameras.end(), taken.begin(), taken.end());
    // Tells listeners that the group contents changed. The arguments are null, so the current
    // group has to be asked for with currentRecord.
    Q_EMIT currentItemChanged(nullptr, nullptr);
}

namespace {

// Whether the sensor already holds what applying the record gives it, the record's cameras on it.
bool holdsRecord(const Sensor& sensor, const ListSensors::Record& record) {
    // These conditions mirror the branches of applySensors. A change to what is written there has
    // to be made here as well, or an edit may be taken for no change and dropped.
    const bool metric = record.type == Calibration::Frame || record.type == Calibration::Fisheye;
    const bool user = metric && record.hasUserCalibration && record.userCalibration.type == record.type;
    const bool adjusted =
        metric && record.hasCalibration && record.calibration.type == record.type && !record.fixed;
    if (uint64_t(sensor.width) != record.width || uint64_t(sensor.height) != record.height ||
        sensor.label() != record.label || sensor.type() != record.type || sensor.userCalibrationSet != user ||
        (user && !(sensor.userCalibration == record.userCalibration)) || sensor.calibrationSet != adjusted ||
        (adjusted && !(sensor.adjustedCalibration == record.calibration)) ||
        sensor.fixed != (metric && record.fixed))
        return false;
    // Compared for Frame and Fisheye alone, because applySensors leaves these three values of the
    // sensor untouched for other types.
    if (metric && (sensor.focalLength != record.focalLength || sensor.pixelWidth != record.pixelWidth ||
                   sensor.pixelHeight != record.pixelHeight))
        return false;
    for (const std::shared_ptr<CameraBase>& camera : record.cameras)
        if (camera->sensor().get() != &sensor)
            return false;
    return true;
}

}  // namespace

bool ListSensors::changesSensors() const {
    const std::shared_ptr<Chunk> chunk = chunk_.lock();
    if (!chunk)
        return false;
    std::set<int32_t> claimed;
    for (const RecordPtr& record : records_) {
        const std::shared_ptr<Sensor> sensor = chunk->sensor(record->key);
        // No sensor under the record's key means that accepting would add one, as after a split.
        if (!sensor || !holdsRecord(*sensor, *record))
            return true;
        claimed.insert(sensor->key());
    }
    // A sensor no record claims would be removed, which is a change even if the records themselves
    // match.
    return claimed != chunk->sensorKeys();
}

bool ListSensors::applySensors() {
    const std::shared_ptr<Chunk> chunk = chunk_.lock();
    if (!chunk)
        return false;
    // OK with nothing changed is no edit: the project stays unmodified.
    if (!changesSensors())
        return true;
    // The setters below run with the chunk's signals blocked; the state found here is put back
    // before emitModified, so listeners hear of the whole edit once.
    const bool blocked = chunk->blockSignals(true);
    // Starts with the keys of the present sensors and loses each one a record still uses. What
    // remains belongs to groups that were merged, emptied or dropped.
    std::set<int32_t> unclaimed = chunk->sensorKeys();
    for (const RecordPtr& record : records_) {
        std::shared_ptr<Sensor> sensor = chunk->sensor(record->key);
        if (sensor)
            unclaimed.erase(sensor->key());
        else
            sensor = chunk->addSensor();
        sensor->setResolution(int64_t(record->width), int64_t(record->height));
        sensor->setLabel(record->label);
        sensor->setType(record->type);
        if (record->type == Calibration::Frame || record->type == Calibration::Fisheye) {
            sensor->focalLength = record->focalLength;
            sensor->pixelWidth = record->pixelWidth;
            sensor->pixelHeight = record->pixelHeight;
            // A calibration made for another type is reset, not converted. A fixed group also
            // loses its adjusted calibration below.
            if (record->hasUserCalibration && record->userCalibration.type == record->type)
                sensor->setUserCalibration(record->userCalibration);
            else
                sensor->resetUserCalibration();
            if (record->hasCalibration && record->calibration.type == record->type && !record->fixed)
                sensor->setCalibration(record->calibration);
            else
                sensor->resetCalibration();
            sensor->fixed = record->fixed;
        } else {
            sensor->resetUserCalibration();
            sensor->resetCalibration();
            sensor->fixed = false;
        }
        for (const std::shared_ptr<CameraBase>& camera : record->cameras)
            camera->setSensor(sensor);
    }
    // Runs after the cameras have been given their new sensors, so a camera that changed groups no
    // longer uses a sensor removed here.
    if (!unclaimed.empty())
        chunk->removeSensors(unclaimed);
    chunk->blockSignals(blocked);
    chunk->emitModified(1);
    return true;
}

// The order matters: emptied groups go first, then the items follow the records, and listeners are
// told once both agree.
void ListSensors::announceChange() {
    removeEmptyRecords();
    updateItems();
    Q_EMIT currentItemChanged(nullptr, nullptr);
}

void ListSensors::contextMenuEvent(QContextMenuEvent* event) {
    QListWidget::contextMenuEvent(event);
    // A click beside the entries opens no menu, even while groups are selected.
    if (!itemAt(event->pos()))
        return;
    const std::size_t selectedCount = selectedRecords().size();
    if (selectedCount == 0)
        return;
    QMenu menu(this);
    if (selectedCount == 1)
        menu.addAction(actionRename_);
    if (selectedCount >= 2)
        menu.addAction(actionMerge_);
    // Offered for one group or several; groups with a single camera are passed over by the split.
    menu.addAction(actionSplit_);
    menu.exec(event->globalPos());
}

void ListSensors::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QListWidget::selectionChanged(selected, deselected);
    // updateItems blocks signals while it rebuilds items. Without this check, those passing
    // selection changes would overwrite the flags it restores from.
    if (signalsBlocked())
        return;
    for (const QModelIndex& index : selected.indexes())
        if (Record* record = recordOf(item(index.row())))
            record->selected = true;
    for (const QModelIndex& index : deselected.indexes())
        if (Record* record = recordOf(item(index.row())))
            record->selected = false;
}

QStringList ListSensors::mimeTypes() const {
    // Names what a drag may carry to be considered; dropMimeData then accepts the camera-table
    // format alone.
    return {QString::fromLatin1(kCameraTableMime), QStringLiteral("text/uri-list")};
}

QMimeData* ListSensors::mimeData(const QList<QListWidgetItem*>& items) const {
    return QListWidget::mimeData(items);
}

bool ListSensors::dropMimeData(int index, const QMimeData* data, Qt::DropAction) {
    // The drop has to hit an entry. With 1 group, row 1 is already past the end and is refused.
    if (index < 0 || index >= count() || !data)
        return false;
    const int at = positionOf(recordOf(item(index)));
    if (at < 0 || !data->hasFormat(QString::fromLatin1(kCameraTableMime)))
        return false;
    // A copy of the shared pointer, so the target stays alive through the removal of empty groups.
    const RecordPtr target = records_[std::size_t(at)];
    const std::shared_ptr<Chunk> chunk = chunk_.lock();
    QByteArray payload = data->data(QString::fromLatin1(kCameraTableMime));
    QDataStream stream(&payload, QIODevice::ReadOnly);
    std::set<int32_t> keys;
    while (!stream.atEnd()) {
        qint32 row = 0, column = 0;
        QMap<int, QVariant> roles;
        stream >> row >> column >> roles;
        // A damaged or cut-off payload ends the reading; keys read before that point still count.
        if (stream.status() != QDataStream::Ok)
            break;
        // A dragged table row comes as one entry per column, and the first column's carries the
        // camera key. Three rows of five columns are 15 entries but at most 3 keys.
        if (column != 0 || !roles.contains(Qt::UserRole))
            continue;
        const int32_t key = int32_t(roles.value(Qt::UserRole).toULongLong());
        // The payload comes from outside the list: only keys of the chunk's cameras count.
        if (chunk && chunk->camera(key))
            keys.insert(key);
    }
    moveCameras(keys, target);
    announceChange();
    return true;
}

void ListSensors::onContextGroupRename() {
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.size() != 1)
        return;
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, QCoreApplication::translate("CalibrationDialog", "Rename Calibration"),
        QCoreApplication::translate("CalibrationDialog", "Label:"), QLineEdit::Normal,
        QString::fromStdString(selected.front()->label), &ok, Qt::WindowCloseButtonHint);
    if (!ok)
        return;
    // Labels are kept as UTF-8, which fromStdString expects when the item text is built. An empty
    // label is accepted.
    selected.front()->label = text.toUtf8().toStdString();
    updateItems();
}

void ListSensors::onContextGroupMerge() {
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.size() < 2)
        return;
    const RecordPtr& first = selected.front();
    // Every group is checked before a camera moves, so a refusal leaves the groups as they were.
    // Width and height are compared separately: 4000x3000 and 3000x4000 don't merge.
    for (const RecordPtr& record : selected)
        if (record->width != first->width || record->height != first->height) {
            showWarning(this, QCoreApplication::translate("CalibrationDialog",
                                                          "Can't merge groups with different resolutions."));
            return;
        }
    for (std::size_t i = 1; i < selected.size(); ++i) {
        first->cameras.insert(first->cameras.end(), selected[i]->cameras.begin(), selected[i]->cameras.end());
        // The emptied group stays in the list until announceChange removes it. The merged group
        // keeps the values and key of the first, so its sensor is reused on accept.
        selected[i]->cameras.clear();
    }
    announceChange();
}

void ListSensors::onContextGroupSplit() {
    const std::vector<RecordPtr> selected = selectedRecords();
    if (selected.empty())
        return;
    for (const RecordPtr& record : selected) {
        if (record->cameras.size() < 2)
            continue;
        // The first camera keeps the old group and its key; each later one gets a copy of the
        // group at the end of the list. Three cameras give one old group and two new ones.
        for (std::size_t i = 1; i < record->cameras.size(); ++i) {
            const RecordPtr added = addRecord(record);
            added->cameras.push_back(record->cameras[i]);
        }
        // Shortened after the loop, because the loop still reads the later cameras from this
        // record.
        record->cameras.resize(1);
    }
    // addRecord refreshed the items before each camera was added, and the old group has shrunk
    // since, so the image counts have to be written again.
    updateItems();
    Q_EMIT currentItemChanged(nullptr, nullptr);
}
