// The scale-bar table of the reference pane: per scale bar of the active chunk its reference
// distance, the distance between its ends as the alignment and the chunk scale place them, and
// their signed difference; "Total Error" last.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/panes/reference_selection_model.h"
#include "gui/panes/reference_table.h"

class ScalebarBase;

struct ReferenceScalebarRow {
    QString label;
    std::weak_ptr<ScalebarBase> object;
    std::int32_t key = -1;
    int kind = NoRow;
    double referenceDistance = 0;
    double distanceError = 0;  // estimated minus reference
    double estimatedDistance = 0;
    bool hasReference = false;
    bool hasError = false;
    bool hasEstimate = false;
    int checkState = Qt::Unchecked;
};

class ItemModelReferenceScalebars : public ReferenceItemModel {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 3;

    explicit ItemModelReferenceScalebars(Scene* scene, QObject* parent = nullptr);
    ~ItemModelReferenceScalebars() override;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::int32_t keyAt(int row) const override;
    void setReferenceEnabledForSelection(bool enabled) override;
    void rebuild() override;
    void updateValues() override;

public Q_SLOTS:
    void onScalebarModified(ScalebarBase* scalebar);

protected:
    int rowsHeld() const override { return static_cast<int>(rows_.size()); }
    QStringList headerTexts() const override;
    void reorderRows(const std::vector<int>& order) override;

private:
    struct RefreshContext;
    void setRows(std::vector<ReferenceScalebarRow> rows);
    void updateRow(ReferenceScalebarRow& row, const RefreshContext& context);
    QVariant valueAt(const ReferenceScalebarRow& row, int column) const;
    // Writes the edited distance cell; false when the text is not a number.
    static bool editValue(ScalebarBase& scalebar, int column, const QVariant& value);
    // The edit is stored: the chunk must be written again and the views told.
    static void announceReferenceEdit(ScalebarBase& scalebar);

    std::vector<ReferenceScalebarRow> rows_;
};

// Keeps the scale-bar table's selection and the scale bars' selected flags in step.
class SelectionModelReferenceScalebars : public ReferenceSelectionModel {
    Q_OBJECT

public:
    SelectionModelReferenceScalebars(ItemModelReferenceScalebars* model, Scene* scene,
                                     QObject* parent = nullptr);

public Q_SLOTS:
    void onScalebarSelected(ScalebarBase* scalebar);

protected:
    std::set<std::int32_t> selectedKeys(const Frame& frame) const override;
    void setObjectSelected(const Frame& frame, std::int32_t key, bool selected) const override;
};
