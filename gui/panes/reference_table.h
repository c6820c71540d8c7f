// What the camera, marker and scale-bar tables of the reference pane share: view and coordinate
// modes with the header texts they give, the posted refresh that coalesces document signals,
// sorting with the total row kept last, and the conversion of estimates and errors into the
// chunk's coordinate system.
#pragma once

#include <QAbstractItemModel>
#include <QFont>
#include <QIcon>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "numerics/matrix.h"

class Chunk;
class CoordinateSystem;
class Scene;
class Workspace;

enum ReferenceViewMode : int { SourceValues = 1, ErrorValues = 2, EstimatedValues = 3 };

enum ReferenceCoordinateMode : int {
    LocalCoordinates = 0,
    GeographicCoordinates = 1,
    ProjectedCoordinates = 2,
    SouthOrientedCoordinates = 3
};

enum ReferenceRowKind : int { NoRow = -1, TotalRow = 0, CameraRow = 1, MarkerRow = 2, ScalebarRow = 3 };

namespace reference_tables {

// The coordinate mode of a chunk's system: local (also for none), geographic, projected, or
// projected south-oriented.
int coordinateModeOf(const CoordinateSystem& crs);

// The three coordinate column headers for a view and coordinate mode (context "ReferencePane");
// empty texts for modes outside the tables.
QStringList coordinateHeaders(int viewMode, int coordinateMode);

// An angle difference brought into range once: above 180 loses 360, then below -180 gains 360.
double wrapAngleDifference(double degrees);

// A world-space estimate as the chunk's system shows it: P for a local system, else its
// projection, with the rotation of the local east-north-up frame at P (identity when local).
struct EstimateInSystem {
    vector3d shown;
    matrix3d localRotation;
};
EstimateInSystem estimateInSystem(const CoordinateSystem& crs, const vector3d& P);

// The error of a reference value S against the estimate P, in east, north, up (X, Y, Z when
// local): localRotation·(P - S) with S brought to world coordinates unless the system is local.
vector3d errorInSystem(const CoordinateSystem& crs, const EstimateInSystem& estimate, const vector3d& P,
                       const vector3d& S);

double length(const vector3d& v);

// Running root mean square of error triples.
struct ErrorTotals {
    vector3d squares;
    int count = 0;
    void add(const vector3d& e);
    // Component-wise sqrt(sum / count); false when nothing was added.
    bool rms(vector3d& out) const;
};

}  // namespace reference_tables

// The base of the three tables: a flat model on the GUI thread whose last row, while there is an
// active chunk, is "Total Error". Document signals only mark work and post one onUpdateUI.
class ReferenceItemModel : public QAbstractItemModel {
    Q_OBJECT

public:
    ReferenceItemModel(Scene* scene, QObject* parent);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void setViewMode(int mode);
    int viewMode() const { return viewMode_; }
    void setCoordinateMode(int mode);
    int coordinateMode() const { return coordinateMode_; }
    int sortColumn() const { return sortColumn_; }
    // Set while a check-box click is applied, so that it leaves the selection alone.
    bool suppressSelection() const { return suppressSelection_; }
    // Set while the rows are replaced: the rows that leave take their selection with them, which
    // is no choice of the user's to mirror into the document (the new rows may have their keys).
    bool replacingRows() const { return replacingRows_; }
    // Whether a refresh is posted and not yet run.
    bool updatePosted() const { return updatePosted_; }

    // The key of the row; -1 outside the rows and for the total row.
    virtual std::int32_t keyAt(int row) const = 0;
    virtual void setReferenceEnabledForSelection(bool enabled) = 0;
    virtual void rebuild() = 0;
    virtual void updateValues() = 0;

public Q_SLOTS:
    void onWorkspaceLoaded(Workspace* workspace);
    void onWorkspaceModified(Workspace* workspace, int mask);
    void onChunkModified(Chunk* chunk, int mask);
    void onUpdateUI();

protected:
    virtual int rowsHeld() const = 0;
    virtual QStringList headerTexts() const = 0;
    // Puts the rows in the new order: row i of the result is the old row order[i].
    virtual void reorderRows(const std::vector<int>& order) = 0;

    // Holds replacingRows() set for a scope.
    struct ReplacingRows {
        explicit ReplacingRows(bool& flag) : flag_(flag) { flag_ = true; }
        ~ReplacingRows() { flag_ = false; }
        bool& flag_;
    };
    // Replaces the held rows by rows, announcing the removal and the insertion; after runs once
    // the held rows have changed, inside each announcement (a table's own indexes of its rows).
    template <class Row, class After>
    void replaceRows(std::vector<Row>& held, std::vector<Row> rows, After after) {
        const ReplacingRows replacing(replacingRows_);
        if (!held.empty()) {
            beginRemoveRows(QModelIndex(), 0, static_cast<int>(held.size()) - 1);
            held.clear();
            after();
            endRemoveRows();
        }
        if (!rows.empty()) {
            beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
            held = std::move(rows);
            after();
            endInsertRows();
        }
    }
    // Row i of held becomes the old row order[i].
    template <class Row>
    static void reorderHeld(std::vector<Row>& held, const std::vector<int>& order) {
        std::vector<Row> sorted;
        sorted.reserve(held.size());
        for (int from : order)
            sorted.push_back(held[static_cast<std::size_t>(from)]);
        held.swap(sorted);
    }

    void markReset();
    void markValues();
    // Sorts by the stored column and order; the last row stays last.
    void sortRows();
    // dataChanged over every cell.
    void announceAllData();
    // The active chunk of the scene's workspace, or empty.
    std::shared_ptr<Chunk> activeChunk() const;

    Scene* scene_;
    int viewMode_ = SourceValues;
    int coordinateMode_ = LocalCoordinates;
    int sortColumn_ = -1;
    int sortOrder_ = Qt::AscendingOrder;
    bool updatePosted_ = false;
    bool resetPending_ = false;
    bool dataPending_ = false;
    bool suppressSelection_ = false;
    bool replacingRows_ = false;
    QIcon photoEnabledIcon_, photoDisabledIcon_, markerIcon_, scalebarIcon_;
    QFont font_, boldFont_;
};
