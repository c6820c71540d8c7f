// The marker table of the reference pane: per marker of the active chunk its reference location,
// the location estimated from its projections in the chunk's system, their difference, and the
// projections on aligned cameras with their reprojection error; "Total Error" last.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/panes/reference_selection_model.h"
#include "gui/panes/reference_table.h"

class Marker;
class MarkerBase;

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

class ItemModelReferenceMarkers : public ReferenceItemModel {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 7;

    explicit ItemModelReferenceMarkers(Scene* scene, QObject* parent = nullptr);
    ~ItemModelReferenceMarkers() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::int32_t keyAt(int row) const override;
    void setReferenceEnabledForSelection(bool enabled) override;
    void rebuild() override;
    void updateValues() override;
    // The values refresh on the next event-loop pass.
    void scheduleDataUpdate() { markValues(); }

public Q_SLOTS:
    void onMarkerModified(MarkerBase* marker);

protected:
    int rowsHeld() const override { return static_cast<int>(rows_.size()); }
    QStringList headerTexts() const override;
    void reorderRows(const std::vector<int>& order) override;

private:
    struct RefreshContext;
    void setRows(std::vector<ReferenceMarkerRow> rows);
    void updateRow(ReferenceMarkerRow& row, const RefreshContext& context);
    QVariant valueAt(const ReferenceMarkerRow& row, int column) const;
    // Writes one edited value cell; false when the text is not a number.
    static bool editValue(MarkerBase& marker, int column, const QVariant& value);
    // The edit is stored: the chunk must be written again and the views told.
    static void announceReferenceEdit(MarkerBase& marker);

    std::vector<ReferenceMarkerRow> rows_;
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
