// The scale-bar table of the reference pane: per scale bar of the active chunk its reference
// distance, the distance between its ends as the alignment and the chunk scale place them, and
// their signed difference; "Total Error" last.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "document/records/scalebar.h"
#include "gui/panes/reference_rows_model.h"
#include "gui/panes/reference_selection_model.h"
#include "gui/panes/reference_table.h"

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

class ItemModelReferenceScalebars : public ReferenceRowsModel<ReferenceScalebarRow, ScalebarBase> {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 3;

    explicit ItemModelReferenceScalebars(Scene* scene, QObject* parent = nullptr);
    ~ItemModelReferenceScalebars() override;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void rebuild() override;
    void updateValues() override;

public Q_SLOTS:
    void onScalebarModified(ScalebarBase* scalebar);

protected:
    QStringList headerTexts() const override;
    QVariant valueAt(const ReferenceScalebarRow& row, int column) const override;
    // The distance; the error column holds nothing to store.
    bool isValueColumn(int column) const override { return column == 1; }
    std::vector<std::shared_ptr<ScalebarBase>> selectedItems(Chunk& chunk) const override;
    bool hasReference(const ScalebarBase& scalebar) const override;
    bool editValue(ScalebarBase& scalebar, int column, const QVariant& value) override;
    void announceReferenceEdit(ScalebarBase& scalebar) const override;

private:
    struct RefreshContext;
    void updateRow(ReferenceScalebarRow& row, const RefreshContext& context);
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
