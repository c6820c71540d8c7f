/*
 * Computes, shows and edits the rows of the scale-bar table. A refresh gathers the active chunk,
 * its frame and its scale matrix once, derives each row's estimate and signed error from them,
 * folds the errors into the total row, then sorts and announces. Cells are read from the stored
 * row fields, with the view mode choosing the field. Edits run the other way: the text goes into
 * the scale bar's reference, the chunk is flagged as modified and the bar's signal marks the
 * table's values again. The selection model translates between the frame's selected keys and the
 * bars' flags.
 */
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
    // A locatable marker decides the answer alone: when its estimate fails, the end has no place
    // and the camera is not tried.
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
    : ReferenceRowsModel(scene, parent, ScalebarRow, kColumnCount) {
    if (scene_)
        connect(scene_, &Scene::scalebarModified, this, &ItemModelReferenceScalebars::onScalebarModified);
}

ItemModelReferenceScalebars::~ItemModelReferenceScalebars() = default;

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

// An invalid QVariant leaves the cell empty, so a missing figure cannot be mistaken for a distance
// or error of 0. Column 0 gets one as well, since the label is no value.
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
    const ReferenceScalebarRow* row = cellRow(index);
    if (!row)
        return QVariant();
    if (role == Qt::DecorationRole)
        return index.column() == 0 && row->kind == ScalebarRow ? QVariant(scalebarIcon_) : QVariant();
    return sharedData(*row, index.column(), role);
}

void ItemModelReferenceScalebars::announceReferenceEdit(ScalebarBase& scalebar) const {
    // The flag is set before the signal so that a listener finds the chunk already modified. A bar
    // that belongs to no chunk still emits.
    if (const std::shared_ptr<Chunk> chunk = scalebar.chunk())
        chunk->setModified(true);
    scalebar.emitModified();
}

// False means the text was refused and the reference left as it was; a column without storage
// counts as accepted.
bool ItemModelReferenceScalebars::editValue(ScalebarBase& scalebar, int column, const QVariant& value) {
    if (column != 1)
        return true;  // the error column holds nothing to store
    ScalebarReference& ref = scalebar.reference;
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        // Only the flag is dropped; the old number stays in distance, so readers must check
        // distanceSet first.
        ref.distanceSet = false;
        announceReferenceEdit(scalebar);
        return true;
    }
    // A typo must not become a stored distance of 0.
    bool ok = false;
    const double number = QVariant(text).toDouble(&ok);
    // Parsing success is not enough: "-inf" converts to a double and would make the error
    // infinite.
    if (!ok || !std::isfinite(number))
        return false;
    ref.distance = number;
    ref.distanceSet = true;
    announceReferenceEdit(scalebar);
    return true;
}

std::vector<std::shared_ptr<ScalebarBase>> ItemModelReferenceScalebars::selectedItems(Chunk& chunk) const {
    return chunk.scalebarsByKeys(chunk.selectedScalebarKeys());
}

bool ItemModelReferenceScalebars::hasReference(const ScalebarBase& scalebar) const {
    return scalebar.reference.distanceSet;
}

void ItemModelReferenceScalebars::rebuild() {
    rebuildFrom([](const Frame& frame) { return frame.scalebars(); });
}

struct ItemModelReferenceScalebars::RefreshContext {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    bool scaled = false;  // chunkMatrix is set only then
    matrix4d chunkMatrix;
};

// With ends 5 apart inside the chunk and a scale of 2 the estimate is 10; against a reference of
// 9.98 the error is +0.02. A row whose bar or chunk is gone keeps its previous figures.
void ItemModelReferenceScalebars::updateRow(ReferenceScalebarRow& row, const RefreshContext& context) {
    const std::shared_ptr<ScalebarBase> base = row.object.lock();
    const std::shared_ptr<Scalebar> scalebar =
        base && context.frame ? context.frame->matchingScalebar(base) : nullptr;
    if (!context.chunk || !scalebar)
        return;
    row.label = QString::fromStdString(scalebar->label());
    // Cleared first, so an end that has lost its place since the last refresh empties the cells
    // instead of leaving stale figures.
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
    // A bar without a distance shows unchecked even when its enabled flag is set, because there is
    // nothing to compare.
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
    ReferenceScalebarRow* total = refreshRows([&](ReferenceScalebarRow& row) { updateRow(row, context); },
                                              [&](const ReferenceScalebarRow& row) {
                                                  // This tests for an error and nothing else; keeping
                                                  // unchecked bars out of the total is left to
                                                  // refreshRows.
                                                  if (row.hasError) {
                                                      squares += row.distanceError * row.distanceError;
                                                      ++count;
                                                  }
                                              });
    if (total) {
        // The total is a root mean square: errors of 0.3 and -0.4 give sqrt(0.25 / 2), about
        // 0.354. With no error to count the cell is blank, which also avoids dividing by zero.
        total->hasError = count > 0;
        total->distanceError = count > 0 ? std::sqrt(squares / count) : 0;
    }
    // Sorting follows the refresh so that it sees the new values, and the announcement comes last
    // so that views read the final order.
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
    // A key that names no scale bar of the frame is ignored.
    if (const std::shared_ptr<Scalebar> scalebar = frame.scalebar(key); scalebar && scalebar->base())
        scalebar->base()->setSelected(selected);
}
