// The marker table of the reference pane: per marker of the active chunk its reference location,
// the location estimated from its projections in the chunk's system, their difference, and the
// projections on aligned cameras with their reprojection error; "Total Error" last.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "document/records/marker.h"
#include "gui/panes/reference_rows_model.h"
#include "gui/panes/reference_selection_model.h"
#include "gui/panes/reference_table.h"

struct ReferenceMarkerRow {
    QString label;
    std::weak_ptr<MarkerBase> object;
    std::int32_t key = -1;
    int kind = NoRow;
    vector3d sourceLocation;
    vector3d locationError;
    vector3d estimatedLocation;
    int projectionCount = 0;
    double pixelError = 0;
    bool hasSource = false;
    bool hasError = false;
    bool hasEstimate = false;
    bool hasProjectionData = false;
    int checkState = Qt::Unchecked;
};

namespace reference_markers {

// The marker's estimate as a point in chunk coordinates: false when the estimate is a direction
// or none could be made (fourth component 0), which is no place to measure from.
bool estimatedPoint(const vector4d& homogeneous, vector3d& point);
bool estimatedPoint(const Marker& marker, vector3d& point);

}  // namespace reference_markers

class ItemModelReferenceMarkers : public ReferenceRowsModel<ReferenceMarkerRow, MarkerBase> {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 7;

    explicit ItemModelReferenceMarkers(Scene* scene, QObject* parent = nullptr);
    ~ItemModelReferenceMarkers() override;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void rebuild() override;
    void updateValues() override;
    // The values refresh on the next event-loop pass.
    void scheduleDataUpdate() { markValues(); }

public Q_SLOTS:
    void onMarkerModified(MarkerBase* marker);

protected:
    QStringList headerTexts() const override;
    QVariant valueAt(const ReferenceMarkerRow& row, int column) const override;
    bool isValueColumn(int column) const override { return column >= 1 && column <= 3; }
    std::vector<std::shared_ptr<MarkerBase>> selectedItems(Chunk& chunk) const override;
    bool hasReference(const MarkerBase& marker) const override;
    bool editValue(MarkerBase& marker, int column, const QVariant& value) override;
    void announceReferenceEdit(MarkerBase& marker) const override;
    void refreshAfterEdit() override { scheduleDataUpdate(); }

private:
    struct RefreshContext;
    void updateRow(ReferenceMarkerRow& row, const RefreshContext& context);
};

// Keeps the marker table's selection and the markers' selected flags in step.
class SelectionModelReferenceMarkers : public ReferenceSelectionModel {
    Q_OBJECT

public:
    SelectionModelReferenceMarkers(ItemModelReferenceMarkers* model, Scene* scene, QObject* parent = nullptr);

public Q_SLOTS:
    void onMarkerSelected(MarkerBase* marker);

protected:
    std::set<std::int32_t> selectedKeys(const Frame& frame) const override;
    void setObjectSelected(const Frame& frame, std::int32_t key, bool selected) const override;
};
