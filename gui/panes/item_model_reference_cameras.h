// The camera table of the reference pane: per camera of the active chunk its reference
// location and angles, the estimate of the alignment in the chunk's system, their differences,
// and the projection count and pixel error from an error cache of its own; "Total Error" last.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "document/records/camera.h"
#include "gui/panes/reference_rows_model.h"
#include "gui/panes/reference_selection_model.h"
#include "gui/panes/reference_table.h"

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

class ItemModelReferenceCameras : public ReferenceRowsModel<ReferenceCameraRow, CameraBase> {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 11;

    // startErrorWorker false leaves the error cache's worker unstarted (tests drive it).
    ItemModelReferenceCameras(Scene* scene, QObject* parent = nullptr, bool startErrorWorker = true);
    ~ItemModelReferenceCameras() override;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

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
    QStringList headerTexts() const override;
    QVariant valueAt(const ReferenceCameraRow& row, int column) const override;
    // The location and the angles; the errors and projections are derived.
    bool isValueColumn(int column) const override {
        return (column >= 1 && column <= 3) || (column >= 5 && column <= 7);
    }
    std::vector<std::shared_ptr<CameraBase>> selectedItems(Chunk& chunk) const override;
    bool hasReference(const CameraBase& camera) const override;
    bool editValue(CameraBase& camera, int column, const QVariant& value) override;
    void announceReferenceEdit(CameraBase& camera) const override;
    // The map of keys to rows follows the rows.
    void rowsChanged() override;

private:
    struct RefreshContext;
    void updateRow(ReferenceCameraRow& row, const RefreshContext& context);

    std::map<std::int32_t, int> rowOfKey_;
    std::unique_ptr<ErrorCache> errorCache_;
};

// Keeps the camera table's selection and the cameras' selected flags in step.
class SelectionModelReferenceCameras : public ReferenceSelectionModel {
    Q_OBJECT

public:
    SelectionModelReferenceCameras(ItemModelReferenceCameras* model, Scene* scene, QObject* parent = nullptr);

public Q_SLOTS:
    void onCameraSelected(CameraBase* camera);

protected:
    std::set<std::int32_t> selectedKeys(const Frame& frame) const override;
    void setObjectSelected(const Frame& frame, std::int32_t key, bool selected) const override;
};
