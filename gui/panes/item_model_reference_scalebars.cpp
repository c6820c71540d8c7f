#include "gui/panes/item_model_reference_scalebars.h"

#include <QCoreApplication>

#include <cmath>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "gui/panes/item_model_reference_markers.h"
#include "gui/shell/scene.h"

namespace reference_scalebars {

// Where one end of a bar lies in chunk coordinates: a locatable marker's estimate, else an
// aligned camera's centre. A marker estimate that is a direction is no place.
bool placeEnd(const std::shared_ptr<Marker>& marker, const std::shared_ptr<Camera>& camera, vector3d& out) {
    if (marker && marker->isLocatable())
        return reference_markers::estimatedPoint(*marker, out);
    if (camera && camera->base() && camera->base()->aligned()) {
        out = camera->base()->center();
        return true;
    }
    return false;
}

}  // namespace reference_scalebars

ItemModelReferenceScalebars::ItemModelReferenceScalebars(Scene* scene, QObject* parent)
    : ReferenceItemModel(scene, parent) {
    if (scene_)
        connect(scene_, &Scene::scalebarModified, this, &ItemModelReferenceScalebars::onScalebarModified);
}

ItemModelReferenceScalebars::~ItemModelReferenceScalebars() = default;

int ItemModelReferenceScalebars::columnCount(const QModelIndex& /*parent*/) const {
    return kColumnCount;
}

QStringList ItemModelReferenceScalebars::headerTexts() const {
    const auto tr = [](const char* text) { return QCoreApplication::translate("ReferencePane", text); };
    QString distance;
    switch (viewMode_) {
        case ErrorValues:
            distance = tr("Distance err");
            break;
        case EstimatedValues:
            distance = tr("Distance est");
            break;
        default:
            distance = tr("Distance (m)");
            break;
    }
    return QStringList() << tr("Scale Bars") << distance << tr("Error (m)");
}

std::int32_t ItemModelReferenceScalebars::keyAt(int row) const {
    if (row < 0 || row >= rowsHeld())
        return -1;
    return rows_[static_cast<std::size_t>(row)].key;
}

QVariant ItemModelReferenceScalebars::valueAt(const ReferenceScalebarRow& row, int column) const {
    if (column == 1) {
        switch (viewMode_) {
            case SourceValues:
                return row.hasReference ? QVariant(row.referenceDistance) : QVariant();
            case ErrorValues:
                return row.hasError ? QVariant(row.distanceError) : QVariant();
            case EstimatedValues:
                return row.hasEstimate ? QVariant(row.estimatedDistance) : QVariant();
            default:
                return QVariant();
        }
    }
    if (column == 2)
        return row.hasError ? QVariant(row.distanceError) : QVariant();
    return QVariant();
}

QVariant ItemModelReferenceScalebars::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowsHeld() || index.column() < 0 ||
        index.column() >= kColumnCount)
        return QVariant();
    const ReferenceScalebarRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return column == 0 ? QVariant(row.label) : valueAt(row, column);
        case Qt::DecorationRole:
            return column == 0 && row.kind == ScalebarRow ? QVariant(scalebarIcon_) : QVariant();
        case Qt::FontRole:
            return row.kind == TotalRow ? boldFont_ : font_;
        case Qt::CheckStateRole:
            return column == 0 && row.kind != TotalRow ? QVariant(row.checkState) : QVariant();
        default:
            return QVariant();
    }
}

Qt::ItemFlags ItemModelReferenceScalebars::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowsHeld() || index.column() < 0 ||
        index.column() >= kColumnCount)
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (rows_[static_cast<std::size_t>(index.row())].kind != ScalebarRow)
        return f;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
    else if (viewMode_ == SourceValues && index.column() == 1)
        f |= Qt::ItemIsEditable;
    return f;
}

void ItemModelReferenceScalebars::announceReferenceEdit(ScalebarBase& scalebar) {
    if (const std::shared_ptr<Chunk> chunk = scalebar.chunk())
        chunk->setModified(true);
    scalebar.emitModified();
}

bool ItemModelReferenceScalebars::editValue(ScalebarBase& scalebar, int column, const QVariant& value) {
    if (column != 1)
        return true;  // the error column holds nothing to store
    ScalebarReference& ref = scalebar.reference;
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        ref.distanceSet = false;
        announceReferenceEdit(scalebar);
        return true;
    }
    // A typo must not become a stored distance of 0.
    bool ok = false;
    const double number = QVariant(text).toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    ref.distance = number;
    ref.distanceSet = true;
    announceReferenceEdit(scalebar);
    return true;
}

bool ItemModelReferenceScalebars::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowsHeld() || index.column() < 0 ||
        index.column() >= kColumnCount)
        return false;
    const std::shared_ptr<Chunk> chunk = activeChunk();
    ReferenceScalebarRow& row = rows_[static_cast<std::size_t>(index.row())];
    const std::shared_ptr<ScalebarBase> scalebar = row.object.lock();
    if (!chunk || row.kind != ScalebarRow || !scalebar)
        return false;
    const int column = index.column();
    if (role == Qt::CheckStateRole) {
        const int state = value.toInt();
        if (column != 0 || state == Qt::PartiallyChecked)
            return false;
        suppressSelection_ = true;
        if (scalebar->selected()) {
            setReferenceEnabledForSelection(state == Qt::Checked);
        } else {
            scalebar->reference.enabled = state == Qt::Checked;
            row.checkState = state;
            announceReferenceEdit(*scalebar);
        }
        updateValues();
        // Cleared by the posted refresh, after the view has handled the click.
        markValues();
        return true;
    }
    if (role == Qt::EditRole && column == 0) {
        // The label's own signal schedules the refresh.
        scalebar->setLabel(value.toString().toStdString());
        chunk->setModified(true);
        return true;
    }
    if (role == Qt::EditRole && !editValue(*scalebar, column, value))
        return false;
    updateValues();
    return true;
}

void ItemModelReferenceScalebars::setReferenceEnabledForSelection(bool enabled) {
    const std::shared_ptr<Chunk> chunk = activeChunk();
    if (!chunk)
        return;
    for (const std::shared_ptr<ScalebarBase>& scalebar :
         chunk->scalebarsByKeys(chunk->selectedScalebarKeys())) {
        if (!scalebar || !scalebar->reference.distanceSet)
            continue;
        scalebar->reference.enabled = enabled;
        announceReferenceEdit(*scalebar);
    }
    markValues();
}

void ItemModelReferenceScalebars::rebuild() {
    std::vector<ReferenceScalebarRow> rows;
    if (const std::shared_ptr<Chunk> chunk = activeChunk()) {
        if (const std::shared_ptr<Frame> frame = chunk->frame()) {
            for (const std::shared_ptr<Scalebar>& scalebar : frame->scalebars()) {
                if (!scalebar || !scalebar->base())
                    continue;
                ReferenceScalebarRow row;
                row.label = QString::fromStdString(scalebar->label());
                row.object = scalebar->base();
                row.key = scalebar->key();
                row.kind = ScalebarRow;
                rows.push_back(std::move(row));
            }
        }
        ReferenceScalebarRow total;
        total.label = QCoreApplication::translate("ReferencePane", "Total Error");
        total.kind = TotalRow;
        rows.push_back(std::move(total));
    }
    setRows(std::move(rows));
    updateValues();
}

void ItemModelReferenceScalebars::setRows(std::vector<ReferenceScalebarRow> rows) {
    replaceRows(rows_, std::move(rows), [] {});
}

void ItemModelReferenceScalebars::reorderRows(const std::vector<int>& order) {
    reorderHeld(rows_, order);
}

struct ItemModelReferenceScalebars::RefreshContext {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    bool scaled = false;  // chunkMatrix is set only then
    matrix4d chunkMatrix;
};

void ItemModelReferenceScalebars::updateRow(ReferenceScalebarRow& row, const RefreshContext& context) {
    const std::shared_ptr<ScalebarBase> base = row.object.lock();
    const std::shared_ptr<Scalebar> scalebar =
        base && context.frame ? context.frame->matchingScalebar(base) : nullptr;
    if (!context.chunk || !scalebar)
        return;
    row.label = QString::fromStdString(scalebar->label());
    row.hasEstimate = row.hasError = false;
    const ScalebarReference ref = base->reference;
    vector3d end0, end1;
    if (context.scaled && reference_scalebars::placeEnd(scalebar->marker0(), scalebar->camera0(), end0) &&
        reference_scalebars::placeEnd(scalebar->marker1(), scalebar->camera1(), end1)) {
        const vector3d d = transformPointProjective(context.chunkMatrix, end0) -
                           transformPointProjective(context.chunkMatrix, end1);
        row.estimatedDistance = reference_tables::length(d);
        row.hasEstimate = true;
        if (ref.distanceSet) {
            row.distanceError = row.estimatedDistance - ref.distance;
            row.hasError = true;
        }
    }
    row.hasReference = ref.distanceSet;
    row.referenceDistance = ref.distance;
    row.checkState = ref.distanceSet && ref.enabled ? Qt::Checked : Qt::Unchecked;
}

void ItemModelReferenceScalebars::updateValues() {
    RefreshContext context;
    context.chunk = activeChunk();
    context.frame = context.chunk ? context.chunk->frame() : nullptr;
    if (context.chunk && context.chunk->frameBase()->transform().scaleSet) {
        context.scaled = true;
        context.chunkMatrix = context.chunk->frameBase()->transform().matrix();
    }
    double squares = 0;
    int count = 0;
    ReferenceScalebarRow* total = nullptr;
    for (ReferenceScalebarRow& row : rows_) {
        if (row.kind == TotalRow) {
            total = &row;
            continue;
        }
        updateRow(row, context);
        if (row.checkState == Qt::Checked && row.hasError) {
            squares += row.distanceError * row.distanceError;
            ++count;
        }
    }
    if (total) {
        total->hasError = count > 0;
        total->distanceError = count > 0 ? std::sqrt(squares / count) : 0;
    }
    sortRows();
    announceAllData();
}

void ItemModelReferenceScalebars::onScalebarModified(ScalebarBase* /*scalebar*/) {
    markValues();
}

// ---- SelectionModelReferenceScalebars ----

SelectionModelReferenceScalebars::SelectionModelReferenceScalebars(ItemModelReferenceScalebars* model,
                                                                   Scene* scene, QObject* parent)
    : ReferenceSelectionModel(model, scene, parent) {
    if (scene_)
        connect(scene_, &Scene::scalebarSelected, this,
                &SelectionModelReferenceScalebars::onScalebarSelected);
}

void SelectionModelReferenceScalebars::onScalebarSelected(ScalebarBase* /*scalebar*/) {
    post();
}

std::set<std::int32_t> SelectionModelReferenceScalebars::selectedKeys(const Frame& frame) const {
    return frame.selectedScalebarKeys();
}

void SelectionModelReferenceScalebars::setObjectSelected(const Frame& frame, std::int32_t key,
                                                         bool selected) const {
    if (const std::shared_ptr<Scalebar> scalebar = frame.scalebar(key); scalebar && scalebar->base())
        scalebar->base()->setSelected(selected);
}
