// The camera table of the reference pane: per camera of the active chunk its reference
// location and angles, the estimate of the alignment in the chunk's system, their differences,
// and the projection count and pixel error from an error cache of its own; "Total Error" last.
#pragma once

#include <QItemSelectionModel>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gui/panes/reference_table.h"

class CameraBase;
class ErrorCache;
class Frame;

struct ReferenceCameraRow {
    QString label;
    std::weak_ptr<CameraBase> object;
    std::int32_t key = -1;
    int kind = NoRow;
    vector3d sourceLocation, sourceRotation;
    vector3d locationError, rotationError;
    vector3d estimatedLocation, estimatedRotation;
    bool hasSourceLocation = false;
    bool hasSourceRotation = false;
    bool hasLocationError = false;
    bool hasRotationError = false;
    bool hasEstimatedLocation = false;
    bool hasEstimatedRotation = false;
    int checkState = Qt::Unchecked;
};

class ItemModelReferenceCameras : public ReferenceItemModel {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 11;

    // startErrorWorker false leaves the error cache's worker unstarted (tests drive it).
    ItemModelReferenceCameras(Scene* scene, QObject* parent = nullptr, bool startErrorWorker = true);
    ~ItemModelReferenceCameras() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::int32_t keyAt(int row) const override;
    void setReferenceEnabledForSelection(bool enabled) override;
    void rebuild() override;
    void updateValues() override;

    ErrorCache& errorCache() { return *errorCache_; }
    // The row of a camera key, or -1.
    int rowOfKey(std::int32_t key) const;

public Q_SLOTS:
    void onErrorLoaded(std::int32_t cameraKey, std::int32_t frameKey);
    void onCameraEnabled(CameraBase* camera);
    void onCameraModified(CameraBase* camera, int mask);
    void onFrameModified(Frame* frame, int mask);

protected:
    int rowsHeld() const override { return static_cast<int>(rows_.size()); }
    QStringList headerTexts() const override;
    void reorderRows(const std::vector<int>& order) override;

private:
    void setRows(std::vector<ReferenceCameraRow> rows);
    struct RefreshContext;
    void updateRow(ReferenceCameraRow& row, const RefreshContext& context);
    void rebuildKeyMap();
    QVariant valueAt(const ReferenceCameraRow& row, int column) const;
    // Writes one edited value cell; false when the text is not a number.
    bool editValue(CameraBase& camera, int column, const QVariant& value);
    // The edit is stored: the chunk must be written again and the views told.
    static void announceReferenceEdit(CameraBase& camera);

    std::vector<ReferenceCameraRow> rows_;
    std::map<std::int32_t, int> rowOfKey_;
    std::unique_ptr<ErrorCache> errorCache_;
};

// Keeps the camera table's selection and the cameras' selected flags in step.
class SelectionModelReferenceCameras : public QItemSelectionModel {
    Q_OBJECT

public:
    SelectionModelReferenceCameras(ItemModelReferenceCameras* model, Scene* scene, QObject* parent = nullptr);

    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;

public Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onCameraSelected(CameraBase* camera);
    void onChunkModified(Chunk* chunk, int mask);
    void onUpdateSelection();

private:
    void post();

    ItemModelReferenceCameras* cameras_;
    Scene* scene_;
    bool mirroring_ = false;
    bool updatePosted_ = false;
};
