// The photos pane's model: one row per camera of the active frame of the active chunk, 14 columns
// of camera, sensor and photo metadata facts, thumbnails from the cache it owns, state bits for
// the list's overlay icons, a camera filter and a marker filter, sorting by any column, renaming
// by editing the label, and photos added by dropping files. GUI thread only.
//
// Document changes arrive through the Scene and are carried out once per event-loop pass: a
// change that may alter the camera list requests a reset, one that only alters values a refresh.
// A rebuild that changes the rows is announced as a model reset; a re-sort as a layout change
// with the persistent indexes moved.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/panes/thumbnail_cache.h"

class CameraBase;
class Chunk;
class Frame;
class Scene;
class Workspace;

class ItemModelPhotos : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Roles { CameraKeyRole = Qt::UserRole, PhotoStateRole = Qt::UserRole + 1 };
    enum StateBits {
        StateDisabled = 1,
        StateDepthMap = 2,
        StateMarker = 4,
        StateMarkerPinned = 8,
        StateMarkerInactive = 16
    };
    static constexpr int kColumnCount = 14;

    // Hands dropped files to the add-photos operation: the chunk (may be empty) and UTF-8 paths.
    using AddFiles =
        std::function<bool(std::shared_ptr<Chunk>& chunk, const std::vector<std::string>& paths)>;

    // Follows the scene's document signals; lists nothing until the first reset. The cache's loader
    // thread starts unless startThumbnailLoader is false (tests).
    explicit ItemModelPhotos(Scene* scene, QObject* parent = nullptr, bool startThumbnailLoader = true);
    ~ItemModelPhotos() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Renames the row's camera for the edit role; other roles change nothing. False only for an
    // invalid index.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // Dropped URLs go to the add-photos operation in one call; a payload without URLs is refused.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    // Columns outside 0 to 13 change nothing and send nothing.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The row's camera key; -1 outside the rows.
    std::int32_t cameraKeyAt(int row) const;
    // The listed frame and its chunk; empty when there is none or it is gone.
    std::shared_ptr<Frame> frame() const;
    std::shared_ptr<Chunk> chunk() const;

    bool showMasks() const { return showMasks_; }
    // A change repaints column 0 of every row.
    void setShowMasks(bool on);
    bool showThumbnails() const { return showThumbnails_; }
    void setShowThumbnails(bool on) { showThumbnails_ = on; }

    bool isCameraFilterActive() const { return cameraFilterOn_; }
    bool isMarkerFilterActive() const { return markerFilterOn_; }
    bool acceptsCamera(std::int32_t key) const;
    // Only these cameras are listed / only these markers are considered for the state bits and
    // the sort groups. Setting the same camera set again does nothing.
    void setCameraFilter(const std::set<std::int32_t>& keys);
    void setMarkerFilter(const std::set<std::int32_t>& keys);
    void resetCameraFilter();
    void resetMarkerFilter();

    // The cell of a camera of the listed frame; with forSorting, column 2 gives the aligned flag.
    QVariant cellValue(std::int32_t cameraKey, int column, int role, bool forSorting) const;
    // The state bits of a camera of the listed frame; 0 without the frame or the camera.
    int photoState(std::int32_t cameraKey) const;

    ThumbnailCache& thumbnails() { return thumbnails_; }
    // Replaces the add-photos entry (tests).
    void setAddFiles(AddFiles addFiles) { addFiles_ = std::move(addFiles); }

    // The deferred update: a reset (rebuild from the scene's active chunk, then refresh) when one
    // was requested, else a refresh (re-sort, repaint).
    void requestReset();
    void requestRefresh();

public Q_SLOTS:
    void onWorkspaceLoaded(Workspace* doc);
    void onWorkspaceModified(Workspace* doc, int flags);
    void onCameraEnabled(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int flags);
    void onChunkModified(Chunk* chunk, int flags);
    void onFrameModified(Frame* frame, int flags);
    void onThumbnailLoaded(std::int32_t cameraKey, std::int32_t frameKey);
    void onUpdateUI();

private:
    void requestUpdate();
    void reset();
    void rebuild(const std::shared_ptr<Chunk>& chunk);
    void refresh();
    // Fills rows and row of key from camera keys and the camera filter, sorted; no signal.
    void fillRows();
    // Rows refilled inside a model reset.
    void rebuildRows();
    // The sorted order of the current rows (positions into rows); empty for a column outside 0-13.
    std::vector<int> sortedOrder() const;
    // Re-sorts under a layout change, moving the persistent indexes.
    void sortRows();
    void refillRowOfKey();
    QVariant displayValue(const Frame& frame, std::int32_t cameraKey, int column, bool forSorting) const;

    Scene* scene_;
    int sortColumn_ = 0;
    int sortOrder_ = Qt::AscendingOrder;
    std::weak_ptr<Frame> frame_;
    bool showThumbnails_ = false;
    std::vector<std::int32_t> cameraKeys_;
    std::vector<int> rows_;
    std::map<std::int32_t, int> rowOfKey_;
    ThumbnailCache thumbnails_;
    std::set<std::int32_t> cameraFilter_;
    std::set<std::int32_t> markerFilter_;
    bool cameraFilterOn_ = false;
    bool markerFilterOn_ = false;
    bool showMasks_ = false;
    bool updatePending_ = false;
    bool resetNeeded_ = false;
    bool refreshNeeded_ = false;
    AddFiles addFiles_;
};
