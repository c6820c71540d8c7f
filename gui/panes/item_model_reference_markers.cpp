/*
 * Keeps one row of computed values per marker and a total over them, and answers cell queries from
 * those stored rows by column and view mode. A refresh runs each row through updateRow, sums the
 * rows that count, then sorts and announces. Edits go the other way: cell text goes into the
 * marker's reference, the chunk is flagged, and the marker's signal returns through the scene to
 * request the next refresh. The selection model at the end carries selection between the table and
 * the markers' flags.
 */
#include "gui/panes/item_model_reference_markers.h"

#include <QCoreApplication>

#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "gui/shell/scene.h"

namespace reference_markers {

// Divides by the fourth component, so (2, 4, 6, 2) becomes (1, 2, 3). On false the output is left
// untouched, so check the result before reading the point.
bool estimatedPoint(const vector4d& h, vector3d& point) {
    if (h[3] == 0)
        return false;
    point = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
    return true;
}

bool estimatedPoint(const Marker& marker, vector3d& point) {
    return estimatedPoint(marker.estimatedPosition(), point);
}

}  // namespace reference_markers

ItemModelReferenceMarkers::ItemModelReferenceMarkers(Scene* scene, QObject* parent)
    : ReferenceRowsModel(scene, parent, MarkerRow, kColumnCount) {
    // A model built without a scene has no sender to connect to, so marker signals do not refresh
    // it.
    if (scene_)
        connect(scene_, &Scene::markerModified, this, &ItemModelReferenceMarkers::onMarkerModified);
}

ItemModelReferenceMarkers::~ItemModelReferenceMarkers() = default;

QStringList ItemModelReferenceMarkers::headerTexts() const {
    // Hides QObject::tr on purpose of lookup: the texts are found under the "ReferencePane"
    // context, not under this class's name.
    const auto tr = [](const char* text) { return QCoreApplication::translate("ReferencePane", text); };
    QStringList headers;
    // The order must match the column numbers in valueAt: 0 is the label, 1 to 3 the coordinates,
    // 4 to 6 the derived figures.
    headers << tr("Markers") << reference_tables::coordinateHeaders(viewMode_, coordinateMode_)
            << tr("Error (m)") << tr("Projections") << tr("Error (pix)");
    return headers;
}

// An invalid QVariant means "no value" and keeps an unknown apart from a real 0. The has... flags
// decide this, since the numbers behind a cleared flag may be left from an earlier refresh.
QVariant ItemModelReferenceMarkers::valueAt(const ReferenceMarkerRow& row, int column) const {
    if (column >= 1 && column <= 3) {
        const int i = column - 1;
        switch (viewMode_) {
            case SourceValues:
                return row.hasSource ? QVariant(row.sourceLocation[i]) : QVariant();
            case ErrorValues:
                return row.hasError ? QVariant(row.locationError[i]) : QVariant();
            default:
                return row.hasEstimate ? QVariant(row.estimatedLocation[i]) : QVariant();
        }
    }
    if (column == 4)
        return row.hasError ? QVariant(reference_tables::length(row.locationError)) : QVariant();
    // The total row does carry a projection count, but the kind test keeps it out of the table.
    if (column == 5)
        return row.hasProjectionData && row.kind == MarkerRow ? QVariant(row.projectionCount) : QVariant();
    if (column == 6)
        return row.hasProjectionData ? QVariant(row.pixelError) : QVariant();
    return QVariant();
}

QVariant ItemModelReferenceMarkers::data(const QModelIndex& index, int role) const {
    const ReferenceMarkerRow* row = cellRow(index);
    if (!row)
        return QVariant();
    if (role == Qt::DecorationRole)
        return index.column() == 0 && row->kind == MarkerRow ? QVariant(markerIcon_) : QVariant();
    return sharedData(*row, index.column(), role);
}

void ItemModelReferenceMarkers::announceReferenceEdit(MarkerBase& marker) const {
    // The chunk is flagged before the signal goes out, so a listener already finds it modified. A
    // marker without a chunk still signals.
    if (const std::shared_ptr<Chunk> chunk = marker.chunk())
        chunk->setModified(true);
    marker.emitModified();
}

// Returns false for text that is refused. Clearing one cell unsets the whole location, not one
// coordinate: with (2, 0, 12.5) stored, an empty Y leaves no reference at all.
bool ItemModelReferenceMarkers::editValue(MarkerBase& marker, int column, const QVariant& value) {
    if (column < 1 || column > 3)
        return true;  // derived columns hold nothing to store
    MarkerReference& ref = marker.reference;
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        ref.locationSet = false;
        announceReferenceEdit(marker);
        return true;
    }
    bool ok = false;
    const double number = QVariant(text).toDouble(&ok);
    // Text such as "nan" parses as a number, so the finite test is needed to keep it out of the
    // reference.
    if (!ok || !std::isfinite(number))
        return false;
    // Clearing a location leaves its old numbers behind. Without this reset, typing X = 7 after
    // (2, 0, 12.5) was cleared would bring back Z = 12.5 instead of giving (7, 0, 0).
    if (!ref.locationSet)
        ref.location = vector3d();
    ref.location[column - 1] = number;
    ref.locationSet = true;
    announceReferenceEdit(marker);
    return true;
}

std::vector<std::shared_ptr<MarkerBase>> ItemModelReferenceMarkers::selectedItems(Chunk& chunk) const {
    return chunk.markersByKeys(chunk.selectedMarkerKeys());
}

bool ItemModelReferenceMarkers::hasReference(const MarkerBase& marker) const {
    return marker.reference.locationSet;
}

void ItemModelReferenceMarkers::rebuild() {
    rebuildFrom([](const Frame& frame) { return frame.markers(); });
}

// Built once per updateValues call and passed to each updateRow, so the rows of one refresh are
// measured against the same chunk, frame, matrix and coordinate system.
struct ItemModelReferenceMarkers::RefreshContext : ReferenceFrameContext {
    using ReferenceFrameContext::ReferenceFrameContext;
};

void ItemModelReferenceMarkers::updateRow(ReferenceMarkerRow& row, const RefreshContext& context) {
    // The row holds a weak pointer and does not keep its marker alive. If the marker is gone or
    // has no match in the frame, the row returns early with its previous values.
    const std::shared_ptr<MarkerBase> base = row.object.lock();
    const std::shared_ptr<Marker> marker =
        base && context.frame ? context.frame->matchingMarker(base) : nullptr;
    if (!context.chunk || !marker)
        return;
    row.label = QString::fromStdString(marker->label());
    // The flags are cleared first because the code below raises them only where a value could be
    // made.
    row.hasError = row.hasEstimate = row.hasProjectionData = row.hasSource = false;
    row.projectionCount = 0;
    row.pixelError = 0;
    const MarkerReference ref = base->reference;
    const bool locatable = marker->isLocatable();
    // A single view gives a direction, enough to reproject but not to locate. Such a marker gets
    // pixel errors and no location; with neither condition met, h stays zero and both parts are
    // skipped.
    const bool projected = locatable || marker->hasSingleViewpoint();
    const vector4d h = projected ? marker->estimatedPosition() : vector4d{};
    vector3d point;
    // A direction or a failed estimate (w = 0) is no position in the chunk.
    if (context.fullReference && locatable && reference_markers::estimatedPoint(h, point)) {
        const vector3d P = transformPointProjective(context.chunkMatrix, point);
        const reference_tables::EstimateInSystem estimate =
            reference_tables::estimateInSystem(context.crs, P);
        row.estimatedLocation = estimate.shown;
        row.hasEstimate = true;
        if (ref.locationSet) {
            // The error is estimate minus reference: an estimate at height 0 against a reference
            // at 0.5 gives -0.5.
            row.locationError = reference_tables::errorInSystem(context.crs, estimate, P, ref.location);
            row.hasError = true;
        }
    }
    row.checkState = ref.locationSet && ref.enabled ? Qt::Checked : Qt::Unchecked;
    row.hasSource = ref.locationSet;
    row.sourceLocation = ref.location;
    // The all-zero vector is the failed estimate, which projects nowhere.
    if (projected && (h[0] != 0 || h[1] != 0 || h[2] != 0 || h[3] != 0)) {
        double sum = 0;
        int count = 0;
        for (const std::shared_ptr<Camera>& camera : context.frame->camerasByKeys(marker->cameraKeys())) {
            if (!camera || !camera->base() || !camera->base()->aligned())
                continue;
            const MarkerProjection p = marker->projection(*camera);
            // The homogeneous h is passed undivided, so a direction with w = 0 can be compared
            // too.
            const ImagePoint r = camera->base()->reprojectionError(h, ImagePoint(p.x, p.y));
            sum += r.u * r.u + r.v * r.v;
            ++count;
        }
        // Root mean square over the aligned cameras: two misses of 3 pixels give sqrt(18 / 2) = 3.
        // With no such camera the row shows 0 and 0 rather than blanks, because the estimate
        // itself exists.
        row.pixelError = count > 0 ? std::sqrt(sum / count) : 0;
        row.projectionCount = count;
        row.hasProjectionData = true;
    }
}

void ItemModelReferenceMarkers::updateValues() {
    const RefreshContext context(activeChunk());
    reference_tables::ErrorTotals locations;
    double pixelSquares = 0;
    int projections = 0;
    ReferenceMarkerRow* total = refreshRows([&](ReferenceMarkerRow& row) { updateRow(row, context); },
                                            [&](const ReferenceMarkerRow& row) {
                                                if (row.hasError)
                                                    locations.add(row.locationError);
                                                // Every projection weighs the same, whichever
                                                // marker it belongs to.
                                                if (row.hasProjectionData) {
                                                    // Squaring the row's mean and multiplying by its
                                                    // count recovers its sum of squares. Rows of 3
                                                    // pixels over 2 projections and 1 pixel over 4 give
                                                    // sqrt((18 + 4) / 6), about 1.91, not the plain
                                                    // average 2.
                                                    pixelSquares +=
                                                        row.pixelError * row.pixelError * row.projectionCount;
                                                    projections += row.projectionCount;
                                                }
                                            });
    if (total) {
        total->hasError = locations.rms(total->locationError);
        total->hasProjectionData = projections > 0;
        total->projectionCount = projections;
        total->pixelError = projections > 0 ? std::sqrt(pixelSquares / projections) : 0;
    }
    // Sorting follows the refresh because the order may depend on the new values, and the
    // announcement comes last so that views read the rows in their final places.
    sortRows();
    announceAllData();
}

// Which marker changed does not matter, as a refresh covers the whole table. Marking instead of
// computing lets a burst of signals end in one refresh.
void ItemModelReferenceMarkers::onMarkerModified(MarkerBase* /*marker*/) {
    markValues();
}

// ---- SelectionModelReferenceMarkers ----

SelectionModelReferenceMarkers::SelectionModelReferenceMarkers(ItemModelReferenceMarkers* model, Scene* scene,
                                                               QObject* parent)
    : ReferenceSelectionModel(model, scene, parent) {
    if (scene_)
        connect(scene_, &Scene::markerSelected, this, &SelectionModelReferenceMarkers::onMarkerSelected);
}

void SelectionModelReferenceMarkers::onMarkerSelected(MarkerBase* /*marker*/) {
    post();
}

std::set<std::int32_t> SelectionModelReferenceMarkers::selectedKeys(const Frame& frame) const {
    return frame.selectedMarkerKeys();
}

void SelectionModelReferenceMarkers::setObjectSelected(const Frame& frame, std::int32_t key,
                                                       bool selected) const {
    // A key the frame does not know is passed over. The flag is set on the base marker, the same
    // object the rows refer to.
    if (const std::shared_ptr<Marker> marker = frame.marker(key); marker && marker->base())
        marker->base()->setSelected(selected);
}
