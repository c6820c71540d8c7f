#include "gui/panes/reference_table.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/panes/photos_sort_key.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

namespace reference_tables {

int coordinateModeOf(const CoordinateSystem& crs) {
    if (crs.isGeographic())
        return GeographicCoordinates;
    if (crs.isProjected())
        return crs.method == MethodTransverseMercatorSouth ? SouthOrientedCoordinates : ProjectedCoordinates;
    return LocalCoordinates;
}

QStringList coordinateHeaders(int viewMode, int coordinateMode) {
    static const char* const kTexts[3][4][3] = {
        {{"X (m)", "Y (m)", "Z (m)"},
         {"Longitude", "Latitude", "Altitude"},
         {"Easting", "Northing", "Altitude"},
         {"Westing", "Southing", "Altitude"}},
        {{"X err (m)", "Y err (m)", "Z err (m)"},
         {"Long. err (m)", "Lat. err (m)", "Alt. err (m)"},
         {"East err (m)", "North err (m)", "Alt. err (m)"},
         {"West err (m)", "South err (m)", "Alt. err (m)"}},
        {{"X est", "Y est", "Z est"},
         {"Long. est", "Lat. est", "Alt. est"},
         {"East est", "North est", "Alt. est"},
         {"West est", "South est", "Alt. est"}},
    };
    QStringList headers;
    const bool known = viewMode >= 1 && viewMode <= 3 && coordinateMode >= 0 && coordinateMode <= 3;
    for (int i = 0; i < 3; ++i)
        headers << (known ? QCoreApplication::translate("ReferencePane",
                                                        kTexts[viewMode - 1][coordinateMode][i])
                          : QString());
    return headers;
}

double wrapAngleDifference(double degrees) {
    if (degrees > 180)
        degrees -= 360;
    if (degrees < -180)
        degrees += 360;
    return degrees;
}

EstimateInSystem estimateInSystem(const CoordinateSystem& crs, const vector3d& P) {
    EstimateInSystem e;
    if (crs.isLocal()) {
        e.shown = P;
        identityMatrix3x3(e.localRotation);
    } else {
        e.shown = crs.project(P);
        e.localRotation = rotationWithoutScale(crs.localFrame(P));
    }
    return e;
}

vector3d errorInSystem(const CoordinateSystem& crs, const EstimateInSystem& estimate, const vector3d& P,
                       const vector3d& S) {
    const vector3d D = P - (crs.isLocal() ? S : crs.unproject(S));
    vector3d out;
    transformVector3(estimate.localRotation, D, false, out);
    return out;
}

double length(const vector3d& v) {
    return std::sqrt(dot(v, v));
}

void ErrorTotals::add(const vector3d& e) {
    for (int i = 0; i < 3; ++i)
        squares[i] += e[i] * e[i];
    ++count;
}

bool ErrorTotals::rms(vector3d& out) const {
    if (count <= 0)
        return false;
    for (int i = 0; i < 3; ++i)
        out[i] = std::sqrt(squares[i] / count);
    return true;
}

}  // namespace reference_tables

ReferenceItemModel::ReferenceItemModel(Scene* scene, QObject* parent)
    : QAbstractItemModel(parent), scene_(scene) {
    Actions& actions = Actions::instance();
    actions.loadIcons();
    photoEnabledIcon_ = actions.icon(QStringLiteral("photo_enabled.png"));
    photoDisabledIcon_ = actions.icon(QStringLiteral("photo_disabled.png"));
    markerIcon_ = actions.icon(QStringLiteral("marker.png"));
    scalebarIcon_ = actions.icon(QStringLiteral("scalebar.png"));
    boldFont_.setWeight(QFont::Bold);
    if (scene_) {
        connect(scene_, &Scene::workspaceLoaded, this, &ReferenceItemModel::onWorkspaceLoaded);
        connect(scene_, &Scene::workspaceModified, this, &ReferenceItemModel::onWorkspaceModified);
        connect(scene_, &Scene::chunkModified, this, &ReferenceItemModel::onChunkModified);
    }
}

QModelIndex ReferenceItemModel::index(int row, int column, const QModelIndex& parent) const {
    // Views and proxies may ask past the end while rows change; such an index must not reach
    // the row vector.
    if (parent.isValid() || row < 0 || row >= rowsHeld() || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ReferenceItemModel::parent(const QModelIndex& /*index*/) const {
    return QModelIndex();
}

int ReferenceItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowsHeld();
}

QVariant ReferenceItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        const QStringList headers = headerTexts();
        return section >= 0 && section < headers.size() ? QVariant(headers[section]) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant(static_cast<int>(section == 0 ? Qt::AlignLeft : Qt::AlignRight));
    return QVariant();
}

void ReferenceItemModel::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    sortRows();
}

void ReferenceItemModel::sortRows() {
    if (sortColumn_ < 0 || sortColumn_ >= columnCount())
        return;
    Q_EMIT layoutAboutToBeChanged();
    const int n = rowsHeld();
    if (n > 0) {
        std::vector<SortKey> keys;
        keys.reserve(static_cast<std::size_t>(n));
        for (int row = 0; row + 1 < n; ++row)
            keys.emplace_back(data(index(row, sortColumn_), Qt::DisplayRole), 0);
        std::vector<int> order(static_cast<std::size_t>(n - 1));
        for (int i = 0; i + 1 < n; ++i)
            order[static_cast<std::size_t>(i)] = i;
        const bool ascending = sortOrder_ == Qt::AscendingOrder;
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const SortKey& ka = keys[static_cast<std::size_t>(a)];
            const SortKey& kb = keys[static_cast<std::size_t>(b)];
            return ascending ? SortKeyLess()(ka, kb) : SortKeyGreater()(ka, kb);
        });
        order.push_back(n - 1);
        std::vector<int> newRow(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            newRow[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = i;
        const QModelIndexList persistent = persistentIndexList();
        for (const QModelIndex& from : persistent) {
            const int to = newRow[static_cast<std::size_t>(from.row())];
            if (to != from.row())
                changePersistentIndex(from, createIndex(to, from.column()));
        }
        reorderRows(order);
    }
    Q_EMIT layoutChanged();
}

void ReferenceItemModel::setViewMode(int mode) {
    if (mode == viewMode_)
        return;
    viewMode_ = mode;
    updateValues();
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ReferenceItemModel::setCoordinateMode(int mode) {
    if (mode == coordinateMode_)
        return;
    coordinateMode_ = mode;
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void ReferenceItemModel::markReset() {
    resetPending_ = true;
    markValues();
}

void ReferenceItemModel::markValues() {
    dataPending_ = true;
    if (updatePosted_)
        return;
    updatePosted_ = true;
    QTimer::singleShot(0, this, &ReferenceItemModel::onUpdateUI);
}

void ReferenceItemModel::onUpdateUI() {
    if (resetPending_)
        rebuild();
    else if (dataPending_)
        updateValues();
    resetPending_ = dataPending_ = updatePosted_ = suppressSelection_ = false;
}

void ReferenceItemModel::onWorkspaceLoaded(Workspace* /*workspace*/) {
    markReset();
}

void ReferenceItemModel::onWorkspaceModified(Workspace* /*workspace*/, int mask) {
    if (mask & (Workspace::ChunksChanged | Workspace::ActiveChunkChanged))
        markReset();
}

void ReferenceItemModel::onChunkModified(Chunk* /*chunk*/, int mask) {
    if (mask & (Chunk::CamerasChanged | Chunk::MarkersChanged | Chunk::ScalebarsChanged))
        markReset();
    else if (mask & (Chunk::SensorsChanged | Chunk::ActiveFrameChanged | Chunk::TransformChanged))
        markValues();
}

void ReferenceItemModel::announceAllData() {
    const int n = rowsHeld();
    if (n > 0)
        Q_EMIT dataChanged(createIndex(0, 0), createIndex(n - 1, columnCount() - 1));
}

std::shared_ptr<Chunk> ReferenceItemModel::activeChunk() const {
    return scene_ ? scene_->activeChunk() : nullptr;
}
