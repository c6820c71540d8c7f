// The calibration groups of the camera calibration dialog: an editable copy of each sensor of the
// active chunk with its cameras, regrouped by dropping cameras, splitting, merging and renaming.
// Nothing reaches the chunk before applySensors. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>
#include <QListWidget>

#include "camera/calibration.h"

class CameraBase;
class Chunk;
class QAction;

class ListSensors : public QListWidget {
    Q_OBJECT

public:
    // One group: the values its sensor gets on accept and the cameras that will share it.
    struct Record {
        uint64_t width = 0;
        uint64_t height = 0;
        std::string label;
        int32_t type = Calibration::Frame;
        Calibration userCalibration;
        Calibration calibration;
        double focalLength = 0.0;
        double pixelWidth = 0.0;
        double pixelHeight = 0.0;
        bool hasUserCalibration = false;
        bool hasCalibration = false;
        bool fixed = false;
        bool selected = false;
        // The sensor this group stands for; -1 until accept gives it one.
        int32_t key = -1;
        // Owned by the chunk, which outlives the modal dialog.
        std::vector<std::shared_ptr<CameraBase>> cameras;
        // The chunk whose active frame the metadata come from.
        std::weak_ptr<Chunk> chunk;

        // The first non-zero focal length (mm) of the cameras' photos in the active frame.
        double exifFocalLength() const;
        // The first pixel size (mm) other than (0, 0) of the cameras' photos.
        std::pair<double, double> exifPixelSize() const;
    };
    using RecordPtr = std::shared_ptr<Record>;

    explicit ListSensors(QWidget* parent = nullptr);
    ~ListSensors() override;

    // The chunk whose sensors are edited; may be empty.
    void setChunk(const std::shared_ptr<Chunk>& chunk) { chunk_ = chunk; }
    std::shared_ptr<Chunk> chunk() const { return chunk_.lock(); }

    void loadSensors();
    void removeEmptyRecords();
    void resetItems();
    // Brings the items into line with the records, keeping as many items as it can so that the
    // current item, the selection and the scroll position survive.
    void updateItems();
    RecordPtr currentRecord() const;
    std::vector<RecordPtr> selectedRecords() const;
    const std::vector<RecordPtr>& records() const { return records_; }
    // A copy of the source's values without key, selection or cameras, appended.
    RecordPtr addRecord(const RecordPtr& source);
    // Moves the cameras of the keys to the end of the target's cameras.
    void moveCameras(const std::set<int32_t>& keys, const RecordPtr& target);
    // Writes every record into the chunk's sensors and announces the change; a list that changes
    // nothing (changesSensors) writes and announces nothing. False without a chunk.
    bool applySensors();
    // Whether applying would change a sensor, the cameras' sensors or the list of sensors.
    bool changesSensors() const;

    // The icons an item shows for its record.
    enum IconKind { NoIcon, AutoIcon, CustomIcon, MissingIcon, SphericalIcon };
    static IconKind iconKindOf(const Record& record);
    IconKind itemIconKind(int row) const;

    // The context actions, for tests.
    QAction* renameAction() const { return actionRename_; }
    QAction* mergeAction() const { return actionMerge_; }
    QAction* splitAction() const { return actionSplit_; }

    QSize sizeHint() const override;

    // The drop of a camera-table drag, by row of the target item.
    bool dropCameras(int row, const QMimeData* data) { return dropMimeData(row, data, Qt::CopyAction); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    bool dropMimeData(int index, const QMimeData* data, Qt::DropAction action) override;

private Q_SLOTS:
    void onContextGroupRename();
    void onContextGroupMerge();
    void onContextGroupSplit();

private:
    Record* recordOf(const QListWidgetItem* item) const;
    int positionOf(const Record* record) const;
    void announceChange();

    std::weak_ptr<Chunk> chunk_;
    std::vector<RecordPtr> records_;
    QIcon iconAuto_, iconCustom_, iconMissing_, iconSpherical_;
    QAction* actionRename_ = nullptr;
    QAction* actionMerge_ = nullptr;
    QAction* actionSplit_ = nullptr;
};

using SensorRecord = ListSensors::Record;

// Registers the icons of the calibration window; repeated calls do nothing more.
void initCalibrationImages();
