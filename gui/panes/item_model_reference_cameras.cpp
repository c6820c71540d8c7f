/*
 * Fills the camera table of the reference pane: per camera the entered position and angles, the
 * ones estimated from its alignment, and the differences between them. updateValues recomputes the
 * rows through updateRow, adds up the totals, sorts and then announces. Projection counts and
 * pixel errors are not kept in the rows; valueAt asks the ErrorCache for them, and onErrorLoaded
 * repaints a row when its error arrives. Edits go into the camera's reference and are announced as
 * a camera change, so they return by the same signals as changes made elsewhere. The selection
 * model at the end ties the selected rows to the cameras' selected flags.
 */
#include "gui/panes/item_model_reference_cameras.h"

#include <QCoreApplication>

#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "gui/panes/error_cache.h"
#include "gui/shell/scene.h"

using reference_tables::ErrorTotals;

namespace reference_cameras {

// Camera-modified bits that change a row: label, transform, reference.
constexpr int kRowMask =
    CameraBase::LabelChanged | CameraBase::TransformChanged | CameraBase::ReferenceChanged;

// Either half is enough: a camera with angles but no position still counts as having a reference.
bool hasReference(const CameraReference& r) {
    return r.locationSet || r.rotationSet;
}

}  // namespace reference_cameras

// The error cache reports back through errorLoaded, so that connection is made even without a
// scene. The scene's signals are connected only when there is one.
ItemModelReferenceCameras::ItemModelReferenceCameras(Scene* scene, QObject* parent, bool startErrorWorker)
    : ReferenceRowsModel(scene, parent, CameraRow, kColumnCount),
      errorCache_(std::make_unique<ErrorCache>(scene, startErrorWorker)) {
    connect(errorCache_.get(), &ErrorCache::errorLoaded, this, &ItemModelReferenceCameras::onErrorLoaded);
    if (scene_) {
        connect(scene_, &Scene::cameraEnabled, this, &ItemModelReferenceCameras::onCameraEnabled);
        connect(scene_, &Scene::cameraModified, this, &ItemModelReferenceCameras::onCameraModified);
        connect(scene_, &Scene::frameModified, this, &ItemModelReferenceCameras::onFrameModified);
    }
}

// Defined where ErrorCache is a complete type, which the unique_ptr needs in order to delete it.
ItemModelReferenceCameras::~ItemModelReferenceCameras() = default;

// The order here has to match the column numbers in valueAt: coordinates in 1 to 3, their error in
// 4, angles in 5 to 7, their error in 8, then projections and pixel error. Only the coordinate and
// angle titles depend on the view mode.
QStringList ItemModelReferenceCameras::headerTexts() const {
    // Hides QObject's own tr so that the texts are looked up under ReferencePane and not under
    // this class's name.
    const auto tr = [](const char* text) { return QCoreApplication::translate("ReferencePane", text); };
    const QStringList coordinates = reference_tables::coordinateHeaders(viewMode_, coordinateMode_);
    QStringList angles;
    switch (viewMode_) {
        case ErrorValues:
            angles << tr("Yaw err") << tr("Pitch err") << tr("Roll err");
            break;
        case EstimatedValues:
            angles << tr("Yaw est") << tr("Pitch est") << tr("Roll est");
            break;
        default:
            angles << tr("Yaw") << tr("Pitch") << tr("Roll");
            break;
    }
    QStringList headers;
    headers << tr("Cameras") << coordinates << tr("Error (m)") << angles << tr("Error (deg)")
            << tr("Projections") << tr("Error (pix)");
    return headers;
}

// -1 means that no row shows this camera; rows of other kinds, such as the total, are never found
// here.
int ItemModelReferenceCameras::rowOfKey(std::int32_t key) const {
    const auto it = rowOfKey_.find(key);
    return it == rowOfKey_.end() ? -1 : it->second;
}

// An invalid QVariant leaves the cell empty, so a missing value is not mistaken for a zero. The
// has flags decide this, because the vectors beside them may hold old numbers.
QVariant ItemModelReferenceCameras::valueAt(const ReferenceCameraRow& row, int column) const {
    const bool source = viewMode_ == SourceValues, errors = viewMode_ == ErrorValues;
    if (column >= 1 && column <= 3) {
        const int i = column - 1;
        if (source)
            return row.hasSourceLocation ? QVariant(row.sourceLocation[i]) : QVariant();
        if (errors)
            return row.hasLocationError ? QVariant(row.locationError[i]) : QVariant();
        return row.hasEstimatedLocation ? QVariant(row.estimatedLocation[i]) : QVariant();
    }
    if (column >= 5 && column <= 7) {
        const int i = column - 5;
        if (source)
            return row.hasSourceRotation ? QVariant(row.sourceRotation[i]) : QVariant();
        if (errors)
            return row.hasRotationError ? QVariant(row.rotationError[i]) : QVariant();
        return row.hasEstimatedRotation ? QVariant(row.estimatedRotation[i]) : QVariant();
    }
    // The two combined errors are shown in all view modes, so the source and estimated views still
    // tell how far off a camera is.
    if (column == 4)
        return row.hasLocationError ? QVariant(reference_tables::length(row.locationError)) : QVariant();
    if (column == 8)
        return row.hasRotationError ? QVariant(reference_tables::length(row.rotationError)) : QVariant();
    if (column == 9 || column == 10) {
        const std::shared_ptr<Chunk> chunk = activeChunk();
        const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
        // A row without a camera has a negative key or finds none in the frame, and its last two
        // cells stay empty.
        const std::shared_ptr<Camera> camera = frame && row.key >= 0 ? frame->camera(row.key) : nullptr;
        if (!camera)
            return QVariant();
        // Errors belong to a camera in a particular frame, so both keys are passed. Until the
        // value is loaded the cell is empty; onErrorLoaded then has the view read it again.
        const CameraError e = errorCache_->error(camera->key(), frame->key());
        if (!e.loaded)
            return QVariant();
        return column == 9 ? QVariant(static_cast<int>(e.count)) : QVariant(e.rms);
    }
    return QVariant();
}

QVariant ItemModelReferenceCameras::data(const QModelIndex& index, int role) const {
    const ReferenceCameraRow* row = cellRow(index);
    if (!row)
        return QVariant();
    if (role != Qt::DecorationRole)
        return sharedData(*row, index.column(), role);
    // The enabled icon belongs only to column 0 of camera rows, so the total row gets none.
    if (index.column() != 0 || row->kind != CameraRow)
        return QVariant();
    // The row holds a weak reference, so a camera deleted before the next rebuild simply loses its
    // icon.
    const std::shared_ptr<CameraBase> camera = row->object.lock();
    if (!camera)
        return QVariant();
    return camera->enabled() ? photoEnabledIcon_ : photoDisabledIcon_;
}

// The chunk is marked as modified before the signal goes out, so listeners already see it that
// way. ReferenceChanged is part of kRowMask, which makes onCameraModified treat the edit as a
// change to the rows.
void ItemModelReferenceCameras::announceReferenceEdit(CameraBase& camera) const {
    if (const std::shared_ptr<Chunk> chunk = camera.chunk())
        chunk->setModified(true);
    camera.emitModified(CameraBase::ReferenceChanged);
}

// Returns false only for text that is not a finite number, and then the reference is left as it
// was.
bool ItemModelReferenceCameras::editValue(CameraBase& camera, int column, const QVariant& value) {
    CameraReference& ref = camera.reference;
    const QString text = value.toString().trimmed();
    const bool location = column >= 1 && column <= 3, rotation = column >= 5 && column <= 7;
    if (!location && !rotation)
        return true;  // derived columns hold nothing to store
    // One flag covers all three numbers of a half, so clearing a single cell clears its whole
    // group: emptying column 6 removes yaw, pitch and roll together.
    if (text.isEmpty()) {
        // An empty coordinate drops the whole reference, an empty angle only the angles.
        if (location)
            ref.locationSet = false;
        ref.rotationSet = false;
        announceReferenceEdit(camera);
        return true;
    }
    bool ok = false;
    // Text is read with a decimal point whatever the user's locale, so 1234.56 is accepted and
    // 1234,56 is not. Words such as inf and nan do parse as doubles, hence the separate test for
    // finite values.
    const double number = QVariant(text).toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return false;
    vector3d& stored = location ? ref.location : ref.rotation;
    bool& set = location ? ref.locationSet : ref.rotationSet;
    // An unset half may still hold old numbers. Without starting afresh, entering one coordinate
    // would set the flag and bring the other two old ones back as if they had been entered.
    if (!set)
        stored = vector3d();
    // Maps the column to a component: column 3 is location 2, and column 6 is rotation 1.
    stored[location ? column - 1 : column - 5] = number;
    set = true;
    announceReferenceEdit(camera);
    return true;
}

std::vector<std::shared_ptr<CameraBase>> ItemModelReferenceCameras::selectedItems(Chunk& chunk) const {
    return chunk.camerasByKeys(chunk.selectedCameraKeys());
}

bool ItemModelReferenceCameras::hasReference(const CameraBase& camera) const {
    // The namespace is spelled out because the unqualified name would find this member instead of
    // the function that takes a reference.
    return reference_cameras::hasReference(camera.reference);
}

void ItemModelReferenceCameras::rebuild() {
    rebuildFrom([](const Frame& frame) { return frame.cameras(); });
}

// The map stores positions in rows_, so it is valid only for the current order. A map left from
// before a sort would make onErrorLoaded repaint another camera's row.
void ItemModelReferenceCameras::rowsChanged() {
    rowOfKey_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].kind == CameraRow)
            rowOfKey_[rows_[i].key] = static_cast<int>(i);
}

struct ItemModelReferenceCameras::RefreshContext : ReferenceFrameContext {
    using ReferenceFrameContext::ReferenceFrameContext;
    matrix4d offset;  // set only with the full reference
};

// Leaves the row untouched when the chunk or the camera is gone. An unaligned camera keeps its
// label, source values and check state but gets neither estimates nor errors.
void ItemModelReferenceCameras::updateRow(ReferenceCameraRow& row, const RefreshContext& context) {
    const std::shared_ptr<Chunk>& chunk = context.chunk;
    const std::shared_ptr<Frame>& frame = context.frame;
    const std::shared_ptr<CameraBase> base = row.object.lock();
    const std::shared_ptr<Camera> camera = base && frame ? frame->matchingCamera(base) : nullptr;
    if (!chunk || !camera)
        return;
    row.label = QString::fromStdString(camera->base()->label());
    // Cleared before anything is computed, so a camera that has lost its alignment or its
    // reference does not go on showing earlier results.
    row.hasLocationError = row.hasRotationError = row.hasEstimatedLocation = row.hasEstimatedRotation = false;
    const CameraReference ref = base->reference;
    if (context.fullReference && base->aligned()) {
        // Places the camera in the reference's space: its own transform first, then the chunk's.
        const matrix4d T = multiplyMatrix4x4(context.chunkMatrix, base->transform());
        const matrix4d& O = context.offset;
        // Removes the camera offset from the pose. With scale left out this is T times the inverse
        // of O, so the rotation is that of T times the transposed one of O, and the position is
        // T's minus R times O's. With no rotation, T at (10, 0, 5) and an offset of (0, 0, 2), P
        // is (10, 0, 3).
        const matrix3d R =
            multiplyMatrix3x3(rotationWithoutScale(T), transposeMatrix3x3(rotationWithoutScale(O)));
        // Dividing by the last element gives the true translation of a matrix whose bottom right
        // entry is not 1.
        const vector3d t{O(0, 3) / O(3, 3), O(1, 3) / O(3, 3), O(2, 3) / O(3, 3)};
        vector3d Rt;
        transformVector3(R, t, false, Rt);
        const vector3d P = vector3d{T(0, 3) / T(3, 3), T(1, 3) / T(3, 3), T(2, 3) / T(3, 3)} - Rt;
        const CoordinateSystem& crs = context.crs;
        const reference_tables::EstimateInSystem estimate = reference_tables::estimateInSystem(crs, P);
        row.estimatedLocation = estimate.shown;
        // The angles are taken relative to the local axes at the estimated position, which is why
        // the location has to be estimated first.
        row.estimatedRotation = yawPitchRollFromMatrix(multiplyMatrix3x3(estimate.localRotation, R));
        row.hasEstimatedLocation = row.hasEstimatedRotation = true;
        // Only a set location is a value to compare against: the stored numbers of an unset one
        // are leftovers.
        if (ref.locationSet) {
            row.locationError = reference_tables::errorInSystem(crs, estimate, P, ref.location);
            row.hasLocationError = true;
        }
        if (ref.rotationSet) {
            // Angles repeat after a full turn: an estimate of 359 against an entered 1 differs by
            // 358 as plain numbers, though the camera is only 2 degrees off.
            for (int i = 0; i < 3; ++i)
                row.rotationError[i] =
                    reference_tables::wrapAngleDifference(row.estimatedRotation[i] - ref.rotation[i]);
            row.hasRotationError = true;
        }
    }
    // A reference marked as enabled but with neither half set shows as unchecked, since there is
    // nothing to use.
    row.checkState = reference_cameras::hasReference(ref) && ref.enabled ? Qt::Checked : Qt::Unchecked;
    row.hasSourceLocation = ref.locationSet;
    // Copied even when unset; valueAt looks at the flag beside it before showing the numbers.
    row.sourceLocation = ref.location;
    row.hasSourceRotation = ref.rotationSet;
    row.sourceRotation = ref.rotation;
}

// Order matters here: the rows come first, then the totals drawn from them, then the sort, which
// may use any of these values, and the announcement last, so that views read the final order.
void ItemModelReferenceCameras::updateValues() {
    // What every row reads of the chunk, taken once.
    RefreshContext context(activeChunk());
    // The offset is needed only by the estimates, which updateRow computes under the same
    // condition.
    if (context.fullReference)
        context.offset = context.chunk->frameBase()->cameraOffsetTransform();
    ErrorTotals locations, rotations;
    ReferenceCameraRow* total = refreshRows([&](ReferenceCameraRow& row) { updateRow(row, context); },
                                            [&](const ReferenceCameraRow& row) {
                                                // Locations and rotations are added up separately,
                                                // so a camera with only a position does not dilute
                                                // the rotation total.
                                                if (row.hasLocationError)
                                                    locations.add(row.locationError);
                                                if (row.hasRotationError)
                                                    rotations.add(row.rotationError);
                                            });
    // There may be no total row. Where there is one, the result of rms decides whether its error
    // cell is filled, and valueAt then treats it like that of a camera row.
    if (total) {
        total->hasLocationError = locations.rms(total->locationError);
        total->hasRotationError = rotations.rms(total->rotationError);
    }
    sortRows();
    announceAllData();
}

// The frame key is not needed: valueAt looks up the error for the active frame, so news about
// another frame costs only a repaint. A camera without a row is ignored.
void ItemModelReferenceCameras::onErrorLoaded(std::int32_t cameraKey, std::int32_t /*frameKey*/) {
    const int row = rowOfKey(cameraKey);
    if (row >= 0)
        Q_EMIT dataChanged(createIndex(row, 0), createIndex(row, kColumnCount - 1));
}

void ItemModelReferenceCameras::onCameraEnabled(CameraBase* /*camera*/) {
    markValues();
}

// Changes outside the mask, such as a new image mask, alter nothing in these rows and cause no
// recalculation.
void ItemModelReferenceCameras::onCameraModified(CameraBase* /*camera*/, int mask) {
    if (mask & reference_cameras::kRowMask)
        markValues();
}

// Of the frame's changes, only those of the point cloud concern this table.
void ItemModelReferenceCameras::onFrameModified(Frame* /*frame*/, int mask) {
    if (mask & Frame::PointCloudChanged)
        markValues();
}

// ---- SelectionModelReferenceCameras ----

SelectionModelReferenceCameras::SelectionModelReferenceCameras(ItemModelReferenceCameras* model, Scene* scene,
                                                               QObject* parent)
    : ReferenceSelectionModel(model, scene, parent) {
    if (scene_)
        connect(scene_, &Scene::cameraSelected, this, &SelectionModelReferenceCameras::onCameraSelected);
}

// Which camera changed does not matter, since selectedKeys reads the whole selection from the
// frame.
void SelectionModelReferenceCameras::onCameraSelected(CameraBase* /*camera*/) {
    post();
}

std::set<std::int32_t> SelectionModelReferenceCameras::selectedKeys(const Frame& frame) const {
    return frame.selectedCameraKeys();
}

// The frame is const, but the selected flag lives on the camera's base object, which can still be
// changed through it. A key the frame no longer has is skipped.
void SelectionModelReferenceCameras::setObjectSelected(const Frame& frame, std::int32_t key,
                                                       bool selected) const {
    if (const std::shared_ptr<Camera> camera = frame.camera(key); camera && camera->base())
        camera->base()->setSelected(selected);
}
